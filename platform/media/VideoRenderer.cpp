#include "platform/media/VideoRenderer.h"

#include "platform/media/LiveJpegDecoder.h"
#include "platform/media/MediaFormat.h"
#include "platform/media/MediaLog.h"
#include "platform/media/VideoWindow.h"

#include <gst/app/gstappsink.h>

#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <memory>

namespace media {

namespace {

    GstCapsPtr FrameCaps(QSize size)
    {
        GstCapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr));
        if (!size.isEmpty())
            gst_caps_set_simple(
                caps.get(), "width", G_TYPE_INT, size.width(), "height", G_TYPE_INT, size.height(), nullptr);
        return caps;
    }

    // A frame handed to the window as it lies in the sink's buffer: the image
    // keeps the sample and its mapping until the window lets it go.
    struct MappedSample {
        GstSample* sample = nullptr;
        GstVideoFrame frame {};
    };

    void ReleaseMappedSample(void* info)
    {
        auto* mapped = static_cast<MappedSample*>(info);
        gst_video_frame_unmap(&mapped->frame);
        gst_sample_unref(mapped->sample);
        delete mapped;
    }

} // namespace

VideoRendererFilter::VideoRendererFilter()
    : GstFilter("video-renderer")
    , m_window(new VideoWindow())
    , m_mailbox(m_window->Mailbox())
{
    // JPEG frames are decoded at a reduction near the drawn size; then one element
    // converts and scales to the size the window draws at, picking the nearest
    // pixel as the window's own drawing did.
    GstElement* decoder = CreateLiveJpegDecoder();
    if (decoder)
        gst_bin_add(GST_BIN(Bin()), decoder);
    GstElement* convert = AddElement("videoconvertscale");
    GstElement* scaler = nullptr; // where there is no videoconvertscale
    if (convert) {
        g_object_set(convert, "add-borders", FALSE, nullptr);
        gst_util_set_object_arg(G_OBJECT(convert), "method", "nearest-neighbour");
    } else {
        convert = AddElement("videoconvert");
        scaler = AddElement("videoscale");
        if (scaler) {
            g_object_set(scaler, "add-borders", FALSE, nullptr);
            gst_util_set_object_arg(G_OBJECT(scaler), "method", "nearest-neighbour");
        }
    }
    GstElement* capsFilter = AddElement("capsfilter");
    GstElement* sink = AddElement("appsink");
    if (!decoder || !convert || !capsFilter || !sink)
        return;
    std::vector<GstElement*> chain = { decoder, convert };
    if (scaler)
        chain.push_back(scaler);
    chain.insert(chain.end(), { capsFilter, sink });
    if (!LinkChain(chain))
        return;
    g_object_set(capsFilter, "caps", FrameCaps(QSize()).get(), nullptr);
    // A frame is shown as it comes, not held back by the camera's latency (a whole
    // frame: a second for a camera at one frame a second): the pane shows the
    // latest frame, the one a still is made from.
    g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "emit-signals", TRUE, nullptr);
    g_signal_connect(sink, "new-sample", G_CALLBACK(&VideoRendererFilter::OnNewSample), this);
    m_input = StaticPad(decoder, "sink");
    // The size the frames are made at is settled with the caps, before the first
    // frame, and looked at again before each frame for the window's changes.
    m_decoder = RefObject(decoder);
    m_capsFilter = RefObject(capsFilter);
    gst_pad_add_probe(m_input.get(),
        static_cast<GstPadProbeType>(
            GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        &VideoRendererFilter::OnInput, this, nullptr);
    if (!AddPin(PinDirection::Input, Guid::Null, "Input", m_input.get()))
        return;
    m_valid = true;
}

VideoRendererFilter::~VideoRendererFilter()
{
    ShutDownBin(); // no frame arrives after this
    if (m_window) {
        if (QThread::currentThread() == m_window->thread())
            delete m_window.data();
        else
            m_window->deleteLater();
    }
}

// Streaming thread: new caps at the input give the camera's frame size, and with
// it the size the window wants its frames in; a buffer finds the window's wish as
// it is now. A hidden window wants none: its buffers are dropped here, before they
// are decoded, and only buffers (caps and the other events pass, so the stream is
// negotiated as it is when the window shows again).
GstPadProbeReturn VideoRendererFilter::OnInput(GstPad*, GstPadProbeInfo* info, gpointer self)
{
    auto* renderer = static_cast<VideoRendererFilter*>(self);
    if (!(GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM)) {
        if (renderer->m_mailbox->Hidden())
            return GST_PAD_PROBE_DROP;
        renderer->SizeFrames();
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    int width = 0, height = 0;
    const QSize source = FrameSizeOfCaps(caps, width, height) ? QSize(width, height) : QSize();
    renderer->m_sourceSize.store(source);
    renderer->SizeFrames();
    return GST_PAD_PROBE_OK;
}

// Streaming thread: the decoder's reduction and the scaler's caps for the size
// the window draws frames of the camera's size at, when it differs from the one
// set. Each takes effect with the next negotiation, before the next frame.
void VideoRendererFilter::SizeFrames()
{
    const QSize source = m_sourceSize.load();
    if (source.isEmpty())
        return; // nothing to size yet
    const QSize size = WantedFrameSize(source, m_mailbox->GetDrawnArea());
    if (m_appliedSize && *m_appliedSize == size)
        return;
    m_appliedSize = size;
    SetLiveJpegDrawnSize(m_decoder.get(), size);
    g_object_set(m_capsFilter.get(), "caps", FrameCaps(size).get(), nullptr);
}

// Streaming thread: one frame, posted to the window without a copy.
GstFlowReturn VideoRendererFilter::OnNewSample(GstElement* sink, gpointer self)
{
    auto* renderer = static_cast<VideoRendererFilter*>(self);
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample)
        return GST_FLOW_OK;
    GstVideoInfo info;
    auto* mapped = new MappedSample { sample, {} };
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))
        || !gst_video_frame_map(&mapped->frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        gst_sample_unref(sample);
        delete mapped;
        return GST_FLOW_OK;
    }
    GstVideoFrame& frame = mapped->frame;
    QImage view(static_cast<uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_FRAME_WIDTH(&frame),
        GST_VIDEO_FRAME_HEIGHT(&frame), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), QImage::Format_RGB32,
        &ReleaseMappedSample, mapped);
    QSize source = renderer->m_sourceSize.load();
    if (source.isEmpty())
        source = view.size();
    renderer->m_mailbox->Post(std::move(view), source);
    return GST_FLOW_OK;
}

void VideoRendererFilter::OnStopped() { }

void VideoRendererFilter::ApplyFlags()
{
    if (!m_window || m_fullScreen)
        return;
    const bool visible = m_window->isVisible();
    Qt::WindowFlags flags = Qt::Widget;
    if (!m_owner) {
        flags = Qt::Window;
        if (m_style == 0 && m_styleEx == WS_EX_TOPMOST_FULLSCREEN)
            flags |= Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    }
    if (m_window->windowFlags() != flags) {
        m_window->setParent(m_owner.data(), flags);
        if (visible)
            m_window->show();
    }
}

HRESULT VideoRendererFilter::PutOwner(QWidget* owner)
{
    if (!m_window)
        return E_FAIL;
    m_owner = owner;
    if (m_fullScreen)
        return S_OK; // takes effect when the full-screen mode ends
    const bool visible = m_window->isVisible();
    if (m_window->parentWidget() != owner) {
        m_window->setParent(owner, owner ? Qt::Widget : Qt::Window);
        if (visible)
            m_window->show();
    }
    ApplyFlags();
    return S_OK;
}

HRESULT VideoRendererFilter::PutWindowStyle(long style)
{
    m_style = style;
    ApplyFlags();
    return m_window ? S_OK : E_FAIL;
}

HRESULT VideoRendererFilter::PutWindowStyleEx(long styleEx)
{
    m_styleEx = styleEx;
    ApplyFlags();
    return m_window ? S_OK : E_FAIL;
}

HRESULT VideoRendererFilter::SetWindowPosition(long left, long top, long width, long height)
{
    if (!m_window)
        return E_FAIL;
    const QRect geometry(
        static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height));
    if (m_fullScreen)
        m_savedGeometry = geometry;
    else
        m_window->setGeometry(geometry);
    return S_OK;
}

HRESULT VideoRendererFilter::SetWindowForeground(long)
{
    if (!m_window)
        return E_FAIL;
    m_window->raise();
    return S_OK;
}

HRESULT VideoRendererFilter::PutVisible(long visible)
{
    if (!m_window)
        return E_FAIL;
    if (m_fullScreen)
        m_savedVisible = visible != OAFALSE;
    else
        m_window->setVisible(visible != OAFALSE);
    return S_OK;
}

HRESULT VideoRendererFilter::PutAutoShow(long autoShow)
{
    m_autoShow = autoShow != OAFALSE;
    return m_window ? S_OK : E_FAIL;
}

HRESULT VideoRendererFilter::PutFullScreenMode(long on)
{
    if (!m_window)
        return E_FAIL;
    const bool wantOn = on != OAFALSE;
    if (wantOn == m_fullScreen)
        return S_OK;
    if (wantOn) {
        m_savedGeometry = m_window->geometry();
        m_savedVisible = m_window->isVisible();
        m_savedKeepAspect = m_window->KeepAspect();
        m_fullScreen = true;
        m_window->setParent(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        m_window->SetKeepAspect(true);
        // The screen the video was on, covered also where no window manager
        // honours the full-screen state.
        QScreen* screen = m_owner ? m_owner->screen() : QGuiApplication::primaryScreen();
        if (screen)
            m_window->setGeometry(screen->geometry());
        m_window->showFullScreen();
        return S_OK;
    }
    m_fullScreen = false;
    m_window->hide();
    m_window->setWindowState(Qt::WindowNoState);
    m_window->setParent(m_owner.data(), m_owner ? Qt::Widget : Qt::Window);
    m_window->SetKeepAspect(m_savedKeepAspect);
    m_window->setGeometry(m_savedGeometry);
    ApplyFlags();
    m_window->setVisible(m_savedVisible);
    return S_OK;
}

} // namespace media
