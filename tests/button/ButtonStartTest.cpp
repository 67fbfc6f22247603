// The module's entry point, once and twice, over a fake tree whose button node is
// a plain file holding one press report (no report ids, so no id byte). A test
// program of its own: the module's state lives for the whole process.
#include "button/ButtonMonitor.h"
#include "platform/DebugOut.h"
#include "platform/Prompts.h"
#include "tests/hid/FakeSysfs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

const char* kStartText = "In StartButtonPressDetection(), in DLL\n";

class DebugTexts {
public:
    DebugTexts()
    {
        platform::SetDebugTap([this](const std::string& text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_texts.push_back(text);
        });
    }
    ~DebugTexts() { platform::SetDebugTap(nullptr); }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_texts, {});
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

TEST(ButtonStartTest, FirstStartRunsTheModuleAndASecondOnlyWritesTheText)
{
    testsupport::TempDir dir;
    fakesys::Tree tree(dir.path());
    const std::vector<std::uint8_t> oneButton
        = { 0x75, 0x01, 0x95, 0x01, 0x81, 0x02, 0x75, 0x07, 0x81, 0x03 };
    tree.AddHidraw(0, static_cast<std::uint16_t>(kButtonVendorId),
        static_cast<std::uint16_t>(kButtonProductId), oneButton, true, std::string("\x01", 1));
    SetButtonDiscoveryRootsForTesting(tree.sys(), tree.dev());
    int prompts = 0;
    prompts::SetScript([&](const prompts::Prompt&, QString*) { return ++prompts, prompts::Ok; });
    DebugTexts texts;

    int flag = 0;
    g_pButtonFlag = &flag;
    ASSERT_EQ(ButtonMonitor(), nullptr);
    StartButtonPressDetection();
    EXPECT_EQ(texts.Take(), std::vector<std::string> { kStartText });
    QObject* window = ButtonNotifyWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->objectName(), QStringLiteral("BrixelButtonDLL"));
    ButtonDetectionMonitor* monitor = ButtonMonitor();
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(monitor->HasThread());

    // The press report sets the flag through the notification object.
    EXPECT_TRUE(testsupport::WaitFor([&] { return flag == 1; }));

    StartButtonPressDetection();
    EXPECT_EQ(texts.Take(), std::vector<std::string> { kStartText });
    EXPECT_EQ(ButtonNotifyWindow(), window);
    EXPECT_EQ(ButtonMonitor(), monitor);
    EXPECT_EQ(prompts, 0);

    g_pButtonFlag = nullptr;
    prompts::ClearScript();
}

} // namespace
