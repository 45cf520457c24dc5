// SPDX-License-Identifier: GPL-3.0-or-later
#include "minefield/form2.h"

#include <QAction>
#include <QCloseEvent>
#include <QLayout>
#include <QLocale>
#include <QMenuBar>

#include "game/game_rules.h"
#include "game/level_table.h"
#include "screens/layout.h"
#include "screens/ui_text.h"

namespace dravik {

// Wiring comes first and Form_Load last, so the first deal already has the view, the clock and a
// random source; the window flags show only a title, system menu and close button.
Form2::Form2(GameState& state, std::string appFolder, Form2Hooks hooks, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      state_(state),
      appFolder_(std::move(appFolder)),
      hooks_(std::move(hooks)) {
    setWindowTitle(QStringLiteral("Dravik"));
    end = menuBar()->addAction(QString::fromUtf8(ui::kBackToMenu));
    end->setObjectName(QStringLiteral("end"));
    connect(end, &QAction::triggered, this, [this] { end_Click(); });

    view_ = new MinefieldView(this);
    view_->SetCellMouseUpHandler([this](int index, int mouseButton, int shift, float x, float y) {
        Image1_MouseUp(index, mouseButton, shift, x, y);
    });
    setCentralWidget(view_);
    // The window always takes the size of the field; the player cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // A tick every 100 ms: one tenth, the unit of the game clock.
    Timer1.setInterval(100);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1_Timer(); });

    // The fallback generator is owned by the window because the callable from Source refers to it,
    // so it lives as long as the window does.
    if (!hooks_.random) {
        fallbackRandom_ = std::make_unique<UniformRandom>(UniformRandom::SeededFromTimeOfDay());
        hooks_.random = fallbackRandom_->Source();
    }
    Form_Load();
}

void Form2::Form_Load() {
    // The cell size is set before NewGame, whose layout reads it; loaded_ is raised only
    // afterwards, so this first deal never takes a server deal.
    state_.CellSize = kCellSizeTwips;
    NewGame();
    loaded_ = true;
}

void Form2::NewGame() {
    // dealtFrom_ is reset for every new game, so DealtFrom describes only the field now in play.
    dealtFrom_ = loaded_ && hooks_.takeDeal ? hooks_.takeDeal(state_.Level) : std::nullopt;
    if (dealtFrom_) {
        DealFromToken(state_, *dealtFrom_);
    } else {
        DealField(state_, hooks_.random);
    }
    view_->LayOut(state_.Rows, state_.Cols, state_.CellSize);
    Redraw();
    // The clock restarts from zero only after the field is dealt and drawn.
    state_.GameTime = 0;
    Timer1.start();
}

void Form2::Redraw() {
    // Every cell is handed to the view, which marks only the tiles that changed, so the repaint
    // covers just those.
    for (int r = 1; r <= state_.Rows; ++r) {
        for (int c = 1; c <= state_.Cols; ++c) {
            view_->SetTile(CellIndex(r, c, state_.Cols), TileForCode(state_.Field[r][c]));
        }
    }
    view_->ScheduleRepaint();
}

void Form2::Check() {
    if (IsWon(state_)) {
        Win();
    }
}

void Form2::Image1_MouseUp(int Index, int Button, int /*Shift*/, float X, float Y) {
    // Whether the clock runs tells the click handler whether a game is in progress.
    const ClickOutcome outcome = HandleCellClick(state_, Timer1.isActive(), Index, Button, X, Y);
    if (outcome.Sound == ClickSound::Open) {
        PlaySound(kOpenSoundFile);
    } else if (outcome.Sound == ClickSound::Flag) {
        PlaySound(kFlagSoundFile);
    }
    if (outcome.Redraw) {
        Redraw();
    }
    if (outcome.ShowFlagLimit) {
        showMessage(
            this, QString::fromUtf8(ui::kAttentionTitle),
            QString::fromUtf8(ui::kNoFlagsLeft) + u'\r' + QString::fromUtf8(ui::kFlagsEqualMines));
    }
    if (outcome.Check) {
        Check();
    }
    if (outcome.Lost) {
        Lost();
    }
}

void Form2::Lost() {
    // The clock stops before the caption is set, so the caption keeps the final time; GameTime is
    // cleared only after the message.
    Timer1.stop();
    setWindowTitle(GameCaptionText());
    PlaySound(kLossSoundFile);
    showMessage(this, QString::fromUtf8(ui::kLossTitle), QString::fromUtf8(ui::kLost));
    state_.GameTime = 0;
    ReturnToMenu();
}

void Form2::Win() {
    Timer1.stop();
    setWindowTitle(GameCaptionText());
    PlaySound(kWinSoundFile);
    // With the hook, the hook takes over the records check, the message and the return; GameTime
    // is left at the winning time here.
    if (hooks_.hotTen) {
        hooks_.hotTen();
        return;
    }
    state_.GameTime = 0;
    showMessage(this, QString::fromUtf8(ui::kWinTitle), QString::fromUtf8(ui::kWonNotInHotTen));
    ReturnToMenu();
}

void Form2::Timer1_Timer() {
    AdvanceClock(state_);
    setWindowTitle(GameCaptionText());
}

void Form2::end_Click() {
    Timer1.stop();
    ReturnToMenu();
}

void Form2::ReturnToMenu() {
    hide();
    if (hooks_.showMainMenu) {
        hooks_.showMainMenu();
    }
}

void Form2::Form_QueryUnload() {
    // Shutting down may close this window once more; the program ends only once.
    if (shuttingDown_) {
        return;
    }
    shuttingDown_ = true;
    if (hooks_.shutdown) {
        hooks_.shutdown();
    }
}

void Form2::closeEvent(QCloseEvent* event) {
    Form_QueryUnload();
    // The close always goes ahead; what happens to the rest of the program is left to the shutdown
    // hook.
    event->accept();
}

QString Form2::GameCaptionText() const {
    return QString::fromStdString(GameCaption(state_, QLocale().decimalPoint().toStdString()));
}

void Form2::PlaySound(std::string_view file) {
    if (hooks_.playSoundEffect) {
        // The folder is joined to the file name directly, so it must end with a path separator.
        hooks_.playSoundEffect(appFolder_ + std::string(file));
    }
}

}  // namespace dravik
