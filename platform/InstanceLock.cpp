#include "platform/InstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

    // The display's name as a part of a file name.
    std::string SafeNamePart(const std::string& text)
    {
        std::string out;
        for (const char ch : text) {
            const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')
                || (ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '_';
            out += plain ? ch : '_';
        }
        // A file name has room for 255 bytes; no display name comes near.
        if (out.size() > 200)
            out.resize(200);
        return out;
    }

    // A folder of ours that nobody else may write into.
    bool IsPrivateFolder(int fd)
    {
        struct stat st { };
        return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
            && (st.st_mode & 022) == 0;
    }

} // namespace

std::string InstanceLockName()
{
    std::string display;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x11 = std::getenv("DISPLAY");
    // A Wayland session also gives its X11 programs (Xwayland) a DISPLAY: its
    // Wayland display names the session for both kinds of client.
    if (wayland && *wayland)
        display = wayland;
    else if (x11 && *x11)
        display = x11;
    std::string name = "trelvix-" + std::to_string(::geteuid());
    if (!display.empty())
        name += "-" + SafeNamePart(display);
    return name + ".lock";
}

UniqueFd OpenInstanceLockFolder(const std::string& fallbackBase)
{
    // The session's runtime folder, as the session manager made it for the user.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        UniqueFd folder(::open(runtime, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder && IsPrivateFolder(folder.get()))
            return folder;
    }

    // Else our own folder in the shared temporary folder. Someone else may have
    // put something under its name first: only our own real folder will do.
    const std::string path = fallbackBase + "/trelvix-" + std::to_string(::geteuid());
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return {};
    struct stat st { };
    if (::fstat(folder.get(), &st) != 0)
        return {};
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        errno = EPERM;
        return {};
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0)
        return {};
    return folder;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : m_fd(std::move(other.m_fd))
    , m_state(std::exchange(other.m_state, State::Unavailable))
    , m_error(std::exchange(other.m_error, 0))
{
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept
{
    if (this != &other) {
        m_fd = std::move(other.m_fd);
        m_state = std::exchange(other.m_state, State::Unavailable);
        m_error = std::exchange(other.m_error, 0);
    }
    return *this;
}

InstanceLock InstanceLock::Take(const std::string& fallbackBase)
{
    const UniqueFd folder = OpenInstanceLockFolder(fallbackBase);
    if (!folder) {
        InstanceLock none;
        none.m_error = errno;
        return none;
    }
    return TakeAt(folder.get(), InstanceLockName());
}

InstanceLock InstanceLock::TakeAt(int folderFd, const std::string& name)
{
    InstanceLock lock;
    auto fail = [&lock](int error) {
        lock.m_fd.reset();
        lock.m_error = error;
        return std::move(lock);
    };

    // A new file is made; what already holds the name is looked at before it is
    // opened, so that no FIFO or device is ever opened, and opened without
    // following a link.
    const char* file = name.c_str();
    lock.m_fd.reset(::openat(folderFd, file, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.m_fd) {
        if (errno != EEXIST)
            return fail(errno);
        struct stat there { };
        if (::fstatat(folderFd, file, &there, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(errno);
        if (S_ISLNK(there.st_mode))
            return fail(ELOOP);
        if (!S_ISREG(there.st_mode))
            return fail(EINVAL);
        lock.m_fd.reset(::openat(folderFd, file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!lock.m_fd)
            return fail(errno);
    }
    struct stat st { };
    if (::fstat(lock.m_fd.get(), &st) != 0)
        return fail(errno);
    if (!S_ISREG(st.st_mode))
        return fail(EINVAL);
    if (st.st_uid != ::geteuid())
        return fail(EPERM);

    int result;
    do
        result = ::flock(lock.m_fd.get(), LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0) {
        lock.m_state = State::Held;
        return lock;
    }
    if (errno == EWOULDBLOCK) {
        lock.m_fd.reset();
        lock.m_state = State::HeldElsewhere;
        return lock;
    }
    return fail(errno);
}

void InstanceLock::Release()
{
    m_fd.reset(); // closing the only descriptor of the open file gives the lock up
    m_state = State::Unavailable;
    m_error = 0;
}

} // namespace platform
