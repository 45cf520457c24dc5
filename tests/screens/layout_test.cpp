// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "window_test_util.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "screens/layout.h"
#include "screens/time_text.h"

namespace dravik {
namespace {

// twipsToPx divides by 15 and rounds to the nearest pixel: 7 twips (0.47) gives 0, 8 twips (0.53)
// gives 1, and -15 gives -1.
TEST(Twips, ConvertToLogicalPixels) {
    struct Case {
        int twips;
        int pixels;
    };
    for (const Case& c : {Case{0, 0}, Case{15, 1}, Case{10350, 690}, Case{7215, 481}, Case{120, 8},
                          Case{375, 25}, Case{7, 0}, Case{8, 1}, Case{-15, -1}}) {
        EXPECT_EQ(twipsToPx(c.twips), c.pixels) << c.twips << " twips";
    }
    // Each of the four values converts on its own: 8280/15 = 552, 6360/15 = 424, 1935/15 = 129 and
    // 735/15 = 49.
    EXPECT_EQ(twipsRect(8280, 6360, 1935, 735), QRect(552, 424, 129, 49));
}

TEST(Twips, PlaceAndSizeWidgets) {
    QWidget window;
    // A fixed size sets the minimum and the maximum to the same 690 by 481, so the window cannot
    // be resized.
    setFixedSizeTwips(&window, 10350, 7215);
    EXPECT_EQ(window.minimumSize(), QSize(690, 481));
    EXPECT_EQ(window.maximumSize(), QSize(690, 481));
    auto* button = new QPushButton(&window);
    // 120 twips is 8 pixels; placeTwips sets the position and the size together.
    placeTwips(button, 120, 6360, 1935, 735);
    EXPECT_EQ(button->geometry(), QRect(8, 424, 129, 49));
}

TEST(Fonts, InformalFaceAndSansFaceAtExactPointSizes) {
    // Point sizes become pixel sizes at 96 dots per inch: 14.25 × 96 / 72 = 19.
    const QFont informal = uiFont(14.25, true, true);
    // QFontInfo reports the face actually matched, so this fails on a machine without the font,
    // not only on a wrong request.
    EXPECT_EQ(QFontInfo(informal).family(), QStringLiteral("Andika"))
        << "the informal face is missing: install fonts-sil-andika";
    EXPECT_EQ(informal.pixelSize(), 19);
    EXPECT_TRUE(informal.bold());
    EXPECT_TRUE(informal.italic());

    const QFont sans = arialFont(14.25, true, true);
    // For the sans face the test checks that the matched face is bold and italic, instead of
    // checking its pixel size.
    EXPECT_EQ(QFontInfo(sans).family(), QStringLiteral("Liberation Sans"));
    EXPECT_TRUE(QFontInfo(sans).bold());
    EXPECT_TRUE(QFontInfo(sans).italic());

    // 12, 15.75 and 24 pt at 96 dots per inch.
    EXPECT_EQ(uiFont(12).pixelSize(), 16);
    EXPECT_EQ(uiFont(15.75).pixelSize(), 21);
    EXPECT_EQ(uiFont(24).pixelSize(), 32);
    // Bold is off when only a size is given.
    EXPECT_FALSE(uiFont(12).bold());
}

// Maximizing is removed in both cases, and minimizing stays only when the second argument is true.
// The close button and the system menu are kept either way.
TEST(WindowFlags, NoMaximizeAndMinimizeOnlyWhenAsked) {
    QWidget plain;
    setFixedWindowFlags(&plain, false);
    EXPECT_FALSE(plain.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(plain.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(plain.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(plain.windowFlags() & Qt::WindowSystemMenuHint);

    QWidget menu;
    setFixedWindowFlags(&menu, true);
    EXPECT_FALSE(menu.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(menu.windowFlags() & Qt::WindowMinimizeButtonHint);
}

// The expected point is the top-left of the outer frame. The client size plus the frame margins is
// centred in the area and then moved inside the bounds.
TEST(Centring, TheWholeFrameStandsInTheMiddleAndInsideTheScreen) {
    const QRect screen(0, 0, 1920, 1050);  // the free area, above a 30-pixel panel
    const QRect second(1920, 40, 1280, 984);
    const QMargins frame(4, 28, 4, 4);  // a title bar of 24 pixels and borders of 4
    struct Case {
        const char* what;
        QRect area;
        QSize size;
        QMargins frame;
        QRect bounds;
        QPoint expected;
    };
    // Traced: a framed 690 by 481 client is 698 by 513 outside, so x = (1920 − 698) / 2 = 611 and
    // y = (1050 − 513) / 2 = 268.5, which becomes 268. On the owner at (100, 200), the 563 by 380
    // frame gives 100 + 67 = 167 and 200 + 66 = 266. At the right edge, 1767 is pulled back to
    // 1920 − 563 = 1357.
    const Case cases[] = {
        {"no frame", screen, {690, 481}, {}, screen, {615, 284}},
        // The client area sits 12 pixels below the middle, so that the frame is in it.
        {"framed", screen, {690, 481}, frame, screen, {611, 268}},
        {"on its owner", {100, 200, 698, 513}, {555, 348}, frame, screen, {167, 266}},
        {"owner past the left and top edges",
         {-300, -100, 698, 513},
         {555, 348},
         frame,
         screen,
         {0, 0}},
        {"owner at the right and bottom edges",
         {1700, 900, 698, 513},
         {555, 348},
         frame,
         screen,
         {1357, 670}},
        {"larger than the screen keeps to its top-left corner",
         screen,
         {1950, 1800},
         frame,
         screen,
         {0, 0}},
        {"a second screen", second, {690, 481}, frame, second, {2211, 275}},
    };
    // A frame larger than the bounds lands at their top-left corner rather than at negative
    // coordinates.
    for (const Case& c : cases) {
        EXPECT_EQ(centredFramePosition(c.area, c.size, c.frame, c.bounds), c.expected) << c.what;
    }
}

// A lone \r and the \r of a \r\n pair each become one \n, so a pair does not yield two line
// breaks.
TEST(Messages, CarriageReturnsBreakLines) {
    EXPECT_EQ(messageText(QStringLiteral("a\rb")), QStringLiteral("a\nb"));
    EXPECT_EQ(messageText(QStringLiteral("a\r\nb\r")), QStringLiteral("a\nb\n"));
    EXPECT_EQ(messageText(QStringLiteral("plain")), QStringLiteral("plain"));
}

TEST(Messages, ModalBoxWithCaptionTextAndSingleOk) {
    QString seenTitle;
    QString seenText;
    int buttons = -1;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    bool modal = false;
    // The box runs its own loop; look at it from inside that loop, then press OK.
    QTimer::singleShot(0, [&] {
        // activeModalWidget is the box only while showMessage's own loop runs, and the zero-delay
        // timer makes this lambda run inside that loop.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seenTitle = box->windowTitle();
        seenText = box->text();
        buttons = int(box->buttons().size());
        seenIcon = box->icon();
        modal = box->isModal();
        // Pressing the only button ends the box's loop, so showMessage returns and the checks
        // after it run.
        box->button(QMessageBox::Ok)->click();
    });
    showMessage(nullptr, QStringLiteral("Увага!"), QStringLiteral("перший\rдругий"),
                QMessageBox::Critical);
    EXPECT_EQ(seenTitle, QStringLiteral("Увага!"));
    EXPECT_EQ(seenText, QStringLiteral("перший\nдругий"));
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(seenIcon, QMessageBox::Critical);
    EXPECT_TRUE(modal);
}

// timeText rounds to one decimal: 0.04 gives 0.0, 9.96 carries into 10.0, and a NaN shows as 0.0.
TEST(TimeText, OneDecimalWithTheGivenSeparator) {
    struct Case {
        double seconds;
        const char* separator;
        const char* text;
    };
    // 48.3f is stored as a float slightly below 48.3 and widened to double, yet it still prints as
    // 48,3.
    for (const Case& c : {Case{0, ".", "0.0"}, Case{120, ".", "120.0"}, Case{120, ",", "120,0"},
                          Case{48.3f, ",", "48,3"}, Case{0.04, ".", "0.0"}, Case{9.96, ".", "10.0"},
                          Case{1234.5, ".", "1234.5"}, Case{std::nan(""), ".", "0.0"}}) {
        // The result is compared as std::string, so a mismatch prints readable text.
        EXPECT_EQ(timeText(c.seconds, QString::fromUtf8(c.separator)).toStdString(), c.text)
            << c.seconds;
    }
}

}  // namespace
}  // namespace dravik
