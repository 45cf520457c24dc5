// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "screens/menu_window.h"

namespace dravik {

class TextLabel;

// The help window: four texts on black explaining the rules. Every click on it hides it.
class Form5 : public MenuWindow {
    Q_OBJECT
  public:
    explicit Form5(QWidget* parent = nullptr);

    TextLabel* Label1() const { return label1_; }
    TextLabel* Label2() const { return label2_; }
    TextLabel* Label3() const { return label3_; }
    TextLabel* Label4() const { return label4_; }

  private:
    // Created top to bottom as the texts read.
    TextLabel* label1_;
    TextLabel* label3_;
    TextLabel* label2_;
    TextLabel* label4_;
};

}  // namespace dravik
