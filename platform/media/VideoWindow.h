#pragma once
// The widget that shows live video. The renderer posts frames into the window's
// mailbox (FrameMailbox.h) from its streaming thread as they come (appsink,
// max-buffers=1, drop=true, sync=false); the widget, woken on its own thread,
// draws the newest one scaled to its rectangle, or, in the renderer's own
// full-screen mode, fitted into the screen with its aspect ratio kept. The widget
// tells the renderer, through the mailbox's drawn area, where it draws, so that
// frames arrive already scaled and are drawn as they are: the renderer reads the
// area when the camera's frame size becomes known and again at each frame.
//
// While the widget is hidden (by itself, or with the window it lies in: the main
// window's pane while a stored picture is shown large), it tells the renderer so
// through the mailbox, and the renderer decodes nothing for it. Shown again, it
// draws the frame it had until the next one, decoded at once, replaces it: one
// frame interval at most, without a black flash at every return. A widget never
// shown nor hidden (a renderer nobody has placed yet) gets its frames, and so does
// the mailbox of one destroyed (FrameMailbox.h).
//
// Threads: everything here runs on the user-interface thread; the mailbox is
// what the streaming thread shares.
#include "platform/media/FrameMailbox.h"

#include <QImage>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

namespace media {

class VideoWindow : public QWidget {
    Q_OBJECT
public:
    explicit VideoWindow(QWidget* parent = nullptr);
    ~VideoWindow() override;

    // Where the renderer posts frames and reads the drawn area; it may outlive
    // the window.
    std::shared_ptr<FrameMailbox> Mailbox() const { return m_mailbox; }

    // Drops the frame on show (the pane shows nothing until the next frame).
    void Clear();

    void SetKeepAspect(bool keepAspect);
    bool KeepAspect() const { return m_keepAspect; }

    // Frames painted since creation (benchmark and tests).
    quint64 FramesShown() const { return m_framesShown.load(); }
    // The newest frame posted (null when none) and the size of the camera frame
    // behind it (empty when none).
    QImage CurrentFrame() const;
    QSize SourceSize() const;

    // Drawn over each frame: the painter, where the frame is drawn and the size of
    // the camera frame behind it (what the windows measure with). Empty: nothing.
    using Overlay = std::function<void(QPainter&, const QRect& target, QSize source)>;
    void SetOverlay(Overlay overlay);

    // As a window of its own (full screen), it settles its frame before it hides.
    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QRect TargetRect(QSize source) const;
    // Tells the renderer the size, pixel ratio and aspect mode drawn in now.
    void PublishDrawnArea();

    const std::shared_ptr<FrameMailbox> m_mailbox;
    qreal m_pixelRatio = 1.0; // as last published
    bool m_keepAspect = false;
    std::atomic<quint64> m_framesShown { 0 };
    Overlay m_overlay;
};

} // namespace media
