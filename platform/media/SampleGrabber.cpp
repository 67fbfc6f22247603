/*
 * Wraps an identity element whose output pad carries a buffer probe, so every frame passes on
 * untouched while HandleBuffer looks at it on the streaming thread. For each frame it snapshots
 * the callback and buffering settings under m_lock, keeps a copy (KeepJpeg or KeepRaw) when
 * buffering is on, and converts it to a bottom-up BGR DIB only when BufferCB wants one.
 * GetCurrentBuffer copies out the kept frame's reference under the same lock and converts it
 * afterwards, so the stream is never held up by a request. CopyToDib, ConvertToDib and
 * DecodeJpegToDib share one DIB layout: rows of DibStride(width, 24) bytes, last picture row
 * first.
 */
#include "platform/media/SampleGrabber.h"

#include "platform/media/JpegFrames.h"
#include "platform/media/MediaFormat.h"
#include "platform/media/MediaLog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace media {

// The frame must already be BGR, 3 bytes per pixel, and dib must hold height rows of
// DibStride(width, 24). Example: width 5 gives 15 pixel bytes per row; with rows padded to 4 bytes
// the stride is 16, so one pad byte per row is zeroed.
void CopyToDib(const MappedVideoFrame& frame, std::uint8_t* dib)
{
    const int width = frame.Width();
    const int height = frame.Height();
    const std::size_t dibStride = static_cast<std::size_t>(DibStride(width, 24));
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        const guint8* src = frame.Data() + static_cast<std::ptrdiff_t>(y) * frame.Stride();
        // Source row y lands in DIB row height-1-y, so the top picture row is written last in
        // memory.
        std::uint8_t* dst = dib + static_cast<std::size_t>(height - 1 - y) * dibStride;
        std::memcpy(dst, src, rowBytes);
        std::memset(dst + rowBytes, 0, dibStride - rowBytes);
    }
}

SampleGrabberFilter::SampleGrabberFilter()
    : GstFilter("sample-grabber")
{
    // Frames pass through as they come; only a frame that is handed over is
    // converted to BGR.
    m_pass = AddElement("identity");
    // Without identity m_valid stays false, and IsValid reports the filter as unusable.
    if (!m_pass)
        return;
    g_object_set(m_pass, "silent", TRUE, nullptr);
    GstPtr<GstPad> sink = StaticPad(m_pass, "sink");
    GstPtr<GstPad> src = StaticPad(m_pass, "src");
    // The probe sits after identity on its output pad and gets this filter as its user data.
    gst_pad_add_probe(src.get(), GST_PAD_PROBE_TYPE_BUFFER, &SampleGrabberFilter::OnBuffer, this, nullptr);
    m_input = AddPin(PinDirection::Input, Guid::Null, "Input", sink.get());
    if (!m_input)
        return;
    if (!AddPin(PinDirection::Output, Guid::Null, "Output", src.get()))
        return;
    // Reached only once the element and both pins exist.
    m_valid = true;
}

SampleGrabberFilter::~SampleGrabberFilter() { ShutDownBin(); }

std::shared_ptr<ISampleGrabber> SampleGrabberFilter::QuerySampleGrabber()
{
    // Aliasing constructor: the result shares ownership of the whole filter but points at its
    // ISampleGrabber part.
    return std::shared_ptr<ISampleGrabber>(shared_from_this(), this);
}

HRESULT SampleGrabberFilter::SetMediaType(const AM_MEDIA_TYPE& mt)
{
    // Only video RGB24 is accepted; the type is checked, not stored, and frames handed over are
    // BGR whatever the input.
    if (mt.majortype != Guid::MEDIATYPE_Video || mt.subtype != Guid::MEDIASUBTYPE_RGB24)
        return VFW_E_INVALIDMEDIATYPE;
    return S_OK;
}

GstCapsPtr SampleGrabberFilter::IncomingCaps() const
{
    // Negotiated caps once the stream has run; before that, what the upstream sends.
    GstPtr<GstPad> src = StaticPad(m_pass, "src");
    GstCapsPtr current(gst_pad_get_current_caps(src.get()));
    if (current)
        return current;
    // Before negotiation, the connected output pin's owner is asked what it would send.
    auto peer = m_input ? std::dynamic_pointer_cast<GstPin>(m_input->ConnectedTo()) : nullptr;
    return peer ? peer->Owner()->OutputCaps(*peer) : nullptr;
}

bool SampleGrabberFilter::FrameSize(int& width, int& height) const
{
    GstCapsPtr caps = IncomingCaps();
    return FrameSizeOfCaps(caps.get(), width, height);
}

// Video of the incoming size, raw or JPEG as it reaches the grabber.
GstCapsPtr SampleGrabberFilter::OutputCaps(const GstPin&) const
{
    GstCapsPtr incoming = IncomingCaps();
    const char* name = IsJpegCaps(incoming.get()) ? "image/jpeg" : "video/x-raw";
    int width = 0, height = 0;
    // Size unknown: caps carry only the media name, so any size can connect.
    if (!FrameSizeOfCaps(incoming.get(), width, height))
        return GstCapsPtr(gst_caps_new_empty_simple(name));
    return GstCapsPtr(
        gst_caps_new_simple(name, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, nullptr));
}

HRESULT SampleGrabberFilter::GetConnectedMediaType(AM_MEDIA_TYPE& mt)
{
    if (!m_input || !m_input->ConnectedTo())
        return VFW_E_NOT_CONNECTED;
    int width = 0, height = 0;
    if (!FrameSize(width, height))
        return VFW_E_NOT_CONNECTED;
    VideoFormatDesc f;
    // Reported as RGB24 at the incoming size even for JPEG input, since handed-over frames are
    // always decoded or converted to BGR.
    f.subtype = Guid::MEDIASUBTYPE_RGB24;
    f.width = width;
    f.height = height;
    f.fpsNumerator = 0;
    mt = MakeVideoMediaType(f);
    return S_OK;
}

HRESULT SampleGrabberFilter::SetBufferSamples(bool buffer)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_bufferSamples = buffer;
    // Dropping the kept frames makes a later GetCurrentBuffer return VFW_E_WRONG_STATE instead of
    // an old picture.
    if (!buffer)
        ForgetFrames();
    return S_OK;
}

void SampleGrabberFilter::OnStopped()
{
    std::lock_guard<std::mutex> lock(m_lock);
    ForgetFrames();
}

void SampleGrabberFilter::ForgetFrames()
{
    m_rawCaps.reset();
    m_rawInfoValid = false;
    m_latestRaw.reset();
    m_hasRaw = false;
    m_hasJpeg = false;
}

// Only continuous mode is supported.
HRESULT SampleGrabberFilter::SetOneShot(bool oneShot) { return oneShot ? E_NOTIMPL : S_OK; }

HRESULT SampleGrabberFilter::SetCallback(ISampleGrabberCB* callback, long which)
{
    // 0 selects SampleCB with the buffer as it came; 1 selects BufferCB with a DIB.
    if (which != 0 && which != 1)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    m_callback = callback;
    m_callbackWhich = which;
    return S_OK;
}

HRESULT SampleGrabberFilter::GetCurrentBuffer(long* size, std::uint8_t* buffer)
{
    if (!size)
        return E_POINTER;
    JpegFrame jpeg;
    GstBufferPtr raw;
    GstVideoInfo rawInfo;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Nothing to hand over when buffering is off or no frame has been kept yet.
        if (!m_bufferSamples || (!m_hasRaw && !m_hasJpeg))
            return VFW_E_WRONG_STATE;
        jpeg.width = m_hasJpeg ? m_latestJpeg.width : GST_VIDEO_INFO_WIDTH(&m_rawInfo);
        jpeg.height = m_hasJpeg ? m_latestJpeg.height : GST_VIDEO_INFO_HEIGHT(&m_rawInfo);
        // Example: 640 x 480 gives a stride of 1920 and a frame of 921600 bytes.
        const long frameSize = static_cast<long>(DibStride(jpeg.width, 24) * jpeg.height);
        // A null buffer asks only for the size needed.
        if (!buffer) {
            *size = frameSize;
            return S_OK;
        }
        if (*size < frameSize)
            return E_OUTOFMEMORY;
        // Converted or decoded outside the lock: the stream goes on meanwhile.
        if (m_hasJpeg) {
            jpeg.bytes = m_latestJpeg.bytes;
        } else {
            // The extra reference makes m_latestRaw non-writable, so KeepRaw copies the next frame
            // into a new buffer instead of overwriting this one during conversion.
            raw.reset(gst_buffer_ref(m_latestRaw.get())); // lent: the next frame goes elsewhere
            rawInfo = m_rawInfo;
        }
    }
    const bool converted = raw
        ? ConvertToDib(rawInfo, raw.get(), buffer)
        : DecodeJpegToDib(jpeg.bytes.data(), jpeg.bytes.size(), jpeg.width, jpeg.height, buffer);
    if (!converted)
        return E_FAIL;
    *size = static_cast<long>(DibStride(jpeg.width, 24) * jpeg.height);
    return S_OK;
}

// A width x height JPEG is decoded straight into dib, with pad bytes zeroed afterwards.
bool DecodeJpegToDib(const std::uint8_t* data, std::size_t size, int width, int height, std::uint8_t* dib)
{
    const std::ptrdiff_t stride = DibStride(width, 24);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    JpegTarget target;
    // The decoder starts at the last DIB row and steps back by the stride, so its top-down rows
    // come out bottom-up; width 5, height 2 starts at dib + 16.
    target.rows = dib + (height - 1) * stride; // bottom-up
    target.stride = -stride;
    target.width = width;
    target.height = height;
    target.layout = JpegTarget::Layout::Bgr;
    JpegFrameDecoder decoder;
    if (!decoder.Decode(data, size, width, height, 8, target))
        return false;
    for (int y = 0; y < height; ++y)
        std::memset(dib + y * stride + static_cast<std::ptrdiff_t>(rowBytes), 0,
            static_cast<std::size_t>(stride) - rowBytes);
    return true;
}

bool ConvertToDib(const GstVideoInfo& info, GstBuffer* buffer, std::uint8_t* dib)
{
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    MappedVideoFrame in(&info, buffer);
    if (!in)
        return false;
    // Already BGR: the mapped frame is copied without a converter.
    if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGR) {
        CopyToDib(in, dib);
        return true;
    }
    GstVideoInfo bgr;
    if (!gst_video_info_set_format(
            &bgr, GST_VIDEO_FORMAT_BGR, static_cast<guint>(width), static_cast<guint>(height)))
        return false;
    // The converter wants the same timing on both sides.
    GST_VIDEO_INFO_FPS_N(&bgr) = GST_VIDEO_INFO_FPS_N(&info);
    GST_VIDEO_INFO_FPS_D(&bgr) = GST_VIDEO_INFO_FPS_D(&info);
    GST_VIDEO_INFO_PAR_N(&bgr) = GST_VIDEO_INFO_PAR_N(&info);
    GST_VIDEO_INFO_PAR_D(&bgr) = GST_VIDEO_INFO_PAR_D(&info);
    // The BGR intermediate buffer and the converter are made and freed on each call.
    GstBufferPtr converted(gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&bgr), nullptr));
    if (!converted)
        return false;
    {
        GstVideoFrame out {};
        if (!gst_video_frame_map(&out, &bgr, converted.get(), GST_MAP_WRITE))
            return false;
        GstVideoConverter* converter
            = gst_video_converter_new(const_cast<GstVideoInfo*>(&info), &bgr, nullptr);
        if (converter) {
            gst_video_converter_frame(converter, in.Frame(), &out);
            gst_video_converter_free(converter);
        }
        // Unmapped before checking the converter, so the failure path leaves nothing mapped.
        gst_video_frame_unmap(&out);
        if (!converter)
            return false;
    }
    MappedVideoFrame rows(&bgr, converted.get());
    if (!rows)
        return false;
    CopyToDib(rows, dib);
    return true;
}

GstPadProbeReturn SampleGrabberFilter::OnBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self)
{
    static_cast<SampleGrabberFilter*>(self)->HandleBuffer(pad, GST_PAD_PROBE_INFO_BUFFER(info));
    // Always OK: the grabber never holds back or changes a frame.
    return GST_PAD_PROBE_OK;
}

// Streaming thread: a copy of a whole JPEG frame becomes the kept one (a frame
// cut short would not decode; the one before it stays).
void SampleGrabberFilter::KeepJpeg(GstBuffer* buffer, int width, int height)
{
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    // A cut-short JPEG is skipped and the kept one stays; the bytes are copied into the spare
    // before locking, so the lock covers only the swap, and the old frame becomes the spare whose
    // storage is reused.
    const bool whole = LooksComplete(map.data, map.size);
    if (whole) {
        m_spareJpeg.bytes.assign(map.data, map.data + map.size);
        m_spareJpeg.width = width;
        m_spareJpeg.height = height;
    }
    gst_buffer_unmap(buffer, &map);
    if (!whole)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    std::swap(m_latestJpeg, m_spareJpeg);
    m_hasJpeg = true;
    // Only one kind of frame is kept at a time; a JPEG clears the raw copy.
    m_rawCaps.reset();
    m_rawInfoValid = false;
    m_latestRaw.reset();
    m_hasRaw = false;
}

// Streaming thread: the frame is copied into the grabber's buffer, laid out as its
// caps say (the camera's buffer may have rows of its own length). A buffer lent to
// a request is not written: the copy goes to a new one.
void SampleGrabberFilter::KeepRaw(GstBuffer* buffer, GstCaps* caps)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Caps are compared by pointer; new caps re-read the video info and invalidate the raw frame
    // kept under the old ones.
    if (m_rawCaps.get() != caps) {
        m_rawCaps = RefCaps(caps);
        m_rawInfoValid = gst_video_info_from_caps(&m_rawInfo, caps);
        m_hasRaw = false;
    }
    m_hasJpeg = false;
    if (!m_rawInfoValid)
        return;
    MappedVideoFrame in(&m_rawInfo, buffer);
    if (!in)
        return; // a frame too short for its caps: the one before stays
    const gsize frameBytes = GST_VIDEO_INFO_SIZE(&m_rawInfo);
    // The kept buffer is reused unless a request still holds it (not writable) or the frame size
    // changed.
    if (!m_latestRaw || !gst_buffer_is_writable(m_latestRaw.get())
        || gst_buffer_get_size(m_latestRaw.get()) != frameBytes)
        m_latestRaw.reset(gst_buffer_new_allocate(nullptr, frameBytes, nullptr));
    GstVideoFrame out {};
    // A failed allocation or mapping leaves no raw frame to hand over.
    m_hasRaw = m_latestRaw && gst_video_frame_map(&out, &m_rawInfo, m_latestRaw.get(), GST_MAP_WRITE);
    if (!m_hasRaw)
        return;
    m_hasRaw = gst_video_frame_copy(&out, in.Frame());
    gst_video_frame_unmap(&out);
}

// Streaming thread.
void SampleGrabberFilter::HandleBuffer(GstPad* pad, GstBuffer* buffer)
{
    if (!buffer)
        return;
    ISampleGrabberCB* callback = nullptr;
    long which = 1;
    bool keep = false;
    {
        // Settings are read once per frame; a change made while this frame is handled takes effect
        // from the next one.
        std::lock_guard<std::mutex> lock(m_lock);
        callback = m_callback;
        which = m_callbackWhich;
        keep = m_bufferSamples;
    }
    if (!callback && !keep)
        return;
    GstCapsPtr caps(gst_pad_get_current_caps(pad));
    // A frame on a pad without current caps is neither kept nor passed to a callback.
    if (!caps)
        return;
    const bool jpeg = IsJpegCaps(caps.get());
    int width = 0, height = 0;
    // A JPEG's size comes from its caps, since the bytes are not parsed here.
    if (jpeg && !FrameSizeOfCaps(caps.get(), width, height))
        return;
    if (keep && jpeg) {
        KeepJpeg(buffer, width, height);
    } else if (keep) {
        KeepRaw(buffer, caps.get());
    }
    if (!callback)
        return;
    // PTS in nanoseconds becomes seconds: 1500000000 gives 1.5; a frame without PTS reports 0.
    const double sampleTime
        = GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<double>(GST_BUFFER_PTS(buffer)) / GST_SECOND : 0.0;
    if (which == 0) {
        callback->SampleCB(sampleTime, buffer);
        return;
    }
    GstVideoInfo info;
    if (!jpeg) {
        if (!gst_video_info_from_caps(&info, caps.get()))
            return;
        width = GST_VIDEO_INFO_WIDTH(&info);
        height = GST_VIDEO_INFO_HEIGHT(&info);
    }
    // Reused from frame to frame, so the data passed to BufferCB is overwritten by the next frame.
    m_callbackFrame.resize(static_cast<std::size_t>(DibStride(width, 24) * height));
    bool converted = false;
    if (jpeg) {
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            converted = DecodeJpegToDib(map.data, map.size, width, height, m_callbackFrame.data());
            gst_buffer_unmap(buffer, &map);
        }
    } else {
        converted = ConvertToDib(info, buffer, m_callbackFrame.data());
    }
    if (!converted)
        return;
    callback->BufferCB(sampleTime, m_callbackFrame.data(), static_cast<long>(m_callbackFrame.size()));
}

} // namespace media
