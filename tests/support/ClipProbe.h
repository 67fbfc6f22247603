#pragma once
// Reading a recorded clip back the way players do: GStreamer's discoverer for
// what the file says of itself, and a full decode for what actually plays.
#include <string>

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

} // namespace testsupport
