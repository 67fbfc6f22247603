#pragma once
// What both windows draw over a picture to measure it: the scale bar in the
// bottom-right corner and a measured line with its length. Both are drawn white
// with a dark outline, so they stand out on dark and light pictures alike.
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>

#include "store/PictureCache.h"

#include <optional>
#include <string>

class QPainter;

namespace ui {

// Where a picture of pictureWidth pixels across is drawn (area, in the painter's
// coordinates) and what one of its pixels measures across: the bar of
// store::RoundBarMicrons, its length written above it. Nothing for a scale that
// is not positive or an empty area.
void DrawScaleBar(QPainter& dc, const QRectF& area, int pictureWidth, double micronsPerPixelX);

// The bar's rectangle DrawScaleBar fills (tests look for it), empty when none.
QRectF ScaleBarRect(const QRectF& area, int pictureWidth, double micronsPerPixelX);

// A measured line from a to b with its label beside its middle.
void DrawMeasureLine(QPainter& dc, QPointF a, QPointF b, const QString& label);

// What a stored picture measures: its pixel size (0 x 0 when it cannot be read)
// and, when it carries a scale, its pixels' pitch. Read once and kept while the
// file stays the same (a paint only compares the file's identity, so a picture
// deleted, replaced or rewritten under its name is read again); only plain files
// are read.
struct StoredScale {
    int width = 0;
    int height = 0;
    double micronsPerPixelX = 0; // 0: no scale
    double micronsPerPixelY = 0;
};
class StoredScaleCache {
public:
    const StoredScale& Get(const std::string& path);

private:
    std::string m_path;
    std::optional<store::FileIdentity> m_file;
    StoredScale m_scale;
};

} // namespace ui
