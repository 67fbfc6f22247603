#include "tests/support/ClipProbe.h"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <algorithm>

namespace testsupport {

namespace {

    struct Count {
        int frames = 0;
        GstClockTime first = GST_CLOCK_TIME_NONE;
        GstClockTime last = GST_CLOCK_TIME_NONE;
    };

    GstPadProbeReturn CountFrame(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        auto* count = static_cast<Count*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        ++count->frames;
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        if (GST_CLOCK_TIME_IS_VALID(pts)) {
            if (!GST_CLOCK_TIME_IS_VALID(count->first) || pts < count->first)
                count->first = pts;
            if (!GST_CLOCK_TIME_IS_VALID(count->last) || pts > count->last)
                count->last = pts;
        }
        return GST_PAD_PROBE_OK;
    }

    void Discover(const std::string& path, ClipInfo& info)
    {
        GError* error = nullptr;
        GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, &error);
        g_clear_error(&error);
        if (!discoverer)
            return;
        gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
        GstDiscovererInfo* found = gst_discoverer_discover_uri(discoverer, uri, &error);
        g_clear_error(&error);
        g_free(uri);
        if (found && gst_discoverer_info_get_result(found) == GST_DISCOVERER_OK) {
            info.discovered = true;
            info.durationS = double(gst_discoverer_info_get_duration(found)) / GST_SECOND;
            if (GstDiscovererStreamInfo* top = gst_discoverer_info_get_stream_info(found)) {
                if (GstCaps* caps = gst_discoverer_stream_info_get_caps(top)) {
                    info.container = gst_structure_get_name(gst_caps_get_structure(caps, 0));
                    gst_caps_unref(caps);
                }
                gst_discoverer_stream_info_unref(top);
            }
            GList* videos = gst_discoverer_info_get_video_streams(found);
            if (videos) {
                auto* video = static_cast<GstDiscovererVideoInfo*>(videos->data);
                info.width = static_cast<int>(gst_discoverer_video_info_get_width(video));
                info.height = static_cast<int>(gst_discoverer_video_info_get_height(video));
                if (GstCaps* caps = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(video))) {
                    info.codec = gst_structure_get_name(gst_caps_get_structure(caps, 0));
                    gst_caps_unref(caps);
                }
            }
            gst_discoverer_stream_info_list_free(videos);
        }
        if (found)
            gst_discoverer_info_unref(found);
        g_object_unref(discoverer);
    }

    void Decode(const std::string& path, ClipInfo& info)
    {
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(
            "filesrc name=src ! matroskademux ! avdec_h264 ! fakesink name=sink sync=false", &error);
        g_clear_error(&error);
        if (!pipeline)
            return;
        GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        g_object_set(src, "location", path.c_str(), nullptr);
        gst_object_unref(src);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        Count count;
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &CountFrame, &count, nullptr);
        gst_object_unref(pad);
        gst_object_unref(sink);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        info.decodeError = !message || GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
        if (message)
            gst_message_unref(message);
        gst_object_unref(bus);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        info.framesDecoded = count.frames;
        if (GST_CLOCK_TIME_IS_VALID(count.first))
            info.firstFrameS = double(count.first) / GST_SECOND;
        if (GST_CLOCK_TIME_IS_VALID(count.last))
            info.lastFrameS = double(count.last) / GST_SECOND;
    }

} // namespace

ClipInfo ProbeClip(const std::string& path)
{
    gst_init(nullptr, nullptr);
    ClipInfo info;
    Discover(path, info);
    Decode(path, info);
    return info;
}

} // namespace testsupport
