/*
 * Gives access to a V4L2 device's controls through ioctls on a descriptor opened lazily. Each
 * public method starts with Open, which keeps the descriptor once it succeeds, so a failed open is
 * simply tried again on the next call. Enumerate walks the driver's control list, Query, Get and
 * Set act on one id, and MenuItems probes menu indices. FromQuery converts driver descriptions
 * into ControlInfo and drops every type that is not integer, boolean or menu.
 */
#include "platform/media/V4l2Controls.h"

#include "platform/media/MediaLog.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>

namespace media {

platform::UniqueFd OpenDeviceNode(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting on the device, and O_CLOEXEC keeps the descriptor out
    // of child processes.
    return platform::UniqueFd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
}

int XIoctl(int fd, unsigned long request, void* arg)
{
    int r;
    // A call interrupted by a signal is repeated. errno is read right after the failing call, so
    // callers get 0 on success and the error code otherwise.
    do
        r = ::ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r < 0 ? errno : 0;
}

namespace {

    std::optional<ControlInfo> FromQuery(const v4l2_queryctrl& q)
    {
        ControlInfo info;
        info.id = q.id;
        switch (q.type) {
        case V4L2_CTRL_TYPE_INTEGER:
            info.type = ControlInfo::Integer;
            break;
        case V4L2_CTRL_TYPE_BOOLEAN:
            info.type = ControlInfo::Boolean;
            break;
        case V4L2_CTRL_TYPE_MENU:
        case V4L2_CTRL_TYPE_INTEGER_MENU:
            info.type = ControlInfo::Menu;
            break;
        default:
            return std::nullopt; // buttons, strings, classes: not image controls
        }
        info.minimum = q.minimum;
        info.maximum = q.maximum;
        // A zero step from the driver is stored as 1.
        info.step = q.step > 0 ? q.step : 1;
        info.defaultValue = q.default_value;
        // A control the driver has temporarily grabbed counts as read-only as well.
        info.readOnly = (q.flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_GRABBED)) != 0;
        info.inactive = (q.flags & V4L2_CTRL_FLAG_INACTIVE) != 0;
        return info;
    }

} // namespace

V4l2ControlSet::V4l2ControlSet(std::string devicePath)
    : m_path(std::move(devicePath))
{
}

int V4l2ControlSet::Open()
{
    if (m_fd)
        return 0;
    m_fd = OpenDeviceNode(m_path);
    if (!m_fd) {
        // errno is copied before logging, which could overwrite it.
        const int error = errno;
        qCDebug(lcMedia) << "cannot open" << m_path.c_str() << "for its controls:" << std::strerror(error);
        return error;
    }
    return 0;
}

std::vector<ControlInfo> V4l2ControlSet::Enumerate()
{
    std::vector<ControlInfo> controls;
    if (Open() != 0)
        return controls;
    v4l2_queryctrl q {};
    // NEXT_CTRL with id 0 asks for the first control.
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    // Every pass advances from the id just answered, also past controls we skip.
    while (XIoctl(m_fd.get(), VIDIOC_QUERYCTRL, &q) == 0) {
        const std::uint32_t answered = q.id;
        if (!(q.flags & V4L2_CTRL_FLAG_DISABLED))
            if (auto info = FromQuery(q))
                controls.push_back(*info);
        // Clearing the struct drops the previous answer's fields. Without the answered id in the
        // next request, the driver would return the same control again and the loop would never
        // end.
        q = v4l2_queryctrl {};
        q.id = answered | V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return controls;
}

std::optional<ControlInfo> V4l2ControlSet::Query(std::uint32_t id)
{
    if (Open() != 0)
        return std::nullopt;
    v4l2_queryctrl q {};
    q.id = id;
    // Disabled controls report as absent, matching what Enumerate leaves out.
    if (XIoctl(m_fd.get(), VIDIOC_QUERYCTRL, &q) != 0 || (q.flags & V4L2_CTRL_FLAG_DISABLED))
        return std::nullopt;
    return FromQuery(q);
}

int V4l2ControlSet::Get(std::uint32_t id, std::int32_t& value)
{
    // Open's errno is returned unchanged, so Get and Set fail with the open's error before any
    // ioctl.
    if (const int error = Open())
        return error;
    v4l2_control c {};
    c.id = id;
    if (const int error = XIoctl(m_fd.get(), VIDIOC_G_CTRL, &c)) {
        qCDebug(lcMedia) << m_path.c_str() << "VIDIOC_G_CTRL" << Qt::hex << id << std::strerror(error);
        return error;
    }
    value = c.value;
    return 0;
}

int V4l2ControlSet::Set(std::uint32_t id, std::int32_t value)
{
    if (const int error = Open())
        return error;
    v4l2_control c {};
    c.id = id;
    c.value = value;
    if (const int error = XIoctl(m_fd.get(), VIDIOC_S_CTRL, &c)) {
        qCDebug(lcMedia) << m_path.c_str() << "VIDIOC_S_CTRL" << Qt::hex << id << "=" << Qt::dec << value
                         << std::strerror(error);
        return error;
    }
    return 0;
}

std::vector<std::int32_t> V4l2ControlSet::MenuItems(std::uint32_t id)
{
    std::vector<std::int32_t> items;
    const std::optional<ControlInfo> info = Query(id);
    // Unknown ids and non-menu controls fall back to the base class's answer.
    if (!info || info->type != ControlInfo::Menu)
        return ControlSet::MenuItems(id);
    // A menu control's range is small; a driver that claims a huge one is cut short.
    for (std::int64_t index = std::max(info->minimum, 0); index <= info->maximum && index < 256; ++index) {
        v4l2_querymenu menu {};
        menu.id = id;
        menu.index = static_cast<std::uint32_t>(index);
        // Drivers may leave gaps in a menu, so only indices QUERYMENU accepts are kept. For
        // example, a menu 0..3 whose index 2 is rejected yields 0, 1, 3.
        if (XIoctl(m_fd.get(), VIDIOC_QUERYMENU, &menu) == 0)
            items.push_back(static_cast<std::int32_t>(index));
    }
    return items;
}

} // namespace media
