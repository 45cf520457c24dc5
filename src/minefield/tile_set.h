// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPixmap>
#include <QSvgRenderer>
#include <array>
#include <memory>
#include <vector>

#include "game/game_rules.h"

namespace dravik {

// The 14 tile pictures, drawn from vector art once per pixel size and device pixel ratio and then
// shared by every cell.
class TileSet {
  public:
    TileSet();

    // Tile `index` (0..13) as a square pixmap of `logicalSize` pixels at `devicePixelRatio`. The
    // copy shares the cached picture and stays valid whatever sizes are asked for later.
    QPixmap Pixmap(int index, int logicalSize, qreal devicePixelRatio);

    // Resource path of tile `index`.
    static QString ResourcePath(int index);

  private:
    struct CacheEntry {
        int LogicalSize;
        qreal DevicePixelRatio;
        std::array<QPixmap, tile::kCount> Pixmaps;
    };

    std::array<std::unique_ptr<QSvgRenderer>, tile::kCount> renderers_;
    std::vector<CacheEntry> cache_;
};

}  // namespace dravik
