// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <functional>
#include <random>

#include "fake_http_server.h"
#include "fake_transfer.h"
#include "game/proof.h"
#include "minefield/form2.h"
#include "records/hot_ten_table.h"
#include "records/qt_transfer.h"
#include "records/windows1251.h"
#include "screens/form3.h"
#include "screens/form5.h"
#include "screens/form6.h"
#include "screens/links.h"
#include "screens/text_label.h"
#include "shell/application.h"
#include "shell/form1.h"
#include "shell/form4.h"
#include "shell/hot_ten_flow.h"
#include "support/fake_media_player.h"
#include "support/fake_wav_player.h"
#include "support/modal_answerer.h"

namespace dravik {
namespace {

// Keeps every URL the application asks to open, in order, instead of starting a browser.
class RecordingLinkOpener : public LinkOpener {
  public:
    void open(const QUrl& url) override { opened.push_back(url); }
    std::vector<QUrl> opened;
};

// An application folder whose sound files exist (the fake player never reads them).
class AppFolder {
  public:
    // mkpath creates gamedata and sound in one call. The temporary folder, with everything in it,
    // is removed when the object goes.
    AppFolder() {
        QDir(dir_.path()).mkpath("gamedata/sound");
        for (const char* name : {"Click_L.wav", "Click_R.wav", "boom.wav", "win.wav"}) {
            QFile file(dir_.filePath(QStringLiteral("gamedata/sound/") + name));
            // Opening for writing creates an empty file. The QFile closes it when it leaves scope
            // on each pass.
            file.open(QIODevice::WriteOnly);
        }
    }
    std::string path() const { return dir_.path().toStdString(); }

  private:
    QTemporaryDir dir_;
};

using testing::ModalAnswerer;
using Dialog = ModalAnswerer::Dialog;

// Keeps only the message boxes, in the order the answerer saw them.
std::vector<Dialog> Messages(const ModalAnswerer& answerer) {
    std::vector<Dialog> messages;
    for (const Dialog& dialog : answerer.Dialogs())
        if (dialog.IsMessageBox)
            messages.push_back(dialog);
    return messages;
}

// Class names of the other modal windows, such as "dravik::Form5", in the order they showed.
std::vector<QString> Windows(const ModalAnswerer& answerer) {
    std::vector<QString> windows;
    for (const Dialog& dialog : answerer.Dialogs())
        if (!dialog.IsMessageBox)
            windows.push_back(dialog.ClassName);
    return windows;
}

// FakeTransfer matches requests by URL prefix and never goes to the network. This base only has to
// agree with the keys of the scripted replies.
const std::string kServer = "http://records.test";

// For example, tableUrl(2) ends in ".../internet/one/records_2.dat".
std::string tableUrl(int level) {
    return kServer + "/games/vbgames/dravik/internet/one/records_" + std::to_string(level) + ".dat";
}

// Rows are name and time in tenths, so {"Олена", 352} is 35.2 s. They are formatted as a Hot Ten
// table and passed through DecodeWindows1251, which gives the scripted reply text.
std::string tableText(std::vector<HotTenRow> rows) {
    return DecodeWindows1251(FormatHotTenTable(rows));
}

class ShellTest : public ::testing::Test {
  protected:
    // Also called a second time by tests that reset app_ partway through. So it only reassigns
    // members and builds a fresh Application; quits_ is reset by those callers.
    void SetUp() override {
        Platform platform;
        auto player = std::make_unique<FakeMediaPlayer>();
        auto wav = std::make_unique<FakeWavPlayer>();
        auto transfer = std::make_unique<FakeTransfer>();
        // The raw pointers are taken before ownership moves into the platform. They stay valid as
        // long as app_ lives.
        player_ = player.get();
        wav_ = wav.get();
        transfer_ = transfer.get();
        platform.musicPlayer = std::move(player);
        platform.wavPlayer = std::move(wav);
        platform.transfer = std::move(transfer);
        // withDeals_ is read here. A derived fixture must therefore set it in its constructor,
        // which runs before gtest calls SetUp.
        if (withDeals_) {
            auto deals = std::make_unique<FakeTransfer>();
            deals_ = deals.get();
            platform.dealTransfer = std::move(deals);
        }
        platform.linkOpener = std::make_unique<RecordingLinkOpener>();
        // Every random draw the game makes comes from NextRandom, so tests can script music
        // choices.
        platform.random = [this] { return NextRandom(); };
        platform.quit = [this] { ++quits_; };
        platform.startAfterMenu = [this] {
            // Records one entry each time the after-menu start runs, with whether the menu was
            // visible at that moment.
            startedAfterMenu_.push_back(app_->form1() && app_->form1()->isVisible());
        };
        app_ = std::make_unique<Application>(kApp, kServer, std::move(platform));
        app_->Start();
        menu_ = app_->form1();
    }

    // The Hot Ten runs on the event loop: waits until its errand is over (a ModalAnswerer closes
    // its windows meanwhile).
    void WaitForHotTen() {
        // Spins the event loop until Idle() is true. The test fails if the errand is still running
        // after 10 s.
        ASSERT_TRUE(QTest::qWaitFor([this] { return app_->hotTen().Idle(); }, 10000));
    }

    // Scripted values are handed out from the front first. Once they run out, draws come from the
    // engine seeded with 7, so unscripted runs repeat the same sequence.
    double NextRandom() {
        if (!scriptedRandom_.empty()) {
            const double value = scriptedRandom_.front();
            scriptedRandom_.erase(scriptedRandom_.begin());
            return value;
        }
        return std::uniform_real_distribution<double>(0.0, 1.0)(engine_);
    }

    // Flags every mine of the running game; the last flag wins it.
    void FlagAllMines() {
        // Rows and columns run from 1. A FieldCopy value of 9 marks a mine.
        const GameState& state = app_->state();
        for (int r = 1; r <= state.Rows; ++r) {
            for (int c = 1; c <= state.Cols; ++c) {
                // The Timer1 check stops the clicks once the last flag has won the game and
                // stopped the timer. Button 2 flags. The index is (r-1)*Cols+c; for example, row
                // 2, column 3 on a 9-column field gives 12.
                if (state.FieldCopy[r][c] == 9 && app_->form2()->Timer1.isActive()) {
                    app_->form2()->Image1_MouseUp((r - 1) * state.Cols + c, 2, 0, 10, 10);
                }
            }
        }
    }

    // The first mine in row order, as a 1-based cell index, or 0 on a field with no mine.
    int FirstMineIndex() const {
        const GameState& state = app_->state();
        for (int r = 1; r <= state.Rows; ++r)
            for (int c = 1; c <= state.Cols; ++c)
                if (state.FieldCopy[r][c] == 9)
                    return (r - 1) * state.Cols + c;
        return 0;
    }

    // Declared before kApp so it is built first; kApp's initializer reads its path.
    AppFolder folder_;
    const std::string kApp = folder_.path();
    std::unique_ptr<Application> app_;
    Form1* menu_ = nullptr;
    FakeMediaPlayer* player_ = nullptr;
    FakeWavPlayer* wav_ = nullptr;
    FakeTransfer* transfer_ = nullptr;
    bool withDeals_ = false;  // set by a fixture whose game fetches deals ahead
    FakeTransfer* deals_ = nullptr;
    // A fixed seed, so unscripted random draws are the same on every run.
    std::mt19937 engine_{7};
    std::vector<double> scriptedRandom_;
    int quits_ = 0;
    // For each run of the platform's after-menu start: whether the menu was showing.
    std::vector<bool> startedAfterMenu_;
};

TEST_F(ShellTest, StartsOnTheMainMenuWithItsDefaults) {
    EXPECT_TRUE(menu_->isVisible());
    EXPECT_TRUE(menu_->Option1[0]->isChecked());
    EXPECT_FALSE(menu_->Option1[1]->isChecked());
    EXPECT_EQ(menu_->Option1[2]->text(), QString::fromUtf8("Професіонал"));
    EXPECT_EQ(app_->state().Level, 1);
    EXPECT_TRUE(menu_->Check1->isChecked());
    EXPECT_TRUE(menu_->Check2->isChecked());
    EXPECT_EQ(menu_->Text1->text(), QString::fromUtf8("Gamer's Name"));
    EXPECT_EQ(menu_->focusWidget(), menu_->Command1);

    // The music box's "play" reaches a closed player first; then track 01 opens and plays.
    EXPECT_EQ(player_->log,
              (std::vector<std::string>{"play", "file " + kApp + "/gamedata/music/01.mp3", "Open",
                                        "Play"}));
    EXPECT_TRUE(player_->playing);
    EXPECT_EQ(app_->state().CurrentTrack, 1);

    // The minefield window is made by the first game, not at start-up.
    EXPECT_EQ(app_->loadedForm2(), nullptr);

    // What the menu need not wait for starts once, from the event loop, with the menu showing.
    EXPECT_TRUE(startedAfterMenu_.empty());
    // The start is queued on the event loop, so the list is still empty right after SetUp. The
    // extra 50 ms of waiting lets a second, unwanted run show up before the check.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !startedAfterMenu_.empty(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(startedAfterMenu_, std::vector<bool>{true});
}

// Each rectangle is in twips and divided by 15 to get pixels. For example, Command1 at 8280,6360
// sized 1935x735 must sit at 552,424 with size 129x49.
TEST_F(ShellTest, TheMenuIsLaidOutFromItsTwips) {
    struct Control {
        QWidget* widget;
        QRect twips;
    };
    const Control controls[] = {
        {menu_->Command1, {8280, 6360, 1935, 735}},   {menu_->CmdExit, {120, 6360, 1935, 735}},
        {menu_->CmdRecords, {6240, 6360, 1935, 735}}, {menu_->Check2, {600, 720, 1575, 495}},
        {menu_->Option1[1], {7680, 720, 2775, 615}},  {menu_->Option1[2], {7680, 1320, 2895, 495}},
        {menu_->Text1, {3480, 360, 3375, 495}},
    };
    for (const Control& control : controls) {
        const QRect& t = control.twips;
        EXPECT_EQ(control.widget->geometry(),
                  QRect(t.x() / 15, t.y() / 15, t.width() / 15, t.height() / 15))
            << control.widget->metaObject()->className() << " " << t.x() << "," << t.y();
    }
    EXPECT_EQ(menu_->size(), QSize(690, 481));
    EXPECT_FALSE(menu_->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(menu_->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(menu_->Text1->maxLength(), 50);
}

TEST_F(ShellTest, WindowsOpenCentredByTheirFrameOnTheirOwnerOrTheScreen) {
    const QRect area = menu_->screen()->availableGeometry();
    // Manhattan distance between the window's frame centre and the target's centre. A tolerance of
    // 1 allows for halving odd sizes.
    const auto offCentre = [](const QWidget* window, const QRect& on) {
        return (window->frameGeometry().center() - on.center()).manhattanLength();
    };
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu_));
    EXPECT_LE(offCentre(menu_, area), 1)
        << menu_->frameGeometry().x() << "," << menu_->frameGeometry().y();

    // Help, developers and the Hot Ten open over the menu's middle.
    transfer_->replies[tableUrl(1)] = tableText({{"Олена", 352}});
    std::vector<QString> centred;
    ModalAnswerer answerer;
    // Only non-message windows whose frames are centred on the menu's frame are collected, so a
    // misplaced window is missing from the list.
    answerer.OnDialog([&](const Dialog& dialog) {
        if (!dialog.IsMessageBox && offCentre(dialog.Window, menu_->frameGeometry()) <= 1) {
            centred.push_back(dialog.ClassName);
        }
    });
    menu_->CmdHelp->click();
    menu_->CmdAutors->click();
    menu_->CmdRecords->click();
    WaitForHotTen();
    // The order is the order of the clicks: help, then developers, then the Hot Ten viewer.
    EXPECT_EQ(centred, (std::vector<QString>{"dravik::Form5", "dravik::Form6", "dravik::Form3"}));

    menu_->Command1->click();
    // The minefield is centred on the screen's available area, not on the menu. The width check
    // makes sure it fits there.
    const Form2* field = app_->form2();
    ASSERT_LT(field->width(), area.width());
    EXPECT_LE(offCentre(field, area), 1)
        << field->frameGeometry().x() << "," << field->frameGeometry().y();
}

TEST_F(ShellTest, TheNameRuleReplacesOnlyAnEmptyOrUntouchedName) {
    struct Case {
        const char* typed;
        bool clickIntoBox;
        const char* expected;
    };
    // Only the exact placeholder or an empty box becomes "Anonymous". A space, a different case or
    // trailing whitespace is kept as typed. A mouse click into the box empties it whatever it
    // holds, so the rule then gives "Anonymous".
    const Case cases[] = {
        {"Gamer's Name", false, "Anonymous"},
        {"", false, "Anonymous"},
        {" ", false, " "},
        {"gamer's name", false, "gamer's name"},
        {"Олена ", false, "Олена "},
        {"Олена", true, "Anonymous"},
    };
    for (const Case& c : cases) {
        menu_->Text1->setText(QString::fromUtf8(c.typed));
        if (c.clickIntoBox) {
            QTest::mouseClick(menu_->Text1, Qt::LeftButton);
        }
        menu_->Command1->click();
        EXPECT_EQ(app_->state().PlayerName, c.expected) << c.typed;
        EXPECT_EQ(menu_->Text1->text().toStdString(), c.expected) << c.typed;
        // Ends the game so the next case starts again from the menu.
        app_->form2()->end_Click();
    }
}

TEST_F(ShellTest, HelpAndDevelopersApplyTheNameRuleAndExitDoesNot) {
    ModalAnswerer answerer;
    menu_->CmdHelp->click();
    EXPECT_EQ(menu_->Text1->text(), QString::fromUtf8("Anonymous"));
    menu_->Text1->clear();
    menu_->CmdAutors->click();
    EXPECT_EQ(menu_->Text1->text(), QString::fromUtf8("Anonymous"));
    EXPECT_EQ(Windows(answerer), (std::vector<QString>{"dravik::Form5", "dravik::Form6"}));

    menu_->Text1->clear();
    menu_->CmdExit->click();
    // Exit leaves the box empty and still quits, once.
    EXPECT_EQ(menu_->Text1->text(), QString());
    EXPECT_EQ(quits_, 1);
}

TEST_F(ShellTest, TabbingIntoTheNameBoxKeepsThePlaceholder) {
    QApplication::setActiveWindow(menu_);
    menu_->CmdRecords->setFocus(Qt::TabFocusReason);
    // Tabbing in, unlike a click, leaves the placeholder in place, so typed text is added after
    // it.
    QTest::keyClick(menu_, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), menu_->Text1);
    QTest::keyClicks(menu_->Text1, "X");
    EXPECT_EQ(menu_->Text1->text(), QString::fromUtf8("Gamer's NameX"));
}

TEST_F(ShellTest, TabWalksTheMenuInItsOrder) {
    // Choosing level 2 first makes Option1[1] the group's only tab stop. The walk then visits nine
    // widgets and wraps back to Command1.
    menu_->Option1[1]->click();
    QApplication::setActiveWindow(menu_);
    menu_->Command1->setFocus(Qt::TabFocusReason);
    const std::vector<QWidget*> expected = {menu_->Check1,     menu_->Check2,  menu_->Option1[1],
                                            menu_->CmdExit,    menu_->CmdHelp, menu_->CmdAutors,
                                            menu_->CmdRecords, menu_->Text1,   menu_->Command1};
    std::vector<QWidget*> visited;
    for (size_t i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(visited, expected);
}

// Return and Enter press the focused button as Space does, in the menu and in any other window:
// down while the key is held, clicked once when it is let go, whatever the key's repeats.
TEST_F(ShellTest, EnterPressesTheFocusedButtonAsSpaceDoes) {
    QApplication::setActiveWindow(menu_);
    menu_->Command1->setFocus(Qt::TabFocusReason);
    QTest::keyPress(menu_->Command1, Qt::Key_Return);
    // An autorepeat press sent straight to the button stands for the key being held. The button
    // stays down and no game starts until the key is released.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
    QApplication::sendEvent(menu_->Command1, &repeat);
    EXPECT_TRUE(menu_->Command1->isDown());
    EXPECT_EQ(app_->loadedForm2(), nullptr) << "a game started before the key was let go";
    QTest::keyRelease(menu_->Command1, Qt::Key_Return);
    ASSERT_NE(app_->loadedForm2(), nullptr);
    EXPECT_TRUE(app_->form2()->isVisible());
    EXPECT_FALSE(menu_->isVisible());
    app_->form2()->end_Click();

    // A window the application did not build, which shows that the key handling covers every
    // button.
    QWidget other;
    auto* button = new QPushButton(QStringLiteral("Гаразд"), &other);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    other.show();
    QApplication::setActiveWindow(&other);
    button->setFocus(Qt::TabFocusReason);
    // Keypad Enter is sent with KeypadModifier, as a real keypad delivers it.
    QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(clicks, 1);
    QTest::keyClick(button, Qt::Key_Return);
    EXPECT_EQ(clicks, 2);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(clicks, 3);
}

TEST_F(ShellTest, ALevelChoiceStartsThatGameAndSurvivesTheReturnToTheMenu) {
    menu_->Option1[2]->click();
    EXPECT_EQ(app_->state().Level, 3);
    menu_->Text1->setText("Оля");
    menu_->Command1->click();
    EXPECT_FALSE(menu_->isVisible());
    EXPECT_TRUE(app_->form2()->isVisible());
    // Level 3 deals a 30-row field. The clock starts at zero.
    EXPECT_EQ(app_->state().Rows, 30);
    EXPECT_EQ(app_->state().GameTime, 0.0f);

    app_->form2()->end_Click();
    EXPECT_TRUE(menu_->isVisible());
    EXPECT_FALSE(app_->form2()->isVisible());
    EXPECT_FALSE(app_->form2()->Timer1.isActive());
    // The level choice and the typed name outlive the game.
    EXPECT_TRUE(menu_->Option1[2]->isChecked());
    EXPECT_EQ(menu_->Text1->text(), QString::fromUtf8("Оля"));
}

TEST_F(ShellTest, ALossReturnsToTheMenu) {
    menu_->Command1->click();
    ModalAnswerer answerer;
    // Button 1 opens the first mine and loses at once.
    app_->form2()->Image1_MouseUp(FirstMineIndex(), 1, 0, 10, 10);
    ASSERT_EQ(Messages(answerer).size(), 1u);
    EXPECT_EQ(Messages(answerer)[0].Title, QString::fromUtf8("Поразка"));
    EXPECT_TRUE(menu_->isVisible());
    EXPECT_FALSE(app_->form2()->isVisible());
    // A loss resets the game time.
    EXPECT_EQ(app_->state().GameTime, 0.0f);
    ASSERT_FALSE(wav_->played.empty());
    EXPECT_EQ(wav_->played.back(), kApp + "/gamedata/sound/boom.wav");
}

TEST_F(ShellTest, SoundsFollowTheSoundsBox) {
    menu_->Command1->click();
    menu_->Check1->setChecked(false);
    const int mine = FirstMineIndex();
    // With the sounds box unticked, the flag is placed silently. The second right click on the
    // same cell, with sounds on, is the only click heard.
    app_->form2()->Image1_MouseUp(mine, 2, 0, 10, 10);
    EXPECT_TRUE(wav_->played.empty());
    menu_->Check1->setChecked(true);
    app_->form2()->Image1_MouseUp(mine, 2, 0, 10, 10);
    EXPECT_EQ(wav_->played, (std::vector<std::string>{kApp + "/gamedata/sound/Click_R.wav"}));
}

TEST_F(ShellTest, MusicMovesOnAtTheEndOfATrackAndPausesWithItsBox) {
    scriptedRandom_ = {0.05, 0.05, 0.45};  // track 1 again (drawn anew), then track 5
    player_->playToEnd();
    // The end of a track is noticed on the next progress notification, and that is when the next
    // track is chosen.
    player_->notifyProgress();
    EXPECT_EQ(app_->state().CurrentTrack, 5);
    EXPECT_EQ(player_->openFile, kApp + "/gamedata/music/05.mp3");
    EXPECT_TRUE(player_->playing);

    // Unticking the music box pauses playback. An end of track while paused does not move to
    // another track, and ticking it again resumes the same file.
    menu_->Check2->click();
    EXPECT_FALSE(player_->playing);
    player_->playToEnd();
    player_->notifyProgress();
    EXPECT_EQ(app_->state().CurrentTrack, 5);
    menu_->Check2->click();
    EXPECT_TRUE(player_->playing);
    EXPECT_EQ(player_->openFile, kApp + "/gamedata/music/05.mp3");
}

TEST_F(ShellTest, ShutdownClosesTheMusicFirstAndEndsOnceWhateverStartsIt) {
    menu_->Command1->click();
    app_->form2()->close();  // closing the minefield mid-game ends the program
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(player_->log.back(), "close");
    EXPECT_FALSE(player_->playing);
    EXPECT_FALSE(menu_->isVisible());
    EXPECT_FALSE(app_->form2()->isVisible());
    EXPECT_TRUE(transfer_->requests.empty());

    menu_->close();
    // Closing the menu and calling Shutdown after the program has already ended must not quit
    // again or close the player a second time.
    app_->Shutdown();
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(std::count(player_->log.begin(), player_->log.end(), "close"), 1);

    app_->UnloadWindows();
    // Only windows that were made are unloaded, the minefield before the menu.
    EXPECT_EQ(app_->unloadLog(), (std::vector<QString>{"Form2", "Form1"}));
    EXPECT_EQ(app_->form1(), nullptr);
}

TEST_F(ShellTest, WindowsAreMadeOnFirstUseOnceAndUnloadedFromForm6Down) {
    struct Case {
        const char* what;
        std::function<void()> use;
        std::vector<QString> unloaded;
    };
    const Case cases[] = {
        {"the menu alone", [] {}, {"Form1"}},
        {"help twice",
         [this] {
             ModalAnswerer answerer;
             menu_->CmdHelp->click();
             menu_->CmdHelp->click();
             EXPECT_EQ(Windows(answerer), (std::vector<QString>{"dravik::Form5", "dravik::Form5"}));
         },
         {"Form5", "Form1"}},
        {"two games, the developers and the Hot Ten",
         [this] {
             menu_->Command1->click();
             Form2* field = app_->loadedForm2();
             ASSERT_NE(field, nullptr);
             field->end_Click();
             menu_->Command1->click();
             EXPECT_EQ(app_->loadedForm2(), field);
             field->end_Click();
             transfer_->replies[tableUrl(1)] = tableText({{"Олена", 352}});
             ModalAnswerer answerer;
             menu_->CmdAutors->click();
             menu_->CmdRecords->click();
             WaitForHotTen();
             EXPECT_EQ(Windows(answerer), (std::vector<QString>{"dravik::Form6", "dravik::Form3"}));
         },
         {"Form6", "Form3", "Form2", "Form1"}},
        {"every window",
         [this] {
             // Asking for each window makes it without showing it. That is why this case unloads
             // all six.
             for (QWidget* window : std::initializer_list<QWidget*>{
                      app_->form6(), app_->form5(), app_->form4(), app_->form3(), app_->form2()}) {
                 EXPECT_FALSE(window->isVisible()) << window->metaObject()->className();
             }
         },
         {"Form6", "Form5", "Form4", "Form3", "Form2", "Form1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // True for every case but the first. The application is rebuilt so each case starts from
        // fresh windows and a quit count of zero.
        if (&c != cases) {
            app_.reset();
            quits_ = 0;
            SetUp();
        }
        c.use();
        menu_->CmdExit->click();
        EXPECT_EQ(quits_, 1);
        EXPECT_FALSE(menu_->isVisible());
        app_->UnloadWindows();
        EXPECT_EQ(app_->unloadLog(), c.unloaded);
        // A second UnloadWindows leaves the log as it was, so windows are unloaded at most once.
        app_->UnloadWindows();
        EXPECT_EQ(app_->unloadLog(), c.unloaded);
    }
}

TEST_F(ShellTest, HotTenButtonShowsTheChosenLevelsTable) {
    transfer_->replies[tableUrl(2)] = tableText({{"Олена", 352}, {"Тарас", 1200}});
    QStringList shown;
    ModalAnswerer answerer;
    answerer.OnDialog([&](const Dialog& dialog) {
        if (auto* viewer = qobject_cast<Form3*>(dialog.Window)) {
            shown << viewer->LblName(0)->text() << viewer->LblScore(1)->text()
                  << viewer->Label1(0)->text();
        }
    });
    // Option1[1] is level 2, so only that level's table is fetched.
    menu_->Option1[1]->click();
    menu_->CmdRecords->click();
    WaitForHotTen();
    EXPECT_EQ(transfer_->requests, (std::vector<std::string>{tableUrl(2)}));
    EXPECT_EQ(menu_->Text1->text(), QString::fromUtf8("Anonymous"));
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[0], QString::fromUtf8(" 1. Олена"));
    // 1200 tenths shows as 120.0 or 120,0, depending on the locale's decimal separator.
    EXPECT_TRUE(shown[1] == "120.0" || shown[1] == "120,0") << shown[1].toStdString();
    EXPECT_EQ(shown[2], QString::fromUtf8("Рівень \"Аматор\""));
    EXPECT_TRUE(Messages(answerer).empty());
}

TEST_F(ShellTest, AFailedOrBrokenDownloadShowsTheFailureMessage) {
    // An empty reply is what FakeTransfer gives for a failed transfer. The HTML page stands for a
    // reply that arrives but does not parse as a table.
    for (const std::string& reply : {std::string(), std::string("<html>502 Bad Gateway</html>")}) {
        transfer_->replies[tableUrl(1)] = reply;
        ModalAnswerer answerer;
        menu_->CmdRecords->click();
        WaitForHotTen();
        ASSERT_EQ(Messages(answerer).size(), 1u);
        EXPECT_EQ(Messages(answerer)[0].Title, QString::fromUtf8("Увага!"));
        EXPECT_EQ(
            Messages(answerer)[0].Text,
            QString::fromUtf8("Неможливо завантажити результати!\nПеревірте з'єднання з "
                              "Інтернет або спробуйте повторити дану операцію дещо пізніше..."));
        EXPECT_EQ(Messages(answerer)[0].Icon, QMessageBox::Critical);
        EXPECT_TRUE(Windows(answerer).empty());
    }
}

struct WinCase {
    const char* what;
    std::string table;  // reply to the table download
    std::string saveReply;
    const char* message;
    int requests;  // table, [result, table again]
    bool viewerShown;
};

TEST_F(ShellTest, AWinEndsWithTheRightMessageAndHotTen) {
    // One slow entry leaves the table room, so any win qualifies.
    const std::string roomy = tableText({{"Тарас", 9000}});
    // Every place at 0.2 s: a 0.3 s game beats none of them.
    const std::string full = tableText({{"a", 2},
                                        {"b", 2},
                                        {"c", 2},
                                        {"d", 2},
                                        {"e", 2},
                                        {"f", 2},
                                        {"g", 2},
                                        {"h", 2},
                                        {"i", 2},
                                        {"j", 2}});
    const WinCase cases[] = {
        {"qualifies and is taken", roomy, "OK", "Ви перемогли і потрапили в Гарячу десятку!", 3,
         true},
        {"qualifies but sending fails", roomy, "",
         "Ви перемогли але не потрапили в Гарячу десятку через проблеми з мережею Інтернет.", 3,
         true},
        {"too slow", full, "OK", "Ви перемогли але не потрапили в Гарячу десятку!", 1, false},
        {"no table", "", "OK",
         "Ви перемогли але не потрапили в Гарячу десятку через проблеми з мережею Інтернет.", 1,
         false},
    };
    for (const WinCase& c : cases) {
        transfer_->requests.clear();
        transfer_->replies[tableUrl(1)] = c.table;
        // This key is a prefix. FakeTransfer picks the longest matching prefix, so it answers the
        // save request whatever Code follows.
        transfer_->replies[kServer + "/games/vbgames/dravik/game_save.php?Code="] = c.saveReply;
        menu_->Command1->click();
        // Three timer ticks before the win give a game time of 0.3 s.
        for (int tick = 0; tick < 3; ++tick)
            app_->form2()->Timer1_Timer();

        ModalAnswerer answerer;
        FlagAllMines();
        WaitForHotTen();
        ASSERT_EQ(Messages(answerer).size(), 1u) << c.what;
        EXPECT_EQ(Messages(answerer)[0].Title, QString::fromUtf8("Перемога!")) << c.what;
        EXPECT_EQ(Messages(answerer)[0].Text, QString::fromUtf8(c.message)) << c.what;
        EXPECT_EQ(static_cast<int>(transfer_->requests.size()), c.requests) << c.what;
        EXPECT_EQ(!Windows(answerer).empty(), c.viewerShown) << c.what;
        EXPECT_TRUE(menu_->isVisible()) << c.what;
        EXPECT_FALSE(app_->form2()->isVisible()) << c.what;
        EXPECT_EQ(app_->state().GameTime, 0.0f) << c.what;
        ASSERT_FALSE(wav_->played.empty()) << c.what;
        EXPECT_EQ(wav_->played.back(), kApp + "/gamedata/sound/win.wav") << c.what;
        if (c.requests == 3) {
            // Fixed-width fields padded with spaces, each space sent as %20: the level " 1", 41
            // spaces, the name padded after "Anonymous", then the time "0.3".
            EXPECT_EQ(
                transfer_->requests[1], kServer + "/games/vbgames/dravik/game_save.php?Code=%201" +
                                            [] {
                                                std::string s;
                                                for (int i = 0; i < 41; ++i)
                                                    s += "%20";
                                                return s;
                                            }() +
                                            "Anonymous%20%20%20%20%20%20%200.3")
                << c.what;
        }
    }
}

class ShellDealTest : public ShellTest {
  protected:
    // Set in the constructor, so the base SetUp already sees it and gives the application a second
    // FakeTransfer for deals.
    ShellDealTest() { withDeals_ = true; }

    // Every seed byte is the same value, and the issue time is a fixed millisecond count, so the
    // deal is the same on every run.
    static DealToken Token(int level, std::uint8_t seed) {
        DealToken token;
        token.Level = level;
        token.Seed.fill(seed);
        token.IssuedMs = 1'700'000'000'000;
        return token;
    }
    static std::string DealUrl(int level) {
        return kServer + "/games/vbgames/dravik/deal.php?level=" + std::to_string(level);
    }
};

TEST_F(ShellDealTest, AGameIsDealtFromAPrefetchedDealAndItsWinProven) {
    const DealToken token = Token(1, 5);
    deals_->replies[DealUrl(1)] = token.Text();
    deals_->replies[DealUrl(2)] = Token(2, 6).Text();
    // Fetched in the background once the menu shows: no Hot Ten transfer, no wait cursor.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !deals_->requests.empty(); }, 5000));
    EXPECT_EQ(deals_->requests, std::vector<std::string>{DealUrl(1)});
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(menu_->isEnabled());
    EXPECT_TRUE(transfer_->requests.empty());
    // A short pause so any further unwanted fetch would be seen before the level switch.
    QTest::qWait(10);
    // Choosing another level fetches its deal too.
    menu_->Option1[1]->click();
    menu_->Option1[0]->click();
    QTest::qWait(10);
    EXPECT_EQ(deals_->requests, (std::vector<std::string>{DealUrl(1), DealUrl(2)}));

    struct Case {
        const char* what;
        std::string proofReply;
        std::string lineReply;
        const char* message;
    };
    const Case cases[] = {
        {"proof and line taken", "OK", "OK", "Ви перемогли і потрапили в Гарячу десятку!"},
        // A server that takes proven results only refuses the line that follows.
        {"proof taken, line refused", "OK", "", "Ви перемогли і потрапили в Гарячу десятку!"},
        // A server that knows nothing of proofs still takes the line.
        {"no proof path", "", "OK", "Ви перемогли і потрапили в Гарячу десятку!"},
    };
    for (const Case& c : cases) {
        // Each case puts the deal back and waits for the prefetch to settle, so the game is dealt
        // from this token.
        deals_->replies[DealUrl(1)] = token.Text();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !deals_->Pending(); }, 5000));
        transfer_->requests.clear();
        transfer_->bodies.clear();
        transfer_->replies[tableUrl(1)] = tableText({{"Тарас", 9000}});
        transfer_->replies[kServer + "/games/vbgames/dravik/proof.php"] = c.proofReply;
        transfer_->replies[kServer + "/games/vbgames/dravik/game_save.php?Code="] = c.lineReply;
        menu_->Command1->click();
        ASSERT_EQ(app_->form2()->DealtFrom(), token) << c.what;
        // The field the server's replay deals from the same token.
        GameState replay;
        DealFromToken(replay, token);
        // The server can only check a proof if its replay deals the same mines from the token, so
        // the two fields must be equal.
        EXPECT_EQ(app_->state().FieldCopy, replay.FieldCopy) << c.what;
        for (int tick = 0; tick < 3; ++tick)
            app_->form2()->Timer1_Timer();

        ModalAnswerer answerer;
        // A move a tenth, a person's pace, and as a person plays: a neighbour of each mine
        // opened before its flag, so that the replay finds a game a person could have played.
        const GameState& state = app_->state();
        // Each move is preceded by one timer tick, a tenth of a second. The Timer1 check stops
        // moves once the win has ended the game.
        const auto click = [&](int r, int c, int mouseButton) {
            if (app_->form2()->Timer1.isActive()) {
                app_->form2()->Timer1_Timer();
                app_->form2()->Image1_MouseUp((r - 1) * state.Cols + c, mouseButton, 0, 10, 10);
            }
        };
        const auto inField = [&](int r, int c) {
            return r >= 1 && r <= state.Rows && c >= 1 && c <= state.Cols;
        };
        // From the values this test reads: up to 9 is covered, and 10 to 18 is open.
        const auto covered = [&](int r, int c) { return inField(r, c) && state.Field[r][c] <= 9; };
        const auto open = [&](int r, int c) {
            return inField(r, c) && state.Field[r][c] >= 10 && state.Field[r][c] <= 18;
        };
        for (int r = 1; r <= state.Rows; ++r) {
            for (int c = 1; c <= state.Cols; ++c) {
                if (state.FieldCopy[r][c] != 9) {
                    continue;
                }
                // For each mine: if no neighbour is open yet, one covered non-mine neighbour is
                // opened. Then the mine is flagged.
                bool seen = false;
                for (int dr = -1; dr <= 1 && !seen; ++dr) {
                    for (int dc = -1; dc <= 1 && !seen; ++dc) {
                        seen = open(r + dr, c + dc);
                    }
                }
                for (int dr = -1; dr <= 1 && !seen; ++dr) {
                    for (int dc = -1; dc <= 1 && !seen; ++dc) {
                        if (covered(r + dr, c + dc) && state.FieldCopy[r + dr][c + dc] != 9) {
                            click(r + dr, c + dc, 1);
                            seen = true;
                        }
                    }
                }
                click(r, c, 2);
            }
        }
        const int moves = static_cast<int>(state.Moves.size());
        WaitForHotTen();
        ASSERT_EQ(Messages(answerer).size(), 1u) << c.what;
        EXPECT_EQ(Messages(answerer)[0].Text, QString::fromUtf8(c.message)) << c.what;
        ASSERT_EQ(transfer_->requests.size(), 4u) << c.what;  // table, proof, line, table
        EXPECT_EQ(transfer_->requests[1], "POST " + kServer + "/games/vbgames/dravik/proof.php");
        EXPECT_TRUE(
            transfer_->requests[2].starts_with(kServer + "/games/vbgames/dravik/game_save"));
        const std::optional<Proof> proof = DecodeProof(transfer_->bodies.at(0));
        ASSERT_TRUE(proof) << c.what;
        EXPECT_EQ(proof->Token, token);
        // The three ticks before play plus one tick per move. For example, 30 moves give 33
        // tenths.
        EXPECT_EQ(proof->Tenths, 3 + moves);
        EXPECT_EQ(proof->NameUtf8, "Anonymous");
        EXPECT_EQ(proof->Moves, app_->state().Moves);
        // Judged one minute after the token was issued, well after this short game ended.
        const ReplayVerdict verdict = JudgeProof(*proof, token.IssuedMs + 60'000);
        EXPECT_EQ(verdict.Fault, ProofFault::kNone) << c.what;
        EXPECT_EQ(verdict.Doubt, PlayDoubt::kNone) << c.what;
    }

    // A server without deals (404): once the deal at hand is used, games deal by themselves, as
    // they always have.
    deals_->replies.erase(DealUrl(1));
    for (const bool dealt : {true, false}) {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !deals_->Pending(); }, 5000));
        menu_->Command1->click();
        EXPECT_EQ(app_->form2()->DealtFrom().has_value(), dealt);
        app_->form2()->end_Click();
    }
}

TEST_F(ShellTest, ACloseRequestDuringAWinsTransfersEndsTheProgramCleanly) {
    // The minefield is closed while the table download runs, and in a second program while the
    // qualifying result is being sent.
    for (const std::size_t answered : {0u, 1u}) {
        SCOPED_TRACE(answered);
        if (answered > 0) {
            app_.reset();
            quits_ = 0;
            SetUp();
        }
        // Held transfers wait for Answer(), so the close lands while one is still pending.
        transfer_->hold = true;
        transfer_->replies[tableUrl(1)] = tableText({{"Тарас", 9000}});
        transfer_->replies[kServer + "/games/vbgames/dravik/game_save.php?Code="] = "OK";
        menu_->Command1->click();
        ModalAnswerer answerer;
        FlagAllMines();
        for (std::size_t i = 0; i < answered; ++i) {
            ASSERT_TRUE(transfer_->Pending());
            transfer_->Answer();
        }
        ASSERT_TRUE(transfer_->Pending());
        ASSERT_EQ(transfer_->requests.size(), answered + 1);

        app_->form2()->close();
        EXPECT_EQ(quits_, 1);
        // Closing cancels the pending transfer and clears the wait cursor, with no further request
        // or window.
        EXPECT_FALSE(transfer_->Pending());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        QTest::qWait(50);  // whatever was still queued would show by now
        EXPECT_TRUE(answerer.Dialogs().empty());
        EXPECT_EQ(transfer_->requests.size(), answered + 1);
        EXPECT_FALSE(menu_->isVisible());
        EXPECT_FALSE(app_->form2()->isVisible());
        EXPECT_TRUE(app_->hotTen().Idle());
    }
}

TEST_F(ShellTest, InputDuringATransferDoesNothingWhileTheWaitCursorShows) {
    // Input as the window system delivers it, to the window rather than to a widget.
    auto clickOn = [](QWidget* widget, QPoint at = {}) {
        QWidget* window = widget->window();
        const QPoint local = at.isNull() ? widget->rect().center() : at;
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, local));
    };
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu_));
    transfer_->hold = true;
    clickOn(menu_->CmdRecords);
    ASSERT_EQ(transfer_->requests.size(), 1u);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    clickOn(menu_->CmdRecords);
    // While the table download is held, a second Hot Ten click, a level choice, a start click and
    // a Space press on the start button must change nothing.
    clickOn(menu_->Option1[2]);
    clickOn(menu_->Command1);
    menu_->Command1->setFocus();
    QTest::keyClick(menu_->windowHandle(), Qt::Key_Space);
    EXPECT_EQ(transfer_->requests.size(), 1u);
    EXPECT_TRUE(menu_->Option1[0]->isChecked());
    EXPECT_TRUE(menu_->isVisible());
    EXPECT_FALSE(app_->form2()->isVisible());

    {
        ModalAnswerer answerer;
        // The unscripted table URL gives an empty reply, which is a failed download.
        transfer_->Answer();  // a failed download: the failure message, then idle
        WaitForHotTen();
        EXPECT_EQ(Messages(answerer).size(), 1u);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // With the transfer over the same click gets through.
    clickOn(menu_->Command1);
    ASSERT_TRUE(app_->form2()->isVisible());

    // A won game waits for its table: the minefield's menu item does not leave it meanwhile.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->form2()));
    FlagAllMines();
    ASSERT_TRUE(transfer_->Pending());
    QMenuBar* bar = app_->form2()->menuBar();
    // Clicking the minefield's end item while the win waits for its table leaves both windows as
    // they were.
    clickOn(bar, bar->actionGeometry(app_->form2()->end).center());
    EXPECT_TRUE(app_->form2()->isVisible());
    EXPECT_FALSE(menu_->isVisible());
    ModalAnswerer answerer;
    transfer_->Answer();
    WaitForHotTen();
    ASSERT_EQ(Messages(answerer).size(), 1u);
    EXPECT_EQ(Messages(answerer)[0].Title, QString::fromUtf8("Перемога!"));
    EXPECT_TRUE(menu_->isVisible());
}

TEST_F(ShellTest, InputStaysShutForAWholeTransferAfterAMessageHasShown) {
    // Input as the window system delivers it: to the innermost native window under the pointer,
    // which is a control's own window once it has one.
    auto clickOn = [](QWidget* widget, QPoint at = {}) {
        // A control that has its own native window gets the click itself; otherwise its nearest
        // native parent does, at the mapped point.
        QWidget* host = widget->windowHandle() ? widget : widget->nativeParentWidget();
        const QPoint local = at.isNull() ? widget->rect().center() : at;
        QTest::mouseClick(host->windowHandle(), Qt::LeftButton, {}, widget->mapTo(host, local));
    };
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu_));
    {
        ModalAnswerer answerer;
        // No reply is scripted yet, so this download fails and its message box is answered.
        clickOn(menu_->CmdRecords);  // the records server fails
        WaitForHotTen();
        ASSERT_EQ(Messages(answerer).size(), 1u);
    }
    // Controls that have become native windows, as a window system may make them.
    for (QWidget* control : std::initializer_list<QWidget*>{
             menu_->Command1, menu_->CmdHelp, menu_->Option1[2], menu_->Check2, menu_->Text1}) {
        // winId() forces each control to become a native window of its own.
        control->winId();
    }
    ASSERT_NE(menu_->Command1->windowHandle(), nullptr);

    transfer_->hold = true;
    transfer_->replies[tableUrl(1)] = tableText({{"Тарас", 9000}});
    menu_->Text1->setText(QStringLiteral("Олена"));
    clickOn(menu_->CmdRecords);
    ASSERT_TRUE(transfer_->Pending());
    ModalAnswerer answerer;
    // Clicks on each native control during the held transfer must be dropped, including the name
    // box, whose text stays as set.
    for (QWidget* control : std::initializer_list<QWidget*>{
             menu_->Command1, menu_->CmdHelp, menu_->Option1[2], menu_->Check2, menu_->Text1}) {
        clickOn(control);
    }
    menu_->Command1->setFocus();
    QTest::keyClick(menu_->Command1->windowHandle(), Qt::Key_Space);
    QTest::qWait(50);  // whatever got through would show by now
    EXPECT_TRUE(answerer.Dialogs().empty());
    EXPECT_EQ(app_->loadedForm2(), nullptr);
    EXPECT_TRUE(menu_->Option1[0]->isChecked());
    EXPECT_TRUE(menu_->Check2->isChecked());
    EXPECT_TRUE(player_->playing);
    EXPECT_EQ(menu_->Text1->text(), QStringLiteral("Олена"));
    // The failed download before and the held one now.
    EXPECT_EQ(transfer_->requests.size(), 2u);
    transfer_->Answer();
    WaitForHotTen();
    EXPECT_EQ(Windows(answerer).size(), 1u);  // the viewer, once

    // After a loss, a won game waits for its table: its menu item does not leave it meanwhile.
    clickOn(menu_->Command1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->form2()));
    app_->form2()->Image1_MouseUp(FirstMineIndex(), 1, 0, 10, 10);
    ASSERT_EQ(Messages(answerer).back().Title, QString::fromUtf8("Поразка"));
    ASSERT_TRUE(menu_->isVisible());
    clickOn(menu_->Command1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->form2()));
    // The menu bar is made native too, so the end item is clicked through its own window.
    app_->form2()->menuBar()->winId();
    FlagAllMines();
    ASSERT_TRUE(transfer_->Pending());
    QMenuBar* bar = app_->form2()->menuBar();
    clickOn(bar, bar->actionGeometry(app_->form2()->end).center());
    QTest::qWait(50);
    EXPECT_TRUE(app_->form2()->isVisible());
    EXPECT_FALSE(menu_->isVisible());
    transfer_->hold = false;  // the result and the table after it are answered at once
    transfer_->Answer();
    WaitForHotTen();
    EXPECT_EQ(Messages(answerer).back().Title, QString::fromUtf8("Перемога!"));
    EXPECT_TRUE(menu_->isVisible());
    EXPECT_FALSE(app_->form2()->isVisible());
}

// Kept at namespace scope because the handler is a captureless lambda, which must convert to the
// QtMessageHandler function pointer.
std::vector<QString> loggedCriticals;
QtMessageHandler handlerBefore = nullptr;

TEST_F(ShellTest, AWinWhileTheHotTenIsBusyIsAFaultThatIsReported) {
    // No window takes input during an errand, so no win can come then; should one come all the
    // same, a debug build stops and a release build reports it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    transfer_->hold = true;
    menu_->CmdRecords->click();
    ASSERT_TRUE(transfer_->Pending());
    loggedCriticals.clear();
    handlerBefore = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (type == QtCriticalMsg) {
                loggedCriticals.push_back(text);
            }
            handlerBefore(type, context, text);
        });
    // In a debug build the call must die with a message containing "busy". In a release build it
    // runs here, and the critical it logs is checked below.
    EXPECT_DEBUG_DEATH(app_->hotTen().Win(), "busy");
    qInstallMessageHandler(handlerBefore);
#ifdef NDEBUG
    ASSERT_EQ(loggedCriticals.size(), 1u);
    EXPECT_TRUE(loggedCriticals[0].contains(QStringLiteral("busy")));
#endif
    // The errand under way goes on untouched.
    EXPECT_EQ(transfer_->requests, (std::vector<std::string>{tableUrl(1)}));
    ASSERT_TRUE(transfer_->Pending());
    ModalAnswerer answerer;
    transfer_->Answer();
    WaitForHotTen();
    EXPECT_EQ(Messages(answerer).size(), 1u);
}

TEST_F(ShellTest, AMessageIsAnsweredWhenItsKeyIsLetGoAndTheNextOneShows) {
    // The records server fails; each failure message gets its key events at its window. Answering
    // on the press made the box vanish before the release, which a window system could lose.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        menu_->CmdRecords->click();
        QMessageBox* box = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                return box && box->isVisible();
            },
            5000))
            << key;
        EXPECT_EQ(box->windowTitle(), QString::fromUtf8("Увага!"));
        // A repeat press stands for a key already held when the box appeared. Neither it nor the
        // fresh press may answer the box; only the release does.
        QKeyEvent heldFromBefore(QEvent::KeyPress, key, Qt::NoModifier, QString(),
                                 /*autorep=*/true);
        QCoreApplication::sendEvent(box->windowHandle(), &heldFromBefore);
        QTest::keyPress(box->windowHandle(), key);
        EXPECT_TRUE(box->isVisible()) << key;
        QTest::keyRelease(box->windowHandle(), key);
        WaitForHotTen();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << key;
    }
    // One failed download per key.
    EXPECT_EQ(transfer_->requests.size(), 3u);
}

TEST(ShellShutdown, ACloseRequestDuringATransferEndsTheProgramCleanly) {
    FakeHttpServer server;
    // A real transfer against a local server that delays its answer under /games by 60 s. The
    // close after 300 ms comes long before that.
    server.setResponse("/games", {200, "far too late", 60000});
    AppFolder folder;
    Platform platform;
    platform.musicPlayer = std::make_unique<FakeMediaPlayer>();
    platform.wavPlayer = std::make_unique<FakeWavPlayer>();
    platform.transfer = std::make_unique<QtTransfer>();
    platform.linkOpener = std::make_unique<RecordingLinkOpener>();
    Application app(folder.path(), server.baseUrl().toStdString(), std::move(platform));
    app.Start();

    ModalAnswerer answerer;
    QElapsedTimer clock;
    clock.start();
    // Both calls are queued with the menu as context, so they run only inside exec.
    QTimer::singleShot(0, app.form1(), [&] { app.form1()->CmdRecords->click(); });
    QTimer::singleShot(300, app.form1(), [&] { app.form1()->close(); });
    // The event loop must end by itself after the close, with exit code 0.
    EXPECT_EQ(QApplication::exec(), 0);

    // The transfer was cut short rather than waited for, and nothing more was shown.
    EXPECT_LT(clock.elapsed(), 60000);
    // Only the single table request reached the server.
    EXPECT_EQ(server.requestTargets().size(), 1);
    EXPECT_TRUE(Messages(answerer).empty());
    EXPECT_TRUE(Windows(answerer).empty());
    EXPECT_TRUE(app.shuttingDown());
    // Neither the minefield nor the viewer was ever needed.
    app.UnloadWindows();
    EXPECT_EQ(app.unloadLog(), (std::vector<QString>{"Form1"}));
}

}  // namespace
}  // namespace dravik
