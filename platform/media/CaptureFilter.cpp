/*
 * Holds what the capture filters share: a list of capabilities, the format being streamed, and a
 * stream configuration object. SetFormat checks a requested media type and matches it to a
 * capability with MatchCapability. It refuses a JPEG/raw switch on a connected output. It records
 * the format only when the subclass's ApplyFormat succeeds, and OutputCaps builds the output caps
 * from that recorded format. MakeStreamConfig hands out a StreamConfig that holds a shared_ptr to
 * the filter, so the filter lives at least as long as any configuration object.
 */
#include "platform/media/CaptureFilter.h"

#include "platform/media/MediaLog.h"

#include <cstdlib>

namespace media {

namespace {

    // The stream configuration: a view onto the filter that keeps it alive.
    class StreamConfig : public IAMStreamConfig,
                         public ISpecifyPropertyPages,
                         public std::enable_shared_from_this<StreamConfig> {
    public:
        // withPropertyPage decides whether QueryPropertyPages returns this object or null.
        StreamConfig(std::shared_ptr<CaptureFilter> filter, bool withPropertyPage)
            : m_filter(std::move(filter))
            , m_withPropertyPage(withPropertyPage)
        {
        }
        HRESULT GetFormat(AM_MEDIA_TYPE& mt) override
        {
            mt = m_filter->CurrentMediaType();
            // A current type with no format block is reported as a failure, though mt is still
            // overwritten.
            return mt.format ? S_OK : E_FAIL;
        }
        HRESULT SetFormat(const AM_MEDIA_TYPE& mt) override { return m_filter->SetFormat(mt); }
        HRESULT GetNumberOfCapabilities(int& count, int& size) override
        {
            count = static_cast<int>(m_filter->Capabilities().size());
            size = static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS));
            return S_OK;
        }
        HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE& mt, VIDEO_STREAM_CONFIG_CAPS* caps) override
        {
            const auto& list = m_filter->Capabilities();
            // An index past the end gives S_FALSE, not an error code, and mt and caps are left
            // untouched.
            if (index < 0 || index >= static_cast<int>(list.size()))
                return S_FALSE;
            const Capability& cap = list[static_cast<std::size_t>(index)];
            mt = cap.mediaType;
            if (caps) {
                *caps = VIDEO_STREAM_CONFIG_CAPS();
                // Each capability is one fixed size, so minimum and maximum are equal.
                caps->MinOutputWidth = caps->MaxOutputWidth = cap.format.width;
                // The stored height may be negative, so its absolute value is reported.
                caps->MinOutputHeight = caps->MaxOutputHeight = std::abs(cap.format.height);
                caps->MinFrameInterval = caps->MaxFrameInterval
                    = FrameInterval(cap.format.fpsNumerator, cap.format.fpsDenominator);
            }
            return S_OK;
        }
        std::shared_ptr<ISpecifyPropertyPages> QueryPropertyPages() override
        {
            if (!m_withPropertyPage)
                return nullptr;
            // This aliasing constructor shares ownership with this StreamConfig but points at its
            // ISpecifyPropertyPages base, so the page interface keeps the whole object and the
            // filter alive.
            return std::shared_ptr<ISpecifyPropertyPages>(shared_from_this(), this);
        }
        HRESULT GetPages(std::vector<PropertyPage>& pages) override
        {
            pages = { PropertyPage::StreamFormat };
            return S_OK;
        }

    private:
        std::shared_ptr<CaptureFilter> m_filter;
        bool m_withPropertyPage;
    };

    bool IsJpeg(Guid subtype) { return subtype == Guid::MEDIASUBTYPE_MJPG; }

} // namespace

CaptureFilter::CaptureFilter(const char* binName)
    : GstFilter(binName)
{
}

// Width must match exactly and height by absolute value. An exact subtype match wins, else the
// first capability of that size. Example: with [640x480 YUY2, 640x480 MJPG, 1280x720 MJPG], a
// request for 640x-480 MJPG gives 1, 640x480 NV12 gives 0, and 800x600 gives -1.
int MatchCapability(const std::vector<Capability>& capabilities, const AM_MEDIA_TYPE& mt)
{
    if (!mt.format)
        return -1;
    const int width = mt.format->bmiHeader.biWidth;
    const int height = std::abs(mt.format->bmiHeader.biHeight);
    int sameSize = -1;
    for (std::size_t i = 0; i < capabilities.size(); ++i) {
        const VideoFormatDesc& f = capabilities[i].format;
        if (f.width != width || std::abs(f.height) != height)
            continue;
        if (f.subtype == mt.subtype)
            return static_cast<int>(i);
        if (sameSize < 0)
            sameSize = static_cast<int>(i);
    }
    return sameSize;
}

HRESULT CaptureFilter::SetFormat(const AM_MEDIA_TYPE& mt)
{
    // Formats change only while stopped; ApplyFormat relies on that.
    if (IsRunning())
        return VFW_E_NOT_STOPPED;
    if (mt.majortype != Guid::MEDIATYPE_Video || mt.formattype != Guid::FORMAT_VideoInfo || !mt.format)
        return VFW_E_INVALIDMEDIATYPE;
    const int index = MatchCapability(m_capabilities, mt);
    if (index < 0)
        return VFW_E_INVALIDMEDIATYPE;
    const VideoFormatDesc& chosen = m_capabilities[static_cast<std::size_t>(index)].format;
    // A linked output keeps its converters: it cannot switch between JPEG and raw.
    if (IsConnected() && IsJpeg(chosen.subtype) != IsJpeg(m_streamFormat.subtype)) {
        qCDebug(lcMedia) << "format change between JPEG and raw refused on a linked capture output";
        return VFW_E_INVALIDMEDIATYPE;
    }
    const HRESULT hr = ApplyFormat(chosen);
    // On failure m_streamFormat keeps the old format, so OutputCaps still matches what the bin
    // streams.
    if (SUCCEEDED(hr))
        m_streamFormat = chosen;
    return hr;
}

GstCapsPtr CaptureFilter::OutputCaps(const GstPin&) const { return CapsForFormat(m_streamFormat); }

std::shared_ptr<IAMStreamConfig> CaptureFilter::MakeStreamConfig(bool withPropertyPage)
{
    // The cast brings the base's shared_from_this back to CaptureFilter. It requires the filter to
    // be owned by a shared_ptr already.
    auto self = std::static_pointer_cast<CaptureFilter>(shared_from_this());
    return std::make_shared<StreamConfig>(std::move(self), withPropertyPage);
}

} // namespace media
