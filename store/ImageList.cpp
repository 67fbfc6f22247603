// The picture listing of a folder and the NTFS-like name order.
#include "store/ImageList.h"

#include "platform/Files.h"

#include <algorithm>
#include <cstring>

namespace store {

namespace {

    unsigned char UpperAscii(unsigned char c)
    {
        return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
    }

    // "*.jpg" with letter case ignored: the name ends in ".jpg".
    bool MatchesJpgPattern(const char* name, std::size_t length)
    {
        static const char kExtension[] = ".JPG";
        if (length < 4)
            return false;
        const char* tail = name + length - 4;
        for (int i = 0; i < 4; ++i) {
            if (UpperAscii(static_cast<unsigned char>(tail[i])) != static_cast<unsigned char>(kExtension[i]))
                return false;
        }
        return true;
    }

} // namespace

bool NtfsNameLess(const std::string& a, const std::string& b)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char ca = UpperAscii(static_cast<unsigned char>(a[i]));
        const unsigned char cb = UpperAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    // Names equal but for letter case can both exist here; keep the order total.
    return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

std::vector<std::string> ListImages(const std::string& folder)
{
    std::vector<std::string> names;
    const platform::UniqueDir dir = platform::OpenDir(folder);
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::size_t length = std::strlen(entry->d_name);
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (MatchesJpgPattern(entry->d_name, length))
            names.emplace_back(entry->d_name, length);
        else
            platform::RemoveIfStaleTemp(::dirfd(dir.get()), entry->d_name); // left by a write cut short
    }
    std::sort(names.begin(), names.end(), NtfsNameLess);
    return names;
}

} // namespace store
