#pragma once
// Single-instance probe: is there a top-level client window on the X display whose
// title (_NET_WM_NAME, else WM_NAME) is exactly the given text?
#include <string>

namespace platform {

// False when there is no X display (pure Wayland, offscreen) or no such window.
bool FindTopLevelWindowByTitle(const std::string& title);

} // namespace platform
