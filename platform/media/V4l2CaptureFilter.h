#pragma once
// The capture filter of a V4L2 camera: v4l2src on the device node and a caps
// filter that selects the format; the capabilities come from the device's caps.
// Real cameras have no still output.
#include "platform/media/CaptureFilter.h"

#include <string>

namespace media {

class V4l2ControlSet;

class V4l2CaptureFilter : public CaptureFilter {
public:
    V4l2CaptureFilter(std::string devicePath, GstCaps* deviceCaps);
    ~V4l2CaptureFilter() override;
    bool IsValid() const { return m_valid; }

    AM_MEDIA_TYPE CurrentMediaType() override;

    std::shared_ptr<IAMVideoControl> QueryVideoControl() override;
    std::shared_ptr<IAMVideoProcAmp> QueryVideoProcAmp() override;
    std::shared_ptr<IAMCameraControl> QueryCameraControl() override;
    std::shared_ptr<ISpecifyPropertyPages> QueryPropertyPages() override;
    std::shared_ptr<IAMStreamConfig> QueryStreamConfig(Guid category, Guid majortype) override;

protected:
    HRESULT ApplyFormat(const VideoFormatDesc& format) override;

private:
    std::string m_path;
    GstElement* m_capsFilter = nullptr; // owned by the bin
    std::shared_ptr<V4l2ControlSet> m_controls;
    bool m_valid = false;
};

// One capability per (format, width, height) of the caps, at its highest rate, in
// the order of the caps.
std::vector<Capability> CapabilitiesFromCaps(GstCaps* caps);
// The device's current format (VIDIOC_G_FMT and VIDIOC_G_PARM); nullopt on failure.
std::optional<VideoFormatDesc> QueryDeviceFormat(const std::string& devicePath);

} // namespace media
