#pragma once
// Video input devices: the system's cameras (V4L2, through GStreamer's device
// monitor) or, when asked for, the virtual microscope.
#include "platform/media/Filters.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace media {

class Moniker {
public:
    virtual ~Moniker() = default;
    // The device's friendly name (nullopt when it has none).
    virtual std::optional<std::string> FriendlyName() const = 0;
    // A new capture filter for the device; null when it cannot be bound.
    virtual std::shared_ptr<Filter> BindToObject() = 0;
    // What tells this device from the others of the same list and of a later one
    // while it stays plugged in: the node path of a camera.
    virtual std::string Identity() const = 0;
};

// The video input category in a stable order (the same within a run). Empty when
// there is no device. The cameras come from GStreamer's device monitor; where it
// knows none (no udev, as in many containers), from asking /dev/video0 to
// /dev/video63 themselves.
std::vector<std::shared_ptr<Moniker>> EnumerateVideoInputDevices();

// A camera's friendly name from the card name its driver reports: uvcvideo names a
// camera "<product>: <function>", cut to 31 bytes ("Korvix Q9: Korvix Q9"); when the
// function repeats the product (or is cut short inside it), the product alone.
std::string CameraNameFromCard(const std::string& card);

// The card name of a video capture node (VIDIOC_QUERYCAP), nullopt for anything
// else: a missing node, a metadata or output node, a file that is not a device.
std::optional<std::string> CaptureNodeCard(const std::string& path);

// A cheap sign of the cameras present, which changes when one is plugged in or
// out: the video nodes that exist (stat only, no node is opened), or the virtual
// devices in use. Equal signs mostly mean an unchanged list; only a new
// enumeration tells for sure.
std::string VideoNodesSignature();

// Tells, on the thread that made it, whenever the device monitor sees a camera
// arrive or leave. A system without a working monitor simply never tells.
class DeviceWatch {
public:
    explicit DeviceWatch(std::function<void()> onChanged);
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

private:
    struct Monitor;
    std::unique_ptr<Monitor> m_monitor;
};

// --- the virtual microscope ---------------------------------------------------

struct VirtualFormat {
    Guid subtype = Guid::MEDIASUBTYPE_YUY2;
    int width = 640;
    int height = 480; // may be negative (a top-down format as some devices report)
    int framesPerSecond = 30;
};

struct VirtualMicroscope {
    std::string friendlyName = "Korvix Q9";
    bool hasStillOutput = true;
    bool hasVideoControl = true;
    bool hasCaptureOutput = true;
    bool hasStreamConfig = true;
    bool hasControls = true; // the seven image controls
    bool hasPropertyPages = true;
    std::vector<VirtualFormat> formats = {
        { Guid::MEDIASUBTYPE_YUY2, 640, 480, 30 },
        { Guid::MEDIASUBTYPE_YUY2, 1280, 720, 30 },
        { Guid::MEDIASUBTYPE_YUY2, 1280, 960, 30 },
        { Guid::MEDIASUBTYPE_YUY2, 1600, 1200, 30 },
    };
    int currentFormat = 0; // index into formats: the device's current format
};

// From now on the enumeration lists exactly these devices (none for an empty list)
// instead of the system's.
void UseVirtualDevices(const std::vector<VirtualMicroscope>& devices);
// Back to the system's devices.
void UseSystemDevices();

// Parses the command-line LIST of --virtual-camera: friendly names separated by
// commas, each optionally followed by ":nostill". An empty LIST gives one
// "Korvix Q9" with a still output.
std::vector<VirtualMicroscope> ParseVirtualCameraList(const std::string& list);

// The test pattern of the virtual microscope: the colour it shows at a pixel that
// no moving content covers (tests compare frames against it). Top-left region:
// x < width/7, y < height/2.
struct Rgb {
    int r, g, b;
};
Rgb VirtualPatternColourAt(int x, int y, int width, int height);

} // namespace media
