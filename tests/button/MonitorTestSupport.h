#pragma once
// Shared by the monitor tests: a socket pair standing in for a device, a target
// that counts posted presses, and the processor time of a thread.
#include "platform/Files.h"
#include "platform/Messages.h"

#include <QCoreApplication>
#include <QObject>

#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <time.h>

namespace monitortest {

// SOCK_SEQPACKET keeps message boundaries: each send is one whole report, as
// each hidraw or evdev read is.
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
    platform::UniqueFd device;
    platform::UniqueFd peer;
};

class PressCounter : public QObject {
public:
    int presses = 0;
    int others = 0;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != platform::MessageEvent::eventType())
            return QObject::event(event);
        if (static_cast<platform::MessageEvent*>(event)->message == platform::WM_BUTTON_PRESSED)
            ++presses;
        else
            ++others;
        return true;
    }
};

// Delivers every event posted so far.
inline void DeliverPosted()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

inline double ThreadCpuMs(pthread_t thread)
{
    clockid_t clock;
    timespec ts {};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return -1;
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

} // namespace monitortest
