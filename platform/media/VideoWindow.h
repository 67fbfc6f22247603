#pragma once
// The widget that shows live video. The renderer hands it frames from its
// streaming thread (appsink, max-buffers=1, drop=true); the widget draws the newest
// one scaled to its rectangle, or, in the renderer's own full-screen mode, fitted
// into the screen with its aspect ratio kept.
#include <QImage>
#include <QMutex>
#include <QWidget>
#include <atomic>

namespace media {

class VideoWindow : public QWidget {
    Q_OBJECT
public:
    explicit VideoWindow(QWidget* parent = nullptr);
    ~VideoWindow() override;

    // Streaming thread: presents the frame when window is still alive (it may be
    // destroyed on the user-interface thread at any time); false when it is gone.
    static bool PresentIfAlive(VideoWindow* window, QImage frame);

    // Streaming thread: the newest frame (RGB32). Schedules a repaint.
    void PresentFrame(QImage frame);
    // Drops the frame on show (the pane shows nothing until the next frame).
    void Clear();

    void SetKeepAspect(bool keepAspect);
    bool KeepAspect() const { return m_keepAspect; }

    // Frames painted since creation (benchmark and tests).
    quint64 FramesShown() const { return m_framesShown.load(); }
    QImage CurrentFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    mutable QMutex m_lock;
    QImage m_frame;
    bool m_keepAspect = false;
    std::atomic<bool> m_updatePending { false };
    std::atomic<quint64> m_framesShown { 0 };
};

} // namespace media
