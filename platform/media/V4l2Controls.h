#pragma once
// The image controls of a V4L2 camera: ioctls on a second open of its device node
// (V4L2 lets several opens use the controls while one streams).
#include "platform/Files.h"
#include "platform/media/Controls.h"

#include <string>

namespace media {

// open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC); invalid on failure (errno set).
platform::UniqueFd OpenDeviceNode(const std::string& path);
// ioctl retried on EINTR; 0 or errno.
int XIoctl(int fd, unsigned long request, void* arg);

class V4l2ControlSet : public ControlSet {
public:
    explicit V4l2ControlSet(std::string devicePath);
    std::vector<ControlInfo> Enumerate() override;
    std::optional<ControlInfo> Query(std::uint32_t id) override;
    int Get(std::uint32_t id, std::int32_t& value) override;
    int Set(std::uint32_t id, std::int32_t value) override;
    // The entries VIDIOC_QUERYMENU answers.
    std::vector<std::int32_t> MenuItems(std::uint32_t id) override;

private:
    int Open(); // 0 or errno
    std::string m_path;
    platform::UniqueFd m_fd;
};

} // namespace media
