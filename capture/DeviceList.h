#pragma once
// The list of video input devices in enumeration order.
#include <string>

namespace capture {

struct DeviceNode {
    char name[256];
    DeviceNode* next;
};

// Frees the list at *head, enumerates the video input devices into it and returns
// their number (writes "no device\n" to standard output when there is none). The
// capture engine starts the devices of this list (CaptureEngine::devices).
int EnumVideoDevices(DeviceNode** head);
void FreeDeviceList(DeviceNode** head);
// What tells the device at index of the last list from any other, while it stays
// plugged in (its node path); empty past the end of the list.
std::string DeviceIdentity(int index);

} // namespace capture
