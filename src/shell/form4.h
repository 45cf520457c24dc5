// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include "screens/layout.h"
#include "screens/ui_text.h"

namespace dravik {

// A blank window that the game never shows; it exists only when asked for, until shutdown.
class Form4 : public QWidget {
  public:
    Form4() {
        setWindowTitle(QString::fromUtf8(ui::kGameCaption));
        setFixedSizeTwips(this, 11400, 6675);
        setFixedWindowFlags(this, /*minimizeButton=*/false);
    }
};

}  // namespace dravik
