#include "platform/hid/EventFd.h"

#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>

namespace hid {

EventFd::EventFd()
    : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

void EventFd::Set()
{
    if (!valid())
        return;
    const std::uint64_t one = 1;
    // Only fails when the counter would overflow, and then it is set anyway.
    [[maybe_unused]] const ssize_t n = ::write(m_fd.get(), &one, sizeof one);
}

void EventFd::Reset()
{
    if (!valid())
        return;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_fd.get(), &count, sizeof count);
}

bool EventFd::IsSet() const
{
    if (!valid())
        return false;
    pollfd p { m_fd.get(), POLLIN, 0 };
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

} // namespace hid
