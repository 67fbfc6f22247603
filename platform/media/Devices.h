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

// What the virtual microscope shows: the mirrored colour bars, or a stage
// micrometer (a ruler of 1 mm in 100 divisions over a specimen-like background,
// at a known scale: see VirtualMicrometerMicronsPerPixel).
enum class VirtualScene { ColourBars, Micrometer };

struct VirtualMicroscope {
    std::string friendlyName = "Korvix Q9";
    VirtualScene scene = VirtualScene::ColourBars;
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
// commas, each optionally followed by ":nostill" (no still output) and
// ":micrometer" (the stage micrometer scene), in either order. The bare entry
// "micrometer" is a "Korvix Q9" showing the micrometer. An empty LIST gives one
// "Korvix Q9" with a still output, showing the colour bars.
std::vector<VirtualMicroscope> ParseVirtualCameraList(const std::string& list);

// The test pattern of the virtual microscope: the colour it shows at a pixel that
// no moving content covers (tests compare frames against it). Top-left region:
// x < width/7, y < height/2.
struct Rgb {
    int r, g, b;
};
Rgb VirtualPatternColourAt(int x, int y, int width, int height);

// The stage micrometer scene, at its documented scale: the field of view is
// 1.6 mm wide at every frame size, with square pixels, so a pixel is 1600 / width
// micrometres (640 -> 2.5 um, 1280 -> 1.25 um, 1600 -> 1.0 um). The ruler is
// horizontal and centred: 1 mm in 100 divisions, a tick every 10 um rising from
// a base line, longer every 50 um (45 um high), long every 100 um (65 um high,
// with its figure 0, 10, ..., 100 above), longest at 0 and 1 mm (90 um high). The
// figures stand between 100 and 130 um above the line, so a row 75 um above the
// line crosses the 0 and 1 mm ticks only. The 1 mm spans 62.5% of the width.
// Lines are dark on a light, slightly uneven background with soft cells (the same
// at every start); the whole scene drifts slowly, by at most
// kVirtualMicrometerMaxDrift pixels each way, in steps of 2 pixels; distances do
// not change. Its clock runs at the top right, leaving the bottom-right corner
// to the windows' scale bar.
double VirtualMicrometerMicronsPerPixel(int width);

inline constexpr int kVirtualMicrometerMaxDrift = 6;

// Where the ruler stands in a frame of width x height without drift, in pixel
// coordinates (column c spans c to c + 1): the centres of the 0 and 1 mm ticks and
// of the base line; lines are lineWidth pixels wide (an odd number: 1 at 640, 3
// at 1280 and 1600). At 640 x 480: 0 mm at 120.5, 1 mm at 520.5, line at 240.5.
struct VirtualMicrometerRuler {
    double zeroX = 0;
    double oneMmX = 0;
    double lineY = 0;
    int lineWidth = 1;
};
VirtualMicrometerRuler VirtualMicrometerTicks(int width, int height);

} // namespace media
