/*
 * Defines a GStreamer base-transform element that decodes JPEG camera frames into BGRx and passes
 * raw video through untouched. It decodes at the smallest libjpeg reduction (full, half, quarter
 * or eighth) whose picture still covers the drawn size. Caps negotiation decides the reduction:
 * TransformCaps offers BGRx of any size for JPEG input, FixateCaps picks the reduced size from the
 * drawn size that SetLiveJpegDrawnSize stores, and SetCaps works the reduction back out of the
 * agreed output size. Transform then decodes each buffer into an output buffer from the pool
 * chosen in DecideAllocation. A change of drawn size renegotiates the source pad, so later frames
 * decode at the new reduction.
 */
#include "platform/media/LiveJpegDecoder.h"

#include "platform/media/GstPtr.h"
#include "platform/media/JpegFrames.h"

#include <gst/base/gstbasetransform.h>
#include <gst/video/gstvideopool.h>
#include <gst/video/video.h>

#include <atomic>

namespace media {

namespace {

    // Counts decode attempts, whole or refused, across every instance of the element. Relaxed
    // order is enough because the counter is read only for its value.
    std::atomic<unsigned long long> framesDecoded { 0 };

    // What the element knows besides its GStreamer state.
    struct Decoding {
        std::atomic<QSize> drawn { QSize() }; // set from any thread, read on the streaming thread
        // The negotiated stream (streaming thread).
        int width = 0;
        int height = 0;
        // Stays 8 (full size) until SetCaps finds the reduction; raw video passing through never
        // uses it.
        int eighths = 8;
        // Holds the output layout from the negotiated output caps; Transform maps output buffers
        // with it.
        GstVideoInfo out {};
        JpegFrameDecoder decoder;
    };

    // GstBaseTransform must come first so GObject casts work. Decoding sits behind a pointer
    // because GObject zero-fills instances and runs no C++ constructors, so the atomic and the
    // decoder are built with new in init and deleted in Finalize.
    struct TvLiveJpegDecoder {
        GstBaseTransform parent;
        Decoding* decoding;
    };

    struct TvLiveJpegDecoderClass {
        GstBaseTransformClass parent;
    };

    // Also defines tv_live_jpeg_decoder_parent_class, which is used to chain finalize and
    // decide_allocation.
    G_DEFINE_TYPE(TvLiveJpegDecoder, tv_live_jpeg_decoder, GST_TYPE_BASE_TRANSFORM)

    Decoding& DecodingOf(gpointer element)
    {
        return *reinterpret_cast<TvLiveJpegDecoder*>(element)->decoding;
    }

    // The sink pad takes JPEG, or raw video with any caps features; the source pad gives raw video
    // only.
    GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE(
        "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("image/jpeg; video/x-raw(ANY)"));
    GstStaticPadTemplate srcTemplate
        = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw(ANY)"));

    bool IsJpeg(const GstStructure* s) { return gst_structure_has_name(s, "image/jpeg"); }

    // A structure of the given name with any size and the frame rate of from.
    GstStructure* AnySizeLike(const char* name, const GstStructure* from)
    {
        // Open width and height ranges leave the size to fixation, and copying the framerate keeps
        // the rate the same on both sides.
        GstStructure* s = gst_structure_new(name, "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height",
            GST_TYPE_INT_RANGE, 1, G_MAXINT, nullptr);
        if (const GValue* rate = gst_structure_get_value(from, "framerate"))
            gst_structure_set_value(s, "framerate", rate);
        return s;
    }

    // Raw video in system memory that may be BGRx: what a JPEG frame decodes to.
    bool CanBeDecoded(const GstStructure* s, GstCapsFeatures* features)
    {
        // Structures with ANY features or system memory qualify; any other caps features are
        // refused.
        if (features && !gst_caps_features_is_any(features)
            && !gst_caps_features_is_equal(features, GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY))
            return false;
        GstStructurePtr bgrx(gst_structure_new("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr));
        // This is true when s allows BGRx, for example when it has no format field or a format
        // list that contains BGRx.
        return gst_structure_can_intersect(s, bgrx.get());
    }

    // JPEG decodes to BGRx of any size (fixed by FixateCaps); raw stays as it is.
    GstCaps* TransformCaps(GstBaseTransform*, GstPadDirection direction, GstCaps* caps, GstCaps* filter)
    {
        GstCaps* result = gst_caps_new_empty();
        for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
            const GstStructure* s = gst_caps_get_structure(caps, i);
            GstCapsFeatures* features = gst_caps_get_features(caps, i);
            // Going downstream, a JPEG structure becomes BGRx of any size at the same rate. Its
            // caps features are not carried over.
            if (direction == GST_PAD_SINK && IsJpeg(s)) {
                GstStructure* decoded = AnySizeLike("video/x-raw", s);
                gst_structure_set(decoded, "format", G_TYPE_STRING, "BGRx", nullptr);
                result = gst_caps_merge_structure(result, decoded);
                continue;
            }
            // The element never outputs JPEG, so a JPEG structure on the source side maps to
            // nothing.
            if (IsJpeg(s))
                continue; // not on the source side
            // Raw video maps to itself in both directions, which is passthrough. Going upstream,
            // raw output that may be BGRx in system memory could also come from JPEG of any size,
            // so that is offered too.
            result = gst_caps_merge_structure_full(
                result, gst_structure_copy(s), features ? gst_caps_features_copy(features) : nullptr);
            if (direction == GST_PAD_SRC && CanBeDecoded(s, features))
                result = gst_caps_merge_structure(result, AnySizeLike("image/jpeg", s));
        }
        if (filter) {
            // The filter comes first in the intersection, so the peer's order of preference is
            // kept.
            GstCaps* both = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
            gst_caps_unref(result);
            result = both;
        }
        return result;
    }

    // A JPEG stream decodes at the reduction that covers the drawn size; raw
    // video keeps its caps (and passes through).
    GstCaps* FixateCaps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps, GstCaps* othercaps)
    {
        const GstStructure* in = gst_caps_get_structure(caps, 0);
        int width = 0, height = 0;
        // Anything other than fixed-size JPEG input fixates toward the input caps: it takes the
        // intersection when there is one, so raw video fixates to its own caps and passes through.
        if (direction != GST_PAD_SINK || !IsJpeg(in) || !gst_structure_get_int(in, "width", &width)
            || !gst_structure_get_int(in, "height", &height)) {
            GstCaps* same = gst_caps_intersect(othercaps, caps);
            if (gst_caps_is_empty(same)) {
                gst_caps_unref(same);
                return gst_caps_fixate(othercaps);
            }
            gst_caps_unref(othercaps);
            return gst_caps_fixate(same);
        }
        Decoding& d = DecodingOf(trans);
        const QSize drawn = d.drawn.load();
        // The scaler after it would rather take the drawn size itself; only the
        // reductions can be made (full size when downstream refuses the reduced one).
        for (const int eighths : { CoveringEighths(width, height, drawn.width(), drawn.height()), 8 }) {
            GstCapsPtr wanted(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width",
                G_TYPE_INT, ScaledLength(width, eighths), "height", G_TYPE_INT, ScaledLength(height, eighths),
                nullptr));
            GstCaps* possible = gst_caps_intersect_full(wanted.get(), othercaps, GST_CAPS_INTERSECT_FIRST);
            if (!gst_caps_is_empty(possible)) {
                gst_caps_unref(othercaps);
                return gst_caps_fixate(possible);
            }
            gst_caps_unref(possible);
        }
        return gst_caps_fixate(othercaps); // refused by SetCaps: not negotiated
    }

    gboolean SetCaps(GstBaseTransform* trans, GstCaps* incaps, GstCaps* outcaps)
    {
        Decoding& d = DecodingOf(trans);
        const GstStructure* in = gst_caps_get_structure(incaps, 0);
        if (!IsJpeg(in))
            return TRUE; // passes through (same caps on both sides)
        // Decode needs the stream's size to check each frame against it, and Transform needs the
        // output layout to map buffers.
        if (!gst_structure_get_int(in, "width", &d.width) || !gst_structure_get_int(in, "height", &d.height)
            || !gst_video_info_from_caps(&d.out, outcaps))
            return FALSE;
        // Recovers the reduction from the agreed output size. For example, 1920x1080 in and
        // 960x540 out matches 4, and an output that is no reduction of the input is refused.
        for (const int eighths : { 1, 2, 4, 8 }) {
            if (ScaledLength(d.width, eighths) == GST_VIDEO_INFO_WIDTH(&d.out)
                && ScaledLength(d.height, eighths) == GST_VIDEO_INFO_HEIGHT(&d.out)) {
                d.eighths = eighths;
                return TRUE;
            }
        }
        return FALSE;
    }

    // Output buffers come from a pool (downstream's, or one of video buffers):
    // no allocation per frame.
    gboolean DecideAllocation(GstBaseTransform* trans, GstQuery* query)
    {
        GstCaps* caps = nullptr;
        gst_query_parse_allocation(query, &caps, nullptr);
        GstVideoInfo info;
        if (!caps || !gst_video_info_from_caps(&info, caps))
            return FALSE;
        GstBufferPool* pool = nullptr;
        // Without a pool from downstream, the buffer size is one frame of the negotiated video;
        // with one, it is at least that size.
        guint size = static_cast<guint>(GST_VIDEO_INFO_SIZE(&info)), min = 0, max = 0;
        const bool offered = gst_query_get_n_allocation_pools(query) > 0;
        if (offered) {
            gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);
            size = std::max(size, static_cast<guint>(GST_VIDEO_INFO_SIZE(&info)));
        }
        // Downstream may answer with a size and counts but no pool; a video buffer pool is then
        // made and given those parameters.
        if (!pool)
            pool = gst_video_buffer_pool_new();
        GstStructure* config = gst_buffer_pool_get_config(pool);
        gst_buffer_pool_config_set_params(config, caps, size, min, max);
        // Video meta lets the pool's buffers carry their own strides and offsets, which
        // gst_video_frame_map reads.
        gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
        gst_buffer_pool_set_config(pool, config);
        if (offered)
            gst_query_set_nth_allocation_pool(query, 0, pool, size, min, max);
        else
            gst_query_add_allocation_pool(query, pool, size, min, max);
        // The query holds its own reference to the pool after it is set or added above, so this
        // one is dropped.
        gst_object_unref(pool);
        // The base class then finishes deciding the allocation, with the pool now in the query.
        return GST_BASE_TRANSFORM_CLASS(tv_live_jpeg_decoder_parent_class)->decide_allocation(trans, query);
    }

    // Streaming thread: one JPEG frame into one BGRx frame, or skipped.
    GstFlowReturn Transform(GstBaseTransform* trans, GstBuffer* inbuf, GstBuffer* outbuf)
    {
        Decoding& d = DecodingOf(trans);
        GstMapInfo in;
        if (!gst_buffer_map(inbuf, &in, GST_MAP_READ))
            return GST_BASE_TRANSFORM_FLOW_DROPPED;
        GstVideoFrame out;
        bool decoded = false;
        if (gst_video_frame_map(&out, &d.out, outbuf, GST_MAP_WRITE)) {
            JpegTarget target;
            target.rows = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0));
            target.stride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0);
            target.width = GST_VIDEO_FRAME_WIDTH(&out);
            target.height = GST_VIDEO_FRAME_HEIGHT(&out);
            // Decode refuses frames of another size and frames that are damaged or cut short. A
            // refused frame is dropped, so a half-written output buffer is never pushed.
            decoded = d.decoder.Decode(in.data, in.size, d.width, d.height, d.eighths, target);
            // The counter goes up whether or not the frame decoded.
            framesDecoded.fetch_add(1, std::memory_order_relaxed);
            gst_video_frame_unmap(&out);
        }
        gst_buffer_unmap(inbuf, &in);
        return decoded ? GST_FLOW_OK : GST_BASE_TRANSFORM_FLOW_DROPPED;
    }

    void Finalize(GObject* object)
    {
        // Frees what init made with new; GObject frees only the instance struct itself.
        delete reinterpret_cast<TvLiveJpegDecoder*>(object)->decoding;
        G_OBJECT_CLASS(tv_live_jpeg_decoder_parent_class)->finalize(object);
    }

    void tv_live_jpeg_decoder_class_init(TvLiveJpegDecoderClass* klass)
    {
        G_OBJECT_CLASS(klass)->finalize = &Finalize;
        GstElementClass* element = GST_ELEMENT_CLASS(klass);
        gst_element_class_add_static_pad_template(element, &sinkTemplate);
        gst_element_class_add_static_pad_template(element, &srcTemplate);
        gst_element_class_set_static_metadata(element, "Live JPEG decoder", "Codec/Decoder/Video",
            "Decodes JPEG frames at the reduction that covers the drawn size, into BGRx", "Trelvix");
        GstBaseTransformClass* transform = GST_BASE_TRANSFORM_CLASS(klass);
        // With equal caps on both sides, as with raw video, the base class passes buffers through
        // without calling Transform.
        transform->passthrough_on_same_caps = TRUE;
        transform->transform_caps = &TransformCaps;
        transform->fixate_caps = &FixateCaps;
        transform->set_caps = &SetCaps;
        transform->decide_allocation = &DecideAllocation;
        transform->transform = &Transform;
    }

    void tv_live_jpeg_decoder_init(TvLiveJpegDecoder* self) { self->decoding = new Decoding(); }

} // namespace

GstElement* CreateLiveJpegDecoder()
{
    // The new element has a floating reference, which whoever takes it, such as a bin, sinks.
    return GST_ELEMENT(g_object_new(tv_live_jpeg_decoder_get_type(), nullptr));
}

unsigned long long LiveJpegFramesDecoded() { return framesDecoded.load(std::memory_order_relaxed); }

void SetLiveJpegDrawnSize(GstElement* decoder, QSize size)
{
    // Calls with null or with an element of another type do nothing.
    if (!decoder || !G_TYPE_CHECK_INSTANCE_TYPE(decoder, tv_live_jpeg_decoder_get_type()))
        return;
    Decoding& d = DecodingOf(decoder);
    // exchange stores the new size and returns the old one, so an unchanged size causes no
    // renegotiation.
    if (d.drawn.exchange(size) == size)
        return;
    // Negotiated again before the next frame.
    gst_base_transform_reconfigure_src(GST_BASE_TRANSFORM(decoder));
}

} // namespace media
