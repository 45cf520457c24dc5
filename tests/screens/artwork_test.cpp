// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "window_test_util.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "screens/artwork.h"

namespace dravik {
namespace {

TEST(Artwork, MenuPictureAtItsOwnSizeForEachPixelDensity) {
    const MenuPicture menu;
    for (qreal ratio : {1.0, 2.0}) {
        // Drawn onto a larger surface, it covers exactly its own size from the corner.
        QImage image(QSize(720, 500) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            menu.draw(painter);
        }
        EXPECT_EQ(image.pixelColor(QPoint(710, 490) * ratio).alpha(), 0) << ratio;
        // White background in the corner, the black bomb in the left half, the yellow spark
        // just below the middle of the right half.
        EXPECT_EQ(image.pixelColor(QPoint(5, 5) * ratio), QColor(Qt::white));
        EXPECT_LT(image.pixelColor(QPoint(205, 330) * ratio).lightness(), 60);
        int yellow = 0;
        for (int y = 245; y < 300; ++y) {
            for (int x = 520; x < 580; ++x) {
                const QColor c = image.pixelColor(QPoint(x, y) * ratio);
                yellow += c.red() > 230 && c.green() > 200 && c.blue() < 80 ? 1 : 0;
            }
        }
        EXPECT_GT(yellow, 200) << ratio;
    }
}

TEST(Artwork, WindowIconHasTransparentCornersAndIsTheApplicationIcon) {
    const QImage icon = windowIcon().pixmap(64, 64).toImage();
    ASSERT_EQ(icon.size(), QSize(64, 64));
    EXPECT_EQ(icon.pixelColor(0, 63).alpha(), 0);
    EXPECT_EQ(icon.pixelColor(29, 30).alpha(), 255);
    installApplicationIcon();
    EXPECT_FALSE(QApplication::windowIcon().isNull());
}

TEST(Artwork, WindowIconIsDrawnAtEachSizeAskedFor) {
    const QIcon icon = windowIcon();
    // The window system is handed exactly the listed sizes; window managers show 16 to 256.
    EXPECT_EQ(
        icon.availableSizes(),
        (QList<QSize>{
            {16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
    // Each size, listed or not and asked for again, is the picture drawn at that size rather
    // than another size scaled.
    for (int side : {16, 256, 20, 100, 16}) {
        const QImage drawn =
            renderPicture(QStringLiteral("dravik_icon.svg"), QSize(side, side), 1.0).toImage();
        EXPECT_EQ(icon.pixmap(side, side).toImage(), drawn) << side;
    }
    // A wide request gets the square that fits.
    EXPECT_EQ(icon.pixmap(QSize(96, 48)).size(), QSize(48, 48));
    EXPECT_EQ(icon.actualSize(QSize(96, 48)), QSize(48, 48));
}

TEST(Artwork, HandCursorHotSpotIsTheFingertip) {
    const QCursor cursor = handCursor();
    EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
    EXPECT_EQ(cursor.hotSpot(), QPoint(12, 1));
    const QImage image = cursor.pixmap().toImage();
    ASSERT_EQ(image.size(), QSize(32, 32));
    // The finger's outline reaches the hot spot; nothing is drawn above it.
    EXPECT_GT(image.pixelColor(12, 1).alpha(), 128);
    EXPECT_EQ(image.pixelColor(12, 0).alpha(), 0);
    // A blue cuff at the wrist.
    const QColor cuff = image.pixelColor(18, 29);
    EXPECT_GT(cuff.blue(), 150);
    EXPECT_LT(cuff.red(), 100);
}

TEST(Artwork, BandPosterStretchesToTheRequestedSize) {
    const QPixmap poster = bandPoster(QSize(228, 143), 2.0);
    EXPECT_EQ(poster.size(), QSize(456, 286));
    const QImage image = poster.toImage();
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::black));
}

TEST(Artwork, UnknownPictureGivesTransparentPixmap) {
    const QImage image = renderPicture(QStringLiteral("none.svg"), QSize(10, 10), 1.0).toImage();
    EXPECT_EQ(image.size(), QSize(10, 10));
    EXPECT_EQ(image.pixelColor(5, 5).alpha(), 0);
}

}  // namespace
}  // namespace dravik
