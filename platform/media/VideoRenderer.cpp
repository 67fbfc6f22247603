#include "platform/media/VideoRenderer.h"

#include "platform/media/MediaLog.h"
#include "platform/media/VideoWindow.h"

#include <gst/app/gstappsink.h>

#include <QGuiApplication>
#include <QScreen>
#include <QThread>

namespace media {

VideoRendererFilter::VideoRendererFilter()
    : GstFilter("video-renderer")
    , m_window(new VideoWindow())
{
    GstElement* convert = AddElement("videoconvert");
    GstElement* capsFilter = AddElement("capsfilter");
    GstElement* sink = AddElement("appsink");
    if (!convert || !capsFilter || !sink || !LinkChain({ convert, capsFilter, sink }))
        return;
    GstCapsPtr bgrx(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr));
    g_object_set(capsFilter, "caps", bgrx.get(), nullptr);
    g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", TRUE, "emit-signals", TRUE, nullptr);
    g_signal_connect(sink, "new-sample", G_CALLBACK(&VideoRendererFilter::OnNewSample), this);
    if (!testing::GetFaults().noRendererInputPin) {
        GstPtr<GstPad> pad = StaticPad(convert, "sink");
        if (!AddPin(PinDirection::Input, Guid::Null, "Input", pad.get()))
            return;
    }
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

// Streaming thread: one frame, copied out of the sample into the window's image.
GstFlowReturn VideoRendererFilter::OnNewSample(GstElement* sink, gpointer self)
{
    auto* renderer = static_cast<VideoRendererFilter*>(self);
    GstSamplePtr sample(gst_app_sink_pull_sample(GST_APP_SINK(sink)));
    if (!sample)
        return GST_FLOW_OK;
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get())))
        return GST_FLOW_OK;
    MappedVideoFrame frame(&info, gst_sample_get_buffer(sample.get()));
    if (!frame)
        return GST_FLOW_OK;
    const QImage view(frame.Data(), frame.Width(), frame.Height(), frame.Stride(), QImage::Format_RGB32);
    VideoWindow::PresentIfAlive(renderer->m_window.data(), view.copy());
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
