// The module started where the notification object cannot be made (off the
// user-interface thread): the monitor still reads, but nothing reaches the flag.
// A test program of its own: the module's state lives for the whole process.
#include "button/ButtonMonitor.h"
#include "platform/DebugOut.h"
#include "tests/hid/FakeSysfs.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

TEST(ButtonStartNoWindowTest, ReportsAreReadButTheFlagIsNeverSet)
{
    testsupport::TempDir dir;
    fakesys::Tree tree(dir.path());
    const std::vector<std::uint8_t> oneButton
        = { 0x75, 0x01, 0x95, 0x01, 0x81, 0x02, 0x75, 0x07, 0x81, 0x03 };
    tree.AddHidraw(0, static_cast<std::uint16_t>(kButtonVendorId),
        static_cast<std::uint16_t>(kButtonProductId), oneButton, true, std::string("\x01", 1));
    SetButtonDiscoveryRootsForTesting(tree.sys(), tree.dev());

    std::mutex mutex;
    std::vector<std::string> texts;
    platform::SetDebugTap([&](const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(text);
    });
    int flag = 0;
    g_pButtonFlag = &flag;
    std::thread([] { StartButtonPressDetection(); }).join();
    platform::SetDebugTap(nullptr);

    EXPECT_EQ(texts,
        (std::vector<std::string> { "In StartButtonPressDetection(), in DLL\n",
            "In StartButtonPressDetection(), could not create hidden window\n" }));
    EXPECT_EQ(ButtonNotifyWindow(), nullptr);
    ButtonDetectionMonitor* monitor = ButtonMonitor();
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(monitor->HasThread());
    ASSERT_TRUE(testsupport::WaitFor([&] { return monitor->ReportCount() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(flag, 0);
    g_pButtonFlag = nullptr;
}

} // namespace
