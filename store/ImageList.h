#pragma once
// The listing of a picture folder: every entry whose name matches "*.jpg" (letter
// case ignored), folders included, in the order NTFS gives (ascending, character by
// character after conversion to upper case). Names are bytes, not necessarily UTF-8.
#include <string>
#include <vector>

namespace store {

bool NtfsNameLess(const std::string& a, const std::string& b);
// Sorts names into the order NtfsNameLess gives, each name upper-cased once
// instead of at every comparison.
void SortNtfs(std::vector<std::string>& names);
// Also removes the temporary files of our own naming that a write cut short left
// in the folder an hour ago or more (platform/Files.h).
std::vector<std::string> ListImages(const std::string& folder); // empty when unreadable

} // namespace store
