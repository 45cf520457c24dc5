// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QWidget>

// The floor of any Qt Widgets program here: one empty window the size of the main menu.
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Dravik"));
    window.resize(690, 481);
    window.show();
    return QApplication::exec();
}
