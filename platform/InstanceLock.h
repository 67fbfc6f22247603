#pragma once
// Single instance per user and session: the first start of the program holds a
// lock (flock) on a file in the user's runtime folder for as long as it runs, and
// a later start that finds the lock taken knows that another instance runs. This
// works the same on X11 and on Wayland, where one client cannot see another's
// windows. The lock goes with its holder's process, also when that crashes, so a
// dead instance never stops later starts; a start that finds the lock taken only
// looks and leaves the holder alone.
//
// The file lives in $XDG_RUNTIME_DIR when that names a folder of the user's that
// nobody else may write, else in <fallback base>/trelvix-<uid>, a folder made
// 0700 and used only when it is the user's own real folder (not a link). The
// file's name carries the user's id and the session's display (WAYLAND_DISPLAY,
// else DISPLAY), so that each session of a user has its own instance. The lock
// file is never followed when a link sits at its name, nor read or written; it
// stays in place after use (removing it could split one lock into two).
#include "platform/Files.h"

#include <string>

namespace platform {

// Where the fallback folder trelvix-<uid> is made when $XDG_RUNTIME_DIR is no use.
constexpr const char* kInstanceLockFallbackBase = "/tmp";

// The lock file's name for this user and session: "trelvix-<uid>-<display>.lock",
// the display's characters other than letters, digits, '.', '-' and '_' as '_'
// (a WAYLAND_DISPLAY may be a whole path). "trelvix-<uid>.lock" without a display.
std::string InstanceLockName();

// Opens the folder the lock file goes in (see above), making the fallback folder
// under fallbackBase when needed. Invalid (errno set) when neither can be used.
UniqueFd OpenInstanceLockFolder(const std::string& fallbackBase = kInstanceLockFallbackBase);

class InstanceLock {
public:
    enum class State {
        Held, // this object holds the lock: no other instance runs
        HeldElsewhere, // another holder has it: another instance runs
        Unavailable, // no lock could be had (error tells why); nothing is known
    };

    InstanceLock() = default; // holds nothing (Unavailable)
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Tries, without waiting, to take the lock of this user's session.
    static InstanceLock Take(const std::string& fallbackBase = kInstanceLockFallbackBase);
    // Tries, without waiting, to take the lock on the file name in the open folder
    // folderFd, made 0600 when missing. A name that is a link, or anything but a
    // regular file of the user's, is left alone: Unavailable (ELOOP, EINVAL, EPERM).
    static InstanceLock TakeAt(int folderFd, const std::string& name);

    State state() const { return m_state; }
    int error() const { return m_error; } // errno of Unavailable
    // Gives the lock up (if held); the object is then Unavailable.
    void Release();

private:
    UniqueFd m_fd;
    State m_state = State::Unavailable;
    int m_error = 0;
};

} // namespace platform
