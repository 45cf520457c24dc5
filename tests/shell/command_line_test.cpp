// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <map>
#include <string>

#include "shell/command_line.h"

namespace dravik {
namespace {

// One run of the game binary. exitCode is -1, with err set to a fixed note, when the process did
// not end normally within the wait.
struct GameRun {
    int exitCode;
    std::string out;
    std::string err;
};

// The game as the player starts it from a terminal without a display: no DISPLAY,
// WAYLAND_DISPLAY or QT_QPA_PLATFORM, unless `display` names one.
GameRun runGame(const QStringList& args, const QString& display = {}) {
    // The test's own environment is the starting point, so PATH and the rest stay. Then every
    // variable a display could be found through is removed, so the result does not depend on the
    // machine or session running the test.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(QString::fromLatin1(name));
    }
    // Only DISPLAY can be put back. The no-display test uses this to name a display that no X
    // server serves.
    if (!display.isEmpty()) {
        env.insert(QStringLiteral("DISPLAY"), display);
    }
    QProcess game;
    game.setProcessEnvironment(env);
    game.start(QStringLiteral(DRAVIK_GAME), args);
    // Waits up to 60 s. A hang or a crash is returned as exit code -1, so the callers' checks fail
    // rather than read partial output. The second wait after kill collects the process before
    // QProcess goes out of scope.
    if (!game.waitForFinished(60000) || game.exitStatus() != QProcess::NormalExit) {
        game.kill();
        game.waitForFinished();
        return {-1, "", "did not end normally"};
    }
    return {game.exitCode(), game.readAllStandardOutput().toStdString(),
            game.readAllStandardError().toStdString()};
}

// True only for non-empty text whose single newline is its last character. "a\n" passes; "a",
// "a\nb\n" and "" do not.
bool isOneLine(const std::string& text) {
    return !text.empty() && text.find('\n') == text.size() - 1;
}

TEST(CommandLine, HelpAndVersionAnswerWithoutADisplay) {
    const GameRun help = runGame({"--help"});
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_TRUE(help.out.starts_with("usage: dravik")) << help.out;
    EXPECT_EQ(help.err, "");

    const GameRun version = runGame({"--version"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    // The whole output must match exactly, the newline included: "dravik " followed by the build's
    // version macro.
    EXPECT_EQ(version.out, "dravik " DRAVIK_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

TEST(CommandLine, AnythingElseOnTheLineExits2WithAOneLineHint) {
    // Each line must be refused: an unknown long option, an unknown short option, a stray file
    // name, and a valid option followed by an extra word.
    for (const QStringList& args : {QStringList{"--frobnicate"}, QStringList{"-x"},
                                    QStringList{"game.sav"}, QStringList{"--version", "now"}}) {
        const GameRun run = runGame(args);
        EXPECT_EQ(run.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(isOneLine(run.err)) << run.err;
        EXPECT_NE(run.err.find("dravik --help"), std::string::npos) << run.err;
    }
}

TEST(CommandLine, WithoutADisplayTheGameEndsWithOneLine) {
    // No display named, and one named that no X server serves.
    for (const QString& display : {QString(), QStringLiteral(":9973")}) {
        // No arguments, so the game tries to start normally and has to find that no display can be
        // used.
        const GameRun run = runGame({}, display);
        EXPECT_EQ(run.exitCode, 1) << display.toStdString();
        EXPECT_EQ(run.err, kNoDisplay) << display.toStdString();
        EXPECT_EQ(run.out, "");
    }
}

// HasDisplay is given a lookup function rather than the real environment. The lambda returns an
// empty string for names the case does not set, so an unset variable and an empty one look the
// same to it.
TEST(CommandLine, ADisplayIsFoundForThePlatformQtWillPick) {
    struct Case {
        std::map<std::string, std::string> env;
        bool display;
    };
    // QT_QPA_PLATFORM decides which variable counts. xcb needs DISPLAY even when WAYLAND_DISPLAY
    // is set. Options after the colon, as in xcb:nomitshm, are ignored. wayland-egl ignores
    // DISPLAY. A semicolon list is satisfied by any of its platforms. offscreen needs nothing.
    const Case cases[] = {
        {{}, false},
        {{{"DISPLAY", ":0"}}, true},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
        {{{"QT_QPA_PLATFORM", "xcb"}}, false},
        {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
        {{{"QT_QPA_PLATFORM", "xcb:nomitshm"}, {"DISPLAY", ":1"}}, true},
        {{{"QT_QPA_PLATFORM", "wayland-egl"}, {"DISPLAY", ":0"}}, false},
        {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}, true},
        {{{"QT_QPA_PLATFORM", "wayland;offscreen"}}, true},
    };
    for (const Case& c : cases) {
        const auto env = [&](const char* name) {
            const auto it = c.env.find(name);
            return it == c.env.end() ? std::string() : it->second;
        };
        // Builds "NAME=value " pairs in the map's sorted order, so a failure names the case that
        // failed.
        std::string what;
        for (const auto& [name, value] : c.env) {
            what += name + "=" + value + " ";
        }
        EXPECT_EQ(HasDisplay(env), c.display) << what;
    }
}

}  // namespace
}  // namespace dravik
