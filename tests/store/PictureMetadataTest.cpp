// The metadata in the program's pictures: a still's Exif block, and the
// description that follows a picture's comment, read back with Exiv2 and, when it
// is installed, with exiftool.
#include "store/PictureMetadata.h"

#include "store/Comments.h"
#include "store/JpegSegments.h"
#include "store/StillCapture.h"
#include "store/XmpDescription.h"
#include "tests/store/JpegTestKit.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <numeric>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace storetest;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// 2024-03-07 09:05:03 UTC.
constexpr std::time_t kTaken = 1709802303;

// Sets the time zone for the life of the object.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        m_hadOld = std::getenv("TZ") != nullptr;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone()
    {
        if (m_hadOld)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string m_old;
    bool m_hadOld = false;
};

std::vector<std::uint8_t> Frame(int width, int height)
{
    return MakeFrame(width, height, [](int x, int y) {
        return Rgb { (x * 7) % 256, (y * 5) % 256, (x ^ y) % 256 };
    });
}

// Every segment a decoder needs for the pixels, in file order: all but SOI, the
// application segments and comments; from the first scan on, the rest of the
// file as it is (entropy-coded data, later tables and scans, EOI).
std::string ImageSegments(const std::string& jpeg)
{
    std::string out;
    std::size_t at = 2;
    if (jpeg.size() < 2 || static_cast<unsigned char>(jpeg[0]) != 0xFF
        || static_cast<unsigned char>(jpeg[1]) != 0xD8)
        return out;
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        const int marker = static_cast<unsigned char>(jpeg[at + 1]);
        const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(jpeg[at + 2])) << 8
            | static_cast<unsigned char>(jpeg[at + 3]);
        if (marker == 0xDA)
            return out + jpeg.substr(at);
        const bool metadata = (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
        if (!metadata)
            out += jpeg.substr(at, 2 + length);
        at += 2 + length;
    }
    return std::string();
}

// The bodies of the APP1 segments that start with prefix.
int CountApp1(const std::string& jpeg, const std::string& prefix)
{
    int count = 0;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        const int marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker == 0xDA)
            break;
        const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(jpeg[at + 2])) << 8
            | static_cast<unsigned char>(jpeg[at + 3]);
        if (marker == 0xE1 && jpeg.compare(at + 4, prefix.size(), prefix) == 0)
            ++count;
        at += 2 + length;
    }
    return count;
}

struct Read {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
};

Read ReadWithExiv2(const std::string& path)
{
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    return Read { image->exifData(), image->xmpData() };
}

std::string ExifText(const Read& read, const char* key)
{
    Exiv2::ExifData::const_iterator it = read.exif.findKey(Exiv2::ExifKey(key));
    return it == read.exif.end() ? std::string("(none)") : it->toString();
}

std::string XmpDescription(const Read& read)
{
    Exiv2::XmpData::const_iterator it = read.xmp.findKey(Exiv2::XmpKey("Xmp.dc.description"));
    if (it == read.xmp.end())
        return "(none)";
    const auto* value = dynamic_cast<const Exiv2::LangAltValue*>(&it->value());
    if (!value || value->value_.count("x-default") == 0)
        return "(not a default-language text)";
    return value->value_.at("x-default");
}

const std::string kXmpId("http://ns.adobe.com/xap/1.0/\0", 29);

bool HaveExiftool() { return testsupport::HaveProgram("exiftool"); }

// What a command prints on its standard output, without the last line break.
std::string RunCommand(const std::string& command)
{
    std::string out = testsupport::CommandOutput(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// exiftool's value of one tag (-s -s -s: the value alone), "" when it has none.
std::string Exiftool(const std::string& tag, const std::string& path)
{
    return RunCommand("exiftool -s -s -s -" + tag + " '" + path + "'");
}

mode_t ModeOf(const std::string& path)
{
    struct stat info { };
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

} // namespace

// The still's Exif block in three time zones, one east, one zero, one west with
// half an hour, read back by both readers.
TEST(StillExif, FieldsReadBack)
{
    const struct {
        const char* zone;
        std::string dateTime, offset;
    } cases[] = {
        { "JST-9", "2024:03:07 18:05:03", "+09:00" },
        { "UTC0", "2024:03:07 09:05:03", "+00:00" },
        { "NST3:30", "2024:03:07 05:35:03", "-03:30" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        TimeZone zone(c.zone);
        TempDir dir;
        const std::string path = dir.file("s.jpg");
        const std::vector<std::uint8_t> frame = Frame(64, 48);
        const store::StillMetadata metadata { kTaken, "Korvix Q9" };
        ASSERT_EQ(store::WriteJpegFile(path, 64, 48, frame.data(), &metadata), 0);

        const Read read = ReadWithExiv2(path);
        EXPECT_EQ(ExifText(read, "Exif.Photo.DateTimeOriginal"), c.dateTime);
        EXPECT_EQ(ExifText(read, "Exif.Photo.OffsetTimeOriginal"), c.offset);
        EXPECT_EQ(ExifText(read, "Exif.Image.Make"), "Korvix Q9");
        EXPECT_EQ(ExifText(read, "Exif.Image.Model"), "Korvix Q9");
        EXPECT_EQ(ExifText(read, "Exif.Image.Software"), "Trelvix 1.05");
        EXPECT_EQ(ExifText(read, "Exif.Image.Orientation"), "1");

        if (HaveExiftool()) {
            EXPECT_EQ(Exiftool("DateTimeOriginal", path), c.dateTime);
            EXPECT_EQ(Exiftool("OffsetTimeOriginal", path), c.offset);
            EXPECT_EQ(Exiftool("Make", path), "Korvix Q9");
            EXPECT_EQ(Exiftool("Model", path), "Korvix Q9");
            EXPECT_EQ(Exiftool("Software", path), "Trelvix 1.05");
            EXPECT_EQ(Exiftool("Orientation#", path), "1");
            // Still a JFIF file to the tools.
            EXPECT_EQ(Exiftool("JFIFVersion", path), "1.01");
        }
    }
    if (!HaveExiftool())
        GTEST_SKIP() << "exiftool is not installed; read back with Exiv2 only";
}

TEST(StillExif, CameraWithoutNameLeavesMakeAndModelOut)
{
    TimeZone zone("UTC0");
    TempDir dir;
    const std::vector<std::uint8_t> frame = Frame(32, 24);
    const store::StillMetadata metadata { kTaken, "" };
    ASSERT_EQ(store::WriteJpegFile(dir.file("s.jpg"), 32, 24, frame.data(), &metadata), 0);
    const Read read = ReadWithExiv2(dir.file("s.jpg"));
    EXPECT_EQ(ExifText(read, "Exif.Image.Make"), "(none)");
    EXPECT_EQ(ExifText(read, "Exif.Image.Model"), "(none)");
    EXPECT_EQ(ExifText(read, "Exif.Photo.DateTimeOriginal"), "2024:03:07 09:05:03");
}

// exiftool's validation of a still finds nothing missing or wrong, and the
// fields an Exif reader expects of a colour JPEG say what the picture is.
TEST(StillExif, ValidatesCleanly)
{
    if (!HaveExiftool())
        GTEST_SKIP() << "exiftool is not installed";
    TimeZone zone("UTC0");
    TempDir dir;
    const std::string path = dir.file("s.jpg");
    const std::vector<std::uint8_t> frame = Frame(160, 120);
    const store::StillMetadata metadata { kTaken, "Korvix Q9" };
    ASSERT_EQ(store::WriteJpegFile(path, 160, 120, frame.data(), &metadata), 0);

    std::string report = RunCommand("exiftool -validate -warning -a '" + path + "'");
    // With nothing to warn about, exiftool names only the validation's result.
    EXPECT_EQ(report, "Validate                        : OK") << report;
    const struct {
        const char* tag;
        const char* value;
    } fields[] = {
        { "ExifVersion", "0232" },
        { "FlashpixVersion", "0100" },
        { "ColorSpace#", "1" },
        { "ExifImageWidth", "160" },
        { "ExifImageHeight", "120" },
        { "ComponentsConfiguration#", "1 2 3 0" },
        { "XResolution", "72" },
        { "YResolution", "72" },
        { "ResolutionUnit#", "2" },
        { "YCbCrPositioning#", "1" },
    };
    for (const auto& field : fields)
        EXPECT_EQ(Exiftool(field.tag, path), field.value) << field.tag;
}

// The Exif block is a segment of its own in front of the tables: the tables and
// the entropy-coded data are byte for byte those of a plain encode, for sizes
// that fill the first buffer and that make it grow.
TEST(StillExif, ImageDataIsThePlainEncode)
{
    const struct {
        int width, height;
    } sizes[] = { { 64, 48 }, { 640, 480 }, { 17, 9 } };
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        TempDir dir;
        const std::vector<std::uint8_t> frame = Frame(size.width, size.height);
        const store::StillMetadata metadata { kTaken, "Korvix Q9" };
        ASSERT_EQ(store::WriteJpegFile(dir.file("plain.jpg"), size.width, size.height, frame.data()), 0);
        ASSERT_EQ(
            store::WriteJpegFile(dir.file("exif.jpg"), size.width, size.height, frame.data(), &metadata), 0);
        store::StillMetadata scaled = metadata;
        scaled.scale = store::PictureScale { 2.5, 1.875, "slide" };
        ASSERT_EQ(
            store::WriteJpegFile(dir.file("scale.jpg"), size.width, size.height, frame.data(), &scaled), 0);
        const std::string plain = ReadFileBytes(dir.file("plain.jpg"));
        const std::string exif = ReadFileBytes(dir.file("exif.jpg"));
        const std::string scale = ReadFileBytes(dir.file("scale.jpg"));
        ASSERT_FALSE(ImageSegments(plain).empty());
        EXPECT_EQ(ImageSegments(exif), ImageSegments(plain));
        EXPECT_EQ(ImageSegments(scale), ImageSegments(plain));
        EXPECT_EQ(CountApp1(plain, std::string("Exif\0\0", 6)), 0);
        EXPECT_EQ(CountApp1(exif, std::string("Exif\0\0", 6)), 1);
        EXPECT_EQ(CountApp1(scale, std::string("Exif\0\0", 6)), 1);
        EXPECT_EQ(CountApp1(exif, kXmpId), 0);
        EXPECT_EQ(CountApp1(scale, kXmpId), 1);
        // The JFIF header stays first; with a scale only its density differs
        // (unit, X and Y density: bytes 13 to 17).
        EXPECT_EQ(exif.compare(0, 20, plain, 0, 20), 0);
        EXPECT_EQ(scale.compare(0, 13, plain, 0, 13), 0);
        EXPECT_EQ(scale.substr(13, 5), std::string("\x02\x0F\xA0\x14\xD5", 5)); // 4000 and 5333 per cm
        EXPECT_EQ(scale.compare(18, 2, plain, 18, 2), 0);
    }
}

namespace {

class PictureDescription : public ::testing::Test {
protected:
    TempDir dir;
    std::string picture = dir.file("20240307090503.jpg");
    std::string comment = dir.file("20240307090503.txt");

    void SetUp() override
    {
        const std::vector<std::uint8_t> frame = Frame(96, 72);
        const store::StillMetadata metadata { kTaken, "Korvix Q9" };
        ASSERT_EQ(store::WriteJpegFile(picture, 96, 72, frame.data(), &metadata), 0);
    }

    // What the comment commands do: the side file, then the picture.
    store::DescriptionResult SaveComment(const std::string& text)
    {
        const std::string previous = store::ReadCommentForInput(comment).value_or(std::string());
        if (text.empty())
            store::DeleteCommentFile(comment);
        else
            EXPECT_TRUE(store::WriteCommentFile(comment, text));
        return store::SetPictureDescription(picture, text, previous);
    }
};

} // namespace

// A comment set, changed and removed: both places say it (Japanese text as
// UTF-8), only the metadata segments change, the capture's fields stay, the mode
// stays and the side file is the one the program always wrote.
TEST_F(PictureDescription, FollowsTheComment)
{
    ASSERT_EQ(::chmod(picture.c_str(), 0640), 0);
    const std::string image = ImageSegments(ReadFileBytes(picture));
    ASSERT_FALSE(image.empty());
    const std::string taken = ExifText(ReadWithExiv2(picture), "Exif.Photo.DateTimeOriginal");
    ASSERT_NE(taken, "(none)");
    const struct {
        std::string text;
        store::DescriptionResult result;
    } steps[] = {
        { "試料A: 細胞壁の断面", store::DescriptionResult::Updated },
        { "試料A: 細胞壁の断面", store::DescriptionResult::Unchanged },
        { "sample B, 40x", store::DescriptionResult::Updated },
        { "", store::DescriptionResult::Updated },
        { "", store::DescriptionResult::Unchanged },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        EXPECT_EQ(SaveComment(step.text), step.result);
        const std::string bytes = ReadFileBytes(picture);
        EXPECT_EQ(ImageSegments(bytes), image);
        EXPECT_EQ(ModeOf(picture), 0640u);
        EXPECT_LE(CountApp1(bytes, std::string("Exif\0\0", 6)), 1);
        EXPECT_LE(CountApp1(bytes, "http://ns.adobe.com/xap/1.0/"), 1);

        const Read read = ReadWithExiv2(picture);
        const std::string expected = step.text.empty() ? "(none)" : step.text;
        EXPECT_EQ(ExifText(read, "Exif.Image.ImageDescription"), expected);
        EXPECT_EQ(XmpDescription(read), expected);
        EXPECT_EQ(ExifText(read, "Exif.Photo.DateTimeOriginal"), taken);
        EXPECT_EQ(ExifText(read, "Exif.Image.Software"), "Trelvix 1.05");
        if (step.text.empty()) {
            EXPECT_EQ(ReadFileBytes(comment), "");
        } else {
            EXPECT_EQ(ReadFileBytes(comment), step.text + std::string(1, '\0'));
        }

        if (HaveExiftool()) {
            EXPECT_EQ(Exiftool("ImageDescription", picture), step.text);
            EXPECT_EQ(Exiftool("XMP-dc:Description", picture), step.text);
        }
    }
    // No temporary file is left in the folder.
    EXPECT_EQ(testsupport::FolderEntries(dir.path()), std::vector<std::string> { "20240307090503.jpg" });
    if (!HaveExiftool())
        GTEST_SKIP() << "exiftool is not installed; read back with Exiv2 only";
}

// Pictures that are not ours to rewrite keep every byte and their mode; the
// comment side file is written as always.
TEST_F(PictureDescription, LeavesAlonePicturesItMayNotRewrite)
{
    const std::string original = ReadFileBytes(picture);
    const std::string target = dir.file("target.jpg");
    const struct {
        const char* name;
        std::function<void(const std::string& picture)> make;
    } cases[] = {
        { "read-only", [](const std::string& p) { ASSERT_EQ(::chmod(p.c_str(), 0444), 0); } },
        { "symbolic link",
            [&](const std::string& p) {
                ASSERT_EQ(::rename(p.c_str(), target.c_str()), 0);
                ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0);
            } },
        { "folder",
            [](const std::string& p) {
                ASSERT_EQ(::unlink(p.c_str()), 0);
                ASSERT_EQ(::mkdir(p.c_str(), 0755), 0);
            } },
        { "FIFO",
            [](const std::string& p) {
                ASSERT_EQ(::unlink(p.c_str()), 0);
                ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(target.c_str());
        ::unlink(picture.c_str());
        ::rmdir(picture.c_str());
        ::unlink(comment.c_str());
        WriteFileBytes(picture, original);
        ::chmod(picture.c_str(), 0644);
        c.make(picture);
        struct stat before { };
        ASSERT_EQ(::lstat(picture.c_str(), &before), 0);

        EXPECT_EQ(SaveComment("試料"), store::DescriptionResult::LeftAlone);
        EXPECT_EQ(ReadFileBytes(comment), std::string("試料") + std::string(1, '\0'));
        struct stat after { };
        ASSERT_EQ(::lstat(picture.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(ReadFileBytes(picture), original);
        }
        if (S_ISLNK(after.st_mode)) {
            EXPECT_EQ(ReadFileBytes(target), original);
        }
    }
}

// Pictures without Exif or with broken data: the side file is written as always,
// nothing crashes, and a picture that is not rewritten keeps its bytes.
TEST_F(PictureDescription, OddPictures)
{
    const std::string good = ReadFileBytes(picture);
    TempDir other;
    ASSERT_TRUE(EncodeJpegFile(
        other.file("p.jpg"), 40, 30,
        [](int x, int) {
            return Rgb { x, 80, 160 };
        },
        Encoding::Progressive));
    const std::string noExif = ReadFileBytes(other.file("p.jpg"));
    const struct {
        const char* name;
        std::string bytes;
        bool describes; // the picture then carries the description
    } cases[] = {
        { "without Exif", noExif, true },
        { "empty", "", false },
        { "not a JPEG", "this is no picture at all", false },
        { "start of a JPEG only", good.substr(0, 2), false },
        { "cut in its Exif block", good.substr(0, 60), false },
        { "a PNG named .jpg", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), false },
        { "Exif segment length past the end",
            good.substr(0, 20)
                + std::string("\xFF\xE1\xFF\xF0"
                              "Exif\0\0II*\0",
                    14),
            false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(picture, c.bytes);
        const store::DescriptionResult result = SaveComment("試料");
        EXPECT_EQ(ReadFileBytes(comment), std::string("試料") + std::string(1, '\0'));
        if (c.describes) {
            EXPECT_EQ(result, store::DescriptionResult::Updated);
            EXPECT_EQ(ImageSegments(ReadFileBytes(picture)), ImageSegments(c.bytes));
            EXPECT_EQ(XmpDescription(ReadWithExiv2(picture)), "試料");
        } else {
            EXPECT_NE(result, store::DescriptionResult::Updated);
            EXPECT_EQ(ReadFileBytes(picture), c.bytes);
        }
    }
}

// ---- the scale ------------------------------------------------------------------

namespace {

// exiftool's number for one tag (-n: no conversion), NaN when it prints none.
double ExiftoolNumber(const std::string& tag, const std::string& path)
{
    const std::string text = RunCommand("exiftool -n -s -s -s -" + tag + " '" + path + "'");
    if (text.empty())
        return std::nan("");
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    return used == text.size() ? value : std::nan("");
}

// A picture of the given bytes with an XMP segment of packet after its JFIF
// header.
std::string WithXmp(const std::string& jpeg, const std::string& packet)
{
    return jpeg.substr(0, 20) + store::MakeSegment(0xE1, kXmpId + packet) + jpeg.substr(20);
}

// text with every from replaced by to.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The size of a picture's XMP segment, 0 without one.
std::size_t XmpSegmentSize(const std::string& jpeg)
{
    std::vector<store::JpegSegment> segments;
    if (!store::ReadJpegSegments(jpeg, segments))
        return 0;
    for (const store::JpegSegment& segment : segments)
        if (segment.marker == 0xE1 && store::SegmentStartsWith(jpeg, segment, kXmpId))
            return segment.size;
    return 0;
}

// Frames of a fixed size for the still capture.
class FrameSource : public store::StillSource {
public:
    FrameSource(int width, int height)
        : m_width(width)
        , m_height(height)
        , m_frame(Frame(width, height))
    {
    }
    bool TakePendingStill(std::unique_ptr<std::uint8_t[]>&, long&) override { return false; }
    bool HasStillPin() override { return false; }
    void TriggerStill() override { }
    bool GrabCurrentFrame(std::unique_ptr<std::uint8_t[]>& data, long& length) override
    {
        data.reset(new std::uint8_t[m_frame.size()]);
        std::copy(m_frame.begin(), m_frame.end(), data.get());
        length = static_cast<long>(m_frame.size());
        return true;
    }
    bool FrameFormat(int& width, int& height, int& bitCount) override
    {
        width = m_width;
        height = m_height;
        bitCount = 24;
        return true;
    }

private:
    int m_width;
    int m_height;
    std::vector<std::uint8_t> m_frame;
};

} // namespace

TEST(StillScale, ResolutionIsAPreciseRational)
{
    const double kPitches[] = { 2.5, 1.25, 0.37, 7.3, 1.0 / 3.0, 0.0001, 0.01, 1234.5, 1e7 };
    for (const double pitch : kPitches) {
        SCOPED_TRACE(pitch);
        std::uint32_t numerator = 0;
        std::uint32_t denominator = 0;
        ASSERT_TRUE(store::ResolutionRational(pitch, numerator, denominator));
        ASSERT_GT(denominator, 0u);
        EXPECT_NEAR(static_cast<double>(numerator) / denominator, 10000 / pitch, 10000 / pitch * 1e-9);
        EXPECT_EQ(std::gcd(numerator, denominator), 1u);
    }
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    ASSERT_TRUE(store::ResolutionRational(2.5, numerator, denominator));
    EXPECT_EQ(numerator, 4000u);
    EXPECT_EQ(denominator, 1u);
    // Too fine a pitch for 32 bits, none, or not a number.
    for (const double pitch : { 1e-6, 0.0, -2.5, std::nan(""), HUGE_VAL, 1e300 })
        EXPECT_FALSE(store::ResolutionRational(pitch, numerator, denominator)) << pitch;
}

// A still taken with a calibration carries its scale where tools read it: the
// Exif resolution and the XMP packet in pixels per centimetre, the JFIF density
// where it fits; exiftool reads the same within 0.1 % and finds nothing to warn
// about, and ReadPictureScale reads it back.
TEST(StillScale, ToolsReadTheScaleBack)
{
    ASSERT_TRUE(HaveExiftool()) << "exiftool is part of the test tools (scripts/install-deps.sh)";
    TimeZone zone("UTC0");
    const struct {
        double x;
        double y;
        std::string name;
        bool jfif; // the density fits the JFIF header
    } kCases[] = {
        { 2.5, 2.5, "1280 x 960", true },
        { 1.25, 0.9375, "10x objective", true }, // a 1280 x 720 frame's still
        { 0.37, 0.37, "40x \xC2\xB5 <&> \"oil\"", true }, { 7.3, 7.3, "4x", true },
        { 0.1, 0.1, "too fine for JFIF", false }, // 100000 per cm
        { 30000, 30000, "too coarse for JFIF", false }, // a third of a pixel per cm
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("s.jpg");
        const std::vector<std::uint8_t> frame = Frame(160, 120);
        store::StillMetadata metadata { kTaken, "Korvix Q9" };
        metadata.scale = store::PictureScale { c.x, c.y, c.name };
        ASSERT_EQ(store::WriteJpegFile(path, 160, 120, frame.data(), &metadata), 0);

        const double x = 10000 / c.x;
        const double y = 10000 / c.y;
        EXPECT_NEAR(ExiftoolNumber("IFD0:XResolution", path), x, x * 0.001);
        EXPECT_NEAR(ExiftoolNumber("IFD0:YResolution", path), y, y * 0.001);
        EXPECT_EQ(ExiftoolNumber("IFD0:ResolutionUnit", path), 3);
        EXPECT_NEAR(ExiftoolNumber("XMP-tiff:XResolution", path), x, x * 0.001);
        EXPECT_NEAR(ExiftoolNumber("XMP-tiff:YResolution", path), y, y * 0.001);
        EXPECT_EQ(ExiftoolNumber("XMP-tiff:ResolutionUnit", path), 3);
        EXPECT_EQ(Exiftool("XMP-trelvix:Calibration", path), c.name);
        if (c.jfif) {
            EXPECT_EQ(ExiftoolNumber("JFIF:ResolutionUnit", path), 2);
            EXPECT_EQ(ExiftoolNumber("JFIF:XResolution", path), std::round(x));
            EXPECT_EQ(ExiftoolNumber("JFIF:YResolution", path), std::round(y));
        } else {
            EXPECT_EQ(ExiftoolNumber("JFIF:ResolutionUnit", path), 0);
            EXPECT_EQ(ExiftoolNumber("JFIF:XResolution", path), 1);
        }
        const std::string report = RunCommand("exiftool -validate -warning -a '" + path + "'");
        EXPECT_EQ(report, "Validate                        : OK") << report;

        const std::optional<store::PictureScale> back = store::ReadPictureScale(path);
        ASSERT_TRUE(back.has_value());
        EXPECT_NEAR(back->micronsPerPixelX, c.x, c.x * 1e-6);
        EXPECT_NEAR(back->micronsPerPixelY, c.y, c.y * 1e-6);
        EXPECT_EQ(back->name, c.name);
    }
}

// Without a scale the still is the one it always was: no XMP packet, the plain
// JFIF header, 72 dots per inch.
TEST(StillScale, NoScaleNoChange)
{
    TimeZone zone("UTC0");
    TempDir dir;
    const std::vector<std::uint8_t> frame = Frame(64, 48);
    store::StillMetadata metadata { kTaken, "Korvix Q9" };
    ASSERT_EQ(store::WriteJpegFile(dir.file("a.jpg"), 64, 48, frame.data(), &metadata), 0);
    // A calibration alone is for the still capture to work a scale out of.
    metadata.calibration = store::Calibration { "slide", 64, 48, 2.0 };
    ASSERT_EQ(store::WriteJpegFile(dir.file("b.jpg"), 64, 48, frame.data(), &metadata), 0);
    ASSERT_EQ(store::WriteJpegFile(dir.file("plain.jpg"), 64, 48, frame.data()), 0);
    const std::string a = ReadFileBytes(dir.file("a.jpg"));
    EXPECT_EQ(ReadFileBytes(dir.file("b.jpg")), a);
    EXPECT_EQ(CountApp1(a, kXmpId), 0);
    EXPECT_EQ(a.compare(0, 20, ReadFileBytes(dir.file("plain.jpg")), 0, 20), 0);
    const Read read = ReadWithExiv2(dir.file("a.jpg"));
    EXPECT_EQ(ExifText(read, "Exif.Image.XResolution"), "72/1");
    EXPECT_EQ(ExifText(read, "Exif.Image.ResolutionUnit"), "2");
    EXPECT_FALSE(store::ReadPictureScale(dir.file("a.jpg")).has_value());
}

// The still capture works the still's scale out from the active calibration and
// the frame it takes: the still is 4:3, so a wide frame's rows end up further
// apart; a calibration made at another capture size gives no scale.
TEST(StillScale, StillCaptureScalesTheCalibrationToTheStill)
{
    TimeZone zone("UTC0");
    const struct {
        const char* what;
        int width;
        int height;
        store::Calibration calibration;
        bool scaled;
        double x;
        double y;
    } kCases[] = {
        { "4:3 at its own size", 160, 120, { "a", 160, 120, 2.0 }, true, 2.0, 2.0 },
        { "16:9 becomes 4:3", 160, 90, { "b", 160, 90, 2.0 }, true, 2.0, 1.5 },
        { "made at twice the size", 160, 120, { "c", 320, 240, 1.0 }, false, 0, 0 },
        { "made at another shape", 160, 90, { "d", 160, 120, 2.0 }, false, 0, 0 },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        FrameSource source(c.width, c.height);
        store::StillMetadata metadata { kTaken, "Korvix Q9" };
        metadata.scale = store::PictureScale { 99, 99, "stale" }; // replaced by the calibration's
        metadata.calibration = c.calibration;
        ASSERT_EQ(store::SaveFrameAsJpeg(
                      dir.file("s.jpg"), source, [] {}, {}, &metadata),
            store::SaveResult::Written);
        const std::optional<store::PictureScale> back = store::ReadPictureScale(dir.file("s.jpg"));
        ASSERT_EQ(back.has_value(), c.scaled);
        if (!c.scaled) {
            EXPECT_EQ(ExifText(ReadWithExiv2(dir.file("s.jpg")), "Exif.Image.ResolutionUnit"), "2");
            continue;
        }
        EXPECT_NEAR(back->micronsPerPixelX, c.x, 1e-9);
        EXPECT_NEAR(back->micronsPerPixelY, c.y, 1e-9);
        EXPECT_EQ(back->name, c.calibration.name);
    }
}

// A comment set and removed on a still with a scale: the description comes and
// goes, the scale and the calibration's name stay where they were.
TEST(StillScale, DescriptionKeepsTheScale)
{
    TimeZone zone("UTC0");
    TempDir dir;
    const std::string path = dir.file("s.jpg");
    const std::vector<std::uint8_t> frame = Frame(96, 72);
    store::StillMetadata metadata { kTaken, "Korvix Q9" };
    metadata.scale = store::PictureScale { 0.37, 0.2775, "40x" };
    ASSERT_EQ(store::WriteJpegFile(path, 96, 72, frame.data(), &metadata), 0);
    const std::string before = ReadFileBytes(path);
    const Read original = ReadWithExiv2(path);

    for (const char* text : { "試料A", "sample B, 40x", "" }) {
        SCOPED_TRACE(text);
        const std::string previous = XmpDescription(ReadWithExiv2(path));
        ASSERT_EQ(store::SetPictureDescription(path, text, previous), store::DescriptionResult::Updated);
        const std::string after = ReadFileBytes(path);
        // The packet is edited in its room.
        EXPECT_EQ(XmpSegmentSize(after), XmpSegmentSize(before));
        const Read read = ReadWithExiv2(path);
        EXPECT_EQ(XmpDescription(read), *text ? text : "(none)");
        for (const char* key :
            { "Exif.Image.XResolution", "Exif.Image.YResolution", "Exif.Image.ResolutionUnit" })
            EXPECT_EQ(ExifText(read, key), ExifText(original, key)) << key;
        for (const char* key : { "Xmp.tiff.XResolution", "Xmp.tiff.YResolution", "Xmp.tiff.ResolutionUnit",
                 "Xmp.trelvix.Calibration" }) {
            const auto now = read.xmp.findKey(Exiv2::XmpKey(key));
            const auto was = original.xmp.findKey(Exiv2::XmpKey(key));
            ASSERT_NE(now, read.xmp.end()) << key;
            EXPECT_EQ(now->toString(), was->toString()) << key;
        }
        const std::optional<store::PictureScale> back = store::ReadPictureScale(path);
        ASSERT_TRUE(back.has_value());
        EXPECT_NEAR(back->micronsPerPixelX, 0.37, 1e-9);
        EXPECT_NEAR(back->micronsPerPixelY, 0.2775, 1e-9);
        EXPECT_EQ(back->name, "40x");
        EXPECT_EQ(ImageSegments(after), ImageSegments(before));
    }
    if (HaveExiftool()) {
        const std::string report = RunCommand("exiftool -validate -warning -a '" + path + "'");
        EXPECT_EQ(report, "Validate                        : OK") << report;
    }
}

// Only the program's own mark with a resolution in centimetres is a scale:
// other cameras' and programs' dots per inch, damaged packets and files, links
// and FIFOs give none, and nothing waits or crashes.
TEST(StillScale, ReadPictureScaleTakesOnlyOurMark)
{
    TimeZone zone("UTC0");
    TempDir dir;
    const std::vector<std::uint8_t> frame = Frame(64, 48);
    store::StillMetadata metadata { kTaken, "Korvix Q9" };
    ASSERT_EQ(store::WriteJpegFile(dir.file("plain.jpg"), 64, 48, frame.data(), &metadata), 0);
    metadata.scale = store::PictureScale { 2.5, 2.5, "slide" };
    ASSERT_EQ(store::WriteJpegFile(dir.file("scaled.jpg"), 64, 48, frame.data(), &metadata), 0);
    const std::string plain = ReadFileBytes(dir.file("plain.jpg"));
    const std::string scaled = ReadFileBytes(dir.file("scaled.jpg"));
    const std::string packet = store::NewXmpScalePacket("4000/1", "4000/1", "slide");
    const auto edited = [&packet](const std::string& from, const std::string& to) {
        std::string changed = packet;
        const std::size_t at = changed.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? changed : changed.replace(at, from.size(), to);
    };
    const std::size_t xmpEnd = scaled.find("<?xpacket end");
    ASSERT_NE(xmpEnd, std::string::npos);

    const struct {
        const char* what;
        std::string bytes;
        bool scale;
    } kCases[] = {
        { "ours", scaled, true },
        { "ours with its image data cut off", scaled.substr(0, xmpEnd + 40), true },
        { "our packet in another's picture", WithXmp(plain, packet), true },
        { "our namespace under another prefix",
            WithXmp(plain, Replaced(Replaced(packet, "trelvix:", "ns1:"), "xmlns:trelvix=", "xmlns:ns1=")),
            true },
        { "a still without a scale", plain, false },
        { "no mark", WithXmp(plain, edited("   <trelvix:Calibration>slide</trelvix:Calibration>\n", "")),
            false },
        { "inches", WithXmp(plain, edited("<tiff:ResolutionUnit>3<", "<tiff:ResolutionUnit>2<")), false },
        { "no unit", WithXmp(plain, edited("   <tiff:ResolutionUnit>3</tiff:ResolutionUnit>\n", "")), false },
        { "zero resolution", WithXmp(plain, edited(">4000/1<", ">0/1<")), false },
        { "zero denominator", WithXmp(plain, edited(">4000/1<", ">4000/0<")), false },
        { "resolution not a number", WithXmp(plain, edited(">4000/1<", ">a lot<")), false },
        { "negative resolution", WithXmp(plain, edited(">4000/1<", ">-4000/1<")), false },
        { "no Y resolution", WithXmp(plain, edited("   <tiff:YResolution>4000/1</tiff:YResolution>\n", "")),
            false },
        { "a damaged packet", WithXmp(plain, edited("</rdf:Description>", "</rdf:Descr")), false },
        { "cut in the XMP segment", scaled.substr(0, xmpEnd - 100), false },
        { "empty", "", false },
        { "not a JPEG", "GIF89a and so on", false },
        { "segment length past the end", plain.substr(0, 20) + std::string("\xFF\xE1\xFF\xF0http", 8),
            false },
        { "a zero segment length", plain.substr(0, 20) + std::string("\xFF\xE1\0\0", 4) + plain.substr(20),
            false },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("case.jpg");
        WriteFileBytes(path, c.bytes);
        const std::optional<store::PictureScale> read = store::ReadPictureScale(path);
        ASSERT_EQ(read.has_value(), c.scale);
        if (c.scale) {
            EXPECT_DOUBLE_EQ(read->micronsPerPixelX, 2.5);
            EXPECT_EQ(read->name, "slide");
        }
    }

    // Other tools' pictures: dots per inch in Exif and XMP, and centimetres
    // without our mark.
    ASSERT_TRUE(HaveExiftool());
    const struct {
        const char* what;
        const char* arguments;
    } kForeign[] = {
        { "300 dpi", "-IFD0:XResolution=300 -IFD0:YResolution=300 -IFD0:ResolutionUnit=inches" },
        { "96 dpi in XMP",
            "-XMP-tiff:XResolution=96 -XMP-tiff:YResolution=96 -XMP-tiff:ResolutionUnit=inches" },
        { "centimetres, another program's",
            "-XMP-tiff:XResolution=4000 -XMP-tiff:YResolution=4000 -XMP-tiff:ResolutionUnit=cm "
            "-IFD0:ResolutionUnit=cm" },
        { "our still made inches", "-XMP-tiff:ResolutionUnit=inches" },
    };
    for (const auto& c : kForeign) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("foreign.jpg");
        WriteFileBytes(path, std::string(c.what) == std::string("our still made inches") ? scaled : plain);
        RunCommand(std::string("exiftool -q -overwrite_original ") + c.arguments + " '" + path + "' 2>&1");
        EXPECT_FALSE(store::ReadPictureScale(path).has_value());
    }

    // A link to our still is not followed; a FIFO is not waited on; a folder and
    // a missing file have nothing.
    WriteFileBytes(dir.file("target.jpg"), scaled);
    ASSERT_EQ(::symlink(dir.file("target.jpg").c_str(), dir.file("link.jpg").c_str()), 0);
    EXPECT_TRUE(store::ReadPictureScale(dir.file("target.jpg")).has_value());
    EXPECT_FALSE(store::ReadPictureScale(dir.file("link.jpg")).has_value());
    ASSERT_EQ(::mkfifo(dir.file("fifo.jpg").c_str(), 0644), 0);
    const std::string fifo = dir.file("fifo.jpg");
    EXPECT_EQ(testsupport::RunInChild([&fifo] { return !store::ReadPictureScale(fifo).has_value(); }), true);
    EXPECT_FALSE(store::ReadPictureScale(dir.path()).has_value());
    EXPECT_FALSE(store::ReadPictureScale(dir.file("missing.jpg")).has_value());
    EXPECT_FALSE(store::ReadPictureScale("").has_value());
}
