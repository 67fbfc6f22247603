// The main window with stored pictures: capture, the strip and its buttons, the
// large picture, comments, deletion, full screen, and the failure paths.
#include "tests/mainwnd/PicturesFixture.h"

#include "platform/Ini.h"
#include "platform/media/VideoWindow.h"
#include "store/ImageList.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

#include <exiv2/exiv2.hpp>

#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utility>

using namespace mainwnd;
using testsupport::WaitFor;

// --- browse state -------------------------------------------------------------

struct BrowseCase {
    // The name becomes the test's name through the instantiation's name function, so each case
    // needs its own name made of letters, digits and underscores.
    const char* name;
    int pictures;
    // Run in order against the running window; each is built by ClickSlot, PressId or a lambda,
    // and each click or press already repaints.
    std::vector<std::function<void(PicturesTest&)>> steps;
    // The expected m_nTopIndex and m_nSelected after the steps; top plus selected is the picture's
    // index in the list, and a selected of -1 means no picture is chosen.
    int top, selected;
    // Expected enabled states of Prev, Next and Delete; del also stands for the don't-ask box,
    // which is checked against the same value.
    bool prev, next, del;
};

// Paints as the program makes them: the state does not wait for the pictures.
class BrowseTest : public PicturesAtTheProgramsPaintWaitTest,
                   public ::testing::WithParamInterface<BrowseCase> {
public:
    using PicturesTest::Click;
    using PicturesTest::Press;
    using PicturesTest::Slot;
};

TEST_P(BrowseTest, EventsMoveTheStripAndEnableTheButtons)
{
    // The state is read without waiting for decodes, because this fixture paints only as long as
    // the program's own paint wait.
    const BrowseCase& c = GetParam();
    MakePictures(c.pictures);
    ASSERT_TRUE(StartWindow());
    for (const auto& step : c.steps)
        step(*this);
    dlg->repaint();
    EXPECT_EQ(dlg->m_nTopIndex, c.top);
    EXPECT_EQ(dlg->m_nSelected, c.selected);
    EXPECT_EQ(Button(IDC_PREV)->isEnabled(), c.prev);
    EXPECT_EQ(Button(IDC_NEXT)->isEnabled(), c.next);
    EXPECT_EQ(Button(IDC_DELETEIMAGE)->isEnabled(), c.del);
    EXPECT_EQ(Button(IDC_DONTASK)->isEnabled(), c.del);
    // View state 1 goes with no selection and 2 with a selected picture, as every case below
    // expects.
    EXPECT_EQ(dlg->m_nViewState, c.selected == -1 ? 1 : 2);
    // The live video is visible only while nothing is selected.
    EXPECT_EQ(dlg->m_wndVideo->isVisible(), c.selected == -1);
}

// The step casts to BrowseTest because Click and Slot are protected in PicturesTest and made
// public by BrowseTest's using-declarations; the downcast holds only because these steps are run
// by BrowseTest alone.
auto ClickSlot(int i)
{
    return [i](PicturesTest& t) { static_cast<BrowseTest&>(t).Click(BrowseTest::Slot(i)); };
}
// Like ClickSlot, for a button press through the public Press of BrowseTest.
auto PressId(int id)
{
    return [id](PicturesTest& t) { static_cast<BrowseTest&>(t).Press(id); };
}

// With 7 pictures and 5 slots the strip's top runs from 0 to 2. In "Slot4NextNext", slot 4 at top
// 0 is picture 4; each Next moves the strip, so top 2 with slot 4 is picture 6, the last one, and
// Next is disabled. In "BackToTheStart", clicking slot 0 at top 2 picks picture 2, and Prev then
// moves the strip to top 1 while slot 0 stays selected. "PrevInsideTheStrip" moves only the
// selection, from slot 3 to slot 2.
INSTANTIATE_TEST_SUITE_P(MainWindow, BrowseTest,
    ::testing::Values(BrowseCase { "NothingSelected", 7, {}, 0, -1, false, false, false },
        BrowseCase { "Slot4", 7, { ClickSlot(4) }, 0, 4, true, true, true },
        BrowseCase { "Slot4Next", 7, { ClickSlot(4), PressId(IDC_NEXT) }, 1, 4, true, true, true },
        BrowseCase { "Slot4NextNext", 7, { ClickSlot(4), PressId(IDC_NEXT), PressId(IDC_NEXT) }, 2, 4, true,
            false, true },
        BrowseCase { "Slot0", 7, { ClickSlot(0) }, 0, 0, false, true, true },
        BrowseCase { "BackToTheStart", 7,
            { ClickSlot(4), PressId(IDC_NEXT), PressId(IDC_NEXT), ClickSlot(0), PressId(IDC_PREV) }, 1, 0,
            true, true, true },
        BrowseCase { "PrevInsideTheStrip", 7, { ClickSlot(3), PressId(IDC_PREV) }, 0, 2, true, true, true },
        BrowseCase { "DeleteTheLastSelected", 7,
            { ClickSlot(4), PressId(IDC_NEXT), PressId(IDC_NEXT), PressId(IDC_DELETEIMAGE) }, 2, -1, false,
            false, false },
        BrowseCase { "DeleteTheMiddleOfThree", 3, { ClickSlot(1), PressId(IDC_DELETEIMAGE) }, 0, 1, true,
            false, true },
        BrowseCase { "AnEmptySlot", 3, { ClickSlot(4) }, 0, -1, false, false, false },
        BrowseCase { "TheLargePictureReturnsToLive", 7,
            { ClickSlot(2), ClickSlot(0),
                [](PicturesTest& t) {
                    // (500, 200) lies in the large picture area above the strip, so this click
                    // leaves nothing selected and brings back the live view.
                    static_cast<BrowseTest&>(t).Click({ 500, 200 });
                } },
            0, -1, false, false, false }),
    [](const auto& info) { return std::string(info.param.name); });

// --- capture ------------------------------------------------------------------

namespace {

// One Exif or XMP value of a picture as Exiv2 reads it, "(none)" when missing.
std::string MetadataOf(const std::string& path, const std::string& key)
{
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    // rfind with position 0 is a starts-with test: keys beginning "Xmp." are looked up in the XMP
    // data, all others in the Exif data.
    if (key.rfind("Xmp.", 0) == 0) {
        const Exiv2::XmpData::const_iterator it = image->xmpData().findKey(Exiv2::XmpKey(key));
        // An XMP language-alternative value prints with its language tag, for example
        // lang="x-default" abc, as the comment test expects.
        return it == image->xmpData().end() ? "(none)" : it->toString();
    }
    const Exiv2::ExifData::const_iterator it = image->exifData().findKey(Exiv2::ExifKey(key));
    return it == image->exifData().end() ? "(none)" : it->toString();
}

} // namespace

// The parameter is the device flag passed to Device; the instantiation names true "StillOutput"
// and false "LatestFrame".
class CaptureTest : public PicturesTest, public ::testing::WithParamInterface<bool> { };

TEST_P(CaptureTest, ClickingCaptureStoresOnePictureThatBecomesTheFirstSlot)
{
    // The window is built by hand instead of through StartWindow, which always starts the device
    // with false; here the parameter chooses it.
    media::UseVirtualDevices({ Device("Korvix Q9", GetParam()) });
    dlg = std::make_unique<CTrelvixDlg>(pictures);
    dlg->m_dlgSplash.m_nTimeoutMs = 50;
    ASSERT_TRUE(dlg->Initialise());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    QTest::qWait(500); // frames flowing

    Button(IDC_CAPTURE)->click();
    ASSERT_TRUE(WaitFor([&] { return store::ListImages(saveFolder).size() == 1; }, 5000));
    ASSERT_TRUE(WaitForPolls(2)); // nothing else takes a picture meanwhile
    const std::vector<std::string> names = store::ListImages(saveFolder);
    ASSERT_EQ(names.size(), 1u) << "one press, one file";
    // Only the length is checked here: 14 digits and ".jpg" make 18 characters; the date check
    // below reads the digits.
    EXPECT_EQ(names[0].size(), std::string("20261215103000.jpg").size());
    EXPECT_EQ(dlg->m_listImages, names);
    EXPECT_EQ(dlg->m_nTopIndex, 0);
    // A capture leaves nothing selected and the window in live view (state 1), with the new file
    // at the strip's start.
    EXPECT_EQ(dlg->m_nSelected, -1);
    EXPECT_EQ(dlg->m_nViewState, 1);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();

    const storetest::Decoded picture = storetest::DecodeJpegFile(saveFolder + "/" + names[0]);
    ASSERT_TRUE(picture.ok);
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 480);
    // The saved picture's pixel (5, 5) is compared with the pattern's colour at its origin, within
    // 20 per channel to allow for JPEG loss.
    const media::Rgb expected = media::VirtualPatternColourAt(0, 0, 640, 480);
    EXPECT_NEAR(picture.At(5, 5).r, expected.r, 20);
    EXPECT_NEAR(picture.At(5, 5).g, expected.g, 20);
    EXPECT_NEAR(picture.At(5, 5).b, expected.b, 20);
    // Its Exif block names the camera and the second of its name.
    const std::string path = saveFolder + "/" + names[0];
    EXPECT_EQ(MetadataOf(path, "Exif.Image.Make"), "Korvix Q9");
    EXPECT_EQ(MetadataOf(path, "Exif.Image.Model"), "Korvix Q9");
    const std::string& n = names[0];
    // The name is cut into the Exif date form: "20261215103000" gives "2026:12:15 10:30:00".
    EXPECT_EQ(MetadataOf(path, "Exif.Photo.DateTimeOriginal"),
        n.substr(0, 4) + ":" + n.substr(4, 2) + ":" + n.substr(6, 2) + " " + n.substr(8, 2) + ":"
            + n.substr(10, 2) + ":" + n.substr(12, 2));

    // Selecting it shows it large.
    Click(Slot(0));
    // (200, 20) lies inside the large picture area, which starts at (190, 10); the tolerance is
    // wider than for the file, since the shown picture is decoded and scaled again.
    const QColor shown = PixelOnScreen({ 200, 20 });
    EXPECT_NEAR(shown.red(), expected.r, 24);
    EXPECT_NEAR(shown.green(), expected.g, 24);
    EXPECT_NEAR(shown.blue(), expected.b, 24);
}

INSTANTIATE_TEST_SUITE_P(MainWindow, CaptureTest, ::testing::Bool(),
    [](const auto& info) { return info.param ? "StillOutput" : "LatestFrame"; });

TEST_F(PicturesTest, TheLargePictureAndTheStripShowTheFiles)
{
    MakePictures(3);
    ASSERT_TRUE(StartWindow());
    Click(Slot(1));
    const QImage screen = dlg->grab().toImage();
    // Points near the area's top-left corner, its middle and its bottom-right corner: the picture
    // fills the whole 640 x 480 area, not only its centre.
    for (QPoint p : { QPoint(195, 15), QPoint(500, 250), QPoint(825, 485) }) {
        const QColor c = screen.pixelColor(p);
        EXPECT_NEAR(c.red(), PictureColour(1).r, 16) << p.x() << "," << p.y();
        EXPECT_NEAR(c.green(), PictureColour(1).g, 16);
        EXPECT_NEAR(c.blue(), PictureColour(1).b, 16);
    }
    // The centre of slot 2, whose rectangle is (450, 498, 120, 90); only blue is checked because
    // picture 2 is the blue one.
    const QColor slot2 = screen.pixelColor(450 + 60, 498 + 45);
    EXPECT_NEAR(slot2.blue(), PictureColour(2).b, 16);
    // The red selection frame inside slot 1.
    bool red = false;
    // Row 499 is one pixel inside slot 1's top edge at 498, where the selection frame lies.
    for (int x = 320; x < 440 && !red; ++x) {
        const QColor c = screen.pixelColor(x, 499);
        red = c.red() > 200 && c.green() < 60 && c.blue() < 60;
    }
    EXPECT_TRUE(red);
    testsupport::KeepScreenshot(screen, "main-large-picture.png");
}

TEST_F(PicturesTest, SlotHitsIncludeTheRightAndBottomEdges)
{
    MakePictures(7);
    ASSERT_TRUE(StartWindow());
    // (310, 588) is slot 0's right and bottom edge, both inclusive; slot 0 spans x 190 to 310 and
    // y 498 to 588.
    Click(QPoint(310, 588));
    EXPECT_EQ(dlg->m_nSelected, 0);
    Click(QPoint(320, 498));
    EXPECT_EQ(dlg->m_nSelected, 1);
    // A click in a gap between two slots, or past the last one, leaves the selection as it was.
    Click(QPoint(315, 540)); // between two slots
    EXPECT_EQ(dlg->m_nSelected, 1);
    Click(QPoint(830, 588));
    EXPECT_EQ(dlg->m_nSelected, 4);
    Click(QPoint(831, 540)); // right of the last slot
    EXPECT_EQ(dlg->m_nSelected, 4);
    EXPECT_EQ(dlg->m_nViewState, 2);
    // (830, 490) is the bottom-right corner of the large picture area, which also counts as a hit,
    // so the view returns to live.
    Click(QPoint(830, 490)); // the large picture's corner: live again
    EXPECT_EQ(dlg->m_nSelected, -1);
    EXPECT_EQ(dlg->m_nViewState, 1);
}

TEST_F(PicturesTest, AFileThatIsNoPictureShowsLoadErrorAndCanBeDeleted)
{
    MakePictures(1);
    testsupport::WriteFileBytes(saveFolder + "/zz.jpg", "not a picture");
    ASSERT_TRUE(StartWindow());
    Click(Slot(1));
    EXPECT_EQ(dlg->m_nSelected, 1);
    EXPECT_TRUE(Button(IDC_DELETEIMAGE)->isEnabled());
    Press(IDC_DELETEIMAGE);
    // One of the two files is left, and nothing is selected afterwards.
    EXPECT_EQ(store::ListImages(saveFolder).size(), 1u);
    EXPECT_EQ(dlg->m_nSelected, -1);
}

// --- comments -----------------------------------------------------------------

TEST_F(PicturesTest, ARightClickOnTheLargePictureEditsItsComment)
{
    MakePictures(2);
    ASSERT_TRUE(StartWindow());
    Click(Slot(0));
    // The handler confirms any plain message with Ok; for the comment dialog it types into the
    // edit named "1021" and returns 1 to accept.
    onPrompt = [](const prompts::Prompt& p, QString*) {
        if (p.kind != prompts::Kind::Dialog)
            return int(prompts::Ok);
        p.dialog->findChild<QLineEdit*>("1021")->setText("abc");
        return 1;
    };
    QTest::mouseClick(dlg.get(), Qt::RightButton, {}, QPoint(500, 200));
    dlg->repaint();
    // The comment file holds the text followed by one NUL byte: 4 bytes for "abc".
    EXPECT_EQ(testsupport::ReadFileBytes(saveFolder + "/20261215100000.txt"), std::string("abc\0", 4));
    // Photo tools see it as the picture's description.
    const std::string picture = saveFolder + "/20261215100000.jpg";
    // The description is in XMP; a picture without an Exif block is not given one.
    EXPECT_EQ(MetadataOf(picture, "Xmp.dc.description"), "lang=\"x-default\" abc");
    EXPECT_EQ(MetadataOf(picture, "Exif.Image.ImageDescription"), "(none)");
    // Saving a comment also turns the comment display on and records it in the settings.
    EXPECT_EQ(dlg->m_bShowComment, 1);
    EXPECT_NE(SettingsText().find("SHOW_COMMENT=TRUE"), std::string::npos);
    // The box: white with the text inside it.
    const QImage screen = dlg->grab().toImage();
    EXPECT_EQ(screen.pixelColor(300, 450), QColor(Qt::white));
    testsupport::KeepScreenshot(screen, "main-comment.png");

    // An empty confirmed text removes the file and the box.
    onPrompt = [](const prompts::Prompt& p, QString*) {
        if (p.kind == prompts::Kind::Dialog)
            p.dialog->findChild<QLineEdit*>("1021")->clear();
        return 1;
    };
    QTest::mouseClick(dlg.get(), Qt::RightButton, {}, QPoint(500, 200));
    dlg->repaint();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(saveFolder + "/20261215100000.txt")));
    EXPECT_EQ(MetadataOf(picture, "Exif.Image.ImageDescription"), "(none)");
    EXPECT_EQ(MetadataOf(picture, "Xmp.dc.description"), "(none)");
}

TEST_F(PicturesTest, ALongCommentConfirmedUnchangedIsWrittenBackWhole)
{
    MakePictures(1);
    // Longer than a single-line edit takes by default, some of it two bytes a character.
    std::string text;
    // Every fifth character is é, two bytes in UTF-8: 6600 of those and 26400 'c' make 39600 bytes
    // and 33000 characters, more than the 32767 a QLineEdit accepts by default.
    for (int i = 0; i < 33000; ++i)
        text += (i % 5 == 0) ? "\xC3\xA9" : "c";
    const std::string file = saveFolder + "/20261215100000.txt";
    testsupport::WriteFileBytes(file, text + std::string(1, '\0'));
    ASSERT_TRUE(StartWindow());
    Click(Slot(0));
    int shown = 0;
    onPrompt = [&](const prompts::Prompt& p, QString*) {
        if (p.kind != prompts::Kind::Dialog)
            return int(prompts::Ok);
        // QString size counts UTF-16 units, and é is one, so a whole comment reads 33000.
        shown = p.dialog->findChild<QLineEdit*>("1021")->text().size();
        return 1;
    };
    QTest::mouseClick(dlg.get(), Qt::RightButton, {}, QPoint(500, 200));
    EXPECT_EQ(shown, 33000);
    const std::string after = testsupport::ReadFileBytes(file);
    EXPECT_EQ(after.size(), text.size() + 1);
    // EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing two strings of about 40 KB
    // each.
    EXPECT_TRUE(after == text + std::string(1, '\0')) << "the comment file changed";
}

TEST_F(PicturesTest, ACommentWithoutAPictureShowsTheSaveFailure)
{
    ASSERT_TRUE(StartWindow());
    dlg->m_wndVideo->hide(); // the right click reaches the window only where no video is
    onPrompt = [](const prompts::Prompt& p, QString*) {
        if (p.kind == prompts::Kind::Dialog)
            p.dialog->findChild<QLineEdit*>("1021")->setText("note");
        return 1;
    };
    QTest::mouseClick(dlg.get(), Qt::RightButton, {}, QPoint(500, 200));
    // The error text is matched exactly as the window reports it.
    EXPECT_TRUE(messages.contains("ERROR: Comment File don't saved..")) << messages.join("|").toStdString();
}

// --- deletion -----------------------------------------------------------------

TEST_F(PicturesTest, DeleteAsksUnlessDontAskAndCancelKeepsEverything)
{
    // DONT_ASK is set false so that each delete first asks for confirmation.
    platform::WritePrivateProfileString("CAPTURE", "DONT_ASK", "FALSE", work.file("Trelvix.ini"));
    MakePictures(3);
    testsupport::WriteFileBytes(saveFolder + "/20261215100001.txt", std::string("x\0", 2));
    ASSERT_TRUE(StartWindow());
    Click(Slot(1));

    // Cancel is answered to the confirmation; the question is still recorded in messages, and all
    // three files stay.
    onPrompt = [](const prompts::Prompt&, QString*) { return int(prompts::Cancel); };
    Press(IDC_DELETEIMAGE);
    EXPECT_EQ(messages, QStringList { "Delete this image ?" });
    EXPECT_EQ(store::ListImages(saveFolder).size(), 3u);

    // With no handler the question is answered so that the delete goes ahead, as the file count
    // then shows.
    onPrompt = nullptr;
    Press(IDC_DELETEIMAGE);
    EXPECT_EQ(store::ListImages(saveFolder).size(), 2u);
    // The picture's comment file is removed along with it.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(saveFolder + "/20261215100001.txt")));
    EXPECT_EQ(dlg->m_nSelected, 1) << "the next picture moves into the slot";

    messages.clear();
    // Ticking don't-ask writes DONT_ASK=TRUE, and the next delete runs with no question at all.
    Button(IDC_DONTASK)->click();
    EXPECT_NE(SettingsText().find("DONT_ASK=TRUE"), std::string::npos);
    Press(IDC_DELETEIMAGE);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(store::ListImages(saveFolder).size(), 1u);
}

// --- full screen ----------------------------------------------------------------

TEST_F(PicturesTest, AClickOnTheLiveVideoTogglesFullScreen)
{
    ASSERT_TRUE(StartWindow());
    media::VideoWindow* video = capture::Engine().pVideoWindow->Widget();
    ASSERT_NE(video, nullptr);
    QTest::mouseClick(video, Qt::LeftButton, {}, QPoint(100, 100));
    // Display mode 2 is full screen: the video widget becomes its own window covering the primary
    // screen.
    EXPECT_EQ(dlg->m_nDisplayMode, 2);
    EXPECT_TRUE(Button(IDC_FULLSCREEN)->isChecked());
    ASSERT_TRUE(WaitFor([&] { return video->isWindow() && video->isVisible(); }));
    EXPECT_EQ(video->geometry(), QGuiApplication::primaryScreen()->geometry());

    QTest::mouseClick(video, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(dlg->m_nDisplayMode, 1);
    EXPECT_TRUE(Button(IDC_FITWINDOW)->isChecked());
    ASSERT_TRUE(WaitFor([&] { return !video->isWindow() && video->isVisible(); }));
    EXPECT_EQ(video->parentWidget(), dlg->m_wndVideo);
    // Back in the window, the video sits inside m_wndVideo at (1, 1) with its 640 x 480 size.
    EXPECT_EQ(video->geometry(), QRect(1, 1, 640, 480));
    EXPECT_TRUE(dlg->Timer(2)->isActive()) << "a repaint follows the way back";
}

TEST_F(PicturesTest, KeepAspectUsesTheRenderersOwnFullScreen)
{
    platform::WritePrivateProfileString("CAPTURE", "KEEP_ASPECT", "TRUE", work.file("Trelvix.ini"));
    ASSERT_TRUE(StartWindow());
    media::VideoWindow* video = capture::Engine().pVideoWindow->Widget();
    QTest::mouseClick(video, Qt::LeftButton, {}, QPoint(100, 100));
    // Either way of leaving the window is accepted: the renderer's own full screen or a separate
    // top-level window.
    ASSERT_TRUE(WaitFor([&] { return video->isFullScreen() || video->isWindow(); }));
    EXPECT_TRUE(video->KeepAspect());
    QTest::mouseClick(video, Qt::LeftButton, {}, QPoint(100, 100));
    ASSERT_TRUE(WaitFor([&] { return !video->isWindow(); }));
    EXPECT_EQ(video->parentWidget(), dlg->m_wndVideo);
}

// --- failure paths ----------------------------------------------------------------

struct FailCase {
    const char* name;
    // Turns the test's work folder into the save folder to use; it may create files there first.
    std::function<std::string(const std::string& work)> folder; // the save folder to use
};

class SaveFailureTest : public PicturesTest, public ::testing::WithParamInterface<FailCase> { };

TEST_P(SaveFailureTest, APictureThatCannotBeSavedIsReportedAndLeavesNothing)
{
    const std::string folder = GetParam().folder(work.path());
    platform::WritePrivateProfileString("CAPTURE", "SAVE_FOLDER", folder, work.file("Trelvix.ini"));
    ASSERT_TRUE(StartWindow());
    QTest::qWait(500);
    Button(IDC_CAPTURE)->click();
    ASSERT_TRUE(WaitFor([&] { return !messages.isEmpty(); }, 3000));
    EXPECT_TRUE(messages[0].startsWith("ERROR: The picture could not be saved")) << messages[0].toStdString();
    EXPECT_EQ(dlg->m_nViewState, 1) << "the program goes on";
    // The emptiness check applies only when the path is a folder: "MissingFolder" does not exist
    // and "FolderIsAFile" is a file. Hidden entries are counted, so a leftover dotted file would
    // fail it.
    if (QFileInfo(QString::fromStdString(folder)).isDir()) {
        EXPECT_TRUE(QDir(QString::fromStdString(folder))
                        .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden)
                        .isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(MainWindow, SaveFailureTest,
    ::testing::Values(FailCase { "MissingFolder", [](const std::string& w) { return w + "/missing"; } },
        FailCase { "FolderIsAFile",
            [](const std::string& w) {
                // A regular file named "file" stands where the save folder should be.
                testsupport::WriteFileBytes(w + "/file", "x");
                return w + "/file";
            } }),
    [](const auto& info) { return std::string(info.param.name); });

// The first capture on a fresh account: the default save folder, the Desktop, does
// not exist yet. It is made for the picture; a missing folder the user chose is not.
struct FirstCaptureCase {
    const char* name;
    const char* userDirs; // the user-dirs.dirs line for the Desktop, or none
    const char* desktop; // where the Desktop then is, under the home
    const char* saveFolder; // SAVE_FOLDER in the settings file: none, "desktop", or under the home
    // Whether the capture should make the folder and save into it; when false, a save error is
    // expected and no folder is made.
    bool made;
};

class FirstCaptureTest : public MainWindowTest, public ::testing::WithParamInterface<FirstCaptureCase> {
protected:
    void SetUp() override
    {
        // HOME, XDG_CONFIG_HOME and XDG_DESKTOP_DIR are saved, with nullopt marking a variable
        // that was unset, so TearDown can restore or unset each one.
        MainWindowTest::SetUp();
        home = work.path() + "/home";
        QDir().mkpath(QString::fromStdString(home + "/.config"));
        for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DESKTOP_DIR" }) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::unsetenv("XDG_DESKTOP_DIR");
        // A fixed umask of 022 means the folder mode that is checked does not depend on the
        // runner's own mask.
        oldMask = ::umask(022);
    }
    void TearDown() override
    {
        // The window is torn down before the mask and the environment are restored.
        MainWindowTest::TearDown();
        ::umask(oldMask);
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    std::string home;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    mode_t oldMask = 022;
};

TEST_P(FirstCaptureTest, OnlyTheDefaultSaveFolderIsMade)
{
    const FirstCaptureCase& c = GetParam();
    if (c.userDirs)
        testsupport::WriteFileBytes(home + "/.config/user-dirs.dirs", std::string(c.userDirs) + "\n");
    const std::string desktop = home + "/" + c.desktop;
    std::string folder = desktop;
    if (c.saveFolder) {
        // "desktop" means the Desktop path itself; any other value is taken under the home, so
        // "Pictures/scope" gives home/Pictures/scope.
        folder = std::string(c.saveFolder) == "desktop" ? desktop : home + "/" + c.saveFolder;
        platform::WritePrivateProfileString("CAPTURE", "SAVE_FOLDER", folder, work.file("Trelvix.ini"));
    }
    // Each case starts with the Desktop missing, so a folder that exists afterwards was made by
    // the capture.
    ASSERT_FALSE(QFileInfo::exists(QString::fromStdString(desktop)));

    ASSERT_TRUE(Start({ Device("Korvix Q9") })) << messages.join("|").toStdString();
    // In "UserDirsDesktopWithMissingParents", $HOME in user-dirs.dirs expands to home/files/my
    // desk, whose parents do not exist either.
    ASSERT_EQ(dlg->m_strSaveFolder, folder);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    QTest::qWait(500); // frames flowing
    qobject_cast<QAbstractButton*>(dlg->Control(IDC_CAPTURE))->click();

    if (c.made) {
        ASSERT_TRUE(WaitFor([&] { return store::ListImages(folder).size() == 1; }, 5000))
            << messages.join("|").toStdString();
        EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
        EXPECT_EQ(dlg->m_listImages, store::ListImages(folder));
        struct stat info { };
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // Masking with 07777 keeps the permission and special bits; a made folder must be 0755.
        EXPECT_EQ(info.st_mode & 07777, 0755u);
    } else {
        ASSERT_TRUE(WaitFor([&] { return !messages.isEmpty(); }, 5000));
        EXPECT_TRUE(messages[0].startsWith("ERROR: The picture could not be saved"))
            << messages[0].toStdString();
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder))) << "a chosen folder is never made";
        // A failed save to a chosen folder must not make the Desktop either.
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(desktop)));
        EXPECT_EQ(dlg->m_nViewState, 1) << "the program goes on";
    }
}

INSTANTIATE_TEST_SUITE_P(MainWindow, FirstCaptureTest,
    ::testing::Values(FirstCaptureCase { "FreshHome", nullptr, "Desktop", nullptr, true },
        FirstCaptureCase { "DesktopPathInTheSettingsFile", nullptr, "Desktop", "desktop", true },
        FirstCaptureCase { "UserDirsDesktopWithMissingParents", "XDG_DESKTOP_DIR=\"$HOME/files/my desk\"",
            "files/my desk", nullptr, true },
        FirstCaptureCase { "ChosenFolderMissing", nullptr, "Desktop", "Pictures/scope", false }),
    [](const auto& info) { return std::string(info.param.name); });

// A full disk: the file size limit makes libjpeg's writes fail half-way.
TEST_F(PicturesTest, AWriteErrorInsideTheEncoderLeavesNoPartialFile)
{
    ASSERT_TRUE(StartWindow());
    QTest::qWait(500);
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of ending the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // A file may grow to 4096 bytes, so a captured JPEG's writes fail part of the way through.
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    Button(IDC_CAPTURE)->click();
    // The limit is restored as soon as the click returns, so only writes made during the click
    // meet it.
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(WaitFor([&] { return !messages.isEmpty(); }, 3000));
    EXPECT_TRUE(QDir(QString::fromStdString(saveFolder))
                    .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden)
                    .isEmpty());
    EXPECT_EQ(dlg->m_nViewState, 1);
}

// Pressing and releasing the strip's buttons as a hand does, with paints between
// the press and the release: the click arrives, and the window does not repaint
// itself over and over while a picture is shown.
TEST_F(PicturesAtTheProgramsPaintWaitTest, ButtonsTakeARealPressWhileAPictureIsShown)
{
    MakePictures(7);
    ASSERT_TRUE(StartWindow());
    Click(Slot(0));
    // The press and the release are sent separately, with 150 ms of event processing after each,
    // so paints happen between them.
    auto press = [this](int id) {
        QWidget* button = dlg->Control(id);
        const QPoint centre = button->rect().center();
        QTest::mousePress(button, Qt::LeftButton, {}, centre);
        QTest::qWait(150);
        QTest::mouseRelease(button, Qt::LeftButton, {}, centre);
        QTest::qWait(150);
    };
    press(IDC_NEXT);
    EXPECT_EQ(dlg->m_nSelected, 1);
    press(IDC_PREV);
    EXPECT_EQ(dlg->m_nSelected, 0);
    press(IDC_DONTASK);
    EXPECT_EQ(dlg->m_bDontAsk, 0) << "the box was ticked in the settings; a real press clears it";
    press(IDC_DONTASK);
    EXPECT_EQ(dlg->m_bDontAsk, 1);
    press(IDC_DELETEIMAGE);
    // Deleting the selected picture leaves 6 of the 7 files, with no question asked, since
    // don't-ask ends up ticked again.
    EXPECT_EQ(store::ListImages(saveFolder).size(), 6u);

    // A shown picture costs a paint now and then, not a paint after every paint.
    int paints = 0;
    {
        // The counter stays installed for one second of idle event processing, and then the paints
        // it saw are read.
        const PaintCounter counter(dlg.get());
        QTest::qWait(1000);
        paints = counter.paints;
    }
    EXPECT_LT(paints, 10);
}
