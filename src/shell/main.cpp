#include <QApplication>

#include "records/hot_ten.h"
#include "screens/artwork.h"
#include "shell/application.h"

int main(int argc, char* argv[]) {
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dravik"));
    // Lets desktops match the windows to the installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral(DRAVIK_APP_ID));
    // The game ends only through its own shutdown, never because a window happened to close.
    QApplication::setQuitOnLastWindowClosed(false);
    dravik::installApplicationIcon();

    dravik::Application game(QCoreApplication::applicationDirPath().toStdString(),
                             dravik::RecordsServerBaseUrl(), dravik::Platform::Real());
    game.Start();
    const int exitCode = QApplication::exec();
    game.UnloadWindows();
    return exitCode;
}
