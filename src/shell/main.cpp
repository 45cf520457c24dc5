#include <QApplication>

#include "game/form2.h"
#include "game/uniform_random.h"
#include "shell/main_module.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Windows are hidden and shown, never closed, until the program shuts down.
    QApplication::setQuitOnLastWindowClosed(false);

    dravik::MainModule state;
    dravik::UniformRandom random = dravik::UniformRandom::SeededFromTimeOfDay();
    state.Level = 1;
    state.PlayerName = "Anonymous";

    dravik::Form2* form2 = nullptr;
    dravik::Form2Hooks hooks;
    hooks.random = random.Source();
    // Until the main menu exists, a finished or abandoned game goes straight on to a new one.
    hooks.showMainMenu = [&form2] {
        form2->show();
        form2->NewGame();
    };
    hooks.shutdown = [] { QCoreApplication::quit(); };

    dravik::Form2 window(state, QCoreApplication::applicationDirPath().toStdString(), hooks);
    form2 = &window;
    window.show();
    window.NewGame();
    return QApplication::exec();
}
