/*
 * Probes a recorded clip in three ways for the tests. ProbeClip starts GStreamer, then Discover
 * reads the container type, duration, video size and codec, and Decode plays the clip through a
 * Matroska and H.264 pipeline while a buffer probe counts frames and tracks their earliest and
 * latest timestamps. CheckClipWithTools runs ffmpeg, mkvinfo and ffprobe as shell commands,
 * gathers their suspicious output lines as complaints and collects per-packet times. ClipHasIndex
 * scans mkvinfo output for a Cues element. FrameTimesFault turns a list of frame times into a
 * readable description of bad gaps.
 */
#include "tests/support/ClipProbe.h"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <sys/wait.h>

namespace testsupport {

namespace {

    // first and last start as GST_CLOCK_TIME_NONE and stay that way if no buffer carries a
    // timestamp. Decode then leaves the timestamp fields of ClipInfo untouched.
    struct Count {
        int frames = 0;
        GstClockTime first = GST_CLOCK_TIME_NONE;
        GstClockTime last = GST_CLOCK_TIME_NONE;
    };

    // Keeps the smallest and largest PTS, not the first and last to arrive, so arrival order does
    // not matter. Buffers without a PTS are counted but move neither bound.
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
        // Each discovery may take up to 10 seconds. Errors are cleared and dropped, and a failure
        // leaves info.discovered false with the other fields at their defaults.
        GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, &error);
        g_clear_error(&error);
        if (!discoverer)
            return;
        gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
        GstDiscovererInfo* found = gst_discoverer_discover_uri(discoverer, uri, &error);
        g_clear_error(&error);
        g_free(uri);
        // Only a fully successful discovery fills the fields. A partial result is released below
        // without being read.
        if (found && gst_discoverer_info_get_result(found) == GST_DISCOVERER_OK) {
            info.discovered = true;
            info.durationS = double(gst_discoverer_info_get_duration(found)) / GST_SECOND;
            if (GstDiscovererStreamInfo* top = gst_discoverer_info_get_stream_info(found)) {
                if (GstCaps* caps = gst_discoverer_stream_info_get_caps(top)) {
                    // The container is recorded as the media type name of the first structure in
                    // the top stream's caps.
                    info.container = gst_structure_get_name(gst_caps_get_structure(caps, 0));
                    gst_caps_unref(caps);
                }
                gst_discoverer_stream_info_unref(top);
            }
            GList* videos = gst_discoverer_info_get_video_streams(found);
            // Only the first video stream is read for size and codec.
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
        // The chain is fixed to a Matroska demuxer and an H.264 decoder, so frames are counted
        // only for Matroska clips holding H.264.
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
        // The probe is attached before the pipeline starts playing, so no buffer goes uncounted.
        // The count lives on this stack frame, which is why the pipeline must reach NULL before
        // count is read.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &CountFrame, &count, nullptr);
        gst_object_unref(pad);
        gst_object_unref(sink);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        // Waits up to 60 seconds for end of stream or an error. A timeout returns no message and
        // also counts as a decode error.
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

    // Single-quotes text for the POSIX shell, closing the quote around each quote mark: it's
    // becomes 'it'\''s'.
    std::string Quoted(const std::string& text)
    {
        std::string quoted = "'";
        for (char c : text)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }

    // What command printed on its standard output and error; false when it could
    // not run or did not end with exit status 0 (or acceptedStatus).
    bool RunTool(const std::string& command, std::string& output, int acceptedStatus = 0)
    {
        output.clear();
        // LC_ALL fixes the tools' message language, so the English words in TellsOfTrouble match.
        // stdin comes from /dev/null, and stderr is merged into the captured output.
        std::FILE* pipe = ::popen(("LC_ALL=C.UTF-8 " + command + " </dev/null 2>&1").c_str(), "r");
        if (!pipe)
            return false;
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
            output.append(chunk, n);
        const int status = ::pclose(pipe);
        // A tool killed by a signal counts as failed. Its output is still kept for the caller.
        return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == acceptedStatus);
    }

    // Case-insensitive substring match. The stem monoton catches both monotonic and monotonous.
    bool TellsOfTrouble(const std::string& line)
    {
        std::string lower = line;
        std::transform(
            lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const char* word :
            { "error", "warning", "premature", "resync", "invalid", "monoton", "corrupt" })
            if (lower.find(word) != std::string::npos)
                return true;
        return false;
    }

} // namespace

ClipToolReport CheckClipWithTools(const std::string& path)
{
    ClipToolReport report;
    std::string decoded, structure, frames;
    // mkvinfo reads every block with -v; it ends with 1 after warnings.
    const bool decodedOk = RunTool(
        "ffmpeg -nostdin -hide_banner -nostats -v error -i " + Quoted(path) + " -f null -", decoded);
    const bool structureRan = RunTool("mkvinfo -v " + Quoted(path), structure, 1);
    const bool framesOk = RunTool(
        "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " + Quoted(path),
        frames);
    // All three tools run even if an earlier one fails. ran is true only when each ended with an
    // accepted status.
    report.ran = decodedOk && structureRan && framesOk;
    std::istringstream decodedLines(decoded);
    // ffmpeg runs at -v error, so every non-empty line it prints is an error.
    for (std::string line; std::getline(decodedLines, line);)
        if (!line.empty())
            report.complaints += "ffmpeg: " + line + "\n";
    std::istringstream structureLines(structure);
    for (std::string line; std::getline(structureLines, line);)
        if (TellsOfTrouble(line))
            report.complaints += "mkvinfo: " + line + "\n";
    std::istringstream frameLines(frames);
    for (std::string line; std::getline(frameLines, line);) {
        if (line.empty())
            continue;
        // Any character other than digits, dot, comma or CR marks the line as a message rather
        // than a time. std::stod reads the leading number and stops at a trailing comma or CR.
        if (line.find_first_not_of("0123456789.,\r") != std::string::npos) {
            report.complaints += "ffprobe: " + line + "\n";
            continue;
        }
        report.frameTimesS.push_back(std::stod(line));
    }
    return report;
}

bool ClipHasIndex(const std::string& path)
{
    std::string structure;
    if (!RunTool("mkvinfo -a " + Quoted(path), structure, 1))
        return false;
    std::istringstream lines(structure);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("|+ Cues", 0) == 0)
            return true;
    return false;
}

std::string FrameTimesFault(const std::vector<double>& timesS, double frameIntervalS, double maxGapS)
{
    if (timesS.empty())
        return "no frames";
    std::ostringstream fault;
    if (timesS[0] > 0.0005)
        fault << "the first frame is at " << timesS[0] << " s; ";
    for (std::size_t i = 1; i < timesS.size(); ++i) {
        const double gap = timesS[i] - timesS[i - 1];
        if (gap < frameIntervalS / 2 || gap > maxGapS)
            fault << "frame " << i << " comes " << gap * 1000 << " ms after the one before (at " << timesS[i]
                  << " s); ";
    }
    return fault.str();
}

ClipInfo ProbeClip(const std::string& path)
{
    // gst_init may be called again on later probes, and it keeps its first setup. Discover and
    // Decode fill separate fields, so a failure in one leaves the other's results intact.
    gst_init(nullptr, nullptr);
    ClipInfo info;
    Discover(path, info);
    Decode(path, info);
    return info;
}

} // namespace testsupport
