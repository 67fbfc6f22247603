// Device selection, graph events and delivered stills.
#include "mainwnd/TrelvixDlg.h"

#include "app/Settings.h"
#include "capture/CameraProperties.h"
#include "capture/CaptureEngine.h"
#include "platform/Messages.h"

#include <QComboBox>
#include <QFrame>

#include <cstdio>
#include <unistd.h>

using namespace mainwnd;

void CTrelvixDlg::SelectVideoDevice(int index, QWidget* pane)
{
    // 1. Leave the running device, keeping the default microscope's settings.
    if (m_nViewState == 1 || m_nViewState == 2) {
        if (m_bSaveCameraSettings == 1)
            KeepCameraSettings();
        capture::StopVideo();
        m_nViewState = 0;
    }
    // 2-4.
    pane->hide();
    ::unlink(m_szWorkFile.c_str());
    m_bSaveCameraSettings = 0;

    // 5. The device's name.
    capture::DeviceNode* node = m_pDeviceList;
    for (int i = 0; i < index && node; ++i)
        node = node->next;
    m_strDevice = node ? node->name : "";

    // 6-7. Start it.
    if (index < 0)
        return;
    int width = 0, height = 0;
    if (!capture::StartVideo(index, pane, 640, 480, width, height))
        return;

    // 8.
    ReceiveGraphEvents();

    // 9-10.
    m_cmbDevice->setCurrentIndex(index);
    m_nViewState = 1;
    pane->show();
    m_nDevice = index;

    // 11. The default microscope gets its kept settings.
    if (m_strDevice == kDefaultMicroscope) {
        if (m_strDevice == m_strVideoDevice)
            capture::ApplyCameraProperties();
        m_strVideoDevice = m_strDevice;
        m_bSaveCameraSettings = 1;
    }

    // 12.
    m_strFormat = QString::asprintf("%d x %d", width, height);
    DoDataExchange(false);
}

void CTrelvixDlg::KeepCameraSettings()
{
    capture::ReadCameraProperties();
    settings::WriteCameraSections();
    settings::WriteFormatAndDevice(m_nFormatWidth, m_nFormatHeight, m_strVideoDevice);
}

void CTrelvixDlg::ReceiveGraphEvents()
{
    // Graph events and delivered stills come to this window.
    capture::CaptureEngine& engine = capture::Engine();
    if (engine.pMediaEvent)
        engine.pMediaEvent->SetNotifyWindow(this, platform::WM_APP_CAMERA, 0);
    engine.hNotifyWnd = this;
}

void CTrelvixDlg::OnDeviceSelChange(int index)
{
    if (index == m_nDevice)
        return;
    capture::Engine().nRequestWidth = -1;
    SelectVideoDevice(index, m_wndVideo);
    update();
}

void CTrelvixDlg::OnCameraEvent(std::uintptr_t wParam, std::intptr_t lParam)
{
    const long code = capture::DrainGraphEvents();
    if (code == 0 && wParam != 0 && lParam != 0)
        OnCapture();
}
