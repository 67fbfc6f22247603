/*
 * Builds a fake sysfs and /dev tree under a root directory: hidraw, video4linux and input devices,
 * each with a directory under one USB path, uevent and attribute files, a "device" symlink back to
 * its parent and a class-directory link to it. The Tree constructor makes sys() and dev() first.
 * The WriteFile and Symlink helpers create any missing parent directories, so each Add call builds
 * all the directories it needs. Device nodes under dev() are plain files, holding given bytes or
 * nothing.
 */
#include "tests/hid/FakeSysfs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace fakesys {

namespace {

    // Upper-case hex, zero-padded to at least digits, e.g. Hex(0x1a, 4) gives "001A".
    std::string Hex(unsigned value, int digits)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%0*X", digits, value);
        return text;
    }

} // namespace

void WriteFile(const std::string& path, const std::string& bytes)
{
    // Parents come first so a file can be the first entry in a new device directory; a failed open
    // or write leaves the stream bad and throws with the path.
    MakeDirs(fs::path(path).parent_path().string());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void MakeDirs(const std::string& path) { fs::create_directories(path); }

void Symlink(const std::string& target, const std::string& link)
{
    MakeDirs(fs::path(link).parent_path().string());
    fs::create_symlink(target, link);
}

Tree::Tree(std::string root)
    : m_root(std::move(root))
{
    MakeDirs(sys());
    MakeDirs(dev());
}

void Tree::AddEmptyHidrawClass() { MakeDirs(sys() + "/class/hidraw"); }

void Tree::AddHidraw(unsigned index, std::uint16_t vendor, std::uint16_t product,
    const std::vector<std::uint8_t>& descriptor, bool withNode, const std::string& nodeBytes)
{
    const std::string name = "hidraw" + std::to_string(index);
    // E.g. vendor 0x1234, product 0xABCD, index 0 gives "0003:1234:ABCD.0001": the last field is
    // index + 1.
    const std::string hidName = "0003:" + Hex(vendor, 4) + ":" + Hex(product, 4) + "." + Hex(index + 1, 4);
    const std::string hidDir
        = sys() + "/devices/pci0000:00/usb1/1-1/1-1:1." + std::to_string(index) + "/" + hidName;
    // HID_ID and MODALIAS pad vendor and product to 8 digits, unlike the 4 in the directory name.
    WriteFile(hidDir + "/uevent",
        "DRIVER=hid-generic\nHID_ID=0003:" + Hex(vendor, 8) + ":" + Hex(product, 8)
            + "\nHID_NAME=Test Device\nHID_PHYS=usb-0000:00:14.0-1/input" + std::to_string(index)
            + "\nMODALIAS=hid:b0003g0001v" + Hex(vendor, 8) + "p" + Hex(product, 8) + "\n");
    // An empty descriptor leaves no report_descriptor file at all.
    if (!descriptor.empty())
        WriteFile(hidDir + "/report_descriptor", std::string(descriptor.begin(), descriptor.end()));
    const std::string nodeDir = hidDir + "/hidraw/" + name;
    WriteFile(nodeDir + "/uevent", "MAJOR=241\nMINOR=" + std::to_string(index) + "\nDEVNAME=" + name + "\n");
    WriteFile(nodeDir + "/dev", "241:" + std::to_string(index) + "\n");
    // Resolved from nodeDir, "../.." is hidDir, the HID device above the node.
    Symlink("../..", nodeDir + "/device");
    // The link target is relative to class/hidraw, where the link lives.
    Symlink(fs::relative(nodeDir, sys() + "/class/hidraw").string(), sys() + "/class/hidraw/" + name);
    if (withNode)
        WriteFile(dev() + "/" + name, nodeBytes);
}

void Tree::AddVideo(unsigned index, const std::string& intf)
{
    const std::string name = "video" + std::to_string(index);
    const std::string intfDir = sys() + "/devices/pci0000:00/usb1/" + intf;
    const std::string videoDir = intfDir + "/video4linux/" + name;
    WriteFile(videoDir + "/uevent", "MAJOR=81\nMINOR=" + std::to_string(index) + "\nDEVNAME=" + name + "\n");
    Symlink("../..", videoDir + "/device");
    Symlink(
        fs::relative(videoDir, sys() + "/class/video4linux").string(), sys() + "/class/video4linux/" + name);
}

void Tree::AddInput(unsigned index, const std::string& intf, const std::string& phys,
    const std::string& keyBitmap, bool withNode)
{
    const std::string event = "event" + std::to_string(index);
    const std::string intfDir = sys() + "/devices/pci0000:00/usb1/" + intf;
    const std::string inputDir = intfDir + "/input/input" + std::to_string(index);
    WriteFile(inputDir + "/phys", phys + "\n");
    WriteFile(inputDir + "/name", "Test Camera\n");
    WriteFile(inputDir + "/capabilities/key", keyBitmap + "\n");
    // From inputDir, "../.." reaches intfDir; the event's "..", below, reaches inputDir.
    Symlink("../..", inputDir + "/device");
    const std::string eventDir = inputDir + "/" + event;
    // Input event minors start at 64, e.g. index 2 gives MINOR=66 and DEVNAME=input/event2.
    WriteFile(eventDir + "/uevent",
        "MAJOR=13\nMINOR=" + std::to_string(64 + index) + "\nDEVNAME=input/" + event + "\n");
    Symlink("..", eventDir + "/device");
    Symlink(fs::relative(eventDir, sys() + "/class/input").string(), sys() + "/class/input/" + event);
    if (withNode)
        WriteFile(dev() + "/input/" + event, std::string());
}

} // namespace fakesys
