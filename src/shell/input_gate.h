#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <initializer_list>
#include <vector>

class QWidget;

namespace dravik {

// Keeps mouse buttons, the wheel and the keyboard away from chosen windows while it is closed.
// Paint, timer and close events still reach them: the windows stay drawn, the clock and the music
// go on, and a close request still ends the program. Other windows (a message box) are not
// touched.
class InputGate : public QObject {
  public:
    InputGate() = default;
    ~InputGate() override { Open(); }

    // Closes the gate for the windows among `windows` that are on the screen system now.
    void Close(std::initializer_list<QWidget*> windows);
    void Open();
    bool IsClosed() const { return closed_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::vector<QPointer<QWindow>> windows_;
    bool closed_ = false;
};

}  // namespace dravik
