/*
 * Lists the hidraw class directory under a sysfs root. Each node gets its number, its sysfs path,
 * a device path built from DEVNAME or its own name under devRoot, and the bus, vendor and product
 * parsed from the parent device's HID_ID. Nodes come out sorted by number, and a missing class
 * directory is told apart from other failures. Devices are opened read-only and non-blocking, and
 * a report descriptor is taken from sysfs first, then through the hidraw ioctls on an open
 * descriptor.
 */
#include "platform/hid/Hidraw.h"

#include "platform/hid/Sysfs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>

namespace hid {

namespace {

    constexpr std::size_t kMaxDescriptorSize = HID_MAX_DESCRIPTOR_SIZE;

    bool ParseHex(const std::string& text, std::uint32_t* value)
    {
        // Eight hex digits at most, so the value cannot overflow 32 bits.
        if (text.empty() || text.size() > 8)
            return false;
        std::uint32_t v = 0;
        for (char c : text) {
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return false;
            v = v * 16 + static_cast<std::uint32_t>(digit);
        }
        *value = v;
        return true;
    }

} // namespace

std::optional<HidId> ParseHidId(const std::string& uevent)
{
    const auto value = UeventValue(uevent, "HID_ID");
    if (!value)
        return std::nullopt;
    const auto first = value->find(':');
    // HID_ID holds three colon-separated hex fields, so 0003:00001234:00005678 gives bus 3, vendor
    // 0x1234 and product 0x5678; fewer than two colons fails.
    const auto second = first == std::string::npos ? first : value->find(':', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    HidId id;
    if (!ParseHex(value->substr(0, first), &id.bus)
        || !ParseHex(value->substr(first + 1, second - first - 1), &id.vendor)
        || !ParseHex(value->substr(second + 1), &id.product))
        return std::nullopt;
    return id;
}

std::optional<unsigned> HidrawIndex(const std::string& name)
{
    static const std::string prefix = "hidraw";
    // At most nine digits may follow hidraw, so 999999999 still fits in unsigned; a bare hidraw,
    // the dot entries and other names are skipped.
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 9
        || name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    unsigned index = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
        index = index * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return index;
}

HidrawList EnumerateHidraw(const std::string& sysRoot, const std::string& devRoot)
{
    HidrawList list;
    const std::string classPath = sysRoot + "/class/hidraw";
    const platform::UniqueDir dir = platform::OpenDir(classPath);
    if (!dir) {
        list.error = errno;
        // ENOENT means there is no hidraw class directory at all, which is kept apart from other
        // failures.
        list.status = list.error == ENOENT ? EnumStatus::NoClass : EnumStatus::Failed;
        return list;
    }

    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        const auto index = HidrawIndex(name);
        if (!index)
            continue;
        HidrawNode node;
        node.index = *index;
        node.name = name;
        node.sysPath = classPath + "/" + name;
        const auto own = ReadSmallFile(node.sysPath + "/uevent");
        const auto devName = own ? UeventValue(*own, "DEVNAME") : std::nullopt;
        // A non-empty DEVNAME gives devRoot plus that name; otherwise the sysfs entry's own name
        // is used.
        node.devicePath = devRoot + "/" + (devName && !devName->empty() ? *devName : name);
        // Without a readable parent uevent or a valid HID_ID, the node is still listed, but with
        // no id.
        if (const auto hid = ReadSmallFile(node.sysPath + "/device/uevent"))
            node.id = ParseHidId(*hid);
        list.nodes.push_back(std::move(node));
    }
    // readdir gives no order, so nodes are sorted by number, putting hidraw2 before hidraw10.
    std::sort(list.nodes.begin(), list.nodes.end(),
        [](const HidrawNode& a, const HidrawNode& b) { return a.index < b.index; });
    return list;
}

platform::UniqueFd OpenHidraw(const std::string& devicePath)
{
    return platform::UniqueFd(::open(devicePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

std::optional<std::vector<std::uint8_t>> ReadReportDescriptor(const HidrawNode& node, int fd)
{
    if (const auto text = ReadSmallFile(node.sysPath + "/device/report_descriptor", kMaxDescriptorSize)) {
        // An empty sysfs descriptor counts as none, and the ioctls are tried instead.
        if (!text->empty())
            return std::vector<std::uint8_t>(text->begin(), text->end());
    }
    if (fd < 0)
        return std::nullopt;
    int size = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0)
        return std::nullopt;
    hidraw_report_descriptor descriptor {};
    // The reported size is clamped to the struct's fixed buffer before the kernel fills it.
    descriptor.size
        = static_cast<__u32>(std::min<std::size_t>(static_cast<std::size_t>(size), kMaxDescriptorSize));
    if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0)
        return std::nullopt;
    return std::vector<std::uint8_t>(descriptor.value, descriptor.value + descriptor.size);
}

} // namespace hid
