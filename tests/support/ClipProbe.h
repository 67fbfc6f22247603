#pragma once
// Reading a recorded clip back the way players do: GStreamer's discoverer for
// what the file says of itself, and a full decode for what actually plays.
#include <string>
#include <vector>

namespace testsupport {

struct ClipInfo {
    bool discovered = false; // the discoverer recognised the file
    std::string container; // the container's caps name ("video/x-matroska")
    std::string codec; // the video stream's caps name ("video/x-h264")
    double durationS = 0; // as the discoverer reports it
    int width = 0;
    int height = 0;
    int framesDecoded = 0;
    double firstFrameS = -1; // presentation time of the first decoded frame
    double lastFrameS = -1; // and of the last
    bool decodeError = false; // the decode stopped on an error before the end
};

ClipInfo ProbeClip(const std::string& path);

// What the command-line tools of other programs say of a clip: ffmpeg decoding it
// whole (errors only), mkvinfo reading its structure, and ffprobe listing its
// frames' times in the order they are stored.
struct ClipToolReport {
    bool ran = false; // each tool ran and ended by itself
    std::string complaints; // every line of theirs that tells of an error or a warning
    std::vector<double> frameTimesS;
};
ClipToolReport CheckClipWithTools(const std::string& path);

// Whether the muxer completed the clip: mkvinfo finds its index (the cues),
// which is written once the stream has ended, after the last frame.
bool ClipHasIndex(const std::string& path);

// "" when the times start at zero and rise from frame to frame, never by less
// than half a frame interval nor by more than maxGapS; else what is wrong.
std::string FrameTimesFault(const std::vector<double>& timesS, double frameIntervalS, double maxGapS);

} // namespace testsupport
