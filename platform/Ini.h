#pragma once
// Private-profile (INI) files with the behaviour that settings files made on
// Windows rely on: case-insensitive section and key names, trimmed blanks, one
// pair of matching quotes removed from a value, first duplicate wins, values cut
// to the buffer size less one, new keys appended to their section and new sections
// to the file, every other line kept, a default's trailing blanks dropped, lines
// ending in CRLF, LF or a CR alone, each ending kept as found (new lines get the
// first line's, LF in a new file), a UTF-8 byte-order mark skipped on reading and
// kept on writing.
// Writes replace the file atomically (platform/Files.h): a link's target is
// replaced, a read-only file is not. A FIFO, or anything else that is not a
// regular file, reads as missing and is never waited on. A file of more than
// 16 MiB is no settings file: its values read as missing and it is not rewritten.
#include <string>

namespace platform {

// GetPrivateProfileStringA: the value of key in section, or def less its trailing
// blanks when missing, cut to bufferSize - 1 bytes (bufferSize 0 gives "").
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
    const std::string& def, std::size_t bufferSize, const std::string& path);

// WritePrivateProfileStringA: sets key = value in section, creating file and section
// as needed. Returns false when the file could not be written (nothing is changed then).
// Our own temporary files that a run ended half-way left in the file's folder, an
// hour old or more, are removed first.
bool WritePrivateProfileString(
    const std::string& section, const std::string& key, const std::string& value, const std::string& path);

} // namespace platform
