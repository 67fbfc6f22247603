// Loading stored pictures (good and bad files) and drawing them into a rectangle.
#include "store/StoredPicture.h"

#include "store/PictureCache.h"
#include "store/StillCapture.h"
#include "tests/store/JpegTestKit.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>

#include <sys/stat.h>

#include <thread>

using namespace storetest;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// Red top left, blue bottom right, grey elsewhere (coordinates as fractions).
Rgb Quadrants(int x, int y, int width, int height)
{
    // Integer division sets the region bounds: for 640 x 480, red is x < 160 and y < 120, and blue
    // is x >= 480 and y >= 360. Everything else is grey, including the other two corners.
    if (x < width / 4 && y < height / 4)
        return Rgb { 255, 0, 0 };
    if (x >= width * 3 / 4 && y >= height * 3 / 4)
        return Rgb { 0, 0, 255 };
    return Rgb { 128, 128, 128 };
}

// The probe points are fractions of the image size, so one check fits the full picture, any scaled
// result or a canvas. Each probe sits in the middle of its region, away from the edges where
// scaling and JPEG coding blur colours, and the tolerances allow for lossy coding.
void ExpectQuadrants(const QImage& image)
{
    const int w = image.width(), h = image.height();
    const QColor red = image.pixelColor(w / 8, h / 8);
    const QColor blue = image.pixelColor(w * 7 / 8, h * 7 / 8);
    const QColor grey = image.pixelColor(w / 2, h / 8 * 3);
    EXPECT_GT(red.red(), 190);
    EXPECT_LT(red.green(), 70);
    EXPECT_LT(red.blue(), 70);
    EXPECT_GT(blue.blue(), 190);
    EXPECT_LT(blue.red(), 70);
    EXPECT_NEAR(grey.green(), 128, 12);
}

// A picture written the way the program writes its stills.
void WriteStill(const std::string& path, int width, int height)
{
    const std::vector<std::uint8_t> frame
        = MakeFrame(width, height, [&](int x, int y) { return Quadrants(x, y, width, height); });
    // WriteJpegFile reports success as 0. Because this is a void helper, a failed ASSERT leaves
    // only this function, and the calling test's own checks then fail on the missing file.
    ASSERT_EQ(store::WriteJpegFile(path, width, height, frame.data()), 0);
}

} // namespace

TEST(LoadStoredPicture, FullSizeWithRightColours)
{
    TempDir dir;
    WriteStill(dir.file("a.jpg"), 640, 480);
    // With no target size, the picture is expected at its stored size.
    const QImage image = store::LoadStoredPicture(dir.file("a.jpg"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(640, 480));
    ExpectQuadrants(image);
}

TEST(LoadStoredPicture, ScaledToTheSmallestSizeCoveringTheTarget)
{
    TempDir dir;
    WriteStill(dir.file("big.jpg"), 2592, 1944);
    const struct {
        QSize target, expected;
    } cases[] = {
        { QSize(120, 90), QSize(324, 243) }, // 1/8
        { QSize(640, 480), QSize(648, 486) }, // 2/8
        { QSize(700, 480), QSize(972, 729) }, // 3/8
        { QSize(2592, 1944), QSize(2592, 1944) },
        { QSize(4000, 3000), QSize(2592, 1944) }, // never enlarged
        { QSize(), QSize(2592, 1944) },
    };
    // Scales are eighths of 2592 x 1944, and the chosen one is the smallest that covers the
    // target. For 640 x 480, 1/8 (324 x 243) is too small, so 2/8 (648 x 486) is used. For 700 x
    // 480, 2/8 is 52 pixels short in width, so 3/8 (972 x 729) is used. Targets at or beyond full
    // size, and an empty target, give 2592 x 1944.
    for (const auto& c : cases) {
        const QImage image = store::LoadStoredPicture(dir.file("big.jpg"), c.target);
        EXPECT_EQ(image.size(), c.expected) << c.target.width() << "x" << c.target.height();
        // Colours are probed only on a loaded image, so a failed load reports only the size
        // mismatch.
        if (!image.isNull())
            ExpectQuadrants(image);
    }
}

TEST(LoadStoredPicture, OtherEncodingsDecode)
{
    TempDir dir;
    const struct {
        const char* label;
        Encoding encoding;
    } cases[] = {
        { "progressive", Encoding::Progressive },
        { "CMYK", Encoding::Cmyk },
        { "YCCK", Encoding::Ycck },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.file(std::string(c.label) + ".jpg");
        ASSERT_TRUE(EncodeJpegFile(
            path, 320, 240, [](int x, int y) { return Quadrants(x, y, 320, 240); }, c.encoding));
        // For 320 x 240, 1/8 gives 40 x 30 and 2/8 gives 80 x 60, both short of 120 x 90, so 3/8
        // is the smallest covering scale.
        const QImage image = store::LoadStoredPicture(path, QSize(120, 90));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(120, 90)); // 3/8 of 320 x 240
        ExpectQuadrants(image);
    }
    // A single-channel JPEG must come out with its grey level in every channel, which the red and
    // blue checks below confirm.
    const std::string gray = dir.file("gray.jpg");
    ASSERT_TRUE(EncodeJpegFile(
        gray, 64, 48,
        [](int, int) {
            return Rgb { 200, 200, 200 };
        },
        Encoding::Gray));
    const QImage image = store::LoadStoredPicture(gray);
    ASSERT_EQ(image.size(), QSize(64, 48));
    EXPECT_NEAR(image.pixelColor(10, 10).red(), 200, 4);
    EXPECT_NEAR(image.pixelColor(10, 10).blue(), 200, 4);
}

TEST(LoadStoredPicture, BadFilesFailOrDecodeWithoutHarm)
{
    TempDir dir;
    WriteStill(dir.file("good.jpg"), 640, 480);
    const std::string good = ReadFileBytes(dir.file("good.jpg"));
    // A valid picture in another format, saved under a .jpg name below, so the load cannot go by
    // the file extension.
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage(64, 48, QImage::Format_RGB32).save(&buffer, "PNG");
    }
    // Small baseline and progressive files give headers and scan lists for WithClaimedSize and
    // WithExtraScans to alter.
    std::string small;
    {
        const std::string path = dir.file("small.jpg");
        ASSERT_TRUE(EncodeJpegFile(
            path, 64, 48, [](int x, int y) { return Quadrants(x, y, 64, 48); }, Encoding::Baseline));
        small = ReadFileBytes(path);
    }
    std::string progressive;
    {
        const std::string path = dir.file("progressive.jpg");
        ASSERT_TRUE(EncodeJpegFile(
            path, 64, 48, [](int x, int y) { return Quadrants(x, y, 64, 48); }, Encoding::Progressive));
        progressive = ReadFileBytes(path);
    }
    // A directory named like a picture, so the load meets a path that exists but is not a file.
    ASSERT_EQ(::mkdir(dir.file("folder.jpg").c_str(), 0777), 0);

    const struct {
        const char* label;
        std::string name;
        std::string bytes; // written unless the name exists
        QSize target;
        QSize expected; // empty: the load fails
    } cases[] = {
        { "missing", "missing.jpg", "", QSize(), QSize() },
        { "empty", "empty.jpg", "", QSize(), QSize() },
        { "not a JPEG", "text.jpg", "just some text, not a picture\n", QSize(), QSize() },
        { "a PNG", "png.jpg", png.toStdString(), QSize(), QSize() },
        { "only the start of the header", "head.jpg", good.substr(0, 100), QSize(), QSize() },
        { "truncated inside the picture", "half.jpg", good.substr(0, good.size() / 2), QSize(),
            QSize(640, 480) },
        { "a folder", "folder.jpg", "", QSize(), QSize() },
        // Sizes no file of these few bytes can hold: not decoded at all.
        { "huge header", "huge.jpg", WithClaimedSize(small, 20000, 20000), QSize(120, 90), QSize() },
        { "large header", "large.jpg", WithClaimedSize(small, 2048, 2048), QSize(120, 90), QSize() },
        // Small enough to be filled in quickly, as a cut-off picture is.
        { "small header", "smallhead.jpg", WithClaimedSize(small, 1024, 1024), QSize(120, 90),
            QSize(128, 128) },
        { "a few scans more", "scans.jpg", WithExtraScans(progressive, 40), QSize(), QSize(64, 48) },
        { "thousands of scans", "scanbomb.jpg", WithExtraScans(progressive, 5000), QSize(), QSize() },
        { "absurd header", "absurd.jpg", WithClaimedSize(small, 65500, 65500), QSize(120, 90), QSize() },
        { "name not UTF-8", "\xFF\xFE q'.jpg", good, QSize(), QSize(640, 480) },
    };
    // In the small-header case, 1/8 of 1024 x 1024 is 128 x 128, which already covers 120 x 90, so
    // that is the expected size. The truncated case expects the full 640 x 480 even though half
    // its data is gone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.file(c.name);
        // The missing and folder cases are not written, so their paths stay absent or stay a
        // directory. The empty case writes zero bytes, so its file exists.
        if (c.label != std::string("missing") && c.label != std::string("a folder"))
            WriteFileBytes(path, c.bytes);
        const QImage image = store::LoadStoredPicture(path, c.target);
        // An empty expected size means the load must return a null image. Any other expected size
        // means it must succeed at exactly that size.
        EXPECT_EQ(image.isNull(), c.expected.isEmpty());
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(image.size(), c.expected);
        }
    }
}

TEST(LoadStoredPicture, TruncatedPictureKeepsItsTopRows)
{
    TempDir dir;
    WriteStill(dir.file("good.jpg"), 640, 480);
    const std::string good = ReadFileBytes(dir.file("good.jpg"));
    // The file is cut at three quarters of its bytes. The probe at (40, 40) lies inside the red
    // region (x < 160, y < 120) near the top, which is decoded before the cut.
    WriteFileBytes(dir.file("cut.jpg"), good.substr(0, good.size() * 3 / 4));
    const QImage image = store::LoadStoredPicture(dir.file("cut.jpg"));
    ASSERT_EQ(image.size(), QSize(640, 480));
    EXPECT_GT(image.pixelColor(40, 40).red(), 190); // the red patch at the top is there
}

// A progressive picture (or any of several scans) makes libjpeg hold every
// coefficient of the whole picture. While that fits the memory of a decode,
// libjpeg decodes it at the scale covering the target; beyond, it is shown at
// 1/8 from its DC terms, drawn stretched like any other.
TEST(LoadStoredPicture, PicturesBeyondTheMemoryOfADecodeShowAtOneEighth)
{
    TempDir dir;
    const struct {
        const char* label;
        int width, height;
        int lumaH, lumaV;
        bool progressive;
        std::vector<ScanSpec> scans;
        QSize target, expected;
    } cases[] = {
        // 15 MB of coefficients: libjpeg, at 2/8 or whole beside its 20 MB picture.
        { "5 MP 4:2:0 progressive", 2592, 1944, 2, 2, true, {}, QSize(640, 480), QSize(648, 486) },
        { "5 MP 4:2:0 progressive, full size", 2592, 1944, 2, 2, true, {}, QSize(), QSize(2592, 1944) },
        // 30 MB of coefficients and the 20 MB picture: too much together.
        { "5 MP 4:4:4 progressive, full size", 2592, 1944, 1, 1, true, {}, QSize(), QSize(324, 243) },
        { "5 MP 4:4:4 progressive", 2592, 1944, 1, 1, true, {}, QSize(640, 480), QSize(648, 486) },
        // 117 MB of coefficients.
        { "20 MP 4:4:4 progressive", 5000, 4000, 1, 1, true, {}, QSize(640, 480), QSize(625, 500) },
        { "20 MP 4:4:4 baseline", 5000, 4000, 1, 1, false, {}, QSize(640, 480), QSize(1250, 1000) },
        { "20 MP sequential, a scan a component", 5000, 4000, 2, 1, false, ScanPerComponent(),
            QSize(640, 480), QSize(625, 500) },
    };
    // The 20 MP baseline file has one interleaved scan, so it still gets 2/8 (1250 x 1000 covers
    // 640 x 480). The progressive and scan-per-component 20 MP files drop to 1/8, and 625 x 500
    // falls short of 640 in width, which the 1/8 fallback accepts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.file("picture.jpg");
        JpegLayout layout;
        layout.progressive = c.progressive;
        layout.lumaH = c.lumaH;
        layout.lumaV = c.lumaV;
        layout.scans = c.scans;
        ASSERT_TRUE(EncodeJpegFile(
            path, c.width, c.height, [&](int x, int y) { return Quadrants(x, y, c.width, c.height); },
            layout));
        const QImage image = store::LoadStoredPicture(path, c.target);
        EXPECT_EQ(image.size(), c.expected);
        if (!image.isNull())
            ExpectQuadrants(image);
    }
}

// Genuine pictures of about 100 megapixels, progressive, as a large view and a
// strip slot show them; two decoded at once (as the window's workers will) come
// out the same.
TEST(LoadStoredPicture, HundredMegapixelProgressivePicturesShowWithTheirColours)
{
    TempDir dir;
    JpegLayout camera; // libjpeg's simple progression in 4:2:0, as cameras write
    camera.progressive = true;
    JpegLayout refined; // 4:4:4, each DC coded apart in two refinements, restarts
    refined.lumaH = refined.lumaV = 1;
    refined.restartInterval = 7;
    refined.scans = DcApartRefined();
    const struct {
        const char* label;
        int width, height;
        JpegLayout layout;
    } cases[] = {
        { "12000 x 9000 4:2:0", 12000, 9000, camera },
        { "10000 x 10000 4:4:4 refined", 10000, 10000, refined },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.file("huge.jpg");
        ASSERT_TRUE(EncodeJpegFile(
            path, c.width, c.height, [&](int x, int y) { return Quadrants(x, y, c.width, c.height); },
            c.layout));
        // The 1/8 size rounds up on each side. Both cases divide evenly: 12000 x 9000 gives 1500 x
        // 1125, and 10000 x 10000 gives 1250 x 1250.
        const QSize eighth((c.width + 7) / 8, (c.height + 7) / 8);
        // At 1/8 both pictures already cover either target, so each target must yield the same 1/8
        // size.
        for (const QSize target : { QSize(640, 480), QSize(120, 90) }) {
            const QImage image = store::LoadStoredPicture(path, target);
            ASSERT_EQ(image.size(), eighth);
            ExpectQuadrants(image);
        }
        QImage canvas(640, 480, QImage::Format_RGB32);
        canvas.fill(Qt::black);
        QPainter painter(&canvas);
        // The folder and file name are passed separately, and success is returned as true. The
        // picture fills the whole canvas, so the quadrant probes check the stretched drawing.
        ASSERT_TRUE(store::DrawStoredPicture(painter, dir.path(), "huge.jpg", QRect(0, 0, 640, 480)));
        painter.end();
        ExpectQuadrants(canvas);

        // Cut off in its AC scans it still shows whole at 1/8.
        const std::string bytes = ReadFileBytes(path);
        WriteFileBytes(dir.file("cut.jpg"), bytes.substr(0, bytes.size() * 3 / 4));
        const QImage cut = store::LoadStoredPicture(dir.file("cut.jpg"), QSize(640, 480));
        ASSERT_EQ(cut.size(), eighth);
        ExpectQuadrants(cut);

        // A decode on its own serves as the reference. The two concurrent decodes share one
        // budget, and QImage equality compares their pixels against it.
        const QImage alone = store::LoadStoredPicture(path, QSize(640, 480));
        QImage first, second;
        store::DecodeBudget shared(store::PictureCache::kAllDecodesBudget);
        // The second decode starts on another thread before the first begins, so the two overlap.
        // The join must come before the comparisons because that thread writes second.
        std::thread other([&] { second = store::LoadStoredPicture(path, QSize(640, 480), &shared); });
        first = store::LoadStoredPicture(path, QSize(640, 480), &shared);
        other.join();
        EXPECT_EQ(first, alone);
        EXPECT_EQ(second, alone);
    }
}

// Each test gets a fresh temporary folder and a black canvas, so any pixel left black shows
// nothing was drawn there. The canvas is 830 wide to hold 190 + 640.
class DrawStoredPictureTest : public ::testing::Test {
protected:
    TempDir dir;
    QImage canvas { 830, 600, QImage::Format_RGB32 };
    void SetUp() override { canvas.fill(Qt::black); }
};

TEST_F(DrawStoredPictureTest, StretchesTheWholePictureIntoTheRectangle)
{
    // The first rectangle spans x 320 to 439 and y 498 to 587. The probes at x 319 and 441, and at
    // y 497 and 589, lie just outside it and must stay black.
    WriteStill(dir.file("a.jpg"), 1280, 720); // not 4:3: stretched, not fitted
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    ASSERT_TRUE(store::DrawStoredPicture(painter, dir.path(), "a.jpg", QRect(320, 498, 120, 90)));
    EXPECT_TRUE(painter.testRenderHint(QPainter::SmoothPixmapTransform)); // the caller's hint is kept
    // This rectangle spans x 190 to 829 and y 10 to 489. So (380, 489) is its grey bottom row, and
    // (380, 490) falls in the black band between the two drawings.
    ASSERT_TRUE(store::DrawStoredPicture(painter, dir.path(), "a.jpg", QRect(190, 10, 640, 480)));
    painter.end();

    const struct {
        QPoint at;
        QColor expected;
    } probes[] = {
        { { 325, 502 }, Qt::red },
        { { 435, 585 }, Qt::blue },
        { { 380, 540 }, QColor(128, 128, 128) },
        { { 319, 540 }, Qt::black },
        { { 441, 540 }, Qt::black },
        { { 380, 497 }, Qt::black },
        { { 380, 589 }, Qt::black },
        { { 380, 489 }, QColor(128, 128, 128) },
        { { 380, 490 }, Qt::black },
        { { 200, 20 }, Qt::red },
        { { 820, 480 }, Qt::blue },
        { { 189, 100 }, Qt::black },
    };
    // The tolerance of 70 per channel allows for smooth scaling and JPEG coding at the probe
    // points.
    for (const auto& p : probes) {
        const QColor c = canvas.pixelColor(p.at);
        EXPECT_NEAR(c.red(), p.expected.red(), 70) << p.at.x() << "," << p.at.y();
        EXPECT_NEAR(c.green(), p.expected.green(), 70) << p.at.x() << "," << p.at.y();
        EXPECT_NEAR(c.blue(), p.expected.blue(), 70) << p.at.x() << "," << p.at.y();
    }
}

TEST_F(DrawStoredPictureTest, FailureDrawsNothing)
{
    WriteFileBytes(dir.file("bad.jpg"), "not a picture");
    QPainter painter(&canvas);
    // Bad content, a missing file name and a missing folder must each return false. The centre of
    // the rectangle then shows that none of them painted anything.
    EXPECT_FALSE(store::DrawStoredPicture(painter, dir.path(), "bad.jpg", QRect(0, 0, 120, 90)));
    EXPECT_FALSE(store::DrawStoredPicture(painter, dir.path(), "missing.jpg", QRect(0, 0, 120, 90)));
    EXPECT_FALSE(store::DrawStoredPicture(painter, dir.file("missing"), "bad.jpg", QRect(0, 0, 120, 90)));
    painter.end();
    EXPECT_EQ(canvas.pixelColor(60, 45), QColor(Qt::black));
}
