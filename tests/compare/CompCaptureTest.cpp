// Capturing from the comparison view: the Capture button, a shared folder, stills
// that arrive later (timer 4), and the hardware button's poll (timer 1).
#include "tests/compare/CompFixture.h"

#include "platform/media/VideoWindow.h"
#include "store/ImageList.h"

using namespace compare;
using testsupport::WaitFor;

namespace {

bool FramesFlow()
{
    return WaitFor([] { return capture::Engine().pVideoWindow->Widget()->FramesShown() > 2; }, 3000);
}

} // namespace

struct SharedCase {
    const char* name;
    bool still; // the camera delivers stills later, on its still output
    int pictures; // in the shared folder before the capture
    int clicks; // comparison strip clicks before the capture
    int top, selected;
};

class SharedFolderCaptureTest : public CompTest, public ::testing::WithParamInterface<SharedCase> { };

TEST_P(SharedFolderCaptureTest, ACaptureMovesTheComparisonPaneOnePictureFurther)
{
    const SharedCase& c = GetParam();
    SetSetting("COMP_FOLDER", saveFolder);
    MakePictures(saveFolder, c.pictures, SaveColour);
    ASSERT_TRUE(StartWindow(c.still));
    RunComparison([&](CCompDlg& comp) {
        ASSERT_TRUE(FramesFlow());
        for (int i = 0; i < c.clicks; ++i)
            Press(comp, IDC_COMP_NEXT);
        const std::size_t before = comp.m_listSave.size();
        // The new picture's strip slot (slot `before`) is empty before the capture.
        const bool slotShown = before < 5;
        if (slotShown) {
            EXPECT_EQ(
                comp.grab().toImage().pixelColor(SaveSlot(static_cast<int>(before))), QColor(Qt::white));
        }

        Press(comp, IDC_CAPTURE);
        ASSERT_TRUE(WaitFor([&] { return comp.m_listSave.size() == before + 1; }, 5000))
            << "the still is listed (at once, or by timer 4 when it arrives)";
        comp.repaint();
        EXPECT_EQ(store::ListImages(saveFolder).size(), before + 1);
        EXPECT_EQ(comp.m_listComp, comp.m_listSave);
        EXPECT_EQ(comp.m_nCompTop, c.top);
        EXPECT_EQ(comp.m_nCompSelected, c.selected);
        EXPECT_EQ(comp.m_bLiveView, 1);
        // The new picture (the last name) shows in the save strip.
        if (slotShown) {
            EXPECT_NE(
                comp.grab().toImage().pixelColor(SaveSlot(static_cast<int>(before))), QColor(Qt::white));
        }
        // The relisting a capture may start (timer 4), and two button polls, go by.
        ASSERT_TRUE(WaitFor([&] { return !comp.Timer(4)->isActive(); }, 3000));
        ASSERT_TRUE(WaitForTicks(comp.Timer(1), 2));
        EXPECT_EQ(comp.m_nCompSelected, c.selected) << "one capture, one step";
        EXPECT_EQ(store::ListImages(saveFolder).size(), before + 1) << "one click, one picture";
    });
    messages.removeAll(QString());
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Compare, SharedFolderCaptureTest,
    ::testing::Values(SharedCase { "LatestFrame", false, 3, 0, 0, 1 },
        SharedCase { "StillOutput", true, 3, 0, 0, 1 },
        SharedCase { "LatestFrameFromTheLastPicture", false, 2, 1, 0, 2 },
        SharedCase { "StillOutputFromTheLastPicture", true, 2, 1, 0, 2 },
        SharedCase { "StillOutputIntoSlot4", true, 4, 3, 0, 4 },
        SharedCase { "LatestFrameScrolls", false, 5, 4, 1, 4 },
        SharedCase { "StillOutputScrolls", true, 5, 4, 1, 4 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompTest, ACaptureIntoAnotherFolderLeavesTheComparisonPane)
{
    MakePictures(saveFolder, 2, SaveColour);
    MakePictures(compFolder, 3, CompColour);
    ASSERT_TRUE(StartWindow(false));
    RunComparison([&](CCompDlg& comp) {
        ASSERT_TRUE(FramesFlow());
        Press(comp, IDC_CAPTURE);
        EXPECT_EQ(comp.m_listSave.size(), 3u);
        EXPECT_EQ(comp.m_nCompSelected, 0);
        EXPECT_EQ(comp.m_listComp.size(), 3u);
    });
    EXPECT_EQ(dlg->m_listImages.size(), 3u) << "the main window lists the save folder on return";
}

TEST_F(CompTest, TheHardwareButtonFirstReturnsToLiveVideoThenCaptures)
{
    MakePictures(saveFolder, 1, SaveColour);
    ASSERT_TRUE(StartWindow(true));
    QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, QPoint(250, 540)); // a stored picture in the main window
    dlg->repaint();
    RunComparison([&](CCompDlg& comp) {
        ASSERT_EQ(comp.m_bLiveView, 0);
        EXPECT_FALSE(dlg->Timer(1)->isActive());

        dlg->m_bButtonPressed = 1;
        ASSERT_TRUE(WaitFor([&] { return dlg->m_bButtonPressed == 0; }, 1000))
            << "timer 1 polls every 300 ms";
        comp.repaint();
        EXPECT_EQ(comp.m_bLiveView, 1);
        EXPECT_TRUE(comp.m_wndVideoPane->isVisible());
        EXPECT_EQ(comp.m_nSaveSelected, -1);
        ASSERT_TRUE(FramesFlow());
        ASSERT_TRUE(WaitForTicks(comp.Timer(1), 1));
        EXPECT_EQ(store::ListImages(saveFolder).size(), 1u) << "the first press only returns to live video";

        dlg->m_bButtonPressed = 1;
        ASSERT_TRUE(WaitFor([&] { return comp.m_listSave.size() == 2; }, 5000));
        EXPECT_EQ(store::ListImages(saveFolder).size(), 2u);
        ASSERT_TRUE(WaitForTicks(comp.Timer(1), 2));
        EXPECT_EQ(store::ListImages(saveFolder).size(), 2u) << "one press, one picture";
        EXPECT_EQ(comp.m_bLiveView, 1);
    });
    EXPECT_TRUE(dlg->Timer(1)->isActive()) << "the main window polls again";
}

TEST_F(CompTest, APressWhileTheButtonPollIsOffWaitsForTheNextShowing)
{
    ASSERT_TRUE(StartWindow(false));
    RunComparison([&](CCompDlg&) {});
    // A capture posted by the poll just before the dialog ended does nothing.
    dlg->m_dlgComp.OnCapture();
    EXPECT_TRUE(store::ListImages(saveFolder).empty());
}
