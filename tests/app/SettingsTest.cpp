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
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

// Fixture shared by every test below: each test gets a fresh temporary folder and points the
// settings module at a Trelvix.ini inside it that does not exist yet. The camera table is global
// state, so it is reset both before and after each test; without the reset in TearDown, one test's
// values would become the next test's starting table.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        capture::ResetCameraProperties();
        path = dir.file("Trelvix.ini");
        // The path is set after the table is reset, so a test's first read sees both a clean table
        // and no file.
        settings::SetSettingsPathForTesting(path);
    }
    void TearDown() override
    {
        // An empty path makes the module fall back to its default "./Trelvix.ini", as
        // DefaultPathIsTheWorkingFolder checks.
        settings::SetSettingsPathForTesting("");
        capture::ResetCameraProperties();
    }

    // The folder is made when the fixture is built, before SetUp, so path always names a file in
    // an existing folder.
    testsupport::TempDir dir;
    std::string path;
};

// Expected (value, flags) of each table row in table order, Brightness through Exposure. It is
// what ResetCameraProperties leaves and what a read with no file keeps.
const std::vector<std::pair<int, int>> kDefaultTable
    = { { 70, 2 }, { 2, 2 }, { 50, 2 }, { 2, 2 }, { 3, 2 }, { 1, 2 }, { -1, 2 } };

// Copies value and flags of every row in table order, so a whole table compares with one
// EXPECT_EQ. Names and interface columns are left out; CameraTableNamesAndInterfaces checks those.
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
    // The default is relative, so the file it names depends on the working folder at the time of
    // each read or write.
    EXPECT_EQ(settings::SettingsPath(), "./Trelvix.ini");
    settings::SetSettingsPathForTesting(path);
    EXPECT_EQ(settings::SettingsPath(), path);
}

// With no file, each read falls back to its default. Both folders take Qt's desktop location,
// encoded with QFile::encodeName so they match the byte string the module returns. The flags are
// 0, the format is 640x480 and the device is "Korvix Q9".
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

    // Reads alone never create the settings file.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
}

// The table order is fixed, so index i matches names[i]. The property number alone is not unique:
// Sharpness and Exposure both use 4, on interfaces 0 and 1.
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

// On a fresh file the six keys come out in a fixed order with "\n" endings. Any nonzero flag is
// written TRUE and reads back as 1, so keepAspect 5 returns as 1.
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

// Keys already in the file are rewritten in place, in their order and with the file's CRLF
// endings. Missing keys are appended after them in the writer's order. Only exact "TRUE" reads as
// set, so "true" and "1" come back FALSE.
TEST_F(Settings, LowerCaseTrueReadsFalseAndIsRewrittenFalse)
{
    WriteFileBytes(path, "[CAPTURE]\r\nTITLE_BAR=true\r\nDONT_ASK=1\r\nKEEP_ASPECT=TRUE\r\n");
    settings::CaptureSection s = settings::ReadCaptureSection();
    EXPECT_EQ(s.titleBar, 0);
    EXPECT_EQ(s.dontAsk, 0);
    EXPECT_EQ(s.keepAspect, 1);
    settings::WriteCaptureSection(s);
    // SAVE_FOLDER and COMP_FOLDER were absent, so the read gave the desktop default and the write
    // stores it.
    const std::string desktop = settings::DesktopFolder();
    EXPECT_EQ(ReadFileBytes(path),
        "[CAPTURE]\r\nTITLE_BAR=FALSE\r\nDONT_ASK=FALSE\r\nKEEP_ASPECT=TRUE\r\n"
        "SAVE_FOLDER="
            + desktop + "\r\nCOMP_FOLDER=" + desktop + "\r\nSHOW_COMMENT=FALSE\r\n");
}

// Section and key names match regardless of case ([gamma], value), and blanks around a value are
// trimmed (" 42 " gives 42). A non-number parses as 0 ("abc"), and unrelated sections are ignored.
// Exposure has only Value, so its flags stay 2.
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

// A missing key leaves the current table entry alone instead of restoring the default, so 17 and 1
// survive.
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
    // rfind(..., 0) == 0 checks that the file starts with Brightness and then Contrast, so
    // sections follow table order. INT_MIN is written in full.
    EXPECT_EQ(text.rfind("[Brightness]\nValue=-2147483648\nFlags=2\n[Contrast]\nValue=2\nFlags=2\n", 0), 0u);
    EXPECT_NE(text.find("[Exposure]\nValue=-11\nFlags=1\n"), std::string::npos);

    // After a reset, the read must rebuild exactly the written table, so the file alone carries
    // every row.
    const auto written = TablePairs();
    capture::ResetCameraProperties();
    settings::ReadCameraSections();
    EXPECT_EQ(TablePairs(), written);
}

TEST_F(Settings, FormatAndDeviceRoundTrip)
{
    // On a fresh file the format section comes first, then the device section.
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

// A name of 40 characters is cut to its first 31 both when read and when written. Width and height
// fall back to 640x480 because there is no Q9Format section.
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
    // The raw value is read through a 1024-byte buffer, so the cut seen here was made by the
    // writer.
    EXPECT_EQ(platform::GetPrivateProfileString("VideoDevice", "Name", "", 1024, path), forty.substr(0, 31));
}

// Writes into a folder that does not exist do nothing and return normally, and the folder is not
// created.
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
    // The FIFO reads and writes run in a child started by RunInChild, and the child must report
    // true. Defaults everywhere show the FIFO was read as a missing file.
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
    // The path is still a FIFO after the child ends, so the write neither replaced it nor wrote
    // through it.
    struct stat info { };
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(::unlink(path.c_str()), 0);

    // A read-only file is still read (titleBar 1), but every write leaves its bytes unchanged.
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
    // With the default relative path, the file lands in the working folder current at write time.
    // The test changes into the temporary folder, writes, returns, and finds the file at the
    // fixture's path.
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

// ParseInt reads like C: leading blanks, an optional sign, then decimal digits up to the first
// non-digit. No digits gives 0, and out-of-range values clamp to INT_MAX or INT_MIN.
TEST_P(ParseIntTable, CStyleDecimalPrefix)
{
    EXPECT_EQ(settings::ParseInt(GetParam().text), GetParam().expected) << GetParam().text;
}

// Traces: "0x10" stops at the x after 0, giving 0. "- 5" has a blank after the sign, so there are
// no digits and the result is 0. "3.9" stops at the point, giving 3. "2147483648", one past
// INT_MAX, clamps to INT_MAX.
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

// ParseBool neither trims nor folds case: only the exact text "TRUE" is true, so "TRUE " and
// "True" are false.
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

// ---- calibrations ------------------------------------------------------------

std::string Describe(const settings::CalibrationSettings& s)
{
    // Builds one text for a whole CalibrationSettings, so a test compares lists, active index and
    // both flags in a single EXPECT_EQ.
    std::string text = "active " + std::to_string(s.active) + ", bar " + std::to_string(s.scaleBar)
        + ", measure " + std::to_string(s.measure) + ":";
    for (const store::Calibration& c : s.calibrations) {
        char scale[64];
        // %.17g prints enough digits to tell doubles apart, so 7.3 shows as 7.2999999999999998 and
        // any rounding in a round trip becomes visible.
        std::snprintf(scale, sizeof scale, "%.17g", c.micronsPerPixel);
        text += " [" + c.name + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " " + scale
            + "]";
    }
    return text;
}

TEST_F(Settings, CalibrationsRoundTripInSectionsOfTheirOwn)
{
    // With no file the list is empty, active, bar and measure are 0, and no file appears.
    const settings::CalibrationSettings none = settings::ReadCalibrations();
    EXPECT_EQ(Describe(none), "active 0, bar 0, measure 0:");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));

    WriteFileBytes(path, "[CAPTURE]\nTITLE_BAR=TRUE\nKEEP_ASPECT=FALSE\n");
    settings::CalibrationSettings s;
    s.calibrations = { { "1280 x 960", 1280, 960, 0.37 }, { "10x \xC2\xB5", 640, 480, 1.0 / 3.0 } };
    s.active = 2;
    s.scaleBar = 1;
    s.measure = 0;
    // New sections go after the existing ones, numbered from 1, with a Measure section after them.
    // Active counts from 1, so 2 names the second entry.
    settings::WriteCalibrations(s);
    EXPECT_EQ(ReadFileBytes(path),
        "[CAPTURE]\nTITLE_BAR=TRUE\nKEEP_ASPECT=FALSE\n"
        "[Calibration1]\nName=1280 x 960\nWidth=1280\nHeight=960\nMicronsPerPixel=0.37\n"
        "[Calibration2]\nName=10x \xC2\xB5\nWidth=640\nHeight=480\nMicronsPerPixel=0.3333333333333333\n"
        "[Measure]\nActive=2\nScaleBar=TRUE\nMeasure=FALSE\n");
    const settings::CalibrationSettings back = settings::ReadCalibrations();
    EXPECT_EQ(Describe(back), Describe(s));
    // 1/3 is written with enough digits to read back bit for bit.
    EXPECT_EQ(back.calibrations[1].micronsPerPixel, 1.0 / 3.0); // every bit of it

    // Adding one appends a section; the others stay as they were.
    s.calibrations.push_back({ "stage", 1920, 1080, 2.5 });
    s.active = 3;
    s.measure = 1;
    // Calibration3 is new, so it is appended after [Measure], while the sections already present
    // are rewritten in place.
    settings::WriteCalibrations(s);
    EXPECT_EQ(ReadFileBytes(path),
        "[CAPTURE]\nTITLE_BAR=TRUE\nKEEP_ASPECT=FALSE\n"
        "[Calibration1]\nName=1280 x 960\nWidth=1280\nHeight=960\nMicronsPerPixel=0.37\n"
        "[Calibration2]\nName=10x \xC2\xB5\nWidth=640\nHeight=480\nMicronsPerPixel=0.3333333333333333\n"
        "[Measure]\nActive=3\nScaleBar=TRUE\nMeasure=TRUE\n"
        "[Calibration3]\nName=stage\nWidth=1920\nHeight=1080\nMicronsPerPixel=2.5\n");
    EXPECT_EQ(Describe(settings::ReadCalibrations()), Describe(s));

    // Removing the first moves the others up; the last section is emptied and
    // reads as nothing.
    s.calibrations.erase(s.calibrations.begin());
    s.active = 2;
    // After the erase, sections are renumbered from 1 and Active 2 now names "stage". The stale
    // Calibration3 keeps its keys with empty values, which read as an invalid entry and are
    // skipped.
    settings::WriteCalibrations(s);
    EXPECT_EQ(ReadFileBytes(path),
        "[CAPTURE]\nTITLE_BAR=TRUE\nKEEP_ASPECT=FALSE\n"
        "[Calibration1]\nName=10x \xC2\xB5\nWidth=640\nHeight=480\nMicronsPerPixel=0.3333333333333333\n"
        "[Calibration2]\nName=stage\nWidth=1920\nHeight=1080\nMicronsPerPixel=2.5\n"
        "[Measure]\nActive=2\nScaleBar=TRUE\nMeasure=TRUE\n"
        "[Calibration3]\nName=\nWidth=\nHeight=\nMicronsPerPixel=\n");
    EXPECT_EQ(Describe(settings::ReadCalibrations()), Describe(s));

    // The capture section reads as it did.
    const settings::CaptureSection capture = settings::ReadCaptureSection();
    // Calibration writes leave the CAPTURE keys before them untouched.
    EXPECT_EQ(capture.titleBar, 1);
    EXPECT_EQ(capture.keepAspect, 0);
}

TEST_F(Settings, CalibrationsAreWrittenWithAPointAndKeepNamesOnOneLine)
{
    // A newline in a name becomes a blank, and an empty name becomes "W x H". Entries with zero
    // width or a negative scale are dropped before writing, so numbering closes up. Names with
    // outer blanks are quoted so the reader's trimming keeps them.
    settings::CalibrationSettings s;
    s.calibrations = { { "two\nlines", 640, 480, 1234.5 }, { "", 800, 600, 1e-5 }, { "bad", 0, 480, 1.0 },
        { "bad too", 640, 480, -2.0 }, { " padded ", 640, 480, 7.3 } };
    s.active = 5; // the fifth, which is written third
    settings::WriteCalibrations(s);
    EXPECT_EQ(ReadFileBytes(path),
        "[Calibration1]\nName=two lines\nWidth=640\nHeight=480\nMicronsPerPixel=1234.5\n"
        "[Calibration2]\nName=800 x 600\nWidth=800\nHeight=600\nMicronsPerPixel=1e-05\n"
        "[Calibration3]\nName=\" padded \"\nWidth=640\nHeight=480\nMicronsPerPixel=7.3\n"
        "[Measure]\nActive=3\nScaleBar=FALSE\nMeasure=FALSE\n");
    EXPECT_EQ(Describe(settings::ReadCalibrations()),
        "active 3, bar 0, measure 0: [two lines 640x480 1234.5] [800 x 600 800x600 1.0000000000000001e-05]"
        " [ padded  640x480 7.2999999999999998]");
}

// Files as people and other versions may leave them: every section that makes
// sense is read, the rest skipped.
TEST_F(Settings, StrangeCalibrationSectionsReadSanely)
{
    // Each case is a whole file and the text Describe should give after reading it. Active names a
    // file section number that maps to its position in the read list; if that section is absent or
    // skipped, active is 0. For example, Active=7 with sections 2 and 7 gives active 2.
    const struct {
        const char* what;
        std::string file;
        std::string read;
    } kCases[] = {
        { "missing keys",
            "[Calibration1]\nName=no scale\nWidth=640\nHeight=480\n"
            "[Calibration2]\nWidth=640\nHeight=480\nMicronsPerPixel=2\n"
            "[Calibration3]\nName=no height\nWidth=640\nMicronsPerPixel=2\n"
            "[Measure]\nActive=2\n",
            "active 1, bar 0, measure 0: [640 x 480 640x480 2]" },
        { "not numbers",
            "[Calibration1]\nName=a\nWidth=wide\nHeight=480\nMicronsPerPixel=2\n"
            "[Calibration2]\nName=b\nWidth=640\nHeight=480\nMicronsPerPixel=two\n"
            "[Calibration3]\nName=c\nWidth=640\nHeight=480\nMicronsPerPixel=2,5\n"
            "[Calibration4]\nName=d\nWidth=640\nHeight=480\nMicronsPerPixel=nan\n"
            "[Calibration5]\nName=e\nWidth=640\nHeight=480\nMicronsPerPixel=inf\n"
            "[Calibration6]\nName=f\nWidth=640\nHeight=480\nMicronsPerPixel=1e999\n"
            "[Calibration7]\nName=g\nWidth=640\nHeight=480\nMicronsPerPixel=\" 2.5 \"\n"
            "[Measure]\nActive=seven\nScaleBar=1\nMeasure=TRUE\n",
            "active 0, bar 0, measure 1: [g 640x480 2.5]" },
        { "zero, negative and absurd",
            "[Calibration1]\nName=zero\nWidth=640\nHeight=480\nMicronsPerPixel=0\n"
            "[Calibration2]\nName=negative\nWidth=640\nHeight=480\nMicronsPerPixel=-2\n"
            "[Calibration3]\nName=huge\nWidth=99999999999\nHeight=480\nMicronsPerPixel=2\n"
            "[Calibration4]\nName=negative size\nWidth=-640\nHeight=-480\nMicronsPerPixel=2\n"
            "[Calibration5]\nName=just fits\nWidth=65535\nHeight=1\nMicronsPerPixel=1e-300\n"
            "[Calibration6]\nName=too tall\nWidth=1\nHeight=65536\nMicronsPerPixel=1\n"
            "[Measure]\nActive=5\n",
            "active 1, bar 0, measure 0: [just fits 65535x1 1e-300]" },
        { "gaps in the numbering, the active one among them",
            "[Calibration2]\nName=second\nWidth=640\nHeight=480\nMicronsPerPixel=2\n"
            "[Calibration7]\nName=seventh\nWidth=1280\nHeight=960\nMicronsPerPixel=1\n"
            "[Measure]\nActive=7\n",
            "active 2, bar 0, measure 0: [second 640x480 2] [seventh 1280x960 1]" },
        { "the active one skipped",
            "[Calibration1]\nName=ok\nWidth=640\nHeight=480\nMicronsPerPixel=2\n"
            "[Calibration2]\nName=bad\nWidth=640\nHeight=480\nMicronsPerPixel=0\n"
            "[Measure]\nActive=2\n",
            "active 0, bar 0, measure 0: [ok 640x480 2]" },
        { "an active number beyond the list",
            "[Calibration1]\nName=ok\nWidth=640\nHeight=480\nMicronsPerPixel=2\n[Measure]\nActive=-1\n",
            "active 0, bar 0, measure 0: [ok 640x480 2]" },
        { "case, blanks and CRLF as Windows tools leave them",
            "[calibration1]\r\n  name = Slide A \r\nWIDTH=640\r\nheight= 480\r\nmicronsperpixel = 0.5 \r\n"
            "[MEASURE]\r\nactive=1\r\nscalebar=TRUE\r\n",
            "active 1, bar 1, measure 0: [Slide A 640x480 0.5]" },
        { "a name cut inside a character",
            "[Calibration1]\nName=" + std::string(254, 'a')
                + "\xC2\xB5m\nWidth=640\nHeight=480\nMicronsPerPixel=2\n",
            "active 0, bar 0, measure 0: [" + std::string(254, 'a') + " 640x480 2]" },
        { "beyond the 64th",
            "[Calibration65]\nName=far\nWidth=640\nHeight=480\nMicronsPerPixel=2\n[Measure]\nActive=65\n",
            "active 0, bar 0, measure 0:" },
    };
    // Each case overwrites the whole file; SCOPED_TRACE labels any failure with the case.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(path, c.file);
        EXPECT_EQ(Describe(settings::ReadCalibrations()), c.read);
    }
}

TEST_F(Settings, ThousandsOfCalibrationSectionsReadAsTheFirst64)
{
    // 3000 complete sections, each with a scale equal to its number, so the last entry read shows
    // which section it came from.
    std::string file;
    for (int n = 1; n <= 3000; ++n)
        file += "[Calibration" + std::to_string(n) + "]\nName=c" + std::to_string(n)
            + "\nWidth=640\nHeight=480\nMicronsPerPixel=" + std::to_string(n) + "\n";
    file += "[Measure]\nActive=2000\n";
    WriteFileBytes(path, file);
    const settings::CalibrationSettings s = settings::ReadCalibrations();
    // Only Calibration1 through Calibration64 are read. Active=2000 is beyond them, so active is 0
    // and the last scale is 64.
    ASSERT_EQ(s.calibrations.size(), static_cast<std::size_t>(settings::kMaxCalibrations));
    EXPECT_EQ(s.calibrations.front().name, "c1");
    EXPECT_EQ(s.calibrations.back().name, "c64");
    EXPECT_EQ(s.calibrations.back().micronsPerPixel, 64);
    EXPECT_EQ(s.active, 0);

    // Written, a list keeps to 64 as well.
    settings::CalibrationSettings more = s;
    more.calibrations.push_back({ "65th", 640, 480, 1 });
    more.active = 65;
    // The file is emptied first so the 3000 old sections do not stay behind the write.
    WriteFileBytes(path, "");
    settings::WriteCalibrations(more);
    const std::string written = ReadFileBytes(path);
    EXPECT_NE(written.find("[Calibration64]\nName=c64\n"), std::string::npos);
    // The 65th entry is dropped on write, and active 65 leaves no "65" anywhere in the file, so
    // active reads back as 0.
    EXPECT_EQ(written.find("65"), std::string::npos);
    const settings::CalibrationSettings again = settings::ReadCalibrations();
    EXPECT_EQ(again.calibrations.size(), static_cast<std::size_t>(settings::kMaxCalibrations));
    EXPECT_EQ(again.active, 0);
}

TEST_F(Settings, CalibrationsLeaveAFifoAndAReadOnlyFileAsTheyAre)
{
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    // Same as for the capture keys: in the child, the FIFO reads as a missing file and the
    // calibration write must not block or replace it.
    EXPECT_EQ(testsupport::RunInChild([] {
        const settings::CalibrationSettings none = settings::ReadCalibrations();
        settings::CalibrationSettings s;
        s.calibrations = { { "a", 640, 480, 2 } };
        settings::WriteCalibrations(s);
        return none.calibrations.empty() && none.active == 0 && none.scaleBar == 0;
    }),
        true);
    struct stat info { };
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(::unlink(path.c_str()), 0);

    // A read-only file still yields its ScaleBar, while WriteCalibrations leaves its bytes as they
    // were.
    WriteFileBytes(path, "[Measure]\nScaleBar=TRUE\n");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    settings::CalibrationSettings s;
    s.calibrations = { { "a", 640, 480, 2 } };
    settings::WriteCalibrations(s);
    EXPECT_EQ(ReadFileBytes(path), "[Measure]\nScaleBar=TRUE\n");
    EXPECT_EQ(Describe(settings::ReadCalibrations()), "active 0, bar 1, measure 0:");
}

} // namespace
