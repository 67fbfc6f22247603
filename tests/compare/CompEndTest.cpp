// The ways out of the comparison view: RETURN and Enter go back to the main
// window; EXIT and Esc end the program (after the main window was shown again).
#include "tests/compare/CompFixture.h"

#include "platform/media/VideoWindow.h"

#include <QCheckBox>
#include <QTimer>

using namespace compare;
using testsupport::WaitFor;

// end performs one way out on the shown comparison dialog. programEnds is true for EXIT and Esc,
// which must end the program, and false for the cases that go back to the main window.
struct EndCase {
    const char* name;
    std::function<void(CCompDlg&)> end;
    bool programEnds;
};

class EndTest : public CompTest, public ::testing::WithParamInterface<EndCase> { };

// The main window runs its own modal loop, as the program runs it.
TEST_P(EndTest, TheWayOutDecidesBetweenTheMainWindowAndTheEnd)
{
    const EndCase& c = GetParam();
    MakePictures(saveFolder, 3, SaveColour);
    int compResult = -1;
    bool shownAgain = false, videoBack = false, exitClicked = false;
    // Only the comparison dialog itself is handled here; other prompts get Ok. The handler waits
    // until the dialog is hidden and returns its result, so CompView sees the code the way out
    // set.
    onPrompt = [&](const prompts::Prompt& p, QString*) -> int {
        if (p.kind != prompts::Kind::Dialog || p.dialog != &dlg->m_dlgComp)
            return int(prompts::Ok);
        CCompDlg& comp = dlg->m_dlgComp;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&comp));
        c.end(comp);
        EXPECT_TRUE(WaitFor([&] { return !comp.isVisible(); }, 2000)) << "the dialog did not end";
        return comp.result();
    };
    const int result = RunWindow(
        { Device("Korvix Q9") },
        [&] {
            // A stored picture on show, to see the strip start again afterwards.
            QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, QPoint(250 + 130 * 2, 540));
            Button(*dlg, mainwnd::IDC_COMPVIEW)->click();
            // These are sampled right after CompView returns. The main window must be visible in
            // main view with timer 1 polling, and the video must be back in m_wndVideo with the
            // strip reset to top 0, no selection and view state 1.
            compResult = dlg->m_dlgComp.result();
            shownAgain = dlg->isVisible() && dlg->m_bMainView == 1 && dlg->Timer(1)->isActive();
            videoBack = capture::Engine().pVideoWindow->Widget()->parentWidget() == dlg->m_wndVideo
                && dlg->m_nTopIndex == 0 && dlg->m_nSelected == -1 && dlg->m_nViewState == 1;
            // After RETURN or Enter the main window keeps running, so EXIT is clicked 500 ms later
            // to end it. After EXIT or Esc no click is scheduled, and exitClicked stays false.
            if (!c.programEnds) {
                QTimer::singleShot(500, dlg.get(), [&] {
                    exitClicked = true;
                    Button(*dlg, mainwnd::IDC_EXIT)->click();
                });
            }
        },
        1500);

    // IDCANCEL from the comparison view means end the program and IDOK means go back. Either way
    // the main window finally ends with its own IDCANCEL, and shutdown clears the graph.
    EXPECT_EQ(compResult, c.programEnds ? IDCANCEL : IDOK);
    EXPECT_EQ(result, mainwnd::IDCANCEL) << "the main window ended by EXIT, not by being hidden";
    EXPECT_TRUE(shownAgain) << "the main window is shown again and polls";
    EXPECT_TRUE(videoBack) << "live video back in the main window, strip at the start";
    EXPECT_EQ(exitClicked, !c.programEnds) << "the main window went on after RETURN";
    EXPECT_TRUE(dlg->Ended()) << "shutdown ran";
    EXPECT_EQ(capture::Engine().pGraph, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Compare, EndTest,
    ::testing::Values(EndCase { "Exit", [](CCompDlg& c) { Button(c, IDC_EXIT)->click(); }, true },
        EndCase { "Escape", [](CCompDlg& c) { QTest::keyClick(&c, Qt::Key_Escape); }, true },
        EndCase { "Return", [](CCompDlg& c) { Button(c, IDC_RETURN)->click(); }, false },
        EndCase { "Enter", [](CCompDlg& c) { QTest::keyClick(&c, Qt::Key_Return); }, false },
        EndCase { "EnterOnACheckBox",
            [](CCompDlg& c) {
                // Enter on a focused check box still ends the view like RETURN, unlike Enter on a
                // focused push button in the next test.
                QWidget* box = c.Control(IDC_COMMENT);
                box->setFocus();
                QTest::keyClick(box, Qt::Key_Enter);
            },
            false }),
    [](const auto& info) { return std::string(info.param.name); });

// Return on a focused push button clicks that button: the view stays open and the comparison
// selection moves from 0 to 1.
TEST_F(CompTest, EnterOnAFocusedPushButtonPressesThatButton)
{
    MakePictures(compFolder, 3, CompColour);
    ASSERT_TRUE(StartWindow());
    RunComparison([&](CCompDlg& comp) {
        QWidget* next = comp.Control(IDC_COMP_NEXT);
        next->setFocus();
        QTest::keyClick(next, Qt::Key_Return);
        EXPECT_TRUE(comp.isVisible());
        EXPECT_EQ(comp.m_nCompSelected, 1);
    });
}

TEST_F(CompTest, ExitLeavesTheVideoInThePaneUntilTheMainWindowTakesItBack)
{
    ASSERT_TRUE(StartWindow());
    media::VideoWindow* video = capture::Engine().pVideoWindow->Widget();
    QWidget* paneParent = nullptr;
    const int result = RunComparison([&](CCompDlg& comp) {
        Button(comp, IDC_EXIT)->click();
        // EXIT posts IDCANCEL rather than closing at once, so the dialog is still visible right
        // after the click.
        EXPECT_TRUE(comp.isVisible()) << "EXIT posts IDCANCEL";
        ASSERT_TRUE(WaitFor([&] { return !comp.isVisible(); }, 2000));
        paneParent = video->parentWidget();
        // Once the dialog is hidden, and before the main window resumes, the video is still
        // parented to the comparison pane.
        EXPECT_EQ(paneParent, comp.m_wndVideoPane);
    });
    EXPECT_EQ(result, IDCANCEL);
    // The main window takes the video back only after CompView has returned.
    EXPECT_EQ(video->parentWidget(), dlg->m_wndVideo);
    // EXIT was posted to the main window: it ends.
    EXPECT_TRUE(WaitFor([&] { return !dlg->isVisible(); }, 2000));
}

// The comparison view in its real modal loop (no script): the full-screen video,
// a window of its own, still takes the click that brings it back.
class RealModalTest : public CompTest, public ::testing::WithParamInterface<bool> { };

// The parameter sets KEEP_ASPECT. ClearScript removes the prompt script, so the comparison dialog
// runs its real modal loop, and the timer lambda drives it from inside that loop.
TEST_P(RealModalTest, FullScreenComesBackByAClick)
{
    SetSetting("KEEP_ASPECT", GetParam() ? "TRUE" : "FALSE");
    prompts::ClearScript();
    bool entered = false, left = false, backInPane = false;
    const int result = RunWindow(
        { Device("Korvix Q9") },
        [&] {
            CCompDlg& comp = dlg->m_dlgComp;
            // Queued before IDC_COMPVIEW is clicked, because that click blocks in the modal loop.
            // One second later the first click turns the video into a visible window of its own,
            // and the second click brings it back into the pane. EXIT then ends both windows.
            QTimer::singleShot(1000, &comp, [&] {
                media::VideoWindow* video = capture::Engine().pVideoWindow->Widget();
                // The click goes through the window system, since the full-screen video is a
                // top-level window rather than a child of the dialog.
                auto clickVideo = [video] { ClickThroughWindowSystem(video, QPoint(100, 100)); };
                clickVideo();
                entered = WaitFor([&] { return video->isWindow() && video->isVisible(); }, 2000);
                clickVideo();
                left = WaitFor([&] { return !video->isWindow(); }, 2000);
                backInPane = video->parentWidget() == comp.m_wndVideoPane;
                Button(comp, IDC_EXIT)->click();
            });
            Button(*dlg, mainwnd::IDC_COMPVIEW)->click();
        },
        1500);
    EXPECT_EQ(result, mainwnd::IDCANCEL);
    EXPECT_TRUE(entered);
    EXPECT_TRUE(left);
    EXPECT_TRUE(backInPane);
}

INSTANTIATE_TEST_SUITE_P(Compare, RealModalTest, ::testing::Bool(),
    [](const auto& info) { return info.param ? "KeepAspect" : "Stretched"; });
