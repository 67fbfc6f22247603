#pragma once
// What both capture filters (a V4L2 camera, the virtual microscope) share: the list
// of formats as capabilities, the format being streamed, and the stream
// configuration over them.
#include "platform/media/GstFilter.h"
#include "platform/media/MediaFormat.h"

#include <vector>

namespace media {

struct Capability {
    VideoFormatDesc format;
    AM_MEDIA_TYPE mediaType;
};

class CaptureFilter : public GstFilter {
public:
    const std::vector<Capability>& Capabilities() const { return m_capabilities; }
    // The current format as the stream configuration reports it.
    virtual AM_MEDIA_TYPE CurrentMediaType() = 0;
    // Chooses the capability of the type's width and |height| (the same subtype
    // preferred) while the filter is not running.
    HRESULT SetFormat(const AM_MEDIA_TYPE& mt);
    GstCapsPtr OutputCaps(const GstPin& pin) const override;
    const VideoFormatDesc& StreamFormat() const { return m_streamFormat; }

protected:
    explicit CaptureFilter(const char* binName);
    // Makes the bin stream the format; called while stopped.
    virtual HRESULT ApplyFormat(const VideoFormatDesc& format) = 0;
    // The stream configuration object over this filter.
    std::shared_ptr<IAMStreamConfig> MakeStreamConfig(bool withPropertyPage);

    std::vector<Capability> m_capabilities;
    VideoFormatDesc m_streamFormat;
};

// Index of the capability a type asks for (width and |height|, the same subtype
// preferred); -1 when no capability has that size.
int MatchCapability(const std::vector<Capability>& capabilities, const AM_MEDIA_TYPE& mt);

} // namespace media
