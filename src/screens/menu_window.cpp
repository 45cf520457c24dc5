// SPDX-License-Identifier: GPL-3.0-or-later
#include "screens/menu_window.h"

#include <QHideEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QVBoxLayout>

#include "screens/layout.h"
#include "screens/text_label.h"

namespace dravik {

// client_, menuBar_ and menuItem_ are set in declaration order, so the menu bar exists before its
// one item is added.
MenuWindow::MenuWindow(const QString& caption, int clientWidthTwips, int clientHeightTwips,
                       const QString& menuCaption, QWidget* parent)
    : QDialog(parent),
      client_(new ClickArea(this)),
      menuBar_(new QMenuBar(this)),
      menuItem_(menuBar_->addAction(menuCaption)) {
    setWindowTitle(caption);
    setFixedWindowFlags(this, false);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(menuBar_);
    layout->addWidget(client_);
    // With the client fixed, SetFixedSize makes the window exactly client plus menu bar; e.g.
    // 11880 × 7050 twips gives a 792 × 470 pixel client.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setFixedSizeTwips(client_, clientWidthTwips, clientHeightTwips);
}

void MenuWindow::ShowModal(const QWidget* owner) {
    CentreOn(owner);
    exec();
}

void MenuWindow::OpenModal(const QWidget* owner) {
    CentreOn(owner);
    // show() does not block, so modality is set explicitly to keep the rest of the program out
    // while the window is up.
    setWindowModality(Qt::ApplicationModal);
    show();
}

void MenuWindow::CentreOn(const QWidget* owner) {
    // Placed here rather than by QDialog, which guesses the frame and leaves the window about
    // ten pixels above the middle.
    layout()->activate();
    centreOnOwner(this, owner);
}

void MenuWindow::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (!event->spontaneous()) {
        emit hidden();
    }
}

void MenuWindow::keyPressEvent(QKeyEvent* event) {
    // Swallowed here, since QDialog would otherwise reject and close the window on Escape.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace dravik
