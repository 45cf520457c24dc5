// SPDX-License-Identifier: GPL-3.0-or-later
#include "screens/artwork.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <map>
#include <memory>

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

QString picturePath(const QString& name) {
    return QStringLiteral(":/dravik/") + name;
}

// Draws a parsed picture stretched over a transparent pixmap of the given device size.
QPixmap renderWith(QSvgRenderer& renderer, QSize deviceSize) {
    QPixmap pixmap(deviceSize.isEmpty() ? QSize(1, 1) : deviceSize);
    pixmap.fill(Qt::transparent);
    if (renderer.isValid() && !deviceSize.isEmpty()) {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(deviceSize)));
    }
    return pixmap;
}

// The window icon, drawn from its vector art at each size asked for, when first asked for.
// The window system is handed every listed size as each window is made; the picture is parsed
// once, and each size is drawn once and kept for the windows made later.
class PictureIconEngine : public QIconEngine {
  public:
    PictureIconEngine(const QString& name, QList<QSize> listedSizes)
        : shared_(std::make_shared<Shared>(picturePath(name), std::move(listedSizes))) {}

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        // The picture is square: it fills the largest square that fits.
        const int side = std::max(0, std::min(size.width(), size.height()));
        return {side, side};
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const int side = actualSize(size, mode, state).width();
        if (side == 0) {
            return {};
        }
        QPixmap& drawn = shared_->drawn[side];
        if (drawn.isNull()) {
            if (!shared_->renderer) {
                ensureResources();
                shared_->renderer = std::make_unique<QSvgRenderer>(shared_->path);
            }
            drawn = renderWith(*shared_->renderer, QSize(side, side));
        }
        if (mode == QIcon::Normal || mode == QIcon::Active) {
            return drawn;
        }
        // Disabled and selected looks come from the style, as for an icon made of pixmaps.
        QStyleOption option;
        option.palette = QGuiApplication::palette();
        return QApplication::style()->generatedIconPixmap(mode, drawn, &option);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        painter->drawPixmap(rect, pixmap((QSizeF(rect.size()) * ratio).toSize(), mode, state));
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return shared_->listedSizes; }

    QString key() const override { return QStringLiteral("dravik-picture"); }

    QIconEngine* clone() const override { return new PictureIconEngine(*this); }

  private:
    struct Shared {
        Shared(QString picture, QList<QSize> sizes)
            : path(std::move(picture)), listedSizes(std::move(sizes)) {}
        QString path;
        QList<QSize> listedSizes;
        std::unique_ptr<QSvgRenderer> renderer;
        std::map<int, QPixmap> drawn;  // by side length in device pixels
    };
    // Copies of the icon share the parsed picture and the drawn sizes.
    std::shared_ptr<Shared> shared_;
};

}  // namespace

QPixmap renderPicture(const QString& name, QSize logicalSize, qreal devicePixelRatio) {
    ensureResources();
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    QSvgRenderer renderer(picturePath(name));
    QPixmap pixmap = renderWith(renderer, (QSizeF(logicalSize) * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

MenuPicture::MenuPicture() {
    ensureResources();
    renderer_ = std::make_unique<QSvgRenderer>(picturePath(QStringLiteral("menu_bomb.svg")));
}

MenuPicture::~MenuPicture() = default;

void MenuPicture::draw(QPainter& painter) const {
    if (!renderer_->isValid()) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    renderer_->render(&painter, QRectF(QPointF(0, 0), QSizeF(kMenuPictureSize)));
    painter.restore();
}

QIcon windowIcon() {
    // Window managers show the icon from 16 to 256 pixels; each listed size is handed over as
    // drawn, so none of them is scaled from another.
    return QIcon(
        new PictureIconEngine(QStringLiteral("dravik_icon.svg"),
                              {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32),
                               QSize(48, 48), QSize(64, 64), QSize(128, 128), QSize(256, 256)}));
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
