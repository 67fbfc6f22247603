/*
 * Writes a file through a uniquely named temporary in the target's folder. Open creates the
 * temporary exclusively; Commit flushes, syncs, closes and renames it over the target; Discard,
 * also run by the destructor, closes and unlinks a temporary that was never committed. A non-null
 * m_stream and a non-empty m_tempPath mark the open state, and failures come back through errno.
 */
#include "store/AtomicFile.h"

#include "platform/DebugOut.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace store {

namespace {

    std::string RandomSuffix()
    {
        static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        // Each thread seeds its own generator once, so no lock is needed.
        thread_local std::mt19937 generator { std::random_device {}() };
        // sizeof counts the terminating zero, so the 62 letters and digits map to indices 0 to 61.
        std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kChars) - 2);
        std::string suffix(6, 'X');
        for (char& c : suffix)
            c = kChars[pick(generator)];
        return suffix;
    }

    void SyncFolder(const std::string& folder)
    {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        ::fsync(fd); // the rename's durability only; a failure changes nothing
        ::close(fd);
    }

    void Report(const char* operation, const std::string& path, int error)
    {
        platform::OutputDebugString(std::string(operation) + " " + path + ": " + std::strerror(error));
    }

} // namespace

AtomicFile::AtomicFile(std::string path)
    : m_path(std::move(path))
{
}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Open()
{
    const std::string::size_type slash = m_path.rfind('/');
    // The folder keeps its trailing slash: "a/b.jpg" gives "a/" and "b.jpg", and the temporary
    // becomes "a/.b.jpg.<six chars>.part". A path ending in "/" gives an empty name, which is
    // reported as EISDIR.
    const std::string folder = slash == std::string::npos ? std::string(".") : m_path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        errno = name.empty() ? EISDIR : EINVAL;
        return false;
    }
    // Keep the temporary name within the 255-byte limit of a file name.
    const std::string stem = name.size() > 200 ? std::string("trelvix") : name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = (slash == std::string::npos ? std::string() : folder) + "." + stem + "."
            + RandomSuffix() + ".part";
        // O_EXCL makes a name collision fail with EEXIST, which leads to up to 100 tries with
        // fresh suffixes.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            Report("cannot create", temp, errno);
            return false;
        }
        m_stream = ::fdopen(fd, "wb");
        if (!m_stream) {
            // errno is saved because close and unlink may overwrite it.
            const int error = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            errno = error;
            return false;
        }
        m_tempPath = temp;
        return true;
    }
    errno = EEXIST;
    return false;
}

bool AtomicFile::Commit()
{
    if (!m_stream)
        return false;
    // errno is cleared so that a stream error that sets no errno can be reported as EIO.
    errno = 0;
    int error = 0;
    if (std::fflush(m_stream) != 0 || std::ferror(m_stream))
        error = errno ? errno : EIO;
    // EINVAL and EROFS from fsync are not treated as failures, so file systems that cannot sync
    // still commit.
    if (!error && ::fsync(::fileno(m_stream)) != 0 && errno != EINVAL && errno != EROFS)
        error = errno;
    // The stream is always closed and nulled, even after an error, so Discard never closes it a
    // second time.
    const int closed = std::fclose(m_stream);
    m_stream = nullptr;
    if (!error && closed != 0)
        error = errno ? errno : EIO;
    if (!error && std::rename(m_tempPath.c_str(), m_path.c_str()) != 0)
        error = errno;
    if (error) {
        Report("cannot write", m_path, error);
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
        errno = error;
        return false;
    }
    m_tempPath.clear();
    const std::string::size_type slash = m_path.rfind('/');
    // Syncing the folder makes the rename itself durable.
    SyncFolder(slash == std::string::npos ? std::string(".") : m_path.substr(0, slash + 1));
    return true;
}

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
}

} // namespace store
