// The comment side file of a picture.
#include "store/Comments.h"

#include "store/PictureCache.h"

#include "platform/DebugOut.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace store {

namespace {

    // No comment comes near this; a larger file is not read into the window.
    constexpr std::size_t kMaxCommentFile = 16 * 1024 * 1024;
    // The most of a comment file the comment box is drawn from: more than the
    // longest comment the input box can write (32 767 characters of up to three
    // bytes), far more than one line of the box can show.
    constexpr std::size_t kMaxDisplayedComment = 128 * 1024;

    // The whole file, or nullopt when it cannot be read: missing, too large, or
    // not a regular file (a folder, a FIFO: never waited on).
    std::optional<std::string> ReadWholeFile(const std::string& path)
    {
        platform::FileContents file = platform::ReadWholeFile(path, kMaxCommentFile);
        if (file.status != platform::ReadStatus::Ok)
            return std::nullopt;
        return std::move(file.bytes);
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
    // A larger file is drawn from its start: reading and laying out megabytes
    // on every paint would stall the window.
    platform::FileContents file = platform::ReadWholeFile(path, kMaxDisplayedComment);
    if (file.status == platform::ReadStatus::TooLarge)
        return std::move(file.bytes);
    if (file.status != platform::ReadStatus::Ok)
        return std::nullopt;
    if (!file.bytes.empty())
        file.bytes.pop_back(); // the terminating zero
    return std::move(file.bytes);
}

bool WriteCommentFile(const std::string& path, const std::string& text)
{
    if (path.empty())
        return false;
    // With the terminating zero; the file keeps its mode, a read-only one is not replaced.
    if (platform::WriteFileAtomically(path, text + std::string(1, '\0'), platform::Publish::Replace))
        return true;
    platform::OutputDebugString("cannot write " + path + ": " + std::strerror(errno));
    return false;
}

void DeleteCommentFile(const std::string& path)
{
    if (!path.empty())
        ::unlink(path.c_str());
}

void DeleteStoredPicture(const std::string& folder, const std::string& name)
{
    const std::string path = folder + "/" + name;
    ::unlink(path.c_str());
    ForgetInEveryCache(path);
    std::string commentPath;
    MakeCommentPath(folder, name, &commentPath);
    DeleteCommentFile(commentPath);
}

} // namespace store
