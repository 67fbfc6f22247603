// The metadata in the program's pictures: a still's Exif block, and the
// description that follows a picture's comment, read back with Exiv2 and, when it
// is installed, with exiftool.
#include "store/PictureMetadata.h"

#include "store/Comments.h"
#include "store/StillCapture.h"
#include "tests/store/JpegTestKit.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <sys/stat.h>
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
        const std::string plain = ReadFileBytes(dir.file("plain.jpg"));
        const std::string exif = ReadFileBytes(dir.file("exif.jpg"));
        ASSERT_FALSE(ImageSegments(plain).empty());
        EXPECT_EQ(ImageSegments(exif), ImageSegments(plain));
        EXPECT_EQ(CountApp1(plain, std::string("Exif\0\0", 6)), 0);
        EXPECT_EQ(CountApp1(exif, std::string("Exif\0\0", 6)), 1);
        // The JFIF header stays first.
        EXPECT_EQ(exif.compare(0, 20, plain, 0, 20), 0);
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
