#include "capture/CameraProperties.h"

namespace capture {

namespace {

    // Name, interface, property, value, flags: where the table starts and what
    // ResetCameraProperties brings it back to.
    constexpr std::array<CameraProperty, kCameraPropertyCount> kDefaults = { {
        { "Brightness", 0, 0, 70, 2 },
        { "Contrast", 0, 1, 2, 2 },
        { "Saturation", 0, 3, 50, 2 },
        { "Sharpness", 0, 4, 2, 2 },
        { "Gamma", 0, 5, 3, 2 },
        { "WhiteBalance", 0, 7, 1, 2 },
        { "Exposure", 1, 4, -1, 2 },
    } };

} // namespace

std::array<CameraProperty, kCameraPropertyCount> g_cameraProperties = kDefaults;

void ResetCameraProperties() { g_cameraProperties = kDefaults; }

} // namespace capture
