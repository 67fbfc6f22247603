/*
 * Runs a device's read thread body. Each pass blocks in poll() on the device and the stop event
 * and takes one report per wakeup. Once the device is given up, it is closed, the optional gone
 * flag is set, and the thread only waits on the stop event until running turns false.
 */
#include "platform/hid/ReadLoop.h"

#include "platform/hid/EventFd.h"

#include <cerrno>
#include <poll.h>

namespace hid {

void WaitForStop(EventFd& stop, const std::atomic<bool>& running)
{
    while (running.load()) {
        if (!stop.valid())
            return; // nothing could ever wake us: give the thread up
        // The event drains in Reset(), so the next poll() blocks again. Without that it would
        // return at once and spin.
        pollfd p { stop.fd(), POLLIN, 0 };
        if (::poll(&p, 1, -1) < 0 && errno != EINTR)
            return;
        stop.Reset();
    }
}

LoopEnd RunReadLoop(platform::UniqueFd& device, EventFd& stop, const std::atomic<bool>& running,
    const std::function<ReadResult(int fd)>& readOne, std::atomic<bool>* deviceGone)
{
    const auto giveUp = [&] {
        device.reset();
        if (deviceGone)
            *deviceGone = true;
    };
    while (running.load()) {
        // giveUp() leaves device empty, so the pass after any failure comes here. An invalid
        // device given at the start takes the same path.
        if (!device) {
            giveUp();
            WaitForStop(stop, running);
            return LoopEnd::DeviceGone;
        }
        pollfd fds[2] = { { device.get(), POLLIN, 0 }, { stop.fd(), POLLIN, 0 } };
        // Without a valid stop event only the device is polled. Running is then tested again only
        // after device activity or a signal.
        const int ready = ::poll(fds, stop.valid() ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            // Any poll failure other than EINTR counts as the device being gone. The next pass
            // then switches to WaitForStop.
            giveUp();
            continue;
        }
        if (stop.valid() && (fds[1].revents & POLLIN)) {
            stop.Reset();
            continue; // running is tested again
        }
        // A report that arrived just before the device went is still taken.
        if (fds[0].revents & POLLIN) {
            if (readOne(device.get()) == ReadResult::Gone)
                giveUp();
            continue;
        }
        // Hang-up or error without POLLIN means nothing is left to read.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            giveUp();
    }
    return LoopEnd::Stopped;
}

} // namespace hid
