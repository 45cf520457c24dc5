// SPDX-License-Identifier: GPL-3.0-or-later
// Renders each window of the game offscreen to OUTDIR/<name>.png.
//   render_windows OUTDIR [--scale FACTOR] [NAME...]
// With names, only those windows are rendered. --scale 2 renders for a high-density screen.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "game/game_rules.h"
#include "minefield/form2.h"
#include "records/qt_transfer.h"
#include "screens/artwork.h"
#include "screens/form3.h"
#include "screens/form5.h"
#include "screens/form6.h"
#include "shell/application.h"
#include "shell/form1.h"
#include "shell/form4.h"
#include "support/fake_media_player.h"
#include "support/fake_wav_player.h"

#include <random>

namespace {

// Each entry sets exactly one way to get its window: main calls `make` when it is set and falls
// back to `borrow` otherwise, so an entry with neither would call an empty function.
struct WindowMaker {
    const char* name;
    // The window to render; an owned one is destroyed after rendering.
    std::function<std::unique_ptr<QWidget>()> make;
    // A borrowed window belongs to someone else, so main only hides it after rendering and never
    // deletes it.
    std::function<QWidget*()> borrow = {};
};

// The whole game with silent stand-ins for sound, music and network and a fixed deal, so that
// the main menu and a game in progress render the same every time.
dravik::Application& sampleGame() {
    static std::mt19937 engine(2026);
    // Built once on first use and never deleted, so the form1 and form2 entries share one running
    // game.
    static dravik::Application* game = [] {
        dravik::Platform platform;
        platform.musicPlayer = std::make_unique<dravik::FakeMediaPlayer>();
        platform.wavPlayer = std::make_unique<dravik::FakeWavPlayer>();
        platform.transfer = std::make_unique<dravik::QtTransfer>();
        platform.linkOpener = std::make_unique<dravik::DesktopLinkOpener>();
        // The lambda needs no capture because `engine` is a function-level static; each call draws
        // the next number from the one fixed-seed sequence.
        platform.random = [] { return std::uniform_real_distribution<double>(0.0, 1.0)(engine); };
        platform.quit = [] {};
        auto* app = new dravik::Application(QCoreApplication::applicationDirPath().toStdString(),
                                            "http://127.0.0.1:8080", std::move(platform));
        // Start runs before the pointer is handed out, so callers always get a started game.
        app->Start();
        return app;
    }();
    return *game;
}

// A Novice game two minutes in: some cells open, a few flags set.
QWidget* gameInProgress() {
    dravik::Application& game = sampleGame();
    // The name goes into Text1 before Command1_Click, so that handler reads it when it runs.
    game.form1()->Text1->setText(QStringLiteral("Оксана"));
    game.form1()->Command1_Click();
    dravik::Form2* field = game.form2();
    const dravik::GameState& state = game.state();
    int opened = 0;
    int flagged = 0;
    // Rows and columns run from 1 through Rows and Cols here, not from 0.
    for (int r = 1; r <= state.Rows; ++r) {
        for (int c = 1; c <= state.Cols; ++c) {
            const int index = dravik::CellIndex(r, c, state.Cols);
            // This left-clicks at most 12 cells where both FieldCopy and Field are 0. It
            // right-clicks at most 4 cells holding kMine in columns below 10.
            if (state.FieldCopy[r][c] == 0 && opened < 12 && state.Field[r][c] == 0) {
                field->Image1_MouseUp(index, dravik::button::kLeft, 0, 10, 10);
                ++opened;
            } else if (state.FieldCopy[r][c] == dravik::code::kMine && flagged < 4 && c < 10) {
                field->Image1_MouseUp(index, dravik::button::kRight, 0, 10, 10);
                ++flagged;
            }
        }
    }
    // The timer handler is called directly 1234 times, so the clock advances without waiting in
    // real time.
    for (int tick = 0; tick < 1234; ++tick) {
        field->Timer1_Timer();
    }
    // The returned Form2 belongs to the game, which is why its entry uses `borrow`.
    return field;
}

std::unique_ptr<QWidget> sampleHotTen() {
    auto viewer = std::make_unique<dravik::Form3>();
    // Ten names pair by position with ten times; the last slot has an empty name and a time of 0.
    viewer->Fill(2,
                 {"Олена", "Тарас", "Ґабріела", "Anonymous", "Їжачок", "Євген", "Ірина", "Остап",
                  "Marta", ""},
                 {48.3f, 52.0f, 61.7f, 75.4f, 80.0f, 99.9f, 120.0f, 133.3f, 250.5f, 0.0f},
                 QStringLiteral("."));
    return viewer;
}

// One line per window.
const std::vector<WindowMaker>& windowMakers() {
    // Entries are rendered in this order, and a nullptr `make` selects the `borrow` function.
    static const std::vector<WindowMaker> makers = {
        {"form1", nullptr, [] { return static_cast<QWidget*>(sampleGame().form1()); }},
        {"form2", nullptr, gameInProgress},
        {"form3", sampleHotTen},
        {"form4", [] { return std::make_unique<dravik::Form4>(); }},
        {"form5", [] { return std::make_unique<dravik::Form5>(); }},
        {"form6", [] { return std::make_unique<dravik::Form6>(); }},
    };
    return makers;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [--scale FACTOR] [NAME...]\n", argv[0]);
        return 2;
    }
    QStringList wanted;
    for (int i = 2; i < argc; ++i) {
        // `--scale` takes the next argument as its value; as the final argument it has no value
        // and is kept as a window name instead.
        if (QByteArray(argv[i]) == "--scale" && i + 1 < argc) {
            qputenv("QT_SCALE_FACTOR", argv[++i]);
        } else {
            wanted << QString::fromLocal8Bit(argv[i]);
        }
    }
    // The screenless offscreen platform is used unless the caller already chose one. It is set
    // before QApplication reads it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    dravik::installApplicationIcon();

    const QDir outDir(QString::fromLocal8Bit(argv[1]));
    if (!outDir.exists() && !QDir().mkpath(outDir.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    int failures = 0;
    for (const WindowMaker& maker : windowMakers()) {
        const QString name = QString::fromLatin1(maker.name);
        if (!wanted.isEmpty() && !wanted.contains(name)) {
            continue;
        }
        // An owned window is destroyed at the end of this iteration, when `owned` goes out of
        // scope.
        std::unique_ptr<QWidget> owned = maker.make ? maker.make() : nullptr;
        QWidget* window = owned ? owned.get() : maker.borrow();
        window->show();
        // Pending events are handled so the window is laid out and painted before grab captures
        // it.
        QApplication::processEvents();
        const QString path = outDir.filePath(name + QStringLiteral(".png"));
        if (window->grab().save(path)) {
            std::printf("%s\n", qPrintable(path));
        } else {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ++failures;
        }
        window->hide();
    }
    // A requested name that matches no entry is skipped silently; only failed saves make the exit
    // code 1.
    return failures == 0 ? 0 : 1;
}
