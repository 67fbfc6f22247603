#pragma once
// The picture strip of both windows: five 120 x 90 slots at x = 190 + 130 * i below
// the large picture, with the selected slot framed by a red dotted line; and the
// comment box over a large picture. The geometry and the hit tests are plain
// functions of the strip's top. The pictures come from the windows' decoded-picture
// cache, so a paint decodes only pictures it has not drawn before at that size
// (or whose files changed); the comment is read from disk at each paint.
#include "store/PictureCache.h"

#include <QPoint>
#include <QRect>
#include <QRegion>
#include <string>
#include <vector>

class QPainter;
class QString;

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

// A single line of text with its top-left corner at (x, y), unclipped, as the
// windows draw their labels over pictures.
void DrawTextAt(QPainter& dc, int x, int y, const QString& text);

// The pictures one paint draws, asked for together: Want each one whose rectangle
// the paint covers, Fetch once, then Draw. Rectangles outside the paint's region
// are neither decoded nor drawn.
class PagePictures {
public:
    PagePictures(const QRegion& paintRegion, qreal devicePixelRatio);
    bool Covers(const QRect& rect) const { return m_region.intersects(rect); }
    void Want(const std::string& path, const QRect& rect);
    // What a step from this page brings in, decoded ahead when nothing else waits:
    // the pictures either side of the strip, and either side of the one shown
    // large in largeRect (none when `selected` is -1).
    void WantNeighbours(int stripTop, const std::string& folder, const std::vector<std::string>& list,
        int first, int selected, const QRect& largeRect);
    // The strip's pictures: list[first + i] from folder in slot i.
    void WantStrip(int stripTop, const std::string& folder, const std::vector<std::string>& list, int first);
    // Decodes what is missing in cache, waiting for it at most the paint wait;
    // client is the window (its earlier wishes that this paint no longer has are
    // dropped).
    void Fetch(store::PictureCache& cache, const void* client);
    // Draws path stretched into rect, as Fetch found it: Ready when drawn, Failed
    // for a file that does not decode, Pending for one still being decoded
    // (nothing drawn in either case).
    store::PictureCache::Status Draw(QPainter& dc, const std::string& path, const QRect& rect) const;

private:
    QSize Target(const QRect& rect) const;
    QRegion m_region;
    qreal m_ratio;
    std::vector<store::PictureCache::Request> m_requests;
    std::vector<store::PictureCache::Result> m_results;
};

// The strip: slot i shows list[first + i] from folder, "Load ERROR" where that file
// does not decode, an empty box where the list has no such entry or its picture is
// still being decoded; slot `selected` (-1 for none) gets the selection frame. Only
// slots in the pictures' paint region are drawn. Uses the painter's pen, brush and
// font.
void PaintStrip(QPainter& dc, const PagePictures& pictures, int stripTop, const std::string& folder,
    const std::vector<std::string>& list, int first, int selected);

// The comment box at box with the comment of commentPath centred in it from five
// pixels below its top; nothing when the comment file cannot be read.
void PaintComment(QPainter& dc, const QRect& box, const std::string& commentPath);

} // namespace strip
