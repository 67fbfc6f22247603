#pragma once
// A V4L2 camera double for the tests: libtv_v4l2double.so, preloaded with
// LD_PRELOAD (trelvix_use_v4l2double() in tests/v4l2double/CMakeLists.txt does
// it for a ctest test), makes USB cameras driven by "uvcvideo" appear at
// /dev/videoN paths that do not exist on the machine.
//
// The environment variable TRELVIX_V4L2_DOUBLE names a description file. While
// it is unset, or the file is missing, every call passes through to the C
// library untouched. The double reads the file lazily and stats it again at
// most every 25 ms (on calls on the fake nodes, on open/stat of any path, in
// poll and DQBUF waits and in the frame thread), so a test may write or rewrite
// it at any time; rewrite it atomically (WriteDescription() writes a temporary
// file and renames it).
//
// Description file: one "key value" per line, '#' starts a comment line.
// "camera PATH" starts a camera; the keys after it describe that camera:
//   camera   /dev/video42           capture node; when PATH ends in a number N the
//                                   metadata node is /dev/video(N+1)
//   product  Korvix Q9               USB product string (absent: "UVC Camera (vvvv:pppp)")
//   function Korvix Q9               interface association (function) string, appended
//                                   to the card name after ": " (absent/empty: none)
//   usb_id   1209:7b01               vendor:product, hex
//   bus_info usb-0000:00:14.0-1      (default: usb-0000:00:14.0-K, K = 1 + camera index)
//   formats  YUYV MJPG               enumeration order; the first is the power-on format
//   sizes    640x480 1280x720        frame sizes of every format without a "format" line;
//                                   the first is the power-on size
//   fps      30 15 7.5               frame rates of every such size, fastest first; the
//                                   first is the size's default rate
//   format   YUYV 640x480@30,15 1280x960@7.5,5 1600x1200
//                                   this format's own frame sizes, each with its own rates
//                                   (a size without "@" has the "fps" rates), in place of
//                                   "sizes" and "fps"; a format not in "formats" comes
//                                   after those. A USB 2 camera offers large uncompressed
//                                   frames only at low rates, MJPG at full rate.
//   controls on|off                  off: a camera without any control
//   plugged  yes|no                  no: the nodes do not exist; switching to no while the
//                                   process runs unplugs the camera (open fds fail with
//                                   ENODEV, polls report POLLERR|POLLHUP), back to yes plugs
//                                   in a new camera at the same nodes
//   busy     none|streamon|s_fmt|both
//                                   another program holds the camera: EBUSY from STREAMON,
//                                   or from S_FMT, S_PARM, REQBUFS and CREATE_BUFS, or both
//   damaged  none|truncated N|garbage N
//                                   every Nth MJPG frame (sequence % N == N - 1) is faulty:
//                                   cut to half its length, or random bytes of its length
// A camera whose other keys (but busy and damaged) change while plugged is unplugged
// and a new one plugged in.
//
// Rates are reported as uvcvideo does: the camera lists frame intervals in 100 ns
// units (7.5 fps is 1333333), VIDIOC_ENUM_FRAMEINTERVALS and VIDIOC_G_PARM give them
// as simplified fractions (2/15), VIDIOC_S_PARM picks the nearest listed interval
// of the current frame size and VIDIOC_S_FMT resets the rate to the size's default.
//
// The double also answers /sys/dev/char/81:N/uevent (opened with fopen, as
// v4l-utils does) for its nodes, so that v4l2-ctl and v4l2-compliance take them
// for video devices.
//
// State: every camera keeps its format and control values across opens (per
// process, as long as it stays plugged). After every successful S_CTRL or
// S_EXT_CTRLS the double writes all control values of the camera to
// ControlStatePath(description, node) ("0x00980900 128" per line), so a test can
// read what the program under test set, from any process, with ControlValue().
//
// The picture (PictureAt): quadrants red, green / blue, white, except the rows
// y >= 7h/8 which are black with a white block MovingBlockWidth() wide whose left
// edge is MovingBlockLeft(sequence) and moves with every frame. YUYV frames carry
// it in BT.601 limited range, MJPG frames as a JPEG (quality 85, 4:2:2).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace v4l2double {

constexpr const char* kEnvironmentVariable = "TRELVIX_V4L2_DOUBLE";

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

inline bool InMovingStrip(int y, int height) { return y * 8 >= height * 7; }

// The fixed part of the picture; the moving strip reads black here.
inline Rgb PictureAt(int x, int y, int width, int height)
{
    if (InMovingStrip(y, height))
        return { 0, 0, 0 };
    const bool right = x * 2 >= width;
    const bool bottom = y * 2 >= height;
    if (!bottom)
        return right ? Rgb { 0, 255, 0 } : Rgb { 255, 0, 0 };
    return right ? Rgb { 255, 255, 255 } : Rgb { 0, 0, 255 };
}

inline int MovingBlockWidth(int width) { return (width / 8) & ~1; }

// Left edge of the white block in the frame with this V4L2 sequence number.
inline int MovingBlockLeft(std::uint32_t sequence, int width)
{
    const int step = std::max(2, (width / 32) & ~1);
    const int range = width - MovingBlockWidth(width);
    return range > 0 ? static_cast<int>((static_cast<std::uint64_t>(sequence) * step) % range) & ~1 : 0;
}

// A frame size with its own frame rates, fastest first.
struct FrameSize {
    int width = 0;
    int height = 0;
    std::vector<double> fps;
};

// The sample camera: a Korvix Q9 microscope on USB 2, at /dev/video42.
struct Camera {
    std::string node = "/dev/video42";
    std::string product = "Korvix Q9";
    std::string function = "Korvix Q9";
    std::string usbId = "1209:7b01";
    std::string busInfo; // empty: the default
    std::vector<std::string> formats { "YUYV", "MJPG" };
    // Sizes and rates of every format without its own list in perFormat.
    std::vector<std::pair<int, int>> sizes { { 640, 480 }, { 1280, 720 }, { 1280, 960 }, { 1600, 1200 } };
    std::vector<int> fps { 30, 15 };
    // Formats (of those in formats) with their own sizes and rates, in place of sizes
    // and fps. The sample's YUYV fills its USB 2 bus at 640 x 480 and 30 frames a
    // second, so its larger sizes come at lower rates; clear perFormat to give every
    // format the same sizes and rates.
    std::map<std::string, std::vector<FrameSize>> perFormat {
        { "YUYV",
            { { 640, 480, { 30, 15 } }, { 1280, 720, { 10, 5 } }, { 1280, 960, { 7.5, 5 } },
                { 1600, 1200, { 5 } } } },
    };
    bool controls = true;
    bool plugged = true;
    std::string busy = "none";
    std::string damaged = "none"; // "truncated N", "garbage N"
};

inline std::string Describe(const std::vector<Camera>& cameras)
{
    std::ostringstream out;
    for (const Camera& c : cameras) {
        out << "camera " << c.node << "\n";
        if (!c.product.empty())
            out << "product " << c.product << "\n";
        out << "function " << c.function << "\n";
        out << "usb_id " << c.usbId << "\n";
        if (!c.busInfo.empty())
            out << "bus_info " << c.busInfo << "\n";
        out << "formats";
        for (const std::string& f : c.formats)
            out << " " << f;
        out << "\nsizes";
        for (const auto& s : c.sizes)
            out << " " << s.first << "x" << s.second;
        out << "\nfps";
        for (int f : c.fps)
            out << " " << f;
        for (const std::string& f : c.formats) {
            const auto own = c.perFormat.find(f);
            if (own == c.perFormat.end())
                continue;
            out << "\nformat " << f;
            for (const FrameSize& s : own->second) {
                out << " " << s.width << "x" << s.height;
                for (std::size_t i = 0; i < s.fps.size(); ++i)
                    out << (i ? "," : "@") << s.fps[i];
            }
        }
        out << "\ncontrols " << (c.controls ? "on" : "off") << "\n";
        out << "plugged " << (c.plugged ? "yes" : "no") << "\n";
        out << "busy " << c.busy << "\n";
        out << "damaged " << c.damaged << "\n";
    }
    return out.str();
}

// Writes the description atomically (temporary file, then rename).
inline bool WriteDescription(const std::string& path, const std::vector<Camera>& cameras)
{
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << Describe(cameras);
        if (!out.flush())
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

inline std::string ControlStatePath(const std::string& descriptionPath, const std::string& node)
{
    const std::size_t slash = node.rfind('/');
    return descriptionPath + "." + (slash == std::string::npos ? node : node.substr(slash + 1)) + ".controls";
}

// The value the camera at node holds for control id, as last written by S_CTRL
// or S_EXT_CTRLS in any process; nullopt before the first write.
inline std::optional<long> ControlValue(
    const std::string& descriptionPath, const std::string& node, std::uint32_t id)
{
    std::ifstream in(ControlStatePath(descriptionPath, node));
    std::string idText;
    long value = 0;
    while (in >> idText >> value)
        if (std::stoul(idText, nullptr, 16) == id)
            return value;
    return std::nullopt;
}

// How many frames programs in this process have taken (VIDIOC_DQBUF) from the
// camera at node since it was plugged in; nullopt when the double is not loaded.
inline std::optional<unsigned long long> FramesTaken(const std::string& node)
{
    using Count = unsigned long long (*)(const char*);
    const auto count = reinterpret_cast<Count>(::dlsym(RTLD_DEFAULT, "v4l2double_frames_taken"));
    if (!count)
        return std::nullopt;
    return count(node.c_str());
}

} // namespace v4l2double
