#pragma once
// The caption of the comparison pane: the comparison folder's last path component
// in brackets, then the picture's file name.
#include <string>

namespace compare {

// "[last]name", where last is the text after the folder's last "/" found from its
// last character back to its second (the first is not examined); the file name
// alone when there is none. Trailing separators name no component and are passed
// over ("/mnt/Scope/" is "[Scope]"); a root made only of separators ("/") gives an
// empty pair of brackets.
std::string CompCaption(const std::string& folder, const std::string& name);

} // namespace compare
