// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QTimer>

#include "screens/form5.h"
#include "screens/layout.h"
#include "screens/text_label.h"
#include "window_test_util.h"

namespace dravik {
namespace {

using test::clickAt;

// Turns the UTF-8 literals in these tests into QString.
QString u(const char* text) {
    return QString::fromUtf8(text);
}

TEST(HelpWindow, Layout) {
    Form5 help;
    EXPECT_EQ(help.windowTitle(), u("Допомога"));
    EXPECT_EQ(help.client()->size(), QSize(792, 470));
    EXPECT_EQ(help.menuItem()->text(), u("Повернутися до головного меню "));
    EXPECT_EQ(help.client()->palette().color(QPalette::Window), QColor(0, 0, 0));
    // The window offers neither a maximize nor a minimize button.
    EXPECT_FALSE(help.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(help.windowFlags() & Qt::WindowMinimizeButtonHint);

    struct Row {
        TextLabel* label;
        int top;
        int height;
    };
    // The labels are listed by their top edge, so Label3 sits between Label1 and Label2. Tops and
    // heights are in twips, and all four share the width 11415.
    for (const Row& row : {Row{help.Label1(), 120, 2175}, Row{help.Label3(), 2280, 1815},
                           Row{help.Label2(), 4080, 1575}, Row{help.Label4(), 5520, 1335}}) {
        EXPECT_EQ(row.label->box(), twipsRect(240, row.top, 11415, row.height)) << row.top;
        EXPECT_EQ(row.label->textColor(), QColor(255, 255, 128));
        EXPECT_EQ(row.label->font().pixelSize(), 16);
        EXPECT_FALSE(row.label->font().bold());
        EXPECT_EQ(row.label->alignment(), Qt::AlignLeft);
        // Every line of every text shows inside its box.
        EXPECT_EQ(row.label->visibleLineCount(), row.label->lineCount()) << row.top;
    }
}

TEST(HelpWindow, TextsToTheCharacter) {
    Form5 help;
    const QString opening = help.Label1()->text();
    const QString flags = help.Label3()->text();
    const QString levels = help.Label2()->text();
    const QString hotTen = help.Label4()->text();
    // Sizes count UTF-16 units. They pin each text exactly, including its double spaces and the
    // hyphen-space word breaks such as "мі- ни".
    EXPECT_EQ(opening.size(), 495);
    EXPECT_EQ(flags.size(), 384);
    EXPECT_EQ(levels.size(), 437);
    EXPECT_EQ(hotTen.size(), 310);

    EXPECT_TRUE(
        opening.startsWith(u("Гра починається з кліка лівою кнопкою миші по будь-якій "
                             "комірці  на полі.  Ця дія")));
    EXPECT_TRUE(opening.contains(u("приховані мі- ни і гра")));
    EXPECT_TRUE(opening.contains(u(", то  осередок  залишається  порожнім  і")));
    EXPECT_TRUE(opening.endsWith(u("сусідні ко- мірки.")));

    EXPECT_TRUE(flags.startsWith(u("Клік правою кнопкою миші по закритій комірці")));
    EXPECT_TRUE(flags.contains(u("червоним пра- порцем. Повторний")));
    EXPECT_TRUE(flags.contains(u("прапорця.  Таким  чином,  задача")));
    EXPECT_TRUE(flags.endsWith(u("гра закінчується перемогою. ")));

    // The runs of 106, 86 and 87 spaces fill out the wrap width, so each level begins a new line;
    // EachLevelStartsALineOfItsOwn checks the result.
    const QString expectedLevels =
        u("Гра має три рівня складності:") + QString(106, ' ') +
        u("- \"Новачок\" (поле 10х20 комірок, 25 мін);") + QString(86, ' ') +
        u("- \"Аматор\" (поле 20х40 комірок, 100 мін);") + QString(87, ' ') +
        u("- \"Професіонал\" (поле 30х60 комірок, 250 мін). ");
    EXPECT_EQ(levels, expectedLevels);
    // The letter between the numbers is the Cyrillic х.
    for (const char* size : {"10", "20", "30"}) {
        EXPECT_TRUE(levels.contains(u(size) + QChar(0x0445))) << size;
    }
    // No Latin x appears anywhere, so every size is written only with the Cyrillic letter.
    EXPECT_FALSE(levels.contains(QLatin1Char('x')));

    EXPECT_TRUE(hotTen.startsWith(u("Для  кожного  рівня складності існує своя глобальна")));
    EXPECT_TRUE(
        hotTen.contains(u("\"Гаряча десятка саперів\".  Для  потрапляння  в  глобальну"
                          "  таблицю  необхідно  мати з'єднання з мережею Інтернет")));
    EXPECT_TRUE(hotTen.endsWith(u("у найкоротший час:) ")));
}

TEST(HelpWindow, EachLevelStartsALineOfItsOwn) {
    Form5 help;
    TextLabel* label = help.Label2();
    const QString text = label->text();
    // Four lines: the heading and the three levels.
    EXPECT_EQ(label->lineCount(), 4);
    // Starts above any real top, so the first piece passes the ordering check.
    qreal previousTop = -1;
    for (const char* piece : {"Гра має", "- \"Новачок\"", "- \"Аматор\"", "- \"Професіонал\""}) {
        const qsizetype at = text.indexOf(u(piece));
        ASSERT_GE(at, 0) << piece;
        const QList<QRectF> rects = label->textRangeRects(int(at), 1);
        ASSERT_EQ(rects.size(), 1) << piece;
        // A left edge under one pixel means the piece starts its line. A top greater than the
        // previous piece's means it lies on a later line.
        EXPECT_LT(rects.front().left(), 1.0) << piece;
        EXPECT_GT(rects.front().top(), previousTop) << piece;
        previousTop = rects.front().top();
    }
}

TEST(HelpWindow, EveryClickHidesIt) {
    // One point inside each label and two background corners. Each point gets a fresh window,
    // because the click hides the one it hits.
    const QList<QPair<const char*, QPoint>> places = {
        {"Label1", QPoint(30, 20)},     {"Label3", QPoint(100, 170)},
        {"Label2", QPoint(60, 290)},    {"Label4", QPoint(400, 400)},
        {"background", QPoint(785, 5)}, {"background", QPoint(5, 465)},
    };
    for (const auto& [what, point] : places) {
        Form5 help;
        help.show();
        ASSERT_TRUE(help.isVisible());
        QWidget* target = clickAt(help.client(), point);
        // Only background points land on the client itself; label points hit the label. Both kinds
        // of click still hide the window.
        EXPECT_EQ(target == help.client(), QByteArray(what) == "background") << what;
        EXPECT_FALSE(help.isVisible()) << what;
    }
}

TEST(HelpWindow, RightClickDoesNotHideIt) {
    Form5 help;
    help.show();
    // The right button is the one click that leaves the window shown.
    QTest::mouseClick(help.Label1(), Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_TRUE(help.isVisible());
}

TEST(HelpWindow, ShowModalReturnsWhenTheMenuItemHidesIt) {
    Form5 help;
    // Two rounds show the window can be shown modally again after being hidden, with the same
    // texts.
    for (int round = 0; round < 2; ++round) {
        bool sawModal = false;
        // Queued before ShowModal, the timer runs inside its event loop. From there it can see the
        // window as the active modal widget, then click the menu item through the menu bar as a
        // user would.
        QTimer::singleShot(0, [&] {
            sawModal = help.isVisible() && QApplication::activeModalWidget() == &help;
            QMenuBar* bar = help.menuBar();
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                              bar->actionGeometry(help.menuItem()).center());
        });
        help.ShowModal();
        EXPECT_TRUE(sawModal) << round;
        EXPECT_FALSE(help.isVisible()) << round;
        // The texts are the same at every opening.
        EXPECT_EQ(help.Label1()->text().size(), 495);
    }
}

TEST(HelpWindow, CloseBoxEndsTheModalShow) {
    Form5 help;
    // Calling close() from inside the modal loop must also end ShowModal.
    QTimer::singleShot(0, [&] { help.close(); });
    help.ShowModal();
    EXPECT_FALSE(help.isVisible());
}

}  // namespace
}  // namespace dravik
