#pragma once
// An auto-reset event over eventfd: one thread sets it, another polls its
// descriptor and resets it when it wakes.
#include "platform/Files.h"

namespace hid {

class EventFd {
public:
    EventFd(); // not set; valid() tells whether the kernel gave a descriptor
    bool valid() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }
    void Set(); // any thread
    void Reset(); // takes the pending count, if any
    bool IsSet() const; // without resetting

private:
    platform::UniqueFd m_fd;
};

} // namespace hid
