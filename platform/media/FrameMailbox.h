#pragma once
// The live frames' way from the video renderer to its window. The renderer and the
// window each hold the mailbox (shared_ptr), so either may go first: a window
// destroyed while frames still come leaves the renderer posting into a mailbox
// nobody reads, and a renderer torn down leaves the window drawing its last frame.
//
// Threads: Post runs on the renderer's streaming thread; the window reads the
// newest frame on the user-interface thread, woken there by a queued call that
// holds the mailbox only weakly. m_lock guards the newest frame alone and is held
// only while it is exchanged, never while another lock is taken. The drawn area is
// written by the window (user-interface thread) and read on the streaming thread
// without a lock: each of its values is atomic on its own, so a frame made while
// the window changes two of them at once may be sized by a mix; the renderer looks
// again at each frame, and the next one has them all. Whether the window is hidden
// is one more such value: the renderer makes no frames for a hidden window.
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

namespace media {

// Where the window draws frames: its size in logical pixels, the pixel ratio of
// its screen, and whether it keeps the frames' aspect ratio (black bars).
struct DrawnArea {
    QSize pane;
    qreal pixelRatio = 1.0;
    bool keepAspect = false;
};

// The size, in device pixels, that frames made from camera frames of size source
// should arrive in to be drawn in area as they are; empty: as the camera sends
// them (unknown source, empty pane, or a drawn size that covers the source:
// scaling up costs the same wherever it is done).
QSize WantedFrameSize(QSize source, const DrawnArea& area);

class FrameMailbox : public std::enable_shared_from_this<FrameMailbox> {
public:
    // The newest frame (RGB32) with the size of the camera frame it was made from.
    struct Frame {
        QImage image;
        QSize sourceSize;
    };

    // Made with make_shared on the user-interface thread; window is repainted
    // whenever a frame comes (nothing happens when it is gone).
    explicit FrameMailbox(QWidget* window);

    // Streaming thread: the newest frame, replacing the one before (released here,
    // with no lock held). Wakes the window's thread unless a wake-up is pending.
    void Post(QImage image, QSize sourceSize);

    // User-interface thread.
    Frame Newest() const;
    void Clear(); // the window shows nothing until the next frame

    void SetDrawnArea(const DrawnArea& area); // user-interface thread
    DrawnArea GetDrawnArea() const; // any thread

    // The window is hidden (itself or with a window it is in): the renderer drops
    // the camera's frames before it decodes them, and the newest frame stays as it
    // was until the window shows again. Set on the user-interface thread.
    void SetHidden(bool hidden) { m_hidden = hidden; }
    bool Hidden() const { return m_hidden.load(); } // any thread

private:
    void Wake(); // user-interface thread

    mutable std::mutex m_lock; // guards m_newest
    Frame m_newest;
    std::atomic<bool> m_wakePending { false };
    const QPointer<QWidget> m_window; // read on the user-interface thread only
    std::atomic<QSize> m_pane { QSize() };
    std::atomic<qreal> m_pixelRatio { 1.0 };
    std::atomic<bool> m_keepAspect { false };
    std::atomic<bool> m_hidden { false };
};

} // namespace media
