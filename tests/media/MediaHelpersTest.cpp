// Pure helpers of the media layer: exposure units, the virtual camera list, media
// types from formats and caps, the DIB copy, letterbox geometry, the test pattern,
// a clip's frame times.
#include "platform/media/Controls.h"
#include "platform/media/Devices.h"
#include "platform/media/FrameGrid.h"
#include "platform/media/Letterbox.h"
#include "platform/media/Media.h"
#include "platform/media/MediaFormat.h"
#include "platform/media/SampleGrabber.h"
#include "platform/media/V4l2CaptureFilter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace media;

// The conversion turns 2^log2 seconds into V4L2's 100-microsecond units: 2^0 is 10000 and 2^-1 is
// 5000. 2^-7 s is 78.125 units and becomes 78; anything under one unit, such as 2^-14, is held at
// 1.
TEST(Exposure, Log2ToV4l2)
{
    const struct {
        long log2;
        std::int32_t units;
    } cases[]
        = { { -1, 5000 }, { -7, 78 }, { 0, 10000 }, { -13, 1 }, { -14, 1 }, { 1, 20000 }, { -3, 1250 } };
    for (const auto& c : cases)
        EXPECT_EQ(ExposureLog2ToV4l2(c.log2), c.units) << c.log2;
}

// The reverse takes the nearest power of two: 7000 units (0.7 s, log2 about -0.51) gives -1, and 1
// unit or less, zero and negatives included, gives the floor of -13.
TEST(Exposure, V4l2ToLog2)
{
    const struct {
        std::int32_t units;
        long log2;
    } cases[] = { { 5000, -1 }, { 78, -7 }, { 10000, 0 }, { 7000, -1 }, { 1, -13 }, { 0, -13 }, { -5, -13 },
        { 20000, 1 } };
    for (const auto& c : cases)
        EXPECT_EQ(ExposureV4l2ToLog2(c.units), c.log2) << c.units;
}

// Extreme exponents must not wrap around: 2^40 s still gives a positive count, and 2^-100 s does
// not go negative.
TEST(Exposure, HugeValuesStayInRange)
{
    EXPECT_GT(ExposureLog2ToV4l2(40), 0);
    EXPECT_GE(ExposureLog2ToV4l2(-100), 0);
}

// The list is split on commas, and each entry and its name are trimmed of spaces. Empty entries
// are skipped, and an empty result falls back to the default camera with a still output and colour
// bars. The options nostill and micrometer are taken from the end after colons, in either order.
// An entry of options only names the default camera, and an option given twice stays in the name.
TEST(VirtualCameraList, Parses)
{
    constexpr VirtualScene kBars = VirtualScene::ColourBars;
    constexpr VirtualScene kRuler = VirtualScene::Micrometer;
    struct Device {
        std::string name;
        bool still;
        VirtualScene scene;
    };
    const struct {
        const char* list;
        std::vector<Device> devices;
    } cases[] = {
        { "", { { "Korvix Q9", true, kBars } } },
        { "A,B:nostill", { { "A", true, kBars }, { "B", false, kBars } } },
        { " Korvix Q9 , Other:nostill ", { { "Korvix Q9", true, kBars }, { "Other", false, kBars } } },
        { "A,,B", { { "A", true, kBars }, { "B", true, kBars } } }, { ",", { { "Korvix Q9", true, kBars } } },
        { "micrometer", { { "Korvix Q9", true, kRuler } } },
        { "Korvix Q9:micrometer", { { "Korvix Q9", true, kRuler } } },
        { "A:micrometer:nostill,B:nostill:micrometer", { { "A", false, kRuler }, { "B", false, kRuler } } },
        { "micrometer:nostill, Korvix Q9", { { "Korvix Q9", false, kRuler }, { "Korvix Q9", true, kBars } } },
        { "Scope 2 :micrometer", { { "Scope 2", true, kRuler } } },
        { "A:micrometer:micrometer", { { "A:micrometer", true, kRuler } } }, // each option once
        { "Micrometer", { { "Micrometer", true, kBars } } }, // a name like any other
    };
    for (const auto& c : cases) {
        const auto microscopes = ParseVirtualCameraList(c.list);
        ASSERT_EQ(microscopes.size(), c.devices.size()) << c.list;
        for (std::size_t i = 0; i < microscopes.size(); ++i) {
            EXPECT_EQ(microscopes[i].friendlyName, c.devices[i].name) << c.list;
            EXPECT_EQ(microscopes[i].hasStillOutput, c.devices[i].still) << c.list;
            EXPECT_EQ(microscopes[i].scene, c.devices[i].scene) << c.list;
        }
    }
}

// The micrometer's documented scale and ruler: 1.6 mm across every frame, the
// 1 mm centred over 62.5% of the width, lines of an odd width on pixel middles.
TEST(VirtualMicrometer, ScaleAndRulerPlace)
{
    const struct {
        int width, height;
        double micronsPerPixel, zeroX, oneMmX, lineY;
        int lineWidth;
    } cases[] = {
        { 640, 480, 2.5, 120.5, 520.5, 240.5, 1 },
        { 1280, 720, 1.25, 240.5, 1040.5, 360.5, 3 },
        { 1280, 960, 1.25, 240.5, 1040.5, 480.5, 3 },
        { 1600, 1200, 1.0, 300.5, 1300.5, 600.5, 3 },
        { 320, 240, 5.0, 60.5, 260.5, 120.5, 1 },
    };
    for (const auto& c : cases) {
        // 1.6 mm across the frame is 1600 / width microns a pixel: 2.5 at 640, 1.0 at 1600.
        EXPECT_DOUBLE_EQ(VirtualMicrometerMicronsPerPixel(c.width), c.micronsPerPixel) << c.width;
        // At 640 x 480 the 1 mm ruler is 1000 / 2.5 = 400 px, 62.5% of 640, starting at 120 with
        // 120 px left on each side. The added half puts its ends and the line at y = 240.5 on
        // pixel middles; the line is 1 px at 640 and 320 wide, 3 px from 1280.
        const VirtualMicrometerRuler ruler = VirtualMicrometerTicks(c.width, c.height);
        EXPECT_DOUBLE_EQ(ruler.zeroX, c.zeroX) << c.width;
        EXPECT_DOUBLE_EQ(ruler.oneMmX, c.oneMmX) << c.width;
        EXPECT_DOUBLE_EQ(ruler.lineY, c.lineY) << c.width;
        EXPECT_EQ(ruler.lineWidth, c.lineWidth) << c.width;
    }
    // A zero width gives 0 instead of dividing by it.
    EXPECT_EQ(VirtualMicrometerMicronsPerPixel(0), 0.0);
}

// The image size is the row padded up to four bytes times the absolute height: 641 RGB24 pixels
// need 1923 bytes, padded to 1924, and a top-down height of -3 gives 1924 * 3. MJPG is sized as
// uncompressed 24-bit. AvgTimePerFrame is 10,000,000 / fps in 100 ns units, 333333 at 30.
TEST(MediaFormat, VideoInfoOfFormats)
{
    const struct {
        Guid subtype;
        int width, height, fps;
        int bitCount;
        std::uint32_t compression;
        std::uint32_t sizeImage;
    } cases[] = {
        { Guid::MEDIASUBTYPE_YUY2, 640, 480, 30, 16, 0x32595559, 640 * 480 * 2 },
        { Guid::MEDIASUBTYPE_RGB24, 1280, 960, 30, 24, 0, 3840 * 960 },
        { Guid::MEDIASUBTYPE_RGB24, 641, -3, 15, 24, 0, 1924 * 3 },
        { Guid::MEDIASUBTYPE_MJPG, 1600, 1200, 15, 24, 0x47504a4d, 1600 * 3 * 1200 },
        { Guid::MEDIASUBTYPE_NV12, 640, 480, 30, 12, 0x3231564e, 640 * 480 * 3 / 2 },
    };
    for (const auto& c : cases) {
        VideoFormatDesc f;
        f.subtype = c.subtype;
        f.width = c.width;
        f.height = c.height;
        f.fpsNumerator = c.fps;
        const AM_MEDIA_TYPE mt = MakeVideoMediaType(f);
        ASSERT_TRUE(mt.format.has_value());
        EXPECT_EQ(mt.majortype, Guid::MEDIATYPE_Video);
        EXPECT_EQ(mt.formattype, Guid::FORMAT_VideoInfo);
        EXPECT_EQ(mt.format->bmiHeader.biWidth, c.width);
        EXPECT_EQ(mt.format->bmiHeader.biHeight, c.height);
        EXPECT_EQ(mt.format->bmiHeader.biBitCount, c.bitCount);
        EXPECT_EQ(mt.format->bmiHeader.biCompression, c.compression);
        EXPECT_EQ(mt.format->bmiHeader.biSizeImage, c.sizeImage);
        EXPECT_EQ(mt.format->AvgTimePerFrame, 10000000 / c.fps);
    }
}

// Here the caps give one entry per format and size, at the highest rate listed. The two YUY2 640 x
// 480 structures give one entry at 30, not 5. The JPEG range of 1 to 60 gives 60, GRAY8 is kept as
// Other with its raw name, and the video/x-bayer structure gives no entry.
TEST(MediaFormat, CapabilitiesFromDeviceCaps)
{
    Initialize();
    GstCapsPtr caps(
        gst_caps_from_string("video/x-raw, format=YUY2, width=640, height=480, framerate={ 30/1, 15/1 };"
                             "video/x-raw, format=YUY2, width=640, height=480, framerate=5/1;"
                             "image/jpeg, width=1280, height=960, framerate=[ 1/1, 60/1 ];"
                             "video/x-raw, format=GRAY8, width=320, height=240, framerate=10/1;"
                             "video/x-bayer, width=320, height=240"));
    const std::vector<Capability> list = CapabilitiesFromCaps(caps.get());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].format.subtype, Guid::MEDIASUBTYPE_YUY2);
    EXPECT_EQ(list[0].format.fpsNumerator, 30);
    EXPECT_EQ(list[0].mediaType.format->AvgTimePerFrame, 333333);
    EXPECT_EQ(list[1].format.subtype, Guid::MEDIASUBTYPE_MJPG);
    EXPECT_EQ(list[1].format.fpsNumerator, 60);
    EXPECT_EQ(list[1].format.width, 1280);
    EXPECT_EQ(list[2].format.subtype, Guid::MEDIASUBTYPE_Other);
    EXPECT_EQ(list[2].format.rawFormat, "GRAY8");
}

TEST(SampleGrabberCopy, RowsBottomUpPaddedToFour)
{
    Initialize();
    // A 3 x 2 BGR picture: its rows are 9 bytes, padded to 12 in the DIB.
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_BGR, 3, 2);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    // Byte x of row y gets 10*y + x + 1, so row 0 holds 1 to 9 and row 1 holds 11 to 19. GStreamer
    // may pad its own rows too, hence the plane stride.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 9; ++x)
            map.data[y * stride + x] = static_cast<guint8>(10 * y + x + 1);
    gst_buffer_unmap(buffer, &map);
    // 24 bytes for two 12-byte DIB rows, filled with 0xEE so any byte left unwritten would show.
    std::vector<std::uint8_t> dib(24, 0xEE);
    {
        // The frame goes out of scope before the buffer is unreferenced.
        MappedVideoFrame frame(&info, buffer);
        ASSERT_TRUE(frame);
        CopyToDib(frame, dib.data());
    }
    gst_buffer_unref(buffer);
    // Row 1 comes first because a DIB stores its rows bottom-up, and each row ends with three zero
    // padding bytes.
    const std::vector<std::uint8_t> expected
        = { 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0 };
    EXPECT_EQ(dib, expected);
}

// The frame is fitted into the rect with its aspect kept and then centred. 640 x 480 in 1920 x
// 1080 becomes 1440 x 1080 with 240 px bars on each side, and 1600 x 900 in 800 x 600 becomes 800
// x 450, 75 px down. An empty frame fills the whole rect.
TEST(Letterbox, Table)
{
    const struct {
        QSize frame;
        QRect rect;
        QRect expected;
    } cases[] = {
        { { 640, 480 }, { 0, 0, 1920, 1080 }, { 240, 0, 1440, 1080 } },
        { { 1600, 900 }, { 0, 0, 800, 600 }, { 0, 75, 800, 450 } },
        { { 640, 480 }, { 0, 0, 640, 480 }, { 0, 0, 640, 480 } },
        { { 0, 0 }, { 0, 0, 100, 100 }, { 0, 0, 100, 100 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(LetterboxRect(c.frame, c.rect), c.expected);
}

// In these cases the top-left pixel is blue and blue still holds at (45, 239), just above the
// middle row. A pixel at x 100 near the top is red, the top-right pixel is white, and (10, 400) in
// the lower part gives -1 in every channel.
TEST(VirtualPattern, TopLeftIsBlueAndBarsAreMirrored)
{
    const struct {
        int x, y, w, h;
        Rgb expected;
    } cases[] = {
        { 0, 0, 640, 480, { 0, 0, 255 } },
        { 45, 239, 640, 480, { 0, 0, 255 } },
        { 100, 10, 640, 480, { 255, 0, 0 } },
        { 639, 0, 640, 480, { 255, 255, 255 } },
        { 10, 400, 640, 480, { -1, -1, -1 } },
    };
    for (const auto& c : cases) {
        const Rgb rgb = VirtualPatternColourAt(c.x, c.y, c.w, c.h);
        EXPECT_EQ(rgb.r, c.expected.r) << c.x << "," << c.y;
        EXPECT_EQ(rgb.g, c.expected.g) << c.x << "," << c.y;
        EXPECT_EQ(rgb.b, c.expected.b) << c.x << "," << c.y;
    }
}

TEST(CameraName, FromTheDriversCardName)
{
    // uvcvideo: "<product>: <function>" in 31 bytes at most.
    const struct {
        const char* card;
        const char* name;
    } cases[] = {
        { "Korvix Q9: Korvix Q9", "Korvix Q9" },
        { "Korvix Q9", "Korvix Q9" },
        { "Korvix Q9: Video", "Korvix Q9: Video" }, // another function keeps its name
        { "Korvix Q9 Microscope: Korvix Q9", "Korvix Q9 Microscope" }, // cut inside the repeat
        { "Korvix Q9 Microscope Cam: Korvi", "Korvix Q9 Microscope Cam" },
        { "Korvix Q9 Microscope Camera HD:", "Korvix Q9 Microscope Camera HD" }, // cut after the colon
        { "Korvix Q9 Microscope Camera H: ", "Korvix Q9 Microscope Camera H" },
        { "Korvix Q9 Microscope: Korvix", "Korvix Q9 Microscope: Korvix" }, // not cut: not a repeat
        { "Integrated Camera: Integrated C", "Integrated Camera" },
        { "HD Webcam C270", "HD Webcam C270" },
        { "A: B: A: B", "A: B" },
        { ": ", ": " },
        { "", "" },
    };
    // The part after ': ' is dropped when it equals the part before. At the full 31 bytes it is
    // also dropped when it is a cut-off start of that part, even an empty one after a trailing
    // colon. The 28-byte card marked not a repeat is short of the limit, so its partial repeat
    // stays.
    for (const auto& c : cases)
        EXPECT_EQ(CameraNameFromCard(c.card), c.name) << c.card;
}

TEST(CameraNodes, OnlyCaptureDevicesAnswer)
{
    // Whatever stands at a probed name that is not a camera is passed over at once,
    // a FIFO included (an open would wait for a writer).
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString();
    const std::string file = base + "/video0";
    const std::string fifo = base + "/video1";
    // Creates an empty regular file as video0; close returns 0 only if open gave a valid
    // descriptor.
    ASSERT_EQ(::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // A regular file, a FIFO, a directory, a missing path and /dev/null must each give no card.
    for (const std::string& path : { file, fifo, base, base + "/missing", std::string("/dev/null") })
        EXPECT_FALSE(CaptureNodeCard(path).has_value()) << path;
}

// Frames as a camera times them, on the grid of 30 frames a second: the point
// each one gets (-1: left out), counted from the first frame.
TEST(FrameGrid, FramesGoOnTheNearestFreePointOfTheirRate)
{
    const struct {
        const char* what;
        std::vector<int> ms; // as the frames came, from 1000 ms on
        std::vector<int> points;
    } cases[] = {
        { "a steady camera", { 0, 33, 67, 100, 133 }, { 0, 1, 2, 3, 4 } },
        { "a camera early and late", { 0, 37, 75, 114, 137, 173, 201, 235 }, { 0, 1, 2, 3, 4, 5, 6, 7 } },
        // Two frames near one point: the later takes the next, and the frames after
        // it follow until a gap lets the clip catch up with the clock.
        { "an uneven start", { 0, 63, 70, 100, 133, 200 }, { 0, 2, 3, 4, 5, 6 } },
        { "a dropped frame is a gap", { 0, 33, 133, 167 }, { 0, 1, 4, 5 } },
        // Never more than one point past its own: a frame too many is left out.
        { "a camera faster than its rate",
            { 0, 30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 330, 360, 390, 420, 450, 480, 510 },
            { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -1, 16 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 30/1 frames a second gives an interval of 1e9 / 30 = 33333333 ns, truncated.
        media::FrameGrid grid(30, 1);
        EXPECT_EQ(grid.IntervalNs(), 33333333u);
        std::vector<int> points;
        for (int ms : c.ms) {
            // Times are in nanoseconds, counted from 1 s, so the first frame arrives at
            // 1,000,000,000.
            const std::uint64_t came = (1000 + std::uint64_t(ms)) * 1000000;
            std::uint64_t placed = 0;
            // Place returns false for a frame it leaves out; otherwise it writes the frame's time
            // into placed.
            if (!grid.Place(came, placed)) {
                points.push_back(-1);
                continue;
            }
            const std::uint64_t sinceFirst = placed - 1000000000u;
            // Rounds the offset to the nearest grid point: 100 ms gives (0.1e9 * 30 + 0.5e9) / 1e9
            // = 3.
            const std::uint64_t point = (sinceFirst * 30 + 500000000) / 1000000000;
            // exact is that point's time, rounded to the nearest nanosecond. A placed time may
            // differ from it by 1 ns at most, which allows for the truncated interval.
            const std::uint64_t exact = (point * 1000000000 + 15) / 30;
            EXPECT_LE(sinceFirst > exact ? sinceFirst - exact : exact - sinceFirst, 1u) << "on the grid";
            points.push_back(static_cast<int>(point));
        }
        EXPECT_EQ(points, c.points);
    }

    // Without a rate the times are kept, but never go back.
    media::FrameGrid free(0, 1);
    std::vector<std::uint64_t> placed;
    for (std::uint64_t ns : { 500u, 900u, 900u, 700u, 1200u }) {
        std::uint64_t t = 0;
        ASSERT_TRUE(free.Place(ns, t));
        placed.push_back(t);
    }
    EXPECT_EQ(placed, (std::vector<std::uint64_t> { 500, 900, 901, 902, 1200 }));
}
