#pragma once
// The main window: live video, the picture strip, the large picture, and the
// columns of controls on either side. It owns the settings values, the browse state
// of the picture strip, the device selection and the view state.
#include "app/settings/Settings.h"
#include "app/splash/SplashDlg.h"
#include "capture/CaptureEngine.h"
#include "capture/DeviceList.h"
#include "compare/CompDlg.h"
#include "platform/InstanceLock.h"
#include "store/Scale.h"
#include "ui/ScaleBar.h"
#include "ui/Texts.h"

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace media {
class DeviceWatch;
}
namespace store {
class PictureCache;
}

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimer;

namespace mainwnd {

// Control ids of the main window (each control carries its id as object name).
enum ControlId {
    IDC_CAPTURE = 1000,
    IDC_HIDDEN_BUTTON = 1001,
    IDC_EXIT = 1002,
    IDC_SAVEFOLDER = 1003,
    IDC_DELETEIMAGE = 1004,
    IDC_PREV = 1005,
    IDC_NEXT = 1006,
    IDC_COMPVIEW = 1007,
    IDC_VIDEOPROPERTY = 1008,
    IDC_VIDEOFORMAT = 1009,
    IDC_LIVE = 1010,
    IDC_TITLEBAR = 1011,
    IDC_ORIGINALSIZE = 1012,
    IDC_FITWINDOW = 1013,
    IDC_FULLSCREEN = 1014,
    IDC_DEVICE = 1015,
    IDC_FORMAT = 1017,
    IDC_DONTASK = 1018,
    IDC_KEEPASPECT = 1019,
    IDC_COMMENT = 1022,
    IDC_RECORD = 1023,
    IDC_RECORDTIME = 1024,
    IDC_CALIBRATE = 1025,
    IDC_CALIBRATION = 1026, // the list of calibrations
    IDC_SCALEBAR = 1027,
    IDC_MEASURE = 1028,
};

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr const char* kWindowTitle = "Trelvix - v1.05";
constexpr const char* kDefaultMicroscope = "Korvix Q9";
constexpr const char* kMakerPrefix = "Korvix";
constexpr int kPollMs = 300;
constexpr int kRepaintMs = 500;
constexpr int kDevicePollMs = 1000; // how often the cameras present are looked at
constexpr int kRecordingTickMs = 1000;

// The picture area (client pixels): the large picture, where the live video sits
// otherwise; the comment box over its lower part; the top of the picture strip.
constexpr QRect kPictureArea(190, 10, 640, 480);
constexpr QRect kCommentBox(280, 430, 460, 30);
constexpr int kStripTop = 498;

// What the picture area shows (m_nViewState).
enum ViewState : int {
    kNoVideo = 0, // no camera runs
    kLiveVideo = 1,
    kStoredPicture = 2, // a picture of the strip, the video hidden behind it
};

// How the live video is shown (m_nDisplayMode); also the ids of the radio buttons.
enum DisplayMode : int {
    kOriginalSize = 0, // its button is hidden
    kFitWindow = 1,
    kFullScreen = 2,
};

} // namespace mainwnd

class CTrelvixDlg : public QDialog, public compare::CompHost {
    Q_OBJECT
public:
    // pictures: the decoded pictures it and its comparison view draw (the
    // application's).
    explicit CTrelvixDlg(store::PictureCache& pictures, QWidget* parent = nullptr);
    ~CTrelvixDlg() override;

    // Initialises, shows and runs the window until it ends; the shutdown sequence
    // has run once when it returns.
    int DoModal();
    // The first half of DoModal: start-up, then the window shown. False when
    // start-up ended the program (shutdown has then run).
    bool Initialise();

    // --- state (each field's meaning is that of the program's main window) ---
    QIcon m_hIcon;
    int m_nLanguage = ui::kEnglish; // ui::Language
    QFont m_font;
    std::string m_strSaveFolder; // bytes, as the file system has them
    std::string m_strCompFolder;
    std::vector<std::string> m_listImages;
    std::string m_strListedFolder; // the folder m_listImages is the listing of
    std::string m_strCommentFile;
    std::string m_strCommentPicture; // the picture m_strCommentFile belongs to
    int m_nTopIndex = 0;
    int m_nSelected = -1;
    int m_nDisplayMode = mainwnd::kFitWindow; // mainwnd::DisplayMode
    int m_bLive = 1;
    int m_bTitleBar = 0;
    CNullDlg m_dlgSplash;
    // This user's session's instance lock, held from start-up on by the first
    // instance for as long as its window lives.
    platform::InstanceLock m_instanceLock;
    store::PictureCache& m_pictures;
    CCompDlg m_dlgComp; // the comparison view, shown by CompView
    std::string m_strDevice;
    QComboBox* m_cmbDevice = nullptr;
    QFrame* m_wndVideo = nullptr;
    QString m_strFormat;
    int m_nDevice = -1;
    capture::DeviceNode* m_pDeviceList = nullptr;
    int m_nViewState = mainwnd::kNoVideo; // mainwnd::ViewState
    std::string m_szWorkFile;
    int m_bButtonPressed = 0;
    int m_bSaveCameraSettings = 0;
    std::string m_strVideoDevice;
    int m_nFormatWidth = 640;
    int m_nFormatHeight = 480;
    int m_bDontAsk = 0;
    int m_bKeepAspect = 0;
    int m_bShowComment = 0;
    int m_bMainView = 0;
    int m_bCameraLost = 0; // the running camera's stream died; waiting for it to return
    std::string m_strLostDevice; // the lost camera's identity (its node) and name
    std::string m_strLostName;
    // Calibrated measuring: the calibrations and which one is active, the scale
    // bar and measure check boxes (kept in the settings file).
    settings::CalibrationSettings m_calibrations;
    int m_bScaleBar = 0;
    int m_bMeasure = 0;

    // --- operations ---
    bool OnInitDialog();
    void OnDestroy();
    void DoDataExchange(bool save);
    void UpdateData(bool save) { DoDataExchange(save); }

    void ListImages();
    void SelectVideoDevice(int index, QWidget* pane);
    // The default microscope's image properties read back from the camera (unless
    // readCamera is false) and written with its capture size and name.
    void KeepCameraSettings(bool readCamera = true);
    // Makes this window the target of the running graph's events and stills.
    void ReceiveGraphEvents();
    void CaptureStill() override;
    void ShowNoPictureMessage();
    // The owner a message box is centred on: this window while it shows, else
    // none (the box then centres on the screen).
    QWidget* PromptOwner() { return isVisible() ? this : nullptr; }

    void ResumeLiveView();
    void LeaveLiveView();
    void WriteCaptureSettings() override;

    // --- the comparison view's host (compare/CompHost.h) ---
    int Language() const override { return m_nLanguage; }
    QPoint FrameCorner() const override { return frameGeometry().topLeft(); }
    int StripTop() const override { return m_nTopIndex; }
    int StripSelected() const override { return m_nSelected; }
    const std::string& SaveFolder() const override { return m_strSaveFolder; }
    const std::string& CompFolder() const override { return m_strCompFolder; }
    void SetSaveFolder(const std::string& folder) override { m_strSaveFolder = folder; }
    void SetCompFolder(const std::string& folder) override { m_strCompFolder = folder; }
    const std::vector<std::string>* HeldListing(const std::string& folder) const override
    {
        return folder == m_strListedFolder ? &m_listImages : nullptr;
    }
    int DontAsk() const override { return m_bDontAsk; }
    void SetDontAsk(int on) override { m_bDontAsk = on; }
    int ShowComment() const override { return m_bShowComment; }
    void SetShowComment(int on) override { m_bShowComment = on; }
    int KeepAspect() const override { return m_bKeepAspect; }
    bool ScaleBarShown() const override { return m_bScaleBar != 0; }
    bool TakeButtonPress() override;
    QWidget* VideoHome() const override;

    // Command handlers.
    void OnCapture();
    void OnExit();
    void OnSaveFolder();
    void OnDeleteImage();
    void OnPrev();
    void OnNext();
    void OnCompView();
    void OnVideoProperty();
    void OnVideoFormat();
    void OnDisplayMode();
    void OnTitleBar();
    void OnCheckBoxSetting();
    void OnRecord();
    // A recording has ended, however it ended (stopped, failed, the video stopped).
    void OnRecordingEnded(const capture::RecordingEnd& end);
    // The Record button's caption and state, and the elapsed time and size under it.
    void UpdateRecordingControls();
    void OnDeviceSelChange(int index);
    void OnCameraEvent(std::uintptr_t wParam, std::intptr_t lParam);
    // The camera's stream died (unplugged, taken by another program): watch for its
    // return, and start it again when it is back.
    void OnCameraLost();
    // Starts the lost camera when the list holds it again; true when it tried.
    bool TryRestartCamera();
    // The cameras plugged in or out: looked at every kDevicePollMs (and at once
    // where the system's device monitor tells); the list and combo box follow.
    void OnDevicePoll();
    void UpdateDeviceList();
    // The first device of the list whose name has the microscope maker's prefix, -1
    // for none.
    int MakersFirstDevice() const;
    void OnTimer(int id);
    void OnLButtonDown(const QPoint& point);
    void OnRButtonDown(const QPoint& point);

    // Calibrated measuring. Calibrate waits for a drag over a known distance on the
    // picture area, then asks its length and name; the list chooses the active
    // calibration; the check boxes show the scale bar and make drags measure.
    void OnCalibrate();
    void OnCalibrationSelChange(int index);
    void OnScaleBar();
    void OnMeasure();
    // The calibration that applies to the live video now (its capture size), or none.
    std::optional<store::Calibration> LiveCalibration() const;
    // The running camera's capture size (empty when none runs).
    QSize CaptureSize() const;
    // The list's entries from m_calibrations (an entry made at another capture
    // size than the running one says so).
    void UpdateCalibrationList();
    // Waiting for the calibration's drag; a drag in progress; the measured line.
    bool CalibrationPending() const { return m_bCalibrating; }
    bool MeasuredLineShown() const { return m_measure.shown; }
    // The last line's two ends in the picture's pixels and its label.
    store::PointD MeasuredFrom() const { return m_measure.from; }
    store::PointD MeasuredTo() const { return m_measure.to; }
    QString MeasuredLabel() const;

    // A control by its id (tests find them the same way, by object name).
    QWidget* Control(int id) const;
    QTimer* Timer(int id) const;
    bool Ended() const { return m_bDestroyed; }

    void setVisible(bool visible) override;

signals:
    // The full-screen video was clicked while the comparison view is open.
    void FullScreenLeftInComparison();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override; // the mouse pre-filter
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void ApplyJapaneseCaptions();
    void ApplyStartupLayout();
    void ApplyCaptionStyle();
    void PaintPictureArea(QPainter& dc, const QRegion& region);
    void StartTimer(int id, int ms);
    void PostQuit();
    void OnQuit();
    void StartHardwareButton();
    void ConnectComparisonView();
    bool PreTranslateLButtonDown(QWidget* target);
    // The device list may change and a camera start by itself: the main window
    // is the user's (no other window, no comparison view, no full screen).
    bool CanChangeDevices() const;
    // Starts the camera at index of the list in place of none or a lost one; a
    // stored picture on show stays in front of it.
    void StartFoundCamera(int index);
    bool VideoLive() const;

    // What the picture area shows, for measuring on it: where the picture is
    // drawn (client coordinates), its pixel size, how it fills the area and what
    // its pixels measure (0: no scale). False when it shows nothing to measure.
    struct ShownPicture {
        store::RectD view;
        int width = 0;
        int height = 0;
        store::PictureFit fit = store::PictureFit::Stretch;
        double micronsPerPixelX = 0;
        double micronsPerPixelY = 0;
        std::string path; // the stored picture, "" for the live video
    };
    bool PictureShown(ShownPicture& shown) const;
    // A left press at pos (client coordinates) starts a calibration or measuring
    // drag when one is wanted there; true when it did.
    bool StartPictureDrag(const QPoint& pos);
    void EndPictureDrag();
    void RepaintPictureArea();
    // The scale bar and the measured line over the picture shown (live: from the
    // video window's overlay; stored: from the window's own paint).
    void PaintMeasuring(QPainter& dc, const ShownPicture& shown, bool scaleBar = true) const;
    void InstallVideoOverlay();
    // The overlay on the running video window, and the list's entries for the
    // capture size running now.
    void FollowCaptureSize();
    void CancelCalibration();

    QPushButton* m_btnCapture = nullptr;
    QPushButton* m_btnExit = nullptr;
    QPushButton* m_btnSaveFolder = nullptr;
    QPushButton* m_btnDelete = nullptr;
    QPushButton* m_btnPrev = nullptr;
    QPushButton* m_btnNext = nullptr;
    QPushButton* m_btnCompView = nullptr;
    QPushButton* m_btnVideoProperty = nullptr;
    QPushButton* m_btnVideoFormat = nullptr;
    QPushButton* m_btnHidden = nullptr;
    QCheckBox* m_chkLive = nullptr;
    QCheckBox* m_chkTitleBar = nullptr;
    QRadioButton* m_radOriginal = nullptr;
    QRadioButton* m_radFit = nullptr;
    QRadioButton* m_radFull = nullptr;
    QButtonGroup* m_displayGroup = nullptr;
    QLabel* m_lblFormat = nullptr;
    QCheckBox* m_chkDontAsk = nullptr;
    QCheckBox* m_chkKeepAspect = nullptr;
    QCheckBox* m_chkComment = nullptr;
    QPushButton* m_btnRecord = nullptr;
    QLabel* m_lblRecordTime = nullptr;
    QTimer* m_recordTimer = nullptr; // refreshes the recording's time and size
    QPushButton* m_btnCalibrate = nullptr;
    QComboBox* m_cmbCalibration = nullptr;
    QCheckBox* m_chkScaleBar = nullptr;
    QCheckBox* m_chkMeasure = nullptr;
    bool m_bCalibrating = false; // Calibrate pressed: the next drag is the calibration's
    struct MeasureLine {
        bool dragging = false;
        bool shown = false; // a line stands (measured or being dragged)
        bool forCalibration = false;
        std::string path; // the picture it was drawn on ("" live)
        store::PointD from; // picture pixels
        store::PointD to;
        QPoint pressAt; // client coordinates of the press
    } m_measure;
    mutable ui::StoredScaleCache m_largeScale;
    QPointer<QWidget> m_overlayVideo; // the video window whose overlay is ours
    QSize m_listedCaptureSize; // the capture size the list's entries were made for
    std::string m_strClipPath; // the clip being (or last) recorded
    QTimer* m_timer1 = nullptr;
    QTimer* m_timer2 = nullptr;
    QTimer* m_devicePollTimer = nullptr; // looks at the cameras present every second
    std::unique_ptr<media::DeviceWatch> m_deviceWatch;
    std::string m_strNodesSignature; // the cameras present as last looked at
    bool m_bDeviceListStale = false; // a change seen, the list not yet rebuilt
    int m_nCameraDialogs = 0; // the format dialog or property pages are open
    bool m_bDestroyed = false;
    bool m_bQuitPosted = false;
    bool m_bChangingFrame = false;
    bool m_bQuitAfterComparison = false;
    bool m_bStarting = false; // OnInitDialog runs (banner, start-up messages)
    bool m_bEndRequested = false; // the program was asked to end during start-up
};
