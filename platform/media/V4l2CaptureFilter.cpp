/*
 * Builds a capture filter for a V4L2 camera. A v4l2src element reads the device path and feeds a
 * capsfilter, and the capsfilter's src pad is the single output pin, so the caps set on it decide
 * which format streams. The constructor turns the device's caps into a deduplicated capability
 * list, asks the device for its current format and applies the matching capability, or the first
 * one when none matches. Image and camera controls share one V4l2ControlSet on the same path, and
 * the still trigger answers E_NOTIMPL.
 */
#include "platform/media/V4l2CaptureFilter.h"

#include "platform/media/MediaLog.h"
#include "platform/media/V4l2Controls.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>

namespace media {

namespace {

    // A camera without a still output: a trigger has nothing to act on.
    class NoStillVideoControl : public IAMVideoControl {
    public:
        // Every mode request fails with E_NOTIMPL, whatever pin is passed.
        HRESULT SetMode(Pin*, long) override { return E_NOTIMPL; }
    };

    class FilterPages : public ISpecifyPropertyPages {
    public:
        HRESULT GetPages(std::vector<PropertyPage>& pages) override
        {
            pages = { PropertyPage::VideoProcAmp, PropertyPage::CameraControl };
            return S_OK;
        }
    };

    // Maps a V4L2 fourcc to a subtype and its raw GStreamer format, with MJPEG and JPEG both
    // becoming MJPG. Width, height and rate keep their defaults for the caller to fill. Any other
    // fourcc gives nullopt, so QueryDeviceFormat then reports no format.
    std::optional<VideoFormatDesc> FromPixelFormat(std::uint32_t pixelformat)
    {
        VideoFormatDesc f;
        switch (pixelformat) {
        case V4L2_PIX_FMT_YUYV:
            f.subtype = Guid::MEDIASUBTYPE_YUY2;
            break;
        case V4L2_PIX_FMT_MJPEG:
        case V4L2_PIX_FMT_JPEG:
            f.subtype = Guid::MEDIASUBTYPE_MJPG;
            break;
        case V4L2_PIX_FMT_NV12:
            f.subtype = Guid::MEDIASUBTYPE_NV12;
            break;
        case V4L2_PIX_FMT_YUV420:
            f.subtype = Guid::MEDIASUBTYPE_I420;
            break;
        case V4L2_PIX_FMT_BGR24:
            f.subtype = Guid::MEDIASUBTYPE_RGB24;
            break;
        default:
            return std::nullopt;
        }
        f.rawFormat = GstFormatForSubtype(f.subtype);
        return f;
    }

} // namespace

// Null caps give an empty list, and structures FormatFromStructure rejects are skipped. Entries
// stay in order of first appearance, and a later duplicate only replaces the entry in place.
std::vector<Capability> CapabilitiesFromCaps(GstCaps* caps)
{
    std::vector<Capability> list;
    if (!caps)
        return list;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        std::optional<VideoFormatDesc> f = FormatFromStructure(gst_caps_get_structure(caps, i));
        if (!f)
            continue;
        auto same = std::find_if(list.begin(), list.end(), [&](const Capability& c) {
            return c.format.subtype == f->subtype && c.format.rawFormat == f->rawFormat
                && c.format.width == f->width && c.format.height == f->height;
        });
        // Rates are compared by cross-multiplying in 64 bits, avoiding division and int overflow.
        // For example, 30/1 against a kept 15/1 gives 30*1 > 15*1, so the 30 fps entry replaces
        // the 15 fps one.
        if (same == list.end()) {
            list.push_back({ *f, MakeVideoMediaType(*f) });
        } else if (static_cast<gint64>(f->fpsNumerator) * same->format.fpsDenominator
            > static_cast<gint64>(same->format.fpsNumerator) * f->fpsDenominator) {
            *same = { *f, MakeVideoMediaType(*f) };
        }
    }
    return list;
}

std::optional<VideoFormatDesc> QueryDeviceFormat(const std::string& devicePath)
{
    // Opens its own descriptor, closed on return, independent of any stream on the node.
    platform::UniqueFd fd = OpenDeviceNode(devicePath);
    if (!fd)
        return std::nullopt;
    v4l2_format fmt {};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (const int error = XIoctl(fd.get(), VIDIOC_G_FMT, &fmt)) {
        qCDebug(lcMedia) << devicePath.c_str() << "VIDIOC_G_FMT:" << std::strerror(error);
        return std::nullopt;
    }
    std::optional<VideoFormatDesc> f = FromPixelFormat(fmt.fmt.pix.pixelformat);
    if (!f)
        return std::nullopt;
    f->width = static_cast<int>(fmt.fmt.pix.width);
    f->height = static_cast<int>(fmt.fmt.pix.height);
    v4l2_streamparm parm {};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // timeperframe is seconds per frame, so it is inverted into frames per second: 1/30 gives
    // fpsNumerator 30 and fpsDenominator 1. A failed ioctl or a zero numerator leaves the default
    // rate.
    if (XIoctl(fd.get(), VIDIOC_G_PARM, &parm) == 0 && parm.parm.capture.timeperframe.numerator > 0) {
        f->fpsNumerator = static_cast<int>(parm.parm.capture.timeperframe.denominator);
        f->fpsDenominator = static_cast<int>(parm.parm.capture.timeperframe.numerator);
    }
    return f;
}

V4l2CaptureFilter::V4l2CaptureFilter(std::string devicePath, GstCaps* deviceCaps)
    : CaptureFilter("camera")
    , m_path(std::move(devicePath))
    , m_controls(std::make_shared<V4l2ControlSet>(m_path))
{
    m_capabilities = CapabilitiesFromCaps(deviceCaps);
    GstElement* src = AddElement("v4l2src");
    m_capsFilter = AddElement("capsfilter");
    // Any failure here or at AddPin returns with m_valid still false, which IsValid reports to the
    // caller.
    if (!src || !m_capsFilter || !LinkChain({ src, m_capsFilter }))
        return;
    g_object_set(src, "device", m_path.c_str(), nullptr);
    GstPtr<GstPad> pad = StaticPad(m_capsFilter, "src");
    if (!AddPin(PinDirection::Output, Guid::PIN_CATEGORY_CAPTURE, "Capture", pad.get()))
        return;
    // Stream the device's own current format until another one is chosen.
    if (!m_capabilities.empty()) {
        // Index 0 is the fallback when the device cannot be queried or its current format matches
        // no capability.
        int index = 0;
        if (std::optional<VideoFormatDesc> current = QueryDeviceFormat(m_path)) {
            const int match = MatchCapability(m_capabilities, MakeVideoMediaType(*current));
            if (match >= 0)
                index = match;
        }
        m_streamFormat = m_capabilities[static_cast<std::size_t>(index)].format;
        ApplyFormat(m_streamFormat);
    }
    m_valid = true;
}

V4l2CaptureFilter::~V4l2CaptureFilter() { ShutDownBin(); }

// Only the capsfilter's caps change. A format CapsForFormat cannot express returns
// VFW_E_INVALIDMEDIATYPE and leaves the previous caps in place.
HRESULT V4l2CaptureFilter::ApplyFormat(const VideoFormatDesc& format)
{
    GstCapsPtr caps = CapsForFormat(format);
    if (!caps)
        return VFW_E_INVALIDMEDIATYPE;
    g_object_set(m_capsFilter, "caps", caps.get(), nullptr);
    return S_OK;
}

AM_MEDIA_TYPE V4l2CaptureFilter::CurrentMediaType()
{
    // Without capabilities m_streamFormat is never set, so the device is asked on each call. If
    // that also fails, an empty AM_MEDIA_TYPE is returned.
    if (m_capabilities.empty()) {
        if (std::optional<VideoFormatDesc> current = QueryDeviceFormat(m_path))
            return MakeVideoMediaType(*current);
        return AM_MEDIA_TYPE();
    }
    return MakeVideoMediaType(m_streamFormat);
}

std::shared_ptr<IAMVideoControl> V4l2CaptureFilter::QueryVideoControl()
{
    return std::make_shared<NoStillVideoControl>();
}

std::shared_ptr<IAMVideoProcAmp> V4l2CaptureFilter::QueryVideoProcAmp()
{
    return MakeVideoProcAmp(m_controls);
}

std::shared_ptr<IAMCameraControl> V4l2CaptureFilter::QueryCameraControl()
{
    return MakeCameraControl(m_controls);
}

std::shared_ptr<ISpecifyPropertyPages> V4l2CaptureFilter::QueryPropertyPages()
{
    return std::make_shared<FilterPages>();
}

std::shared_ptr<IAMStreamConfig> V4l2CaptureFilter::QueryStreamConfig(Guid category, Guid majortype)
{
    // Only the capture category with a video or unspecified major type gets a stream config; every
    // other combination gets nullptr.
    if (category != Guid::PIN_CATEGORY_CAPTURE
        || (majortype != Guid::MEDIATYPE_Video && majortype != Guid::Null))
        return nullptr;
    return MakeStreamConfig(true);
}

} // namespace media
