// The camera's own property pages and the capture format page.
#include "mainwnd/TrelvixDlg.h"

#include "app/settings/Settings.h"
#include "capture/CameraProperties.h"
#include "capture/CaptureEngine.h"
#include "platform/media/PropertyPages.h"

#include <QFrame>

void CTrelvixDlg::OnVideoProperty()
{
    capture::CaptureEngine& engine = capture::Engine();
    if (engine.pDeviceFilter) {
        if (std::shared_ptr<media::ISpecifyPropertyPages> pages
            = engine.pDeviceFilter->QueryPropertyPages()) {
            std::vector<media::PropertyPage> list;
            if (media::SUCCEEDED(pages->GetPages(list))) {
                media::PropertyObject object;
                object.procAmp = engine.pDeviceFilter->QueryVideoProcAmp();
                object.cameraControl = engine.pDeviceFilter->QueryCameraControl();
                ++m_nCameraDialogs; // the device list waits until the pages close
                media::OleCreatePropertyFrame(this, 30, 30, object, list);
                --m_nCameraDialogs;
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
    capture::CaptureEngine& engine = capture::Engine();
    if (!engine.pGraph || !engine.pDeviceFilter)
        return; // no capture filter to ask (the start failed)

    int width = 0, height = 0;
    ++m_nCameraDialogs; // the device list waits until the dialog closes
    const bool running = capture::OpenVideoFormatDlg(this, width, height);
    --m_nCameraDialogs;
    if (running) {
        // The graph is new: its events and stills must find this window again.
        ReceiveGraphEvents();
    } else {
        // No video runs: the pane and the view state say so, as after a failed
        // device start.
        m_wndVideo->hide();
        m_nViewState = mainwnd::kNoVideo;
    }
    // The new video window lives in the pane, so it is shown or stays hidden with
    // it: a stored picture on show (kStoredPicture) keeps the pane hidden, and
    // returning to live video shows the new graph's window.
    if (width <= 0 || height <= 0)
        return; // the rebuild failed before it knew a size
    m_strFormat = QString::asprintf("%d x %d", width, height);
    UpdateData(false);
    if (m_bSaveCameraSettings == 1) {
        m_nFormatWidth = width;
        m_nFormatHeight = height;
        settings::WriteFormatAndDevice(m_nFormatWidth, m_nFormatHeight, m_strVideoDevice);
    }
}
