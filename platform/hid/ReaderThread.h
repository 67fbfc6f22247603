#pragma once
// A device's read thread, as the button and the camera key monitors use it: the
// thread, its stop event, its running and device-gone flags, and the stop that
// ends it. What one read does with the device is the owner's.
//
// Threads: Start(), Stop() and the destructor run on the owner's thread; the open,
// read and end functions run on the reader thread.
#include "platform/Files.h"
#include "platform/hid/EventFd.h"
#include "platform/hid/ReadLoop.h"

#include <atomic>
#include <functional>
#include <thread>

namespace hid {

class ReaderThread {
public:
    using OpenDevice = std::function<platform::UniqueFd()>;
    using ReadOne = std::function<ReadResult(int fd)>;
    using Ended = std::function<void(LoopEnd)>;

    ReaderThread() = default;
    ~ReaderThread(); // stops the thread
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;

    // Whether Start() can start a thread: none runs, and the stop event exists.
    bool CanStart() const { return !Running() && m_stop.valid(); }

    // Starts the thread, which opens the device with open, reads it with readOne
    // (see RunReadLoop) until Stop(), then calls ended, when given. A device that
    // cannot be opened counts as gone. False, and no thread, when !CanStart().
    bool Start(OpenDevice open, ReadOne readOne, Ended ended = {});
    // The same over a device that is open already.
    bool Start(platform::UniqueFd device, ReadOne readOne, Ended ended = {});

    // Ends the thread and waits for it. It only ever blocks in poll() on the stop
    // event, so it ends at once.
    void Stop();

    bool Running() const { return m_thread.joinable(); }
    // The device failed, went away or never opened; the thread then only waits for Stop().
    bool DeviceGone() const { return m_deviceGone.load(); }
    std::thread::native_handle_type NativeHandle() { return m_thread.native_handle(); }

private:
    void Run(const OpenDevice& open, const ReadOne& readOne, const Ended& ended);

    EventFd m_stop;
    std::atomic<bool> m_running { false };
    std::atomic<bool> m_deviceGone { false };
    platform::UniqueFd m_device; // the reader thread's while it runs
    std::thread m_thread;
};

} // namespace hid
