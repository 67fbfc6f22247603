#include "capture/CameraProperties.h"

namespace capture {

CameraProperty g_cameraProperties[kCameraPropertyCount] = {
    { "Brightness", 0, 0, 70, 2 },
    { "Contrast", 0, 1, 2, 2 },
    { "Saturation", 0, 3, 50, 2 },
    { "Sharpness", 0, 4, 2, 2 },
    { "Gamma", 0, 5, 3, 2 },
    { "WhiteBalance", 0, 7, 1, 2 },
    { "Exposure", 1, 4, -1, 2 },
};

void ResetCameraProperties()
{
    static const CameraProperty defaults[kCameraPropertyCount] = {
        { "Brightness", 0, 0, 70, 2 },
        { "Contrast", 0, 1, 2, 2 },
        { "Saturation", 0, 3, 50, 2 },
        { "Sharpness", 0, 4, 2, 2 },
        { "Gamma", 0, 5, 3, 2 },
        { "WhiteBalance", 0, 7, 1, 2 },
        { "Exposure", 1, 4, -1, 2 },
    };
    for (int i = 0; i < kCameraPropertyCount; ++i)
        g_cameraProperties[i] = defaults[i];
}

} // namespace capture
