// The camera's snapshot button: finding its input device in a fake sysfs tree and
// reading its key events over a socket pair.
#include "button/CameraKey.h"
#include "button/ButtonNotify.h"
#include "tests/button/MonitorTestSupport.h"
#include "tests/hid/FakeSysfs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <linux/input.h>
#include <thread>

namespace {

using monitortest::DeliverPosted;
using monitortest::PressCounter;
using monitortest::SocketPair;

// Each case gives the key capabilities as sysfs text (hex words, highest word first, separated by
// spaces), a key code, the word width to read it with, and whether that code's bit should be set.
struct CapabilityCase {
    const char* bitmap;
    unsigned code;
    unsigned bitsPerWord;
    bool has;
};

class KeyCapabilityTest : public ::testing::TestWithParam<CapabilityCase> { };

TEST_P(KeyCapabilityTest, ReadsTheBitOfTheCode)
{
    const CapabilityCase& c = GetParam();
    // The bitmap and code are streamed into the failure message so a failing instance says which
    // case it was.
    EXPECT_EQ(HasKeyCapability(c.bitmap, c.code, c.bitsPerWord), c.has) << c.bitmap << " code " << c.code;
}

// With 32-bit words, 212 is 6*32+20, so the bit lives in the seventh word. The four-word text has
// no word 6 and gives false. In the keyboard text, KEY_ESC (1) is bit 1 of the lowest word, which
// is set in fffffffffffffffe. The empty text, "0" and a word that is not hex all give false.
INSTANTIATE_TEST_SUITE_P(Bitmaps, KeyCapabilityTest,
    ::testing::Values(
        // A UVC snapshot button: only KEY_CAMERA (212 = word 3, bit 20 of 64-bit words).
        CapabilityCase { "100000 0 0 0", KEY_CAMERA, 64, true }, //
        CapabilityCase { "100000 0 0 0", KEY_CAMERA - 1, 64, false },
        CapabilityCase { "100000 0 0 0", KEY_A, 64, false },
        // The same on a system with 32-bit words: word 6, bit 20.
        CapabilityCase { "100000 0 0 0 0 0 0", KEY_CAMERA, 32, true },
        CapabilityCase { "100000 0 0 0", KEY_CAMERA, 32, false },
        // A keyboard without a camera key.
        CapabilityCase { "1 0 0 0 fffffffffffffffe", KEY_CAMERA, 64, false },
        CapabilityCase { "1 0 0 0 fffffffffffffffe", KEY_ESC, 64, true },
        CapabilityCase { "0", KEY_CAMERA, 64, false }, CapabilityCase { "", KEY_CAMERA, 64, false },
        CapabilityCase { "zz 0 0 0", KEY_CAMERA, 64, false }));

// video0 and video1 each have one button input on their own interface. event2 sits on video0's
// interface but has no "/button" path. video4's button has key bits without KEY_CAMERA.
class FindCameraKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.AddVideo(0, "1-1:1.0");
        tree.AddInput(3, "1-1:1.0", "usb-0000:00:14.0-1/button", kCameraKey);
        tree.AddInput(2, "1-1:1.0", "usb-0000:00:14.0-1/input0", kCameraKey); // not a "/button"
        tree.AddVideo(1, "2-1:1.0");
        tree.AddInput(1, "2-1:1.0", "usb-0000:00:14.0-2/button", kCameraKey);
        tree.AddVideo(4, "3-1:1.0"); // a camera without a snapshot button
        tree.AddInput(5, "3-1:1.0", "usb-0000:00:14.0-3/button", "1 0 0 0 fffffffffffffffe");
    }

    // The key text is built for the width of long, so the camera bit lands at code 212 whichever
    // word width the finder reads with.
    const std::string kCameraKey = sizeof(long) == 8 ? "100000 0 0 0" : "100000 0 0 0 0 0 0";
    testsupport::TempDir dir;
    fakesys::Tree tree { dir.path() };
};

// event2 shares video0's interface and has the lower number, yet event3 is returned because only
// it has the "/button" path.
TEST_F(FindCameraKeyTest, ButtonOfTheGivenCamera)
{
    EXPECT_EQ(
        FindCameraKeyDevice(tree.dev() + "/video0", tree.sys(), tree.dev()), tree.dev() + "/input/event3");
    EXPECT_EQ(
        FindCameraKeyDevice(tree.dev() + "/video1", tree.sys(), tree.dev()), tree.dev() + "/input/event1");
}

// A plain file stands in as video0 so the relative link has a target. The finder must resolve the
// link to that node to reach its sysfs entry.
TEST_F(FindCameraKeyTest, PathThroughASymlinkIsResolved)
{
    fakesys::WriteFile(tree.dev() + "/video0", "");
    fakesys::Symlink("../../video0", tree.dev() + "/v4l/by-id/usb-Test_Camera-video-index0");
    EXPECT_EQ(
        FindCameraKeyDevice(tree.dev() + "/v4l/by-id/usb-Test_Camera-video-index0", tree.sys(), tree.dev()),
        tree.dev() + "/input/event3");
}

// The button path alone is not enough: event5 lacks the KEY_CAMERA bit, so video4 yields nothing.
TEST_F(FindCameraKeyTest, CameraWithoutButtonHasNone)
{
    EXPECT_FALSE(FindCameraKeyDevice(tree.dev() + "/video4", tree.sys(), tree.dev()));
}

// A name outside the device tree and a video node with no sysfs entry both give an empty result.
TEST_F(FindCameraKeyTest, DeviceThatIsNoVideoDeviceHasNone)
{
    EXPECT_FALSE(FindCameraKeyDevice("virtual-microscope", tree.sys(), tree.dev()));
    EXPECT_FALSE(FindCameraKeyDevice(tree.dev() + "/video9", tree.sys(), tree.dev()));
}

// With no camera named, event1 of video1 is returned, even though video0's event3 also qualifies.
TEST_F(FindCameraKeyTest, WithoutCameraTheFirstButtonOfAnyCameraIsTaken)
{
    EXPECT_EQ(FindCameraKeyDevice("", tree.sys(), tree.dev()), tree.dev() + "/input/event1");
}

// A tree with no input devices at all gives an empty result rather than an error.
TEST(FindCameraKeyEmptyTest, SystemWithoutInputDevicesHasNone)
{
    testsupport::TempDir dir;
    fakesys::Tree tree(dir.path());
    EXPECT_FALSE(FindCameraKeyDevice("", tree.sys(), tree.dev()));
}

// The time fields stay zero because the cases vary only type, code and value.
input_event Event(unsigned short type, unsigned short code, int value)
{
    input_event event {};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

// The events are laid back to back as raw structs, as an evdev read returns them, so one Send
// makes up one read.
std::string Bytes(const std::vector<input_event>& events)
{
    return std::string(reinterpret_cast<const char*>(events.data()), events.size() * sizeof(input_event));
}

struct KeyCase {
    const char* name;
    std::vector<input_event> events; // one read
    // The number of WM_BUTTON_PRESSED messages the events should post.
    int presses;
};

// gtest prints the case name instead of the raw bytes of the events.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class CameraKeyEventTest : public ::testing::TestWithParam<KeyCase> { };

TEST_P(CameraKeyEventTest, PostsForEachCameraKeyPress)
{
    SocketPair pair;
    PressCounter target;
    CameraKeyMonitor monitor(&target);
    ASSERT_TRUE(monitor.Start(std::move(pair.device)));
    ASSERT_TRUE(pair.Send(Bytes(GetParam().events)));
    // Waiting for the one read to finish means every event of the send has been handled before the
    // posted messages are delivered. Checking any earlier could count too few.
    ASSERT_TRUE(testsupport::WaitFor([&] { return monitor.ReadCount() == 1; }));
    DeliverPosted();
    EXPECT_EQ(target.presses, GetParam().presses);
}

// Only EV_KEY with KEY_CAMERA and value 1 counts. Release (0), auto-repeat (2), another key and
// the camera code under EV_MSC post nothing. The last case sends two presses in one read and
// expects 2.
INSTANTIATE_TEST_SUITE_P(Events, CameraKeyEventTest,
    ::testing::Values(KeyCase { "press", { Event(EV_KEY, KEY_CAMERA, 1), Event(EV_SYN, SYN_REPORT, 0) }, 1 },
        KeyCase { "release", { Event(EV_KEY, KEY_CAMERA, 0), Event(EV_SYN, SYN_REPORT, 0) }, 0 },
        KeyCase { "auto-repeat", { Event(EV_KEY, KEY_CAMERA, 2), Event(EV_SYN, SYN_REPORT, 0) }, 0 },
        KeyCase { "another key", { Event(EV_KEY, KEY_A, 1), Event(EV_SYN, SYN_REPORT, 0) }, 0 },
        KeyCase { "camera code of another type", { Event(EV_MSC, KEY_CAMERA, 1) }, 0 },
        KeyCase { "press, release, press in one read",
            { Event(EV_KEY, KEY_CAMERA, 1), Event(EV_SYN, SYN_REPORT, 0), Event(EV_KEY, KEY_CAMERA, 0),
                Event(EV_SYN, SYN_REPORT, 0), Event(EV_KEY, KEY_CAMERA, 1), Event(EV_SYN, SYN_REPORT, 0) },
            2 }));

// The real notification object turns the posted press into a write through g_pButtonFlag. The
// pointer is cleared at the end so no later code writes into this test's local.
TEST(CameraKeyMonitorTest, PressSetsTheButtonFlag)
{
    int flag = 0;
    g_pButtonFlag = &flag;
    ButtonNotifyObject notify;
    SocketPair pair;
    CameraKeyMonitor monitor(&notify);
    ASSERT_TRUE(monitor.Start(std::move(pair.device)));
    ASSERT_TRUE(pair.Send(Bytes({ Event(EV_KEY, KEY_CAMERA, 1), Event(EV_SYN, SYN_REPORT, 0) })));
    EXPECT_TRUE(testsupport::WaitFor([&] { return flag == 1; }));
    g_pButtonFlag = nullptr;
}

// Closing the peer makes the monitor see its device gone. The read thread must then idle (under 20
// ms of processor time in 300 ms) yet stay alive until Stop, which must end it within 500 ms.
TEST(CameraKeyMonitorTest, UnpluggedCameraStopsTheReadsWithoutSpinning)
{
    SocketPair pair;
    PressCounter target;
    CameraKeyMonitor monitor(&target);
    ASSERT_TRUE(monitor.Start(std::move(pair.device)));
    pair.peer.reset();
    ASSERT_TRUE(testsupport::WaitFor([&] { return monitor.DeviceGone(); }));
    const double before = monitortest::ThreadCpuMs(monitor.ReadThreadHandle());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(monitortest::ThreadCpuMs(monitor.ReadThreadHandle()) - before, 20.0);
    EXPECT_TRUE(monitor.HasThread());
    const auto start = std::chrono::steady_clock::now();
    monitor.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(monitor.HasThread());
}

TEST(CameraKeyMonitorTest, NoDeviceIsNoThread)
{
    PressCounter target;
    CameraKeyMonitor monitor(&target);
    // An empty descriptor makes Start fail, and no read thread is created.
    EXPECT_FALSE(monitor.Start(platform::UniqueFd()));
    EXPECT_FALSE(monitor.HasThread());
}

TEST(StartCameraKeyDetectionTest, VirtualCameraHasNoButton)
{
    // A name that is no device node has no button, so detection is not started.
    EXPECT_FALSE(StartCameraKeyDetection("virtual-microscope-that-is-no-device"));
}

} // namespace
