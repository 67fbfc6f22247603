/*
 * Writes files so that a reader sees either the old contents or the complete new ones, and reads
 * files with a size cap. AtomicFile is used in a fixed order: Open creates a hidden, locked
 * temporary file beside the target, the caller writes through Stream, then Commit publishes it or
 * Discard drops it; the destructor discards. The temporary name follows a fixed pattern that
 * IsTempName recognises, so RemoveStaleTempFiles can remove ones left behind while skipping any
 * still locked by a writer. ReadAt and WriteAt loop until the whole length is transferred.
 */
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>

namespace platform {

namespace {

    // After this many links FinalTarget gives up, setting ELOOP and returning an empty string.
    constexpr int kMaxLinkHops = 40; // as the kernel allows in one path
    constexpr int kTempAttempts = 100;
    constexpr std::size_t kLongestTempStem = 200; // keeps the temporary name within 255 bytes
    const char kTempSuffix[] = ".part";
    constexpr std::size_t kRandomLength = 6;

    bool IsAsciiAlnum(char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }

    // The subtraction of 2 drops the string's terminating zero, so indices run 0..61 over the 62
    // letters and digits. The generator is seeded once per thread.
    std::string RandomSuffix()
    {
        static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        thread_local std::mt19937 generator { std::random_device {}() };
        std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kChars) - 2);
        std::string suffix(kRandomLength, 'X');
        for (char& c : suffix)
            c = kChars[pick(generator)];
        return suffix;
    }

    // name[end - 7, end) is "." and six letters or digits.
    bool HasRandomPartAt(const std::string& name, std::size_t end)
    {
        // The first test keeps end - 7 from wrapping below zero on short names.
        if (end < kRandomLength + 1 || name[end - kRandomLength - 1] != '.')
            return false;
        return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(end - kRandomLength),
            name.begin() + static_cast<std::ptrdiff_t>(end), IsAsciiAlnum);
    }

    // Root passes every permission check: for root a file is writable unless no
    // one may write it.
    bool MayWrite(const std::string& path, const struct stat& info)
    {
        if (::geteuid() == 0)
            return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
        return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    }

    // Makes a rename in the folder durable; a failure changes nothing of the file.
    void SyncFolder(const std::string& folder)
    {
        const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd)
            ::fsync(fd.get());
    }

    bool RenameNoReplaceUnsupported(int error)
    {
        return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
    }

    bool HardLinksUnsupported(int error)
    {
        return error == EPERM || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
    }

} // namespace

// ---- owners and paths -----------------------------------------------------------

UniqueDir OpenDir(const std::string& path) { return UniqueDir(::opendir(path.c_str())); }

// Examples: "a/b" gives "a", "/b" gives "/", and "b" gives ".".
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path ending in a slash gives an empty name, which AtomicFile::Open rejects with EISDIR.
std::string NameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows a chain of symbolic links, resolving relative targets against the folder of the link
// that holds them. It stops at the first path that is not a link or cannot be examined, so a
// dangling link yields the missing name it points to.
std::string FinalTarget(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat info { };
        if (current.empty() || ::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        char target[PATH_MAX];
        // readlink adds no terminating zero, and a result that fills the buffer may be cut short,
        // so both cases count as unreadable.
        const ssize_t n = ::readlink(current.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target)
            return current; // unreadable: what uses the path then fails on it
        const std::string link(target, static_cast<std::size_t>(n));
        current = link.front() == '/' ? link : FolderOf(current) + "/" + link;
    }
    errno = ELOOP;
    return std::string();
}

// ---- reading ----------------------------------------------------------------------

UniqueFd OpenRegularFile(const std::string& path)
{
    // O_NONBLOCK keeps opening a FIFO from blocking. The type is checked on the opened descriptor,
    // so the file checked is the file read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd)
        return fd;
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0) {
        // errno is saved because closing the descriptor in reset may change it.
        const int error = errno;
        fd.reset();
        errno = error;
    } else if (!S_ISREG(info.st_mode)) {
        fd.reset();
        // A path that is not a regular file is reported as missing.
        errno = ENOENT;
    }
    return fd;
}

FileContents ReadWholeFile(const std::string& path, std::size_t maxBytes)
{
    FileContents contents;
    const UniqueFd fd = OpenRegularFile(path);
    if (!fd) {
        contents.error = errno;
        // A socket or a device without its driver cannot even be opened: not a file either.
        const bool missing = contents.error == ENOENT || contents.error == ENXIO;
        contents.status = missing ? ReadStatus::Missing : ReadStatus::Failed;
        return contents;
    }
    char buffer[65536];
    for (;;) {
        // One byte past the limit tells a longer file from one of exactly maxBytes.
        const std::size_t room = maxBytes - contents.bytes.size();
        // Example: with maxBytes 100 and nothing read yet, room is 100 and 101 bytes are asked
        // for. A 101st byte makes the size exceed 100, so the data is cut to 100 and the status is
        // TooLarge.
        const std::size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
        const ssize_t n = ::read(fd.get(), buffer, want);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            contents.error = errno;
            contents.status = ReadStatus::Failed;
            // A read error returns no partial data.
            contents.bytes.clear();
            return contents;
        }
        if (n == 0)
            break;
        contents.bytes.append(buffer, static_cast<std::size_t>(n));
        if (contents.bytes.size() > maxBytes) {
            contents.bytes.resize(maxBytes);
            contents.status = ReadStatus::TooLarge;
            return contents;
        }
    }
    contents.status = ReadStatus::Ok;
    return contents;
}

// Returns false on an error or when the file ends before length bytes are read.
bool ReadAt(int fd, std::uint64_t position, void* out, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n
            = ::pread(fd, static_cast<char*>(out) + done, length - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// ---- writing ----------------------------------------------------------------------

int WriteAt(int fd, std::uint64_t position, const void* data, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(
            fd, static_cast<const char*>(data) + done, length - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that makes no progress is reported as ENOSPC; success returns 0 rather than a
        // byte count.
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

AtomicFile::AtomicFile(std::string path, Publish publish)
    : m_path(std::move(path))
    , m_publish(publish)
{
}

AtomicFile::~AtomicFile() { Discard(); }

// With Replace, links are followed so the link stays and its target is replaced. The existing file
// must be a regular file and writable, and its permission bits are kept for the replacement. Other
// publish modes use the path as given.
bool AtomicFile::Open()
{
    Discard();
    if (m_path.empty()) {
        errno = ENOENT;
        return false;
    }
    const std::string target = m_publish == Publish::Replace ? FinalTarget(m_path) : m_path;
    if (target.empty())
        return false; // a loop of links
    const std::string name = NameOf(target);
    if (name.empty() || name == "." || name == "..") {
        errno = name.empty() ? EISDIR : EINVAL;
        return false;
    }

    bool replacing = false;
    mode_t mode = 0;
    if (m_publish == Publish::Replace) {
        struct stat info { };
        if (::lstat(target.c_str(), &info) == 0) {
            if (!S_ISREG(info.st_mode)) {
                errno = S_ISDIR(info.st_mode) ? EISDIR : EEXIST;
                return false;
            }
            if (!MayWrite(target, info)) {
                errno = EACCES;
                return false;
            }
            replacing = true;
            mode = info.st_mode & 07777;
        } else if (errno != ENOENT) {
            // lstat's own errno is returned.
            return false;
        }
    }

    // Example: the target "/p/a.txt" gets a temporary file such as "/p/.a.txt.Ab3xYz.part". It
    // sits in the same folder, so the final rename stays on one file system.
    const std::string stem = name.size() > kLongestTempStem ? std::string("trelvix") : name;
    const std::string prefix = FolderOf(target) + "/." + stem + ".";
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        const std::string temp = prefix + RandomSuffix() + kTempSuffix;
        // O_EXCL makes a name collision fail with EEXIST, which leads to a fresh random name, up
        // to 100 tries in all.
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        // Held until the file is under its name or gone: while it is, no
        // clean-up of temporary files (ours or another instance's) takes it.
        // The lock belongs to an open file of its own, so the stream's close
        // before the rename does not let it go.
        m_lock.reset(::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        // A lock that cannot be taken is not an error: the write goes on without one.
        if (m_lock && ::flock(m_lock.get(), LOCK_EX | LOCK_NB) != 0)
            m_lock.reset();
        // The replacement has the old file's bits before it holds a byte.
        std::FILE* stream = nullptr;
        // New files get mode 0666 less the umask.
        if (!replacing || ::fchmod(fd.get(), mode) == 0)
            stream = ::fdopen(fd.get(), "wb");
        if (!stream) {
            const int error = errno;
            fd.reset();
            m_lock.reset();
            ::unlink(temp.c_str());
            errno = error;
            return false;
        }
        // Releasing keeps UniqueFd from closing the descriptor the stream now owns.
        fd.release(); // the stream owns it now
        m_stream = stream;
        m_target = target;
        m_tempPath = temp;
        return true;
    }
    errno = EEXIST;
    return false;
}

// The steps run in order: flush, fsync, close, publish. Each runs only if the earlier ones
// succeeded, except close, which always runs. EINVAL and EROFS from fsync are tolerated for file
// systems that cannot sync. On any failure the temporary file is removed, the target is untouched,
// and errno holds the first error.
bool AtomicFile::Commit()
{
    if (!m_stream) {
        errno = EBADF;
        return false;
    }
    // Clearing errno lets a stream failure that sets no errno be reported as EIO.
    errno = 0;
    int error = 0;
    if (std::fflush(m_stream) != 0 || std::ferror(m_stream))
        error = errno ? errno : EIO;
    if (!error && ::fsync(::fileno(m_stream)) != 0 && errno != EINVAL && errno != EROFS)
        error = errno;
    const int closed = std::fclose(m_stream);
    m_stream = nullptr;
    if (!error && closed != 0)
        error = errno ? errno : EIO;
    if (!error) {
        if (m_publish == Publish::Replace)
            error = std::rename(m_tempPath.c_str(), m_target.c_str()) == 0 ? 0 : errno;
        else
            error = MoveWithoutReplacing(m_tempPath, m_target);
    }
    if (error) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
        m_lock.reset();
        errno = error;
        return false;
    }
    m_tempPath.clear();
    m_lock.reset();
    // Runs only after a successful publish, so that the new name itself survives a crash.
    SyncFolder(FolderOf(m_target));
    return true;
}

// Each step checks its own state, so repeated calls do nothing more. Open calls it first to drop
// an earlier unfinished write.
void AtomicFile::Discard()
{
    if (m_stream) {
        std::fclose(m_stream);
        m_stream = nullptr;
    }
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
    m_lock.reset();
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, Publish publish)
{
    AtomicFile file(path, publish);
    if (!file.Open())
        return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.Stream()) != bytes.size()) {
        // errno is saved across Discard, whose close and unlink may change it.
        const int error = errno;
        file.Discard();
        errno = error;
        return false;
    }
    return file.Commit();
}

// Publishes without overwriting, trying the strongest means first: an atomic renameat2 with
// RENAME_NOREPLACE, then a hard link followed by removing the old name, and last an exclusive
// placeholder that the file is renamed over. Only "not supported" errors lead to the next means;
// any other error, such as EEXIST, is returned. The result is 0 or an errno value.
int MoveWithoutReplacing(const std::string& from, const std::string& to, NoReplaceMove first)
{
    if (first == NoReplaceMove::RenameNoReplace) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (!RenameNoReplaceUnsupported(errno))
            return errno;
        first = NoReplaceMove::Link;
    }
    if (first == NoReplaceMove::Link) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return 0;
        }
        if (!HardLinksUnsupported(errno))
            return errno;
    }
    // The name is made ours first (O_EXCL never follows a link), then the file
    // takes the place of the empty placeholder.
    UniqueFd placeholder(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!placeholder)
        return errno;
    placeholder.reset();
    // The rename can only replace the empty placeholder just created; if it fails, the placeholder
    // is removed.
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        return error;
    }
    return 0;
}

// ---- temporary files left behind ------------------------------------------------------

bool IsTempName(const std::string& name, const std::string& legacyOf)
{
    if (name.empty() || name.front() != '.')
        return false;
    // ".<stem>.XXXXXX.part", the stem not empty.
    const std::size_t suffix = sizeof kTempSuffix - 1;
    if (name.size() >= 2 + kRandomLength + 1 + suffix
        && name.compare(name.size() - suffix, suffix, kTempSuffix) == 0
        && HasRandomPartAt(name, name.size() - suffix))
        return true;
    // ".<legacyOf>.XXXXXX"
    return !legacyOf.empty() && name.size() == 1 + legacyOf.size() + 1 + kRandomLength
        && name.compare(1, legacyOf.size(), legacyOf) == 0 && HasRandomPartAt(name, name.size());
}

// The opened file's inode and device are compared with those of the name, so a file swapped in
// between is left alone. A lock held elsewhere fails with EWOULDBLOCK and means a write is in
// progress. Any other lock failure means there are no locks, and then only a file older than
// kStaleTempAge is removed.
void RemoveIfStaleTemp(int folderFd, const char* name, const std::string& legacyOf)
{
    if (!IsTempName(name, legacyOf))
        return;
    struct stat info { };
    if (::fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return;
    // A writer holds its temporary file locked: one that nobody holds was left
    // by a write cut short, whatever its age. Where the file system has no
    // locks, only an old one is known to be left behind.
    const UniqueFd file(::openat(folderFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file)
        return;
    struct stat opened { };
    if (::fstat(file.get(), &opened) != 0 || opened.st_ino != info.st_ino || opened.st_dev != info.st_dev)
        return;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return; // a write going on
        if (info.st_mtime > std::time(nullptr) - static_cast<std::time_t>(kStaleTempAge.count()))
            return;
    }
    ::unlinkat(folderFd, name, 0);
}

// Names are resolved relative to the open folder descriptor. A folder that cannot be opened is
// skipped silently.
void RemoveStaleTempFiles(const std::string& folder, const std::string& legacyOf)
{
    const UniqueDir dir = OpenDir(folder);
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir.get()))
        RemoveIfStaleTemp(::dirfd(dir.get()), entry->d_name, legacyOf);
}

} // namespace platform
