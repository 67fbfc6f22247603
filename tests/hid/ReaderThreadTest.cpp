// The read thread both device monitors use: when its device counts as gone (an
// unplug as poll() reports it, or a device that never opened), and that the
// thread then only waits for its stop.
#include "platform/hid/ReaderThread.h"
#include "tests/hid/DeviceDoubles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace {

// The devices of one case and the test's ends of them.
struct Devices {
    devicetest::Pipe pipe;
    devicetest::SocketPair pair;
};

struct GoneCase {
    const char* name;
    std::function<platform::UniqueFd(Devices&)> open; // on the reader thread
    std::string report; // written before the unplug, when not empty
    std::function<void(Devices&)> unplug;
    unsigned reads; // reads that delivered data
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class ReaderThreadGone : public ::testing::TestWithParam<GoneCase> { };

TEST_P(ReaderThreadGone, DeviceCountsAsGoneAndTheThreadWaitsForItsStop)
{
    const GoneCase& c = GetParam();
    Devices devices;
    ASSERT_TRUE(devices.pipe.readEnd && devices.pair.device);
    std::atomic<unsigned> reads { 0 };
    std::atomic<bool> opened { false };
    hid::ReaderThread reader;
    ASSERT_TRUE(reader.CanStart());
    ASSERT_TRUE(reader.Start(
        [&] {
            platform::UniqueFd device = c.open(devices);
            opened = true;
            return device;
        },
        [&](int fd) {
            char buffer[64];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return n < 0 && errno == EAGAIN ? hid::ReadResult::Again : hid::ReadResult::Gone;
            ++reads;
            return hid::ReadResult::Ok;
        }));
    EXPECT_FALSE(reader.CanStart());
    ASSERT_TRUE(testsupport::WaitFor([&] { return opened.load(); }));
    if (!c.report.empty()) {
        ASSERT_EQ(::write(devices.pipe.writeEnd.get(), c.report.data(), c.report.size()),
            static_cast<ssize_t>(c.report.size()));
        ASSERT_TRUE(testsupport::WaitFor([&] { return reads.load() == 1; }));
        EXPECT_FALSE(reader.DeviceGone());
    }
    c.unplug(devices);

    ASSERT_TRUE(testsupport::WaitFor([&] { return reader.DeviceGone(); }));
    EXPECT_EQ(reads.load(), c.reads);
    EXPECT_TRUE(reader.Running()); // waiting for the stop only
    reader.Stop();
    EXPECT_FALSE(reader.Running());
    EXPECT_TRUE(reader.CanStart());
}

INSTANTIATE_TEST_SUITE_P(Unplugs, ReaderThreadGone,
    ::testing::Values(
        // A hidraw node that is unplugged: POLLHUP, and nothing to read.
        GoneCase { "HangUpWithoutData", [](Devices& d) { return std::move(d.pipe.readEnd); }, "\x01",
            [](Devices& d) { d.pipe.writeEnd.reset(); }, 1 },
        GoneCase { "ErrorWithoutData", [](Devices& d) { return std::move(d.pipe.writeEnd); }, "",
            [](Devices& d) { d.pipe.readEnd.reset(); }, 0 },
        // Readable, and the read gives nothing.
        GoneCase { "ReadOfNothing", [](Devices& d) { return std::move(d.pair.device); }, "",
            [](Devices& d) { d.pair.peer.reset(); }, 0 },
        GoneCase { "NeverOpened", [](Devices&) { return platform::UniqueFd(); }, "", [](Devices&) {}, 0 }),
    [](const ::testing::TestParamInfo<GoneCase>& info) { return std::string(info.param.name); });

TEST(ReaderThread, StartsAgainAfterAStop)
{
    hid::ReaderThread reader;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        devicetest::SocketPair pair;
        std::atomic<unsigned> reads { 0 };
        ASSERT_TRUE(reader.Start(std::move(pair.device), [&](int fd) {
            char buffer[8];
            if (::read(fd, buffer, sizeof buffer) <= 0)
                return hid::ReadResult::Gone;
            ++reads;
            return hid::ReadResult::Ok;
        }));
        EXPECT_FALSE(reader.Start(platform::UniqueFd(), [](int) { return hid::ReadResult::Ok; }))
            << "one thread at a time";
        ASSERT_TRUE(pair.Send("x"));
        ASSERT_TRUE(testsupport::WaitFor([&] { return reads.load() == 1; }));
        EXPECT_FALSE(reader.DeviceGone());
        reader.Stop();
        EXPECT_FALSE(reader.Running());
    }
}

} // namespace
