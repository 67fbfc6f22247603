// The main window on real V4L2 cameras: v4l2src and the program's own control
// code run against uvcvideo cameras of the V4L2 double (preloaded by ctest). Live
// video, stills, recordings, the kept image settings, the format and property
// pages, and cameras that are busy or unplugged while live.
#include "tests/mainwnd/MainWindowFixture.h"
#include "tests/store/JpegTestKit.h"
#include "tests/support/ClipProbe.h"
#include "tests/v4l2double/V4l2Double.h"

#include "platform/media/Controls.h"
#include "platform/media/LiveJpegDecoder.h"
#include "platform/media/VideoWindow.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <linux/videodev2.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace mainwnd;
using testsupport::WaitFor;

namespace {

// Each case of a table gets a camera of its own (a node and its metadata node).
std::string Node(int index) { return "/dev/video" + std::to_string(40 + 2 * index); }

bool Near(QRgb c, v4l2double::Rgb want, int tolerance = 48)
{
    return std::abs(qRed(c) - want.r) <= tolerance && std::abs(qGreen(c) - want.g) <= tolerance
        && std::abs(qBlue(c) - want.b) <= tolerance;
}

// The four quadrants of the camera's picture, sampled inside each.
bool ShowsTheCamerasPicture(const QImage& image)
{
    if (image.isNull())
        return false;
    const int w = image.width(), h = image.height();
    for (const QPoint& p : { QPoint(w / 4, h / 4), QPoint(3 * w / 4, h / 4), QPoint(w / 4, 5 * h / 8),
             QPoint(3 * w / 4, 5 * h / 8) })
        if (!Near(image.pixel(p), v4l2double::PictureAt(p.x(), p.y(), w, h)))
            return false;
    return true;
}

// The frame of the camera a picture of it shows, told by the double's moving block:
// its place in the picture's strip, whatever the picture's size, as the number of
// steps the block has moved (frames modulo StripFrames(cameraWidth)); -1 for none.
int StripFrames(int cameraWidth)
{
    const int step = v4l2double::MovingBlockLeft(1, cameraWidth);
    return (cameraWidth - v4l2double::MovingBlockWidth(cameraWidth)) / step;
}
int FrameInStrip(const QImage& image, int cameraWidth)
{
    if (image.isNull())
        return -1;
    const int y = image.height() * 15 / 16;
    for (int x = 0; x < image.width(); ++x) {
        if (qGray(image.pixel(x, y)) < 128)
            continue;
        const double left = static_cast<double>(x) * cameraWidth / image.width();
        return static_cast<int>(std::lround(left / v4l2double::MovingBlockLeft(1, cameraWidth)))
            % StripFrames(cameraWidth);
    }
    return -1;
}

} // namespace

class RealCameraTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        description = work.file("cameras.conf");
        saveFolder = work.path() + "/pictures";
        QDir().mkpath(QString::fromStdString(saveFolder));
        platform::WritePrivateProfileString("CAPTURE", "SAVE_FOLDER", saveFolder, work.file("Trelvix.ini"));
        camera.node = Node(0);
        ::setenv(v4l2double::kEnvironmentVariable, description.c_str(), 1);
    }
    void TearDown() override
    {
        MainWindowTest::TearDown();
        ::unsetenv(v4l2double::kEnvironmentVariable);
    }

    void Describe() { ASSERT_TRUE(v4l2double::WriteDescription(description, { camera })); }
    void Describe(const std::vector<v4l2double::Camera>& cameras)
    {
        ASSERT_TRUE(v4l2double::WriteDescription(description, cameras));
    }

    // Starts the window on the system's cameras, that is the double's.
    bool StartOnCamera()
    {
        Describe();
        media::UseSystemDevices();
        dlg = std::make_unique<CTrelvixDlg>(pictures);
        dlg->m_dlgSplash.m_nTimeoutMs = 100;
        return dlg->Initialise();
    }

    std::optional<long> Control(std::uint32_t id) const
    {
        return v4l2double::ControlValue(description, camera.node, id);
    }
    std::string FileValue(const char* section, const char* key) const
    {
        return platform::GetPrivateProfileString(section, key, "?", 64, work.file("Trelvix.ini"));
    }
    void Click(int id) { qobject_cast<QAbstractButton*>(dlg->Control(id))->click(); }
    QComboBox* DeviceList() const { return qobject_cast<QComboBox*>(dlg->Control(IDC_DEVICE)); }
    QStringList DeviceNames() const
    {
        QStringList names;
        for (int i = 0; i < DeviceList()->count(); ++i)
            names << DeviceList()->itemText(i);
        return names;
    }
    // Opens the device list's drop-down with the mouse and clicks the entry at index.
    void ChooseDevice(int index)
    {
        // The press opens it; the button comes up over the entry (a release on the
        // combo box itself, late on a busy machine, would close it again).
        QComboBox* combo = DeviceList();
        QTest::mousePress(combo, Qt::LeftButton, {}, combo->rect().center());
        QAbstractItemView* view = combo->view();
        ASSERT_TRUE(WaitFor([view] { return view->isVisible(); }, 3000));
        // The drop-down takes no click in its first double-click interval.
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        const QRect item = view->visualRect(combo->model()->index(index, 0));
        ASSERT_TRUE(item.isValid());
        int chosen = -1;
        const QMetaObject::Connection choice
            = QObject::connect(combo, &QComboBox::activated, combo, [&chosen](int i) { chosen = i; });
        QTest::mouseMove(view->viewport(), item.center());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
        const bool closed = WaitFor([view] { return !view->isVisible(); }, 3000);
        QObject::disconnect(choice);
        ASSERT_TRUE(closed);
        ASSERT_EQ(chosen, index) << "the click chose no entry";
    }
    // The camera at node has given this process `more` frames more than it had.
    bool Streams(const std::string& node, unsigned more = 30)
    {
        const unsigned long long from = v4l2double::FramesTaken(node).value_or(0);
        return WaitFor([&] { return v4l2double::FramesTaken(node).value_or(0) >= from + more; }, 10000);
    }
    QString Label() const { return qobject_cast<QLabel*>(dlg->Control(IDC_FORMAT))->text(); }
    // Ends the window as the program does, before the next start in the same test.
    void EndWindow()
    {
        dlg->OnDestroy();
        dlg.reset();
        WaitFor([] { return !platform::FindTopLevelWindowByTitle(mainwnd::kWindowTitle); }, 3000);
    }
    std::vector<std::string> Pictures() const { return testsupport::FolderEntries(saveFolder); }
    // The save folder's entries whose names end in extension (".jpg", ".mkv").
    std::vector<std::string> PicturesEndingIn(const std::string& extension) const
    {
        std::vector<std::string> found;
        for (const std::string& name : Pictures())
            if (name.size() > extension.size()
                && name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
                found.push_back(name);
        return found;
    }

    // The next property frame is driven by drive, then confirmed.
    void ScriptFrame(std::function<void(QDialog*)> drive)
    {
        onPrompt = [drive](const prompts::Prompt& p, QString*) {
            if (p.kind != prompts::Kind::Dialog)
                return int(prompts::Ok);
            drive(p.dialog);
            p.dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttons"))
                ->button(QDialogButtonBox::Ok)
                ->click();
            return int(QDialog::Accepted);
        };
    }

    std::string description;
    std::string saveFolder;
    v4l2double::Camera camera; // "Korvix Q9: Korvix Q9" as uvcvideo names it
};

TEST_F(RealCameraTest, LiveVideoFromYuyvAndMjpegCameras)
{
    const struct {
        const char* what;
        std::vector<std::string> formats;
    } cases[] = {
        { "YUYV first", { "YUYV", "MJPG" } },
        { "MJPG only", { "MJPG" } },
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        camera.formats = c.formats;
        camera.node = Node(index++);
        ASSERT_TRUE(StartOnCamera());
        // uvcvideo's "Korvix Q9: Korvix Q9" is the default microscope.
        EXPECT_EQ(dlg->m_strDevice, "Korvix Q9");
        EXPECT_EQ(dlg->m_bSaveCameraSettings, 1);
        EXPECT_EQ(dlg->m_nViewState, 1);
        EXPECT_EQ(Label(), "640 x 480");
        ASSERT_TRUE(VideoRuns(QSize(640, 480)));
        EXPECT_TRUE(ShowsTheCamerasPicture(Video()->CurrentFrame()));
        EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
        EndWindow();
    }
}

// A still is the camera's picture at the camera's full size, right way up and in
// its colours: from a YUYV camera as it came, from an MJPG camera decoded at full
// size for the still only (the live view meanwhile shows the pane's size).
TEST_F(RealCameraTest, AStillIsTheCamerasPictureUpright)
{
    const struct {
        const char* what;
        std::vector<std::string> formats;
        QSize size;
    } cases[] = {
        { "YUYV at 640 x 480", { "YUYV", "MJPG" }, { 640, 480 } },
        { "MJPG at 1280 x 960", { "MJPG" }, { 1280, 960 } },
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        camera.node = Node(index++);
        camera.formats = c.formats;
        camera.sizes = { { c.size.width(), c.size.height() } };
        camera.perFormat.clear(); // that size alone, in every format
        std::filesystem::remove_all(saveFolder);
        QDir().mkpath(QString::fromStdString(saveFolder));
        ASSERT_TRUE(StartOnCamera());
        ASSERT_TRUE(VideoRuns(c.size));
        EXPECT_EQ(Video()->CurrentFrame().size(), Video()->size());
        Click(IDC_CAPTURE);
        const std::vector<std::string> pictures = Pictures();
        ASSERT_EQ(pictures.size(), 1u);
        const storetest::Decoded picture = storetest::DecodeJpegFile(saveFolder + "/" + pictures[0]);
        ASSERT_TRUE(picture.ok);
        EXPECT_EQ(picture.width, c.size.width());
        EXPECT_EQ(picture.height, c.size.height());
        // Red at the top left, blue below it, white at the bottom right: right way up
        // and the colours in their order.
        const int w = picture.width, h = picture.height;
        for (const QPoint& p : { QPoint(w / 4, h / 4), QPoint(3 * w / 4, h / 4), QPoint(w / 4, 5 * h / 8),
                 QPoint(3 * w / 4, 5 * h / 8) }) {
            const storetest::Rgb got = picture.At(p.x(), p.y());
            const v4l2double::Rgb want = v4l2double::PictureAt(p.x(), p.y(), w, h);
            EXPECT_TRUE(Near(qRgb(got.r, got.g, got.b), want, 24))
                << p.x() << "," << p.y() << ": " << got.r << " " << got.g << " " << got.b;
        }
        EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
        EndWindow();
    }
}

// A still from a YUYV camera is the latest frame the camera delivered, taken at
// once: at 30 frames a second and at one a second (a long exposure) the click
// returns with the frame the pane shows, not one that came after the click.
TEST_F(RealCameraTest, AStillFromAYuyvCameraIsTheLatestFrame)
{
    const struct {
        const char* what;
        int fps;
        int framesAhead; // of the pane's frame the still may be (one on its way to the pane)
    } cases[] = {
        { "30 fps", 30, 1 },
        { "1 fps", 1, 0 },
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        camera.node = Node(index++);
        camera.formats = { "YUYV" };
        camera.sizes = { { 640, 480 } };
        camera.fps = { c.fps };
        camera.perFormat.clear(); // that rate alone
        std::filesystem::remove_all(saveFolder);
        QDir().mkpath(QString::fromStdString(saveFolder));
        ASSERT_TRUE(StartOnCamera());
        media::VideoWindow* video = Video();
        ASSERT_TRUE(video);
        // Right after a new frame reaches the pane, so that at one a second the
        // next one is far off.
        int onScreen = -1;
        ASSERT_TRUE(
            WaitFor([&] { return (onScreen = FrameInStrip(video->CurrentFrame(), 640)) >= 0; }, 10000));
        const int before = onScreen;
        ASSERT_TRUE(WaitFor(
            [&] { return (onScreen = FrameInStrip(video->CurrentFrame(), 640)) != before && onScreen >= 0; },
            5000));
        QElapsedTimer click;
        click.start();
        Click(IDC_CAPTURE);
        const qint64 clickMs = click.elapsed();
        const std::vector<std::string> pictures = Pictures();
        ASSERT_EQ(pictures.size(), 1u);
        const storetest::Decoded picture = storetest::DecodeJpegFile(saveFolder + "/" + pictures[0]);
        ASSERT_TRUE(picture.ok);
        const QImage still(
            picture.rgb.data(), picture.width, picture.height, picture.width * 3, QImage::Format_RGB888);
        EXPECT_TRUE(ShowsTheCamerasPicture(still));
        const int taken = FrameInStrip(still, 640);
        ASSERT_GE(taken, 0);
        const int ahead = (taken - onScreen + StripFrames(640)) % StripFrames(640);
        EXPECT_LE(ahead, c.framesAhead)
            << "pane " << onScreen << ", still " << taken << ", the click took " << clickMs << " ms";
        EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
        EndWindow();
    }
}

// An MJPG camera that sends faulty frames now and then (cut short, or bytes that
// are no picture): they are skipped, live video goes on with the camera's picture,
// nothing is reported, and a still is a whole picture. A camera whose every frame
// is faulty shows nothing but does not fail, and shows its picture once its
// frames are whole again.
TEST_F(RealCameraTest, FaultyMjpgFramesAreSkipped)
{
    const struct {
        const char* damaged;
    } cases[] = { { "truncated 2" }, { "garbage 3" } };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damaged);
        camera.node = Node(index++);
        camera.formats = { "MJPG" };
        camera.sizes = { { 1280, 960 } };
        camera.damaged = c.damaged;
        std::filesystem::remove_all(saveFolder);
        QDir().mkpath(QString::fromStdString(saveFolder));
        ASSERT_TRUE(StartOnCamera());
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(VideoRuns(QSize(1280, 960)));
            EXPECT_TRUE(ShowsTheCamerasPicture(Video()->CurrentFrame()));
        }
        EXPECT_FALSE(capture::StreamFailed());
        for (int i = 0; i < 3; ++i) // some stills are taken right after a faulty frame
            Click(IDC_CAPTURE);
        const std::vector<std::string> pictures = Pictures();
        ASSERT_EQ(pictures.size(), 3u);
        for (const std::string& name : pictures) {
            const storetest::Decoded picture = storetest::DecodeJpegFile(saveFolder + "/" + name);
            ASSERT_TRUE(picture.ok);
            EXPECT_EQ(picture.width, 1280);
            QImage image(
                picture.rgb.data(), picture.width, picture.height, picture.width * 3, QImage::Format_RGB888);
            EXPECT_TRUE(ShowsTheCamerasPicture(image)) << name;
        }
        EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
        EndWindow();
    }

    camera.node = Node(index++);
    camera.damaged = "garbage 1";
    ASSERT_TRUE(StartOnCamera());
    media::VideoWindow* video = Video();
    ASSERT_TRUE(video);
    // A second of frames taken from the camera, every one of them garbage.
    const std::optional<unsigned long long> taken = v4l2double::FramesTaken(camera.node);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(
        WaitFor([&] { return v4l2double::FramesTaken(camera.node).value_or(0) >= *taken + 30; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(video->FramesShown(), 0u);
    EXPECT_FALSE(capture::StreamFailed());
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    camera.damaged = "none";
    Describe();
    EXPECT_TRUE(VideoRuns(QSize(1280, 960)));
    EXPECT_TRUE(ShowsTheCamerasPicture(Video()->CurrentFrame()));
}

// The seven image settings in the settings file's units: applied at start, read
// back and written at exit. Exposure is log2 seconds in the file, 100 us on V4L2.
TEST_F(RealCameraTest, TheDefaultMicroscopesSettingsAreAppliedAndKept)
{
    const struct {
        const char* what;
        int whiteBalanceFlags, exposureFlags;
        std::int32_t autoWhiteBalance, exposureAuto;
    } cases[] = {
        { "manual", 2, 2, 0, media::EXPOSURE_MANUAL },
        // The camera's menu offers manual and aperture priority only.
        { "automatic", 1, 1, 1, media::EXPOSURE_APERTURE_PRIORITY },
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        camera.node = Node(index++);
        const std::string ini = work.file("Trelvix.ini");
        const std::pair<const char*, int> values[]
            = { { "Brightness", 10 }, { "Contrast", 40 }, { "Saturation", 100 }, { "Sharpness", 5 },
                  { "Gamma", 200 }, { "WhiteBalance", 5000 }, { "Exposure", -7 } };
        for (const auto& [section, value] : values) {
            platform::WritePrivateProfileString(section, "Value", std::to_string(value), ini);
            const int flags = std::string(section) == "WhiteBalance" ? c.whiteBalanceFlags
                : std::string(section) == "Exposure"                 ? c.exposureFlags
                                                                     : 2;
            platform::WritePrivateProfileString(section, "Flags", std::to_string(flags), ini);
        }
        platform::WritePrivateProfileString("VideoDevice", "Name", "Korvix Q9", ini);
        ASSERT_TRUE(StartOnCamera());
        ASSERT_EQ(dlg->m_bSaveCameraSettings, 1);

        EXPECT_EQ(Control(media::CID_BRIGHTNESS), 10);
        EXPECT_EQ(Control(media::CID_CONTRAST), 40);
        EXPECT_EQ(Control(media::CID_SATURATION), 100);
        EXPECT_EQ(Control(media::CID_SHARPNESS), 5);
        EXPECT_EQ(Control(media::CID_GAMMA), 200);
        EXPECT_EQ(Control(media::CID_AUTO_WHITE_BALANCE), c.autoWhiteBalance);
        EXPECT_EQ(Control(media::CID_EXPOSURE_AUTO), c.exposureAuto);
        if (c.whiteBalanceFlags == 2) {
            EXPECT_EQ(Control(media::CID_WHITE_BALANCE_TEMPERATURE), 5000);
        }
        if (c.exposureFlags == 2) {
            EXPECT_EQ(Control(media::CID_EXPOSURE_ABSOLUTE), 78); // 10000 * 2^-7
        }

        // Another program moves brightness meanwhile; the exit keeps what the camera has.
        {
            const int fd = ::open(camera.node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            v4l2_control control {};
            control.id = media::CID_BRIGHTNESS;
            control.value = -20;
            EXPECT_EQ(::ioctl(fd, VIDIOC_S_CTRL, &control), 0);
            ::close(fd);
        }
        dlg->OnDestroy();
        EXPECT_EQ(FileValue("Brightness", "Value"), "-20");
        EXPECT_EQ(FileValue("Gamma", "Value"), "200");
        EXPECT_EQ(FileValue("WhiteBalance", "Flags"), std::to_string(c.whiteBalanceFlags));
        EXPECT_EQ(FileValue("Exposure", "Flags"), std::to_string(c.exposureFlags));
        if (c.exposureFlags == 2) {
            EXPECT_EQ(FileValue("Exposure", "Value"), "-7");
        }
        EXPECT_EQ(FileValue("VideoDevice", "Name"), "Korvix Q9");
        EXPECT_EQ(FileValue("Q9Format", "Width"), "640");
        EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
        EndWindow();
    }
}

TEST_F(RealCameraTest, TheFormatPageSwitchesBetweenSizes)
{
    ASSERT_TRUE(StartOnCamera());
    ASSERT_TRUE(VideoRuns(QSize(640, 480)));
    // The sample is a USB 2 camera: YUYV at 1280 x 960 comes at 7.5 frames a second.
    for (const auto& [text, size] : { std::make_pair("YUY2  1280 x 960  7.5 fps", QSize(1280, 960)),
             std::make_pair("MJPG  1600 x 1200  30 fps", QSize(1600, 1200)),
             std::make_pair("YUY2  640 x 480  30 fps", QSize(640, 480)) }) {
        SCOPED_TRACE(text);
        ScriptFrame(ChooseFormat(QString::fromLatin1(text)));
        Click(IDC_VIDEOFORMAT);
        EXPECT_EQ(Label(), QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()));
        EXPECT_TRUE(VideoRuns(size));
        EXPECT_TRUE(ShowsTheCamerasPicture(Video()->CurrentFrame()));
        EXPECT_EQ(FileValue("Q9Format", "Width"), std::to_string(size.width()));
    }
    EXPECT_TRUE(messages.filter(QStringLiteral("ERROR")).isEmpty()) << messages.join("|").toStdString();
}

// The capture size chosen on the format page is where the next start begins: in
// the label, in the frames and in a still. A camera plugged in again comes at its
// own size, so the size must come from the settings file.
TEST_F(RealCameraTest, TheNextStartKeepsTheChosenCaptureSize)
{
    ASSERT_TRUE(StartOnCamera());
    ASSERT_TRUE(VideoRuns(QSize(640, 480)));
    ScriptFrame(ChooseFormat(QStringLiteral(" 1280 x 960 "), Qt::MatchContains));
    Click(IDC_VIDEOFORMAT);
    ASSERT_EQ(Label(), "1280 x 960");
    EndWindow();
    EXPECT_EQ(FileValue("Q9Format", "Width"), "1280");

    // Unplugged and plugged in again: the camera is back at its power-on size.
    camera.plugged = false;
    Describe();
    ASSERT_TRUE(WaitFor([&] { return ::access(camera.node.c_str(), F_OK) != 0; }, 3000));
    camera.plugged = true;
    Describe();
    ASSERT_TRUE(WaitFor([&] { return ::access(camera.node.c_str(), F_OK) == 0; }, 3000));

    messages.clear(); // the format page's frame
    ASSERT_TRUE(StartOnCamera());
    EXPECT_EQ(Label(), "1280 x 960");
    EXPECT_TRUE(VideoRuns(QSize(1280, 960)));
    EXPECT_TRUE(ShowsTheCamerasPicture(Video()->CurrentFrame()));
    std::filesystem::remove_all(saveFolder);
    QDir().mkpath(QString::fromStdString(saveFolder));
    Click(IDC_CAPTURE);
    const std::vector<std::string> pictures = Pictures();
    ASSERT_EQ(pictures.size(), 1u);
    const storetest::Decoded picture = storetest::DecodeJpegFile(saveFolder + "/" + pictures[0]);
    ASSERT_TRUE(picture.ok);
    EXPECT_EQ(picture.width, 1280);
    EXPECT_EQ(picture.height, 960);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    EndWindow();
}

// A kept size applies to the kept device only, and only where the camera offers it;
// otherwise the camera starts at its own size, without a message.
TEST_F(RealCameraTest, AKeptSizeTheCameraCannotTakeLeavesItsOwn)
{
    const struct {
        const char* what;
        const char* keptDevice;
        const char* width;
        const char* height;
        QSize expected;
        QSize keptAfter; // what the file keeps for the camera afterwards
    } cases[] = {
        { "the kept device at a size it offers", "Korvix Q9", "1600", "1200", { 1600, 1200 },
            { 1600, 1200 } },
        { "a size the camera does not offer", "Korvix Q9", "1024", "768", { 640, 480 }, { 1024, 768 } },
        { "a width it offers with another height", "Korvix Q9", "1280", "1024", { 640, 480 },
            { 1280, 1024 } },
        { "a size kept for another device", "Korvix Q7", "1600", "1200", { 640, 480 }, { 640, 480 } },
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        camera.node = Node(index++);
        const std::string ini = work.file("Trelvix.ini");
        platform::WritePrivateProfileString("Q9Format", "Width", c.width, ini);
        platform::WritePrivateProfileString("Q9Format", "Height", c.height, ini);
        platform::WritePrivateProfileString("VideoDevice", "Name", c.keptDevice, ini);
        messages.clear();
        ASSERT_TRUE(StartOnCamera());
        EXPECT_EQ(Label(), QStringLiteral("%1 x %2").arg(c.expected.width()).arg(c.expected.height()));
        EXPECT_TRUE(VideoRuns(c.expected));
        EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
        EndWindow();
        // What is kept from now on is for this camera, under its name: another
        // device's size is not passed on to it.
        EXPECT_EQ(FileValue("VideoDevice", "Name"), "Korvix Q9");
        EXPECT_EQ(FileValue("Q9Format", "Width"), std::to_string(c.keptAfter.width()));
        EXPECT_EQ(FileValue("Q9Format", "Height"), std::to_string(c.keptAfter.height()));
    }
}

TEST_F(RealCameraTest, ThePropertyPageMovesTheCamerasControl)
{
    ASSERT_TRUE(StartOnCamera());
    ScriptFrame([](QDialog* d) {
        QSlider* slider = d->findChild<QSlider*>(QStringLiteral("slider.Brightness"));
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->minimum(), -64);
        EXPECT_EQ(slider->maximum(), 64);
        slider->setValue(33);
    });
    Click(IDC_VIDEOPROPERTY);
    EXPECT_EQ(Control(media::CID_BRIGHTNESS), 33);
    EXPECT_EQ(FileValue("Brightness", "Value"), "33");
    EXPECT_TRUE(VideoRuns());
}

TEST_F(RealCameraTest, ABusyCameraIsAFailedStart)
{
    int index = 0;
    for (const char* busy : { "streamon", "s_fmt" }) {
        SCOPED_TRACE(busy);
        camera.node = Node(index++);
        camera.busy = busy;
        messages.clear();
        ASSERT_TRUE(StartOnCamera()); // the window goes on without live video
        ASSERT_EQ(messages.size(), 1) << messages.join("|").toStdString();
        EXPECT_TRUE(messages[0].contains(QStringLiteral("could not be started")))
            << messages[0].toStdString();
        EXPECT_EQ(dlg->m_nViewState, 0);
        EXPECT_FALSE(dlg->m_wndVideo->isVisible());
        // Chosen again in the list while the other program holds it: it fails
        // again, and is told again.
        ChooseDevice(0);
        EXPECT_EQ(messages.size(), 2) << messages.join("|").toStdString();
        EXPECT_EQ(dlg->m_nViewState, 0);
        // Once the other program lets go, choosing the camera starts it.
        camera.busy = "none";
        Describe();
        QTest::qWait(200); // the camera notices a moment later
        ChooseDevice(0);
        EXPECT_EQ(dlg->m_nViewState, 1) << messages.join("|").toStdString();
        EXPECT_EQ(DeviceList()->currentIndex(), 0);
        EXPECT_TRUE(VideoRuns());
        EXPECT_EQ(messages.size(), 2) << messages.join("|").toStdString();
        EndWindow();
    }
}

TEST_F(RealCameraTest, AnUnpluggedCameraGivesNoPictureAndComesBack)
{
    ASSERT_TRUE(StartOnCamera());
    ASSERT_TRUE(VideoRuns());
    camera.plugged = false;
    Describe();
    ASSERT_TRUE(WaitFor([&] { return dlg->m_bCameraLost == 1; }, 5000));

    // No picture, and the user is told why.
    Click(IDC_CAPTURE);
    EXPECT_TRUE(Pictures().empty());
    ASSERT_EQ(messages.size(), 1) << messages.join("|").toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("No picture was taken"))) << messages[0].toStdString();

    // Plugged in again: live video comes back by itself, with the kept settings.
    camera.plugged = true;
    Describe();
    ASSERT_TRUE(WaitFor([&] { return dlg->m_bCameraLost == 0; }, 10000));
    EXPECT_EQ(dlg->m_nViewState, 1);
    EXPECT_TRUE(VideoRuns());
    EXPECT_TRUE(ShowsTheCamerasPicture(Video()->CurrentFrame()));
    EXPECT_EQ(Control(media::CID_CONTRAST), 2) << "the table is set on the returned camera";
    Click(IDC_CAPTURE);
    EXPECT_EQ(Pictures().size(), 1u);
    EXPECT_EQ(messages.size(), 1) << messages.join("|").toStdString();
}

// Recording from real cameras: raw and JPEG streams encoded alike, each clip read
// by other programs without a complaint and its frames in time order from zero;
// a camera unplugged in the middle of a recording leaves a complete clip of what
// came, and the user is told that the recording stopped.
TEST_F(RealCameraTest, RecordingFromYuyvAndMjpegCamerasAndAnUnplug)
{
    const struct {
        const char* what;
        std::vector<std::string> formats;
        bool unplug;
        const char* damaged;
        int minFrames; // of the 60 the camera sends in two seconds
        double maxGapS; // between two frames of the clip
    } cases[] = {
        { "YUYV", { "YUYV" }, false, "none", 40, 0.25 },
        { "MJPG", { "MJPG" }, false, "none", 40, 0.25 },
        // Frames that cannot be decoded are gaps: the clip keeps its length.
        { "MJPG, every third frame damaged", { "MJPG" }, false, "garbage 3", 25, 0.25 },
        { "MJPG, every frame damaged for a while", { "MJPG" }, false, "garbage 1", 10, 1.2 },
        { "MJPG unplugged while recording", { "MJPG" }, true, "none", 40, 0.25 },
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        camera.formats = c.formats;
        camera.node = Node(index++);
        camera.plugged = true;
        camera.damaged = "none";
        ASSERT_TRUE(StartOnCamera());
        ASSERT_TRUE(VideoRuns(QSize(640, 480)));
        Click(IDC_RECORD);
        ASSERT_TRUE(capture::IsRecording());
        QTest::qWait(300);
        camera.damaged = c.damaged;
        Describe();
        QTest::qWait(std::strcmp(c.damaged, "garbage 1") == 0 ? 1000 : 1700);
        camera.damaged = "none";
        Describe();
        QTest::qWait(std::strcmp(c.damaged, "garbage 1") == 0 ? 700 : 0);
        ASSERT_TRUE(capture::IsRecording()) << "damaged frames do not end a recording";
        if (c.unplug) {
            camera.plugged = false;
            Describe();
            ASSERT_TRUE(WaitFor([&] { return dlg->m_bCameraLost == 1 && !capture::IsRecording(); }, 5000));
            EXPECT_FALSE(qobject_cast<QAbstractButton*>(dlg->Control(IDC_RECORD))->isEnabled());
        } else {
            EXPECT_TRUE(VideoRuns());
            Click(IDC_RECORD);
            EXPECT_FALSE(capture::IsRecording());
        }
        const std::vector<std::string> clips = PicturesEndingIn(".mkv");
        ASSERT_EQ(clips.size(), 1u);
        const testsupport::ClipInfo info = testsupport::ProbeClip(saveFolder + "/" + clips[0]);
        EXPECT_TRUE(info.discovered);
        EXPECT_EQ(info.codec, "video/x-h264");
        EXPECT_FALSE(info.decodeError);
        EXPECT_EQ(info.width, 640);
        EXPECT_EQ(info.height, 480);
        EXPECT_NEAR(info.durationS, 2.0, 0.6);
        EXPECT_GE(info.framesDecoded, c.minFrames);
        // Other programs read it without a complaint, its frames in time order
        // from zero (a damaged camera frame is a gap).
        const testsupport::ClipToolReport tools
            = testsupport::CheckClipWithTools(saveFolder + "/" + clips[0]);
        EXPECT_TRUE(tools.ran);
        EXPECT_EQ(tools.complaints, "");
        EXPECT_EQ(testsupport::FrameTimesFault(tools.frameTimesS, 1.0 / 30, c.maxGapS), "");
        if (c.unplug) {
            // Told once, as any failure of a recording, naming the kept clip.
            ASSERT_TRUE(WaitFor([&] { return !messages.isEmpty(); }, 3000));
            ASSERT_EQ(messages.size(), 1) << messages.join("|").toStdString();
            EXPECT_TRUE(messages[0].startsWith(QStringLiteral(
                "ERROR: The recording has stopped: the camera sends no video.\nThe clip recorded "
                "until then is kept:\n")))
                << messages[0].toStdString();
            EXPECT_TRUE(messages[0].endsWith(QString::fromStdString(clips[0]))) << messages[0].toStdString();
        } else {
            EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
        }
        EndWindow();
        messages.clear();
        ::unlink((saveFolder + "/" + clips[0]).c_str());
    }
}

// The device list follows the cameras plugged in and out while the program runs.
// A microscope plugged in while a webcam is live is listed before it and does not
// take over; the webcam keeps its entry, and a rebuild of its graph (the format
// dialog) stays on it. The microscope chosen in the list runs with its kept
// settings; a camera unplugged leaves the list, the live one too (the window goes
// on with an empty list), and the microscope plugged in again is live again.
TEST_F(RealCameraTest, TheDeviceListFollowsCamerasPluggedInAndOut)
{
    platform::WritePrivateProfileString("VideoDevice", "Name", "Korvix Q9", work.file("Trelvix.ini"));
    platform::WritePrivateProfileString("Brightness", "Value", "10", work.file("Trelvix.ini"));
    platform::WritePrivateProfileString("Brightness", "Flags", "2", work.file("Trelvix.ini"));
    v4l2double::Camera webcam;
    webcam.node = Node(0);
    webcam.product = webcam.function = "Webcam C1";
    webcam.usbId = "046d:0825";
    v4l2double::Camera microscope; // sorts before the webcam: /dev/video36
    microscope.node = "/dev/video36";
    microscope.plugged = false;
    camera = webcam;
    ASSERT_TRUE(StartOnCamera());
    ASSERT_TRUE(VideoRuns());
    EXPECT_EQ(DeviceNames(), QStringList { "Webcam C1" });

    microscope.plugged = true;
    Describe({ microscope, webcam });
    ASSERT_TRUE(WaitFor([&] { return DeviceList()->count() == 2; }, 10000));
    EXPECT_EQ(DeviceNames(), (QStringList { "Korvix Q9", "Webcam C1" }));
    EXPECT_EQ(DeviceList()->currentIndex(), 1);
    EXPECT_EQ(dlg->m_nDevice, 1);
    EXPECT_EQ(dlg->m_strDevice, "Webcam C1");
    EXPECT_EQ(dlg->m_bSaveCameraSettings, 0);
    EXPECT_TRUE(Streams(webcam.node));
    EXPECT_EQ(v4l2double::FramesTaken(microscope.node).value_or(0), 0u);

    // The format dialog rebuilds the graph on the webcam, not on what now stands
    // first in the list.
    ScriptFrame(ChooseFormat(QStringLiteral("YUY2  1280 x 720 "), Qt::MatchStartsWith));
    Click(IDC_VIDEOFORMAT);
    EXPECT_TRUE(messages.filter(QStringLiteral("ERROR")).isEmpty()) << messages.join("|").toStdString();
    messages.clear();
    EXPECT_EQ(Label(), "1280 x 720");
    EXPECT_TRUE(Streams(webcam.node));
    EXPECT_EQ(v4l2double::FramesTaken(microscope.node).value_or(0), 0u);
    EXPECT_EQ(DeviceList()->currentIndex(), 1);

    // The microscope chosen in the list: live, with its kept settings.
    ChooseDevice(0);
    EXPECT_EQ(dlg->m_nViewState, 1);
    EXPECT_EQ(dlg->m_strDevice, "Korvix Q9");
    EXPECT_EQ(dlg->m_bSaveCameraSettings, 1);
    EXPECT_TRUE(Streams(microscope.node));
    EXPECT_EQ(v4l2double::ControlValue(description, microscope.node, media::CID_BRIGHTNESS), 10);

    // The webcam unplugged leaves the list; the microscope keeps its entry.
    webcam.plugged = false;
    Describe({ microscope, webcam });
    ASSERT_TRUE(WaitFor([&] { return DeviceList()->count() == 1; }, 10000));
    EXPECT_EQ(DeviceNames(), QStringList { "Korvix Q9" });
    EXPECT_EQ(DeviceList()->currentIndex(), 0);
    EXPECT_EQ(dlg->m_nDevice, 0);
    EXPECT_TRUE(Streams(microscope.node));

    // The live microscope unplugged: the list is empty, the window goes on.
    microscope.plugged = false;
    Describe({ microscope, webcam });
    ASSERT_TRUE(WaitFor([&] { return dlg->m_bCameraLost == 1 && DeviceList()->count() == 0; }, 10000));
    EXPECT_EQ(dlg->m_nDevice, -1);
    Click(IDC_CAPTURE);
    EXPECT_TRUE(Pictures().empty());
    ASSERT_EQ(messages.size(), 1) << messages.join("|").toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("No picture was taken"))) << messages[0].toStdString();

    // Plugged in again: listed and live again.
    microscope.plugged = true;
    Describe({ microscope, webcam });
    ASSERT_TRUE(WaitFor([&] { return dlg->m_nViewState == 1 && dlg->m_bCameraLost == 0; }, 10000));
    EXPECT_EQ(DeviceNames(), QStringList { "Korvix Q9" });
    EXPECT_EQ(DeviceList()->currentIndex(), 0);
    EXPECT_TRUE(VideoRuns());
    EXPECT_TRUE(Streams(microscope.node));
    EXPECT_EQ(messages.size(), 1) << messages.join("|").toStdString();
}

// With nothing live (the webcam busy at start, or lost), a microscope plugged in
// starts by itself, with the settings kept for it.
TEST_F(RealCameraTest, AMicroscopePluggedInWhileNothingRunsGoesLive)
{
    const struct {
        const char* what;
        const char* busy; // the webcam at start
        bool unplugWebcam; // once it runs
    } cases[] = {
        { "the webcam busy at start", "streamon", false },
        { "the webcam lost", "none", true },
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::WritePrivateProfileString("VideoDevice", "Name", "Korvix Q9", work.file("Trelvix.ini"));
        platform::WritePrivateProfileString("Brightness", "Value", "-12", work.file("Trelvix.ini"));
        platform::WritePrivateProfileString("Brightness", "Flags", "2", work.file("Trelvix.ini"));
        v4l2double::Camera webcam;
        webcam.node = Node(index++);
        webcam.product = webcam.function = "Webcam C1";
        webcam.usbId = "046d:0825";
        webcam.busy = c.busy;
        v4l2double::Camera microscope;
        microscope.node = Node(index++);
        microscope.plugged = false;
        camera = webcam;
        messages.clear();
        ASSERT_TRUE(StartOnCamera());
        if (c.unplugWebcam) {
            ASSERT_TRUE(VideoRuns());
            webcam.plugged = false;
            Describe({ webcam, microscope });
            ASSERT_TRUE(WaitFor([&] { return dlg->m_bCameraLost == 1; }, 10000));
        } else {
            EXPECT_EQ(dlg->m_nViewState, 0);
        }

        microscope.plugged = true;
        Describe({ webcam, microscope });
        ASSERT_TRUE(WaitFor([&] { return dlg->m_nViewState == 1 && dlg->m_bCameraLost == 0; }, 10000))
            << messages.join("|").toStdString();
        const int at = DeviceNames().indexOf(QStringLiteral("Korvix Q9"));
        EXPECT_GE(at, 0);
        EXPECT_EQ(DeviceList()->currentIndex(), at);
        EXPECT_EQ(dlg->m_nDevice, at);
        EXPECT_EQ(dlg->m_strDevice, "Korvix Q9");
        EXPECT_EQ(dlg->m_bSaveCameraSettings, 1);
        EXPECT_TRUE(Streams(microscope.node));
        EXPECT_EQ(v4l2double::ControlValue(description, microscope.node, media::CID_BRIGHTNESS), -12);
        EXPECT_TRUE(VideoRuns());
        EndWindow();
    }
}

// While a stored picture is shown large the live video is hidden and its frames
// are not decoded: the camera streams on, a recording keeps every frame, a still
// is the camera's picture and an unplug is noticed. Back to the live video, a
// frame decoded after the return is drawn.
TEST_F(RealCameraTest, HiddenLiveVideoIsNotDecoded)
{
    camera.formats = { "MJPG" };
    camera.sizes = { { 1280, 960 } };
    ASSERT_TRUE(StartOnCamera());
    ASSERT_TRUE(VideoRuns(QSize(1280, 960)));
    media::VideoWindow* video = Video();
    ASSERT_TRUE(video);
    const auto Stills = [this] { return PicturesEndingIn(".jpg"); };
    Click(IDC_CAPTURE); // a picture for the strip
    ASSERT_EQ(Stills().size(), 1u);
    Click(IDC_RECORD);
    ASSERT_TRUE(capture::IsRecording());
    const unsigned long long takenAtStart = v4l2double::FramesTaken(camera.node).value_or(0);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The first picture of the strip, large: the video is hidden.
        QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, QPoint(250, 540));
        ASSERT_EQ(dlg->m_nViewState, kStoredPicture);
        ASSERT_FALSE(video->isVisible());
        // One frame may have been on its way through the decoder at the click.
        const unsigned long long decoded = media::LiveJpegFramesDecoded();
        const int held = FrameInStrip(video->CurrentFrame(), 1280);
        ASSERT_TRUE(Streams(camera.node, 20));
        EXPECT_LE(media::LiveJpegFramesDecoded(), decoded + 1);
        EXPECT_FALSE(capture::StreamFailed());
        if (round == 1) {
            // A still, as the comparison view takes one while its pane shows a
            // picture: the camera's picture at its full size.
            dlg->CaptureStill();
            ASSERT_EQ(Stills().size(), 2u);
        }

        // A click on the large picture returns to the live video: a frame decoded
        // after the return (the moving block has moved on) is drawn.
        const unsigned long long decodedBeforeReturn = media::LiveJpegFramesDecoded();
        const quint64 shown = video->FramesShown();
        QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, kPictureArea.center());
        ASSERT_EQ(dlg->m_nViewState, kLiveVideo);
        EXPECT_TRUE(WaitFor(
            [&] {
                const int now = FrameInStrip(video->CurrentFrame(), 1280);
                return media::LiveJpegFramesDecoded() > decodedBeforeReturn && now >= 0 && now != held
                    && video->FramesShown() > shown + 1;
            },
            5000));
        EXPECT_TRUE(ShowsTheCamerasPicture(video->CurrentFrame()));
    }

    // The recording has every frame the camera sent meanwhile, hidden or not (some
    // may be dropped on a busy machine, as in any recording).
    Click(IDC_RECORD);
    ASSERT_FALSE(capture::IsRecording());
    const unsigned long long sent = v4l2double::FramesTaken(camera.node).value_or(0) - takenAtStart;
    const std::vector<std::string> clips = PicturesEndingIn(".mkv");
    ASSERT_EQ(clips.size(), 1u);
    const testsupport::ClipInfo info = testsupport::ProbeClip(saveFolder + "/" + clips[0]);
    EXPECT_FALSE(info.decodeError);
    EXPECT_GE(info.framesDecoded * 3, static_cast<int>(sent) * 2) << info.framesDecoded << " of " << sent;
    const std::vector<std::string> stills = Stills();
    ASSERT_EQ(stills.size(), 2u);
    for (const std::string& name : stills) {
        const storetest::Decoded picture = storetest::DecodeJpegFile(saveFolder + "/" + name);
        ASSERT_TRUE(picture.ok);
        EXPECT_EQ(picture.width, 1280);
        const QImage image(
            picture.rgb.data(), picture.width, picture.height, picture.width * 3, QImage::Format_RGB888);
        EXPECT_TRUE(ShowsTheCamerasPicture(image)) << name;
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();

    // The camera unplugged while the video is hidden: its loss is noticed.
    QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, QPoint(250, 540));
    ASSERT_FALSE(video->isVisible());
    camera.plugged = false;
    Describe();
    EXPECT_TRUE(WaitFor([&] { return dlg->m_bCameraLost == 1; }, 5000));
}
