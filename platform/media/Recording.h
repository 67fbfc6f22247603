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
#include "platform/Files.h"
#include "platform/media/FilterGraph.h"
#include "platform/media/GstPtr.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace media {

class ClipFile;

// The encoder's settings for a stream.
struct ClipEncoding {
    int bitrateKbps = 0;
    int keyFrameInterval = 0; // frames
};
ClipEncoding EncodingFor(int width, int height, int fpsNumerator, int fpsDenominator);

class Recording : public StreamBranch, public std::enable_shared_from_this<Recording> {
public:
    // Starts recording the stream of out (a linked capture output of the running
    // graph) into fd, a new empty file. Null when it cannot start; error then says
    // why (an element missing, the stream not running).
    static std::shared_ptr<Recording> Start(
        const std::shared_ptr<FilterGraph>& graph, Pin* out, platform::UniqueFd fd, std::string& error);
    ~Recording() override;

    // User-interface thread. Called once, when the recording has left the graph
    // (stopped, failed, or the graph stopped).
    void SetEndedHandler(std::function<void()> ended) { m_ended = std::move(ended); }
    // Ends the recording: the last frames are encoded and the file completed.
    void Stop();

    // Any thread.
    bool Active() const { return m_active.load(); }
    std::int64_t ElapsedMs() const;
    std::uint64_t Bytes() const;
    int WriteError() const; // errno of a failed write, 0
    std::string Failure() const; // what an element of the branch reported, "" when none
    // The stream it recorded failed (the camera unplugged, say), which ended it.
    bool StreamLost() const { return m_streamLost.load(); }

    // StreamBranch.
    GstElement* Bin() const override { return m_bin.get(); }
    void OnBranchError(const std::string& text) override;
    bool WaitDrained(int timeoutMs) override;
    void OnDetached() override;

private:
    Recording() = default;
    bool Build(GstCaps* caps, std::string& error);

    std::weak_ptr<FilterGraph> m_graph;
    GstPtr<GstElement> m_bin;
    std::shared_ptr<ClipFile> m_file;
    std::function<void()> m_ended;
    std::atomic<bool> m_active { false };
    std::chrono::steady_clock::time_point m_started;
    std::atomic<std::int64_t> m_endedMs { -1 };
    std::atomic<bool> m_streamLost { false };
    mutable std::mutex m_lock;
    std::string m_failure;
};

} // namespace media
