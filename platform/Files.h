#pragma once
// The program's one way of handling files: owners of descriptors and folder
// streams, reading a whole file with a size limit, and writing a file under a
// temporary name in its folder that is put in place only when complete.
//
// A stored file is the user's. Reading never waits on what is not a regular file
// (a FIFO, a device): it is opened without blocking and counts as missing.
// Replacing a file follows a symbolic link and replaces the link's target in the
// target's own folder, keeps the file's permission bits and leaves alone a file
// we may not write. A new file is put under a free name without ever replacing
// what holds that name.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>

namespace platform {

// ---- owners ------------------------------------------------------------------

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(other.release())
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }

    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
// An open folder listing, closed when it goes.
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// opendir; null when the folder cannot be listed (errno tells why).
UniqueDir OpenDir(const std::string& path);

// ---- paths -------------------------------------------------------------------

// The folder part of a path ("." for a bare name, "/" for a name in the root).
std::string FolderOf(const std::string& path);
// The last part of a path.
std::string NameOf(const std::string& path);

// The file a path ends in after following its symbolic links (also a link whose
// target is missing); the path itself when it is no link. Empty (errno ELOOP)
// for a loop of links.
std::string FinalTarget(const std::string& path);

// ---- reading -----------------------------------------------------------------

// Opens a regular file for reading. Never blocks: a FIFO, a device or a folder
// is not a regular file, and gives an invalid descriptor (errno ENOENT, as if
// missing).
UniqueFd OpenRegularFile(const std::string& path);

enum class ReadStatus {
    Ok,
    Missing, // no such file, or not a regular file (a folder, a FIFO, a device)
    TooLarge, // longer than the limit: bytes holds its first maxBytes bytes
    Failed, // could not be opened or read (error tells why)
};

struct FileContents {
    ReadStatus status = ReadStatus::Failed;
    std::string bytes;
    int error = 0; // errno of a failure
};

FileContents ReadWholeFile(const std::string& path, std::size_t maxBytes);

// Reads length bytes at position of an open file, past short reads and
// interruptions; false on an error or when the file ends first.
bool ReadAt(int fd, std::uint64_t position, void* out, std::size_t length);

// ---- writing -----------------------------------------------------------------

// How a finished AtomicFile is put under its name.
enum class Publish {
    // Over what the name holds: through a symbolic link onto its target, keeping
    // the permission bits of the file replaced. Refused (at Open) when the name
    // holds something other than a regular file, or a file we may not write: its
    // write permission for the effective user, or, for root, whom permissions do
    // not stop, whether any of its write bits is set.
    Replace,
    // Only under a free name: whatever holds the name (a file, a folder, a link,
    // even one to nothing) is never replaced; Commit then fails with EEXIST.
    NoClobber,
};

// A file written under a temporary name in the folder it goes to and put under
// its name only when complete, so that a reader never sees half a file and a
// failure leaves the old file (if any) as it was. The temporary name
// ".<name>.XXXXXX.part" starts with a dot and does not end in ".jpg", so no
// listing shows it.
class AtomicFile {
public:
    AtomicFile(std::string path, Publish publish);
    ~AtomicFile(); // removes the temporary file unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file (mode 0666 less the umask, or the mode of the
    // file it replaces). False when it cannot be created or the target may not
    // be replaced; errno tells why.
    bool Open();
    std::FILE* Stream() const { return m_stream; }
    const std::string& TempPath() const { return m_tempPath; }

    // Flushes, syncs, closes and puts the file under its name. False on any
    // failure (errno set), which also removes the temporary file.
    bool Commit();
    // Closes and removes the temporary file.
    void Discard();

private:
    std::string m_path;
    Publish m_publish;
    std::string m_target; // where Commit puts the file (m_path, or its link's target)
    std::string m_tempPath;
    std::FILE* m_stream = nullptr;
    UniqueFd m_lock; // a lock on the temporary file, held while it is being written
};

// Writes length bytes at position of an open file, past short writes and
// interruptions: 0, or the errno of the failure (ENOSPC for a write that took
// nothing without saying why).
int WriteAt(int fd, std::uint64_t position, const void* data, std::size_t length);

// bytes as the whole file, through an AtomicFile. False (errno set) on failure.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, Publish publish);

// The ways of moving a file under a name without replacing what holds it, each
// for file systems that lack the one before: renameat2 with RENAME_NOREPLACE; a
// hard link and the removal of the old name; an empty placeholder made with
// O_EXCL and renamed over.
enum class NoReplaceMove { RenameNoReplace, Link, Placeholder };

// Moves from to to without replacing anything under to, trying the ways from
// first on. 0, or an errno value (EEXIST: the name is taken); from stays as it
// was on failure.
int MoveWithoutReplacing(
    const std::string& from, const std::string& to, NoReplaceMove first = NoReplaceMove::RenameNoReplace);

// ---- temporary files left behind ----------------------------------------------

// A temporary file is locked (flock) by its writer from its making until it is
// under its name or removed, so one that nobody holds was left by a program that
// ended in the middle of a write, whatever its age. On a file system without
// locks, only one older than this counts as left behind: no write takes nearly
// as long.
constexpr std::chrono::seconds kStaleTempAge { 3600 };

// Whether name is an AtomicFile's temporary name, ".<name>.XXXXXX.part" (X a
// letter or digit); with legacyOf, also ".<legacyOf>.XXXXXX", the name the
// settings file's earlier writer gave its temporary files.
bool IsTempName(const std::string& name, const std::string& legacyOf = std::string());

// Removes name from the open folder folderFd when it is a temporary name of ours
// (see IsTempName), a regular file (not a link) and no writer holds it.
void RemoveIfStaleTemp(int folderFd, const char* name, const std::string& legacyOf = std::string());

// RemoveIfStaleTemp for every entry of the folder; failures are ignored.
void RemoveStaleTempFiles(const std::string& folder, const std::string& legacyOf = std::string());

} // namespace platform
