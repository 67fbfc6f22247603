/*
 * Reads small sysfs text files. It covers whole-file reads capped at a byte limit, KEY=value
 * lookup in uevent text, and attribute values with their line endings removed.
 */
#include "platform/hid/Sysfs.h"

#include "platform/Files.h"

#include <sstream>

namespace hid {

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes)
{
    platform::FileContents file = platform::ReadWholeFile(path, maxBytes);
    // A TooLarge result still yields the first maxBytes bytes, not an error.
    if (file.status != platform::ReadStatus::Ok && file.status != platform::ReadStatus::TooLarge)
        return std::nullopt;
    return std::move(file.bytes); // a longer file cut to maxBytes
}

std::optional<std::string> UeventValue(const std::string& uevent, const std::string& key)
{
    std::istringstream lines(uevent);
    std::string line;
    const std::string prefix = key + "=";
    while (std::getline(lines, line)) {
        // Only a match at the start of a line counts, and the first such line wins. "HID_ID=3:1:2"
        // matches key HID_ID, but "XHID_ID=..." does not.
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    }
    return std::nullopt;
}

std::optional<std::string> ReadAttribute(const std::string& path)
{
    auto text = ReadSmallFile(path);
    if (text) {
        // Every trailing CR and LF is removed, so "1\r\n" becomes "1".
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
            text->pop_back();
    }
    return text;
}

} // namespace hid
