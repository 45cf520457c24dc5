// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QAction>
#include <QCloseEvent>
#include <QTimer>

#include "screens/form3.h"
#include "screens/layout.h"
#include "screens/text_label.h"
#include "window_test_util.h"

namespace dravik {
namespace {

using test::clickAt;

// Converts this file's UTF-8 literals to QString, so the Cyrillic expectations compare as the same
// characters the viewer shows.
QString u(const char* text) {
    return QString::fromUtf8(text);
}

// Ten names, one per row. The empty third name checks that a row still gets its place number. The
// mix of Latin and Cyrillic letters checks that both scripts pass through Fill unchanged.
const std::array<std::string, 10> kNames = {"Олена", "Тарас", "",      "Anonymous", "Їжачок",
                                            "Євген", "Ірина", "Остап", "Marta",     "Ґава"};
// Ten times from 0.0 to 999.9, one per row. Each has a single decimal, so the expected text is the
// value itself with the separator swapped in.
const std::array<float, 10> kTimes = {0.0f,  12.3f, 48.25f, 61.0f,  75.4f,
                                      80.0f, 99.9f, 120.0f, 250.5f, 999.9f};

TEST(HotTenViewer, Layout) {
    Form3 viewer;
    EXPECT_EQ(viewer.windowTitle(), u("Dravik"));
    // The client area is 555 by 348 logical pixels. Every box below is given in twips, 15 to a
    // pixel, so the title's twipsRect(240, 120, 7815, 615) stands at (16, 8) and is 521 by 41.
    EXPECT_EQ(viewer.client()->size(), QSize(555, 348));
    EXPECT_EQ(viewer.menuItem()->text(), u("Повернутися в головне меню"));
    EXPECT_EQ(viewer.client()->palette().color(QPalette::Window), QColor(0, 0, 0));

    // Label1 holds two labels: index 1 is the fixed title, and index 0 is the level line that Fill
    // rewrites and that blinks.
    TextLabel* title = viewer.Label1(1);
    EXPECT_EQ(title->box(), twipsRect(240, 120, 7815, 615));
    EXPECT_EQ(title->text(), u("ГАРЯЧА ДЕСЯТКА САПЕРІВ"));
    EXPECT_EQ(title->textColor(), QColor(255, 0, 255));
    EXPECT_EQ(title->font().pixelSize(), 32);
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(title->alignment(), Qt::AlignHCenter);

    TextLabel* level = viewer.Label1(0);
    EXPECT_EQ(level->box(), twipsRect(2040, 840, 4455, 495));
    EXPECT_EQ(level->font().pixelSize(), 21);
    EXPECT_EQ(level->alignment(), Qt::AlignHCenter);

    // Rows step 360 twips (24 pixels) down, so name i starts at 88 + 24·i pixels and the tenth
    // name's top is at 304.
    for (int i = 0; i < 10; ++i) {
        TextLabel* name = viewer.LblName(i);
        TextLabel* score = viewer.LblScore(i);
        EXPECT_EQ(name->box(), twipsRect(240, 1320 + 360 * i, 6885, 375)) << i;
        EXPECT_EQ(score->box(), twipsRect(6840, 1440 + 360 * i, 1215, 375)) << i;
        // Each time stands 120 twips (8 pixels) lower than its name.
        EXPECT_EQ(score->box().top() - name->box().top(), 8) << i;
        EXPECT_EQ(name->textColor(), QColor(255, 255, 0));
        EXPECT_TRUE(name->font().bold() && name->font().italic());
        EXPECT_EQ(name->font().pixelSize(), 21);
        EXPECT_EQ(name->alignment(), Qt::AlignLeft);
        EXPECT_EQ(score->textColor(), QColor(255, 128, 128));
        EXPECT_EQ(score->font().family(), QStringLiteral("Liberation Sans"));
        EXPECT_TRUE(score->font().bold() && score->font().italic());
        EXPECT_EQ(score->font().pixelSize(), 19);
        EXPECT_EQ(score->alignment(), Qt::AlignRight);
    }
}

TEST(HotTenViewer, FillWritesPlacesNamesAndTimes) {
    Form3 viewer;
    // Each row's text is " N. " followed by the name, with N counting from 1. The times are
    // written with the given separator.
    viewer.Fill(2, kNames, kTimes, QStringLiteral("."));
    EXPECT_EQ(viewer.LblName(0)->text(), u(" 1. Олена"));
    EXPECT_EQ(viewer.LblName(2)->text(), u(" 3. "));
    EXPECT_EQ(viewer.LblName(9)->text(), u(" 10. Ґава"));
    EXPECT_EQ(viewer.LblScore(0)->text(), u("0.0"));
    EXPECT_EQ(viewer.LblScore(1)->text(), u("12.3"));
    EXPECT_EQ(viewer.LblScore(7)->text(), u("120.0"));
    EXPECT_EQ(viewer.LblScore(9)->text(), u("999.9"));

    // A second Fill on the same viewer rewrites every score, so the comma replaces the point
    // without a new Form3.
    viewer.Fill(2, kNames, kTimes, QStringLiteral(","));
    EXPECT_EQ(viewer.LblScore(0)->text(), u("0,0"));
    EXPECT_EQ(viewer.LblScore(8)->text(), u("250,5"));
}

TEST(HotTenViewer, LevelLineNamesTheLevelInItsColour) {
    struct Case {
        int level;
        const char* text;
        QColor color;
    };
    Form3 viewer;
    // Each level from 1 to 3 gets its own wording and colour. One viewer is refilled each time, so
    // a later Fill also replaces the earlier level line.
    for (const Case& c : {Case{1, "Рівень \"Новачок\"", QColor(80, 240, 80)},
                          Case{2, "Рівень \"Аматор\"", QColor(120, 80, 200)},
                          Case{3, "Рівень \"Професіонал\"", QColor(255, 40, 40)}}) {
        viewer.Fill(c.level, kNames, kTimes, QStringLiteral("."));
        EXPECT_EQ(viewer.Label1(0)->text(), u(c.text));
        EXPECT_EQ(viewer.Label1(0)->textColor(), c.color) << c.level;
    }
}

TEST(HotTenViewer, LevelLineBlinksOnceShown) {
    Form3 viewer;
    viewer.Fill(3, kNames, kTimes, QStringLiteral("."));
    // Filling alone starts no blinking; the timer runs only from show().
    EXPECT_FALSE(viewer.Timer1()->isActive());
    viewer.show();
    EXPECT_TRUE(viewer.Timer1()->isActive());
    EXPECT_EQ(viewer.Timer1()->interval(), 500);
    const bool before = viewer.Label1(0)->isVisible();
    // The level line must change its visibility and then change back, which shows the timer
    // toggles it more than once. The 5000 ms limit leaves a wide margin over the 500 ms interval.
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer.Label1(0)->isVisible() != before; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer.Label1(0)->isVisible() == before; }, 5000));
}

TEST(HotTenViewer, AnyClickHidesIt) {
    Form3 viewer;
    viewer.Fill(1, kNames, kTimes, QStringLiteral("."));
    // The points land on the title, the level line, the left of the first name row, the right side
    // of the last row and the bare bottom-left corner, so each kind of spot is tried.
    const QList<QPoint> points = {
        viewer.Label1(1)->box().center(),  // title
        viewer.Label1(0)->box().center(),  // level line
        QPoint(30, viewer.LblName(0)->box().center().y()),
        QPoint(540, viewer.LblScore(9)->box().center().y()),
        QPoint(5, 340),  // background
    };
    for (const QPoint& point : points) {
        // Each click hides the viewer, so it is shown again before the next point.
        viewer.show();
        clickAt(viewer.client(), point);
        EXPECT_FALSE(viewer.isVisible()) << point.x() << "," << point.y();
    }
    viewer.show();
    // Triggering the menu item hides the viewer as well.
    viewer.menuItem()->trigger();
    EXPECT_FALSE(viewer.isVisible());
}

TEST(HotTenViewer, ANameTooLongForItsRowIsCutAtTheRowsEdge) {
    // 58 letters, no space: wrapped, the row showed only "2." and sent the name below the box.
    const QString longName = QString(58, QChar(0x0416));  // Ж
    // The second name gives the layout spaces to break at before the long run; both names must
    // still stay on one line.
    for (const QString& name : {longName, u("Олена Ковальчук-Мельник ") + longName}) {
        std::array<std::string, 10> names = kNames;
        names[1] = name.toStdString();
        Form3 viewer;
        viewer.Fill(1, names, kTimes, QStringLiteral("."));
        TextLabel* row = viewer.LblName(1);
        EXPECT_EQ(row->lineCount(), 1);
        EXPECT_EQ(row->visibleLineCount(), 1);
        // The name starts on the row, right after " 2. ", and runs past its right edge.
        const QList<QRectF> nameRects = row->textRangeRects(4, static_cast<int>(name.size()));
        ASSERT_EQ(nameRects.size(), 1);
        EXPECT_LT(nameRects[0].left(), row->box().width() / 4.0);
        EXPECT_GT(nameRects[0].right(), row->box().width());
        // The label's own width stays that of its box, so the overflow is cut at the edge rather
        // than widening the label.
        EXPECT_EQ(row->width(), row->box().width());
    }
}

TEST(HotTenViewer, ShowModalReturnsWhenHidden) {
    Form3 viewer;
    viewer.Fill(1, kNames, kTimes, QStringLiteral("."));
    // The zero-delay timer fires only once ShowModal's loop runs, and its background click is what
    // lets ShowModal return.
    QTimer::singleShot(0, [&] { clickAt(viewer.client(), QPoint(5, 340)); });
    viewer.ShowModal();
    EXPECT_FALSE(viewer.isVisible());
}

TEST(HotTenViewer, CloseBoxEndsTheShowAndTheBlinking) {
    Form3 viewer;
    viewer.Fill(1, kNames, kTimes, QStringLiteral("."));
    // close() here stands for the window's close box, and it must also stop the timer.
    QTimer::singleShot(0, [&] { viewer.close(); });
    viewer.ShowModal();
    EXPECT_FALSE(viewer.isVisible());
    EXPECT_FALSE(viewer.Timer1()->isActive());
    // The next filling and showing works as the first.
    viewer.Fill(2, kNames, kTimes, QStringLiteral("."));
    // Showing again restarts the timer, and the level line starts out visible with the new level's
    // wording.
    viewer.show();
    EXPECT_TRUE(viewer.Timer1()->isActive());
    EXPECT_TRUE(viewer.Label1(0)->isVisible());
    EXPECT_EQ(viewer.Label1(0)->text(), u("Рівень \"Аматор\""));
}

}  // namespace
}  // namespace dravik
