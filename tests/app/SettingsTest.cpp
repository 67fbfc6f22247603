// The settings file: defaults, value forms, the camera table and the write order.
#include "app/settings/Settings.h"
#include "capture/CameraProperties.h"
#include "platform/Ini.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        capture::ResetCameraProperties();
        path = dir.file("Trelvix.ini");
        settings::SetSettingsPathForTesting(path);
    }
    void TearDown() override
    {
        settings::SetSettingsPathForTesting("");
        capture::ResetCameraProperties();
    }

    testsupport::TempDir dir;
    std::string path;
};

const std::vector<std::pair<int, int>> kDefaultTable
    = { { 70, 2 }, { 2, 2 }, { 50, 2 }, { 2, 2 }, { 3, 2 }, { 1, 2 }, { -1, 2 } };

std::vector<std::pair<int, int>> TablePairs()
{
    std::vector<std::pair<int, int>> pairs;
    for (const capture::CameraProperty& p : capture::g_cameraProperties)
        pairs.emplace_back(p.value, p.flags);
    return pairs;
}

TEST_F(Settings, DefaultPathIsTheWorkingFolder)
{
    settings::SetSettingsPathForTesting("");
    EXPECT_EQ(settings::SettingsPath(), "./Trelvix.ini");
    settings::SetSettingsPathForTesting(path);
    EXPECT_EQ(settings::SettingsPath(), path);
}

TEST_F(Settings, FirstRunGivesTheDefaultsAndCreatesNoFile)
{
    const std::string desktop
        = QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)).toStdString();
    EXPECT_EQ(settings::DesktopFolder(), desktop);

    const settings::CaptureSection s = settings::ReadCaptureSection();
    EXPECT_EQ(s.saveFolder, desktop);
    EXPECT_EQ(s.compFolder, desktop);
    EXPECT_EQ(s.titleBar, 0);
    EXPECT_EQ(s.dontAsk, 0);
    EXPECT_EQ(s.keepAspect, 0);
    EXPECT_EQ(s.showComment, 0);

    settings::ReadCameraSections();
    EXPECT_EQ(TablePairs(), kDefaultTable);

    int width = 0;
    int height = 0;
    std::string device;
    settings::ReadFormatAndDevice(width, height, device);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(device, "Korvix Q9");

    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
}

TEST_F(Settings, CameraTableNamesAndInterfaces)
{
    const char* names[]
        = { "Brightness", "Contrast", "Saturation", "Sharpness", "Gamma", "WhiteBalance", "Exposure" };
    const int ifaces[] = { 0, 0, 0, 0, 0, 0, 1 };
    const int properties[] = { 0, 1, 3, 4, 5, 7, 4 };
    for (int i = 0; i < capture::kCameraPropertyCount; ++i) {
        EXPECT_STREQ(capture::g_cameraProperties[i].name, names[i]);
        EXPECT_EQ(capture::g_cameraProperties[i].iface, ifaces[i]);
        EXPECT_EQ(capture::g_cameraProperties[i].property, properties[i]);
    }
}

TEST_F(Settings, WriteCaptureSectionWritesAllSixKeysInOrder)
{
    settings::CaptureSection s;
    s.saveFolder = "/home/me/Pictures";
    s.compFolder = "/home/me/Compare";
    s.titleBar = 1;
    s.dontAsk = 0;
    s.keepAspect = 5; // any nonzero field is TRUE
    s.showComment = 0;
    settings::WriteCaptureSection(s);
    EXPECT_EQ(ReadFileBytes(path),
        "[CAPTURE]\n"
        "SAVE_FOLDER=/home/me/Pictures\n"
        "COMP_FOLDER=/home/me/Compare\n"
        "TITLE_BAR=TRUE\n"
        "DONT_ASK=FALSE\n"
        "KEEP_ASPECT=TRUE\n"
        "SHOW_COMMENT=FALSE\n");

    const settings::CaptureSection back = settings::ReadCaptureSection();
    EXPECT_EQ(back.saveFolder, s.saveFolder);
    EXPECT_EQ(back.compFolder, s.compFolder);
    EXPECT_EQ(back.titleBar, 1);
    EXPECT_EQ(back.dontAsk, 0);
    EXPECT_EQ(back.keepAspect, 1);
    EXPECT_EQ(back.showComment, 0);
}

TEST_F(Settings, LowerCaseTrueReadsFalseAndIsRewrittenFalse)
{
    WriteFileBytes(path, "[CAPTURE]\r\nTITLE_BAR=true\r\nDONT_ASK=1\r\nKEEP_ASPECT=TRUE\r\n");
    settings::CaptureSection s = settings::ReadCaptureSection();
    EXPECT_EQ(s.titleBar, 0);
    EXPECT_EQ(s.dontAsk, 0);
    EXPECT_EQ(s.keepAspect, 1);
    settings::WriteCaptureSection(s);
    const std::string desktop = settings::DesktopFolder();
    EXPECT_EQ(ReadFileBytes(path),
        "[CAPTURE]\r\nTITLE_BAR=FALSE\r\nDONT_ASK=FALSE\r\nKEEP_ASPECT=TRUE\r\n"
        "SAVE_FOLDER="
            + desktop + "\r\nCOMP_FOLDER=" + desktop + "\r\nSHOW_COMMENT=FALSE\r\n");
}

TEST_F(Settings, CameraSectionsRead)
{
    WriteFileBytes(path,
        "[Brightness]\nValue=abc\nFlags=1\n"
        "[Exposure]\nValue=-6\n"
        "[gamma]\nvalue= 42 \n"
        "[Unrelated]\nValue=9\n");
    settings::ReadCameraSections();
    EXPECT_EQ(TablePairs(),
        (std::vector<std::pair<int, int>> {
            { 0, 1 }, { 2, 2 }, { 50, 2 }, { 2, 2 }, { 42, 2 }, { 1, 2 }, { -6, 2 } }));
}

TEST_F(Settings, MissingKeysKeepTheTablesCurrentNumbers)
{
    capture::g_cameraProperties[1].value = 17;
    capture::g_cameraProperties[1].flags = 1;
    WriteFileBytes(path, "[Contrast]\n; nothing here\n");
    settings::ReadCameraSections();
    EXPECT_EQ(capture::g_cameraProperties[1].value, 17);
    EXPECT_EQ(capture::g_cameraProperties[1].flags, 1);
}

TEST_F(Settings, CameraSectionsRoundTripWithNegativeNumbers)
{
    capture::g_cameraProperties[6].value = -11;
    capture::g_cameraProperties[6].flags = 1;
    capture::g_cameraProperties[0].value = INT_MIN;
    settings::WriteCameraSections();
    const std::string text = ReadFileBytes(path);
    EXPECT_EQ(text.rfind("[Brightness]\nValue=-2147483648\nFlags=2\n[Contrast]\nValue=2\nFlags=2\n", 0), 0u);
    EXPECT_NE(text.find("[Exposure]\nValue=-11\nFlags=1\n"), std::string::npos);

    const auto written = TablePairs();
    capture::ResetCameraProperties();
    settings::ReadCameraSections();
    EXPECT_EQ(TablePairs(), written);
}

TEST_F(Settings, FormatAndDeviceRoundTrip)
{
    settings::WriteFormatAndDevice(1280, 960, "Korvix Q9");
    EXPECT_EQ(ReadFileBytes(path), "[Q9Format]\nWidth=1280\nHeight=960\n[VideoDevice]\nName=Korvix Q9\n");
    int width = 0;
    int height = 0;
    std::string device;
    settings::ReadFormatAndDevice(width, height, device);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 960);
    EXPECT_EQ(device, "Korvix Q9");
}

TEST_F(Settings, LongDeviceNameIsCutTo31)
{
    const std::string forty = "0123456789012345678901234567890123456789";
    WriteFileBytes(path, "[VideoDevice]\nName=" + forty + "\n");
    int width = 0;
    int height = 0;
    std::string device;
    settings::ReadFormatAndDevice(width, height, device);
    EXPECT_EQ(device, forty.substr(0, 31));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);

    settings::WriteFormatAndDevice(640, 480, forty);
    EXPECT_EQ(platform::GetPrivateProfileString("VideoDevice", "Name", "", 1024, path), forty.substr(0, 31));
}

TEST_F(Settings, UnwritableFileIsIgnored)
{
    settings::SetSettingsPathForTesting(dir.file("missing-folder/Trelvix.ini"));
    settings::WriteCaptureSection(settings::CaptureSection());
    settings::WriteCameraSections();
    settings::WriteFormatAndDevice(1, 2, "x");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("missing-folder"))));
}

// The settings file as people leave it, through the program's reads and writes:
// a FIFO is read as missing without waiting for a writer, and neither it nor a
// read-only file is written.
TEST_F(Settings, AFifoOrAReadOnlyFileIsLeftAsItIs)
{
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    EXPECT_EQ(testsupport::RunInChild([] {
        const settings::CaptureSection s = settings::ReadCaptureSection();
        settings::WriteCaptureSection(s);
        int width = 0;
        int height = 0;
        std::string device;
        settings::ReadFormatAndDevice(width, height, device);
        return s.saveFolder == settings::DesktopFolder() && s.titleBar == 0 && width == 640 && height == 480
            && device == "Korvix Q9";
    }),
        true);
    struct stat info { };
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(::unlink(path.c_str()), 0);

    WriteFileBytes(path, "[CAPTURE]\nTITLE_BAR=TRUE\n");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    settings::CaptureSection s = settings::ReadCaptureSection();
    EXPECT_EQ(s.titleBar, 1);
    s.titleBar = 0;
    settings::WriteCaptureSection(s);
    settings::WriteFormatAndDevice(800, 600, "Korvix Q9");
    EXPECT_EQ(ReadFileBytes(path), "[CAPTURE]\nTITLE_BAR=TRUE\n");
    EXPECT_EQ(settings::ReadCaptureSection().titleBar, 1);
}

TEST_F(Settings, WorkingFolderDecidesTheFile)
{
    settings::SetSettingsPathForTesting("");
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    settings::WriteFormatAndDevice(800, 600, "Korvix Q9");
    ASSERT_EQ(::chdir(old), 0);
    EXPECT_EQ(platform::GetPrivateProfileString("Q9Format", "Width", "", 32, path), "800");
}

// ---- value forms ---------------------------------------------------------------

struct IntCase {
    const char* text;
    int expected;
};

class ParseIntTable : public ::testing::TestWithParam<IntCase> { };

TEST_P(ParseIntTable, CStyleDecimalPrefix)
{
    EXPECT_EQ(settings::ParseInt(GetParam().text), GetParam().expected) << GetParam().text;
}

const IntCase kIntCases[] = {
    { "0", 0 },
    { "640", 640 },
    { "-1", -1 },
    { "+12", 12 },
    { "  42", 42 },
    { "\t-7x", -7 },
    { "12abc", 12 },
    { "abc", 0 },
    { "", 0 },
    { "-", 0 },
    { "- 5", 0 },
    { "0x10", 0 },
    { "3.9", 3 },
    { "007", 7 },
    { "2147483647", INT_MAX },
    { "-2147483648", INT_MIN },
    { "2147483648", INT_MAX },
    { "-2147483649", INT_MIN },
    { "99999999999999999999999999", INT_MAX },
    { "-99999999999999999999999999", INT_MIN },
};

INSTANTIATE_TEST_SUITE_P(Table, ParseIntTable, ::testing::ValuesIn(kIntCases));

struct BoolCase {
    const char* text;
    bool expected;
};

class ParseBoolTable : public ::testing::TestWithParam<BoolCase> { };

TEST_P(ParseBoolTable, OnlyExactTrue)
{
    EXPECT_EQ(settings::ParseBool(GetParam().text), GetParam().expected) << GetParam().text;
}

const BoolCase kBoolCases[] = {
    { "TRUE", true },
    { "true", false },
    { "True", false },
    { "1", false },
    { "FALSE", false },
    { "", false },
    { "TRUE ", false },
    { "TRUEX", false },
};

INSTANTIATE_TEST_SUITE_P(Table, ParseBoolTable, ::testing::ValuesIn(kBoolCases));

} // namespace
