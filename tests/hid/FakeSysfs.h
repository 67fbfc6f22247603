#pragma once
// A fake sysfs tree and /dev folder, laid out as the kernel lays out hidraw and
// input devices, for discovery tests.
#include <cstdint>
#include <string>
#include <vector>

namespace fakesys {

class Tree {
public:
    explicit Tree(std::string root); // makes <root>/sys and <root>/dev
    std::string sys() const { return m_root + "/sys"; }
    std::string dev() const { return m_root + "/dev"; }

    // <sys>/class/hidraw/hidrawN -> the hidraw node of HID device bus:vendor:product,
    // with its uevent and report descriptor; <dev>/hidrawN holds nodeBytes.
    // An empty descriptor leaves the report_descriptor file out.
    void AddHidraw(unsigned index, std::uint16_t vendor, std::uint16_t product,
        const std::vector<std::uint8_t>& descriptor, bool withNode = true,
        const std::string& nodeBytes = std::string());
    // The hidraw class folder without entries (a system whose HID devices are gone).
    void AddEmptyHidrawClass();

    // A USB video device <sys>/class/video4linux/videoN on USB interface intf.
    void AddVideo(unsigned index, const std::string& intf);
    // An input device eventN (inputN) whose parent is USB interface intf.
    void AddInput(unsigned index, const std::string& intf, const std::string& phys,
        const std::string& keyBitmap, bool withNode = true);

    std::string Path(const std::string& relative) const { return m_root + "/" + relative; }

private:
    std::string m_root;
};

void WriteFile(const std::string& path, const std::string& bytes);
void MakeDirs(const std::string& path);
void Symlink(const std::string& target, const std::string& link);

} // namespace fakesys
