#pragma once
// The sample grabber: passes frames through as they come (raw video, or JPEG from an
// MJPG camera) and hands a frame over in the DIB layout (blue, green, red; rows
// padded to 4 bytes; bottom-up), to a callback on the streaming thread or from the
// kept latest frame; only a frame handed over is converted, a JPEG one decoded at
// full size. SampleCB receives the frame as it came.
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
    bool AcceptsJpeg() const override { return true; }

private:
    // A JPEG frame as it came, copied (the camera's buffer goes back at once).
    struct JpegFrame {
        std::vector<std::uint8_t> bytes;
        int width = 0;
        int height = 0;
    };

    static GstPadProbeReturn OnBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    void HandleBuffer(GstPad* pad, GstBuffer* buffer);
    void KeepJpeg(GstBuffer* buffer, int width, int height);
    // The caps of the frames passing (negotiated, or what the upstream sends).
    GstCapsPtr IncomingCaps() const;
    // Size of the frames the grabber hands over.
    bool FrameSize(int& width, int& height) const;

    bool m_valid = false;
    std::shared_ptr<GstPin> m_input;
    GstElement* m_pass = nullptr; // owned by the bin

    std::mutex m_lock; // guards the fields below (UI thread vs. streaming thread)
    bool m_bufferSamples = false;
    ISampleGrabberCB* m_callback = nullptr;
    long m_callbackWhich = 1;
    GstBufferPtr m_latest; // raw video, as it came
    GstCapsPtr m_latestCaps; // its caps
    JpegFrame m_latestJpeg; // JPEG, when m_hasJpeg
    bool m_hasJpeg = false;
    // Streaming thread only.
    JpegFrame m_spareJpeg; // the next kept JPEG frame is copied here, then swapped in
    std::vector<std::uint8_t> m_callbackFrame;
};

// Copies a mapped BGR frame into dib (bottom-up rows of DibStride(width, 24)).
void CopyToDib(const MappedVideoFrame& frame, std::uint8_t* dib);
// Converts a raw video frame of any format to BGR into dib, as CopyToDib lays it out.
bool ConvertToDib(const GstVideoInfo& info, GstBuffer* buffer, std::uint8_t* dib);
// Decodes a width x height JPEG frame at full size into dib, as CopyToDib lays it
// out; false for a frame that cannot be decoded (see JpegFrames.h).
bool DecodeJpegToDib(const std::uint8_t* data, std::size_t size, int width, int height, std::uint8_t* dib);

} // namespace media
