#pragma once
// The body of a device read thread: one read outstanding at a time, a blocking
// poll() on the device and a stop event in between, so that the thread uses no
// processor time while the device is idle.
#include "platform/Files.h"

#include <atomic>
#include <functional>

namespace hid {

class EventFd;

enum class ReadResult {
    Ok, // a report was taken
    Again, // nothing to take after all (EAGAIN, EINTR): poll again
    Gone, // the device failed or went away
};

enum class LoopEnd {
    Stopped, // running became false while the device was being read
    DeviceGone, // the device went away first; the loop then waited for the stop
};

// Runs until running is false, re-checking it whenever stop is set. readOne is
// called when the device is readable and does one read(). A device that fails
// (POLLHUP or POLLERR without data, as an unplugged hidraw device gives, or a
// read that fails or returns 0) is closed and never read again: the loop then
// waits for the stop event only. An invalid device is treated the same way from
// the start. deviceGone, when given, is set the moment the device is given up.
LoopEnd RunReadLoop(platform::UniqueFd& device, EventFd& stop, const std::atomic<bool>& running,
    const std::function<ReadResult(int fd)>& readOne, std::atomic<bool>* deviceGone = nullptr);

// Blocks until running is false, waking each time stop is set.
void WaitForStop(EventFd& stop, const std::atomic<bool>& running);

} // namespace hid
