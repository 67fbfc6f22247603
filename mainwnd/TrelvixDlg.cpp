// Start-up, data exchange, the modal run and shutdown of the main window.
#include "mainwnd/TrelvixDlg.h"

#include "res/Resources.h"
#include "ui/VideoHost.h"

#include "app/settings/Settings.h"
#include "capture/CameraProperties.h"
#include "capture/CaptureEngine.h"
#include "platform/DebugOut.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "platform/SystemLocale.h"
#include "platform/WindowProbe.h"
#include "platform/media/Devices.h"
#include "platform/media/Media.h"
#include "store/ImageList.h"
#include "store/PictureCache.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>

#include <cstring>
#include <unistd.h>

using namespace mainwnd;

namespace {

// WM_QUIT posted to the main window.
const QEvent::Type kQuitEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

CTrelvixDlg::CTrelvixDlg(store::PictureCache& pictures, QWidget* parent)
    : QDialog(parent)
    , m_pictures(pictures)
    , m_dlgComp(pictures)
{
    m_hIcon = LoadTrelvixIcon();
    setObjectName(QStringLiteral("102"));
    // The pop-ups open at this window, also under a reparenting window manager.
    platform::KeepTruePosition(this);
    CreateControls();
    ConnectComparisonView();
    // A picture a paint could not wait for is drawn when it is ready.
    connect(&m_pictures, &store::PictureCache::PictureDecoded, this, [this] { update(); });
    capture::SetRecordingEndedHandler([this](const capture::RecordingEnd& end) { OnRecordingEnded(end); });
}

CTrelvixDlg::~CTrelvixDlg()
{
    capture::StopRecording();
    capture::SetRecordingEndedHandler(nullptr);
    capture::FreeDeviceList(&m_pDeviceList);
}

void CTrelvixDlg::DoDataExchange(bool save)
{
    if (save) {
        const int mode = m_displayGroup->checkedId();
        if (mode == kFitWindow || mode == kFullScreen)
            m_nDisplayMode = mode;
        m_bLive = m_chkLive->isChecked() ? 1 : 0;
        m_bTitleBar = m_chkTitleBar->isChecked() ? 1 : 0;
        m_strDevice = m_cmbDevice->currentText().toLocal8Bit().toStdString();
        m_strFormat = m_lblFormat->text();
        m_bDontAsk = m_chkDontAsk->isChecked() ? 1 : 0;
        m_bKeepAspect = m_chkKeepAspect->isChecked() ? 1 : 0;
        m_bShowComment = m_chkComment->isChecked() ? 1 : 0;
        m_bScaleBar = m_chkScaleBar->isChecked() ? 1 : 0;
        m_bMeasure = m_chkMeasure->isChecked() ? 1 : 0;
    } else {
        if (QAbstractButton* b = m_displayGroup->button(m_nDisplayMode))
            b->setChecked(true);
        m_chkLive->setChecked(m_bLive != 0);
        m_chkTitleBar->setChecked(m_bTitleBar != 0);
        // (Two cameras of one model share a name: the one shown stays.)
        const QString device = QString::fromLocal8Bit(m_strDevice.c_str());
        const int found = m_cmbDevice->findText(device);
        if (found >= 0 && m_cmbDevice->currentText() != device)
            m_cmbDevice->setCurrentIndex(found);
        m_lblFormat->setText(m_strFormat);
        m_chkDontAsk->setChecked(m_bDontAsk != 0);
        m_chkKeepAspect->setChecked(m_bKeepAspect != 0);
        m_chkComment->setChecked(m_bShowComment != 0);
        m_chkScaleBar->setChecked(m_bScaleBar != 0);
        m_chkMeasure->setChecked(m_bMeasure != 0);
        UpdateRecordingControls();
    }
}

bool CTrelvixDlg::OnInitDialog()
{
    // The controls from the fields' initial values; the window's icon.
    DoDataExchange(false);
    setWindowIcon(m_hIcon);

    // Another instance runs when this user's session lock is taken (on X11 and on
    // Wayland alike), or, on X11, when a top-level window has our title (ours has
    // none yet, so it cannot find itself). A second instance holds no lock. When
    // no lock can be had at all, the window's title is all there is to go by.
    m_instanceLock = platform::InstanceLock::Take();
    const bool otherInstance = m_instanceLock.state() == platform::InstanceLock::State::HeldElsewhere
        || platform::FindTopLevelWindowByTitle(kWindowTitle);
    if (otherInstance)
        m_instanceLock.Release();
    else if (m_instanceLock.state() == platform::InstanceLock::State::Unavailable)
        platform::OutputDebugString(
            std::string("no instance lock: ") + std::strerror(m_instanceLock.error()));

    // The language follows the system's locale; the controls' captions follow it.
    m_nLanguage = platform::SystemLocaleIsJapanese() ? ui::kJapanese : ui::kEnglish;
    m_font = QFont(QStringLiteral("Arial"), 9);
    setFont(m_font);
    if (m_nLanguage == ui::kJapanese)
        ApplyJapaneseCaptions();

    // The native window is made now, hidden and titled, so that from
    // here on another instance's probe finds this one, also during the banner.
    m_bSaveCameraSettings = 0;
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    winId();

    // The settings file: section CAPTURE into the controls, the camera tables, the
    // kept capture size and device.
    const settings::CaptureSection capture = settings::ReadCaptureSection();
    m_strSaveFolder = capture.saveFolder;
    m_strCompFolder = capture.compFolder;
    m_bTitleBar = capture.titleBar;
    m_bDontAsk = capture.dontAsk;
    m_bKeepAspect = capture.keepAspect;
    m_bShowComment = capture.showComment;
    m_calibrations = settings::ReadCalibrations();
    m_bScaleBar = m_calibrations.scaleBar ? 1 : 0;
    m_bMeasure = m_calibrations.measure ? 1 : 0;
    UpdateCalibrationList();
    DoDataExchange(false);
    settings::ReadCameraSections();
    settings::ReadFormatAndDevice(m_nFormatWidth, m_nFormatHeight, m_strVideoDevice);

    // The strip starts at the save folder's first picture, none selected.
    m_nTopIndex = 0;
    m_nSelected = -1;
    ListImages();

    ApplyStartupLayout();

    // The banner, for the first instance only (a logout during it ends start-up).
    if (!otherInstance)
        m_dlgSplash.DoModal();
    if (m_bEndRequested)
        return false;

    // The media layer, before any device is listed.
    media::Initialize();
    capture::Engine().nRequestWidth = -1;

    // The devices into the combo box; the first one of the microscope's maker is
    // chosen, else the first one. None shows as selected until it runs.
    m_pDeviceList = nullptr;
    m_nDevice = -1;
    m_nViewState = kNoVideo;
    m_strNodesSignature = media::VideoNodesSignature();
    capture::EnumVideoDevices(&m_pDeviceList);
    m_cmbDevice->clear();
    for (capture::DeviceNode* node = m_pDeviceList; node; node = node->next)
        m_cmbDevice->addItem(QString::fromLocal8Bit(node->name));
    m_nDevice = MakersFirstDevice();
    if (m_nDevice == -1)
        m_nDevice = 0;
    m_cmbDevice->setCurrentIndex(-1);

    // The video host: a bordered child whose client area is 640 x 480.
    m_wndVideo = new VideoHost(this);
    m_wndVideo->setObjectName(QStringLiteral("0"));
    m_wndVideo->setGeometry(QRect(QPoint(190, 10), QPoint(831, 491)));
    m_wndVideo->show();

    // The work file, in the temporary folder.
    m_szWorkFile = QFile::encodeName(QDir::tempPath()).toStdString() + "/zz_Workfile.jpg";

    // No device: the program ends.
    m_bSaveCameraSettings = 0;
    if (!m_pDeviceList) {
        prompts::MessageBox(QStringLiteral(" Video Device not found !"));
        PostQuit();
        return false;
    }

    // Start the chosen device (its failures are reported in message boxes).
    SelectVideoDevice(m_nDevice, m_wndVideo);
    if (m_bEndRequested)
        return false;

    // Another instance: the program ends.
    if (otherInstance) {
        prompts::MessageBox(QStringLiteral("The program has already been running!"));
        PostQuit();
        return false;
    }

    m_bButtonPressed = 0;
    StartHardwareButton();

    // The button poll; the main window is the active view.
    StartTimer(1, kPollMs);
    m_bMainView = 1;

    // From now on the list follows the cameras plugged in and out.
    m_deviceWatch = std::make_unique<media::DeviceWatch>([this] {
        m_bDeviceListStale = true;
        OnDevicePoll();
    });
    m_devicePollTimer->start();
    return true;
}

void CTrelvixDlg::OnDestroy()
{
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    m_timer1->stop();
    m_timer2->stop();
    m_devicePollTimer->stop();
    m_deviceWatch.reset();
    qApp->removeEventFilter(this);

    // The default microscope's settings are read back and kept (a lost camera
    // cannot be read: the table keeps what was last read).
    if (m_bSaveCameraSettings == 1)
        KeepCameraSettings(m_bCameraLost == 0);
    // The graph, a recording first: its clip is completed.
    capture::StopRecording();
    m_recordTimer->stop();
    capture::StopVideo();
    capture::Engine().hNotifyWnd = nullptr;
    m_cmbDevice->clear();
}

bool CTrelvixDlg::Initialise()
{
    qApp->installEventFilter(this);
    m_bStarting = true;
    const bool started = OnInitDialog();
    m_bStarting = false;
    if (!started) {
        // Start-up ended the program: the window never shows; shutdown still runs.
        QCoreApplication::removePostedEvents(this, kQuitEvent);
        OnDestroy();
        return false;
    }
    // Centred on the screen, as the window has no position of its own.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    return true;
}

int CTrelvixDlg::DoModal()
{
    if (!Initialise())
        return IDCANCEL;
    const int result = exec();
    OnDestroy();
    return result;
}

void CTrelvixDlg::PostQuit()
{
    if (m_bQuitPosted)
        return;
    m_bQuitPosted = true;
    QCoreApplication::postEvent(this, new QEvent(kQuitEvent));
}

void CTrelvixDlg::OnQuit()
{
    m_bQuitPosted = false;
    // During start-up (a logout while the banner or a start-up message shows) the
    // start-up sequence ends early and the program ends as on its failure paths:
    // the nested window ends first, below; there is no run to end yet.
    if (m_bStarting) {
        m_bEndRequested = true;
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        }
        return;
    }
    // The comparison view ends first, with EXIT's result: the main window then
    // ends the program once it has taken the video back.
    if (m_bMainView == 0) {
        m_bQuitAfterComparison = true;
        if (m_dlgComp.isVisible())
            m_dlgComp.reject();
        return;
    }
    // Any other nested modal window (a dialog, a message box, the folder browser)
    // ends first; the quit comes back once its run has returned.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != this) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        PostQuit();
        return;
    }
    done(IDCANCEL);
}

void CTrelvixDlg::StartTimer(int id, int ms)
{
    if (QTimer* t = Timer(id))
        t->start(ms);
}

bool CTrelvixDlg::event(QEvent* e)
{
    if (e->type() == kQuitEvent) {
        OnQuit();
        return true;
    }
    if (e->type() == platform::MessageEvent::eventType()) {
        auto* m = static_cast<platform::MessageEvent*>(e);
        if (m->message == platform::WM_APP_CAMERA) {
            OnCameraEvent(m->wParam, m->lParam);
            return true;
        }
    }
    return QDialog::event(e);
}

void CTrelvixDlg::keyPressEvent(QKeyEvent* e)
{
    // The dialog keyboard: Enter presses the focused push button, and on any other
    // control ends the window (IDOK); Esc ends it (IDCANCEL).
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            button->click();
        } else {
            done(IDOK);
        }
        return;
    }
    if (e->key() == Qt::Key_Escape) {
        if (m_bCalibrating) { // Esc leaves the calibration, not the program
            CancelCalibration();
            return;
        }
        done(IDCANCEL);
        return;
    }
    QDialog::keyPressEvent(e);
}

void CTrelvixDlg::closeEvent(QCloseEvent* e)
{
    // The close box gives IDCANCEL.
    e->accept();
    done(IDCANCEL);
}

void CTrelvixDlg::ListImages()
{
    m_listImages = store::ListImages(m_strSaveFolder);
    m_strListedFolder = m_strSaveFolder;
}
