#pragma once
// A recording's file and the sink element that writes into it. The muxer's
// output goes to the byte positions the muxer asks for (it comes back to the
// start to complete the header when the clip ends). The data reaches the disk at
// least once a second, so a crash or a power loss costs at most the last second.
// A write that fails (a full disk, a file-size limit, an I/O error) ends the
// writing for good: the file is cut after its last whole block, with the parts
// the muxer completes at the end made to agree (ClipCut.h), so that it reads as
// a clip that ended there; the element reports the failure as an error message on the bus and swallows the
// stream from then on, so that nothing upstream stops because of it.
#include "platform/Files.h"

#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace media {

class ClipFile {
public:
    // fd: a new, empty regular file opened for reading and writing (a failed
    // write reads the clip back to cut it); the clip owns it.
    explicit ClipFile(platform::UniqueFd fd);

    // Streaming thread of the sink.
    void Seek(std::uint64_t position) { m_position = position; }
    // false once a write has failed (this one or an earlier one).
    bool Write(const std::uint8_t* data, std::size_t length);
    // Makes what was written durable when the last sync is a second old.
    // Syncs once a second; the clip's header then gives the time since its
    // first bytes as its duration, until the muxer writes its own at the end.
    void SyncIfDue();
    // The stream has ended: everything written is synced.
    void Finish();

    // Any thread.
    std::uint64_t Size() const { return m_size.load(); }
    int Error() const { return m_error.load(); } // errno of the failed write, 0
    bool Finished() const;
    bool WaitFinished(int timeoutMs);
    // finished is called once the stream has ended (at once when it already
    // has), on the thread that ends it. Null takes it back: once that returns,
    // finished is neither running nor called again.
    void SetFinishedHandler(std::function<void()> finished);
    int Descriptor() const { return m_fd.get(); }

private:
    platform::UniqueFd m_fd;
    std::uint64_t m_position = 0;
    std::int64_t m_lastSyncMs = 0;
    std::int64_t m_firstWriteMs = -1;
    bool m_grew = false; // the last write went past the file's old end (frames, not a header rewrite)
    std::atomic<std::uint64_t> m_size { 0 };
    std::atomic<int> m_error { 0 };
    mutable std::mutex m_lock;
    std::condition_variable m_finishedChanged;
    bool m_finished = false;
    std::function<void()> m_finishedHandler; // guarded by m_lock
};

// The sink element over a clip file (floating reference). It never waits for the
// clock and never holds up a state change, so it can join a running graph.
GstElement* CreateClipSink(std::shared_ptr<ClipFile> file);

} // namespace media
