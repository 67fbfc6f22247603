#include "platform/media/VideoWindow.h"

#include "platform/WindowProbe.h"
#include "platform/media/Letterbox.h"

#include <QHideEvent>
#include <QPainter>
#include <QRegion>
#include <QShowEvent>

namespace media {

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
    , m_mailbox(std::make_shared<FrameMailbox>(this))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    PublishDrawnArea();
}

VideoWindow::~VideoWindow()
{
    // The mailbox outlives the window: the renderer goes on posting into it, as
    // into a window that was never shown.
    m_mailbox->SetHidden(false);
}

void VideoWindow::setVisible(bool visible)
{
    if (!visible)
        platform::SettleFrameBeforeHide(this);
    QWidget::setVisible(visible);
    // Also shown inside a hidden window: hidden until that window shows.
    m_mailbox->SetHidden(!isVisible());
}

void VideoWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_mailbox->SetHidden(false);
}

void VideoWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A window minimised by the window system stays "visible" to Qt and gets its
    // frames: only the program's own hiding stops them, so that the video can
    // never stay frozen by a hide whose show the window system does not send.
    if (!event->spontaneous())
        m_mailbox->SetHidden(true);
}

void VideoWindow::SetOverlay(Overlay overlay)
{
    m_overlay = std::move(overlay);
    update();
}

void VideoWindow::Clear()
{
    m_mailbox->Clear();
    update();
}

void VideoWindow::SetKeepAspect(bool keepAspect)
{
    m_keepAspect = keepAspect;
    PublishDrawnArea();
    update();
}

QImage VideoWindow::CurrentFrame() const { return m_mailbox->Newest().image; }

QSize VideoWindow::SourceSize() const { return m_mailbox->Newest().sourceSize; }

QRect VideoWindow::TargetRect(QSize source) const
{
    return m_keepAspect ? LetterboxRect(source, rect()) : rect();
}

void VideoWindow::PublishDrawnArea()
{
    m_pixelRatio = devicePixelRatioF();
    m_mailbox->SetDrawnArea(DrawnArea { size(), m_pixelRatio, m_keepAspect });
}

void VideoWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PublishDrawnArea();
}

void VideoWindow::paintEvent(QPaintEvent*)
{
    const FrameMailbox::Frame newest = m_mailbox->Newest();
    const QImage& frame = newest.image;
    const QSize source = newest.sourceSize;
    QPainter painter(this);
    if (frame.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // Moved to a screen of another pixel ratio: frames of the new drawn size.
    if (devicePixelRatioF() != m_pixelRatio)
        PublishDrawnArea();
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
    if (m_overlay)
        m_overlay(painter, target, source.isEmpty() ? frame.size() : source);
    ++m_framesShown;
}

} // namespace media
