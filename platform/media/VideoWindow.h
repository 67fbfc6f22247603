#pragma once
// The widget that shows live video. The renderer hands it frames from its
// streaming thread as they come (appsink, max-buffers=1, drop=true, sync=false);
// the widget draws the newest one scaled to its rectangle, or, in the renderer's
// own full-screen mode, fitted into the screen with its aspect ratio kept. The
// widget tells the renderer the size it draws at, so that frames arrive already
// scaled and are drawn as they are: the renderer asks when the camera's frame size
// becomes known, the widget tells it again whenever its size or aspect mode changes.
#include <QImage>
#include <QMutex>
#include <QWidget>
#include <atomic>
#include <functional>

namespace media {

class VideoWindow : public QWidget {
    Q_OBJECT
public:
    explicit VideoWindow(QWidget* parent = nullptr);
    ~VideoWindow() override;

    // Streaming thread: presents the frame when window is still alive (it may be
    // destroyed on the user-interface thread at any time); false when it is gone.
    static bool PresentIfAlive(VideoWindow* window, QImage frame, QSize sourceSize);
    // Streaming thread: the camera's frames are now of size source; the window,
    // when still alive, makes its scale request for them at once (before the
    // first frame of that size).
    static void StreamSizeChangedIfAlive(VideoWindow* window, QSize source);

    // Streaming thread: the newest frame (RGB32), made from a camera frame of
    // sourceSize. Schedules a repaint.
    void PresentFrame(QImage frame, QSize sourceSize);
    // Drops the frame on show (the pane shows nothing until the next frame).
    void Clear();

    void SetKeepAspect(bool keepAspect);
    bool KeepAspect() const { return m_keepAspect; }

    // Frames painted since creation (benchmark and tests).
    quint64 FramesShown() const { return m_framesShown.load(); }
    QImage CurrentFrame() const;
    // The size of the camera frames behind the newest frame (empty when none).
    QSize SourceSize() const;

    // The size, in device pixels, that frames should arrive in (empty: as the
    // camera sends them). Called whenever the window's size or aspect mode changes
    // (user-interface thread) or the camera's frame size does (streaming thread),
    // never at the same time; the receiver ignores repeats.
    using ScaleRequest = std::function<void(QSize)>;
    void SetScaleRequest(ScaleRequest request);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect TargetRect(QSize source) const;
    // These two with m_lock held.
    QSize WantedFrameSize(QSize source) const;
    void RequestFrameSize() const;
    void UpdateScaleRequest();
    void KeepGeometry();

    mutable QMutex m_lock; // guards the fields up to m_scaleRequest
    QImage m_frame;
    QSize m_sourceSize; // behind the newest frame
    QSize m_streamSize; // of the camera's frames now
    QSize m_paneSize; // logical pixels
    qreal m_pixelRatio = 1.0;
    bool m_keepAspect = false; // written on the user-interface thread
    ScaleRequest m_scaleRequest;
    std::atomic<bool> m_updatePending { false };
    std::atomic<quint64> m_framesShown { 0 };
};

} // namespace media
