// Discovery of the capture button over a fake sysfs tree and fake device nodes.
#include "button/HIDUtilities.h"
#include "platform/Prompts.h"
#include "tests/hid/FakeSysfs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// One button bit, no report ids: 2-byte reports.
const std::vector<std::uint8_t> kOneButton = { 0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x01, 0x95, 0x01,
    0x81, 0x02, 0x75, 0x07, 0x81, 0x03, 0xC0 };
// Report id 1 with 8 bytes: 9-byte reports.
const std::vector<std::uint8_t> kEightBytesWithId = { 0x85, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02 };

// The compiled-in ids are narrowed to the 16 bits that AddHidraw writes into the fake tree.
const std::uint16_t kVendor = static_cast<std::uint16_t>(kButtonVendorId);
const std::uint16_t kProduct = static_cast<std::uint16_t>(kButtonProductId);

class HIDUtilitiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every prompt is recorded and answered Ok instead of waiting for a user. TearDown drops
        // the script so later tests do not append to a destroyed fixture.
        prompts::SetScript([this](const prompts::Prompt& prompt, QString*) {
            shown.push_back(prompt);
            return prompts::Ok;
        });
    }
    void TearDown() override { prompts::ClearScript(); }

    testsupport::TempDir dir;
    fakesys::Tree tree { dir.path() };
    std::vector<prompts::Prompt> shown;
};

TEST_F(HIDUtilitiesTest, IdsAreTheCompiledInOnes)
{
    // Before any search the object holds only the compiled-in ids: no path, report length 0 and no
    // open device.
    HIDUtilities utilities(tree.sys(), tree.dev());
    EXPECT_EQ(utilities.VendorId(), TRELVIX_BUTTON_VENDOR_ID);
    EXPECT_EQ(utilities.ProductId(), TRELVIX_BUTTON_PRODUCT_ID);
    EXPECT_TRUE(utilities.DevicePath().empty());
    EXPECT_EQ(utilities.InputReportLength(), 0);
    EXPECT_FALSE(utilities.HasDevice());
}

TEST_F(HIDUtilitiesTest, NoHidDevicesIsNoDeviceWithoutMessage)
{
    // An existing but empty hidraw class is simply no device; no message is shown.
    tree.AddEmptyHidrawClass();
    HIDUtilities utilities(tree.sys(), tree.dev());
    EXPECT_FALSE(utilities.FindDeviceAndAssignDeviceName());
    EXPECT_TRUE(utilities.DevicePath().empty());
    EXPECT_FALSE(utilities.HasDevice());
    EXPECT_TRUE(shown.empty());
}

TEST_F(HIDUtilitiesTest, NoHidrawClassIsNoDeviceWithoutMessage)
{
    // A missing class is treated like an empty one.
    HIDUtilities utilities(tree.sys(), tree.dev());
    EXPECT_FALSE(utilities.FindDeviceAndAssignDeviceName());
    EXPECT_TRUE(utilities.DevicePath().empty());
    EXPECT_TRUE(shown.empty());
}

TEST_F(HIDUtilitiesTest, ClassThatCannotBeListedShowsTheMessage)
{
    // As root an unreadable folder is still readable, so the class is made a
    // plain file: opendir() then fails with ENOTDIR, as it fails with EACCES for
    // an ordinary user on an unreadable class.
    fakesys::WriteFile(tree.sys() + "/class/hidraw", "");
    HIDUtilities utilities(tree.sys(), tree.dev());
    EXPECT_FALSE(utilities.FindDeviceAndAssignDeviceName());
    EXPECT_TRUE(utilities.DevicePath().empty());
    // The listing failure shows exactly one debug message box with an Ok button.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, prompts::Kind::MessageBox);
    EXPECT_EQ(shown[0].text, QStringLiteral("FindDeviceAndAssignDeviceName:: ERROR - SetupDiGetClassDevs"));
    EXPECT_EQ(shown[0].caption, QStringLiteral("debug"));
    EXPECT_EQ(shown[0].buttons, prompts::Buttons::Ok);
}

struct MismatchCase {
    const char* name;
    std::uint16_t vendor;
    std::uint16_t product;
};

class IdMismatchTest : public HIDUtilitiesTest, public ::testing::WithParamInterface<MismatchCase> { };

TEST_P(IdMismatchTest, OneIdRightIsNoMatch)
{
    // A device is taken only when both vendor and product match, so one right id or swapped ids
    // find nothing.
    tree.AddHidraw(0, GetParam().vendor, GetParam().product, kOneButton);
    HIDUtilities utilities(tree.sys(), tree.dev());
    EXPECT_FALSE(utilities.FindDeviceAndAssignDeviceName());
    EXPECT_TRUE(utilities.DevicePath().empty());
    EXPECT_FALSE(utilities.HasDevice());
    EXPECT_TRUE(shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Ids, IdMismatchTest,
    ::testing::Values(
        MismatchCase { "VendorRightProductWrong", kVendor, static_cast<std::uint16_t>(kProduct + 1) },
        MismatchCase { "ProductRightVendorWrong", static_cast<std::uint16_t>(kVendor + 1), kProduct },
        MismatchCase { "Swapped", kProduct, kVendor }),
    [](const ::testing::TestParamInfo<MismatchCase>& info) { return info.param.name; });

TEST_F(HIDUtilitiesTest, MatchKeepsPathLengthAndOpenHandle)
{
    // hidraw0 has another vendor's ids and is passed over. The match keeps hidraw3's path, the
    // report length from its descriptor and an open handle, and CloseDevice releases that handle.
    tree.AddHidraw(0, 0x046D, 0xC52B, kEightBytesWithId);
    tree.AddHidraw(3, kVendor, kProduct, kOneButton);
    HIDUtilities utilities(tree.sys(), tree.dev());
    ASSERT_TRUE(utilities.FindDeviceAndAssignDeviceName());
    EXPECT_EQ(utilities.DevicePath(), tree.dev() + "/hidraw3");
    EXPECT_EQ(utilities.InputReportLength(), 2);
    EXPECT_FALSE(utilities.UsesReportIds());
    EXPECT_TRUE(utilities.HasDevice());
    utilities.CloseDevice();
    EXPECT_FALSE(utilities.HasDevice());
    EXPECT_TRUE(shown.empty());
}

TEST_F(HIDUtilitiesTest, FirstInterfaceByNumericIndexWins)
{
    // Directory order may put hidraw10 before hidraw2; the index decides.
    tree.AddHidraw(10, kVendor, kProduct, kOneButton);
    tree.AddHidraw(2, kVendor, kProduct, kEightBytesWithId);
    HIDUtilities utilities(tree.sys(), tree.dev());
    // hidraw2 wins, so its length of 9 and its report ids are reported rather than hidraw10's 2
    // and no ids.
    ASSERT_TRUE(utilities.FindDeviceAndAssignDeviceName());
    EXPECT_EQ(utilities.DevicePath(), tree.dev() + "/hidraw2");
    EXPECT_EQ(utilities.InputReportLength(), 9);
    EXPECT_TRUE(utilities.UsesReportIds());
}

TEST_F(HIDUtilitiesTest, InterfaceThatCannotBeOpenedIsSkipped)
{
    // Interface 1 has a sysfs entry but no device node; failing to open it moves the search on to
    // interface 4.
    tree.AddHidraw(1, kVendor, kProduct, kEightBytesWithId, /*withNode=*/false);
    tree.AddHidraw(4, kVendor, kProduct, kOneButton);
    HIDUtilities utilities(tree.sys(), tree.dev());
    ASSERT_TRUE(utilities.FindDeviceAndAssignDeviceName());
    EXPECT_EQ(utilities.DevicePath(), tree.dev() + "/hidraw4");
    EXPECT_EQ(utilities.InputReportLength(), 2);
}

TEST_F(HIDUtilitiesTest, OnlyInterfaceThatCannotBeOpenedIsNoDevice)
{
    tree.AddHidraw(1, kVendor, kProduct, kOneButton, /*withNode=*/false);
    HIDUtilities utilities(tree.sys(), tree.dev());
    // When no matching interface opens, the search fails and keeps no path or handle.
    EXPECT_FALSE(utilities.FindDeviceAndAssignDeviceName());
    EXPECT_TRUE(utilities.DevicePath().empty());
    EXPECT_FALSE(utilities.HasDevice());
}

TEST_F(HIDUtilitiesTest, UnreadableDescriptorGivesNoReportLength)
{
    // An empty descriptor still counts as a found and opened device; only the report length stays
    // 0.
    tree.AddHidraw(0, kVendor, kProduct, {});
    HIDUtilities utilities(tree.sys(), tree.dev());
    ASSERT_TRUE(utilities.FindDeviceAndAssignDeviceName());
    EXPECT_EQ(utilities.InputReportLength(), 0);
}

TEST_F(HIDUtilitiesTest, SecondSearchAfterUnplugForgetsTheFirstResult)
{
    tree.AddHidraw(0, kVendor, kProduct, kOneButton);
    HIDUtilities utilities(tree.sys(), tree.dev());
    ASSERT_TRUE(utilities.FindDeviceAndAssignDeviceName());
    // Removing the node mimics an unplug. The second search must clear the path, length and handle
    // left by the first success.
    std::remove((tree.dev() + "/hidraw0").c_str());
    EXPECT_FALSE(utilities.FindDeviceAndAssignDeviceName());
    EXPECT_TRUE(utilities.DevicePath().empty());
    EXPECT_EQ(utilities.InputReportLength(), 0);
    EXPECT_FALSE(utilities.HasDevice());
}

} // namespace
