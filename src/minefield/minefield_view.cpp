// SPDX-License-Identifier: GPL-3.0-or-later
#include "minefield/minefield_view.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>

#include "game/game_rules.h"
#include "game/level_table.h"

namespace dravik {

namespace {

// Buttons other than these three map to 0, which the press handler ignores.
int ButtonCode(Qt::MouseButton mouseButton) {
    switch (mouseButton) {
        case Qt::LeftButton:
            return button::kLeft;
        case Qt::RightButton:
            return button::kRight;
        case Qt::MiddleButton:
            return button::kMiddle;
        default:
            return 0;
    }
}

// Shift, Ctrl and Alt become bits 1, 2 and 4: Ctrl+Alt gives 6.
int ShiftCode(Qt::KeyboardModifiers modifiers) {
    return (modifiers & Qt::ShiftModifier ? 1 : 0) | (modifiers & Qt::ControlModifier ? 2 : 0) |
           (modifiers & Qt::AltModifier ? 4 : 0);
}

}  // namespace

// Tiles are kept for the largest field, indexed from 1 so slot 0 is never drawn, and all start
// closed.
MinefieldView::MinefieldView(QWidget* parent)
    : QWidget(parent), tiles_(kMaxRows * kMaxCols + 1, tile::kClosed) {}

// Twips to device-independent pixels, rounded to the nearest.
int MinefieldView::PixelsOf(int twips) {
    return static_cast<int>(std::lround(static_cast<double>(twips) / kTwipsPerPixel));
}

void MinefieldView::LayOut(int rows, int cols, int cellSizeTwips) {
    rows_ = std::clamp(rows, 0, kMaxRows);
    cols_ = std::clamp(cols, 0, kMaxCols);
    cellSizeTwips_ = cellSizeTwips > 0 ? cellSizeTwips : kCellSizeTwips;
    // A press from the old layout must not be released onto a cell of the new one; the whole
    // widget is repainted, so the dirty area starts empty.
    pressedCell_.clear();
    setFixedSize(PixelsOf(cols_ * cellSizeTwips_ + 2 * kFieldMarginTwips),
                 PixelsOf(rows_ * cellSizeTwips_ + 2 * kFieldMarginTwips));
    dirty_ = QRect();
    update();
}

void MinefieldView::SetTile(int index, int tileIndex) {
    // Unchanged tiles mark nothing dirty; tiles past the laid-out field are stored but not marked,
    // since no cell shows them.
    if (index < 1 || index >= static_cast<int>(tiles_.size()) || tiles_[index] == tileIndex) {
        return;
    }
    tiles_[index] = tileIndex;
    if (index <= VisibleCellCount()) {
        dirty_ = dirty_.united(CellRect(index));
    }
}

void MinefieldView::ScheduleRepaint() {
    if (!dirty_.isEmpty()) {
        update(dirty_);
        dirty_ = QRect();
    }
}

int MinefieldView::Tile(int index) const {
    if (index < 1 || index >= static_cast<int>(tiles_.size())) {
        // -1 for an index outside the store.
        return -1;
    }
    return tiles_[index];
}

QRect MinefieldView::CellRect(int index) const {
    // An empty rectangle for any index outside the laid-out field.
    if (cols_ <= 0 || index < 1 || index > VisibleCellCount()) {
        return {};
    }
    const CellPosition cell = CellOfIndex(index, cols_);
    const int left = PixelsOf((cell.Col - 1) * cellSizeTwips_ + kFieldMarginTwips);
    const int top = PixelsOf((cell.Row - 1) * cellSizeTwips_ + kFieldMarginTwips);
    return {left, top, CellPixels(), CellPixels()};
}

int MinefieldView::CellAt(QPointF point) const {
    if (cols_ <= 0 || rows_ <= 0) {
        return 0;
    }
    const int origin = PixelsOf(kFieldMarginTwips);
    // Floor keeps points in the margin left of or above the field below 1: say the origin is 8
    // pixels and cells 16, then x 30 gives column floor(22/16)+1 = 2 and x 5 gives 0, no cell.
    const double col = std::floor((point.x() - origin) / CellPixels()) + 1;
    const double row = std::floor((point.y() - origin) / CellPixels()) + 1;
    if (col < 1 || col > cols_ || row < 1 || row > rows_) {
        // 0 stands for no cell.
        return 0;
    }
    return CellIndex(static_cast<int>(row), static_cast<int>(col), cols_);
}

void MinefieldView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    // The pixmaps are scaled to the cell size and the screen's pixel ratio on each paint.
    std::array<QPixmap, tile::kCount> pixmaps;
    for (int i = 0; i < tile::kCount; ++i) {
        pixmaps[i] = tileSet_.Pixmap(i, CellPixels(), ratio);
    }
    const QRect area = event->rect();
    for (int index = 1; index <= VisibleCellCount(); ++index) {
        const QRect cell = CellRect(index);
        if (cell.intersects(area)) {
            painter.drawPixmap(cell.topLeft(),
                               pixmaps[std::clamp(tiles_[index], 0, tile::kCount - 1)]);
        }
    }
}

void MinefieldView::mousePressEvent(QMouseEvent* event) {
    const int code = ButtonCode(event->button());
    const int index = CellAt(event->position());
    if (code != 0 && index != 0) {
        // One pending cell per button, so left and right presses can overlap.
        pressedCell_[code] = index;
    }
}

void MinefieldView::mouseReleaseEvent(QMouseEvent* event) {
    const int code = ButtonCode(event->button());
    const auto pressed = pressedCell_.find(code);
    if (pressed == pressedCell_.end()) {
        return;
    }
    const int index = pressed->second;
    // Erased before the handler runs, so each press yields at most one release.
    pressedCell_.erase(pressed);
    // The release belongs to the cell where the button went down, measured from its corner.
    const QRect cell = CellRect(index);
    // Released outside the cell, x and y fall below 0 or past the cell's size.
    const float x = static_cast<float>((event->position().x() - cell.left()) * kTwipsPerPixel);
    const float y = static_cast<float>((event->position().y() - cell.top()) * kTwipsPerPixel);
    if (onCellMouseUp_) {
        onCellMouseUp_(index, code, ShiftCode(event->modifiers()), x, y);
    }
}

}  // namespace dravik
