#pragma once
// The sample grabber: passes frames through as they come (raw video, or JPEG from an
// MJPG camera) and hands a frame over in the DIB layout (blue, green, red; rows
// padded to 4 bytes; bottom-up), to a callback on the streaming thread or on
// request (GetCurrentBuffer); only a frame handed over is converted, a JPEG one
// decoded at full size. SampleCB receives the frame as it came.
//
// On request, the frame is the latest one that passed, handed over at once: a JPEG
// frame the latest whole one, kept as a copy of its bytes; a raw frame kept as a
// copy in the grabber's own buffer (the camera's buffer goes back at once: held,
// the camera would need one buffer more for it). A request converts that copy
// outside the lock while the stream goes on; a frame passing meanwhile is copied
// into a new buffer, the lent one freed once the request is done with it.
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
    void KeepRaw(GstBuffer* buffer, GstCaps* caps);
    void ForgetFrames(); // m_lock held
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
    GstCapsPtr m_rawCaps; // of the raw frames passing; null until one has passed
    GstVideoInfo m_rawInfo {}; // read from m_rawCaps, when m_rawInfoValid
    bool m_rawInfoValid = false;
    // Raw, when m_hasRaw: a copy of the latest frame laid out as m_rawInfo says.
    // Written only while no request holds a reference to it.
    GstBufferPtr m_latestRaw;
    bool m_hasRaw = false;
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
