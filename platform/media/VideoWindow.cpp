#include "platform/media/VideoWindow.h"

#include "platform/media/Letterbox.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QPainter>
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

bool VideoWindow::PresentIfAlive(VideoWindow* window, QImage frame)
{
    QMutexLocker lock(&LiveLock());
    if (!window || LiveWindows().count(window) == 0)
        return false;
    window->PresentFrame(std::move(frame));
    return true;
}

void VideoWindow::PresentFrame(QImage frame)
{
    {
        QMutexLocker lock(&m_lock);
        m_frame = std::move(frame);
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
    }
    update();
}

void VideoWindow::SetKeepAspect(bool keepAspect)
{
    m_keepAspect = keepAspect;
    update();
}

QImage VideoWindow::CurrentFrame() const
{
    QMutexLocker lock(&m_lock);
    return m_frame;
}

void VideoWindow::paintEvent(QPaintEvent*)
{
    m_updatePending = false;
    const QImage frame = CurrentFrame();
    QPainter painter(this);
    if (frame.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    if (m_keepAspect) {
        const QRect target = LetterboxRect(frame.size(), rect());
        painter.fillRect(rect(), Qt::black);
        painter.drawImage(target, frame);
    } else {
        painter.drawImage(rect(), frame);
    }
    ++m_framesShown;
}

} // namespace media
