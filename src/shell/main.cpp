#include <QApplication>
#include <QTimer>

#include "records/hot_ten.h"
#include "screens/artwork.h"
#include "shell/application.h"
#include "shell/data_folder.h"

int main(int argc, char* argv[]) {
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dravik"));
    // Lets desktops match the windows to the installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral(DRAVIK_APP_ID));
    // The game ends only through its own shutdown, never because a window happened to close.
    QApplication::setQuitOnLastWindowClosed(false);

    dravik::Application game(
        dravik::GameDataFolder(QCoreApplication::applicationDirPath().toStdString(),
                               DRAVIK_DATA_FROM_PROGRAM),
        dravik::RecordsServerBaseUrl(), dravik::Platform::Real());
    game.Start();
    // The icon is drawn at every size a window manager may show, a few milliseconds the menu
    // need not wait for: it follows in the event loop's first round and reaches the open windows
    // from there.
    QTimer::singleShot(0, [] { dravik::installApplicationIcon(); });
    const int exitCode = QApplication::exec();
    game.UnloadWindows();
    return exitCode;
}
