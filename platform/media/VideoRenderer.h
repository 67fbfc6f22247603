#pragma once
// The video renderer: decodes JPEG frames at a reduction near the size its window
// draws at (LiveJpegDecoder.h), converts what reaches it to BGRx at that size, and
// an appsink (one buffer, newest wins) posts each frame, without a copy, into the
// mailbox it shares with its VideoWindow (FrameMailbox.h). It takes raw video and
// JPEG. The renderer owns that window and moves it between hosts and to full
// screen on the graph's behalf.
//
// Threads: the window side runs on the user-interface thread. OnInput and
// OnNewSample run on the streaming thread and reach the window only through the
// mailbox; the frame size they set is theirs alone (m_appliedSize), read from the
// window's drawn area at each caps event and each frame, so no lock is held there
// while another is taken.
#include "platform/media/FilterGraph.h"
#include "platform/media/GstFilter.h"
#include "platform/media/VideoWindow.h"

#include <QPointer>
#include <QRect>

#include <atomic>
#include <memory>
#include <optional>

namespace media {

class VideoRendererFilter : public GstFilter {
public:
    VideoRendererFilter(); // user-interface thread: creates the window
    ~VideoRendererFilter() override;
    bool IsValid() const { return m_valid; }

    VideoWindow* Window() const { return m_window.data(); }
    void OnStopped() override;
    bool AcceptsJpeg() const override { return true; }

    // The video window side (user-interface thread).
    HRESULT PutOwner(QWidget* owner);
    HRESULT PutWindowStyle(long style);
    HRESULT PutWindowStyleEx(long styleEx);
    HRESULT SetWindowPosition(long left, long top, long width, long height);
    HRESULT SetWindowForeground(long focus);
    HRESULT PutVisible(long visible);
    HRESULT PutAutoShow(long autoShow);
    HRESULT PutFullScreenMode(long on);

private:
    static GstFlowReturn OnNewSample(GstElement* sink, gpointer self);
    static GstPadProbeReturn OnInput(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    void SizeFrames();
    void ApplyFlags();

    bool m_valid = false;
    GstPtr<GstPad> m_input;
    QPointer<VideoWindow> m_window;
    const std::shared_ptr<FrameMailbox> m_mailbox; // shared with the window
    // The two elements that make the frame size: the JPEG decoder's reduction and
    // the scaler's caps (streaming thread, once the renderer is built).
    GstPtr<GstElement> m_decoder;
    GstPtr<GstElement> m_capsFilter;
    std::optional<QSize> m_appliedSize; // streaming thread
    std::atomic<QSize> m_sourceSize { QSize() }; // the camera's frame size (streaming thread)
    QPointer<QWidget> m_owner;
    long m_style = WS_CHILD_CLIPSIBLINGS;
    long m_styleEx = 0;
    bool m_autoShow = false;
    // The renderer's own full-screen mode and what it returns to.
    bool m_fullScreen = false;
    QRect m_savedGeometry;
    bool m_savedVisible = false;
    bool m_savedKeepAspect = false;
};

} // namespace media
