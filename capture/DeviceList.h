#pragma once
// The list of video input devices in enumeration order.
namespace capture {

struct DeviceNode {
    char name[256];
    DeviceNode* next;
};

// Frees the list at *head, enumerates the video input devices into it and returns
// their number (writes "no device\n" to standard output when there is none).
int EnumVideoDevices(DeviceNode** head);
void FreeDeviceList(DeviceNode** head);

} // namespace capture
