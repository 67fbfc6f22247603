// The button poll of timer 1, and picture names that are bytes rather than text.
#include "tests/mainwnd/MainWindowFixture.h"
#include "tests/store/JpegTestKit.h"

#include "button/ButtonNotify.h"
#include "platform/Ini.h"
#include "platform/Messages.h"
#include "store/ImageList.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include <sys/stat.h>

using testsupport::WaitFor;

// Adds to the pictures-folder fixture: JPEG pictures written into saveFolder and the main window
// started on one device.
class ButtonPollTest : public PicturesFolderTest {
protected:
    void AddPicture(const std::string& name, storetest::Rgb colour)
    {
        // A 160 x 120 baseline JPEG filled with the single given colour.
        storetest::EncodeJpegFile(
            saveFolder + "/" + name, 160, 120, [colour](int, int) { return colour; },
            storetest::Encoding::Baseline);
    }

    bool StartWindow(bool still)
    {
        // still is handed to Device. The window must be exposed and painted before clicks can
        // reach drawn controls.
        if (!Start({ Device("Korvix Q9", still) }))
            return false;
        if (!QTest::qWaitForWindowExposed(dlg.get()))
            return false;
        dlg->repaint();
        return true;
    }

    void ClickSlot(int i)
    {
        // Slot i is clicked at x = 250 + 130 * i, y = 540; slot 2, for example, is at (510, 540).
        QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, QPoint(250 + 130 * i, 540));
        dlg->repaint();
    }
};

TEST_F(ButtonPollTest, APressWhileAPictureIsShownReturnsToLiveAndTheNextCaptures)
{
    AddPicture("20260101000000.jpg", { 200, 0, 0 });
    ASSERT_TRUE(StartWindow(true));
    ClickSlot(0);
    // Clicking the slot shows the stored picture, view state 2. Live video is state 1, as checked
    // below.
    ASSERT_EQ(dlg->m_nViewState, 2);

    // The flag is set directly, as a press would set it. Timer 1 clears it on its next poll.
    dlg->m_bButtonPressed = 1;
    ASSERT_TRUE(WaitFor([&] { return dlg->m_bButtonPressed == 0; }, 1000)) << "timer 1 polls every 300 ms";
    // One more poll passes, so a late extra capture would already show in the count.
    ASSERT_TRUE(WaitForPolls(1));
    EXPECT_EQ(dlg->m_nViewState, 1);
    EXPECT_EQ(dlg->m_nSelected, -1);
    EXPECT_EQ(store::ListImages(saveFolder).size(), 1u) << "the first press only returns to live video";

    dlg->m_bButtonPressed = 1;
    ASSERT_TRUE(WaitFor([&] { return store::ListImages(saveFolder).size() == 2; }, 5000));
    ASSERT_TRUE(WaitForPolls(2));
    EXPECT_EQ(store::ListImages(saveFolder).size(), 2u) << "one press, one picture";
}

TEST_F(ButtonPollTest, SeveralPressesBetweenTwoPollsGiveOnePicture)
{
    ASSERT_TRUE(StartWindow(false));
    // The wait of 400 ms is past one 300 ms poll period before the presses are posted.
    QTest::qWait(400);
    // The hardware button's notification object sets the flag on each posted press.
    g_pButtonFlag = &dlg->m_bButtonPressed;
    // All three posted presses set the same flag, which a single poll clears, so only one picture
    // is taken.
    for (int i = 0; i < 3; ++i)
        platform::PostMessage(ButtonNotifyWindow(), platform::WM_BUTTON_PRESSED, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return store::ListImages(saveFolder).size() == 1; }, 3000));
    ASSERT_TRUE(WaitForPolls(2));
    EXPECT_EQ(store::ListImages(saveFolder).size(), 1u) << "three presses between two polls, one picture";
    // Cleared so later tests never write into this dialog after it is destroyed.
    g_pButtonFlag = nullptr;
}

TEST_F(ButtonPollTest, APressWithoutVideoIsDropped)
{
    ASSERT_TRUE(StartWindow(false));
    // With no video and view state 0, the press is consumed (the flag is cleared) but nothing is
    // saved.
    capture::StopVideo();
    dlg->m_nViewState = 0;
    dlg->m_bButtonPressed = 1;
    ASSERT_TRUE(WaitFor([&] { return dlg->m_bButtonPressed == 0; }, 1000));
    ASSERT_TRUE(WaitForPolls(1));
    EXPECT_TRUE(store::ListImages(saveFolder).empty());
    EXPECT_TRUE(dlg->Timer(1)->isActive()) << "the poll goes on";
}

// Names are bytes: invalid UTF-8, spaces and quotes list, show, comment and delete.
TEST_F(ButtonPollTest, NamesThatAreNotTextWorkThroughout)
{
    // Spaces, both quote kinds and the bytes 0xFF 0xFE, which are not valid UTF-8.
    const std::string odd = std::string("a \"b\" 'c' \xff\xfe.jpg");
    AddPicture(odd, { 0, 0, 200 });
    ASSERT_TRUE(StartWindow(false));
    ASSERT_EQ(dlg->m_listImages, std::vector<std::string> { odd });
    ClickSlot(0);
    // The pixel at (400, 200) must be the blue picture. The tolerances allow for JPEG loss.
    const QColor shown = dlg->grab().toImage().pixelColor(400, 200);
    EXPECT_NEAR(shown.blue(), 200, 16);
    EXPECT_LT(shown.red(), 40);

    // The right-click comment dialog gets "odd" in edit 1021 and is accepted.
    onPrompt = [](const prompts::Prompt& p, QString*) {
        if (p.kind == prompts::Kind::Dialog)
            p.dialog->findChild<QLineEdit*>("1021")->setText("odd");
        return 1;
    };
    QTest::mouseClick(dlg.get(), Qt::RightButton, {}, QPoint(500, 200));
    const std::string comment = saveFolder + "/a \"b\" 'c' \xff\xfe.txt";
    // The comment goes to the picture's name with .txt and holds the text plus a trailing NUL, 4
    // bytes in all.
    EXPECT_EQ(testsupport::ReadFileBytes(comment), std::string("odd\0", 4));

    qobject_cast<QAbstractButton*>(dlg->Control(mainwnd::IDC_DELETEIMAGE))->click();
    EXPECT_TRUE(store::ListImages(saveFolder).empty());
    struct stat st { };
    // stat fails once the picture is deleted, so its comment file went with it.
    EXPECT_NE(::stat(comment.c_str(), &st), 0) << "the comment went with the picture";
}
