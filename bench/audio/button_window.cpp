// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QPushButton>

// A step above the floor: one window holding one text button, the size of the main menu.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QPushButton button(QStringLiteral("Нова гра"));
    button.setWindowTitle(QStringLiteral("Dravik"));
    button.resize(690, 481);
    button.show();
    return QApplication::exec();
}
