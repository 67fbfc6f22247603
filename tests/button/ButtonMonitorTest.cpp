// The button read thread over a socket pair standing in for the hidraw device.
#include "button/ButtonMonitor.h"
#include "tests/button/MonitorTestSupport.h"
#include "tests/hid/FakeSysfs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace {

using monitortest::DeliverPosted;
using monitortest::PressCounter;
using monitortest::SocketPair;

class ButtonMonitorTest : public ::testing::Test {
protected:
    void TearDown() override { g_pButtonFlag = nullptr; }

    // Sends the reports and waits until the thread has read them all.
    void SendAndWait(ButtonDetectionMonitor& monitor, const std::vector<std::string>& reports)
    {
        const unsigned before = monitor.ReportCount();
        for (const std::string& report : reports)
            ASSERT_TRUE(pair.Send(report));
        ASSERT_TRUE(testsupport::WaitFor([&] { return monitor.ReportCount() == before + reports.size(); }));
        DeliverPosted();
    }

    SocketPair pair;
    PressCounter target;
};

struct ReportCase {
    const char* name;
    bool usesReportIds;
    std::uint16_t reportLength; // the report id byte included
    std::string bytes; // as the device hands them out
    int presses;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ButtonReportTest : public ButtonMonitorTest, public ::testing::WithParamInterface<ReportCase> { };

TEST_P(ButtonReportTest, PostsOnlyForAPress)
{
    const ReportCase& c = GetParam();
    ButtonDetectionMonitor monitor(&target);
    ASSERT_TRUE(monitor.StartReading(std::move(pair.device), c.reportLength, c.usesReportIds));
    SendAndWait(monitor, { c.bytes });
    EXPECT_EQ(target.presses, c.presses);
    EXPECT_EQ(target.others, 0);
}

INSTANTIATE_TEST_SUITE_P(Reports, ButtonReportTest,
    ::testing::Values(
        // Reports that carry their id byte (byte 0) as read.
        ReportCase { "press [0][1]", true, 2, std::string("\x00\x01", 2), 1 },
        ReportCase { "release [0][0]", true, 2, std::string("\x00\x00", 2), 0 },
        ReportCase { "other report id [2][1]", true, 2, std::string("\x02\x01", 2), 0 },
        ReportCase { "press with more bytes [0][1][7][7]", true, 4, std::string("\x00\x01\x07\x07", 4), 1 },
        ReportCase { "state 2 is no press [0][2]", true, 2, std::string("\x00\x02", 2), 0 },
        ReportCase { "too short to hold the state [0]", true, 2, std::string("\x00", 1), 0 },
        // A device without report ids: hidraw gives no id byte, the 0 is put in front.
        ReportCase { "press without id byte [1]", false, 2, std::string("\x01", 1), 1 },
        ReportCase { "release without id byte [0]", false, 2, std::string("\x00", 1), 0 },
        ReportCase { "press without id byte, longer report [1][5]", false, 3, std::string("\x01\x05", 2), 1 },
        // A length that could not be learnt (0): reads ask for the longest report
        // a full-speed interrupt endpoint carries.
        ReportCase { "unknown length, press [1]", false, 0, std::string("\x01", 1), 1 },
        ReportCase { "unknown length, release [0]", false, 0, std::string("\x00", 1), 0 },
        ReportCase {
            "unknown length, press in a 63-byte report", false, 0, "\x01" + std::string(62, '\x07'), 1 }));

TEST_F(ButtonMonitorTest, ShortReportDoesNotReuseTheStateOfTheReportBefore)
{
    ButtonDetectionMonitor monitor(&target);
    ASSERT_TRUE(monitor.StartReading(std::move(pair.device), 2, true));
    SendAndWait(monitor, { std::string("\x00\x01", 2), std::string("\x00", 1) });
    EXPECT_EQ(target.presses, 1);
}

TEST_F(ButtonMonitorTest, EachPressReportPostsOnce)
{
    ButtonDetectionMonitor monitor(&target);
    ASSERT_TRUE(monitor.StartReading(std::move(pair.device), 2, true));
    const std::string press("\x00\x01", 2);
    const std::string release("\x00\x00", 2);
    SendAndWait(monitor, { press, press, press, release, press });
    EXPECT_EQ(target.presses, 4);
}

TEST_F(ButtonMonitorTest, SeveralPressesBetweenTwoLooksAreOneAction)
{
    int flag = 0;
    g_pButtonFlag = &flag;
    ButtonNotifyObject notify;
    EXPECT_EQ(notify.objectName(), QStringLiteral("BrixelButtonDLL"));
    ButtonDetectionMonitor monitor(&notify);
    ASSERT_TRUE(monitor.StartReading(std::move(pair.device), 2, true));
    const std::string press("\x00\x01", 2);
    SendAndWait(monitor, { press, press, press });

    // One look of the window's timer: the flag is set once and taken once.
    int actions = 0;
    if (flag) {
        flag = 0;
        ++actions;
    }
    DeliverPosted();
    if (flag)
        ++actions;
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(flag, 0);
}

TEST_F(ButtonMonitorTest, WithoutFlagPressesAreIgnored)
{
    // The presses that reach the notification object.
    struct PressesSeen : QObject {
        int presses = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            presses += e->type() == platform::MessageEvent::eventType()
                && static_cast<platform::MessageEvent*>(e)->message == platform::WM_BUTTON_PRESSED;
            return false;
        }
    } seen;
    g_pButtonFlag = nullptr;
    ButtonNotifyObject notify;
    notify.installEventFilter(&seen);
    ButtonDetectionMonitor monitor(&notify);
    ASSERT_TRUE(monitor.StartReading(std::move(pair.device), 2, true));
    const std::string press("\x00\x01", 2);
    SendAndWait(monitor, { press });
    EXPECT_EQ(seen.presses, 1) << "the press reached the notification object";

    // Nothing of it is kept for later: a flag stored afterwards stays clear until
    // the next press.
    int flag = 0;
    g_pButtonFlag = &flag;
    DeliverPosted();
    EXPECT_EQ(flag, 0);
    SendAndWait(monitor, { press });
    EXPECT_EQ(seen.presses, 2);
    EXPECT_EQ(flag, 1);
}

TEST_F(ButtonMonitorTest, WithoutNotificationTargetReportsAreReadAndDropped)
{
    ButtonDetectionMonitor monitor(nullptr);
    ASSERT_TRUE(monitor.StartReading(std::move(pair.device), 2, true));
    SendAndWait(monitor, { std::string("\x00\x01", 2), std::string("\x00\x01", 2) });
    EXPECT_EQ(monitor.ReportCount(), 2u);
}

TEST_F(ButtonMonitorTest, ThreadEndsWithin500MsOfTheStop)
{
    auto monitor = std::make_unique<ButtonDetectionMonitor>(&target);
    ASSERT_TRUE(monitor->StartReading(std::move(pair.device), 2, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // blocked in its wait
    const auto start = std::chrono::steady_clock::now();
    monitor->Stop();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(monitor->HasThread());
    EXPECT_LT(elapsed, std::chrono::milliseconds(500));
    monitor.reset(); // the destructor with no thread left
}

TEST_F(ButtonMonitorTest, SecondStartWhileRunningIsRefused)
{
    ButtonDetectionMonitor monitor(&target);
    ASSERT_TRUE(monitor.StartReading(std::move(pair.device), 2, true));
    SocketPair other;
    EXPECT_FALSE(monitor.StartReading(std::move(other.device), 2, true));
    EXPECT_FALSE(monitor.Start());
}

TEST_F(ButtonMonitorTest, UnpluggedDeviceStopsTheReadsWithoutSpinning)
{
    ButtonDetectionMonitor monitor(&target);
    ASSERT_TRUE(monitor.StartReading(std::move(pair.device), 2, true));
    SendAndWait(monitor, { std::string("\x00\x01", 2) });
    pair.peer.reset(); // the device goes away
    ASSERT_TRUE(testsupport::WaitFor([&] { return monitor.DeviceGone(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const double before = monitortest::ThreadCpuMs(monitor.ReadThreadHandle());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double after = monitortest::ThreadCpuMs(monitor.ReadThreadHandle());
    ASSERT_GE(before, 0);
    EXPECT_LT(after - before, 20.0) << "the read thread spins after the device went";
    EXPECT_TRUE(monitor.HasThread()); // waiting for the stop event only
    monitor.Stop();
    EXPECT_FALSE(monitor.HasThread());
    DeliverPosted();
    EXPECT_EQ(target.presses, 1);
}

TEST_F(ButtonMonitorTest, IdleThreadUsesNoProcessorTime)
{
    ButtonDetectionMonitor monitor(&target);
    ASSERT_TRUE(monitor.StartReading(std::move(pair.device), 2, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double before = monitortest::ThreadCpuMs(monitor.ReadThreadHandle());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double after = monitortest::ThreadCpuMs(monitor.ReadThreadHandle());
    EXPECT_LT(after - before, 20.0);
}

// The monitor over a discovered device: a fake tree whose button node is a plain
// file holding one report without an id byte, then end of file (as a device
// that is unplugged right after one press).
class ButtonMonitorDiscoveryTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    fakesys::Tree tree { dir.path() };
    PressCounter target;
};

TEST_F(ButtonMonitorDiscoveryTest, WithoutDeviceThereIsNoThread)
{
    tree.AddEmptyHidrawClass();
    ButtonDetectionMonitor monitor(&target, std::make_unique<HIDUtilities>(tree.sys(), tree.dev()));
    EXPECT_FALSE(monitor.Start());
    EXPECT_FALSE(monitor.HasThread());
}

TEST_F(ButtonMonitorDiscoveryTest, FoundDeviceIsReadFromItsPath)
{
    const std::vector<std::uint8_t> oneButton
        = { 0x75, 0x01, 0x95, 0x01, 0x81, 0x02, 0x75, 0x07, 0x81, 0x03 };
    tree.AddHidraw(5, static_cast<std::uint16_t>(kButtonVendorId),
        static_cast<std::uint16_t>(kButtonProductId), oneButton, true, std::string("\x01", 1));
    ButtonDetectionMonitor monitor(&target, std::make_unique<HIDUtilities>(tree.sys(), tree.dev()));
    ASSERT_TRUE(monitor.Start());
    EXPECT_TRUE(monitor.HasThread());
    EXPECT_FALSE(monitor.Utilities().HasDevice()); // the discovery handle is closed
    EXPECT_EQ(monitor.Utilities().InputReportLength(), 2);
    ASSERT_TRUE(testsupport::WaitFor([&] { return monitor.DeviceGone(); }));
    DeliverPosted();
    EXPECT_EQ(target.presses, 1);
}

TEST_F(ButtonMonitorDiscoveryTest, WithoutAReportDescriptorTheButtonStillWorks)
{
    // Neither sysfs nor the node (a plain file here) gives the descriptor: the
    // input report length is unknown.
    tree.AddHidraw(2, static_cast<std::uint16_t>(kButtonVendorId),
        static_cast<std::uint16_t>(kButtonProductId), {}, true, std::string("\x01", 1));
    ButtonDetectionMonitor monitor(&target, std::make_unique<HIDUtilities>(tree.sys(), tree.dev()));
    ASSERT_TRUE(monitor.Start());
    EXPECT_EQ(monitor.Utilities().InputReportLength(), 0);
    ASSERT_TRUE(testsupport::WaitFor([&] { return monitor.ReportCount() == 1; }));
    DeliverPosted();
    EXPECT_EQ(target.presses, 1);
}

// The node is a FIFO: once its writer has closed, poll() reports POLLHUP without
// POLLIN, as it does for a hidraw node whose device is unplugged.
TEST_F(ButtonMonitorDiscoveryTest, UnplugSeenAsHangUpCountsAsGone)
{
    const std::vector<std::uint8_t> oneButton
        = { 0x75, 0x01, 0x95, 0x01, 0x81, 0x02, 0x75, 0x07, 0x81, 0x03 };
    tree.AddHidraw(1, static_cast<std::uint16_t>(kButtonVendorId),
        static_cast<std::uint16_t>(kButtonProductId), oneButton, /*withNode=*/false);
    const std::string node = tree.dev() + "/hidraw1";
    ASSERT_EQ(::mkfifo(node.c_str(), 0600), 0);
    ButtonDetectionMonitor monitor(&target, std::make_unique<HIDUtilities>(tree.sys(), tree.dev()));
    ASSERT_TRUE(monitor.Start());

    // The device end: it opens once the read thread has the node open.
    platform::UniqueFd device;
    ASSERT_TRUE(testsupport::WaitFor([&] {
        device.reset(::open(node.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        return device.valid();
    }));
    ASSERT_EQ(::write(device.get(), "\x01", 1), 1);
    ASSERT_TRUE(testsupport::WaitFor([&] { return monitor.ReportCount() == 1; }));
    EXPECT_FALSE(monitor.DeviceGone());

    device.reset(); // unplugged
    monitortest::ExpectGoneAndIdleUntilStopped(monitor);
    DeliverPosted();
    EXPECT_EQ(target.presses, 1);
}

TEST_F(ButtonMonitorDiscoveryTest, NodeWhoseReadsFailAtOnceIsNotSpunOn)
{
    // A folder opens but every read fails at once (EISDIR), as a device that was
    // unplugged between discovery and the first read.
    const std::vector<std::uint8_t> oneByte = { 0x75, 0x08, 0x95, 0x01, 0x81, 0x02 };
    tree.AddHidraw(0, static_cast<std::uint16_t>(kButtonVendorId),
        static_cast<std::uint16_t>(kButtonProductId), oneByte, /*withNode=*/false);
    fakesys::MakeDirs(tree.dev() + "/hidraw0");
    ButtonDetectionMonitor monitor(&target, std::make_unique<HIDUtilities>(tree.sys(), tree.dev()));
    ASSERT_TRUE(monitor.Start());
    monitortest::ExpectGoneAndIdleUntilStopped(monitor);
    EXPECT_EQ(target.presses, 0);
}

} // namespace
