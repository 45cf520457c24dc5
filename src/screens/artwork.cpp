#include "screens/artwork.h"

#include <QApplication>
#include <QPainter>
#include <QSvgRenderer>

// Resources of a static library must be registered by name from the global namespace.
static void registerScreensResources() {
    Q_INIT_RESOURCE(screens);
}

namespace dravik {

namespace {

void ensureResources() {
    static const bool registered = [] {
        registerScreensResources();
        return true;
    }();
    (void)registered;
}

}  // namespace

QPixmap renderPicture(const QString& name, QSize logicalSize, qreal devicePixelRatio) {
    ensureResources();
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const QSize deviceSize = (QSizeF(logicalSize) * ratio).toSize();
    QPixmap pixmap(deviceSize.isEmpty() ? QSize(1, 1) : deviceSize);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/dravik/") + name);
    if (renderer.isValid() && !deviceSize.isEmpty()) {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(deviceSize)));
    }
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QPixmap menuPicture(qreal devicePixelRatio) {
    return renderPicture(QStringLiteral("menu_bomb.svg"), kMenuPictureSize, devicePixelRatio);
}

QIcon windowIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addPixmap(renderPicture(QStringLiteral("dravik_icon.svg"), QSize(size, size), 1.0));
    }
    return icon;
}

void installApplicationIcon() {
    QApplication::setWindowIcon(windowIcon());
}

QPixmap bandPoster(QSize logicalSize, qreal devicePixelRatio) {
    return renderPicture(QStringLiteral("band_poster.svg"), logicalSize, devicePixelRatio);
}

QCursor handCursor(qreal devicePixelRatio) {
    return QCursor(
        renderPicture(QStringLiteral("hand_cursor.svg"), kHandCursorSize, devicePixelRatio),
        kHandCursorHotSpot.x(), kHandCursorHotSpot.y());
}

}  // namespace dravik
