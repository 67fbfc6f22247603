// The camera's property pages (button 1008) and the capture format page (button
// 1009) in the running main window: what reaches the camera, the rebuilt graph,
// the label, the settings file, and devices that refuse, lack or go away.
#include "tests/mainwnd/MainWindowFixture.h"

#include "platform/Ini.h"
#include "platform/media/GstFilter.h"
#include "platform/media/VideoWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cmath>

using namespace mainwnd;
using testsupport::WaitFor;

namespace {

// Three numbers Measure takes from a frame; the tests compare them before and after a slider
// moves.
struct Picture {
    double luma = 0; // mean
    double spread = 0; // standard deviation of the luma
    double chroma = 0; // mean of max - min channel
};

// Over the colour bars of the test picture (its upper half, where no moving
// content is drawn).
Picture Measure(const QImage& image)
{
    Picture p;
    // A null image, with no frame yet, gives all zeros.
    if (image.isNull())
        return p;
    double sum = 0, sum2 = 0, chroma = 0;
    int n = 0;
    // Every 8th pixel of every 8th row is sampled over the upper half. A 640 x 480 frame gives 30
    // rows by 80 columns, 2400 samples.
    for (int y = 0; y < image.height() / 2; y += 8)
        for (int x = 0; x < image.width(); x += 8) {
            const QRgb c = image.pixel(x, y);
            // Rec. 601 luma weights: white gives 255, pure red 76.245.
            const double l = 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c);
            sum += l;
            sum2 += l * l;
            // Per pixel, the highest channel minus the lowest: 0 for any grey, 255 for pure red.
            chroma += std::max({ qRed(c), qGreen(c), qBlue(c) }) - std::min({ qRed(c), qGreen(c), qBlue(c) });
            ++n;
        }
    p.luma = sum / n;
    // Variance is the mean of squares minus the squared mean, clamped at 0 in case rounding makes
    // it slightly negative. Half the samples at 0 and half at 100 give a mean of 50, a mean square
    // of 5000, a variance of 2500 and a spread of 50.
    p.spread = std::sqrt(std::max(0.0, sum2 / n - p.luma * p.luma));
    p.chroma = chroma / n;
    return p;
}

// Value and flags of a property on the running device.
std::pair<long, long> DeviceProperty(int iface, long property)
{
    long value = 0, flags = 0;
    capture::CaptureEngine& e = capture::Engine();
    // iface 1 reads the camera-control interface; any other value reads the video-proc-amp one.
    if (iface == 1)
        e.pDeviceFilter->QueryCameraControl()->Get(property, value, flags);
    else
        e.pDeviceFilter->QueryVideoProcAmp()->Get(property, value, flags);
    return { value, flags };
}

void PostDeviceError()
{
    // The running device filter is cast to GstFilter so that its bin can be reached.
    auto* bin = std::dynamic_pointer_cast<media::GstFilter>(capture::Engine().pDeviceFilter)->Bin();
    GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, "the camera went away");
    // A READ resource error is posted on the bin, as GStreamer reports a camera that vanished. The
    // message keeps its own copy of the error, so the original is freed here.
    gst_element_post_message(bin, gst_message_new_error(GST_OBJECT(bin), error, "test"));
    g_error_free(error);
}

} // namespace

// Adds scripted property frames, a count of frames shown and reads of the settings file to the
// main-window fixture.
class CameraDialogsTest : public MainWindowTest {
protected:
    // The next property frame is driven by drive, then closed with OK or Cancel.
    void ScriptFrame(std::function<void(QDialog*)> drive, bool ok = true)
    {
        // Prompts that are not dialogs are answered Ok at once. Each dialog is counted, driven,
        // and closed through its own OK or Cancel button so that its accept or reject code runs.
        onPrompt = [this, drive, ok](const prompts::Prompt& p, QString*) {
            if (p.kind != prompts::Kind::Dialog)
                return int(prompts::Ok);
            ++framesShown;
            if (drive)
                drive(p.dialog);
            p.dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttons"))
                ->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
                ->click();
            // The result returned matches the button clicked.
            return ok ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
    }
    static std::function<void(QDialog*)> MoveSlider(const QString& name, int value)
    {
        // ASSERT_NE inside this lambda only returns from the lambda. A missing slider fails the
        // test, yet the frame is still closed by the caller.
        return [name, value](QDialog* d) {
            QSlider* slider = d->findChild<QSlider*>(QStringLiteral("slider.") + name);
            ASSERT_NE(slider, nullptr) << name.toStdString();
            slider->setValue(value);
        };
    }
    void Click(int id) { qobject_cast<QAbstractButton*>(dlg->Control(id))->click(); }
    QString Label() const { return qobject_cast<QLabel*>(dlg->Control(IDC_FORMAT))->text(); }
    std::string FileValue(const char* section, const char* key) const
    {
        // "?" is the default, so a value of "?" means the key is not in Trelvix.ini.
        return platform::GetPrivateProfileString(section, key, "?", 64, work.file("Trelvix.ini"));
    }
    // Prompts other than the property frames themselves.
    QStringList Messages() const
    {
        QStringList list = messages;
        // Drops the property frames' own entries, leaving only the other prompts.
        list.removeAll(QStringLiteral("Properties"));
        return list;
    }

    int framesShown = 0;
};

// --- the property pages -------------------------------------------------------

TEST_F(CameraDialogsTest, FirstStartSetsTheTableOnTheCameraAndThePagesStoreAtOnce)
{
    // The camera comes with other settings, its automatic modes on.
    media::UseVirtualDevices({ Device("Korvix Q9") });
    {
        // Before the window exists, the first virtual device gets values unlike the table: five
        // properties manual at 7, white balance and exposure automatic.
        auto filter = media::EnumerateVideoInputDevices().at(0)->BindToObject();
        auto amp = filter->QueryVideoProcAmp();
        for (long p : { media::VideoProcAmp_Brightness, media::VideoProcAmp_Contrast,
                 media::VideoProcAmp_Saturation, media::VideoProcAmp_Sharpness, media::VideoProcAmp_Gamma })
            amp->Set(p, 7, media::Flags_Manual);
        amp->Set(media::VideoProcAmp_WhiteBalance, 5, media::Flags_Auto);
        filter->QueryCameraControl()->Set(media::CameraControl_Exposure, -5, media::Flags_Auto);
    }
    dlg = std::make_unique<CTrelvixDlg>(pictures);
    // A 100 ms splash timeout keeps the start short.
    dlg->m_dlgSplash.m_nTimeoutMs = 100;
    ASSERT_TRUE(dlg->Initialise());
    // This device's settings are saved (flag 1), unlike the other device checked in
    // PictureControlTest (flag 0).
    ASSERT_EQ(dlg->m_bSaveCameraSettings, 1);

    const std::pair<int, long> properties[] = { { 0, media::VideoProcAmp_Brightness },
        { 0, media::VideoProcAmp_Contrast }, { 0, media::VideoProcAmp_Saturation },
        { 0, media::VideoProcAmp_Sharpness }, { 0, media::VideoProcAmp_Gamma },
        { 0, media::VideoProcAmp_WhiteBalance }, { 1, media::CameraControl_Exposure } };
    // The expected values in table order, each with flags 2, whatever the camera held before:
    // brightness 70, exposure -1.
    const long defaults[] = { 70, 2, 50, 2, 3, 1, -1 };
    // Index i matches g_cameraProperties[i], so a failure names its property.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(DeviceProperty(properties[i].first, properties[i].second), std::make_pair(defaults[i], 2L))
            << capture::g_cameraProperties[i].name;
    // The table is applied to the camera at start, but the file stays empty.
    EXPECT_TRUE(SettingsText().empty()) << "nothing is written at start";

    // The pages: every control as a slider with its range and default, "auto" boxes
    // where the camera has an automatic mode. The slider acts at once.
    std::pair<long, long> whileOpen;
    // drive runs while the frame is open. whileOpen takes the device value before OK, which shows
    // that the slider acts at once.
    ScriptFrame([&](QDialog* d) {
        ASSERT_NE(d->findChild<QWidget*>(QStringLiteral("page.VideoProcAmp")), nullptr);
        ASSERT_NE(d->findChild<QWidget*>(QStringLiteral("page.CameraControl")), nullptr);
        for (const char* name :
            { "Brightness", "Contrast", "Saturation", "Sharpness", "Gamma", "WhiteBalance", "Exposure" })
            EXPECT_NE(d->findChild<QSlider*>(QStringLiteral("slider.") + name), nullptr) << name;
        EXPECT_NE(d->findChild<QCheckBox*>(QStringLiteral("auto.WhiteBalance")), nullptr);
        EXPECT_NE(d->findChild<QCheckBox*>(QStringLiteral("auto.Exposure")), nullptr);
        // Brightness has no automatic mode, so it gets no auto box.
        EXPECT_EQ(d->findChild<QCheckBox*>(QStringLiteral("auto.Brightness")), nullptr);
        QSlider* brightness = d->findChild<QSlider*>(QStringLiteral("slider.Brightness"));
        EXPECT_EQ(brightness->minimum(), 0);
        EXPECT_EQ(brightness->maximum(), 255);
        EXPECT_EQ(brightness->value(), 70);
        brightness->setValue(120);
        whileOpen = DeviceProperty(0, media::VideoProcAmp_Brightness);
    });
    // Click returns only after the scripted frame has closed, so the checks below see its result.
    Click(IDC_VIDEOPROPERTY);
    EXPECT_EQ(framesShown, 1);
    EXPECT_EQ(whileOpen.first, 120);
    EXPECT_EQ(capture::g_cameraProperties[0].value, 120);
    EXPECT_EQ(FileValue("Brightness", "Value"), "120");
    EXPECT_EQ(FileValue("Brightness", "Flags"), "2");
    EXPECT_EQ(FileValue("Exposure", "Value"), "-1");
    // Closing the pages writes the camera sections, not the format section.
    EXPECT_EQ(FileValue("Q9Format", "Width"), "?") << "the pages store the camera sections only";
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join("|").toStdString();
    EXPECT_TRUE(VideoRuns());
}

// Without a script the frames run their own modal loops, live video going on
// behind them: each is driven from a timer here, as a user would.
TEST_F(CameraDialogsTest, ThePagesRunModallyWhileLiveVideoGoesOn)
{
    ASSERT_TRUE(Start({ Device("Korvix Q9") }));
    ASSERT_TRUE(VideoRuns());
    // Without a script the frames run their real modal loops.
    prompts::ClearScript();
    struct Seen {
        QString name;
        quint64 framesWhileOpen = 0;
    } seen;
    // Waits for the modal frame, lets it stand for half a second, drives it, OKs it.
    auto driveModal = [&](std::function<void(QDialog*)> drive) {
        // The timer fires inside the modal loop that the click enters. It waits up to 5 s for the
        // frame to become the active modal widget.
        QTimer::singleShot(100, dlg.get(), [&seen, drive] {
            QDialog* d = nullptr;
            WaitFor(
                [&] { return (d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) != nullptr; },
                5000);
            if (!d)
                return;
            seen.name = d->objectName();
            // Frames are counted across 500 ms of an open frame. Video() may be null, which counts
            // as 0.
            const quint64 before = Video() ? Video()->FramesShown() : 0;
            QTest::qWait(500);
            seen.framesWhileOpen = Video() ? Video()->FramesShown() - before : 0;
            drive(d);
            d->findChild<QDialogButtonBox*>(QStringLiteral("buttons"))->button(QDialogButtonBox::Ok)->click();
        });
    };

    driveModal(MoveSlider("Brightness", 150));
    Click(IDC_VIDEOPROPERTY);
    EXPECT_EQ(seen.name, "propertyFrame");
    // More than 3 frames in half a second means live video kept playing behind the frame.
    EXPECT_GT(seen.framesWhileOpen, 3u) << "live video runs behind the property pages";
    EXPECT_EQ(FileValue("Brightness", "Value"), "150");

    driveModal(ChooseFormat("YUY2  1600 x 1200  30 fps"));
    Click(IDC_VIDEOFORMAT);
    // The format page stops the video, so no frames are counted while it is open.
    EXPECT_EQ(seen.framesWhileOpen, 0u) << "no video while the format is chosen";
    EXPECT_EQ(Label(), "1600 x 1200");
    EXPECT_TRUE(VideoRuns(QSize(1600, 1200)));
    EXPECT_TRUE(messages.isEmpty());
}

// A slider, the value it is set to, and the condition the before and after pictures must meet.
struct PictureCase {
    const char* slider;
    int value;
    std::function<bool(const Picture& before, const Picture& after)> changed;
};

class PictureControlTest : public CameraDialogsTest, public ::testing::WithParamInterface<PictureCase> { };

// On another device the pages act on the camera (the live picture shows it) and
// nothing is stored.
TEST_P(PictureControlTest, AnotherDeviceChangesThePictureButNotTheFile)
{
    ASSERT_TRUE(Start({ Device("Acme Scope") }));
    ASSERT_EQ(dlg->m_bSaveCameraSettings, 0);
    ASSERT_TRUE(VideoRuns());
    // The picture is measured before any frame opens.
    const Picture before = Measure(Video()->CurrentFrame());
    ScriptFrame(MoveSlider(GetParam().slider, GetParam().value));
    Click(IDC_VIDEOPROPERTY);
    EXPECT_EQ(framesShown, 1);
    // The frame is measured again until the condition holds or 5 s pass, since the change reaches
    // later frames only.
    EXPECT_TRUE(WaitFor([&] { return GetParam().changed(before, Measure(Video()->CurrentFrame())); }, 5000))
        << GetParam().slider;
    EXPECT_TRUE(SettingsText().empty());
    EXPECT_TRUE(Messages().isEmpty());
}

// Brightness 200 must raise the mean luma by more than 40. Contrast 0 must more than halve the
// spread. Saturation 0 must cut the chroma below a quarter.
INSTANTIATE_TEST_SUITE_P(Virtual, PictureControlTest,
    ::testing::Values(PictureCase { "Brightness", 200,
                          [](const Picture& b, const Picture& a) { return a.luma > b.luma + 40; } },
        PictureCase {
            "Contrast", 0, [](const Picture& b, const Picture& a) { return a.spread < b.spread / 2; } },
        PictureCase {
            "Saturation", 0, [](const Picture& b, const Picture& a) { return a.chroma < b.chroma / 4; } }),
    [](const auto& info) { return std::string(info.param.slider); });

TEST_F(CameraDialogsTest, ACameraWithoutControlsShowsNoPagesAndStoresTheTable)
{
    media::VirtualMicroscope microscope = Device("Korvix Q9");
    // The camera offers no controls, so no frame can open. The table is still written, for example
    // Brightness 70 and WhiteBalance flags 2.
    microscope.hasControls = false;
    ASSERT_TRUE(Start({ microscope }));
    ScriptFrame(nullptr);
    Click(IDC_VIDEOPROPERTY);
    EXPECT_EQ(framesShown, 0);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(FileValue("Brightness", "Value"), "70");
    EXPECT_EQ(FileValue("WhiteBalance", "Flags"), "2");
    EXPECT_TRUE(VideoRuns());
}

// The camera fails while its pages are open (the graph reports an error and stops):
// the pages close normally, the file holds what the camera has, and the format
// button brings live video back with graph events reaching the window again.
TEST_F(CameraDialogsTest, AStreamErrorWhileThePagesAreOpenLeavesTheProgramWorking)
{
    ASSERT_TRUE(Start({ Device("Korvix Q9") }));
    ASSERT_TRUE(VideoRuns());
    ScriptFrame([&](QDialog* d) {
        // The error is posted inside the open frame. The test waits for the graph to stop before
        // moving the slider.
        PostDeviceError();
        EXPECT_TRUE(WaitFor([] { return Video()->CurrentFrame().isNull(); }, 5000)) << "the graph stopped";
        MoveSlider("Brightness", 90)(d);
    });
    Click(IDC_VIDEOPROPERTY);
    // The slider still reaches the file with the graph stopped, and the view state stays live (1).
    EXPECT_EQ(FileValue("Brightness", "Value"), "90");
    EXPECT_EQ(dlg->m_nViewState, 1);

    // The format page is cancelled, yet the graph is rebuilt at the old 640 x 480.
    ScriptFrame(nullptr, false);
    Click(IDC_VIDEOFORMAT);
    EXPECT_EQ(Label(), "640 x 480");
    EXPECT_TRUE(VideoRuns(QSize(640, 480)));
    // Brightness 90 survives the rebuild on the camera.
    EXPECT_EQ(DeviceProperty(0, media::VideoProcAmp_Brightness).first, 90) << "the camera keeps its settings";

    // Events of the new graph are drained by the main window.
    PostDeviceError();
    long code = 0;
    std::intptr_t p1 = 0, p2 = 0;
    EXPECT_TRUE(WaitFor([] { return Video()->CurrentFrame().isNull(); }, 5000));
    QTest::qWait(100);
    // E_ABORT with a zero timeout means no event is queued: the window has already taken the new
    // graph's error.
    EXPECT_EQ(capture::Engine().pMediaEvent->GetEvent(code, p1, p2, 0), media::E_ABORT);
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join("|").toStdString();
}

// --- the format page ------------------------------------------------------------

struct FormatCase {
    const char* name;
    // Only NegativeHeight supplies its own list.
    std::vector<media::VirtualFormat> formats; // empty: the device's usual list
    bool ok;
    int width, height;
};

class FormatPageTest : public CameraDialogsTest, public ::testing::WithParamInterface<FormatCase> { };

TEST_P(FormatPageTest, TheGraphRunsAgainAtTheSizeTheLabelAndTheFileShow)
{
    const FormatCase& c = GetParam();
    media::VirtualMicroscope microscope = Device("Korvix Q9");
    if (!c.formats.empty())
        microscope.formats = c.formats;
    ASSERT_TRUE(Start({ microscope }));
    ASSERT_EQ(Label(), "640 x 480");
    // Cancelled closes with Cancel, so it expects 640 x 480 everywhere while Chosen expects 1280 x
    // 960.
    ScriptFrame(ChooseFormat("YUY2  1280 x 960  30 fps"), c.ok);
    Click(IDC_VIDEOFORMAT);
    EXPECT_EQ(framesShown, 1);

    const QString size = QStringLiteral("%1 x %2").arg(c.width).arg(c.height);
    EXPECT_EQ(Label(), size);
    EXPECT_EQ(dlg->m_strFormat, size);
    EXPECT_EQ(dlg->m_nFormatWidth, c.width);
    EXPECT_EQ(FileValue("Q9Format", "Width"), std::to_string(c.width));
    EXPECT_EQ(FileValue("Q9Format", "Height"), std::to_string(c.height));
    // The format keys are stored together with the device name.
    EXPECT_EQ(FileValue("VideoDevice", "Name"), "Korvix Q9");
    EXPECT_EQ(FileValue("Brightness", "Value"), "?") << "the format page stores the format keys only";

    ASSERT_NE(capture::FrameFormat(), nullptr);
    EXPECT_EQ(capture::FrameFormat()->bmiHeader.biWidth, c.width);
    EXPECT_EQ(capture::FrameFormat()->bmiHeader.biHeight, c.height);
    // The new video window fills the pane again and shows the new frames.
    ASSERT_NE(Video(), nullptr);
    EXPECT_EQ(Video()->parentWidget(), dlg->m_wndVideo);
    // The video window sits 1 pixel inside the pane at 640 x 480, whatever the frame size.
    EXPECT_EQ(Video()->geometry(), QRect(1, 1, 640, 480));
    EXPECT_TRUE(Video()->isVisible());
    EXPECT_EQ(dlg->m_nViewState, 1);
    EXPECT_TRUE(VideoRuns(QSize(c.width, c.height)));
    // No VideoWindow is left as a top-level widget after the rebuild.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<media::VideoWindow*>(w), nullptr) << "the old video window is gone";
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join("|").toStdString();
}

// NegativeHeight lists 1280 x -960, and the label, file and frame format all show a height of 960.
INSTANTIATE_TEST_SUITE_P(Formats, FormatPageTest,
    ::testing::Values(FormatCase { "Chosen", {}, true, 1280, 960 },
        FormatCase { "Cancelled", {}, false, 640, 480 },
        FormatCase { "NegativeHeight",
            { { media::Guid::MEDIASUBTYPE_YUY2, 640, 480, 30 },
                { media::Guid::MEDIASUBTYPE_YUY2, 1280, -960, 30 } },
            true, 1280, 960 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraDialogsTest, AnotherDeviceGetsTheNewFormatButNothingIsStored)
{
    // The other device changes format like the stored one, but nothing goes to the file.
    ASSERT_TRUE(Start({ Device("Acme Scope") }));
    ScriptFrame(ChooseFormat("YUY2  1280 x 720  30 fps"));
    Click(IDC_VIDEOFORMAT);
    EXPECT_EQ(Label(), "1280 x 720");
    EXPECT_TRUE(VideoRuns(QSize(1280, 720)));
    EXPECT_TRUE(SettingsText().empty());
}

TEST_F(CameraDialogsTest, WhileAStoredPictureIsShownTheNewVideoWaitsHidden)
{
    ASSERT_TRUE(Start({ Device("Korvix Q9") }));
    // LeaveLiveView switches to the stored-picture state, 2.
    dlg->LeaveLiveView();
    ASSERT_EQ(dlg->m_nViewState, 2);
    ScriptFrame(ChooseFormat("YUY2  1280 x 960  30 fps"));
    Click(IDC_VIDEOFORMAT);
    EXPECT_EQ(Label(), "1280 x 960");
    EXPECT_EQ(dlg->m_nViewState, 2);
    // After the rebuild both the pane and the new video window stay hidden until ResumeLiveView.
    EXPECT_FALSE(dlg->m_wndVideo->isVisible());
    ASSERT_NE(Video(), nullptr);
    EXPECT_FALSE(Video()->isVisible());

    dlg->ResumeLiveView();
    EXPECT_EQ(dlg->m_nViewState, 1);
    EXPECT_TRUE(Video()->isVisible());
    EXPECT_TRUE(VideoRuns(QSize(1280, 960)));
}

TEST_F(CameraDialogsTest, WithoutAGraphTheButtonsDoNothing)
{
    ASSERT_TRUE(Start({ Device("Acme Scope") }));
    // With no graph, neither button shows a frame or a message, and nothing is stored.
    capture::StopVideo(); // as after a failed start
    ScriptFrame(nullptr);
    Click(IDC_VIDEOFORMAT);
    Click(IDC_VIDEOPROPERTY);
    EXPECT_EQ(framesShown, 0);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(Label(), "640 x 480");
    EXPECT_TRUE(SettingsText().empty());
}

// The camera is gone when the format page closes: the rebuild fails with its
// message, no video is on show, and the file stays consistent.
TEST_F(CameraDialogsTest, ACameraGoneDuringTheFormatPageLeavesNoVideoAndAConsistentFile)
{
    ASSERT_TRUE(Start({ Device("Korvix Q9") }));
    ScriptFrame([](QDialog* d) {
        ChooseFormat("YUY2  1280 x 960  30 fps")(d);
        // The device list is emptied while the page is open, so the rebuild on OK finds no device.
        media::UseVirtualDevices({});
    });
    Click(IDC_VIDEOFORMAT);
    // Exactly one prompt besides the frame: the rebuild's failure message.
    EXPECT_EQ(
        Messages(), QStringList { QString::fromUtf8("映像入力デバイスが一つも見つかりませんでした。") });
    // View state 0 with the pane hidden: no video is on show.
    EXPECT_EQ(dlg->m_nViewState, 0);
    EXPECT_FALSE(dlg->m_wndVideo->isVisible());
    // The label and the file keep the chosen format even though the rebuild failed.
    EXPECT_EQ(Label(), "1280 x 960");
    EXPECT_EQ(FileValue("Q9Format", "Width"), "1280");

    // Cleared so the next two clicks are checked alone. With no graph, both do nothing.
    messages.clear();
    framesShown = 0;
    Click(IDC_VIDEOFORMAT);
    Click(IDC_VIDEOPROPERTY);
    EXPECT_EQ(framesShown, 0);
    EXPECT_TRUE(messages.isEmpty());
    dlg->OnDestroy();
    // After OnDestroy the file holds the table's brightness 70 alongside the chosen height 960.
    EXPECT_EQ(FileValue("Brightness", "Value"), "70");
    EXPECT_EQ(FileValue("Q9Format", "Height"), "960");
}
