// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace dravik::testing {

// Answers every modal dialog that opens while it exists: it records the dialog and accepts it
// (a message box through its OK button). Code under test that waits in a modal dialog therefore
// returns, and the test checks what was shown.
class ModalAnswerer {
  public:
    struct Dialog {
        QString Title;
        QString Text;  // a message box's text; empty for other dialogs
        QMessageBox::Icon Icon = QMessageBox::NoIcon;
        bool IsMessageBox = false;
        QString ClassName;          // the dialog's class, e.g. "dravik::Form3"
        QDialog* Window = nullptr;  // the dialog itself; valid only while the observer runs
    };

    ModalAnswerer();
    ModalAnswerer(const ModalAnswerer&) = delete;
    ModalAnswerer& operator=(const ModalAnswerer&) = delete;

    const std::vector<Dialog>& Dialogs() const { return dialogs_; }
    // Called with each dialog just before it is answered (e.g. to look at the window behind).
    void OnDialog(std::function<void(const Dialog&)> observer) { observer_ = std::move(observer); }

  private:
    void AnswerOpenDialog();

    QTimer poll_;
    std::vector<Dialog> dialogs_;
    std::function<void(const Dialog&)> observer_;
};

// A sound effect hook that only records the paths it is asked to play.
struct SoundRecorder {
    std::vector<std::string> Paths;

    std::function<void(const std::string&)> Hook() {
        return [this](const std::string& path) { Paths.push_back(path); };
    }
};

}  // namespace dravik::testing
