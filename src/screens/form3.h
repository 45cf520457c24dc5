// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTimer>
#include <array>
#include <string>

#include "screens/menu_window.h"

namespace dravik {

class TextLabel;

// The Hot Ten viewer: a level's ten best names and times on black, the level line blinking.
// Any click hides it; its close box closes it as well and the game goes on.
class Form3 : public MenuWindow {
    Q_OBJECT
  public:
    static constexpr int kPlaces = 10;
    static constexpr int kBlinkIntervalMs = 500;

    explicit Form3(QWidget* parent = nullptr);

    // Fills the window for one level: place k+1 reads " " + (k+1) + ". " + name (UTF-8) with
    // its time in tenths of a second, written with the given decimal separator. The level line
    // names level 1, 2 or 3 in its colour.
    void Fill(int level, const std::array<std::string, kPlaces>& names,
              const std::array<float, kPlaces>& times, const QString& decimalSeparator);

    // Label1(0) is the level line, Label1(1) the title.
    TextLabel* Label1(int index) const { return index == 0 ? levelLine_ : title_; }
    TextLabel* LblName(int index) const { return names_.at(index); }
    TextLabel* LblScore(int index) const { return scores_.at(index); }
    QTimer* Timer1() { return &timer1_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void Form_Activate();
    void Timer1_Timer();

    TextLabel* title_;
    TextLabel* levelLine_;
    std::array<TextLabel*, kPlaces> names_{};
    std::array<TextLabel*, kPlaces> scores_{};
    QTimer timer1_;
};

}  // namespace dravik
