// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/hot_ten_flow.h"

#include <QApplication>
#include <QCursor>
#include <QLocale>
#include <QtGlobal>

#include "game/game_rules.h"
#include "game/proof.h"
#include "minefield/form2.h"
#include "screens/form3.h"
#include "screens/layout.h"
#include "screens/ui_text.h"
#include "shell/application.h"
#include "shell/form1.h"

namespace dravik {

HotTenFlow::HotTenFlow(Application& app, Transfer& transfer, std::string baseUrl)
    : app_(app), transfer_(transfer), client_(std::move(baseUrl)) {}

// Aborting in the destructor cancels the transfer and disconnects the callbacks that capture this,
// so none of them runs on a destroyed flow.
HotTenFlow::~HotTenFlow() {
    Abort();
}

void HotTenFlow::Records() {
    if (!Idle()) {
        return;
    }
    const int level = app_.state().Level;
    // The level is captured at request time, so the table shown is the level asked for even if
    // Level changes meanwhile.
    Fetch(client_.TableUrl(level), [this, level](std::string text) { ShowTable(level, text); });
}

void HotTenFlow::ShowTable(int level, const std::string& text) {
    const std::optional<ParsedHotTen> table = ReadTableReply(text);
    if (!table) {
        // step_ stays kMessage until the message's closing callback sets it back to idle.
        step_ = Step::kMessage;
        message_ = openMessage(app_.form1(), QString::fromUtf8(ui::kAttentionTitle),
                               QString::fromUtf8(ui::kDownloadFailedHeadline) + u'\r' +
                                   QString::fromUtf8(ui::kDownloadFailed),
                               QMessageBox::Critical, [this] { step_ = Step::kIdle; });
        return;
    }
    step_ = Step::kViewer;
    Form3* viewer = app_.form3();
    viewer->Fill(level, table->names, table->times, QLocale().decimalPoint());
    // The single-shot connection returns the flow to idle when the viewer hides. It is kept so
    // that Abort can disconnect it.
    viewerHidden_ = QObject::connect(
        viewer, &MenuWindow::hidden, viewer, [this] { step_ = Step::kIdle; },
        Qt::SingleShotConnection);
    viewer->OpenModal(app_.form1());
}

void HotTenFlow::Win() {
    // A win needs a click on the field, and no window takes input while an errand is under way:
    // the input gate during a transfer, the modal message or viewer otherwise.
    if (!Idle()) {
        // In a release build the win is only logged and dropped; Q_ASSERT_X stops a debug build.
        qCritical("dravik: a win arrived while the Hot Ten was busy; it was not recorded");
        Q_ASSERT_X(false, "HotTenFlow::Win", "a win arrived while the Hot Ten was busy");
        return;
    }
    Fetch(client_.TableUrl(app_.state().Level), [this](std::string text) { JudgeWin(text); });
}

void HotTenFlow::JudgeWin(const std::string& text) {
    const std::optional<ParsedHotTen> table = ReadTableReply(text);
    // An unreadable table is reported as a network problem, and a time that does not qualify ends
    // the errand without sending anything.
    if (!table) {
        TellWin(WinOutcome::kTableUnavailable);
        return;
    }
    const GameState& game = app_.state();
    if (!Qualifies(game.GameTime, game.PlayerName, *table)) {
        TellWin(WinOutcome::kNotQualified);
        return;
    }
    ProveWin();
}

void HotTenFlow::ProveWin() {
    const GameState& game = app_.state();
    const std::optional<DealToken>& deal = app_.form2()->DealtFrom();
    // A proof is posted only for a deal token from Form2 that matches the level played; otherwise
    // the result is sent unproven.
    if (!deal || deal->Level != game.Level) {
        SendResult(false);
        return;
    }
    const Proof proof{game.Level, ClockTenths(game.GameTime), game.PlayerName, *deal, game.Moves};
    // An empty reply counts as a proof not taken.
    Post(client_.ProofUrl(), proof.Encode(),
         [this](std::string reply) { SendResult(!reply.empty()); });
}

void HotTenFlow::SendResult(bool proven) {
    // The line goes as it always has, so that a server that knows nothing of proofs takes it;
    // one that took the proof keeps the entry it made and changes nothing.
    const GameState& game = app_.state();
    Fetch(client_.ResultUrl(game.Level, game.PlayerName, game.GameTime),
          [this, proven](std::string reply) {
              // kNotSent comes only when the result line got an empty reply and no proof was
              // taken. A taken proof counts as entered even if the result line failed.
              TellWin(reply.empty() && !proven ? WinOutcome::kNotSent : WinOutcome::kEntered);
          });
}

void HotTenFlow::TellWin(WinOutcome outcome) {
    // The game time is cleared before the message opens.
    app_.state().GameTime = 0.0f;
    const char* message = ui::kWonNotInHotTen;
    switch (outcome) {
        case WinOutcome::kEntered:
            message = ui::kWonInHotTen;
            break;
        case WinOutcome::kNotSent:
        case WinOutcome::kTableUnavailable:
            message = ui::kWonNetworkProblem;
            break;
        case WinOutcome::kNotQualified:
            break;
    }
    step_ = Step::kMessage;
    message_ =
        openMessage(app_.form2(), QString::fromUtf8(ui::kWinTitle), QString::fromUtf8(message),
                    QMessageBox::NoIcon, [this, outcome] {
                        // step_ goes back to idle before Records is called, because Records does
                        // nothing unless the flow is idle.
                        step_ = Step::kIdle;
                        app_.form2()->ReturnToMenu();
                        // A result that qualified is looked up again, sent or not.
                        if (outcome == WinOutcome::kEntered || outcome == WinOutcome::kNotSent) {
                            app_.form1()->Records();
                        }
                    });
}

void HotTenFlow::Fetch(const std::string& url, Transfer::Handler next) {
    // step_ and the busy state are set before the request. The handler opens the gate again before
    // calling next, so the next step's window can take input.
    step_ = Step::kTransfer;
    SetBusy(true);
    transfer_.FetchText(url, [this, next = std::move(next)](std::string text) {
        SetBusy(false);
        next(std::move(text));
    });
}

void HotTenFlow::Post(const std::string& url, const std::string& body, Transfer::Handler next) {
    step_ = Step::kTransfer;
    SetBusy(true);
    // Same order as Fetch: busy ends before next runs.
    transfer_.PostData(url, body, [this, next = std::move(next)](std::string text) {
        SetBusy(false);
        next(std::move(text));
    });
}

void HotTenFlow::SetBusy(bool busy) {
    // busy_ makes each override cursor paired with exactly one restore. Repeated calls, such as
    // Abort while idle, do nothing.
    if (busy == busy_) {
        return;
    }
    busy_ = busy;
    if (busy) {
        inputGate_.Close();
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        inputGate_.Open();
        QApplication::restoreOverrideCursor();
    }
}

void HotTenFlow::Abort() {
    transfer_.CancelTransfer();
    SetBusy(false);
    QObject::disconnect(viewerHidden_);
    if (QMessageBox* box = message_) {
        message_ = nullptr;
        // finished is disconnected before the box hides, so its closing callback cannot set the
        // step or return to the menu. message_ is a QPointer and is null if the box is already
        // gone.
        QObject::disconnect(box, &QMessageBox::finished, nullptr, nullptr);
        box->hide();
        box->deleteLater();
    }
    // The flow always ends idle, whatever step it was in.
    step_ = Step::kIdle;
}

}  // namespace dravik
