// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "records/hot_ten.h"
#include "screens/artwork.h"
#include "shell/application.h"
#include "shell/command_line.h"
#include "shell/data_folder.h"
#include "shell/quit_signals.h"

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// While the window system is being opened, Qt's messages are held back: should it fail (a
// display that is set but cannot be reached), the player gets one line instead of Qt's plugin
// report and an abort. Held messages are passed on once the window system is open.
std::vector<std::pair<QtMsgType, QString>> heldMessages;
QtMessageHandler previousHandler = nullptr;

void holdWhileOpening(QtMsgType type, const QMessageLogContext& /*context*/, const QString& text) {
    if (type == QtFatalMsg) {
        std::fputs(dravik::kNoDisplay, stderr);
        std::_Exit(1);
    }
    heldMessages.emplace_back(type, text);
}

void passHeldMessagesOn() {
    qInstallMessageHandler(previousHandler);
    for (const auto& [type, text] : heldMessages) {
        previousHandler(type, QMessageLogContext(), text);
    }
    heldMessages.clear();
}

}  // namespace

int main(int argc, char* argv[]) {
    const dravik::CommandLine line =
        dravik::ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc), DRAVIK_VERSION);
    if (!line.run) {
        std::fputs(line.out.c_str(), stdout);
        std::fputs(line.err.c_str(), stderr);
        return line.exitCode;
    }
    if (!dravik::HasDisplay(environment)) {
        std::fputs(dravik::kNoDisplay, stderr);
        return 1;
    }

    previousHandler = qInstallMessageHandler(holdWhileOpening);
    QApplication qtApp(argc, argv);
    passHeldMessagesOn();
    QApplication::setApplicationName(QStringLiteral("Dravik"));
    // Lets desktops match the windows to the installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral(DRAVIK_APP_ID));
    // The game ends only through its own shutdown, never because a window happened to close.
    QApplication::setQuitOnLastWindowClosed(false);

    // SIGTERM and SIGINT end the game as its exit button does. The watcher outlives the game, so
    // that a second signal cannot cut off the music's fade at the end.
    dravik::Application* running = nullptr;
    const dravik::QuitSignals quitSignals([&running] {
        if (running) {
            running->Shutdown();
        }
    });
    dravik::Application game(
        dravik::GameDataFolder(QCoreApplication::applicationDirPath().toStdString(),
                               DRAVIK_DATA_FROM_PROGRAM),
        dravik::RecordsServerBaseUrl(), dravik::Platform::Real());
    running = &game;
    game.Start();
    // The icon is drawn at every size a window manager may show, a few milliseconds the menu
    // need not wait for: it follows in the event loop's first round and reaches the open windows
    // from there.
    QTimer::singleShot(0, [] { dravik::installApplicationIcon(); });
    const int exitCode = QApplication::exec();
    running = nullptr;
    game.UnloadWindows();
    return exitCode;
}
