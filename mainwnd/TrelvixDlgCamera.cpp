// The camera's own property pages.
#include "mainwnd/TrelvixDlg.h"

#include "app/Settings.h"
#include "capture/CameraProperties.h"
#include "capture/CaptureEngine.h"
#include "platform/media/PropertyPages.h"

void CTrelvixDlg::OnVideoProperty()
{
    capture::CaptureEngine& engine = capture::Engine();
    if (engine.pDeviceFilter) {
        if (std::shared_ptr<media::ISpecifyPropertyPages> pages = engine.pDeviceFilter->QueryPropertyPages()) {
            std::vector<media::PropertyPage> list;
            if (media::SUCCEEDED(pages->GetPages(list))) {
                media::PropertyObject object;
                object.procAmp = engine.pDeviceFilter->QueryVideoProcAmp();
                object.cameraControl = engine.pDeviceFilter->QueryCameraControl();
                media::OleCreatePropertyFrame(this, 30, 30, object, list);
            }
        }
    }
    update();
    if (m_bSaveCameraSettings == 1) {
        capture::ReadCameraProperties();
        settings::WriteCameraSections();
    }
}

void CTrelvixDlg::OnVideoFormat()
{
    // The capture format page arrives with the format rebuild.
}
