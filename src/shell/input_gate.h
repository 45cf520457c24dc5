// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

namespace dravik {

// Keeps mouse buttons, the wheel and the keyboard away from every window of the program while it
// is closed, as a modal window would. It filters the application's events rather than chosen
// windows, so input is stopped whichever window the window system delivers it to: a top-level
// window, a control that has become a native window of its own, or a window made meanwhile.
// Paint, timer and close events still pass: the windows stay drawn, the clock and the music go
// on, and a close request still ends the program.
class InputGate : public QObject {
  public:
    InputGate() = default;
    ~InputGate() override { Open(); }
    InputGate(const InputGate&) = delete;
    InputGate& operator=(const InputGate&) = delete;

    void Close();
    void Open();
    bool IsClosed() const { return closed_; }

    // Whether the gate stops events of this type.
    static bool IsInput(const QEvent& event);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool closed_ = false;
};

}  // namespace dravik
