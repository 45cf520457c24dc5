// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "screens/links.h"
#include "screens/menu_window.h"

namespace dravik {

class ClickArea;
class TextLabel;

// The developers window: the credits beside the band poster. The poster and the two addresses
// in the credits are links; any other click hides the window.
class Form6 : public MenuWindow {
    Q_OBJECT
  public:
    // Opens links with the desktop's programs and the targets the game was built with.
    explicit Form6(QWidget* parent = nullptr);
    // Opens links through the given opener, which must outlive the window.
    Form6(LinkOpener& opener, const LinkTargets& targets, QWidget* parent = nullptr);

    TextLabel* Label1() const { return label1_; }
    TextLabel* Label2() const { return label2_; }
    TextLabel* Label3() const { return label3_; }
    TextLabel* Label4() const { return label4_; }
    ClickArea* Image1() const { return image1_; }  // the band poster
    ClickArea* Image3() const { return image3_; }  // over the makers' web address
    ClickArea* Image4() const { return image4_; }  // over the contact address

    const LinkTargets& targets() const { return targets_; }

    // The three links.
    void Image1_Click();
    void Image3_Click();
    void Image4_Click();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    Form6(std::unique_ptr<LinkOpener> ownOpener, LinkOpener* opener, const LinkTargets& targets,
          QWidget* parent);
    // Gives the link areas the hand cursor, at the pixel density of the screen shown on.
    void Form_Load();
    // Puts a link area over where the text in parentheses at the end of a label is laid out.
    void placeOverAddress(ClickArea* area, TextLabel* label, const QString& address);

    std::unique_ptr<LinkOpener> ownOpener_;
    LinkOpener* opener_;
    LinkTargets targets_;
    TextLabel* label1_;
    TextLabel* label2_;
    TextLabel* label3_;
    TextLabel* label4_;
    ClickArea* image1_;
    ClickArea* image3_;
    ClickArea* image4_;
};

}  // namespace dravik
