// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

namespace dravik {

// Return and Enter press the focused push button just as Space does, in every window of the
// program: the button goes down while the key is held and is clicked when the key is let go, and
// a held key's repeats do nothing. It watches the application's events, so windows made later
// are covered too. Dialogs keep their own rule for these keys (their default button).
class EnterPressesButtons : public QObject {
  public:
    // Starts watching the running application's events; stops when destroyed.
    EnterPressesButtons();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace dravik
