// The handover to the comparison view and back.
#include "mainwnd/TrelvixDlg.h"

#include "capture/CaptureEngine.h"
#include "platform/WindowProbe.h"

#include <QFrame>
#include <QTimer>

using namespace mainwnd;

void CTrelvixDlg::ConnectComparisonView()
{
    // The full-screen video, left by a click while the comparison view is open:
    // the comparison view repaints a moment later.
    connect(this, &CTrelvixDlg::FullScreenLeftInComparison, this,
        [this] { m_dlgComp.StartTimer(2, compare::kRepaintMs); });
}

bool CTrelvixDlg::TakeButtonPress()
{
    if (m_bButtonPressed == 0)
        return false;
    m_bButtonPressed = 0;
    return true;
}

QWidget* CTrelvixDlg::VideoHome() const { return m_wndVideo; }

void CTrelvixDlg::OnCompView()
{
    // The comparison view has no Stop button: a recording ends here, its clip kept.
    capture::StopRecording();

    // Hidden while the comparison view is shown. QDialog's own hiding would end
    // the main window's modal run as well; the plain widget hiding does not.
    platform::SettleFrameBeforeHide(this);
    QWidget::setVisible(false);

    // The comparison view polls the hardware button itself.
    m_dlgComp.m_pHost = this;
    m_timer1->stop();
    m_bMainView = 0;

    // EXIT (or Esc) there ends the program; the steps below still run first.
    m_bQuitAfterComparison = false;
    const int result = m_dlgComp.DoModal();
    if (result == IDCANCEL || m_bQuitAfterComparison)
        QMetaObject::invokeMethod(this, &CTrelvixDlg::OnExit, Qt::QueuedConnection);

    // The main window is the active view again, its controls as its fields say.
    m_bMainView = 1;
    UpdateData(false);
    show();

    // The live video comes back into the main window and runs.
    capture::AttachVideoWindow(m_wndVideo);

    // The comparison view may have changed the save folder or its pictures.
    m_nTopIndex = 0;
    m_nSelected = -1;
    ListImages();

    // Live video again, and the button poll back here.
    ResumeLiveView();
    update();
    StartTimer(1, kPollMs);
}
