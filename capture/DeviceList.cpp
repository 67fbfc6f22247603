// The device list: friendly names in enumeration order.
#include "capture/DeviceList.h"

#include "capture/CaptureEngine.h"
#include "platform/media/Devices.h"

#include <cstdio>
#include <cstring>

namespace capture {

// Deletes each node in turn, then empties *head and the engine's device list, so indexes from an
// earlier enumeration no longer reach DeviceIdentity; a null head returns before either is
// cleared.
void FreeDeviceList(DeviceNode** head)
{
    if (!head)
        return;
    DeviceNode* node = *head;
    while (node) {
        DeviceNode* next = node->next;
        delete node;
        node = next;
    }
    *head = nullptr;
    Engine().devices.clear();
}

std::string DeviceIdentity(int index)
{
    const std::vector<std::shared_ptr<media::Moniker>>& devices = Engine().devices;
    // Indexes outside the engine's list, negative or too large, give an empty identity instead of
    // failing.
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size())
        return std::string();
    return devices[static_cast<std::size_t>(index)]->Identity();
}

int EnumVideoDevices(DeviceNode** head)
{
    FreeDeviceList(head);
    std::vector<std::shared_ptr<media::Moniker>> monikers = media::EnumerateVideoInputDevices();
    // The engine keeps the monikers in the same order as the nodes, so the node at position i is
    // device i for DeviceIdentity.
    Engine().devices = monikers;
    if (monikers.empty()) {
        std::fputs("no device\n", stdout);
        std::fflush(stdout);
        return 0;
    }
    int count = 0;
    // tail holds the link to fill next, first *head and then each new node's next, so nodes append
    // in enumeration order without walking the list.
    DeviceNode** tail = head;
    for (const std::shared_ptr<media::Moniker>& moniker : monikers) {
        // The name goes through a 128-byte conversion buffer: at most 127 bytes.
        char converted[128] = {};
        // A device without a friendly name still gets a node, with an empty name, and is counted.
        if (std::optional<std::string> name = moniker->FriendlyName())
            std::strncpy(converted, name->c_str(), sizeof converted - 1);
        auto* node = new DeviceNode;
        std::memset(node->name, 0, sizeof node->name);
        // The whole 128-byte buffer goes into the 256-byte name; the memset has already zeroed the
        // rest.
        std::memcpy(node->name, converted, sizeof converted);
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
        ++count;
    }
    return count;
}

} // namespace capture
