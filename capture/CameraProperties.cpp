// Copying the image properties between the table and the running camera.
#include "capture/CameraProperties.h"

#include "capture/CaptureEngine.h"

namespace capture {

namespace {

template <typename Fn>
void ForEachProperty(Fn fn)
{
    CaptureEngine& e = Engine();
    if (!e.pDeviceFilter)
        return;
    std::shared_ptr<IAMVideoProcAmp> procAmp = e.pDeviceFilter->QueryVideoProcAmp();
    std::shared_ptr<IAMCameraControl> cameraControl = e.pDeviceFilter->QueryCameraControl();
    for (CameraProperty& record : g_cameraProperties)
        fn(record, procAmp.get(), cameraControl.get());
}

} // namespace

void ReadCameraProperties()
{
    ForEachProperty([](CameraProperty& r, IAMVideoProcAmp* procAmp, IAMCameraControl* cameraControl) {
        long value = r.value, flags = r.flags;
        HRESULT hr = E_NOINTERFACE;
        if (r.iface == 1) {
            if (cameraControl)
                hr = cameraControl->Get(r.property, value, flags);
        } else if (procAmp) {
            hr = procAmp->Get(r.property, value, flags);
        }
        // A property the camera cannot report keeps the table's numbers.
        if (SUCCEEDED(hr)) {
            r.value = static_cast<int>(value);
            r.flags = static_cast<int>(flags);
        }
    });
}

void ApplyCameraProperties()
{
    ForEachProperty([](CameraProperty& r, IAMVideoProcAmp* procAmp, IAMCameraControl* cameraControl) {
        if (r.iface == 1) {
            if (cameraControl)
                cameraControl->Set(r.property, r.value, r.flags);
        } else if (procAmp) {
            procAmp->Set(r.property, r.value, r.flags);
        }
    });
}

} // namespace capture
