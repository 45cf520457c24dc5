// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLineEdit>
#include <QWidget>
#include <array>
#include <memory>

#include "screens/artwork.h"

class QCheckBox;
class QPushButton;
class QRadioButton;

namespace dravik {

class Application;

// The name box: a mouse click into it raises clicked() before the click is handled; entering it
// with the keyboard leaves its text unselected, so typing adds to it at the caret.
class NameBox : public QLineEdit {
    Q_OBJECT
  public:
    using QLineEdit::QLineEdit;

  signals:
    void clicked();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
};

// The main menu: the player's settings (level, name, sounds, music) and the five navigation
// buttons. It is loaded first, hidden while a game runs and unloaded last.
class Form1 : public QWidget {
    Q_OBJECT

  public:
    explicit Form1(Application& app);

    // Start-up: seeds the generator, sets the defaults and starts the music. The other windows
    // are made when first needed.
    void Form_Load();

    void Option1_Click(int Index);
    void Text1_Click();
    void Command1_Click();
    void CmdRecords_Click();
    void CmdHelp_Click();
    void CmdAutors_Click();
    void CmdExit_Click();
    void Check2_Click();
    void MMMusic_Progress();
    void MusicChange();
    // Downloads the chosen level's Hot Ten and shows it, or says that it could not be loaded;
    // returns at once, the rest follows when the download is over.
    void Records();

    // Shows the menu again after a game and gives it the focus.
    void ShowWithFocus();

    std::array<QRadioButton*, 3> Option1{};
    NameBox* Text1 = nullptr;
    QCheckBox* Check1 = nullptr;
    QCheckBox* Check2 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* CmdRecords = nullptr;
    QPushButton* CmdHelp = nullptr;
    QPushButton* CmdAutors = nullptr;
    QPushButton* CmdExit = nullptr;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void ApplyNameRule();
    void SetLevelFromOptions();

    Application& app_;
    std::unique_ptr<MenuPicture> background_;
};

}  // namespace dravik
