#pragma once
// The seven image properties of the default microscope, copied between the
// settings file and the camera.
#include <array>

namespace capture {

struct CameraProperty {
    char name[32]; // also the settings section name
    int iface; // 1 = camera control, anything else = video processing amplifier
    int property; // property number on that interface
    int value;
    int flags; // 1 = automatic, 2 = manual
};

constexpr int kCameraPropertyCount = 7;
extern std::array<CameraProperty, kCameraPropertyCount> g_cameraProperties;

// Restores the table's defaults (70, 2, 50, 2, 3, 1, -1, all manual).
void ResetCameraProperties();

// Camera -> table and table -> camera, on the running device filter. A record
// whose interface or property the camera lacks is skipped.
void ReadCameraProperties();
void ApplyCameraProperties();

} // namespace capture
