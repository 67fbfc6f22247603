/*
 * Lays out and paints the five-slot picture strip and the comment box. A paint builds one
 * PagePictures over its region and lists requests with Want, WantStrip and WantNeighbours. It
 * calls Fetch once, whose results pair with the requests by position. Draw and PaintStrip then
 * find a drawn rectangle's result by path and device size. Requests marked ahead are fetched but
 * never drawn.
 */
#include "ui/PictureStrip.h"

#include "store/Comments.h"
#include "store/StoredPicture.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <optional>

namespace strip {

namespace {

    // The red dotted frame one pixel inside the slot.
    void DrawSelectionFrame(QPainter& dc, const QRect& slot)
    {
        // The caller's pen is put back afterwards, so the strip's later slots and boxes keep it.
        const QPen previous = dc.pen();
        dc.setPen(QPen(QColor(255, 0, 0), 2, Qt::DotLine));
        const int x = slot.x(), y = slot.y();
        // Five points close the loop back to the start; for a slot at x = 190 the frame's sides
        // run at x = 191 and x = 309.
        const QPoint points[] = { { x + 1, y + 1 }, { x + kSlotWidth - 1, y + 1 },
            { x + kSlotWidth - 1, y + kSlotHeight - 1 }, { x + 1, y + kSlotHeight - 1 }, { x + 1, y + 1 } };
        dc.drawPolyline(points, 5);
        dc.setPen(previous);
    }

    QString FromBytes(const std::string& bytes)
    {
        // The length is passed explicitly, so the whole byte string is converted in the local
        // 8-bit encoding.
        return QString::fromLocal8Bit(bytes.c_str(), static_cast<int>(bytes.size()));
    }

} // namespace

QRect SlotRect(int stripTop, int slot)
{
    // Slot 2 of a strip at top 500 starts at x = 190 + 260 = 450 and spans 120 x 90.
    return QRect(kFirstSlotLeft + kSlotPitch * slot, stripTop, kSlotWidth, kSlotHeight);
}

bool HitsWithEdges(const QRect& area, const QPoint& pt)
{
    // Slot 0 at x = 190 hits x from 190 to 310 inclusive; slot 1 starts at 320, so 311 to 319 hit
    // neither.
    return area.x() <= pt.x() && pt.x() <= area.x() + area.width() && area.y() <= pt.y()
        && pt.y() <= area.y() + area.height();
}

int SlotAt(int stripTop, const QPoint& pt)
{
    // The first match wins, though with a 130 pitch and inclusive 121-pixel spans no two slots
    // overlap.
    for (int i = 0; i < kSlotCount; ++i) {
        if (HitsWithEdges(SlotRect(stripTop, i), pt))
            return i;
    }
    return -1;
}

// Shrinking by one keeps a one-pixel outline's right and bottom lines on the last pixels of r
// rather than one past them.
void DrawBox(QPainter& dc, const QRect& r) { dc.drawRect(r.adjusted(0, 0, -1, -1)); }

void DrawTextAt(QPainter& dc, int x, int y, const QString& text)
{
    // The 1 x 1 rectangle only anchors the text's top-left corner, and TextDontClip lets the text
    // run past it.
    dc.drawText(
        QRect(x, y, 1, 1), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine, text);
}

PagePictures::PagePictures(const QRegion& paintRegion, qreal devicePixelRatio)
    : m_region(paintRegion)
    , m_ratio(devicePixelRatio > 0 ? devicePixelRatio : 1.0)
{
}

// At ratio 1.5 a 120 x 90 slot needs 180 x 135; at 1.25 a width of 121 gives 151.25, rounded up to
// 152.
QSize PagePictures::Target(const QRect& rect) const
{
    // The device's pixels of the rectangle (at least one).
    return QSize(std::max(1, static_cast<int>(std::ceil(std::abs(rect.width()) * m_ratio))),
        std::max(1, static_cast<int>(std::ceil(std::abs(rect.height()) * m_ratio))));
}

void PagePictures::Want(const std::string& path, const QRect& rect)
{
    // Rectangles outside the paint region are not requested, so they are not decoded.
    if (Covers(rect))
        m_requests.push_back({ path, Target(rect) });
}

void PagePictures::WantStrip(
    int stripTop, const std::string& folder, const std::vector<std::string>& list, int first)
{
    const int count = static_cast<int>(list.size());
    for (int i = 0; i < kSlotCount; ++i) {
        const int index = first + i;
        // With first = -2, slots 0 and 1 get no request and stay empty.
        if (index >= 0 && index < count)
            Want(folder + "/" + list[static_cast<std::size_t>(index)], SlotRect(stripTop, i));
    }
}

void PagePictures::WantNeighbours(int stripTop, const std::string& folder,
    const std::vector<std::string>& list, int first, int selected, const QRect& largeRect)
{
    const int count = static_cast<int>(list.size());
    // Lookahead bypasses Covers because those pictures are not on screen. The ahead flag keeps
    // Draw from matching them.
    const auto ahead = [&](int index, const QRect& rect) {
        if (index >= 0 && index < count)
            m_requests.push_back(
                { folder + "/" + list[static_cast<std::size_t>(index)], Target(rect), true });
    };
    // Without a selection no lookahead is asked for at all, not even the strip's neighbours.
    if (selected < 0)
        return;
    // With first = 10 and selected = 2 this asks, in order, for 13 at large size, 15 at slot size,
    // 11 at large size and 9 at slot size. Slot 0 stands for any slot, since only the size counts.
    ahead(first + selected + 1, largeRect);
    ahead(first + kSlotCount, SlotRect(stripTop, 0));
    ahead(first + selected - 1, largeRect);
    ahead(first - 1, SlotRect(stripTop, 0));
}

void PagePictures::Fetch(store::PictureCache& cache, const void* client)
{
    // The results replace any earlier ones and line up index by index with m_requests.
    m_results = cache.Fetch(client, m_requests, store::PaintWait());
}

store::PictureCache::Status PagePictures::Draw(QPainter& dc, const std::string& path, const QRect& rect) const
{
    const QSize target = Target(rect);
    // The loop stops at the shorter of the two vectors.
    for (std::size_t i = 0; i < m_requests.size() && i < m_results.size(); ++i) {
        // A picture wanted at two sizes matches only the request of its own size; the first match
        // decides.
        if (m_requests[i].ahead || m_requests[i].target != target || m_requests[i].path != path)
            continue;
        if (m_results[i].status == store::PictureCache::Status::Ready)
            store::DrawPictureImage(dc, m_results[i].image, rect);
        return m_results[i].status;
    }
    return store::PictureCache::Status::Pending; // not asked for: drawn when it is
}

void PaintStrip(QPainter& dc, const PagePictures& pictures, int stripTop, const std::string& folder,
    const std::vector<std::string>& list, int first, int selected)
{
    const int count = static_cast<int>(list.size());
    for (int i = 0; i < kSlotCount; ++i) {
        const QRect slot = SlotRect(stripTop, i);
        if (!pictures.Covers(slot))
            continue;
        const int index = first + i;
        // An index outside the list counts as Pending and so gets an empty box.
        const auto status = index >= 0 && index < count
            ? pictures.Draw(dc, folder + "/" + list[static_cast<std::size_t>(index)], slot)
            : store::PictureCache::Status::Pending;
        if (status == store::PictureCache::Status::Failed) {
            // Its top-left corner 10 pixels in and 40 down.
            DrawTextAt(dc, slot.x() + 10, slot.y() + 40, QStringLiteral("Load ERROR"));
        } else if (status == store::PictureCache::Status::Pending) {
            DrawBox(dc, slot);
        }
        // The frame is drawn after the slot's content so it lies on top, empty slots included.
        if (i == selected)
            DrawSelectionFrame(dc, slot);
    }
}

void PaintComment(QPainter& dc, const QRect& box, const std::string& commentPath)
{
    const std::optional<std::string> text = store::ReadCommentForDisplay(commentPath);
    // An unreadable comment draws nothing, not even the box.
    if (!text)
        return;
    DrawBox(dc, box);
    // Centred across the box, from the top of the text rectangle.
    const QRect textRect = box.adjusted(0, 5, 0, 0);
    // The clip bounds the unclipped text to the box's area, and restore removes the clip again.
    dc.save();
    dc.setClipRect(textRect);
    dc.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, FromBytes(*text));
    dc.restore();
}

} // namespace strip
