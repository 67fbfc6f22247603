#pragma once
// Filters and pins of the media layer. A filter is a GStreamer bin with ghost pads
// for its pins; the interfaces a filter offers are asked for with the Query*
// functions, which give null when the filter lacks that interface.
#include "platform/media/MediaTypes.h"

#include <memory>
#include <string>
#include <vector>

namespace media {

class Filter;
class ISpecifyPropertyPages;

enum class PinDirection { Input, Output };

class Pin {
public:
    virtual ~Pin() = default;
    virtual PinDirection QueryDirection() const = 0;
    virtual Guid Category() const = 0; // PIN_CATEGORY_* for outputs, Null for inputs
    virtual Filter* OwnerFilter() const = 0; // never null while the filter lives
    virtual std::shared_ptr<Pin> ConnectedTo() const = 0; // null when not connected
    virtual const std::string& Name() const = 0;
};

// --- interfaces ---------------------------------------------------------------

struct VIDEO_STREAM_CONFIG_CAPS {
    std::int32_t MinOutputWidth = 0, MinOutputHeight = 0;
    std::int32_t MaxOutputWidth = 0, MaxOutputHeight = 0;
    std::int64_t MinFrameInterval = 0, MaxFrameInterval = 0; // 100 ns units
};

// Stream configuration of a capture output: its formats as capabilities, the
// current one, and setting one (only while the pin is not connected).
class IAMStreamConfig {
public:
    virtual ~IAMStreamConfig() = default;
    virtual HRESULT GetFormat(AM_MEDIA_TYPE& mt) = 0;
    virtual HRESULT SetFormat(const AM_MEDIA_TYPE& mt) = 0;
    virtual HRESULT GetNumberOfCapabilities(int& count, int& size) = 0;
    virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE& mt, VIDEO_STREAM_CONFIG_CAPS* caps) = 0;
    // Its property pages (the format list), null when it offers none.
    virtual std::shared_ptr<ISpecifyPropertyPages> QueryPropertyPages() { return nullptr; }
};

constexpr long VideoControlFlag_Trigger = 8;

class IAMVideoControl {
public:
    virtual ~IAMVideoControl() = default;
    // SetMode(stillPin, VideoControlFlag_Trigger): the still output sends exactly one frame.
    virtual HRESULT SetMode(Pin* pin, long mode) = 0;
};

// Property flags as the settings file stores them.
constexpr long Flags_Auto = 1;
constexpr long Flags_Manual = 2;

enum VideoProcAmpProperty {
    VideoProcAmp_Brightness = 0,
    VideoProcAmp_Contrast = 1,
    VideoProcAmp_Hue = 2,
    VideoProcAmp_Saturation = 3,
    VideoProcAmp_Sharpness = 4,
    VideoProcAmp_Gamma = 5,
    VideoProcAmp_ColorEnable = 6,
    VideoProcAmp_WhiteBalance = 7,
    VideoProcAmp_BacklightCompensation = 8,
    VideoProcAmp_Gain = 9,
};
enum CameraControlProperty {
    CameraControl_Pan = 0,
    CameraControl_Tilt = 1,
    CameraControl_Roll = 2,
    CameraControl_Zoom = 3,
    CameraControl_Exposure = 4,
    CameraControl_Iris = 5,
    CameraControl_Focus = 6,
};

// Value/flags pairs over the device's controls. Set applies the automatic mode
// first and the manual value after it. Exposure is log2 of seconds here.
class IAMVideoProcAmp {
public:
    virtual ~IAMVideoProcAmp() = default;
    virtual HRESULT Get(long property, long& value, long& flags) = 0;
    virtual HRESULT Set(long property, long value, long flags) = 0;
    virtual HRESULT GetRange(long property, long& min, long& max, long& step, long& def, long& capsFlags) = 0;
};
class IAMCameraControl {
public:
    virtual ~IAMCameraControl() = default;
    virtual HRESULT Get(long property, long& value, long& flags) = 0;
    virtual HRESULT Set(long property, long value, long flags) = 0;
    virtual HRESULT GetRange(long property, long& min, long& max, long& step, long& def, long& capsFlags) = 0;
};

// The property pages an object offers (see PropertyPages.h for the frame).
enum class PropertyPage { VideoProcAmp, CameraControl, StreamFormat };
class ISpecifyPropertyPages {
public:
    virtual ~ISpecifyPropertyPages() = default;
    virtual HRESULT GetPages(std::vector<PropertyPage>& pages) = 0;
};

// Called by the sample grabber on the streaming thread.
class ISampleGrabberCB {
public:
    virtual ~ISampleGrabberCB() = default;
    virtual HRESULT SampleCB(double sampleTime, void* sample) = 0;
    virtual HRESULT BufferCB(double sampleTime, std::uint8_t* buffer, long length) = 0;
};

// The sample grabber accepts only RGB24 video and hands frames over in the DIB
// layout: blue, green, red; rows padded to 4 bytes; rows bottom-up.
class ISampleGrabber {
public:
    virtual ~ISampleGrabber() = default;
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE& mt) = 0;
    virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE& mt) = 0; // VFW_E_NOT_CONNECTED when not
    virtual HRESULT SetBufferSamples(bool buffer) = 0;
    virtual HRESULT SetOneShot(bool oneShot) = 0;
    // which: 0 = SampleCB, 1 = BufferCB. The callback object must outlive the graph.
    virtual HRESULT SetCallback(ISampleGrabberCB* callback, long which) = 0;
    // Copies the latest frame (buffering on) into buffer; *size in: capacity (bytes),
    // out: bytes copied. buffer null: *size receives the frame size.
    // VFW_E_WRONG_STATE when no frame has passed yet; never waits for a frame.
    virtual HRESULT GetCurrentBuffer(long* size, std::uint8_t* buffer) = 0;
};

// --- filters ------------------------------------------------------------------

class Filter {
public:
    virtual ~Filter() = default;
    virtual std::vector<std::shared_ptr<Pin>> EnumPins() = 0;
    virtual std::shared_ptr<IAMVideoControl> QueryVideoControl() { return nullptr; }
    virtual std::shared_ptr<IAMVideoProcAmp> QueryVideoProcAmp() { return nullptr; }
    virtual std::shared_ptr<IAMCameraControl> QueryCameraControl() { return nullptr; }
    virtual std::shared_ptr<ISpecifyPropertyPages> QueryPropertyPages() { return nullptr; }
    virtual std::shared_ptr<ISampleGrabber> QuerySampleGrabber() { return nullptr; }
    // The stream configuration of the output of the given category, for the given
    // major type (MEDIATYPE_Interleaved is answered by no camera).
    virtual std::shared_ptr<IAMStreamConfig> QueryStreamConfig(Guid /*category*/, Guid /*majortype*/)
    {
        return nullptr;
    }
    const std::string& Name() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }

private:
    std::string m_name;
};

// The sample grabber (null when it cannot be made).
std::shared_ptr<Filter> CreateSampleGrabber();
// The video renderer: draws into a VideoWindow (null when it cannot be made).
std::shared_ptr<Filter> CreateVideoRenderer();

// Where CreateSampleGrabber and CreateVideoRenderer get their filters when one is
// set; the program sets none and gets the media layer's own.
class FilterSource {
public:
    virtual ~FilterSource() = default;
    virtual std::shared_ptr<Filter> MakeSampleGrabber() = 0;
    virtual std::shared_ptr<Filter> MakeVideoRenderer() = 0;
};
// source must outlive its use; null goes back to the media layer's own filters.
void SetFilterSource(FilterSource* source);

} // namespace media
