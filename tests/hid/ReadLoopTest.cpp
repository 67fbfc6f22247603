// The device read loop over a SOCK_SEQPACKET socket pair standing in for a
// device: each send is one whole report.
#include "platform/hid/ReadLoop.h"
#include "platform/hid/EventFd.h"
#include "tests/hid/DeviceDoubles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <vector>

namespace {

using devicetest::SocketPair;
using devicetest::ThreadCpuMs;

// Runs RunReadLoop on its own thread over the device end of a socket pair. reports is guarded by
// mutex because the loop thread appends to it while the test thread counts and reads it.
class ReadLoopTest : public ::testing::Test {
protected:
    void StartLoop()
    {
        running = true;
        thread = std::thread([this] {
            // Each callback reads one datagram into 64 bytes. EAGAIN means nothing is ready
            // (Again), zero or any other error means Gone, and anything else is stored as one
            // report.
            end = hid::RunReadLoop(pair.device, stop, running, [this](int fd) {
                unsigned char buffer[64];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EAGAIN)
                    return hid::ReadResult::Again;
                if (n <= 0)
                    return hid::ReadResult::Gone;
                std::lock_guard<std::mutex> lock(mutex);
                reports.emplace_back(buffer, buffer + n);
                return hid::ReadResult::Ok;
            });
            // done is set only after RunReadLoop returns, so a test can check that the loop is
            // still waiting.
            done = true;
        });
    }
    void StopLoop()
    {
        // running is cleared before the event is set. A stop seen while running is still true is
        // only reset, as the second test shows.
        running = false;
        stop.Set();
        thread.join();
    }
    std::size_t ReportCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports.size();
    }
    void TearDown() override
    {
        // Joins a thread that a failed assertion left running. Destroying a joinable std::thread
        // would call std::terminate.
        if (thread.joinable())
            StopLoop();
    }

    SocketPair pair;
    hid::EventFd stop;
    std::atomic<bool> running { false };
    std::atomic<bool> done { false };
    std::thread thread;
    // Written by the loop thread and read only after join, which orders the two.
    hid::LoopEnd end = hid::LoopEnd::Stopped;
    std::mutex mutex;
    std::vector<std::vector<unsigned char>> reports;
};

TEST_F(ReadLoopTest, ReadsEachReportWholeAndStopsOnTheStopEvent)
{
    ASSERT_TRUE(pair.device && stop.valid());
    StartLoop();
    // Two sends come back as two separate reports because SEQPACKET keeps message boundaries.
    ASSERT_EQ(::send(pair.peer.get(), "\x00\x01", 2, 0), 2);
    ASSERT_EQ(::send(pair.peer.get(), "\x00\x00\x07", 3, 0), 3);
    ASSERT_TRUE(testsupport::WaitFor([&] { return ReportCount() == 2; }));
    StopLoop();
    EXPECT_EQ(end, hid::LoopEnd::Stopped);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(reports[0], (std::vector<unsigned char> { 0, 1 }));
    EXPECT_EQ(reports[1], (std::vector<unsigned char> { 0, 0, 7 }));
}

TEST_F(ReadLoopTest, StopSetWhileRunningStaysTrueIsReset)
{
    StartLoop();
    // With running still true, the loop clears the stop event and keeps going instead of ending.
    stop.Set();
    ASSERT_TRUE(testsupport::WaitFor([&] { return !stop.IsSet(); }));
    EXPECT_FALSE(done);
    ASSERT_EQ(::send(pair.peer.get(), "\x00\x01", 2, 0), 2);
    EXPECT_TRUE(testsupport::WaitFor([&] { return ReportCount() == 1; }));
}

TEST_F(ReadLoopTest, DeviceThatGoesAwayIsClosedAndTheLoopOnlyWaitsForStop)
{
    StartLoop();
    ASSERT_EQ(::send(pair.peer.get(), "\x00\x01", 2, 0), 2);
    pair.peer.reset(); // unplugged: the last report is still read, then EOF
    ASSERT_TRUE(testsupport::WaitFor([&] { return ReportCount() == 1; }));
    // After a short settle, the loop thread's CPU time is taken over 300 ms. Under 20 ms means it
    // blocks on the closed fd instead of polling it in a busy loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double before = ThreadCpuMs(thread.native_handle());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double after = ThreadCpuMs(thread.native_handle());
    ASSERT_GE(before, 0);
    EXPECT_LT(after - before, 20.0) << "the read thread spins after the device went";
    EXPECT_FALSE(done);
    StopLoop();
    // The end is DeviceGone even though the loop returned only once the stop came.
    EXPECT_EQ(end, hid::LoopEnd::DeviceGone);
}

TEST_F(ReadLoopTest, InvalidDeviceWaitsForStopOnly)
{
    // With no device fd, the loop does nothing but wait for the stop, then reports DeviceGone.
    pair.device.reset();
    StartLoop();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);
    StopLoop();
    EXPECT_EQ(end, hid::LoopEnd::DeviceGone);
}

TEST(EventFdTest, SetAndResetLikeAnAutoResetEvent)
{
    hid::EventFd event;
    ASSERT_TRUE(event.valid());
    EXPECT_FALSE(event.IsSet());
    event.Set();
    // A second Set leaves the event set, and one Reset clears it.
    event.Set();
    EXPECT_TRUE(event.IsSet());
    event.Reset();
    EXPECT_FALSE(event.IsSet());
}

} // namespace
