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
    KeepGeometry();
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

void VideoWindow::StreamSizeChangedIfAlive(VideoWindow* window, QSize source)
{
    QMutexLocker live(&LiveLock());
    if (!window || LiveWindows().count(window) == 0)
        return;
    QMutexLocker lock(&window->m_lock);
    window->m_streamSize = source;
    window->RequestFrameSize();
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
    {
        QMutexLocker lock(&m_lock);
        m_keepAspect = keepAspect;
    }
    UpdateScaleRequest();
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
    QMutexLocker lock(&m_lock);
    m_scaleRequest = std::move(request);
    RequestFrameSize();
}

QRect VideoWindow::TargetRect(QSize source) const
{
    return m_keepAspect ? LetterboxRect(source, rect()) : rect();
}

// Frames are asked for at the size they are drawn, in device pixels; never larger
// than the camera sends them (scaling up costs the same wherever it is done).
QSize VideoWindow::WantedFrameSize(QSize source) const
{
    if (source.isEmpty())
        return QSize();
    const QSize logical
        = m_keepAspect ? LetterboxRect(source, QRect(QPoint(), m_paneSize)).size() : m_paneSize;
    const QSize wanted(qRound(logical.width() * m_pixelRatio), qRound(logical.height() * m_pixelRatio));
    if (wanted.isEmpty() || (wanted.width() >= source.width() && wanted.height() >= source.height()))
        return QSize();
    return wanted;
}

// User-interface thread: the size and pixel ratio the streaming thread reads.
void VideoWindow::KeepGeometry()
{
    QMutexLocker lock(&m_lock);
    m_paneSize = size();
    m_pixelRatio = devicePixelRatioF();
}

// m_lock held, so that requests from both threads reach the renderer in the
// order of the changes behind them.
void VideoWindow::RequestFrameSize() const
{
    if (m_scaleRequest && !m_streamSize.isEmpty())
        m_scaleRequest(WantedFrameSize(m_streamSize));
}

void VideoWindow::UpdateScaleRequest()
{
    QMutexLocker lock(&m_lock);
    RequestFrameSize();
}

void VideoWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    KeepGeometry();
    UpdateScaleRequest();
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
    // Moved to a screen of another pixel ratio: frames of the new drawn size.
    if (devicePixelRatioF() != m_pixelRatio) {
        KeepGeometry();
        UpdateScaleRequest();
    }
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
