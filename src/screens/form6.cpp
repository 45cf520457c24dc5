// SPDX-License-Identifier: GPL-3.0-or-later
#include "screens/form6.h"

#include <QAction>

#include "screens/artwork.h"
#include "screens/layout.h"
#include "screens/text_label.h"
#include "screens/ui_text.h"

namespace dravik {

namespace {

// Same yellow text style as the help window but at 14.25 points, with each credit given its own
// left edge and width.
TextLabel* creditLabel(QWidget* client, const QString& text, int left, int top, int width,
                       int height) {
    auto* label = new TextLabel(client);
    label->setFont(uiFont(14.25));
    label->setTextColor(QColor(255, 255, 128));
    label->setText(text);
    label->setBox(twipsRect(left, top, width, height));
    return label;
}

}  // namespace

Form6::Form6(QWidget* parent)
    : Form6(std::make_unique<DesktopLinkOpener>(), nullptr, builtInLinkTargets(), parent) {}

Form6::Form6(LinkOpener& opener, const LinkTargets& targets, QWidget* parent)
    : Form6(nullptr, &opener, targets, parent) {}

// ownOpener_ is declared before opener_, so the move is done when opener_ reads ownOpener_.get();
// through either public constructor opener_ ends up non-null.
Form6::Form6(std::unique_ptr<LinkOpener> ownOpener, LinkOpener* opener, const LinkTargets& targets,
             QWidget* parent)
    : MenuWindow(QString::fromUtf8(ui::kDevelopers), 11805, 4470,
                 QString::fromUtf8(ui::kReturnToMainMenu), parent),
      ownOpener_(std::move(ownOpener)),
      opener_(opener != nullptr ? opener : ownOpener_.get()),
      targets_(targets),
      label1_(creditLabel(client(), ui::creditsTeam(displayAddress(targets.makersSite)), 120, 120,
                          11655, 1575)),
      label2_(
          creditLabel(client(), ui::creditsLeader(targets.contactAddress), 120, 1800, 11655, 1215)),
      label3_(creditLabel(client(), QString::fromUtf8(ui::kCreditsTools), 120, 3120, 11655, 375)),
      label4_(creditLabel(client(), QString::fromUtf8(ui::kCreditsBand), 120, 3600, 7815, 975)),
      // The links lie above the texts, so a click on an address reaches the link.
      image1_(new ClickArea(client())),
      image3_(new ClickArea(client())),
      image4_(new ClickArea(client())) {
    setBackgroundColor(client(), Qt::black);
    image1_->setPicture(QStringLiteral("band_poster.svg"));
    // The poster sits to the right of label4_, which ends at 7935 twips (120 + 7815).
    placeTwips(image1_, 8280, 2280, 3420, 2145);
    // Looks up the same displayed form of the address that label1_'s text was built from, so the
    // search can find it.
    placeOverAddress(image3_, label1_, displayAddress(targets_.makersSite));
    placeOverAddress(image4_, label2_, targets_.contactAddress);

    connect(image1_, &ClickArea::clicked, this, &Form6::Image1_Click);
    connect(image3_, &ClickArea::clicked, this, &Form6::Image3_Click);
    connect(image4_, &ClickArea::clicked, this, &Form6::Image4_Click);
    connect(menuItem(), &QAction::triggered, this, &QWidget::hide);
    connect(client(), &ClickArea::clicked, this, &QWidget::hide);
    for (TextLabel* label : {label1_, label2_, label3_, label4_}) {
        connect(label, &TextLabel::clicked, this, &QWidget::hide);
    }
    Form_Load();
}

// Searches from the end of the label's text for the bracketed address and unites every rectangle
// the label reports for it; both widgets are children of client(), so the union is moved by the
// label's position.
void Form6::placeOverAddress(ClickArea* area, TextLabel* label, const QString& address) {
    const QString text = label->text();
    const QString bracketed = QLatin1Char('(') + address + QLatin1Char(')');
    const qsizetype start = text.lastIndexOf(bracketed);
    QRectF covered;
    if (start >= 0) {
        for (const QRectF& rect : label->textRangeRects(int(start), int(bracketed.size()))) {
            covered = covered.united(rect);
        }
    }
    // Not found, or nothing laid out: the area is hidden, so no link is left over the wrong text.
    if (covered.isEmpty()) {
        area->hide();
        return;
    }
    // toAlignedRect rounds outward, so partly covered pixels stay clickable.
    area->setGeometry(covered.toAlignedRect().translated(label->pos()));
}

void Form6::Form_Load() {
    const QCursor hand = handCursor(devicePixelRatioF());
    for (ClickArea* area : {image1_, image3_, image4_}) {
        area->setCursor(hand);
    }
}

// Rebuilt on every show, before the base class, as the window may open on a screen of another
// pixel density.
void Form6::showEvent(QShowEvent* event) {
    Form_Load();
    MenuWindow::showEvent(event);
}

void Form6::Image1_Click() {
    opener_->open(QUrl(targets_.musicSite));
}

void Form6::Image3_Click() {
    opener_->open(QUrl(targets_.makersSite));
}

void Form6::Image4_Click() {
    // The e-mail link goes through mailLink, which adds the subject; the web links are taken as
    // written.
    opener_->open(mailLink(targets_.contactAddress));
}

}  // namespace dravik
