#include "platform/media/VideoWindow.h"

#include "platform/media/Letterbox.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QPainter>
#include <QRegion>
#include <set>

namespace media {

namespace {

    // The windows alive now. A streaming thread presents to a window only under this
    // lock, and a window leaves the set under it before it is destroyed, so a frame
    // never reaches a window that is going away.
    QMutex& LiveLock()
    {
        static QMutex lock;
        return lock;
    }
    std::set<const VideoWindow*>& LiveWindows()
    {
        static std::set<const VideoWindow*> windows;
        return windows;
    }

} // namespace

// Where a frame of the given size lands in rect with its aspect ratio kept.
QRect LetterboxRect(const QSize& frame, const QRect& rect)
{
    if (frame.isEmpty() || rect.isEmpty())
        return rect;
    QSize fitted = frame.scaled(rect.size(), Qt::KeepAspectRatio);
    return QRect(rect.x() + (rect.width() - fitted.width()) / 2,
        rect.y() + (rect.height() - fitted.height()) / 2, fitted.width(), fitted.height());
}

VideoWindow::VideoWindow(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    QMutexLocker lock(&LiveLock());
    LiveWindows().insert(this);
}

VideoWindow::~VideoWindow()
{
    QMutexLocker lock(&LiveLock());
    LiveWindows().erase(this);
}

bool VideoWindow::PresentIfAlive(VideoWindow* window, QImage frame, QSize sourceSize)
{
    QMutexLocker lock(&LiveLock());
    if (!window || LiveWindows().count(window) == 0)
        return false;
    window->PresentFrame(std::move(frame), sourceSize);
    return true;
}

void VideoWindow::PresentFrame(QImage frame, QSize sourceSize)
{
    {
        QMutexLocker lock(&m_lock);
        m_frame = std::move(frame);
        m_sourceSize = sourceSize;
    }
    // One repaint request at a time: newer frames replace the pending one.
    if (!m_updatePending.exchange(true))
        QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

void VideoWindow::Clear()
{
    {
        QMutexLocker lock(&m_lock);
        m_frame = QImage();
        m_sourceSize = QSize();
    }
    update();
}

void VideoWindow::SetKeepAspect(bool keepAspect)
{
    m_keepAspect = keepAspect;
    UpdateScaleRequest(SourceSize());
    update();
}

QImage VideoWindow::CurrentFrame() const
{
    QMutexLocker lock(&m_lock);
    return m_frame;
}

QSize VideoWindow::SourceSize() const
{
    QMutexLocker lock(&m_lock);
    return m_sourceSize;
}

void VideoWindow::SetScaleRequest(ScaleRequest request)
{
    m_scaleRequest = std::move(request);
    m_requested = QSize(-1, -1);
    UpdateScaleRequest(SourceSize());
}

QRect VideoWindow::TargetRect(QSize source) const
{
    return m_keepAspect ? LetterboxRect(source, rect()) : rect();
}

// Frames are asked for at the size they are drawn, in device pixels; never larger
// than the camera sends them (scaling up costs the same wherever it is done).
void VideoWindow::UpdateScaleRequest(QSize source)
{
    if (!m_scaleRequest || source.isEmpty())
        return;
    const qreal ratio = devicePixelRatioF();
    const QSize logical = TargetRect(source).size();
    QSize wanted(qRound(logical.width() * ratio), qRound(logical.height() * ratio));
    if (wanted.isEmpty() || (wanted.width() >= source.width() && wanted.height() >= source.height()))
        wanted = QSize();
    if (wanted == m_requested)
        return;
    m_requested = wanted;
    m_scaleRequest(wanted);
}

void VideoWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    UpdateScaleRequest(SourceSize());
}

void VideoWindow::paintEvent(QPaintEvent*)
{
    m_updatePending = false;
    QImage frame;
    QSize source;
    {
        QMutexLocker lock(&m_lock);
        frame = m_frame;
        source = m_sourceSize;
    }
    QPainter painter(this);
    if (frame.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    UpdateScaleRequest(source);
    const QRect target = TargetRect(source.isEmpty() ? frame.size() : source);
    if (m_keepAspect) {
        // Only the bars: the picture covers the rest.
        const QRegion bars = QRegion(rect()).subtracted(QRegion(target));
        for (const QRect& bar : bars)
            painter.fillRect(bar, Qt::black);
    }
    // A frame already at the drawn size is copied as it is; one from before the
    // last resize is scaled until frames of the new size arrive.
    painter.drawImage(target, frame);
    ++m_framesShown;
}

} // namespace media
