// The hidraw layer: uevent parsing, listing the class in index order, reading the
// report descriptor.
#include "platform/hid/Hidraw.h"
#include "platform/hid/Sysfs.h"
#include "tests/hid/FakeSysfs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// One uevent text with the result ParseHidId should give for it. The bus, vendor and product
// fields are checked only when valid is true.
struct HidIdCase {
    const char* uevent;
    bool valid;
    std::uint32_t bus, vendor, product;
};

class ParseHidIdTest : public ::testing::TestWithParam<HidIdCase> { };

TEST_P(ParseHidIdTest, ReadsBusVendorAndProduct)
{
    const HidIdCase& c = GetParam();
    const auto id = hid::ParseHidId(c.uevent);
    // ASSERT ends the case on a mismatch, so the dereferences below never touch an empty optional.
    // Printing the uevent names the failing case.
    ASSERT_EQ(id.has_value(), c.valid) << c.uevent;
    if (c.valid) {
        EXPECT_EQ(id->bus, c.bus);
        EXPECT_EQ(id->vendor, c.vendor);
        EXPECT_EQ(id->product, c.product);
    }
}

// HID_ID may stand anywhere in the text, with or without a trailing newline, and in either hex
// case. The bus is hex too: 0018 gives 0x18. The text is rejected without the key, with only two
// fields, with the non-hex digit G, with an empty middle field, when the key only ends in HID_ID,
// and when the text is empty.
INSTANTIATE_TEST_SUITE_P(Uevents, ParseHidIdTest,
    ::testing::Values(HidIdCase { "DRIVER=hid-generic\nHID_ID=0003:00001209:00007B01\nHID_NAME=x\n", true, 3,
                          0x1209, 0x7B01 },
        HidIdCase { "HID_ID=0005:0000046d:0000b342", true, 5, 0x046D, 0xB342 },
        HidIdCase { "HID_NAME=x\nHID_ID=0018:000004F3:00000C4B\n", true, 0x18, 0x04F3, 0x0C4B },
        HidIdCase { "HID_NAME=no id here\n", false, 0, 0, 0 },
        HidIdCase { "HID_ID=0003:00001209\n", false, 0, 0, 0 },
        HidIdCase { "HID_ID=0003:0000120G:00007B01\n", false, 0, 0, 0 },
        HidIdCase { "HID_ID=0003::00007B01\n", false, 0, 0, 0 },
        HidIdCase { "XHID_ID=0003:00001209:00007B01\n", false, 0, 0, 0 }, HidIdCase { "", false, 0, 0, 0 }));

// Only "hidraw" followed by decimal digits gives an index. The last name has eleven digits,
// 12345678901, which is above 2^32, and it must be refused rather than wrap.
TEST(HidrawIndexTest, AcceptsOnlyHidrawNames)
{
    EXPECT_EQ(hid::HidrawIndex("hidraw0"), 0u);
    EXPECT_EQ(hid::HidrawIndex("hidraw12"), 12u);
    EXPECT_FALSE(hid::HidrawIndex("hidraw"));
    EXPECT_FALSE(hid::HidrawIndex("hidraw1a"));
    EXPECT_FALSE(hid::HidrawIndex("."));
    EXPECT_FALSE(hid::HidrawIndex("hiddev0"));
    EXPECT_FALSE(hid::HidrawIndex("hidraw12345678901"));
}

// NAME is a suffix of DEVNAME but must not match it: only a whole key before '=' counts.
TEST(UeventValueTest, FindsWholeKeysOnly)
{
    const std::string uevent = "MAJOR=241\nMINOR=3\nDEVNAME=hidraw3\n";
    EXPECT_EQ(hid::UeventValue(uevent, "DEVNAME"), std::string("hidraw3"));
    EXPECT_EQ(hid::UeventValue(uevent, "MINOR"), std::string("3"));
    EXPECT_FALSE(hid::UeventValue(uevent, "NAME"));
}

// Each test gets a fresh temporary root. tree is declared after dir, so it is built from a path
// that already exists.
class EnumerateHidrawTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    fakesys::Tree tree { dir.path() };
};

// The nodes are added as 10, 2, 1 and must come back in numeric order, so hidraw10 follows
// hidraw2. Plain name order would put hidraw10 between hidraw1 and hidraw2.
TEST_F(EnumerateHidrawTest, ListsByNumericIndexWithIdsAndNodes)
{
    tree.AddHidraw(10, 0x1209, 0x7B01, { 0x05, 0x01 });
    tree.AddHidraw(2, 0x046D, 0xC52B, { 0x05, 0x01 });
    // With an empty descriptor there is no report_descriptor file, yet the node is still listed.
    tree.AddHidraw(1, 0x1209, 0x0001, {});
    const hid::HidrawList list = hid::EnumerateHidraw(tree.sys(), tree.dev());
    ASSERT_EQ(list.status, hid::EnumStatus::Ok);
    ASSERT_EQ(list.nodes.size(), 3u);
    EXPECT_EQ(list.nodes[0].name, "hidraw1");
    EXPECT_EQ(list.nodes[1].name, "hidraw2");
    EXPECT_EQ(list.nodes[2].name, "hidraw10");
    EXPECT_EQ(list.nodes[2].devicePath, tree.dev() + "/hidraw10");
    // id is optional. It is present here because the HID device's uevent was written.
    ASSERT_TRUE(list.nodes[1].id);
    EXPECT_EQ(list.nodes[1].id->vendor, 0x046Du);
    EXPECT_EQ(list.nodes[1].id->product, 0xC52Bu);
}

// A class folder that exists but has no entries is Ok with no nodes, unlike NoClass.
TEST_F(EnumerateHidrawTest, EmptyClassIsNoDevice)
{
    tree.AddEmptyHidrawClass();
    const hid::HidrawList list = hid::EnumerateHidraw(tree.sys(), tree.dev());
    EXPECT_EQ(list.status, hid::EnumStatus::Ok);
    EXPECT_TRUE(list.nodes.empty());
}

TEST_F(EnumerateHidrawTest, MissingClassIsNoClass)
{
    // Nothing was added, so <sys>/class/hidraw is missing altogether.
    EXPECT_EQ(hid::EnumerateHidraw(tree.sys(), tree.dev()).status, hid::EnumStatus::NoClass);
}

TEST_F(EnumerateHidrawTest, ClassThatCannotBeListedFails)
{
    // A class path that is not a directory makes opendir() fail (ENOTDIR), as an
    // unreadable class would for a user other than root.
    fakesys::WriteFile(tree.sys() + "/class/hidraw", "not a folder");
    const hid::HidrawList list = hid::EnumerateHidraw(tree.sys(), tree.dev());
    EXPECT_EQ(list.status, hid::EnumStatus::Failed);
    // A failed listing carries a nonzero error code alongside the Failed status.
    EXPECT_NE(list.error, 0);
}

TEST_F(EnumerateHidrawTest, UnreadableHidUeventLeavesTheIdOut)
{
    tree.AddHidraw(0, 0x1209, 0x7B01, {});
    // Without the HID device's uevent the node is still listed, only without an id.
    std::remove((tree.sys() + "/class/hidraw/hidraw0/device/uevent").c_str());
    const hid::HidrawList list = hid::EnumerateHidraw(tree.sys(), tree.dev());
    ASSERT_EQ(list.nodes.size(), 1u);
    EXPECT_FALSE(list.nodes[0].id);
}

TEST_F(EnumerateHidrawTest, DescriptorComesFromSysfsFirst)
{
    const std::vector<std::uint8_t> descriptor = { 0x06, 0x00, 0xFF, 0x09, 0x01 };
    tree.AddHidraw(0, 0x1209, 0x7B01, descriptor);
    const hid::HidrawList list = hid::EnumerateHidraw(tree.sys(), tree.dev());
    ASSERT_EQ(list.nodes.size(), 1u);
    // <dev>/hidraw0 is an ordinary file holding nodeBytes, so it opens even though no hidraw ioctl
    // works on it.
    const platform::UniqueFd fd = hid::OpenHidraw(list.nodes[0].devicePath);
    ASSERT_TRUE(fd);
    // The descriptor equals the sysfs copy, so the ioctl, which would fail on this plain file, was
    // not needed.
    EXPECT_EQ(hid::ReadReportDescriptor(list.nodes[0], fd.get()), descriptor);
}

TEST_F(EnumerateHidrawTest, WithoutSysfsCopyTheIoctlOfAPlainFileFails)
{
    tree.AddHidraw(0, 0x1209, 0x7B01, {});
    const hid::HidrawList list = hid::EnumerateHidraw(tree.sys(), tree.dev());
    ASSERT_EQ(list.nodes.size(), 1u);
    const platform::UniqueFd fd = hid::OpenHidraw(list.nodes[0].devicePath);
    ASSERT_TRUE(fd);
    // With no sysfs copy the fallback ioctl fails on the plain file and the result is empty. An fd
    // of -1 gives no descriptor either.
    EXPECT_FALSE(hid::ReadReportDescriptor(list.nodes[0], fd.get()));
    EXPECT_FALSE(hid::ReadReportDescriptor(list.nodes[0], -1));
}

TEST_F(EnumerateHidrawTest, MissingNodeCannotBeOpened)
{
    // withNode false writes the sysfs entry but no file in dev, so the open fails.
    tree.AddHidraw(0, 0x1209, 0x7B01, {}, false);
    EXPECT_FALSE(hid::OpenHidraw(tree.dev() + "/hidraw0"));
}

} // namespace
