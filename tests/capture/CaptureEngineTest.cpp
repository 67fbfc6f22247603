// The capture graph: topologies, the format choice, the failure messages.
#include "tests/capture/EngineFixture.h"
#include "tests/media/FaultyFilters.h"
#include "tests/support/TestSupport.h"

#include "platform/media/VideoWindow.h"

using namespace capture;
using testsupport::WaitFor;

// StopVideo is called twice with no graph, then twice after a successful start. The checks show
// that a stop releases the graph and the frame format and raises no prompt, so early or repeated
// stops must stay no-ops.
TEST_F(EngineTest, StopVideoIsHarmlessBeforeAStartAndTwiceInARow)
{
    StopVideo();
    StopVideo();
    ASSERT_TRUE(Start(Device()));
    StopVideo();
    StopVideo();
    EXPECT_EQ(Engine().pGraph, nullptr);
    EXPECT_EQ(Engine().pFrameFormat, nullptr);
    EXPECT_TRUE(messages.isEmpty());
}

// Says whether the virtual device offers a still output, which changes the graph the engine
// builds.
struct TopologyCase {
    bool still;
};

// Each TopologyTest body runs once per TopologyCase given at the instantiation below.
class TopologyTest : public EngineTest, public ::testing::WithParamInterface<TopologyCase> { };

TEST_P(TopologyTest, LiveVideoRunsInTheHostAndTheGrabberSeesRgb24)
{
    // The fixture's Device helper takes the case's still flag, and Start always requests 640 x
    // 480.
    ASSERT_TRUE(Start(Device("Korvix Q9", GetParam().still)));
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    // HasStillPin must follow the device: true only when it was built with a still output.
    EXPECT_EQ(HasStillPin(), GetParam().still);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);

    // The grabber's frames: RGB24, bottom-up, rows of 1920 bytes.
    const VIDEOINFOHEADER* format = FrameFormat();
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(Engine().grabberType.subtype, media::Guid::MEDIASUBTYPE_RGB24);
    EXPECT_EQ(format->bmiHeader.biWidth, 640);
    EXPECT_EQ(format->bmiHeader.biHeight, 480);
    EXPECT_EQ(format->bmiHeader.biBitCount, 24);
    // The sample size is 640 pixels of 3 bytes, which is 1920 bytes a row, times 480 rows, giving
    // 921600.
    EXPECT_EQ(Engine().grabberType.lSampleSize, 1920u * 480u);

    // The video window fills the host's client area and shows live frames.
    media::VideoWindow* video = Engine().pVideoWindow->Widget();
    ASSERT_NE(video, nullptr);
    // The host is a 642 x 482 QFrame with a 1-pixel plain box border, so its contents rect is the
    // 640 x 480 area inside the border.
    EXPECT_EQ(video->parentWidget(), host.get());
    EXPECT_EQ(video->geometry(), host->contentsRect());
    const quint64 before = video->FramesShown();
    // Waits up to 10 s for more than five new frames, so a stalled stream fails here.
    EXPECT_TRUE(WaitFor([&] { return video->FramesShown() > before + 5; }, 10000));

    // Only the graph without a still output is expected to buffer the newest preview frame for
    // GrabCurrentFrame. The still-output graph delivers stills after TriggerStill instead.
    if (!GetParam().still) {
        // The grabber buffers the newest preview frame for the still capture.
        Frame frame;
        // The assignment inside the lambda keeps the grabbed frame after the wait, and the frame
        // tests true once one has been grabbed.
        EXPECT_TRUE(WaitFor([&] { return bool(frame = GrabCurrentFrame()); }, 5000));
        EXPECT_EQ(frame.length, 1920 * 480);
    }
}

// The name generator gives each case the suffix WithStill or WithoutStill in the test names.
INSTANTIATE_TEST_SUITE_P(Engine, TopologyTest,
    ::testing::Values(TopologyCase { true }, TopologyCase { false }),
    [](const auto& info) { return info.param.still ? "WithStill" : "WithoutStill"; });

// Builds a device with three RGB24 formats at 30 frames a second, 640, 1280 and 1600 wide. The
// current format is the first, and the tests below pick among them by request or by currentFormat.
media::VirtualMicroscope Rgb24Device()
{
    media::VirtualMicroscope microscope;
    microscope.formats = { { media::Guid::MEDIASUBTYPE_RGB24, 640, 480, 30 },
        { media::Guid::MEDIASUBTYPE_RGB24, 1280, 960, 30 },
        { media::Guid::MEDIASUBTYPE_RGB24, 1600, 1200, 30 } };
    microscope.currentFormat = 0;
    return microscope;
}

TEST_F(EngineTest, RequestedSizeChoosesTheCapabilityByWidth)
{
    // This request matches the second capability by width. DebugSaid checks the lines the engine
    // writes through the debug tap when it applies a requested format.
    Engine().nRequestWidth = 1280;
    Engine().nRequestHeight = 960;
    ASSERT_TRUE(Start(Rgb24Device()));
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 960);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    EXPECT_TRUE(DebugSaid("DumpMediaType:: StartVideo\n"));
    EXPECT_TRUE(DebugSaid("  biWidth=1280\n"));
    EXPECT_TRUE(DebugSaid("  biSizeImage=3686400\n")); // 960 rows of 3840 bytes
    ASSERT_NE(FrameFormat(), nullptr);
    EXPECT_EQ(FrameFormat()->bmiHeader.biWidth, 1280);
    EXPECT_EQ(FrameFormat()->bmiHeader.biHeight, 960);
}

TEST_F(EngineTest, AWidthNoCapabilityHasTakesTheLastAndReportsTheRefusal)
{
    // 1000 is none of the listed widths (640, 1280, 1600). Start's result is not checked: what
    // matters is the single prompt and the reported size.
    Engine().nRequestWidth = 1000;
    Engine().nRequestHeight = 750;
    Start(Rgb24Device());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "VFW_E_INVALIDMEDIATYPE");
    // The reported size is the requested one whatever the device answered.
    EXPECT_EQ(width, 1000);
    EXPECT_EQ(height, 750);
}

TEST_F(EngineTest, NoRequestKeepsTheDevicesCurrentFormat)
{
    // currentFormat 2 is 1600 x 1200. With both requests at -1, as SetUp leaves them, the engine
    // keeps that format and dumps no media type.
    media::VirtualMicroscope microscope = Rgb24Device();
    microscope.currentFormat = 2;
    ASSERT_TRUE(Start(microscope));
    EXPECT_EQ(width, 1600);
    EXPECT_EQ(height, 1200);
    EXPECT_FALSE(DebugSaid("DumpMediaType:: StartVideo\n"));
    EXPECT_EQ(Engine().nRequestWidth, -1);

    StopVideo();
    // A 0 x 0 request also keeps the current format, but unlike -1 the engine writes the size it
    // found back into the request fields.
    Engine().nRequestWidth = 0;
    Engine().nRequestHeight = 0;
    ASSERT_TRUE(Start(microscope));
    EXPECT_EQ(Engine().nRequestWidth, 1600);
    EXPECT_EQ(Engine().nRequestHeight, 1200);
}

// name becomes the test suffix, prepare removes one part from the virtual device or the filter
// faults, and message is the prompt expected for that part.
struct MissingPartCase {
    const char* name;
    void (*prepare)(media::VirtualMicroscope&, mediatest::FilterFaults&);
    const char* message;
};

class MissingPartTest : public EngineTest, public ::testing::WithParamInterface<MissingPartCase> { };

TEST_P(MissingPartTest, ShowsItsMessageAndTheBuildGoesOn)
{
    media::VirtualMicroscope microscope = Device();
    mediatest::FilterFaults faults;
    GetParam().prepare(microscope, faults);
    // The FaultyFilters object is made from faults only after prepare has filled them, and it
    // stays alive through Start.
    const mediatest::FaultyFilters source(faults);
    // The result is ignored: a missing part shows a prompt but does not have to stop the graph
    // from being built.
    Start(microscope);
    EXPECT_TRUE(messages.contains(QString::fromUtf8(GetParam().message))) << messages.join("|").toStdString();
    EXPECT_NE(Engine().pGraph, nullptr); // built as far as it could be
    StopVideo();
}

// In the NoStreamConfig message, width=-1 is the unchanged request from SetUp.
INSTANTIATE_TEST_SUITE_P(Engine, MissingPartTest,
    ::testing::Values(MissingPartCase { "NoVideoControl", [](auto& s, auto&) { s.hasVideoControl = false; },
                          "pAMVidControl の作成に失敗しました。" },
        MissingPartCase { "NoCaptureOutput", [](auto& s, auto&) { s.hasCaptureOutput = false; },
            "pCaptureOut の作成に失敗しました。" },
        MissingPartCase { "NoSampleGrabber", [](auto&, auto& f) { f.noSampleGrabber = true; },
            "pSampleGrabber の作成に失敗しました。" },
        MissingPartCase { "NoGrabberInput", [](auto&, auto& f) { f.noGrabberInputPin = true; },
            "pSampGrabIn の作成に失敗しました。" },
        MissingPartCase { "NoRenderer", [](auto&, auto& f) { f.noRenderer = true; },
            "VideoRederer の作成に失敗しました。" },
        MissingPartCase { "NoRendererInput", [](auto&, auto& f) { f.noRendererInputPin = true; },
            "pRenderIn の作成に失敗しました。" },
        MissingPartCase { "NoStreamConfig", [](auto& s, auto&) { s.hasStreamConfig = false; },
            " FindInterface(pStreamConfig) = hr=ERROR : width=-1" }),
    [](const auto& info) { return std::string(info.param.name); });

// StartVideo is called directly, since Start would install its own device list. An empty list
// fails with one prompt, and index 1 of a one-device list fails at binding with one prompt.
TEST_F(EngineTest, NoDeviceOrAnIndexPastTheEndFails)
{
    media::UseVirtualDevices({});
    EXPECT_FALSE(StartVideo(0, host.get(), 640, 480, width, height));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QString::fromUtf8("映像入力デバイスが一つも見つかりませんでした。"));

    // Cleared so that the second check counts only the binding prompt.
    messages.clear();
    media::UseVirtualDevices({ Device() });
    EXPECT_FALSE(StartVideo(1, host.get(), 640, 480, width, height));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QString::fromUtf8("デバイスのバインドに失敗しました。"));
}

TEST(GuidNameTest, NamesTheTypesTheEngineKnows)
{
    EXPECT_STREQ(GuidName(media::Guid::MEDIATYPE_Video), "MEDIATYPE_Video");
    EXPECT_STREQ(GuidName(media::Guid::MEDIASUBTYPE_YUY2), "MEDIASUBTYPE_YUY2");
    EXPECT_STREQ(GuidName(media::Guid::MEDIASUBTYPE_RGB24), "MEDIASUBTYPE_RGB24");
    EXPECT_STREQ(GuidName(media::Guid::FORMAT_VideoInfo), "FORMAT_VideoInfo");
    EXPECT_STREQ(GuidName(media::Guid::MEDIASUBTYPE_MJPG), "???");
    EXPECT_EQ(HResultName(media::VFW_E_NOT_STOPPED), "VFW_E_NOT_STOPPED");
    EXPECT_EQ(HResultName(media::E_FAIL), "error:: VFW SetFormat");
}
