#pragma once
// Picture comments: a side file named like the picture with "txt" in place of its
// last three characters, holding the text bytes and one zero byte.
#include <optional>
#include <string>

namespace store {

// folder + "/" + name, with its last three characters replaced by "txt".
void MakeCommentPath(std::string folder, std::string name, std::string* out);

// The comment up to its first zero byte; nullopt when the file cannot be read or
// is not a regular file (a FIFO is never waited on).
std::optional<std::string> ReadCommentForInput(const std::string& path);
// The text the comment box shows: the first n - 1 bytes of an n-byte file
// (nothing for an empty file), or the first 128 KiB of a larger file; nullopt as
// for ReadCommentForInput.
std::optional<std::string> ReadCommentForDisplay(const std::string& path);
// Text bytes and one zero byte, written to a temporary file and renamed into
// place: an existing comment file keeps its permission bits, a read-only one is
// not replaced, a link's target is. False when it could not be written (the old
// file is then unchanged).
bool WriteCommentFile(const std::string& path, const std::string& text);
void DeleteCommentFile(const std::string& path); // failures ignored

// Deletes folder + "/" + name and its comment file (failures ignored).
void DeleteStoredPicture(const std::string& folder, const std::string& name);

} // namespace store
