// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <string>

#include "records/hot_ten.h"
#include "records/transfer.h"
#include "shell/input_gate.h"

class QMessageBox;

namespace dravik {

class Application;

// The Hot Ten's two errands as a chain of steps, each started by the answer of the transfer or
// the closing of the window before it; nothing waits inside a step:
//   Records: download the level's table -> the viewer, or the failure message.
//   Win:     download the table -> judge -> [prove a game dealt by the server] -> send a
//            qualifying result -> the outcome message -> back to the main menu -> after a
//            qualifying win, Records.
// While a transfer runs the pointer shows a wait cursor and the game's windows take no input.
class HotTenFlow {
  public:
    HotTenFlow(Application& app, Transfer& transfer, std::string baseUrl);
    ~HotTenFlow();
    HotTenFlow(const HotTenFlow&) = delete;
    HotTenFlow& operator=(const HotTenFlow&) = delete;

    // Shows the Hot Ten of the current Level. Ignored while an errand is under way.
    void Records();
    // The Hot Ten part of a won game, once its clock has stopped and the win sound has started.
    // Comes only while idle, as no window takes input during an errand; a win that comes
    // otherwise is a fault: reported, and fatal in a debug build.
    void Win();
    // Drops the errand under way without another step: the transfer is cancelled and an open
    // message closed. For shutdown.
    void Abort();

    // No errand under way: no transfer, message or viewer of the Hot Ten is open.
    bool Idle() const { return step_ == Step::kIdle; }

  private:
    enum class Step { kIdle, kTransfer, kMessage, kViewer };

    void Fetch(const std::string& url, Transfer::Handler next);
    void Post(const std::string& url, const std::string& body, Transfer::Handler next);
    void ShowTable(int level, const std::string& text);
    void JudgeWin(const std::string& text);
    void ProveWin();
    void SendResult(bool proven);
    void TellWin(WinOutcome outcome);
    void SetBusy(bool busy);

    Application& app_;
    Transfer& transfer_;
    HotTenClient client_;
    Step step_ = Step::kIdle;
    InputGate inputGate_;
    bool busy_ = false;
    QPointer<QMessageBox> message_;
    QMetaObject::Connection viewerHidden_;
};

}  // namespace dravik
