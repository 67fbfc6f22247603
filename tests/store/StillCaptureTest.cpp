// Still capture: file naming, the 4:3 work block, the JPEG file and its failures,
// and the frame acquisition of one capture pass.
#include "store/StillCapture.h"

#include "platform/DebugOut.h"
#include "store/ImageList.h"
#include "tests/store/JpegTestKit.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace storetest;
using testsupport::FolderEntries;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// A fixed moment makes the names built from it predictable; tm_year counts from 1900 and tm_mon
// from 0, and the expected names read as fourteen digits from the year down to the second.
std::tm FixedTime()
{
    std::tm t {};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2; // March
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    return t;
}

// Horizontal bands of 16 frame rows, each of its own grey level.
int BandGrey(int frameRow) { return ((frameRow / 16) * 97 + 40) % 256; }

// A limit on the size of files this process writes, with SIGXFSZ ignored so the
// write fails with EFBIG instead of ending the process. Restored on scope exit.
class FileSizeLimit {
public:
    // Only the soft limit is lowered and the hard limit is left as it was, so the destructor can
    // raise the soft one back without privilege.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // std::signal returns the handler that was in force, which is kept so the destructor can
        // put it back.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is lifted before the earlier handler is restored, so no write can meet the low
    // limit once SIGXFSZ is handled as before.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    // The limits in force before the constructor ran.
    rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace

// --- file naming -----------------------------------------------------------------

struct NamingCase {
    const char* label;
    // Names created as files in the folder before the name is chosen.
    std::vector<std::string> existing;
    const char* expected;
};

class StillNaming : public ::testing::TestWithParam<NamingCase> { };

// Every name in existing becomes a one-byte file, then a name is chosen for the fixed moment. The
// candidates run plain name, -1, -2 and so on, and the first one that is missing is taken.
TEST_P(StillNaming, FirstFreeCandidate)
{
    TempDir dir;
    for (const std::string& name : GetParam().existing)
        WriteFileBytes(dir.file(name), "x");
    EXPECT_EQ(store::MakeStillPath(dir.path(), FixedTime()), dir.file(GetParam().expected));
}

// A gap is filled before going past it, and a name from another second does not clash.
INSTANTIATE_TEST_SUITE_P(Table, StillNaming,
    ::testing::Values(NamingCase { "none", {}, "20240307090503.jpg" },
        NamingCase { "plain_taken", { "20240307090503.jpg" }, "20240307090503-1.jpg" },
        NamingCase { "two_taken", { "20240307090503.jpg", "20240307090503-1.jpg" }, "20240307090503-2.jpg" },
        NamingCase {
            "gap_is_used", { "20240307090503.jpg", "20240307090503-2.jpg" }, "20240307090503-1.jpg" },
        NamingCase { "other_second", { "20240307090502.jpg" }, "20240307090503.jpg" }),
    [](const auto& info) { return std::string(info.param.label); });

TEST(StillNamingEdge, FolderEndingInSlashStillNamesAFileInIt)
{
    TempDir dir;
    // A separator is added after the trailing slash anyway; POSIX reads the doubled slash as one,
    // so the file still lands in the folder, as the listing shows.
    const std::string path = store::MakeStillPath(dir.path() + "/", FixedTime());
    EXPECT_EQ(path, dir.path() + "//20240307090503.jpg");
    std::vector<std::uint8_t> frame = MakeFrame(64, 48, [](int, int) { return Rgb { 10, 20, 30 }; });
    // WriteJpegFile returns 0 on success.
    ASSERT_EQ(store::WriteJpegFile(path, 64, 48, frame.data()), 0);
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string> { "20240307090503.jpg" });
}

TEST(StillNamingEdge, AFolderWithTheNameCountsAsTaken)
{
    TempDir dir;
    // A folder under the name makes it taken just as a file does.
    ASSERT_EQ(::mkdir(dir.file("20240307090503.jpg").c_str(), 0777), 0);
    EXPECT_EQ(store::MakeStillPath(dir.path(), FixedTime()), dir.file("20240307090503-1.jpg"));
}

TEST(StillNamingEdge, AllThousandTakenGivesNoName)
{
    TempDir dir;
    WriteFileBytes(dir.file("20240307090503.jpg"), "x");
    // The plain name and -1 through -999 are all taken, so no candidate is left and an empty path
    // comes back.
    for (int n = 1; n <= 999; ++n)
        WriteFileBytes(dir.file("20240307090503-" + std::to_string(n) + ".jpg"), "x");
    EXPECT_EQ(store::MakeStillPath(dir.path(), FixedTime()), "");
}

TEST(StillNamingEdge, NowUsesFourteenDigits)
{
    TempDir dir;
    const std::string path = store::MakeStillPathNow(dir.path());
    // Skips the folder and its separator; fourteen digits plus .jpg make 18 characters.
    const std::string name = path.substr(dir.path().size() + 1);
    ASSERT_EQ(name.size(), 18u) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789"), 14u);
    EXPECT_EQ(name.substr(14), ".jpg");
}

// --- 4:3 work block -------------------------------------------------------------

struct ResampleCase {
    // expectedHeight is the 4:3 height, width × 3 / 4.
    int width, height, expectedHeight;
    std::function<int(int)> sourceRow; // work row (memory order) -> frame row
};

// Each work row copies a frame row chosen in integer arithmetic. 1280x720 becomes 960 rows with
// row r from 3r/4, so row 5 is frame row 3. 1280x1024 also becomes 960 rows, with r from 16r/15,
// so row 15 is frame row 16. Frames that are already 4:3 copy straight through.
TEST(ResampleTo43, NearestRowTable)
{
    const std::vector<ResampleCase> cases = {
        { 640, 480, 480, [](int r) { return r; } }, { 800, 600, 600, [](int r) { return r; } },
        { 1280, 720, 960, [](int r) { return 3 * r / 4; } },
        { 1280, 1024, 960, [](int r) { return 16 * r / 15; } },
        { 6, 2, 4, [](int r) { return r / 2; } }, // stride 20: padded rows are copied whole
    };
    for (const ResampleCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // The work block keeps the frame's stride, so rows are read at the same offsets in both.
        const std::size_t stride = FrameStride(c.width);
        // Every frame row carries its own number in its first bytes.
        std::vector<std::uint8_t> frame(stride * c.height);
        // The row number is stored little-endian over two bytes, since 1024 rows do not fit in
        // one.
        for (int y = 0; y < c.height; ++y) {
            frame[stride * y] = static_cast<std::uint8_t>(y & 0xFF);
            frame[stride * y + 1] = static_cast<std::uint8_t>(y >> 8);
        }
        int height43 = 0;
        const std::vector<std::uint8_t> work
            = store::ResampleTo43(frame.data(), c.width, c.height, 24, height43);
        ASSERT_EQ(height43, c.expectedHeight);
        ASSERT_EQ(work.size(), stride * height43);
        for (int r = 0; r < height43; ++r) {
            const int row = work[stride * r] | (work[stride * r + 1] << 8);
            ASSERT_EQ(row, c.sourceRow(r)) << "work row " << r;
        }
        // The same rows read in place, the picture's top (the block's last row) first.
        const std::vector<const std::uint8_t*> rows = store::RowsTo43(frame.data(), c.width, c.height, 24);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(height43));
        for (int k = 0; k < height43; ++k)
            ASSERT_EQ(rows[k], frame.data() + stride * c.sourceRow(height43 - 1 - k)) << "picture row " << k;
    }
}

TEST(ResampleTo43, RefusesEmptyFrames)
{
    const std::uint8_t pixel[4] = {};
    // It starts at -1, so the last check shows that a refusal sets it to 0.
    int height43 = -1;
    EXPECT_TRUE(store::RowsTo43(nullptr, 4, 4, 24).empty());
    // A 1 x 1 frame gives no 4:3 row when read in place either.
    EXPECT_TRUE(store::RowsTo43(pixel, 1, 1, 24).empty());
    EXPECT_TRUE(store::ResampleTo43(nullptr, 4, 4, 24, height43).empty());
    EXPECT_TRUE(store::ResampleTo43(pixel, 0, 4, 24, height43).empty());
    EXPECT_TRUE(store::ResampleTo43(pixel, 1, 1, 24, height43).empty()); // 3/4 of one row is none
    EXPECT_EQ(height43, 0);
}

// --- the JPEG file ---------------------------------------------------------------

struct MappingCase {
    int width, height;
    std::function<int(int)> frameRow; // stored row -> frame row
};

class JpegFileMapping : public ::testing::TestWithParam<MappingCase> { };

// A frame of grey bands is resampled and written. The decoded file must have the 4:3 size, and
// each stored row must show the band of the frame row it came from.
TEST_P(JpegFileMapping, StoredRowsComeFromTheRightFrameRows)
{
    const MappingCase c = GetParam();
    TempDir dir;
    const std::vector<std::uint8_t> frame = MakeFrame(c.width, c.height, [](int, int y) {
        return Rgb { BandGrey(y), BandGrey(y), BandGrey(y) };
    });
    int height43 = 0;
    const std::vector<std::uint8_t> work = store::ResampleTo43(frame.data(), c.width, c.height, 24, height43);
    ASSERT_EQ(store::WriteJpegFile(dir.file("a.jpg"), c.width, height43, work.data()), 0);

    const Decoded d = DecodeJpegFile(dir.file("a.jpg"));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.width * 3 / 4);
    // Rows inside a band (three rows from either edge, away from the ringing of
    // its edges) have the band's level; neighbouring bands differ by 97.
    int checked = 0;
    // The first and last three stored rows are left out, as each row is compared with the rows
    // three away on either side.
    for (int r = 3; r + 3 < d.height; ++r) {
        const int level = BandGrey(c.frameRow(r));
        // Rows near a band's edge are skipped, since the coding there can blend two levels.
        if (BandGrey(c.frameRow(r - 3)) != level || BandGrey(c.frameRow(r + 3)) != level)
            continue;
        for (int x : { 0, c.width / 2, c.width - 1 })
            ASSERT_NEAR(d.At(x, r).g, level, 10) << "stored row " << r << " x " << x;
        ++checked;
    }
    // More than half the rows must have been checked, so skipping cannot hide a wrong mapping.
    EXPECT_GT(checked, d.height / 2);
}

INSTANTIATE_TEST_SUITE_P(Sizes, JpegFileMapping,
    ::testing::Values(MappingCase { 640, 480, [](int r) { return r; } },
        MappingCase { 1280, 720, [](int r) { return 3 * r / 4; } },
        MappingCase { 1280, 1024, [](int r) { return 16 * r / 15; } }),
    [](const auto& info) {
        return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

// The coloured corners catch a flipped or mirrored file, and the separate red, green and blue
// patches catch swapped channels; the wide margins allow for lossy coding.
TEST(JpegFile, UprightWithRightColours)
{
    TempDir dir;
    const std::vector<std::uint8_t> frame = MakeFrame(640, 480, [](int x, int y) {
        if (x < 64 && y < 64)
            return Rgb { 255, 0, 0 }; // red, top left
        if (x >= 576 && y >= 416)
            return Rgb { 0, 0, 255 }; // blue, bottom right
        if (x >= 576 && y < 64)
            return Rgb { 0, 255, 0 }; // green, top right
        return Rgb { 128, 128, 128 };
    });
    ASSERT_EQ(store::WriteJpegFile(dir.file("c.jpg"), 640, 480, frame.data()), 0);
    const Decoded d = DecodeJpegFile(dir.file("c.jpg"));
    ASSERT_TRUE(d.ok);
    const Rgb red = d.At(32, 32), green = d.At(608, 32), blue = d.At(608, 448), grey = d.At(320, 240);
    EXPECT_GT(red.r, 200);
    EXPECT_LT(red.g, 60);
    EXPECT_LT(red.b, 60);
    EXPECT_GT(green.g, 200);
    EXPECT_LT(green.r, 60);
    EXPECT_GT(blue.b, 200);
    EXPECT_LT(blue.r, 60);
    EXPECT_NEAR(grey.r, 128, 6);
}

// The file holds exactly what libjpeg makes of the picture, handed over top row
// first in red-green-blue with the same settings: colours, orientation and the
// coded data alike. Widths whose rows need padding have junk in the padding,
// which must not reach the picture.
TEST(JpegFile, SameBytesAsAPlainLibjpegEncode)
{
    const struct {
        int width, height;
    } sizes[] = { { 1, 1 }, { 3, 5 }, { 17, 13 }, { 64, 48 }, { 333, 250 }, { 640, 480 } };
    // Each colour follows from the pixel's position, so the plain encode rebuilds the same picture
    // without the frame.
    const auto colour = [](int x, int y) {
        return Rgb { (x * 7 + y) % 256, (y * 5 + 31) % 256, (x * y + 90) % 256 };
    };
    TempDir dir;
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        std::vector<std::uint8_t> frame = MakeFrame(size.width, size.height, colour);
        const std::size_t stride = FrameStride(size.width);
        // Every byte from the end of the width's 3 bytes per pixel up to the stride gets 0xA5; odd
        // widths such as 1, 3, 17 and 333 have such bytes, and padding that reached the picture
        // would change the file.
        for (std::size_t row = 0; row < static_cast<std::size_t>(size.height); ++row)
            for (std::size_t i = static_cast<std::size_t>(size.width) * 3; i < stride; ++i)
                frame[row * stride + i] = 0xA5;
        ASSERT_EQ(store::WriteJpegFile(dir.file("ours.jpg"), size.width, size.height, frame.data()), 0);
        // The plain encode uses baseline coding at quality 50, the settings the next test checks
        // in the file.
        ASSERT_TRUE(
            EncodeJpegFile(dir.file("plain.jpg"), size.width, size.height, colour, Encoding::Baseline, 50));
        // EXPECT_TRUE on the comparison stops a failure from printing both whole files.
        EXPECT_TRUE(ReadFileBytes(dir.file("ours.jpg")) == ReadFileBytes(dir.file("plain.jpg")));
        ::unlink(dir.file("ours.jpg").c_str());
    }
}

TEST(JpegFile, BaselineJfifQuality50With2x2Luminance)
{
    static const std::vector<int> kLuminance
        = { 16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56,
              14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113,
              92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99 };
    // The chrominance table is 99 in every entry except the top-left 4 x 4, which is filled from
    // chromaTop.
    std::vector<int> chrominance(64, 99);
    const int chromaTop[4][4]
        = { { 17, 18, 24, 47 }, { 18, 21, 26, 66 }, { 24, 26, 56, 99 }, { 47, 66, 99, 99 } };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            chrominance[y * 8 + x] = chromaTop[y][x];

    TempDir dir;
    const std::vector<std::uint8_t> frame = MakeFrame(320, 240, [](int x, int y) {
        return Rgb { x % 256, y % 256, (x * y) % 256 };
    });
    ASSERT_EQ(store::WriteJpegFile(dir.file("q.jpg"), 320, 240, frame.data()), 0);
    const JpegMarkers m = ReadJpegMarkers(ReadFileBytes(dir.file("q.jpg")));
    ASSERT_TRUE(m.valid);
    EXPECT_TRUE(m.jfif);
    // JFIF units 0 with 1:1 densities give only the pixel aspect, square, and no physical
    // resolution.
    EXPECT_EQ(m.jfifUnits, 0);
    EXPECT_EQ(m.jfifXDensity, 1);
    EXPECT_EQ(m.jfifYDensity, 1);
    // Exactly one frame header, 0xC0, the baseline kind.
    EXPECT_EQ(m.frameMarkers, std::vector<int> { 0xC0 });
    EXPECT_EQ(m.width, 320);
    EXPECT_EQ(m.height, 240);
    // Luminance is sampled 2 x 2 against one sample for each chroma component, so chroma has half
    // the resolution in both directions.
    const std::vector<std::pair<int, int>> sampling = { { 2, 2 }, { 1, 1 }, { 1, 1 } };
    EXPECT_EQ(m.sampling, sampling);
    ASSERT_EQ(m.quantTables.size(), 2u);
    EXPECT_EQ(m.quantTables[0], kLuminance);
    EXPECT_EQ(m.quantTables[1], chrominance);
    // No restart interval, and the whole picture in a single scan.
    EXPECT_EQ(m.restartInterval, 0);
    EXPECT_EQ(m.scans, 1);
}

// --- failures --------------------------------------------------------------------

TEST(JpegFileFailure, CannotCreate)
{
    TempDir dir;
    WriteFileBytes(dir.file("plainfile"), "not a folder");
    const std::vector<std::uint8_t> frame = MakeFrame(64, 48, [](int, int) { return Rgb { 1, 2, 3 }; });
    const struct {
        const char* label;
        std::string path;
    } cases[] = {
        { "missing folder", dir.file("missing/a.jpg") },
        { "folder is a regular file", dir.file("plainfile/a.jpg") },
        { "empty path", "" },
    };
    // Each path cannot be opened for writing and gives -1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(store::WriteJpegFile(c.path, 64, 48, frame.data()), -1);
    }
    // No stray file appears beside the plain one.
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string> { "plainfile" });
}

// Tests run as root, whom mode bits do not stop: the write happens in a child
// process that has given up root first.
TEST(JpegFileFailure, ReadOnlyFolderForAnOrdinaryUser)
{
    TempDir dir;
    const std::string folder = dir.file("readonly");
    // The inner folder is read-only for everyone.
    ASSERT_EQ(::mkdir(folder.c_str(), 0555), 0);
    ::chmod(dir.path().c_str(), 0755);
    const std::vector<std::uint8_t> frame = MakeFrame(64, 48, [](int, int) { return Rgb { 1, 2, 3 }; });
    // Forking confines the dropped privileges to the child and leaves the test process as it was.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is dropped first, since a process that has already given up root may not
        // change its group; exit code 2 marks a failed drop.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        ::_exit(store::WriteJpegFile(folder + "/a.jpg", 64, 48, frame.data()) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 from the child means WriteJpegFile returned -1.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the file could be created, or the child could not drop root";
    // Nothing was created in the read-only folder.
    EXPECT_TRUE(FolderEntries(folder).empty());
}

TEST(JpegFileFailure, WriteErrorMidFileLeavesNothingAndTheProcessRuns)
{
    TempDir dir;
    // An existing file shows that a failed write leaves other files alone.
    WriteFileBytes(dir.file("old.jpg"), "old");
    // Noise does not compress: the file would be far larger than the limit.
    const std::vector<std::uint8_t> frame = MakeFrame(1280, 960, [](int x, int y) {
        // Mixes x and y so that neighbouring pixels' colours are unrelated.
        const unsigned v = static_cast<unsigned>(x * 2654435761u ^ y * 40503u);
        return Rgb { static_cast<int>(v & 255), static_cast<int>((v >> 8) & 255),
            static_cast<int>((v >> 16) & 255) };
    });
    std::vector<std::string> messages;
    // Debug messages are collected during the write, and the tap is removed afterwards.
    platform::SetDebugTap([&](const std::string& text) { messages.push_back(text); });
    int result = 0;
    {
        // The limit lives in its own scope, so it is lifted before the checks and the second
        // write.
        FileSizeLimit limit(64 * 1024);
        result = store::WriteJpegFile(dir.file("big.jpg"), 1280, 960, frame.data());
    }
    platform::SetDebugTap(nullptr);
    EXPECT_EQ(result, -3) << "the file-size limit is a full disk";
    // The partly written big.jpg is gone.
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string> { "old.jpg" });
    // rfind from position 0 tests that a message starts with this prefix; the text after the colon
    // is left open.
    const std::string reported = "cannot write " + dir.file("big.jpg") + ": ";
    EXPECT_TRUE(std::any_of(
        messages.begin(), messages.end(), [&](const std::string& m) { return m.rfind(reported, 0) == 0; }));
    // The encoder still works afterwards.
    EXPECT_EQ(store::WriteJpegFile(dir.file("big.jpg"), 1280, 960, frame.data()), 0);
}

TEST(JpegFileFailure, NameTakenByAFolderFailsWithoutLeftovers)
{
    TempDir dir;
    // A folder holds the exact name, so the write gives -2 rather than -1.
    ASSERT_EQ(::mkdir(dir.file("d.jpg").c_str(), 0777), 0);
    const std::vector<std::uint8_t> frame = MakeFrame(64, 48, [](int, int) { return Rgb { 1, 2, 3 }; });
    EXPECT_EQ(store::WriteJpegFile(dir.file("d.jpg"), 64, 48, frame.data()), -2);
    // The folder is still there and nothing else was created.
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string> { "d.jpg" });
}

TEST(JpegFileFailure, InvalidPictureSizesAreRefused)
{
    TempDir dir;
    const std::uint8_t pixel[4] = {};
    // A zero width or height gives -2 before any file is created.
    EXPECT_EQ(store::WriteJpegFile(dir.file("z.jpg"), 0, 1, pixel), -2);
    EXPECT_EQ(store::WriteJpegFile(dir.file("z.jpg"), 1, 0, pixel), -2);
    EXPECT_TRUE(FolderEntries(dir.path()).empty());
}

// --- one capture pass ------------------------------------------------------------

class FakeStillSource : public store::StillSource {
public:
    // A still that has already arrived, handed out once by TakePendingStill.
    std::optional<std::vector<std::uint8_t>> pending;
    // The live frame, handed out once by GrabCurrentFrame.
    std::optional<std::vector<std::uint8_t>> current;
    bool stillPin = false;
    bool hasFormat = true;
    int width = 640, height = 480, bitCount = 24;
    // Counts the TriggerStill calls.
    int triggers = 0;

    bool TakePendingStill(std::unique_ptr<std::uint8_t[]>& data, long& length) override
    {
        return Hand(pending, data, length);
    }
    bool HasStillPin() override { return stillPin; }
    void TriggerStill() override { ++triggers; }
    bool GrabCurrentFrame(std::unique_ptr<std::uint8_t[]>& data, long& length) override
    {
        return Hand(current, data, length);
    }
    // The sizes are filled in even when hasFormat makes the call report failure.
    bool FrameFormat(int& w, int& h, int& bits) override
    {
        w = width;
        h = height;
        bits = bitCount;
        return hasFormat;
    }

private:
    // Copies the held frame into a fresh buffer, sets its length and empties the optional, so each
    // frame can be handed out only once. With nothing held it returns false and leaves data and
    // length untouched.
    static bool Hand(
        std::optional<std::vector<std::uint8_t>>& frame, std::unique_ptr<std::uint8_t[]>& data, long& length)
    {
        if (!frame)
            return false;
        data = std::make_unique<std::uint8_t[]>(frame->size());
        std::copy(frame->begin(), frame->end(), data.get());
        length = static_cast<long>(frame->size());
        frame.reset();
        return true;
    }
};

struct PassCase {
    const char* label;
    std::function<void(FakeStillSource&, const std::vector<std::uint8_t>&)> setup;
    store::SaveResult result;
    // Expected number of beep calls.
    int beeps;
    int triggers;
    bool written;
};

class CapturePass : public ::testing::TestWithParam<PassCase> { };

// Each case prepares the fake source and runs one pass writing s.jpg. It then checks the result,
// the beeps, the triggers and whether a decodable 640x480 file exists; the before-write step must
// run exactly when a file is written.
TEST_P(CapturePass, Table)
{
    const PassCase& c = GetParam();
    TempDir dir;
    const std::vector<std::uint8_t> frame = MakeFrame(640, 480, [](int x, int) {
        return Rgb { x % 256, 50, 90 };
    });
    FakeStillSource source;
    c.setup(source, frame);
    int beeps = 0;
    int prepared = 0; // the step before writing runs only when a file is written
    const auto beep = [&] { ++beeps; };
    const auto beforeWrite = [&] { ++prepared; };
    EXPECT_EQ(store::SaveFrameAsJpeg(dir.file("s.jpg"), source, beep, beforeWrite), c.result);
    EXPECT_EQ(beeps, c.beeps);
    EXPECT_EQ(prepared, c.written ? 1 : 0);
    EXPECT_EQ(source.triggers, c.triggers);
    // A missing file decodes with ok false.
    const Decoded d = DecodeJpegFile(dir.file("s.jpg"));
    EXPECT_EQ(d.ok, c.written);
    if (c.written) {
        EXPECT_EQ(d.width, 640);
        EXPECT_EQ(d.height, 480);
    }
}

using F = std::vector<std::uint8_t>;
// A pending still is written even with a still pin present, and nothing is triggered. A still pin
// with no pending still triggers once and writes nothing, leaving the current frame unused.
// Without a still pin the current frame is written. The beep comes whenever a frame was obtained,
// even when its format, a length one byte short, or 16 bits then refuses it, but not when there is
// no frame.
INSTANTIATE_TEST_SUITE_P(Table, CapturePass,
    ::testing::Values(PassCase { "pending_still_is_written",
                          [](FakeStillSource& s, const F& f) {
                              s.pending = f;
                              s.stillPin = true;
                          },
                          store::SaveResult::Written, 1, 0, true },
        PassCase { "still_pin_triggers_and_writes_nothing",
            [](FakeStillSource& s, const F& f) {
                s.stillPin = true;
                s.current = f;
            },
            store::SaveResult::Triggered, 0, 1, false },
        PassCase { "no_still_pin_grabs_the_current_frame",
            [](FakeStillSource& s, const F& f) { s.current = f; }, store::SaveResult::Written, 1, 0, true },
        PassCase { "no_frame", [](FakeStillSource&, const F&) {}, store::SaveResult::NoFrame, 0, 0, false },
        PassCase { "no_format",
            [](FakeStillSource& s, const F& f) {
                s.current = f;
                s.hasFormat = false;
            },
            store::SaveResult::NoFrame, 1, 0, false },
        PassCase { "frame_shorter_than_its_format",
            [](FakeStillSource& s, const F& f) { s.current = F(f.begin(), f.end() - 1); },
            store::SaveResult::NoFrame, 1, 0, false },
        PassCase { "not_24_bits",
            [](FakeStillSource& s, const F& f) {
                s.current = f;
                s.bitCount = 16;
            },
            store::SaveResult::NoFrame, 1, 0, false }),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CapturePassFailure, UnwritableFolderBeepsAndReportsTheFailure)
{
    TempDir dir;
    FakeStillSource source;
    source.current = MakeFrame(640, 480, [](int, int) { return Rgb { 1, 2, 3 }; });
    int beeps = 0;
    // A missing folder is a write failure, and the beep still sounds.
    EXPECT_EQ(store::SaveFrameAsJpeg(dir.file("missing/s.jpg"), source, [&] { ++beeps; }),
        store::SaveResult::WriteFailed);
    EXPECT_EQ(beeps, 1);
}

// A full disk is told apart from the other failures, so that the user hears why.
TEST(CapturePassFailure, AFullDiskIsToldApart)
{
    // Under the file-size limit the write fails with EFBIG and the pass reports DiskFull; a
    // missing folder stays WriteFailed. Either way the folder is left empty.
    const struct {
        const char* what;
        const char* name;
        // RLIM_INFINITY leaves the first case with no size limit.
        rlim_t fileSizeLimit;
        store::SaveResult result;
    } cases[] = {
        { "no folder", "missing/s.jpg", RLIM_INFINITY, store::SaveResult::WriteFailed },
        { "the file-size limit", "s.jpg", 1024, store::SaveResult::DiskFull },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        FakeStillSource source;
        source.current = MakeFrame(640, 480, [](int x, int y) {
            return Rgb { x & 255, y & 255, (x ^ y) & 255 };
        });
        store::SaveResult result = store::SaveResult::Written;
        {
            FileSizeLimit limit(c.fileSizeLimit);
            // nullptr is accepted for the beep.
            result = store::SaveFrameAsJpeg(dir.file(c.name), source, nullptr);
        }
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(FolderEntries(dir.path()).empty());
    }
}

// A 1280x720 frame is stored as 1280x960, and the file is listed as an image.
TEST(CapturePassResample, FrameIsStoredAs43)
{
    TempDir dir;
    FakeStillSource source;
    source.width = 1280;
    source.height = 720;
    source.current = MakeFrame(1280, 720, [](int, int) { return Rgb { 200, 100, 50 }; });
    EXPECT_EQ(store::SaveFrameAsJpeg(dir.file("w.jpg"), source, nullptr), store::SaveResult::Written);
    const Decoded d = DecodeJpegFile(dir.file("w.jpg"));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 1280);
    EXPECT_EQ(d.height, 960);
    EXPECT_EQ(store::ListImages(dir.path()), std::vector<std::string> { "w.jpg" });
}

// A capture encodes the frame's rows where they lie: its file has the same bytes as
// the copied 4:3 work block written as a picture, whatever the frame's shape.
TEST(CapturePassResample, SameBytesAsTheWorkBlockWritten)
{
    // The sizes cover 4:3, wider, taller and tiny frames; 98x70 gives 98 × 3 / 4 = 73 rows in
    // integer arithmetic.
    for (const auto& [width, height] : { std::pair { 640, 480 }, std::pair { 1280, 720 },
             std::pair { 1280, 1024 }, std::pair { 6, 2 }, std::pair { 98, 70 } }) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        TempDir dir;
        const std::vector<std::uint8_t> frame = MakeFrame(width, height, [](int x, int y) {
            return Rgb { (x * 7 + y) & 0xFF, BandGrey(y), (x ^ y) & 0xFF };
        });
        int height43 = 0;
        // The reference file is the copied 4:3 block written directly.
        const std::vector<std::uint8_t> work = store::ResampleTo43(frame.data(), width, height, 24, height43);
        ASSERT_EQ(store::WriteJpegFile(dir.file("block.jpg"), width, height43, work.data()), 0);
        FakeStillSource source;
        source.width = width;
        source.height = height;
        // The pass reads the same frame through the fake source.
        source.current = frame;
        ASSERT_EQ(store::SaveFrameAsJpeg(dir.file("still.jpg"), source, nullptr), store::SaveResult::Written);
        const std::string still = ReadFileBytes(dir.file("still.jpg"));
        ASSERT_FALSE(still.empty());
        EXPECT_EQ(still, ReadFileBytes(dir.file("block.jpg")));
    }
}

// --- a name taken while the picture is written ------------------------------------

// Another program takes the chosen name between the naming and the write: the
// picture is not stored under it, what holds the name is left exactly as it was
// and nothing of ours is left behind. The next capture in that second names its
// picture by the usual rule: past a name that can be opened, and so taken; a
// link to nothing cannot be, so its name is chosen again and fails again.
TEST(CaptureNameTaken, WhatHoldsTheNameIsNeverReplaced)
{
    // take puts something under the chosen name, and check confirms it is unchanged. nextName and
    // nextResult give the following capture in the same second.
    const struct {
        const char* label;
        std::function<void(const std::string& path)> take;
        std::function<void(const std::string& path)> check;
        const char* nextName;
        store::SaveResult nextResult;
    } cases[] = {
        { "a file", [](const std::string& path) { WriteFileBytes(path, "another program's picture"); },
            [](const std::string& path) { EXPECT_EQ(ReadFileBytes(path), "another program's picture"); },
            "20240307090503-1.jpg", store::SaveResult::Written },
        { "a folder", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0777), 0); },
            [](const std::string& path) { EXPECT_TRUE(FolderEntries(path).empty()); }, "20240307090503-1.jpg",
            store::SaveResult::Written },
        { "a link to nothing",
            [](const std::string& path) { ASSERT_EQ(::symlink("nowhere", path.c_str()), 0); },
            [](const std::string& path) {
                char target[64] = {};
                // readlink adds no terminator, so the zeroed buffer with one byte kept free leaves
                // target terminated; 7 is the length of nowhere.
                ASSERT_EQ(::readlink(path.c_str(), target, sizeof target - 1), 7);
                EXPECT_STREQ(target, "nowhere");
            },
            "20240307090503.jpg", store::SaveResult::WriteFailed },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::vector<std::uint8_t> frame = MakeFrame(640, 480, [](int, int) {
            return Rgb { 90, 60, 30 };
        });
        FakeStillSource source;
        source.current = frame;
        const std::string path = store::MakeStillPath(dir.path(), FixedTime());
        ASSERT_EQ(path, dir.file("20240307090503.jpg"));
        // The before-write step runs after the name is chosen and before the file is written, and
        // takes the name in that gap.
        EXPECT_EQ(store::SaveFrameAsJpeg(path, source, nullptr, [&] { c.take(path); }),
            store::SaveResult::WriteFailed);
        c.check(path);
        // Only what holds the name is in the folder; no temporary file is left.
        EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string> { "20240307090503.jpg" });

        const std::string next = store::MakeStillPath(dir.path(), FixedTime());
        ASSERT_EQ(next, dir.file(c.nextName));
        // The fake emptied the frame when it handed it over, so the frame is given again for the
        // second pass.
        source.current = frame;
        EXPECT_EQ(store::SaveFrameAsJpeg(next, source, nullptr), c.nextResult);
        c.check(path);
        // A written file must decode; a failed one leaves the folder as it was.
        if (c.nextResult == store::SaveResult::Written)
            EXPECT_TRUE(DecodeJpegFile(next).ok);
        else
            EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string> { "20240307090503.jpg" });
    }
}
