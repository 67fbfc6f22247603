// Camera frames in JPEG: the reduction the live view decodes at, what decodes into
// the rows given (and nothing beyond them), and what is refused as a whole.
#include "platform/media/JpegFrames.h"
#include "tests/store/JpegTestKit.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace media;

namespace {

// Red, green / blue, white quadrants, as the cameras of the tests show.
storetest::Rgb Quadrants(int x, int y, int width, int height)
{
    // The split falls at half the width and height: in a 320 x 240 picture, x from 160 on is the
    // right half and y below 120 is the top.
    const bool right = x * 2 >= width;
    if (y * 2 < height)
        return right ? storetest::Rgb { 0, 255, 0 } : storetest::Rgb { 255, 0, 0 };
    return right ? storetest::Rgb { 255, 255, 255 } : storetest::Rgb { 0, 0, 255 };
}

// Encodes a Quadrants picture to a file in a temporary directory and reads it back as bytes. An
// empty vector means the encoder failed, which every caller asserts against; the directory is
// removed when it goes out of scope, after the read.
std::vector<std::uint8_t> Jpeg(
    int width, int height, storetest::Encoding encoding = storetest::Encoding::Baseline)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("frame.jpg")).toStdString();
    if (!storetest::EncodeJpegFile(
            path, width, height, [&](int x, int y) { return Quadrants(x, y, width, height); }, encoding))
        return {};
    // Binary mode with istreambuf_iterator keeps every byte as it is in the file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// CoveringEighths picks the smallest of the 1/8, 2/8 and 4/8 reductions whose scaled size is at
// least the wanted size in both directions, or 8 (full size) otherwise. So 641 wide is one pixel
// past half and jumps straight to full size, a 0 x 0 wish means the full frame, and a wish of 1300
// x 500 cannot be covered and also gets 8.
TEST(JpegFrames, TheLiveViewsReductionCoversTheDrawnSize)
{
    const struct {
        int width, height, wantedWidth, wantedHeight;
        int eighths;
    } cases[] = {
        { 1280, 960, 640, 480, 4 }, // the pane: half size exactly
        { 1280, 960, 641, 480, 8 },
        { 1280, 960, 320, 240, 2 },
        { 1280, 960, 300, 225, 2 },
        { 1280, 960, 160, 120, 1 },
        { 1280, 960, 1067, 800, 8 }, // full screen at 1280 x 800, aspect kept
        { 1280, 960, 1300, 500, 8 }, // wider than the camera
        { 1280, 960, 0, 0, 8 }, // as the camera sends them
        { 1281, 961, 161, 121, 1 }, // libjpeg rounds up
        { 1600, 1200, 400, 100, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
            << c.width << "x" << c.height << " for " << c.wantedWidth << "x" << c.wantedHeight);
        const int eighths = CoveringEighths(c.width, c.height, c.wantedWidth, c.wantedHeight);
        EXPECT_EQ(eighths, c.eighths);
        // Full size is left out because it cannot always cover: the 1300-wide wish is larger than
        // the 1280-wide camera.
        if (eighths < 8) { // a reduction always covers
            EXPECT_GE(ScaledLength(c.width, eighths), c.wantedWidth);
            EXPECT_GE(ScaledLength(c.height, eighths), c.wantedHeight);
        }
    }
    // ScaledLength rounds up: 1281 / 8 is 160.125, giving 161, which is why the 1281 x 961 case
    // still covers 161 x 121 at 1/8.
    EXPECT_EQ(ScaledLength(1281, 1), 161);
    EXPECT_EQ(ScaledLength(1280, 4), 640);
}

// One 320 x 240 frame is decoded at every reduction into both layouts. The bytes must land as B,
// G, R with each quadrant's colour, and the padding after every row must keep its fill.
TEST(JpegFrames, DecodesAtEachReductionIntoTheRowsGiven)
{
    const int width = 320, height = 240;
    const std::vector<std::uint8_t> jpeg = Jpeg(width, height);
    ASSERT_FALSE(jpeg.empty());
    JpegFrameDecoder decoder; // one decoder for every frame, as the live view has
    for (const int eighths : { 8, 4, 2, 1 }) {
        for (const auto layout : { JpegTarget::Layout::Bgrx, JpegTarget::Layout::Bgr }) {
            const bool bgrx = layout == JpegTarget::Layout::Bgrx;
            SCOPED_TRACE(
                testing::Message() << eighths << "/8 " << (bgrx ? "BGRX top-down" : "BGR bottom-up"));
            // At 2/8 this is 80 x 60, so a row is 80*4+5 = 325 bytes for BGRX or 80*3+5 = 245 for
            // BGR.
            const int w = ScaledLength(width, eighths), h = ScaledLength(height, eighths);
            const int pixel = bgrx ? 4 : 3;
            const std::ptrdiff_t stride = w * pixel + 5; // room after each row that stays untouched
            // The 0xAA fill makes any byte the decoder writes outside a row's pixels show up
            // below.
            std::vector<std::uint8_t> rows(static_cast<std::size_t>(stride * h), 0xAA);
            JpegTarget target;
            target.width = w;
            target.height = h;
            target.layout = layout;
            // The BGR rows bottom-up, as a DIB lays them out.
            target.rows = bgrx ? rows.data() : rows.data() + (h - 1) * stride;
            // A negative stride steps up from the last row of the buffer, so target.rows + y *
            // target.stride is picture row y in either layout.
            target.stride = bgrx ? stride : -stride;
            // Decode is given the stream's own 320 x 240 and the reduction; the target carries the
            // scaled size.
            ASSERT_TRUE(decoder.Decode(jpeg.data(), jpeg.size(), width, height, eighths, target));
            // Checks the last 5 bytes of every row, between w * pixel and the stride.
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* row = target.rows + y * target.stride;
                for (int i = w * pixel; i < stride; ++i)
                    ASSERT_EQ(row[i], 0xAA) << "past row " << y;
            }
            // Samples the middle of each quadrant, a quarter and three quarters across, away from
            // the edges where JPEG blurs colours together; the tolerance of 12 allows for lossy
            // coding.
            for (const auto& [qx, qy] :
                { std::pair { 1, 1 }, std::pair { 3, 1 }, std::pair { 1, 3 }, { 3, 3 } }) {
                // For 160 x 120 (4/8) the sampled points are (40,30), (120,30), (40,90) and
                // (120,90).
                const int x = w * qx / 4, y = h * qy / 4;
                const std::uint8_t* p = target.rows + y * target.stride + x * pixel;
                // Quadrants is asked with the scaled size, because the colour boundaries scale
                // with the picture.
                const storetest::Rgb want = Quadrants(x, y, w, h);
                EXPECT_NEAR(p[0], want.b, 12) << x << "," << y;
                EXPECT_NEAR(p[1], want.g, 12) << x << "," << y;
                EXPECT_NEAR(p[2], want.r, 12) << x << "," << y;
            }
        }
    }
}

// A frame is decoded whole or refused: never past its end, never into rows of
// another size.
TEST(JpegFrames, RefusesWhatItCannotDecodeWhole)
{
    const int width = 160, height = 120;
    const std::vector<std::uint8_t> whole = Jpeg(width, height);
    ASSERT_FALSE(whole.empty());
    // The garbage is as long as the real frame and comes from a fixed-seed linear congruential
    // sequence, taking the top 8 bits of each step, so it is the same on every run.
    std::vector<std::uint8_t> garbage(whole.size());
    unsigned noise = 7;
    for (std::uint8_t& byte : garbage)
        byte = static_cast<std::uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
    // Keeps the first third of the frame and its last two bytes; every byte in between is noise
    // from the same sequence.
    std::vector<std::uint8_t> garbageAfterHeader = whole;
    for (std::size_t i = whole.size() / 3; i + 2 < whole.size(); ++i)
        garbageAfterHeader[i] = static_cast<std::uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
    // 4096 zero bytes after the end, which must not make the frame fail.
    std::vector<std::uint8_t> padded = whole;
    padded.resize(whole.size() + 4096, 0);

    // Each case gives the bytes, the size Decode is told, the width of the rows and the result
    // expected; every target has height rows of 4-byte pixels.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int width, height; // the stream's
        int targetWidth;
        bool decodes;
    } cases[] = {
        { "whole", whole, width, height, width, true },
        { "padded with zeros after its end", padded, width, height, width, true },
        { "progressive", Jpeg(width, height, storetest::Encoding::Progressive), width, height, width, true },
        { "grey", Jpeg(width, height, storetest::Encoding::Gray), width, height, width, true },
        { "cut to half", std::vector<std::uint8_t>(whole.begin(), whole.begin() + whole.size() / 2), width,
            height, width, false },
        { "cut inside its header", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 100), width,
            height, width, false },
        { "two bytes", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 2), width, height, width,
            false },
        { "random bytes", garbage, width, height, width, false },
        { "of another size than the stream's", whole, width + 16, height, width + 16, false },
        { "into rows of another size", whole, width, height, width / 2, false },
        { "CMYK", Jpeg(width, height, storetest::Encoding::Cmyk), width, height, width, false },
    };
    // One decoder serves every case, as in the live view, so after each case a good frame is
    // decoded with it.
    JpegFrameDecoder decoder;
    // Sized for the widest target, (160 + 16) * 4 bytes a row for 120 rows, so no case can write
    // past it.
    std::vector<std::uint8_t> rows(static_cast<std::size_t>((width + 16) * 4 * height));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        JpegTarget target;
        target.rows = rows.data();
        target.stride = c.targetWidth * 4;
        target.width = c.targetWidth;
        target.height = height;
        // Every case decodes at full size (8); the last two refusals come from a size that does
        // not match the stream or the rows.
        EXPECT_EQ(decoder.Decode(c.bytes.data(), c.bytes.size(), c.width, c.height, 8, target), c.decodes);
        // The decoder is whole again after a refused frame.
        EXPECT_TRUE(decoder.Decode(whole.data(), whole.size(), width, height, 8,
            JpegTarget { rows.data(), width * 4, width, height, JpegTarget::Layout::Bgrx }));
    }
    // Damage inside the picture data that libjpeg decodes through gives a picture
    // (as with jpegdec); it does not hang or crash either way.
    JpegTarget target { rows.data(), width * 4, width, height, JpegTarget::Layout::Bgrx };
    decoder.Decode(garbageAfterHeader.data(), garbageAfterHeader.size(), width, height, 8, target);
    // A null buffer of length 0 is refused.
    EXPECT_FALSE(decoder.Decode(nullptr, 0, width, height, 8, target));
}

// LooksComplete judges only how the bytes are framed: here a buffer counts as complete when it
// starts with 0xFF 0xD8 and holds 0xFF 0xD9 after that. Trailing zeros or other bytes do not
// matter, and neither does having no picture between the markers; losing either marker does.
TEST(JpegFrames, WholeFramesAreToldFromCutOnes)
{
    const std::vector<std::uint8_t> whole = Jpeg(64, 48);
    ASSERT_GT(whole.size(), 100u);
    std::vector<std::uint8_t> padded = whole;
    padded.resize(whole.size() + 100, 0);
    std::vector<std::uint8_t> junk = whole;
    // Trailing bytes that are not zeros and include 0xFF 0x00, so completeness cannot rest on the
    // last two bytes.
    junk.insert(junk.end(), { 0x12, 0xFF, 0x00, 0x34 });
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool complete;
    } cases[] = {
        { "whole", whole, true },
        { "zero padding after the end", padded, true },
        { "other bytes after the end", junk, true },
        { "cut", std::vector<std::uint8_t>(whole.begin(), whole.end() - 10), false },
        { "no start marker", std::vector<std::uint8_t>(whole.begin() + 2, whole.end()), false },
        { "markers only", { 0xFF, 0xD8, 0xFF, 0xD9 }, true },
        { "too short", { 0xFF, 0xD8, 0xD9 }, false },
        { "zeros", std::vector<std::uint8_t>(64, 0), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(LooksComplete(c.bytes.data(), c.bytes.size()), c.complete) << c.name;
    EXPECT_FALSE(LooksComplete(nullptr, 0));
}
