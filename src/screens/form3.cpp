// SPDX-License-Identifier: GPL-3.0-or-later
#include "screens/form3.h"

#include <QAction>
#include <QCloseEvent>

#include "screens/layout.h"
#include "screens/text_label.h"
#include "screens/time_text.h"
#include "screens/ui_text.h"

namespace dravik {

namespace {

TextLabel* viewerLabel(QWidget* client, const QString& text, const QRect& geometry,
                       const QColor& color, const QFont& font, Qt::Alignment alignment) {
    auto* label = new TextLabel(client);
    label->setText(text);
    label->setFont(font);
    label->setBox(geometry);
    label->setTextColor(color);
    label->setAlignment(alignment);
    return label;
}

QColor levelColor(int level) {
    switch (level) {
        case 1:
            return {80, 240, 80};
        case 2:
            return {120, 80, 200};
        case 3:
            return {255, 40, 40};
        default:
            return {0, 255, 0};
    }
}

}  // namespace

Form3::Form3(QWidget* parent)
    : MenuWindow(QString::fromUtf8(ui::kGameCaption), 8325, 5220,
                 QString::fromUtf8(ui::kBackToMainMenu), parent),
      title_(viewerLabel(client(), QString::fromUtf8(ui::kHotTenTitle),
                         twipsRect(240, 120, 7815, 615), QColor(255, 0, 255), uiFont(24, true),
                         Qt::AlignHCenter)),
      levelLine_(viewerLabel(client(), QString(), twipsRect(2040, 840, 4455, 495),
                             QColor(0, 255, 0), uiFont(15.75, true), Qt::AlignHCenter)) {
    setBackgroundColor(client(), Qt::black);
    for (int i = 0; i < kPlaces; ++i) {
        names_[i] = viewerLabel(client(), QString(), twipsRect(240, 1320 + 360 * i, 6885, 375),
                                QColor(255, 255, 0), uiFont(15.75, true, true), Qt::AlignLeft);
        // A name too long for its row is cut at the row's edge; wrapped, it would leave only
        // the place number in sight.
        names_[i]->setSingleLine(true);
    }
    // Each time stands 120 twips lower than the name on its row.
    for (int i = 0; i < kPlaces; ++i) {
        scores_[i] =
            viewerLabel(client(), QString(), twipsRect(6840, 1440 + 360 * i, 1215, 375),
                        QColor(255, 128, 128), arialFont(14.25, true, true), Qt::AlignRight);
    }

    // The timer has no interval until the window is first shown, so nothing blinks before.
    connect(&timer1_, &QTimer::timeout, this, &Form3::Timer1_Timer);

    connect(menuItem(), &QAction::triggered, this, &QWidget::hide);
    connect(client(), &ClickArea::clicked, this, &QWidget::hide);
    for (TextLabel* label : {title_, levelLine_}) {
        connect(label, &TextLabel::clicked, this, &QWidget::hide);
    }
    for (int i = 0; i < kPlaces; ++i) {
        connect(names_[i], &TextLabel::clicked, this, &QWidget::hide);
        connect(scores_[i], &TextLabel::clicked, this, &QWidget::hide);
    }
}

void Form3::Fill(int level, const std::array<std::string, kPlaces>& names,
                 const std::array<float, kPlaces>& times, const QString& decimalSeparator) {
    for (int k = 0; k < kPlaces; ++k) {
        names_[k]->setText(QStringLiteral(" ") + QString::number(k + 1) + QStringLiteral(". ") +
                           QString::fromStdString(names[k]));
        scores_[k]->setText(timeText(times[k], decimalSeparator));
    }
    levelLine_->setText(QString::fromUtf8(ui::kLevelLinePrefix) + QLatin1Char('"') +
                        ui::levelName(level) + QLatin1Char('"'));
    levelLine_->setTextColor(levelColor(level));
}

void Form3::Form_Activate() {
    // Keeps a running blink undisturbed when the window is activated again.
    if (!timer1_.isActive()) {
        timer1_.start(kBlinkIntervalMs);
    }
}

void Form3::Timer1_Timer() {
    levelLine_->setVisible(!levelLine_->isVisible());
}

void Form3::showEvent(QShowEvent* event) {
    MenuWindow::showEvent(event);
    Form_Activate();
}

void Form3::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isVisible() && isActiveWindow()) {
        Form_Activate();
    }
    MenuWindow::changeEvent(event);
}

void Form3::closeEvent(QCloseEvent* event) {
    // The close box unloads the viewer: its blinking stops and the next filling starts afresh.
    timer1_.stop();
    levelLine_->setVisible(true);
    MenuWindow::closeEvent(event);
}

}  // namespace dravik
