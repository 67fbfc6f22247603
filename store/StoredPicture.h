#pragma once
// Loading a stored JPEG and drawing it stretched into a rectangle (pixels dropped
// or repeated, no blending). Shared by the main window and the comparison dialog.
#include <QImage>
#include <QRect>
#include <string>

class QPainter;

namespace store {

// Decodes the file (any bytes: a failure is an empty image, never a crash). Large
// pictures are decoded at a reduced scale that still covers target (libjpeg's DCT
// scaling), so a huge file costs little; target empty means full size. A
// progressive picture too large to decode whole within a decode's memory (40 MB)
// comes at 1/8, which may be smaller than target.
QImage LoadStoredPicture(const std::string& path, const QSize& target = QSize());

// Draws image stretched into rect, pixels dropped or repeated.
void DrawPictureImage(QPainter& painter, const QImage& image, const QRect& rect);

// DrawStoredPicture: folder + "/" + name into rect; false when the file could not
// be opened or decoded.
bool DrawStoredPicture(
    QPainter& painter, const std::string& folder, const std::string& name, const QRect& rect);

} // namespace store
