#include "platform/hid/Sysfs.h"

#include "platform/hid/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sstream>

namespace hid {

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return std::nullopt;
    std::string text;
    char chunk[4096];
    while (text.size() < maxBytes) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    if (text.size() > maxBytes)
        text.resize(maxBytes);
    return text;
}

std::optional<std::string> UeventValue(const std::string& uevent, const std::string& key)
{
    std::istringstream lines(uevent);
    std::string line;
    const std::string prefix = key + "=";
    while (std::getline(lines, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    }
    return std::nullopt;
}

std::optional<std::string> ReadAttribute(const std::string& path)
{
    auto text = ReadSmallFile(path);
    if (text) {
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
            text->pop_back();
    }
    return text;
}

} // namespace hid
