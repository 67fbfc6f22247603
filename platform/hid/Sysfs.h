#pragma once
// Small readers for sysfs attribute files.
#include <cstddef>
#include <optional>
#include <string>

namespace hid {

// The whole file, at most maxBytes of it; nullopt when it cannot be opened or read,
// or is not a regular file.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes = 65536);

// The value of KEY=value in a uevent text, nullopt when the key is missing.
std::optional<std::string> UeventValue(const std::string& uevent, const std::string& key);

// The file's content without its trailing newline.
std::optional<std::string> ReadAttribute(const std::string& path);

} // namespace hid
