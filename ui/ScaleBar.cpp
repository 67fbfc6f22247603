/*
 * Draws the scale bar and the measuring line over a picture, and caches the pixel size and microns
 * per pixel of the last picture file asked for. ScaleBarRect turns a picture's scale into a bar
 * inside the shown area, and DrawScaleBar outlines and labels that bar. Both take the bar's length
 * from store::RoundBarMicrons, so the label matches the drawn length. StoredScaleCache::Get reads
 * the file again only when the path or the file's identity changes.
 */
#include "ui/ScaleBar.h"

#include "store/PictureMetadata.h"
#include "store/Scale.h"

#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <sys/stat.h>

namespace ui {

namespace {

    constexpr double kMargin = 12; // from the picture's right and bottom edges
    constexpr double kBarHeight = 6;

    // Text in white with a dark outline.
    void DrawOutlinedText(QPainter& dc, QPointF baseline, const QString& text)
    {
        // The outline is stroked first and the white fill painted over it, leaving about 1.5
        // pixels of the 3-pixel stroke outside the glyphs.
        QPainterPath path;
        path.addText(baseline, dc.font(), text);
        dc.setPen(QPen(QColor(0, 0, 0, 200), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        dc.setBrush(Qt::NoBrush);
        dc.drawPath(path);
        dc.setPen(Qt::NoPen);
        dc.setBrush(Qt::white);
        dc.drawPath(path);
    }

} // namespace

QRectF ScaleBarRect(const QRectF& area, int pictureWidth, double micronsPerPixelX)
{
    // Writing !(x > 0) also rejects NaN.
    if (area.isEmpty() || pictureWidth <= 0 || !(micronsPerPixelX > 0))
        return {};
    const double microns = store::RoundBarMicrons(micronsPerPixelX, pictureWidth);
    if (!(microns > 0))
        return {};
    // Suppose 100 microns at 0.5 microns per pixel: that is 200 picture pixels, which is 100 area
    // units when a 1000-pixel-wide picture is shown 500 wide.
    const double length = microns / micronsPerPixelX * area.width() / pictureWidth;
    // The bar's right end sits 12 units inside the area's right edge and its bottom 12 units above
    // the area's bottom edge.
    return QRectF(area.right() - kMargin - length, area.bottom() - kMargin - kBarHeight, length, kBarHeight);
}

void DrawScaleBar(QPainter& dc, const QRectF& area, int pictureWidth, double micronsPerPixelX)
{
    const QRectF bar = ScaleBarRect(area, pictureWidth, micronsPerPixelX);
    // The rectangle is empty whenever ScaleBarRect rejected its inputs, so nothing is drawn.
    if (bar.isEmpty())
        return;
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing, true);
    dc.setPen(QPen(QColor(0, 0, 0, 200), 1.5));
    dc.setBrush(Qt::white);
    dc.drawRect(bar);
    QFont font = dc.font();
    font.setPixelSize(14);
    font.setBold(true);
    dc.setFont(font);
    const QString label
        = QString::fromStdString(store::FormatLength(store::RoundBarMicrons(micronsPerPixelX, pictureWidth)));
    const double textWidth = QFontMetricsF(font).horizontalAdvance(label);
    // Centred over the bar, with its baseline 5 units above the bar's top.
    DrawOutlinedText(dc, QPointF(bar.center().x() - textWidth / 2, bar.top() - 5), label);
    dc.restore();
}

void DrawMeasureLine(QPainter& dc, QPointF a, QPointF b, const QString& label)
{
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing, true);
    // The wider dark line under the yellow one leaves a one-unit outline on each side.
    dc.setPen(QPen(QColor(0, 0, 0, 200), 4, Qt::SolidLine, Qt::RoundCap));
    dc.drawLine(a, b);
    dc.setPen(QPen(Qt::yellow, 2, Qt::SolidLine, Qt::RoundCap));
    dc.drawLine(a, b);
    if (!label.isEmpty()) {
        QFont font = dc.font();
        font.setPixelSize(14);
        font.setBold(true);
        dc.setFont(font);
        const QPointF middle = (a + b) / 2;
        // The label sits 8 units right of and 8 above the line's midpoint.
        DrawOutlinedText(dc, middle + QPointF(8, -8), label);
    }
    dc.restore();
}

const StoredScale& StoredScaleCache::Get(const std::string& path)
{
    const std::optional<store::FileIdentity> file = store::IdentifyFile(path);
    // A changed file at the same path has a new identity and is read again.
    if (path == m_path && file == m_file)
        return m_scale;
    // The key is stored before reading, so a failed read is cached too and not retried until the
    // path or file changes.
    m_path = path;
    m_file = file;
    m_scale = StoredScale {};
    // Only a plain file is opened: a link is not followed, a FIFO not waited on.
    struct stat st { };
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return m_scale;
    // The header alone gives the size.
    QImageReader reader(QString::fromStdString(path));
    const QSize size = reader.size();
    // A file whose header gives no positive size keeps the default scale.
    if (size.width() <= 0 || size.height() <= 0)
        return m_scale;
    m_scale.width = size.width();
    m_scale.height = size.height();
    // Without scale metadata the size is still kept and the microns per pixel stay at their
    // defaults.
    if (const std::optional<store::PictureScale> scale = store::ReadPictureScale(path)) {
        m_scale.micronsPerPixelX = scale->micronsPerPixelX;
        m_scale.micronsPerPixelY = scale->micronsPerPixelY;
    }
    return m_scale;
}

} // namespace ui
