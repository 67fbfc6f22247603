#pragma once
// The image controls of a V4L2 camera: ioctls on a second open of its device node
// (V4L2 lets several opens use the controls while one streams).
#include "platform/media/Controls.h"

#include <string>

namespace media {

// An open file descriptor, closed by the destructor.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC); invalid on failure (errno set).
FileDescriptor OpenDeviceNode(const std::string& path);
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
    FileDescriptor m_fd;
};

} // namespace media
