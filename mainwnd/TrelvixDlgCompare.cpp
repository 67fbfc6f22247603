// The handover to the comparison view and back.
#include "mainwnd/TrelvixDlg.h"

#include "capture/CaptureEngine.h"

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

    // 1. Hidden while the comparison view is shown. QDialog's own hiding would end
    // the main window's modal run as well; the plain widget hiding does not.
    QWidget::setVisible(false);

    // 2-4. The comparison view polls the hardware button itself.
    m_dlgComp.m_pHost = this;
    m_timer1->stop();
    m_bMainView = 0;

    // 5-6. EXIT (or Esc) there ends the program; the steps below still run first.
    m_bQuitAfterComparison = false;
    const int result = m_dlgComp.DoModal();
    if (result == IDCANCEL || m_bQuitAfterComparison)
        QMetaObject::invokeMethod(this, &CTrelvixDlg::OnExit, Qt::QueuedConnection);

    // 7-8.
    m_bMainView = 1;
    UpdateData(false);
    show();

    // 9. The live video comes back into the main window and runs.
    capture::AttachVideoWindow(m_wndVideo);

    // 10. The comparison view may have changed the save folder or its pictures.
    m_nTopIndex = 0;
    m_nSelected = -1;
    ListImages();

    // 11-12.
    ResumeLiveView();
    update();
    StartTimer(1, kPollMs);
}
