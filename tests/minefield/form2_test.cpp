// SPDX-License-Identifier: GPL-3.0-or-later
#include "minefield/form2.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QTest>
#include <chrono>

#include "field_fixtures.h"
#include "game/game_rules.h"
#include "game/level_table.h"
#include "game/uniform_random.h"
#include "support/modal_answerer.h"

namespace dravik {
namespace {

using testing::ModalAnswerer;
using testing::NoviceBottomMines;
using testing::ScriptedCells;
using testing::SoundRecorder;

// The tests expect each played sound's path to be this folder followed directly by the sound
// file's name, which Sound() rebuilds for comparison.
const std::string kAppFolder = "/opt/dravik";

// A Novice window whose mines fill row 10 and the start of row 9 (see NoviceBottomMines).
class Form2Test : public ::testing::Test {
  protected:
    Form2Test() : script_(10, 20, NoviceBottomMines()) {
        // The C locale makes the caption's decimal separator a point.
        // CaptionUsesTheUserDecimalSeparator changes it and then sets it back.
        QLocale::setDefault(QLocale::c());
        state_.Level = 1;
        state_.PlayerName = "Anonymous";
        // Every outward hook set here is a test double: sounds are recorded instead of played,
        // menu and shutdown calls are only counted, and cells come from the script.
        hooks_.playSoundEffect = sounds_.Hook();
        hooks_.showMainMenu = [this] { ++menuShown_; };
        hooks_.shutdown = [this] { ++shutdowns_; };
        hooks_.random = script_.Source();
    }

    // The window is built lazily, on first use, so a test can first change state_ or hooks_, as
    // FieldAreaFollowsTheLevelAndCannotBeResized and AWinHandsOverToHotTen do. Later calls return
    // the same window.
    Form2& Window() {
        if (!window_) {
            window_ = std::make_unique<Form2>(state_, kAppFolder, hooks_);
            // Tests tick the clock themselves; a real tick on a slow machine must not slip in.
            clockInterval_ = window_->Timer1.interval();
            window_->Timer1.setInterval(std::chrono::hours(1));
            window_->show();
        }
        return *window_;
    }

    QPoint CellCentre(int row, int col) {
        return Window().FieldView()->CellRect(CellIndex(row, col, state_.Cols)).center();
    }

    void Press(Qt::MouseButton mouseButton, QPoint at) {
        QTest::mousePress(Window().FieldView(), mouseButton, Qt::NoModifier, at);
    }
    void Release(Qt::MouseButton mouseButton, QPoint at) {
        QTest::mouseRelease(Window().FieldView(), mouseButton, Qt::NoModifier, at);
    }
    void ClickCell(int row, int col, Qt::MouseButton mouseButton = Qt::LeftButton) {
        Press(mouseButton, CellCentre(row, col));
        Release(mouseButton, CellCentre(row, col));
    }
    int TileAt(int row, int col) { return Window().CellTile(CellIndex(row, col, state_.Cols)); }
    std::string Sound(std::string_view file) { return kAppFolder + std::string(file); }

    GameState state_;
    ScriptedCells script_;
    SoundRecorder sounds_;
    Form2Hooks hooks_;
    int menuShown_ = 0;
    int shutdowns_ = 0;
    int clockInterval_ = 0;
    std::unique_ptr<Form2> window_;
};

// The clock's own 100 ms interval is the one saved before Window() stretched it to an hour.
TEST_F(Form2Test, LoadDealsACoveredFieldAndStartsTheClock) {
    Form2& w = Window();
    EXPECT_EQ(state_.CellSize, 300);
    EXPECT_EQ(w.FieldView()->VisibleCellCount(), 200);
    EXPECT_TRUE(w.Timer1.isActive());
    EXPECT_EQ(clockInterval_, 100);
    EXPECT_EQ(state_.GameTime, 0.0f);
    for (int index = 1; index <= 200; ++index) {
        EXPECT_EQ(w.CellTile(index), tile::kClosed) << index;
    }
    EXPECT_EQ(w.end->text(), QStringLiteral("В головне меню"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Dravik"));

    // The running clock writes the game caption by itself.
    w.Timer1.setInterval(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return state_.GameTime > 0; }, 10000));
    EXPECT_TRUE(w.windowTitle().startsWith(QStringLiteral("Dravik (Anonymous, 25 mine(s), ")));
}

TEST_F(Form2Test, FieldAreaFollowsTheLevelAndCannotBeResized) {
    UniformRandom random(3);
    hooks_.random = random.Source();
    Form2& w = Window();
    // Field plus 100 twips on every side: level 1 is 6200 x 3200 twips.
    EXPECT_EQ(w.FieldView()->size(), QSize(413, 213));
    EXPECT_EQ(w.FieldView()->CellRect(200), QRect(387, 187, 20, 20));  // left 5800, top 2800
    state_.Level = 3;
    w.NewGame();
    QApplication::processEvents();
    EXPECT_EQ(w.FieldView()->VisibleCellCount(), 1800);
    EXPECT_EQ(w.FieldView()->size(), QSize(1213, 613));
    // Likewise 17800 / 15 = 1186.7 rounds to 1187, and 8800 / 15 = 586.7 rounds to 587.
    EXPECT_EQ(w.FieldView()->CellRect(1800), QRect(1187, 587, 20, 20));  // left 17800, top 8800
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_EQ(w.size(), w.minimumSize());
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST_F(Form2Test, PressAndReleaseOnACellOpensItsRing) {
    // The mines lie only in rows 9 and 10, so the corner cell has none around it. Its ring of
    // neighbours opens, but nothing beyond: (1,3) and (3,1) stay closed.
    ClickCell(1, 1);
    EXPECT_EQ(sounds_.Paths, std::vector<std::string>{Sound(kOpenSoundFile)});
    for (auto [r, c] : {std::pair{1, 1}, {1, 2}, {2, 1}, {2, 2}}) {
        EXPECT_EQ(TileAt(r, c), tile::kOpenEmpty) << r << "," << c;
    }
    EXPECT_EQ(TileAt(1, 3), tile::kClosed);
    EXPECT_EQ(TileAt(3, 1), tile::kClosed);

    // What is painted matches: the flat grey face for an open cell, turquoise for a closed one.
    const QImage image = Window().FieldView()->grab().toImage();
    // Colours are compared exactly, so any change to the closed or open tile's picture shows here.
    EXPECT_EQ(image.pixelColor(CellCentre(1, 1) + QPoint(5, -5)), QColor(215, 215, 207));
    EXPECT_EQ(image.pixelColor(CellCentre(3, 3)), QColor(60, 195, 189));
}

TEST_F(Form2Test, ReleaseCountsOnlyOnThePressedCellAndItsFarEdges) {
    const QRect first = Window().FieldView()->CellRect(CellIndex(2, 2, 20));
    // Released on another cell: nothing.
    Press(Qt::LeftButton, first.center());
    Release(Qt::LeftButton, CellCentre(5, 7));
    // Pressed in the margin, released on a cell: nothing.
    Press(Qt::LeftButton, QPoint(2, 2));
    Release(Qt::LeftButton, first.center());
    // One pixel beyond the far edge: 315 twips, outside.
    Press(Qt::LeftButton, first.center());
    // At 15 twips per pixel, 21 pixels right of the corner is 315 twips, past the cell's 300; 20
    // pixels is exactly 300 and still counts.
    Release(Qt::LeftButton, first.topLeft() + QPoint(21, 5));
    EXPECT_TRUE(sounds_.Paths.empty());
    EXPECT_EQ(TileAt(2, 2), tile::kClosed);
    EXPECT_EQ(TileAt(5, 7), tile::kClosed);

    // Exactly on the right and bottom edge (300 twips): the pressed cell opens.
    Press(Qt::LeftButton, first.center());
    Release(Qt::LeftButton, first.topLeft() + QPoint(20, 20));
    EXPECT_EQ(TileAt(2, 2), tile::kOpenEmpty);
    // The clicked cell is recorded by its 1-based row and column.
    EXPECT_EQ(state_.ClickRow, 2);
    EXPECT_EQ(state_.ClickCol, 2);
    EXPECT_EQ(sounds_.Paths.size(), 1U);
}

TEST_F(Form2Test, FlagsShowAtOnceAndInTheCaptionAtTheNextTick) {
    Form2& w = Window();
    // (10,1) holds a mine. Its flag shows at once, but the caption keeps its text until a tick:
    // then 25 mines less one flag read 24, at 0.1 s.
    ClickCell(10, 1, Qt::RightButton);
    EXPECT_EQ(TileAt(10, 1), tile::kFlag);
    EXPECT_EQ(sounds_.Paths, std::vector<std::string>{Sound(kFlagSoundFile)});
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Dravik"));
    w.Timer1_Timer();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Dravik (Anonymous, 24 mine(s), 0.1 second(s))"));
    ClickCell(10, 1, Qt::RightButton);
    EXPECT_EQ(TileAt(10, 1), tile::kClosed);
    // Nine more ticks make ten in all. The removed flag puts the count back to 25.
    for (int i = 0; i < 9; ++i) {
        w.Timer1_Timer();
    }
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Dravik (Anonymous, 25 mine(s), 1.0 second(s))"));
}

TEST_F(Form2Test, CaptionUsesTheUserDecimalSeparator) {
    QLocale::setDefault(QLocale(QLocale::Ukrainian, QLocale::Ukraine));
    Window().Timer1_Timer();
    EXPECT_EQ(Window().windowTitle(),
              QStringLiteral("Dravik (Anonymous, 25 mine(s), 0,1 second(s))"));
    QLocale::setDefault(QLocale::c());
}

TEST_F(Form2Test, FlagLimitWarnsAndChangesNothing) {
    ModalAnswerer answerer;
    Window();
    // FlagsLeft is zeroed only after Window() has dealt the field.
    state_.FlagsLeft = 0;
    ClickCell(4, 4, Qt::RightButton);
    ASSERT_EQ(answerer.Dialogs().size(), 1U);
    EXPECT_EQ(answerer.Dialogs()[0].Title, QStringLiteral("Увага!"));
    EXPECT_EQ(answerer.Dialogs()[0].Text,
              QStringLiteral("Ви використали усі прапорці!\nКількість прапорців дорівнює "
                             "загальній кількості мін на полі!"));
    EXPECT_EQ(answerer.Dialogs()[0].Icon, QMessageBox::NoIcon);
    EXPECT_TRUE(sounds_.Paths.empty());
    EXPECT_EQ(TileAt(4, 4), tile::kClosed);
    // The warning leaves the clock running.
    EXPECT_TRUE(Window().Timer1.isActive());
}

TEST_F(Form2Test, OpeningAMineLosesAndReturnsToTheMenu) {
    ModalAnswerer answerer;
    Form2& w = Window();
    // From NoviceBottomMines, (1,5) has no mine and (10,2) has one. The loss must therefore cross
    // the first flag and keep the second.
    ClickCell(1, 5, Qt::RightButton);   // a wrong flag
    ClickCell(10, 2, Qt::RightButton);  // a right flag
    sounds_.Paths.clear();
    bool visibleDuringMessage = false;
    int explosionTileDuringMessage = -1;
    // This runs while the loss message is open, so it sees the window still shown and the exploded
    // tile.
    answerer.OnDialog([&](const ModalAnswerer::Dialog&) {
        visibleDuringMessage = w.isVisible();
        explosionTileDuringMessage = TileAt(9, 1);
    });

    ClickCell(9, 1);

    ASSERT_EQ(answerer.Dialogs().size(), 1U);
    EXPECT_EQ(answerer.Dialogs()[0].Title, QStringLiteral("Поразка"));
    EXPECT_EQ(answerer.Dialogs()[0].Text, QStringLiteral("Ви програли!"));
    EXPECT_EQ(answerer.Dialogs()[0].Icon, QMessageBox::NoIcon);
    EXPECT_TRUE(visibleDuringMessage);
    EXPECT_EQ(explosionTileDuringMessage, tile::kExplosion);
    EXPECT_EQ(sounds_.Paths, std::vector<std::string>{Sound(kLossSoundFile)});
    // Final caption: the flags still unplaced, the time of the last tick (none yet).
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Dravik (Anonymous, 23 mine(s), 0.0 second(s))"));
    EXPECT_FALSE(w.Timer1.isActive());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(menuShown_, 1);
    EXPECT_EQ(state_.GameTime, 0.0f);
    EXPECT_EQ(TileAt(10, 1), tile::kMine);
    EXPECT_EQ(TileAt(10, 2), tile::kFlag);
    EXPECT_EQ(TileAt(1, 5), tile::kCrossedFlag);
    EXPECT_EQ(TileAt(8, 1), 2);
    EXPECT_EQ(TileAt(1, 1), tile::kOpenEmpty);

    // The clock has stopped: the field no longer answers.
    w.show();
    ClickCell(1, 5, Qt::RightButton);
    w.Image1_MouseUp(CellIndex(1, 1, 20), button::kRight, 0, 10, 10);
    EXPECT_EQ(TileAt(1, 5), tile::kCrossedFlag);
    EXPECT_EQ(TileAt(1, 1), tile::kOpenEmpty);
    EXPECT_EQ(sounds_.Paths.size(), 1U);
}

TEST_F(Form2Test, FlaggingEveryMineWinsWithAPlainMessageWithoutHotTen) {
    ModalAnswerer answerer;
    Form2& w = Window();
    for (int i = 0; i < 3; ++i) {
        w.Timer1_Timer();
    }
    // Flagging the last mine wins; no cell is ever opened.
    for (auto [r, c] : NoviceBottomMines()) {
        ClickCell(r, c, Qt::RightButton);
    }
    ASSERT_EQ(answerer.Dialogs().size(), 1U);
    EXPECT_EQ(answerer.Dialogs()[0].Title, QStringLiteral("Перемога!"));
    EXPECT_EQ(answerer.Dialogs()[0].Text,
              QStringLiteral("Ви перемогли але не потрапили в Гарячу десятку!"));
    EXPECT_EQ(sounds_.Paths.back(), Sound(kWinSoundFile));
    // The caption keeps 0.3 s from three ticks, yet GameTime is back to 0 once the menu is shown.
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Dravik (Anonymous, 0 mine(s), 0.3 second(s))"));
    EXPECT_FALSE(w.Timer1.isActive());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(menuShown_, 1);
    EXPECT_EQ(state_.GameTime, 0.0f);
}

TEST_F(Form2Test, AWinHandsOverToHotTen) {
    ModalAnswerer answerer;
    int hotTenCalls = 0;
    float timeSeenByHotTen = -1;
    bool clockStoppedForHotTen = false;
    // The hook runs with the clock already stopped and GameTime still at the 1.2 s of twelve
    // ticks. It must call ReturnToMenu itself to hide the window.
    hooks_.hotTen = [&] {
        ++hotTenCalls;
        timeSeenByHotTen = state_.GameTime;
        clockStoppedForHotTen = !window_->Timer1.isActive();
        window_->ReturnToMenu();
    };
    Form2& w = Window();
    for (int i = 0; i < 12; ++i) {
        w.Timer1_Timer();
    }
    for (auto [r, c] : NoviceBottomMines()) {
        ClickCell(r, c, Qt::RightButton);
    }
    EXPECT_EQ(hotTenCalls, 1);
    EXPECT_FLOAT_EQ(timeSeenByHotTen, 1.2f);
    EXPECT_TRUE(clockStoppedForHotTen);
    EXPECT_TRUE(answerer.Dialogs().empty());
    EXPECT_EQ(sounds_.Paths.back(), Sound(kWinSoundFile));
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(menuShown_, 1);
}

TEST_F(Form2Test, MenuItemAbandonsTheGame) {
    Form2& w = Window();
    ClickCell(1, 1);
    w.Timer1_Timer();
    sounds_.Paths.clear();
    // The menu item goes straight back to the menu, with no sound, unlike a win or a loss.
    w.end->trigger();
    EXPECT_FALSE(w.Timer1.isActive());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(menuShown_, 1);
    EXPECT_TRUE(sounds_.Paths.empty());
    // Abandoning keeps the time reached, whereas after a win GameTime reads 0.
    EXPECT_FLOAT_EQ(state_.GameTime, 0.1f);
    EXPECT_EQ(TileAt(1, 1), tile::kOpenEmpty);

    // A new game starts over from a covered field and 0.
    w.show();
    w.NewGame();
    EXPECT_TRUE(w.Timer1.isActive());
    EXPECT_EQ(state_.GameTime, 0.0f);
    EXPECT_EQ(TileAt(1, 1), tile::kClosed);
}

TEST_F(Form2Test, ClosingTheWindowShutsDownOnce) {
    Form2& w = Window();
    w.close();
    EXPECT_EQ(shutdowns_, 1);
    EXPECT_EQ(menuShown_, 0);
    w.show();
    // A second close, after showing the window again, does not shut down again, and closing never
    // shows the menu.
    w.close();
    EXPECT_EQ(shutdowns_, 1);
}

TEST(TileSetTest, EveryTileHasItsPictureBundled) {
    for (int i = 0; i < tile::kCount; ++i) {
        EXPECT_TRUE(QFile::exists(TileSet::ResourcePath(i))) << i;
    }
}

TEST(TileSetTest, TilesAreDrawnSharpForTheScreen) {
    TileSet tiles;
    // At a ratio of 2, a tile of 20 logical pixels holds 40 x 40 device pixels.
    const QPixmap doubled = tiles.Pixmap(tile::kClosed, 20, 2.0);
    EXPECT_EQ(doubled.size(), QSize(40, 40));
    EXPECT_EQ(doubled.devicePixelRatio(), 2.0);
    // The same picture comes back: tiles are drawn once per size.
    EXPECT_EQ(tiles.Pixmap(tile::kClosed, 20, 2.0).cacheKey(), doubled.cacheKey());
    const QImage face = tiles.Pixmap(tile::kOpenEmpty, 20, 1.0).toImage();
    EXPECT_EQ(face.pixelColor(10, 10), QColor(215, 215, 207));
    const QImage flag = tiles.Pixmap(tile::kFlag, 40, 1.0).toImage();
    EXPECT_EQ(flag.pixelColor(20, 8), QColor(243, 5, 8));  // the pennant
}

TEST(TileSetTest, ATileKeptStaysWholeWhileOtherSizesAreDrawn) {
    TileSet tiles;
    const QPixmap kept = tiles.Pixmap(tile::kMine, 20, 1.0);
    const QImage before = kept.toImage();
    // Drawing nineteen other sizes of the same tile must leave the pixmap already handed out
    // unchanged.
    for (int size = 21; size < 40; ++size) {
        tiles.Pixmap(tile::kMine, size, 1.0);
    }
    EXPECT_EQ(kept.size(), QSize(20, 20));
    EXPECT_EQ(kept.toImage(), before);
}

}  // namespace
}  // namespace dravik
