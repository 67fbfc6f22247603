#pragma once
// Loading a stored JPEG and drawing it stretched into a rectangle (pixels dropped
// or repeated, no blending). Shared by the main window and the comparison dialog.
#include <QImage>
#include <QRect>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class QPainter;

namespace store {

// Memory that decodes running at the same time share. A decode takes what it
// will hold before it allocates it, waiting until that fits in the budget (a
// decode alone always goes ahead), and gives it back when it ends. The picture
// cache holds one for its decoding threads.
class DecodeBudget {
public:
    explicit DecodeBudget(std::uint64_t bytes)
        : m_limit(bytes)
    {
    }
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    void Take(std::uint64_t bytes);
    void Give(std::uint64_t bytes);

private:
    const std::uint64_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::uint64_t m_used = 0;
};

// Decodes the file (any bytes: a failure is an empty image, never a crash). Large
// pictures are decoded at a reduced scale that still covers target (libjpeg's DCT
// scaling), so a huge file costs little; target empty means full size. A
// progressive picture too large to decode whole within a decode's memory (40 MB)
// comes at 1/8, which may be smaller than target. With a budget, the decode
// waits for its memory there first; without one it takes what it needs.
QImage LoadStoredPicture(
    const std::string& path, const QSize& target = QSize(), DecodeBudget* budget = nullptr);

// Draws image stretched into rect, pixels dropped or repeated.
void DrawPictureImage(QPainter& painter, const QImage& image, const QRect& rect);

// DrawStoredPicture: folder + "/" + name into rect; false when the file could not
// be opened or decoded.
bool DrawStoredPicture(
    QPainter& painter, const std::string& folder, const std::string& name, const QRect& rect);

} // namespace store
