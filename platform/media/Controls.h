#pragma once
// Image controls as data: what a device offers ({id, type, min, max, step, default,
// flags}), with get and set. V4L2 cameras answer through ioctls on their device node;
// the virtual microscope through its own table; tests through doubles.
#include "platform/media/Filters.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace media {

// V4L2 control ids (linux/v4l2-controls.h values) used by the value/flags mapping.
constexpr std::uint32_t CID_BRIGHTNESS = 0x00980900;
constexpr std::uint32_t CID_CONTRAST = 0x00980901;
constexpr std::uint32_t CID_SATURATION = 0x00980902;
constexpr std::uint32_t CID_HUE = 0x00980903;
constexpr std::uint32_t CID_AUTO_WHITE_BALANCE = 0x0098090c;
constexpr std::uint32_t CID_GAMMA = 0x00980910;
constexpr std::uint32_t CID_GAIN = 0x00980913;
constexpr std::uint32_t CID_WHITE_BALANCE_TEMPERATURE = 0x0098091a;
constexpr std::uint32_t CID_SHARPNESS = 0x0098091b;
constexpr std::uint32_t CID_BACKLIGHT_COMPENSATION = 0x0098091c;
constexpr std::uint32_t CID_EXPOSURE_AUTO = 0x009a0901; // menu: 1 manual, 3 aperture priority
constexpr std::uint32_t CID_EXPOSURE_ABSOLUTE = 0x009a0902; // 100 us units
constexpr std::int32_t EXPOSURE_AUTO = 0; // the camera steers time and iris
constexpr std::int32_t EXPOSURE_MANUAL = 1;
constexpr std::int32_t EXPOSURE_SHUTTER_PRIORITY = 2;
constexpr std::int32_t EXPOSURE_APERTURE_PRIORITY = 3;

struct ControlInfo {
    std::uint32_t id = 0;
    enum Type { Integer, Boolean, Menu } type = Integer;
    std::int32_t minimum = 0, maximum = 0, step = 1, defaultValue = 0;
    bool readOnly = false;
    bool inactive = false;
};

class ControlSet {
public:
    virtual ~ControlSet() = default;
    virtual std::vector<ControlInfo> Enumerate() = 0;
    virtual std::optional<ControlInfo> Query(std::uint32_t id) = 0;
    // 0 on success, else an errno value (EINVAL, EACCES, ENODEV ...).
    virtual int Get(std::uint32_t id, std::int32_t& value) = 0;
    virtual int Set(std::uint32_t id, std::int32_t value) = 0;
    // The values a menu control offers, in ascending order (a camera may leave gaps:
    // UVC cameras offer only 1 and 3 of the exposure menu's 0 to 3). By default
    // every value of the control's range.
    virtual std::vector<std::int32_t> MenuItems(std::uint32_t id);
};

// The automatic exposure mode to use on a camera: aperture priority where the menu
// offers it (UVC cameras), else its first automatic entry; nullopt when it has none.
std::optional<std::int32_t> AutoExposureMode(ControlSet& controls);

// Settings-file exposure (log2 of seconds) and V4L2's 100 us units.
std::int32_t ExposureLog2ToV4l2(long log2Seconds); // round(10000 * 2^value)
long ExposureV4l2ToLog2(std::int32_t units100us); // round(log2(units / 10000))

// The value/flags interfaces over a control set: the mapping of VideoProcAmp_* and
// CameraControl_* onto V4L2 controls, the automatic modes (white balance, exposure)
// set before manual values, exposure converted. A property the set lacks answers
// E_PROP_ID_UNSUPPORTED; a value the device refuses answers a failure and keeps
// the device's own value.
std::shared_ptr<IAMVideoProcAmp> MakeVideoProcAmp(std::shared_ptr<ControlSet> controls);
std::shared_ptr<IAMCameraControl> MakeCameraControl(std::shared_ptr<ControlSet> controls);

} // namespace media
