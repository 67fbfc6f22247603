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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace mainwnd;

void CTrelvixDlg::SelectVideoDevice(int index, QWidget* pane)
{
    // A device chosen now replaces a lost one: nothing waits for its return.
    const bool lost = m_bCameraLost != 0;
    m_bCameraLost = 0;
    m_strLostDevice.clear();
    m_strLostName.clear();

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
    // The running camera chosen again changes nothing; one that is not running
    // (its start failed, it was lost) is tried again.
    if (index == m_nDevice && VideoLive())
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
    m_strLostDevice = capture::Engine().buildParams.identity;
    m_strLostName = m_strDevice;
    UpdateRecordingControls();
    // The poll looks for it from now on.
    m_bDeviceListStale = true;
}

bool CTrelvixDlg::VideoLive() const { return m_nViewState != kNoVideo && !m_bCameraLost; }

bool CTrelvixDlg::CanChangeDevices() const
{
    if (m_bDestroyed || m_bMainView != 1 || m_nDisplayMode == kFullScreen || m_nCameraDialogs > 0)
        return false;
    // Not under another window (a message, a dialog); the main window's own run
    // is no other window.
    QWidget* modal = QApplication::activeModalWidget();
    return !modal || modal == this;
}

void CTrelvixDlg::OnDevicePoll()
{
    if (m_bDestroyed)
        return;
    // Only a changed set of video nodes is worth a new enumeration, which asks
    // every camera for its formats; while a camera is lost it is looked for every
    // time, as it may come back at the node it left.
    const std::string signature = media::VideoNodesSignature();
    if (signature != m_strNodesSignature || m_bCameraLost)
        m_bDeviceListStale = true;
    UpdateDeviceList();
    if (m_bCameraLost)
        TryRestartCamera();
}

void CTrelvixDlg::UpdateDeviceList()
{
    if (!m_bDeviceListStale || !CanChangeDevices())
        return;
    m_bDeviceListStale = false;

    // The list as it was: what runs, what was chosen, what the combo box shows.
    std::vector<std::string> before;
    for (int i = 0; i < m_cmbDevice->count(); ++i)
        before.push_back(capture::DeviceIdentity(i));
    const std::string chosen
        = VideoLive() ? capture::Engine().buildParams.identity : capture::DeviceIdentity(m_nDevice);
    const std::string shown = capture::DeviceIdentity(m_cmbDevice->currentIndex());
    std::vector<std::string> namesBefore;
    for (const capture::DeviceNode* node = m_pDeviceList; node; node = node->next)
        namesBefore.emplace_back(node->name);

    m_strNodesSignature = media::VideoNodesSignature();
    capture::EnumVideoDevices(&m_pDeviceList);
    std::vector<std::string> after;
    std::vector<std::string> names;
    for (const capture::DeviceNode* node = m_pDeviceList; node; node = node->next) {
        after.push_back(capture::DeviceIdentity(static_cast<int>(after.size())));
        names.emplace_back(node->name);
    }
    if (after == before && names == namesBefore)
        return;

    // The combo box anew; the camera chosen keeps its entry wherever it now
    // stands, and the entry shown stays shown (none for a camera gone).
    const auto indexOf = [&after](const std::string& id) {
        const auto it = id.empty() ? after.end() : std::find(after.begin(), after.end(), id);
        return it == after.end() ? -1 : static_cast<int>(it - after.begin());
    };
    m_cmbDevice->clear();
    for (const std::string& name : names)
        m_cmbDevice->addItem(QString::fromLocal8Bit(name.c_str()));
    m_nDevice = indexOf(chosen);
    m_cmbDevice->setCurrentIndex(VideoLive() ? m_nDevice : indexOf(shown));

    // Nothing runs: a lost camera back in the list starts again; else the
    // microscope the start-up would choose starts by itself when it has just been
    // plugged in. A camera already listed waits to be chosen.
    if (VideoLive() || TryRestartCamera())
        return;
    const int preferred = MakersFirstDevice();
    if (preferred >= 0 && std::find(before.begin(), before.end(), after[preferred]) == before.end()) {
        capture::Engine().nRequestWidth = -1;
        StartFoundCamera(preferred);
    }
}

int CTrelvixDlg::MakersFirstDevice() const
{
    int index = 0;
    for (const capture::DeviceNode* node = m_pDeviceList; node; node = node->next, ++index)
        if (std::strncmp(node->name, kMakerPrefix, std::strlen(kMakerPrefix)) == 0)
            return index;
    return -1;
}

bool CTrelvixDlg::TryRestartCamera()
{
    if (!m_bCameraLost || !CanChangeDevices())
        return false;
    // Back when the list holds it again: at the node it left, else by its name
    // (the list keeps names cut to 127 bytes).
    int index = -1;
    int byName = -1;
    int i = 0;
    for (const capture::DeviceNode* node = m_pDeviceList; node; node = node->next, ++i) {
        if (!m_strLostDevice.empty() && capture::DeviceIdentity(i) == m_strLostDevice
            && m_strLostName == node->name)
            index = i;
        if (byName < 0 && m_strLostName.substr(0, 127) == node->name)
            byName = i;
    }
    if (index < 0)
        index = byName;
    if (index < 0)
        return false;
    StartFoundCamera(index);
    return true;
}

void CTrelvixDlg::StartFoundCamera(int index)
{
    // A dead graph goes without reading the camera back: it cannot answer, and
    // the table still holds what was last read or applied. Choosing the device
    // ends the wait for a lost one.
    const int state = m_nViewState;
    if (m_bCameraLost) {
        capture::StopVideo();
        m_nViewState = kNoVideo;
    }
    SelectVideoDevice(index, m_wndVideo);
    if (m_nViewState == kLiveVideo && state == kStoredPicture) {
        // A stored picture is on show: the video waits behind it.
        m_wndVideo->hide();
        m_nViewState = kStoredPicture;
    }
    update();
}
