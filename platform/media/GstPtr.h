/*
 * Pairs each kind of GStreamer handle with the release call it needs, as unique_ptr deleters that
 * skip null. There are three ways to take ownership: AdoptSink for fresh objects that may be
 * floating, RefObject and RefCaps for borrowed objects that need a reference of their own, and a
 * plain constructor for a reference the caller already owns, such as one returned as new.
 * MappedVideoFrame applies the same scheme to a read mapping of a video buffer.
 */
#pragma once
// Owning handles for GStreamer objects: every reference the media layer takes is
// released by a destructor, on every path.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <memory>

namespace media {

struct GstObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            gst_object_unref(object);
    }
};
struct GstCapsUnref {
    void operator()(GstCaps* caps) const
    {
        if (caps)
            gst_caps_unref(caps);
    }
};
struct GstSampleUnref {
    void operator()(GstSample* sample) const
    {
        if (sample)
            gst_sample_unref(sample);
    }
};
struct GstMessageUnref {
    void operator()(GstMessage* message) const
    {
        if (message)
            gst_message_unref(message);
    }
};
struct GstIteratorFree {
    void operator()(GstIterator* it) const
    {
        if (it)
            gst_iterator_free(it);
    }
};
struct GstStructureFree {
    void operator()(GstStructure* s) const
    {
        if (s)
            gst_structure_free(s);
    }
};
struct GstBufferUnref {
    void operator()(GstBuffer* b) const
    {
        if (b)
            gst_buffer_unref(b);
    }
};
struct GFree {
    // g_free already ignores null, so this deleter has no check.
    void operator()(gpointer p) const { g_free(p); }
};

// GstPtr suits only GstObject-derived types; caps, samples, buffers and messages are mini objects
// and need the separate deleters above.
template <typename T> using GstPtr = std::unique_ptr<T, GstObjectUnref>;
using GstCapsPtr = std::unique_ptr<GstCaps, GstCapsUnref>;
using GstSamplePtr = std::unique_ptr<GstSample, GstSampleUnref>;
using GstBufferPtr = std::unique_ptr<GstBuffer, GstBufferUnref>;
using GstMessagePtr = std::unique_ptr<GstMessage, GstMessageUnref>;
using GstStructurePtr = std::unique_ptr<GstStructure, GstStructureFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;

// Takes ownership of a reference that may be floating (fresh from a factory).
template <typename T> GstPtr<T> AdoptSink(T* object)
{
    // gst_object_ref_sink takes over a floating reference, or adds one when the object is not
    // floating, so the GstPtr holds exactly one reference either way.
    if (object)
        gst_object_ref_sink(object);
    return GstPtr<T>(object);
}

// A new reference to an object we do not own.
template <typename T> GstPtr<T> RefObject(T* object)
{
    if (object)
        gst_object_ref(object);
    return GstPtr<T>(object);
}

inline GstCapsPtr RefCaps(GstCaps* caps)
{
    if (caps)
        gst_caps_ref(caps);
    return GstCapsPtr(caps);
}

// A video frame mapped for reading; unmapped by the destructor.
class MappedVideoFrame {
public:
    MappedVideoFrame(const GstVideoInfo* info, GstBuffer* buffer)
    {
        // A failed map leaves m_ok false. The destructor then skips the unmap, and operator bool
        // tells callers not to read. The C API takes a non-const info pointer.
        m_ok = gst_video_frame_map(&m_frame, const_cast<GstVideoInfo*>(info), buffer, GST_MAP_READ);
    }
    ~MappedVideoFrame()
    {
        if (m_ok)
            gst_video_frame_unmap(&m_frame);
    }
    MappedVideoFrame(const MappedVideoFrame&) = delete;
    MappedVideoFrame& operator=(const MappedVideoFrame&) = delete;

    explicit operator bool() const { return m_ok; }
    // These accessors read plane 0 only and mean something only after a successful map, so check
    // operator bool first.
    int Width() const { return GST_VIDEO_FRAME_WIDTH(&m_frame); }
    int Height() const { return GST_VIDEO_FRAME_HEIGHT(&m_frame); }
    int Stride() const { return GST_VIDEO_FRAME_PLANE_STRIDE(&m_frame, 0); }
    const guint8* Data() const { return static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&m_frame, 0)); }
    GstVideoFrame* Frame() { return &m_frame; }

private:
    GstVideoFrame m_frame {};
    bool m_ok = false;
};

} // namespace media
