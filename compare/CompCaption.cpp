#include "compare/CompCaption.h"

namespace compare {

std::string CompCaption(const std::string& folder, const std::string& name)
{
    const std::string::size_type end = folder.find_last_not_of('/');
    if (end == std::string::npos) {
        // "" has no component; "/" (or "//") is the root, whose component is empty.
        return folder.empty() ? name : "[]" + name;
    }
    const std::string path = folder.substr(0, end + 1);
    for (std::string::size_type i = path.size() - 1; i >= 1; --i) {
        if (path[i] == '/')
            return "[" + path.substr(i + 1) + "]" + name;
    }
    return name;
}

} // namespace compare
