#pragma once
// The picture strip of both windows: five 120 x 90 slots at x = 190 + 130 * i below
// the large picture, with the selected slot framed by a red dotted line; and the
// comment box over a large picture. The geometry and the hit tests are plain
// functions of the strip's top; the painting reads every picture and comment from
// disk at each call, as the windows' paint handlers expect.
#include <QPoint>
#include <QRect>
#include <string>
#include <vector>

class QPainter;

namespace strip {

constexpr int kSlotCount = 5;
constexpr int kSlotWidth = 120;
constexpr int kSlotHeight = 90;
constexpr int kFirstSlotLeft = 190;
constexpr int kSlotPitch = 130; // from one slot's left edge to the next one's

// Slot `slot` (0-4) of the strip whose top is stripTop.
QRect SlotRect(int stripTop, int slot);

// Whether pt lies in area, its right and bottom edges included (area.x() +
// area.width() and area.y() + area.height() still hit): the windows' clicks count
// one pixel more than the drawn rectangle on those two sides.
bool HitsWithEdges(const QRect& area, const QPoint& pt);

// The slot (0-4) hit at pt in the strip whose top is stripTop, or -1 (a gap between
// slots, or outside the strip).
int SlotAt(int stripTop, const QPoint& pt);

// A rectangle drawn as the windows draw their boxes: outlined with the painter's
// pen and filled with its brush, covering exactly the pixels of r.
void DrawBox(QPainter& dc, const QRect& r);

// The strip: slot i shows list[first + i] from folder, "Load ERROR" where that file
// does not decode, an empty box where the list has no such entry; slot `selected`
// (-1 for none) gets the selection frame. Uses the painter's pen, brush and font.
void PaintStrip(QPainter& dc, int stripTop, const std::string& folder, const std::vector<std::string>& list,
    int first, int selected);

// The comment box at box with the comment of commentPath centred in it from five
// pixels below its top; nothing when the comment file cannot be read.
void PaintComment(QPainter& dc, const QRect& box, const std::string& commentPath);

} // namespace strip
