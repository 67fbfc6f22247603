#include "platform/media/FrameMailbox.h"

#include "platform/media/Letterbox.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QRect>

#include <utility>

namespace media {

// The streaming thread reads the drawn area without waiting for anybody.
static_assert(std::atomic<QSize>::is_always_lock_free && std::atomic<qreal>::is_always_lock_free
    && std::atomic<bool>::is_always_lock_free);

// Frames are asked for at the size they are drawn, in device pixels: the
// letterbox is found in logical pixels, as the window paints it, and then scaled.
QSize WantedFrameSize(QSize source, const DrawnArea& area)
{
    if (source.isEmpty())
        return QSize();
    const QSize logical
        = area.keepAspect ? LetterboxRect(source, QRect(QPoint(), area.pane)).size() : area.pane;
    const QSize wanted(qRound(logical.width() * area.pixelRatio), qRound(logical.height() * area.pixelRatio));
    if (wanted.isEmpty() || (wanted.width() >= source.width() && wanted.height() >= source.height()))
        return QSize();
    return wanted;
}

FrameMailbox::FrameMailbox(QWidget* window)
    : m_window(window)
{
}

void FrameMailbox::Post(QImage image, QSize sourceSize)
{
    Frame replaced { std::move(image), sourceSize };
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::swap(replaced, m_newest);
    }
    replaced = Frame(); // back to the renderer's buffers, outside the lock
    // One wake-up at a time: newer frames replace the one it will find.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || m_wakePending.exchange(true))
        return;
    QMetaObject::invokeMethod(
        app,
        [mailbox = weak_from_this()] {
            if (const std::shared_ptr<FrameMailbox> alive = mailbox.lock())
                alive->Wake();
        },
        Qt::QueuedConnection);
}

void FrameMailbox::Wake()
{
    m_wakePending = false; // a frame posted from now on wakes the window again
    if (m_window)
        m_window->update();
}

FrameMailbox::Frame FrameMailbox::Newest() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_newest;
}

void FrameMailbox::Clear()
{
    Frame dropped;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::swap(dropped, m_newest);
    }
}

void FrameMailbox::SetDrawnArea(const DrawnArea& area)
{
    m_pane = area.pane;
    m_pixelRatio = area.pixelRatio;
    m_keepAspect = area.keepAspect;
}

DrawnArea FrameMailbox::GetDrawnArea() const
{
    DrawnArea area;
    area.pane = m_pane.load();
    area.pixelRatio = m_pixelRatio.load();
    area.keepAspect = m_keepAspect.load();
    return area;
}

} // namespace media
