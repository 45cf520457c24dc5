// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "game/game_state.h"
#include "game/proof.h"
#include "game/uniform_random.h"
#include "minefield/minefield_view.h"

class QAction;

namespace dravik {

// What the minefield window needs from the rest of the program.
struct Form2Hooks {
    // Plays one sound effect file given by its full path (the sound settings decide whether).
    std::function<void(const std::string& path)> playSoundEffect;
    // Shows the main menu and gives it the focus.
    std::function<void()> showMainMenu;
    // Ends the program.
    std::function<void()> shutdown;
    // The rest of a won game once the clock has stopped, the caption is final and the win sound
    // has started: the records check, the player's message and the way back to the menu
    // (ReturnToMenu). Without it a win shows a plain message and returns to the menu.
    std::function<void()> hotTen;
    // Uniform numbers in [0, 1) for dealing the mines.
    std::function<double()> random;
    // A deal from the records server for a level, if one is at hand: a game the player starts
    // is dealt from it (the first, hidden deal of Form_Load never is), so that its win can be
    // proven. Without one the game deals from `random`, as it always has.
    std::function<std::optional<DealToken>(int level)> takeDeal;
};

// The minefield window: the field of cells, the game clock in the caption and the menu item back
// to the main menu. Handlers and methods keep the game's own names.
class Form2 : public QMainWindow {
    Q_OBJECT

  public:
    // Loads the window hidden and deals a first field for state.Level (Form_Load).
    Form2(GameState& state, std::string appFolder, Form2Hooks hooks, QWidget* parent = nullptr);

    void Form_Load();
    void NewGame();
    void Redraw();
    void Check();
    void Lost();
    void Win();
    void Image1_MouseUp(int Index, int Button, int Shift, float X, float Y);
    void Timer1_Timer();
    void end_Click();
    void Form_QueryUnload();
    // Hides the window and shows the main menu.
    void ReturnToMenu();

    // The game caption with the user's decimal separator.
    QString GameCaptionText() const;
    // Tile picture shown by cell `index`, for checks from outside.
    int CellTile(int index) const { return view_->Tile(index); }
    MinefieldView* FieldView() const { return view_; }
    // The server's deal the field in play was dealt from, if it was.
    const std::optional<DealToken>& DealtFrom() const { return dealtFrom_; }

    // The game clock; it runs exactly while a game is in progress.
    QTimer Timer1;
    // The only menu item, "В головне меню".
    QAction* end = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void PlaySound(std::string_view file);

    GameState& state_;
    std::string appFolder_;
    Form2Hooks hooks_;
    MinefieldView* view_ = nullptr;
    bool shuttingDown_ = false;
    bool loaded_ = false;
    std::optional<DealToken> dealtFrom_;
    std::unique_ptr<UniformRandom> fallbackRandom_;  // only when no random source is given
};

}  // namespace dravik
