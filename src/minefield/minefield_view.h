// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <vector>

#include "minefield/tile_set.h"
#include "screens/layout.h"

namespace dravik {

// Margin between the client area's edge and the field, in twips.
inline constexpr int kFieldMarginTwips = 100;

// The cell pictures of the minefield: one widget paints every cell from the shared tile set and
// turns presses and releases into cell mouse-up events.
class MinefieldView : public QWidget {
    Q_OBJECT

  public:
    // Index of the cell picture, button (1 left, 2 right, 4 middle), key state (1 Shift, 2 Ctrl,
    // 4 Alt), pointer position in twips relative to the top-left of the cell the button was
    // pressed on.
    using CellMouseUpHandler =
        std::function<void(int index, int mouseButton, int shift, float x, float y)>;

    explicit MinefieldView(QWidget* parent = nullptr);

    void SetCellMouseUpHandler(CellMouseUpHandler handler) { onCellMouseUp_ = std::move(handler); }

    // Shows cells 1..rows*cols in a rows x cols arrangement, each `cellSizeTwips` square, and fixes
    // the widget's size to the field plus the margin on every side.
    void LayOut(int rows, int cols, int cellSizeTwips);

    // Gives cell `index` the tile picture `tileIndex`. Changed cells reach the screen after
    // ScheduleRepaint, so that a whole redraw costs one update.
    void SetTile(int index, int tileIndex);
    void ScheduleRepaint();
    int Tile(int index) const;
    int VisibleCellCount() const { return rows_ * cols_; }

    // Where cell `index` is painted, in logical pixels of this widget.
    QRect CellRect(int index) const;
    // The cell under a point in logical pixels, or 0 when there is none.
    int CellAt(QPointF point) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    int CellPixels() const { return cellSizeTwips_ / kTwipsPerPixel; }
    static int PixelsOf(int twips);

    int rows_ = 0;
    int cols_ = 0;
    int cellSizeTwips_ = 300;
    std::vector<int> tiles_;          // by cell index; element 0 is unused
    std::map<int, int> pressedCell_;  // cell index by button code, from press to release
    QRect dirty_;  // bounding box of the cells changed since the last ScheduleRepaint
    TileSet tileSet_;
    CellMouseUpHandler onCellMouseUp_;
};

}  // namespace dravik
