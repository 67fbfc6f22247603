#pragma once
// Stand-ins for a device node that the hid and button tests read, and the
// processor time of the thread that reads them.
#include "platform/Files.h"

#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace devicetest {

// SOCK_SEQPACKET keeps message boundaries: each send is one whole report, as
// each hidraw or evdev read is. Closing the peer is an unplug that poll() reports
// as readable (the read then gives 0).
struct SocketPair {
    SocketPair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0) {
            device.reset(fds[0]);
            peer.reset(fds[1]);
        }
    }
    bool Send(const std::string& bytes) const
    {
        return ::send(peer.get(), bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    }
    platform::UniqueFd device; // what the reader reads
    platform::UniqueFd peer; // the test's end
};

// A pipe, whose ends report an unplug as an unplugged hidraw device does: once
// the write end is closed, poll() on the read end gives POLLHUP without POLLIN
// (when no data is left); once the read end is closed, poll() on the write end
// gives POLLERR.
struct Pipe {
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            readEnd.reset(fds[0]);
            writeEnd.reset(fds[1]);
        }
    }
    platform::UniqueFd readEnd;
    platform::UniqueFd writeEnd;
};

inline double ThreadCpuMs(pthread_t thread)
{
    clockid_t clock;
    timespec ts {};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return -1;
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

} // namespace devicetest
