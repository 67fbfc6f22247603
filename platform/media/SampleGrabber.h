#pragma once
// The sample grabber: passes frames through as they come and hands a frame over in
// the DIB layout (blue, green, red; rows padded to 4 bytes; bottom-up), to a
// callback on the streaming thread or from the kept latest sample; only a frame
// handed over is converted. SampleCB receives the frame as it came.
#include "platform/media/GstFilter.h"

#include <mutex>
#include <vector>

namespace media {

class SampleGrabberFilter : public GstFilter, public ISampleGrabber {
public:
    SampleGrabberFilter();
    ~SampleGrabberFilter() override;
    bool IsValid() const { return m_valid; }

    std::shared_ptr<ISampleGrabber> QuerySampleGrabber() override;
    GstCapsPtr OutputCaps(const GstPin& pin) const override;

    HRESULT SetMediaType(const AM_MEDIA_TYPE& mt) override;
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE& mt) override;
    HRESULT SetBufferSamples(bool buffer) override;
    HRESULT SetOneShot(bool oneShot) override;
    HRESULT SetCallback(ISampleGrabberCB* callback, long which) override;
    HRESULT GetCurrentBuffer(long* size, std::uint8_t* buffer) override;
    // A stopped graph has no current frame: the kept one goes (a camera that died
    // must not hand out its last picture as a new one).
    void OnStopped() override;

private:
    static GstPadProbeReturn OnBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    void HandleBuffer(GstPad* pad, GstBuffer* buffer);
    // Size of the frames the grabber hands over (from negotiated or expected caps).
    bool FrameSize(int& width, int& height) const;

    bool m_valid = false;
    std::shared_ptr<GstPin> m_input;
    GstElement* m_pass = nullptr; // owned by the bin

    std::mutex m_lock; // guards the fields below (UI thread vs. streaming thread)
    bool m_bufferSamples = false;
    ISampleGrabberCB* m_callback = nullptr;
    long m_callbackWhich = 1;
    GstSamplePtr m_latest;
    std::vector<std::uint8_t> m_callbackFrame; // streaming thread only
};

// Copies a mapped BGR frame into dib (bottom-up rows of DibStride(width, 24)).
void CopyToDib(const MappedVideoFrame& frame, std::uint8_t* dib);
// Converts a raw video frame of any format to BGR into dib, as CopyToDib lays it out.
bool ConvertToDib(const GstVideoInfo& info, GstBuffer* buffer, std::uint8_t* dib);

} // namespace media
