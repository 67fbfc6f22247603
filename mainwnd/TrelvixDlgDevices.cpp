// Device selection, graph events and delivered stills.
#include "mainwnd/TrelvixDlg.h"

#include "app/settings/Settings.h"
#include "capture/CameraProperties.h"
#include "capture/CaptureEngine.h"
#include "platform/Messages.h"
#include "platform/media/Devices.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace mainwnd;

void CTrelvixDlg::SelectVideoDevice(int index, QWidget* pane)
{
    // A device chosen now replaces a lost one: nothing waits for its return.
    const bool lost = m_bCameraLost != 0;
    m_bCameraLost = 0;
    m_cameraReturnTimer->stop();
    m_deviceWatch.reset();

    // Leave the running device, keeping the default microscope's settings (a
    // lost camera cannot be read back: the table keeps what was last read).
    if (m_nViewState == kLiveVideo || m_nViewState == kStoredPicture) {
        if (m_bSaveCameraSettings == 1)
            KeepCameraSettings(!lost);
        capture::StopVideo();
        m_nViewState = kNoVideo;
    }
    // The pane stays hidden until the new device runs; the old work file goes, and
    // no camera settings are kept until the device is known.
    pane->hide();
    ::unlink(m_szWorkFile.c_str());
    m_bSaveCameraSettings = 0;

    capture::DeviceNode* node = m_pDeviceList;
    for (int i = 0; i < index && node; ++i)
        node = node->next;
    m_strDevice = node ? node->name : "";

    // A negative index chooses no device.
    if (index < 0)
        return;
    // The device the settings file keeps a capture size for starts at that size
    // (unless a size is asked for: the format dialog's rebuild), other devices at
    // their own.
    capture::CaptureEngine& engine = capture::Engine();
    const bool kept = !m_strDevice.empty() && m_strDevice == m_strVideoDevice;
    engine.nKeptWidth = kept ? m_nFormatWidth : -1;
    engine.nKeptHeight = kept ? std::abs(m_nFormatHeight) : -1;
    int width = 0, height = 0;
    if (!capture::StartVideo(index, pane, 640, 480, width, height))
        return;

    ReceiveGraphEvents();

    m_cmbDevice->setCurrentIndex(index);
    m_nViewState = kLiveVideo;
    pane->show();
    m_nDevice = index;

    // The default microscope gets its kept settings, and they are kept again at the
    // end.
    if (m_strDevice == kDefaultMicroscope) {
        if (m_strDevice == m_strVideoDevice) {
            capture::ApplyCameraProperties();
        } else {
            // The kept size was another device's: from now on it is the size this
            // one runs at, so that the next start does not take the other's.
            m_nFormatWidth = width;
            m_nFormatHeight = std::abs(height);
        }
        m_strVideoDevice = m_strDevice;
        m_bSaveCameraSettings = 1;
    }

    // The format label shows the size the camera delivers.
    m_strFormat = QString::asprintf("%d x %d", width, height);
    DoDataExchange(false);
}

void CTrelvixDlg::KeepCameraSettings(bool readCamera)
{
    if (readCamera)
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
    if (!m_bCameraLost && m_nViewState != kNoVideo && capture::StreamFailed())
        OnCameraLost();
    if (code == 0 && wParam != 0 && lParam != 0)
        OnCapture();
}

void CTrelvixDlg::OnCameraLost()
{
    m_bCameraLost = 1;
    UpdateRecordingControls();
    // The device monitor tells at once where it works; the poll finds cameras it
    // cannot see (systems without udev).
    m_deviceWatch = std::make_unique<media::DeviceWatch>([this] { TryRestartCamera(); });
    m_cameraReturnTimer->start();
}

void CTrelvixDlg::TryRestartCamera()
{
    if (!m_bCameraLost || m_bDestroyed)
        return;
    // Not under another window, in full screen or in the comparison view: the
    // video comes back where it was when the user is back in the main window.
    if (m_bMainView != 1 || m_nDisplayMode == kFullScreen || QApplication::activeModalWidget())
        return;
    {
        // Back when the same camera stands at the same place of the list again.
        const std::vector<std::shared_ptr<media::Moniker>> monikers = media::EnumerateVideoInputDevices();
        if (m_nDevice < 0 || static_cast<std::size_t>(m_nDevice) >= monikers.size())
            return;
        const std::optional<std::string> name = monikers[static_cast<std::size_t>(m_nDevice)]->FriendlyName();
        // The list keeps names cut to 127 bytes.
        if (!name || name->substr(0, 127) != m_strDevice)
            return;
    }
    // The dead graph goes without reading the camera back: it cannot answer, and
    // the table still holds what was last read or applied. Choosing the device
    // again ends the wait for it.
    const int state = m_nViewState;
    capture::StopVideo();
    m_nViewState = kNoVideo;
    SelectVideoDevice(m_nDevice, m_wndVideo);
    if (m_nViewState == kLiveVideo && state == kStoredPicture) {
        // A stored picture is on show: the video waits behind it.
        m_wndVideo->hide();
        m_nViewState = kStoredPicture;
    }
    update();
}
