// The main window's controls, captions and pixel layout.
#include "mainwnd/TrelvixDlg.h"

#include "platform/WindowProbe.h"
#include "ui/Controls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

using namespace mainwnd;

namespace {

using ui::MakeControl;

// Builds a push button through MakeControl and then takes away both of its default roles, so the
// button is never pressed on the window's behalf.
QPushButton* MakeButton(QWidget* parent, int id, const char* text, QRect rect)
{
    QPushButton* button = MakeControl<QPushButton>(parent, id, text, rect);
    // Enter presses the focused push button only; elsewhere it ends the window.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

// Builds every control of the main window at fixed pixel positions on the 1024 x 600 client area,
// connects each to its handler, and makes the window's timers. Controls are created in tab order,
// so adding one in the middle of the list also moves it in the focus chain.
void CTrelvixDlg::CreateControls()
{
    // Template order is the tab order.
    m_btnCapture = MakeButton(this, IDC_CAPTURE, "Capture", { 40, 30, 130, 30 });
    m_btnExit = MakeButton(this, IDC_EXIT, "EXIT", { 880, 540, 120, 30 });
    m_btnSaveFolder = MakeButton(this, IDC_SAVEFOLDER, "SaveFolder", { 20, 500, 120, 30 });
    m_btnDelete = MakeButton(this, IDC_DELETEIMAGE, "DeleteImage", { 20, 540, 120, 30 });
    m_btnPrev = MakeButton(this, IDC_PREV, "<", { 150, 498, 30, 90 });
    m_btnNext = MakeButton(this, IDC_NEXT, ">", { 840, 498, 30, 90 });
    m_btnCompView = MakeButton(this, IDC_COMPVIEW, "CompView", { 880, 500, 120, 30 });
    m_btnVideoProperty = MakeButton(this, IDC_VIDEOPROPERTY, "VideoProperty", { 850, 160, 130, 30 });
    m_btnVideoFormat = MakeButton(this, IDC_VIDEOFORMAT, "VideoFormat", { 850, 200, 130, 30 });
    m_chkLive = MakeControl<QCheckBox>(this, IDC_LIVE, "Live", { 40, 50, 130, 30 });
    m_chkTitleBar = MakeControl<QCheckBox>(this, IDC_TITLEBAR, "TitleBar", { 850, 50, 130, 30 });
    m_radOriginal = MakeControl<QRadioButton>(this, IDC_ORIGINALSIZE, "OriginalSize", { 40, 90, 130, 20 });
    // The original-size choice stays in the button group but is never shown, so only fit-window
    // and full-screen can be clicked.
    m_radOriginal->setVisible(false);
    m_radFit = MakeControl<QRadioButton>(this, IDC_FITWINDOW, "FitWindow", { 40, 110, 130, 20 });
    m_radFull = MakeControl<QRadioButton>(this, IDC_FULLSCREEN, "FullScreen", { 40, 130, 130, 20 });
    // The hidden radio button takes no focus at all. The two visible ones take focus on a click
    // but are skipped by Tab.
    m_radOriginal->setFocusPolicy(Qt::NoFocus);
    m_radFit->setFocusPolicy(Qt::ClickFocus);
    m_radFull->setFocusPolicy(Qt::ClickFocus);
    // The group's ids are the display-mode constants, so the checked button's id is the mode
    // itself. The group keeps the three radio buttons exclusive.
    m_displayGroup = new QButtonGroup(this);
    m_displayGroup->addButton(m_radOriginal, kOriginalSize);
    m_displayGroup->addButton(m_radFit, kFitWindow);
    m_displayGroup->addButton(m_radFull, kFullScreen);

    // The device combo box is built directly rather than through MakeControl. It is given its id
    // number as object name by hand.
    m_cmbDevice = new QComboBox(this);
    m_cmbDevice->setObjectName(QString::number(IDC_DEVICE));
    // 87 x 67 dialog units of the dialog font; the closed box shows one line.
    m_cmbDevice->setGeometry(850, 120, 130, 24);
    // At most six devices show in the open list before it scrolls.
    m_cmbDevice->setMaxVisibleItems(6);

    // The format label's first text is replaced once a device starts, when SelectVideoDevice
    // writes the delivered size into m_strFormat.
    m_lblFormat = MakeControl<QLabel>(this, IDC_FORMAT, "スタティック", { 40, 90, 130, 20 });
    m_lblFormat->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_chkDontAsk = MakeControl<QCheckBox>(this, IDC_DONTASK, "don't ask", { 50, 570, 100, 20 });
    m_chkKeepAspect = MakeControl<QCheckBox>(this, IDC_KEEPASPECT, "keep aspect", { 70, 150, 100, 20 });
    m_chkComment = MakeControl<QCheckBox>(this, IDC_COMMENT, "comment", { 910, 470, 100, 20 });
    m_btnRecord = MakeButton(this, IDC_RECORD, "Record", { 40, 200, 120, 30 });
    // Record starts disabled. UpdateRecordingControls, driven by the recording timer, sets it from
    // then on.
    m_btnRecord->setEnabled(false);
    m_lblRecordTime = MakeControl<QLabel>(this, IDC_RECORDTIME, "", { 40, 234, 130, 20 });
    m_lblRecordTime->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_btnCalibrate = MakeButton(this, IDC_CALIBRATE, "Calibrate", { 40, 250, 120, 30 });
    m_btnCalibrate->setCheckable(true); // down while the calibration's drag is awaited
    // The tooltip starts in English. ApplyJapaneseCaptions replaces it along with the captions.
    m_btnCalibrate->setToolTip(ui::Text(ui::TextId::CalibrateDrag, ui::kEnglish));
    m_cmbCalibration = new QComboBox(this);
    m_cmbCalibration->setObjectName(QString::number(IDC_CALIBRATION));
    m_cmbCalibration->setGeometry(850, 250, 130, 24);
    m_cmbCalibration->setMaxVisibleItems(8);
    m_chkScaleBar = MakeControl<QCheckBox>(this, IDC_SCALEBAR, "scale bar", { 40, 295, 120, 20 });
    m_chkMeasure = MakeControl<QCheckBox>(this, IDC_MEASURE, "measure", { 40, 320, 120, 20 });
    // A one-pixel button at the origin, never shown.
    m_btnHidden = MakeButton(this, IDC_HIDDEN_BUTTON, "Button1", { 0, 0, 1, 1 });
    m_btnHidden->setVisible(false);

    connect(m_btnCapture, &QPushButton::clicked, this, &CTrelvixDlg::OnCapture);
    connect(m_btnExit, &QPushButton::clicked, this, &CTrelvixDlg::OnExit);
    connect(m_btnSaveFolder, &QPushButton::clicked, this, &CTrelvixDlg::OnSaveFolder);
    connect(m_btnDelete, &QPushButton::clicked, this, &CTrelvixDlg::OnDeleteImage);
    connect(m_btnPrev, &QPushButton::clicked, this, &CTrelvixDlg::OnPrev);
    connect(m_btnNext, &QPushButton::clicked, this, &CTrelvixDlg::OnNext);
    connect(m_btnCompView, &QPushButton::clicked, this, &CTrelvixDlg::OnCompView);
    connect(m_btnVideoProperty, &QPushButton::clicked, this, &CTrelvixDlg::OnVideoProperty);
    connect(m_btnVideoFormat, &QPushButton::clicked, this, &CTrelvixDlg::OnVideoFormat);
    // The Live check box and all three radio buttons share one handler, which reads the display
    // state as a whole rather than from the clicked control.
    connect(m_chkLive, &QCheckBox::clicked, this, &CTrelvixDlg::OnDisplayMode);
    connect(m_radOriginal, &QRadioButton::clicked, this, &CTrelvixDlg::OnDisplayMode);
    connect(m_radFit, &QRadioButton::clicked, this, &CTrelvixDlg::OnDisplayMode);
    connect(m_radFull, &QRadioButton::clicked, this, &CTrelvixDlg::OnDisplayMode);
    connect(m_chkTitleBar, &QCheckBox::clicked, this, &CTrelvixDlg::OnTitleBar);
    connect(m_chkDontAsk, &QCheckBox::clicked, this, &CTrelvixDlg::OnCheckBoxSetting);
    connect(m_chkKeepAspect, &QCheckBox::clicked, this, &CTrelvixDlg::OnCheckBoxSetting);
    connect(m_chkComment, &QCheckBox::clicked, this, &CTrelvixDlg::OnCheckBoxSetting);
    connect(m_cmbDevice, &QComboBox::activated, this, &CTrelvixDlg::OnDeviceSelChange);
    connect(m_btnRecord, &QPushButton::clicked, this, &CTrelvixDlg::OnRecord);
    connect(m_btnCalibrate, &QPushButton::clicked, this, &CTrelvixDlg::OnCalibrate);
    connect(m_cmbCalibration, &QComboBox::activated, this, &CTrelvixDlg::OnCalibrationSelChange);
    connect(m_chkScaleBar, &QCheckBox::clicked, this, &CTrelvixDlg::OnScaleBar);
    connect(m_chkMeasure, &QCheckBox::clicked, this, &CTrelvixDlg::OnMeasure);

    // Both single-shot timers pass their own number to OnTimer, matching the ids that Timer() maps
    // back to them. A timeout therefore tells OnTimer which timer fired.
    m_timer1 = ui::MakeSingleShotTimer(this);
    connect(m_timer1, &QTimer::timeout, this, [this] { OnTimer(1); });
    m_timer2 = ui::MakeSingleShotTimer(this);
    connect(m_timer2, &QTimer::timeout, this, [this] { OnTimer(2); });
    // The device poll gets its interval here but is not started. The recording timer, in contrast,
    // starts at once and ticks for the window's whole life.
    m_devicePollTimer = new QTimer(this);
    m_devicePollTimer->setInterval(kDevicePollMs);
    connect(m_devicePollTimer, &QTimer::timeout, this, &CTrelvixDlg::OnDevicePoll);
    m_recordTimer = new QTimer(this);
    m_recordTimer->setInterval(kRecordingTickMs);
    connect(m_recordTimer, &QTimer::timeout, this, &CTrelvixDlg::UpdateRecordingControls);
    m_recordTimer->start();
}

// Swaps the English captions for Japanese ones by control id. Controls missing from the table keep
// their English text.
void CTrelvixDlg::ApplyJapaneseCaptions()
{
    // The captions are UTF-8 literals, hence the fromUtf8 conversion below.
    const std::pair<int, const char*> captions[] = {
        { IDC_CAPTURE, "静止画撮影" },
        { IDC_EXIT, "終了" },
        { IDC_SAVEFOLDER, "保存フォルダー" },
        { IDC_DELETEIMAGE, "イメージ削除" },
        { IDC_COMPVIEW, "２画面比較" },
        { IDC_VIDEOPROPERTY, "画質調整" },
        { IDC_VIDEOFORMAT, "フォーマット" },
        { IDC_FITWINDOW, "メイン表示" },
        { IDC_FULLSCREEN, "フルスクリーン" },
        { IDC_TITLEBAR, "タスクバー" },
        { IDC_RECORD, "録画" },
        { IDC_CALIBRATE, "校正" },
    };
    for (const auto& [id, text] : captions) {
        // qobject_cast gives null for an id that is not a button or finds no control, so such
        // entries are passed over without harm.
        if (auto* button = qobject_cast<QAbstractButton*>(Control(id)))
            button->setText(QString::fromUtf8(text));
    }
    m_btnCalibrate->setToolTip(ui::Text(ui::TextId::CalibrateDrag, ui::kJapanese));
}

void CTrelvixDlg::ApplyCaptionStyle()
{
    // The client area stays 1024 x 600 with or without the caption; the window
    // manager draws the caption outside it.
    // Changing the frame re-creates the window, which hides and shows it again:
    // that hiding must not end the window's run, and the window keeps its place.
    const bool visible = isVisible();
    // The position is saved first because re-creating the frame may place the window elsewhere.
    const QPoint place = pos();
    m_bChangingFrame = true;
    // A zero m_bTitleBar gives a frameless window. Any other value gives the window manager's
    // caption.
    setWindowFlag(Qt::FramelessWindowHint, m_bTitleBar == 0);
    // The fixed size is set again after the flag change, so the client area stays 1024 x 600
    // whichever frame is chosen.
    setFixedSize(1024, 600);
    // A window hidden before the change is left hidden. Only a visible one is moved back and
    // shown.
    if (visible) {
        move(place);
        show();
    }
    // The flag is cleared only after show(), so both the hide and the show caused by the frame
    // change go through the plain widget path.
    m_bChangingFrame = false;
}

void CTrelvixDlg::setVisible(bool visible)
{
    // The main window never blocks the program's other windows: the full-screen
    // video is a window of its own and must take the click that brings it back.
    // (Showing it again after a frame change or after the comparison view would
    // otherwise make it modal, as its run asked for.)
    if (visible)
        setAttribute(Qt::WA_ShowModal, false);
    else
        platform::SettleFrameBeforeHide(this); // the live video repaints it all the time
    // m_bChangingFrame is true only inside ApplyCaptionStyle, and OnCompView calls
    // QWidget::setVisible directly. Every other hide goes through QDialog's own path.
    if (m_bChangingFrame)
        QWidget::setVisible(visible); // not QDialog's, which ends the modal run on hiding
    else
        QDialog::setVisible(visible);
}

// The Live check box is created and connected, but it is hidden from the start.
void CTrelvixDlg::ApplyStartupLayout()
{
    ApplyCaptionStyle();
    m_chkLive->setVisible(false);
}

QWidget* CTrelvixDlg::Control(int id) const { return ui::FindControl(this, id); }

// Ids other than 1 and 2 give null, so a caller must check the result before using it.
QTimer* CTrelvixDlg::Timer(int id) const { return id == 1 ? m_timer1 : id == 2 ? m_timer2 : nullptr; }
