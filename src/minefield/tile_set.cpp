// SPDX-License-Identifier: GPL-3.0-or-later
#include "minefield/tile_set.h"

#include <QPainter>
#include <algorithm>

namespace dravik {

namespace {
// Indexed by tile number: entry i is the picture file drawn for tile i, so the order here must
// match the tile numbering used by cells.
constexpr std::array<const char*, tile::kCount> kTileFiles{
    "tile_00_closed.svg", "tile_01_digit1.svg",      "tile_02_digit2.svg",    "tile_03_digit3.svg",
    "tile_04_digit4.svg", "tile_05_digit5.svg",      "tile_06_digit6.svg",    "tile_07_digit7.svg",
    "tile_08_digit8.svg", "tile_09_open.svg",        "tile_10_explosion.svg", "tile_11_mine.svg",
    "tile_12_flag.svg",   "tile_13_crossed_flag.svg"};
}  // namespace

TileSet::TileSet() {
    for (int i = 0; i < tile::kCount; ++i) {
        // One renderer per tile is built up front, and every later cache entry is rendered from
        // these same renderers.
        renderers_[i] = std::make_unique<QSvgRenderer>(ResourcePath(i));
    }
}

QString TileSet::ResourcePath(int index) {
    // at() throws std::out_of_range for an index past the array; Pixmap clamps its index, but
    // ResourcePath does not.
    return QStringLiteral(":/tiles/") + QLatin1String(kTileFiles.at(index));
}

QPixmap TileSet::Pixmap(int index, int logicalSize, qreal devicePixelRatio) {
    // An out-of-range tile index is clamped rather than refused: -1 draws tile 0, and 20 draws the
    // last tile.
    index = std::clamp(index, 0, tile::kCount - 1);
    // The cache is a short list searched linearly. The ratio is compared fuzzily, so a ratio such
    // as 1.25 that is computed two different ways still finds the same entry.
    auto entry = std::find_if(cache_.begin(), cache_.end(), [&](const CacheEntry& e) {
        return e.LogicalSize == logicalSize && qFuzzyCompare(e.DevicePixelRatio, devicePixelRatio);
    });
    if (entry == cache_.end()) {
        CacheEntry fresh{logicalSize, devicePixelRatio, {}};
        // Side in device pixels: 20 logical pixels at ratio 1.5 gives 30.
        const int side = qRound(logicalSize * devicePixelRatio);
        for (int i = 0; i < tile::kCount; ++i) {
            QPixmap pixmap(side, side);
            // Tiles are opaque; a pixmap without alpha is copied to the screen without blending.
            pixmap.fill(Qt::white);
            QPainter painter(&pixmap);
            renderers_[i]->render(&painter, QRectF(0, 0, side, side));
            painter.end();
            pixmap.setDevicePixelRatio(devicePixelRatio);
            fresh.Pixmaps[i] = pixmap;
        }
        cache_.push_back(std::move(fresh));
        // push_back may reallocate the vector, so the entry is taken again from the new end rather
        // than kept from before the insert.
        entry = std::prev(cache_.end());
    }
    return entry->Pixmaps[index];
}

}  // namespace dravik
