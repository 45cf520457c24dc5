// SPDX-License-Identifier: GPL-3.0-or-later
#include "screens/form5.h"

#include <QAction>

#include "screens/layout.h"
#include "screens/text_label.h"
#include "screens/ui_text.h"

namespace dravik {

namespace {

// Every help text shares the left edge (240 twips) and width (11415 twips), so only top and height
// vary; twipsRect rounds each to pixels, e.g. top 120 and height 2175 become 8 and 145.
TextLabel* helpLabel(QWidget* client, const QString& text, int top, int height) {
    auto* label = new TextLabel(client);
    label->setFont(uiFont(12));
    label->setTextColor(QColor(255, 255, 128));
    label->setText(text);
    label->setBox(twipsRect(240, top, 11415, height));
    return label;
}

}  // namespace

// Members are set in declaration order, label1_, label3_, label2_, label4_, which is also their
// top-to-bottom order; client() is usable here because MenuWindow is built first.
Form5::Form5(QWidget* parent)
    : MenuWindow(QString::fromUtf8(ui::kHelp), 11880, 7050,
                 QString::fromUtf8(ui::kReturnToMainMenu), parent),
      label1_(helpLabel(client(), QString::fromUtf8(ui::kHelpOpening), 120, 2175)),
      label3_(helpLabel(client(), QString::fromUtf8(ui::kHelpFlags), 2280, 1815)),
      label2_(helpLabel(client(), ui::helpLevels(), 4080, 1575)),
      label4_(helpLabel(client(), QString::fromUtf8(ui::kHelpHotTen), 5520, 1335)) {
    setBackgroundColor(client(), Qt::black);
    // Reading the help is over with any click: the menu item, the background or a text.
    connect(menuItem(), &QAction::triggered, this, &QWidget::hide);
    connect(client(), &ClickArea::clicked, this, &QWidget::hide);
    // The texts lie over the client area and take its clicks, so each needs its own connection.
    for (TextLabel* label : {label1_, label2_, label3_, label4_}) {
        connect(label, &TextLabel::clicked, this, &QWidget::hide);
    }
}

}  // namespace dravik
