// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class QAction;
class QMenuBar;

namespace dravik {

class ClickArea;

// A fixed-size window with a one-item menu bar above its client area, shown modally over the
// main menu. Its size is the client size plus the menu bar, as the layouts give client sizes.
// The client area is a ClickArea, so a click on the background raises its clicked().
class MenuWindow : public QDialog {
    Q_OBJECT
  public:
    MenuWindow(const QString& caption, int clientWidthTwips, int clientHeightTwips,
               const QString& menuCaption, QWidget* parent = nullptr);

    // Shows the window modally, centred on `owner` (on the screen without one), and returns once
    // it is hidden or closed.
    void ShowModal(const QWidget* owner = nullptr);
    // The same, returning at once; hidden() tells when the window is hidden or closed.
    void OpenModal(const QWidget* owner = nullptr);

    ClickArea* client() const { return client_; }
    QMenuBar* menuBar() const { return menuBar_; }
    QAction* menuItem() const { return menuItem_; }

  signals:
    // The window was hidden or closed by the program or the player (not by minimizing).
    void hidden();

  protected:
    void hideEvent(QHideEvent* event) override;
    // Escape is not a way out of these windows; only clicks and the close box are.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void CentreOn(const QWidget* owner);

    ClickArea* client_;
    QMenuBar* menuBar_;
    QAction* menuItem_;
};

}  // namespace dravik
