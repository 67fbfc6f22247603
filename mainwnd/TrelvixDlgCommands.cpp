// The main window's commands, clicks, timers and the mouse pre-filter.
#include "mainwnd/TrelvixDlg.h"

#include "app/settings/Settings.h"
#include "capture/CaptureEngine.h"
#include "platform/Prompts.h"
#include "platform/media/VideoWindow.h"
#include "store/StillCapture.h"
#include "ui/Controls.h"
#include "ui/PictureStrip.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <ctime>

using namespace mainwnd;

void CTrelvixDlg::ResumeLiveView()
{
    if (m_nViewState != kStoredPicture)
        return;
    m_wndVideo->show();
    m_nSelected = -1;
    capture::RunVideo();
    m_nViewState = kLiveVideo;
    m_bLive = 1;
    UpdateData(false);
}

void CTrelvixDlg::LeaveLiveView()
{
    if (m_nViewState != kLiveVideo)
        return;
    m_wndVideo->hide();
    m_nViewState = kStoredPicture;
    m_bLive = 0;
    UpdateData(false);
}

void CTrelvixDlg::WriteCaptureSettings()
{
    settings::CaptureSection s;
    s.saveFolder = m_strSaveFolder;
    s.compFolder = m_strCompFolder;
    s.titleBar = m_bTitleBar;
    s.dontAsk = m_bDontAsk;
    s.keepAspect = m_bKeepAspect;
    s.showComment = m_bShowComment;
    settings::WriteCaptureSection(s);
}

namespace {

// The default save folder is the user's Desktop, which a fresh account or a
// minimal install may not have yet: it is made, with its parents, when the first
// picture is written into it. The settings file may hold the Desktop's path itself
// (section CAPTURE is written whole on any change): that is still the default.
// A folder of the user's own choosing is never made; a capture into a missing one
// fails and says so.
void MakeDefaultSaveFolder(const std::string& saveFolder)
{
    const std::string desktop = settings::DesktopFolder();
    if (desktop.empty())
        return;
    const QString folder = QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(saveFolder)));
    if (folder != QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(desktop))))
        return;
    QDir().mkpath(folder);
}

} // namespace

void CTrelvixDlg::CaptureStill()
{
    // A camera whose stream died has no picture to give, only its last one.
    if (capture::StreamFailed()) {
        ShowNoPictureMessage();
        return;
    }
    // The picture's Exif block tells the second its name is made from.
    store::StillMetadata metadata;
    metadata.taken = std::time(nullptr);
    metadata.camera = m_strDevice;
    metadata.calibration = LiveCalibration(); // the still carries its scale
    std::tm local {};
    localtime_r(&metadata.taken, &local);
    const std::string path = store::MakeStillPath(m_strSaveFolder, local);
    store::SaveResult result = store::SaveResult::WriteFailed;
    if (!path.empty()) {
        result = store::SaveFrameAsJpeg(
            path, store::EngineStillSource(), [] { QApplication::beep(); },
            [this] { MakeDefaultSaveFolder(m_strSaveFolder); }, &metadata);
    } else {
        QApplication::beep(); // all names of this second are taken
    }
    if (result == store::SaveResult::DiskFull) {
        prompts::MessageBox(ui::Text(ui::TextId::StillDiskFull, m_nLanguage), prompts::Buttons::Ok,
            prompts::Icon::Warning, QString(), PromptOwner());
    } else if (result == store::SaveResult::WriteFailed) {
        // The beep has told the user a picture was taken: say that it was not kept.
        prompts::MessageBox(ui::Text(ui::TextId::StillNotSaved, m_nLanguage), prompts::Buttons::Ok,
            prompts::Icon::Warning, QString(), PromptOwner());
    } else if (result == store::SaveResult::NoFrame) {
        ShowNoPictureMessage();
    }
}

void CTrelvixDlg::ShowNoPictureMessage()
{
    prompts::MessageBox(ui::Text(ui::TextId::NoPicture, m_nLanguage), prompts::Buttons::Ok,
        prompts::Icon::Warning, QString(), PromptOwner());
}

void CTrelvixDlg::OnCapture()
{
    UpdateData(true);
    m_bLive = 0;
    UpdateData(false);
    CaptureStill();
    m_nTopIndex = 0;
    m_nSelected = -1;
    ListImages();
    update();
    // The comparison view is open (the command came from a delivered still): it
    // lists its folders again a moment later.
    if (m_bMainView == 0)
        m_dlgComp.StartTimer(4, compare::kRelistMs);
    ResumeLiveView();
    m_bLive = 1;
    UpdateData(false);
}

void CTrelvixDlg::OnExit() { PostQuit(); }

void CTrelvixDlg::OnSaveFolder()
{
    const QString title = ui::Text(ui::TextId::SelectSaveFolder, m_nLanguage);
    const std::optional<QString> chosen = prompts::BrowseForFolder(
        window(), title, QFile::decodeName(QByteArray::fromStdString(m_strSaveFolder)));
    if (!chosen || chosen->isEmpty())
        return;
    m_strSaveFolder = QFile::encodeName(*chosen).toStdString();
    WriteCaptureSettings();
    m_nTopIndex = 0;
    m_nSelected = -1;
    ListImages();
    ResumeLiveView();
    m_bLive = 1;
    UpdateData(false);
    update();
    if (m_bLive == 1)
        m_btnCapture->setEnabled(true);
}

void CTrelvixDlg::OnPrev()
{
    if (m_nSelected != 0)
        --m_nSelected;
    else
        --m_nTopIndex;
    if (m_nTopIndex < 0)
        m_nTopIndex = 0; // the button is disabled there; keep the index valid anyway
    update();
}

void CTrelvixDlg::OnNext()
{
    if (m_nSelected > 3)
        ++m_nTopIndex;
    else
        ++m_nSelected;
    update();
}

void CTrelvixDlg::OnDisplayMode()
{
    UpdateData(true);
    m_nSelected = -1;
    if (m_nDisplayMode == kFullScreen)
        capture::SetFullScreen(1, m_bKeepAspect);
    ResumeLiveView();
}

void CTrelvixDlg::OnTitleBar()
{
    UpdateData(true);
    ApplyCaptionStyle();
    WriteCaptureSettings();
}

void CTrelvixDlg::OnCheckBoxSetting()
{
    UpdateData(true);
    WriteCaptureSettings();
    update();
}

void CTrelvixDlg::OnTimer(int id)
{
    // Single-shot timers: the one that fired has stopped.
    if (id == 2) {
        update();
        return;
    }
    if (m_bButtonPressed == 1) {
        m_bButtonPressed = 0;
        if (m_nViewState == kLiveVideo || (m_nViewState == kStoredPicture && m_nSelected == -1)) {
            QMetaObject::invokeMethod(this, &CTrelvixDlg::OnCapture, Qt::QueuedConnection);
        } else if (m_nViewState == kStoredPicture) {
            m_bLive = 1;
            UpdateData(false);
            OnDisplayMode();
        }
        // No video: the press is dropped.
    }
    StartTimer(1, kPollMs);
}

void CTrelvixDlg::mousePressEvent(QMouseEvent* e)
{
    ui::DispatchPress(
        *e, [this](const QPoint& pt) { OnLButtonDown(pt); }, [this](const QPoint& pt) { OnRButtonDown(pt); });
    QDialog::mousePressEvent(e);
}

void CTrelvixDlg::OnLButtonDown(const QPoint& pt)
{
    const int slot = strip::SlotAt(kStripTop, pt);
    if (slot >= 0) {
        m_nSelected = slot;
        LeaveLiveView();
        m_bLive = 0;
        m_btnCapture->setEnabled(false);
        UpdateData(false);
        update();
    }
    if (strip::HitsWithEdges(kPictureArea, pt)) {
        m_bLive = 1;
        UpdateData(false);
        OnDisplayMode();
    }
}

bool CTrelvixDlg::eventFilter(QObject* watched, QEvent* e)
{
    if (QWidget* target = ui::LeftPressTarget(watched, e)) {
        // Calibrating and measuring take drags on the picture area (the live
        // video or the large picture) before the area's usual clicks.
        if ((m_bCalibrating || m_bMeasure) && (target == this || target->window() == this)
            && !qobject_cast<QAbstractButton*>(target) && !qobject_cast<QComboBox*>(target)) {
            const QPoint pos = mapFromGlobal(static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
            if (StartPictureDrag(pos))
                return true;
        }
        if (PreTranslateLButtonDown(target))
            return true;
    }
    return QDialog::eventFilter(watched, e);
}

bool CTrelvixDlg::PreTranslateLButtonDown(QWidget* target)
{
    if (m_bDestroyed || !m_wndVideo)
        return false;
    QWidget* parent = target->parentWidget();
    if (m_bMainView == 1) {
        if (parent && parent == m_wndVideo) {
            // A click on the live video toggles full screen.
            const bool enter = m_nDisplayMode != kFullScreen;
            m_nSelected = -1;
            m_bLive = 1;
            m_nDisplayMode = enter ? kFullScreen : kFitWindow;
            UpdateData(false);
            ResumeLiveView();
            capture::SetFullScreen(enter ? 1 : 0, m_bKeepAspect);
            return true;
        }
        if (m_nSelected == -1) {
            m_nDisplayMode = kFitWindow;
            UpdateData(false);
            capture::SetFullScreen(0, m_bKeepAspect);
            StartTimer(2, kRepaintMs);
        }
        return false;
    }
    // The comparison view is open: a click on the full-screen video brings it back.
    if (!parent && target->isWindow() && target != this && qobject_cast<media::VideoWindow*>(target)) {
        capture::SetFullScreen(0, m_bKeepAspect);
        emit FullScreenLeftInComparison();
    }
    return false;
}
