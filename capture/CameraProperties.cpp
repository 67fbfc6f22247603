// Copying the image properties between the table and the running camera.
#include "capture/CameraProperties.h"

#include "capture/CaptureEngine.h"

namespace capture {

namespace {

    HRESULT GetProperty(const CameraProperty& r, IAMVideoProcAmp* procAmp, IAMCameraControl* cameraControl,
        long& value, long& flags)
    {
        if (r.iface == 1)
            return cameraControl ? cameraControl->Get(r.property, value, flags) : E_NOINTERFACE;
        return procAmp ? procAmp->Get(r.property, value, flags) : E_NOINTERFACE;
    }

    void SetProperty(const CameraProperty& r, IAMVideoProcAmp* procAmp, IAMCameraControl* cameraControl)
    {
        // Results are not examined: a value the camera refuses leaves its own in place.
        if (r.iface == 1) {
            if (cameraControl)
                cameraControl->Set(r.property, r.value, r.flags);
        } else if (procAmp) {
            procAmp->Set(r.property, r.value, r.flags);
        }
    }

    bool WantsAutomatic(const CameraProperty& r) { return (r.flags & Flags_Auto) != 0; }

} // namespace

void ReadCameraProperties(IAMVideoProcAmp* procAmp, IAMCameraControl* cameraControl)
{
    for (CameraProperty& r : g_cameraProperties) {
        long value = r.value, flags = r.flags;
        // A property the camera cannot report keeps the table's numbers.
        if (SUCCEEDED(GetProperty(r, procAmp, cameraControl, value, flags))) {
            r.value = static_cast<int>(value);
            r.flags = static_cast<int>(flags);
        }
    }
}

// Two passes over the table. Some cameras refuse or quietly override a manual value
// while an automatic mode is on (automatic exposure steers gain and brightness,
// automatic white balance the colour controls), so every automatic mode the table
// asks for is switched on first, and the manual values are written after all of
// them. A record in manual mode switches its own automatic mode off just before its
// value (the value/flags interface does that), and a record in automatic mode never
// writes its value.
void ApplyCameraProperties(IAMVideoProcAmp* procAmp, IAMCameraControl* cameraControl)
{
    for (const CameraProperty& r : g_cameraProperties)
        if (WantsAutomatic(r))
            SetProperty(r, procAmp, cameraControl);
    for (const CameraProperty& r : g_cameraProperties)
        if (!WantsAutomatic(r))
            SetProperty(r, procAmp, cameraControl);
}

void ReadCameraProperties()
{
    CaptureEngine& e = Engine();
    if (!e.pDeviceFilter)
        return;
    ReadCameraProperties(
        e.pDeviceFilter->QueryVideoProcAmp().get(), e.pDeviceFilter->QueryCameraControl().get());
}

void ApplyCameraProperties()
{
    CaptureEngine& e = Engine();
    if (!e.pDeviceFilter)
        return;
    ApplyCameraProperties(
        e.pDeviceFilter->QueryVideoProcAmp().get(), e.pDeviceFilter->QueryCameraControl().get());
}

} // namespace capture
