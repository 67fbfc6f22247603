#pragma once
// The hidraw interfaces of the system, as sysfs lists them, and what discovery
// needs of each: its ids, its device node and its report descriptor.
#include "platform/Files.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hid {

constexpr const char* kSysRoot = "/sys";
constexpr const char* kDevRoot = "/dev";

struct HidId {
    std::uint32_t bus = 0;
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
};

// HID_ID=bus:vendor:product (hexadecimal) of a HID device's uevent text.
std::optional<HidId> ParseHidId(const std::string& uevent);

// N of "hidrawN"; nullopt for any other name.
std::optional<unsigned> HidrawIndex(const std::string& name);

struct HidrawNode {
    unsigned index = 0; // N of hidrawN: the order of the list
    std::string name; // "hidrawN"
    std::string sysPath; // <sys>/class/hidraw/hidrawN
    std::string devicePath; // <dev>/<DEVNAME>, "hidrawN" when the uevent has none
    std::optional<HidId> id; // none when the HID device's uevent cannot be read
};

enum class EnumStatus {
    Ok, // the class could be read (it may be empty)
    NoClass, // no hidraw class: the driver was never loaded
    Failed, // the class exists but cannot be listed
};

struct HidrawList {
    EnumStatus status = EnumStatus::Ok;
    int error = 0; // errno of the failure
    std::vector<HidrawNode> nodes; // by numeric index
};

HidrawList EnumerateHidraw(const std::string& sysRoot = kSysRoot, const std::string& devRoot = kDevRoot);

// Opens a device node for reading without blocking.
platform::UniqueFd OpenHidraw(const std::string& devicePath);

// The report descriptor: the sysfs copy (<sysPath>/device/report_descriptor)
// first, the HIDIOCGRDESC ioctl on the open node second.
std::optional<std::vector<std::uint8_t>> ReadReportDescriptor(const HidrawNode& node, int fd);

} // namespace hid
