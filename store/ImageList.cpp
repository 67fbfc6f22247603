// The picture listing of a folder and the NTFS-like name order.
#include "store/ImageList.h"

#include "platform/Files.h"

#include <algorithm>
#include <cstring>
#include <string_view>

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

void SortNtfs(std::vector<std::string>& names)
{
    // All upper-cased names side by side in one block; NtfsNameLess is then a
    // byte comparison of the keys, the names themselves breaking ties.
    std::string keys;
    std::size_t total = 0;
    for (const std::string& name : names)
        total += name.size();
    keys.resize(total);
    char* out = keys.data();
    for (const std::string& name : names) {
        for (const char c : name)
            *out++ = static_cast<char>(UpperAscii(static_cast<unsigned char>(c)));
    }

    struct Entry {
        std::string_view key;
        std::size_t index;
    };
    std::vector<Entry> entries;
    entries.reserve(names.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        entries.push_back({ std::string_view(keys).substr(offset, names[i].size()), i });
        offset += names[i].size();
    }
    // string_view compares bytes as unsigned, as NtfsNameLess does.
    std::sort(entries.begin(), entries.end(), [&names](const Entry& a, const Entry& b) {
        const int order = a.key.compare(b.key);
        return order != 0 ? order < 0 : names[a.index] < names[b.index];
    });

    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (const Entry& entry : entries)
        sorted.push_back(std::move(names[entry.index]));
    names = std::move(sorted);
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
    SortNtfs(names);
    return names;
}

} // namespace store
