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

    // Shows the window modally and returns once it is hidden or closed.
    void ShowModal();
    // Shows the window modally and returns at once; hidden() tells when it is hidden or closed.
    void OpenModal();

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
    ClickArea* client_;
    QMenuBar* menuBar_;
    QAction* menuItem_;
};

}  // namespace dravik
