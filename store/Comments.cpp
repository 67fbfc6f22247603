// The comment side file of a picture.
#include "store/Comments.h"

#include "store/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

namespace {

    // The whole file, or nullopt when it cannot be opened or read (a folder, say).
    std::optional<std::string> ReadWholeFile(const std::string& path)
    {
        if (path.empty())
            return std::nullopt;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return std::nullopt;
        struct stat info { };
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return std::nullopt;
        }
        std::string bytes;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                ::close(fd);
                return std::nullopt;
            }
            if (got == 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(fd);
        return bytes;
    }

} // namespace

void MakeCommentPath(std::string folder, std::string name, std::string* out)
{
    if (!out)
        return;
    // A name too short to have an extension has no comment file: the replacement
    // would otherwise eat into the separator and the folder.
    if (name.size() < 3) {
        out->clear();
        return;
    }
    *out = folder + "/" + name;
    out->replace(out->size() - 3, 3, "txt");
}

std::optional<std::string> ReadCommentForInput(const std::string& path)
{
    std::optional<std::string> bytes = ReadWholeFile(path);
    if (bytes) {
        const std::string::size_type zero = bytes->find('\0');
        if (zero != std::string::npos)
            bytes->resize(zero);
    }
    return bytes;
}

std::optional<std::string> ReadCommentForDisplay(const std::string& path)
{
    std::optional<std::string> bytes = ReadWholeFile(path);
    if (bytes && !bytes->empty())
        bytes->pop_back(); // the terminating zero
    return bytes;
}

bool WriteCommentFile(const std::string& path, const std::string& text)
{
    if (path.empty())
        return false;
    AtomicFile file(path);
    if (!file.Open())
        return false;
    const std::size_t length = text.size() + 1; // with the terminating zero
    if (std::fwrite(text.c_str(), 1, length, file.Stream()) != length) {
        file.Discard();
        return false;
    }
    return file.Commit();
}

void DeleteCommentFile(const std::string& path)
{
    if (!path.empty())
        ::unlink(path.c_str());
}

void DeleteStoredPicture(const std::string& folder, const std::string& name)
{
    ::unlink((folder + "/" + name).c_str());
    std::string commentPath;
    MakeCommentPath(folder, name, &commentPath);
    DeleteCommentFile(commentPath);
}

} // namespace store
