#pragma once
// A recording of the live stream: a branch of the capture graph that encodes the
// frames of a source's capture output as H.264 (a fast preset without frames that
// wait for later ones, a bit rate for the frame size, a key frame every second)
// in Matroska, which plays up to the last cluster written however the program
// ends. Frames keep the graph clock's times, put on the grid of the stream's
// frame rate (FrameGrid.h) and moved so that the clip starts at zero: a clip
// plays at the speed it was recorded, its frames' times rise by whole frame
// intervals, and a frame the camera or the encoder dropped is a gap. The branch has a queue of its own: an
// encoder that falls behind loses frames of the clip, never of the live view.
// The interface is free of GStreamer: the branch itself lives in Recording.cpp.
#include "platform/Files.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace media {

class FilterGraph;
class Pin;

// The encoder's settings for a stream.
struct ClipEncoding {
    int bitrateKbps = 0;
    int keyFrameInterval = 0; // frames
};
ClipEncoding EncodingFor(int width, int height, int fpsNumerator, int fpsDenominator);

class Recording {
public:
    // Starts recording the stream of out (a linked capture output of the running
    // graph) into fd, a new empty file. Null when it cannot start; error then says
    // why (an element missing, the stream not running).
    static std::shared_ptr<Recording> Start(
        const std::shared_ptr<FilterGraph>& graph, Pin* out, platform::UniqueFd fd, std::string& error);
    virtual ~Recording() = default;

    // The graph's thread. Called once, when the recording has left the graph
    // (ended, failed, or the graph stopped) and its file is complete.
    virtual void SetEndedHandler(std::function<void()> ended) = 0;
    // Ends the recording and returns at once: no frame goes into the clip any
    // more, the last ones are encoded and the file is completed in the
    // background; the ended handler follows.
    virtual void Stop() = 0;
    // Ends the recording (or goes on with the ending under way) and returns once
    // its file is complete and the ended handler has run; the wait for the
    // encoder and muxer is bounded.
    virtual void Finish() = 0;

    // Any thread.
    // Frames go into the clip: started, and neither ending nor ended.
    virtual bool Active() const = 0;
    // Asked to end (or failed), its file not yet complete.
    virtual bool Ending() const = 0;
    // Time since the start; once ending, the length the clip got.
    virtual std::int64_t ElapsedMs() const = 0;
    virtual std::uint64_t Bytes() const = 0;
    virtual int WriteError() const = 0; // errno of a failed write, 0
    // What an element of the branch reported, "" when none.
    virtual std::string Failure() const = 0;
    // The stream it recorded failed (the camera unplugged, say), which ended it.
    virtual bool StreamLost() const = 0;
};

} // namespace media
