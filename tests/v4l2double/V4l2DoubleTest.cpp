// The V4L2 camera double seen through the kernel interface and through real
// v4l2src pipelines: names and nodes, formats, controls, streaming, and the
// faults (unplug, busy) it switches at run time. The program runs with the
// double preloaded (trelvix_use_v4l2double) and describes its cameras itself.
#include "tests/v4l2double/V4l2Double.h"
#include "tests/support/TestSupport.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using v4l2double::Camera;

namespace {

// The double looks at its description again at most every 25 ms.
void LetTheDoubleNotice() { std::this_thread::sleep_for(std::chrono::milliseconds(80)); }

// ioctl's errno, 0 on success.
int Xioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg) == 0 ? 0 : errno; }

// Owns one descriptor opened in the constructor and closes it on destruction. The open's errno is
// kept so a test can check why an open failed (ENOENT for an absent node) after later calls have
// changed errno; get() is negative when the open failed.
class Fd {
public:
    // O_CLOEXEC is always added, so descriptors never leak into programs a test starts, such as
    // gst-launch. m_error is read from errno right after open, before anything else can change it;
    // it is 0 when the open succeeded.
    explicit Fd(const std::string& path, int flags = O_RDWR)
        : m_fd(::open(path.c_str(), flags | O_CLOEXEC))
        , m_error(m_fd < 0 ? errno : 0)
    {
    }
    ~Fd()
    {
        // A failed open leaves m_fd negative, and then there is nothing to close.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Copying is deleted so that exactly one object closes each descriptor.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int error() const { return m_error; }

private:
    int m_fd;
    int m_error;
};

// Fixture for the tests here. Each test gets its own temporary description file, and the
// environment variable names it. Tests call Describe to change the cameras while running, which is
// how unplug, busy and damaged frames are switched on.
class V4l2DoubleTest : public ::testing::Test {
protected:
    // GStreamer is initialised once for the whole suite, before any pipeline test builds one.
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    void SetUp() override
    {
        // The file does not exist yet; until Describe writes it, this path names a missing file, a
        // case tested below in which no node exists.
        m_description = m_dir.file("cameras.conf");
        ::setenv(v4l2double::kEnvironmentVariable, m_description.c_str(), 1);
    }

    void TearDown() override
    {
        // The empty description is written while the variable still names the file, so this test's
        // cameras are removed before the variable goes. The final wait gives the double time to
        // notice both changes before the next test sets its own file.
        Describe({});
        ::unsetenv(v4l2double::kEnvironmentVariable);
        LetTheDoubleNotice();
    }

    // Writes the cameras as the description, then waits, so a call into the double right after
    // already sees the new set rather than the old one.
    void Describe(const std::vector<Camera>& cameras)
    {
        ASSERT_TRUE(v4l2double::WriteDescription(m_description, cameras));
        LetTheDoubleNotice();
    }

    testsupport::TempDir m_dir;
    std::string m_description;
};

// A camera at the given node that offers MJPG and nothing else; every other field keeps Camera's
// default.
Camera MjpgOnly(const std::string& node)
{
    Camera c;
    c.node = node;
    c.formats = { "MJPG" };
    return c;
}

// ---------------------------------------------------------------------------

TEST_F(V4l2DoubleTest, QuerycapNamesTheCardLikeUvcvideoAndAddsAMetadataNode)
{
    // product and function are what the camera is described with; card is what QUERYCAP must
    // report for them.
    struct Case {
        std::string product;
        std::string function;
        std::string card;
    };
    // The card field holds 31 characters plus its terminating zero, so longer names are cut: the
    // third product is 32 characters and loses its last one. An empty function leaves the product
    // alone, and with no product either a fallback name with the camera's ids is reported.
    const Case cases[] = {
        { "Korvix Q9", "Korvix Q9", "Korvix Q9: Korvix Q9" },
        { "Korvix Microscope Q9 HD", "Video Stream", "Korvix Microscope Q9 HD: Video " }, // cut to 31 bytes
        { "Korvix Q9 Digital Microscope Pro", "Korvix Q9", "Korvix Q9 Digital Microscope Pr" },
        { "Korvix Q9", "", "Korvix Q9" }, // no function string
        { "", "", "UVC Camera (1209:7b01)" }, // no product string either
    };
    std::vector<Camera> cameras;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Camera c;
        // Cameras take the even numbers 40, 42, ... 48, so each one's odd neighbour stays free for
        // its metadata node.
        c.node = "/dev/video" + std::to_string(40 + 2 * i);
        c.product = cases[i].product;
        c.function = cases[i].function;
        cameras.push_back(c);
    }
    Describe(cameras);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].card);
        // Camera i owns two nodes: 40 + 2i for video and the next number for metadata; for i = 1
        // that is /dev/video42 and /dev/video43.
        const unsigned number = static_cast<unsigned>(40 + 2 * i);
        for (unsigned node : { number, number + 1 }) {
            const bool meta = node != number;
            const std::string path = "/dev/video" + std::to_string(node);
            struct stat st { };
            ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
            EXPECT_TRUE(S_ISCHR(st.st_mode));
            // Both nodes must look like real video character devices: major 81 and a minor equal
            // to the node number.
            EXPECT_EQ(major(st.st_rdev), 81u);
            EXPECT_EQ(minor(st.st_rdev), node);

            Fd fd(path);
            ASSERT_GE(fd.get(), 0) << std::strerror(fd.error());
            v4l2_capability cap {};
            ASSERT_EQ(Xioctl(fd.get(), VIDIOC_QUERYCAP, &cap), 0);
            EXPECT_STREQ(reinterpret_cast<const char*>(cap.driver), "uvcvideo");
            EXPECT_STREQ(reinterpret_cast<const char*>(cap.card), cases[i].card.c_str());
            // bus_info ends with the camera's position in the description counting from 1, so
            // every camera gets a distinct USB path.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(cap.bus_info)),
                "usb-0000:00:14.0-" + std::to_string(i + 1));
            // The V4L2 core adds the extended pixel format to every driver's answer.
            EXPECT_EQ(cap.capabilities & (V4L2_CAP_DEVICE_CAPS | V4L2_CAP_EXT_PIX_FORMAT),
                V4L2_CAP_DEVICE_CAPS | V4L2_CAP_EXT_PIX_FORMAT);
            // device_caps differs per node: the video node captures video, the metadata node
            // captures metadata, and both stream; neither offers read() I/O.
            EXPECT_EQ(cap.device_caps,
                (meta ? V4L2_CAP_META_CAPTURE : V4L2_CAP_VIDEO_CAPTURE) | V4L2_CAP_STREAMING
                    | V4L2_CAP_EXT_PIX_FORMAT);

            // sysfs names the node for tools that look there (v4l-utils).
            const std::string uevent = "/sys/dev/char/81:" + std::to_string(node) + "/uevent";
            std::FILE* file = std::fopen(uevent.c_str(), "r");
            ASSERT_TRUE(file) << uevent;
            // One byte less than the buffer is read, so the text always stays zero-terminated; the
            // comparison uses only the length actually read.
            char text[128] = {};
            const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
            std::fclose(file);
            EXPECT_EQ(std::string(text, length),
                "MAJOR=81\nMINOR=" + std::to_string(node) + "\nDEVNAME=video" + std::to_string(node) + "\n");

            v4l2_fmtdesc video {};
            video.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            v4l2_fmtdesc metadata {};
            metadata.type = V4L2_BUF_TYPE_META_CAPTURE;
            // Each node enumerates only its own buffer type; asking for the other returns EINVAL,
            // so a tool probing a metadata node for video formats finds none.
            EXPECT_EQ(Xioctl(fd.get(), VIDIOC_ENUM_FMT, &video), meta ? EINVAL : 0);
            EXPECT_EQ(Xioctl(fd.get(), VIDIOC_ENUM_FMT, &metadata), meta ? 0 : EINVAL);
            if (meta) {
                EXPECT_EQ(metadata.pixelformat, static_cast<std::uint32_t>(V4L2_META_FMT_UVC));
            }
        }
    }
    // A node nobody described does not exist.
    struct stat st { };
    // 39 lies just below the described range, so stat, sysfs and open must all fail to find it.
    EXPECT_EQ(::stat("/dev/video39", &st), -1);
    EXPECT_EQ(std::fopen("/sys/dev/char/81:39/uevent", "r"), nullptr);
    Fd absent("/dev/video39");
    EXPECT_EQ(absent.error(), ENOENT);
}

// Walks the full format, size and rate tree of a two-format camera, checks how TRY_FMT snaps
// requests, and shows that S_FMT and S_PARM outlive the handle that made them.
TEST_F(V4l2DoubleTest, EnumeratesAndNegotiatesFormatsSizesAndRates)
{
    // perFormat is cleared so that both default formats share these three sizes and the default
    // rates.
    Camera both;
    both.node = "/dev/video42";
    both.sizes = { { 640, 480 }, { 1280, 720 }, { 1600, 1200 } };
    both.perFormat.clear(); // every format at these sizes and rates
    Describe({ both, MjpgOnly("/dev/video44") });

    {
        Fd fd("/dev/video42");
        ASSERT_GE(fd.get(), 0);
        std::vector<std::uint32_t> formats;
        v4l2_fmtdesc f {};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Enumeration stops at the first error, which marks the end of the list; index counts up
        // from 0.
        while (Xioctl(fd.get(), VIDIOC_ENUM_FMT, &f) == 0) {
            formats.push_back(f.pixelformat);
            // Only MJPG carries the compressed flag: 1 for MJPG, 0 for YUYV.
            EXPECT_EQ(f.flags & V4L2_FMT_FLAG_COMPRESSED, f.pixelformat == V4L2_PIX_FMT_MJPEG ? 1u : 0u);
            ++f.index;
        }
        EXPECT_EQ(formats, (std::vector<std::uint32_t> { V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG }));

        for (std::uint32_t format : formats) {
            std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
            v4l2_frmsizeenum s {};
            s.pixel_format = format;
            // Every size is discrete and offers the same two intervals, 1/30 then 1/15, fastest
            // first.
            while (Xioctl(fd.get(), VIDIOC_ENUM_FRAMESIZES, &s) == 0) {
                EXPECT_EQ(s.type, static_cast<std::uint32_t>(V4L2_FRMSIZE_TYPE_DISCRETE));
                sizes.emplace_back(s.discrete.width, s.discrete.height);
                std::vector<std::uint32_t> rates;
                v4l2_frmivalenum iv {};
                iv.pixel_format = format;
                iv.width = s.discrete.width;
                iv.height = s.discrete.height;
                while (Xioctl(fd.get(), VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0) {
                    EXPECT_EQ(iv.discrete.numerator, 1u);
                    rates.push_back(iv.discrete.denominator);
                    ++iv.index;
                }
                EXPECT_EQ(rates, (std::vector<std::uint32_t> { 30, 15 }));
                ++s.index;
            }
            // Three sizes per format, in the order described, ending with the largest, 1600 x
            // 1200.
            EXPECT_EQ(sizes.size(), 3u);
            EXPECT_EQ(sizes.back(), std::make_pair(1600u, 1200u));
        }
        v4l2_frmivalenum odd {};
        odd.pixel_format = V4L2_PIX_FMT_YUYV;
        odd.width = 800;
        odd.height = 600;
        // 800 x 600 is not one of the described sizes, so asking for its rates fails instead of
        // snapping to a near size.
        EXPECT_EQ(Xioctl(fd.get(), VIDIOC_ENUM_FRAMEINTERVALS, &odd), EINVAL);

        // TRY_FMT picks the nearest size (uvcvideo's non-overlapping area) and
        // the first format for an unknown one.
        struct Try {
            std::uint32_t format;
            std::uint32_t width, height;
            std::uint32_t gotFormat, gotWidth, gotHeight;
        };
        // Traced with the non-overlapping area (each rectangle's area minus twice their overlap):
        // for 1300 x 700, 1280 x 720 leaves 910000 + 921600 - 2 * 896000 = 39600 against 1010000
        // for 1600 x 1200, so 1280 x 720 wins. 4000 x 3000 lands on the largest size, 100 x 100 on
        // the smallest. RGB24 is not offered, so YUYV, the first format, replaces it.
        const Try tries[] = {
            { V4L2_PIX_FMT_YUYV, 1280, 720, V4L2_PIX_FMT_YUYV, 1280, 720 },
            { V4L2_PIX_FMT_YUYV, 1300, 700, V4L2_PIX_FMT_YUYV, 1280, 720 },
            { V4L2_PIX_FMT_MJPEG, 4000, 3000, V4L2_PIX_FMT_MJPEG, 1600, 1200 },
            { V4L2_PIX_FMT_MJPEG, 100, 100, V4L2_PIX_FMT_MJPEG, 640, 480 },
            { V4L2_PIX_FMT_RGB24, 640, 480, V4L2_PIX_FMT_YUYV, 640, 480 },
        };
        for (const Try& t : tries) {
            v4l2_format fmt {};
            fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            fmt.fmt.pix.pixelformat = t.format;
            fmt.fmt.pix.width = t.width;
            fmt.fmt.pix.height = t.height;
            ASSERT_EQ(Xioctl(fd.get(), VIDIOC_TRY_FMT, &fmt), 0);
            EXPECT_EQ(fmt.fmt.pix.pixelformat, t.gotFormat);
            EXPECT_EQ(fmt.fmt.pix.width, t.gotWidth) << t.width << "x" << t.height;
            EXPECT_EQ(fmt.fmt.pix.height, t.gotHeight) << t.width << "x" << t.height;
            // YUYV packs two bytes per pixel, so bytesperline is twice the width, while MJPG
            // reports 0. sizeimage must hold at least a full two-byte-per-pixel picture, even for
            // MJPG.
            EXPECT_EQ(fmt.fmt.pix.bytesperline, t.gotFormat == V4L2_PIX_FMT_YUYV ? t.gotWidth * 2 : 0u);
            EXPECT_GE(fmt.fmt.pix.sizeimage, t.gotWidth * t.gotHeight * 2);
        }

        // S_FMT and S_PARM (nearest rate) stay with the camera.
        v4l2_format fmt {};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
        fmt.fmt.pix.width = 1280;
        fmt.fmt.pix.height = 720;
        // These settings are made in an inner scope whose handle closes before they are read back,
        // which shows they belong to the camera and not to the handle.
        ASSERT_EQ(Xioctl(fd.get(), VIDIOC_S_FMT, &fmt), 0);
        v4l2_streamparm parm {};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parm.parm.capture.timeperframe = { 1, 14 };
        // 1/14 asks for 14 fps; of the offered 30 and 15, 15 is nearer, so the answer is 1/15.
        ASSERT_EQ(Xioctl(fd.get(), VIDIOC_S_PARM, &parm), 0);
        EXPECT_EQ(parm.parm.capture.timeperframe.denominator, 15u);
        EXPECT_TRUE(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME);

        int standard = 0;
        // The camera has no analogue standards, so the standard ioctl is unknown to it (ENOTTY),
        // and read() fails with EINVAL because only streaming I/O is offered.
        EXPECT_EQ(Xioctl(fd.get(), VIDIOC_G_STD, &standard), ENOTTY);
        char byte;
        EXPECT_EQ(::read(fd.get(), &byte, 1), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    // A fresh handle after the first one closed must read back the MJPG 1280 x 720 at 15 fps set
    // above.
    Fd again("/dev/video42");
    v4l2_format fmt {};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(Xioctl(again.get(), VIDIOC_G_FMT, &fmt), 0);
    EXPECT_EQ(fmt.fmt.pix.pixelformat, static_cast<std::uint32_t>(V4L2_PIX_FMT_MJPEG));
    EXPECT_EQ(fmt.fmt.pix.width, 1280u);
    EXPECT_EQ(fmt.fmt.pix.height, 720u);
    v4l2_streamparm parm {};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(Xioctl(again.get(), VIDIOC_G_PARM, &parm), 0);
    EXPECT_EQ(parm.parm.capture.timeperframe.denominator, 15u);

    // The MJPG-only camera offers nothing else.
    Fd mjpg("/dev/video44");
    v4l2_fmtdesc second {};
    second.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    second.index = 1;
    // Index 1 is past the camera's only format.
    EXPECT_EQ(Xioctl(mjpg.get(), VIDIOC_ENUM_FMT, &second), EINVAL);
    v4l2_format yuyv {};
    yuyv.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    yuyv.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    yuyv.fmt.pix.width = 640;
    yuyv.fmt.pix.height = 480;
    // TRY_FMT still succeeds for a format the camera lacks, putting its only format, MJPG, in its
    // place.
    ASSERT_EQ(Xioctl(mjpg.get(), VIDIOC_TRY_FMT, &yuyv), 0);
    EXPECT_EQ(yuyv.fmt.pix.pixelformat, static_cast<std::uint32_t>(V4L2_PIX_FMT_MJPEG));
}

// Each format its own sizes, each size its own rates, reported as uvcvideo reports
// frame intervals (7.5 fps as 2/15). The sample camera is a USB 2 camera: YUYV at
// full rate only at 640 x 480, MJPG at full rate at every size. The description's
// text forms: a "format" line's size without rates takes "fps", a format named
// only in a "format" line comes after the others.
TEST_F(V4l2DoubleTest, EachFormatOffersItsOwnSizesAndRates)
{
    // One format and size with its frame periods as numerator/denominator in enumeration order;
    // operator== lets whole lists be compared at once.
    struct Mode {
        std::uint32_t format, width, height;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> periods;
        bool operator==(const Mode& o) const
        {
            return format == o.format && width == o.width && height == o.height && periods == o.periods;
        }
    };
    const std::uint32_t yuyv = V4L2_PIX_FMT_YUYV, mjpg = V4L2_PIX_FMT_MJPEG;
    // The two default periods, 30 fps and 15 fps.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> full { { 1, 30 }, { 1, 15 } };
    // The first case uses the text Describe produces for a default Camera, the second hand-written
    // text. There MJPG is named by "formats" and by its own "format" line, and is expected only at
    // 1024 x 768, with 20.5 fps as period 2/41. YUYV, named only in a "format" line, follows MJPG;
    // its 800 x 600 has no rates and takes the fps line's 25 and 12.5 as 1/25 and 2/25, while
    // 640x480@60 gives 1/60.
    const struct {
        const char* what;
        std::string description;
        std::vector<Mode> modes;
    } cases[] = {
        { "the sample camera", v4l2double::Describe({ Camera {} }),
            {
                { yuyv, 640, 480, full },
                { yuyv, 1280, 720, { { 1, 10 }, { 1, 5 } } },
                { yuyv, 1280, 960, { { 2, 15 }, { 1, 5 } } },
                { yuyv, 1600, 1200, { { 1, 5 } } },
                { mjpg, 640, 480, full },
                { mjpg, 1280, 720, full },
                { mjpg, 1280, 960, full },
                { mjpg, 1600, 1200, full },
            } },
        { "text forms",
            "camera /dev/video42\nformats MJPG\nsizes 320x240\nfps 25 12.5\n"
            "format YUYV 800x600 640x480@60\nformat MJPG 1024x768@20.5\n",
            {
                { mjpg, 1024, 768, { { 2, 41 } } },
                { yuyv, 800, 600, { { 1, 25 }, { 2, 25 } } },
                { yuyv, 640, 480, { { 1, 60 } } },
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The text goes to a side file first and is then renamed over the description, so the
            // double, which rereads the file on its own schedule, never finds it half written;
            // rename replaces the file in one step.
            std::ofstream out(m_description + ".tmp", std::ios::trunc);
            out << c.description;
        }
        ASSERT_EQ(std::rename((m_description + ".tmp").c_str(), m_description.c_str()), 0);
        LetTheDoubleNotice();
        Fd fd("/dev/video42");
        ASSERT_GE(fd.get(), 0);
        std::vector<Mode> modes;
        v4l2_fmtdesc f {};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Walks every format, every size of it and every interval of that size, building the full
        // mode list. Order counts in the comparison: formats, sizes within a format and rates
        // within a size must all appear as expected.
        for (; Xioctl(fd.get(), VIDIOC_ENUM_FMT, &f) == 0; ++f.index) {
            v4l2_frmsizeenum s {};
            s.pixel_format = f.pixelformat;
            for (; Xioctl(fd.get(), VIDIOC_ENUM_FRAMESIZES, &s) == 0; ++s.index) {
                Mode mode { f.pixelformat, s.discrete.width, s.discrete.height, {} };
                v4l2_frmivalenum iv {};
                iv.pixel_format = f.pixelformat;
                iv.width = s.discrete.width;
                iv.height = s.discrete.height;
                for (; Xioctl(fd.get(), VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0; ++iv.index)
                    mode.periods.emplace_back(iv.discrete.numerator, iv.discrete.denominator);
                modes.push_back(mode);
            }
        }
        EXPECT_TRUE(modes == c.modes);
    }

    // S_FMT starts the size at its default (first) rate, S_PARM takes the rate of
    // the current size nearest to the one asked for.
    Describe({ Camera {} });
    Fd fd("/dev/video42");
    // Each step sets a format and size, then reads the rate (asked {0, 0}) or asks for one. On the
    // sample camera YUYV 1280 x 960 offers 7.5 and 5 fps, so its default is 2/15, a request for 30
    // fps also lands on 7.5, and one for 4 fps on 5. MJPG at that size starts at 30 and maps 14 to
    // 15; YUYV 1600 x 1200 has 5 fps only; back at 640 x 480 the rate resets to that size's first,
    // 1/30.
    const struct {
        std::uint32_t format, width, height;
        v4l2_fract asked; // {0, 0}: no S_PARM
        v4l2_fract got;
    } steps[] = {
        { yuyv, 1280, 960, { 0, 0 }, { 2, 15 } },
        { yuyv, 1280, 960, { 1, 30 }, { 2, 15 } },
        { yuyv, 1280, 960, { 1, 4 }, { 1, 5 } },
        { mjpg, 1280, 960, { 0, 0 }, { 1, 30 } },
        { mjpg, 1280, 960, { 1, 14 }, { 1, 15 } },
        { yuyv, 1600, 1200, { 1, 30 }, { 1, 5 } },
        { yuyv, 640, 480, { 0, 0 }, { 1, 30 } },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.width) + " " + std::to_string(step.asked.denominator));
        v4l2_format fmt {};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.pixelformat = step.format;
        fmt.fmt.pix.width = step.width;
        fmt.fmt.pix.height = step.height;
        ASSERT_EQ(Xioctl(fd.get(), VIDIOC_S_FMT, &fmt), 0);
        // The width comes back unchanged because every step names a size its format offers.
        EXPECT_EQ(fmt.fmt.pix.width, step.width);
        v4l2_streamparm parm {};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parm.parm.capture.timeperframe = step.asked;
        // A zero denominator marks a step without S_PARM, so the current rate is read with G_PARM
        // instead.
        ASSERT_EQ(Xioctl(fd.get(), step.asked.denominator ? VIDIOC_S_PARM : VIDIOC_G_PARM, &parm), 0);
        EXPECT_EQ(parm.parm.capture.timeperframe.numerator, step.got.numerator);
        EXPECT_EQ(parm.parm.capture.timeperframe.denominator, step.got.denominator);
    }
}

TEST_F(V4l2DoubleTest, ServesChildProcessesAndPassesThroughWithoutADescription)
{
    // The child runs under a 60 s timeout, so a hang fails the test instead of stalling it; exit
    // status 0 means v4l2src got its five buffers from the double inside the child.
    Describe({ Camera {} });
    // A program started by a test inherits the preload and the variable.
    EXPECT_EQ(
        std::system("timeout 60 gst-launch-1.0 -q v4l2src device=/dev/video42 num-buffers=5 ! fakesink"), 0);

    // The two ways the double can be left without a description.
    struct Case {
        const char* name;
        const char* variable; // nullptr: unset
    };
    // This path is never written, so it names a file that does not exist.
    const std::string missing = m_dir.file("missing.conf");
    const Case cases[] = { { "unset", nullptr }, { "missing file", missing.c_str() } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.variable)
            ::setenv(v4l2double::kEnvironmentVariable, c.variable, 1);
        else
            ::unsetenv(v4l2double::kEnvironmentVariable);
        LetTheDoubleNotice();
        struct stat st { };
        // With no description the node is gone: stat and open both fail with ENOENT.
        EXPECT_EQ(::stat("/dev/video42", &st), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(Fd("/dev/video42").error(), ENOENT);
        // Ordinary files still work through every interposed call.
        Fd real(m_description, O_RDONLY);
        ASSERT_GE(real.get(), 0);
        // Seven zeroed bytes leave room for a terminator after the six read.
        char text[7] = {};
        EXPECT_EQ(::read(real.get(), text, 6), 6);
        EXPECT_STREQ(text, "camera");
        EXPECT_EQ(::fstat(real.get(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
    // Setting the variable again brings the camera back.
    ::setenv(v4l2double::kEnvironmentVariable, m_description.c_str(), 1);
    LetTheDoubleNotice();
    // Pointing the variable back at the written file makes /dev/video42 openable again once the
    // double has rescanned.
    EXPECT_GE(Fd("/dev/video42").get(), 0);
}

// ---------------------------------------------------------------------------

class V4l2DoubleControlTest : public V4l2DoubleTest {
protected:
    // Every control test starts with one default camera and a plain handle to it that the helpers
    // below use; that handle is closed before the base TearDown removes the camera.
    void SetUp() override
    {
        V4l2DoubleTest::SetUp();
        Describe({ Camera {} });
        m_fd = ::open("/dev/video42", O_RDWR | O_CLOEXEC);
        ASSERT_GE(m_fd, 0);
    }
    void TearDown() override
    {
        ::close(m_fd);
        V4l2DoubleTest::TearDown();
    }
    // Writes one control through the fixture's handle and returns the errno, 0 on success, so
    // tests can compare it with EACCES, EINVAL or ERANGE.
    int Set(std::uint32_t id, std::int32_t value)
    {
        v4l2_control c { id, value };
        return Xioctl(m_fd, VIDIOC_S_CTRL, &c);
    }
    // Reads one control through the fixture's handle; a failed read fails the check and prints the
    // id in hex.
    std::int32_t Get(std::uint32_t id)
    {
        v4l2_control c { id, 0 };
        EXPECT_EQ(Xioctl(m_fd, VIDIOC_G_CTRL, &c), 0) << std::hex << id;
        return c.value;
    }
    // The control's flags from QUERYCTRL, used here to see whether a manual control is INACTIVE.
    std::uint32_t Flags(std::uint32_t id)
    {
        v4l2_queryctrl q {};
        q.id = id;
        EXPECT_EQ(Xioctl(m_fd, VIDIOC_QUERYCTRL, &q), 0);
        return q.flags;
    }
    int m_fd = -1;
};

TEST_F(V4l2DoubleControlTest, EnumeratesUvcControlsInIdOrderWithTheirRangesAndMenus)
{
    // The QUERYCTRL answer expected for one control: its id, type, range, step and default.
    struct Expected {
        std::uint32_t id;
        std::uint32_t type;
        std::int32_t minimum, maximum, step, defaultValue;
    };
    // Controls come in id order: the user class entry and its controls, then the camera class
    // entry and its controls. Class entries carry zero ranges. The exposure menu runs from 1 to 3
    // with aperture priority as default; white balance temperature moves in steps of 10.
    const Expected expected[] = {
        { V4L2_CID_USER_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, 0, 0, 0, 0 },
        { V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, -64, 64, 1, 0 },
        { V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, 0, 64, 1, 32 },
        { V4L2_CID_SATURATION, V4L2_CTRL_TYPE_INTEGER, 0, 128, 1, 64 },
        { V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 1 },
        { V4L2_CID_GAMMA, V4L2_CTRL_TYPE_INTEGER, 72, 500, 1, 100 },
        { V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, 0, 2, 1, 1 },
        { V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CTRL_TYPE_INTEGER, 2800, 6500, 10, 4600 },
        { V4L2_CID_SHARPNESS, V4L2_CTRL_TYPE_INTEGER, 0, 6, 1, 3 },
        { V4L2_CID_CAMERA_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, 0, 0, 0, 0 },
        { V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU, 1, 3, 1, V4L2_EXPOSURE_APERTURE_PRIORITY },
        { V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, 3, 2047, 1, 166 },
    };
    std::vector<v4l2_queryctrl> found;
    v4l2_queryctrl q {};
    // NEXT_CTRL with id 0 asks for the first control; each answer's id with the flag ORed in then
    // asks for the one after it, until EINVAL ends the walk.
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (Xioctl(m_fd, VIDIOC_QUERYCTRL, &q) == 0) {
        found.push_back(q);
        q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    // The count must match exactly, so an extra or missing control fails here before the entries
    // are compared.
    ASSERT_EQ(found.size(), std::size(expected));
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(reinterpret_cast<const char*>(found[i].name));
        EXPECT_EQ(found[i].id, expected[i].id);
        EXPECT_EQ(found[i].type, expected[i].type);
        EXPECT_EQ(found[i].minimum, expected[i].minimum);
        EXPECT_EQ(found[i].maximum, expected[i].maximum);
        EXPECT_EQ(found[i].step, expected[i].step);
        EXPECT_EQ(found[i].default_value, expected[i].defaultValue);
        // A class entry has no value, so only real controls are read back, and each must hold its
        // default at power-on.
        if (expected[i].type != V4L2_CTRL_TYPE_CTRL_CLASS) {
            EXPECT_EQ(Get(expected[i].id), expected[i].defaultValue);
        }
    }

    // Menus: auto exposure offers manual and aperture priority only.
    struct Menu {
        std::uint32_t id;
        std::uint32_t index;
        const char* name; // nullptr: EINVAL
    };
    // Menu entries the camera lacks answer EINVAL: exposure's 0 (auto) and 2 (shutter priority),
    // power line frequency past its maximum of 2, and any index of brightness, which is not a
    // menu.
    const Menu menus[] = {
        { V4L2_CID_EXPOSURE_AUTO, 0, nullptr },
        { V4L2_CID_EXPOSURE_AUTO, 1, "Manual Mode" },
        { V4L2_CID_EXPOSURE_AUTO, 2, nullptr },
        { V4L2_CID_EXPOSURE_AUTO, 3, "Aperture Priority Mode" },
        { V4L2_CID_POWER_LINE_FREQUENCY, 0, "Disabled" },
        { V4L2_CID_POWER_LINE_FREQUENCY, 1, "50 Hz" },
        { V4L2_CID_POWER_LINE_FREQUENCY, 2, "60 Hz" },
        { V4L2_CID_POWER_LINE_FREQUENCY, 3, nullptr },
        { V4L2_CID_BRIGHTNESS, 0, nullptr },
    };
    for (const Menu& m : menus) {
        v4l2_querymenu qm {};
        qm.id = m.id;
        qm.index = m.index;
        const int error = Xioctl(m_fd, VIDIOC_QUERYMENU, &qm);
        if (m.name) {
            EXPECT_EQ(error, 0) << std::hex << m.id << " " << m.index;
            EXPECT_STREQ(reinterpret_cast<const char*>(qm.name), m.name);
        } else {
            EXPECT_EQ(error, EINVAL) << std::hex << m.id << " " << m.index;
        }
    }
}

TEST_F(V4l2DoubleControlTest, RefusesManualValuesInAutomaticModeAndClampsTheRest)
{
    // Power-on: both automatic modes on, their manual values inactive.
    EXPECT_TRUE(Flags(V4L2_CID_WHITE_BALANCE_TEMPERATURE) & V4L2_CTRL_FLAG_INACTIVE);
    EXPECT_TRUE(Flags(V4L2_CID_EXPOSURE_ABSOLUTE) & V4L2_CTRL_FLAG_INACTIVE);
    // Manual values are refused with EACCES while their automatic mode is on, and the stored
    // exposure keeps its default, 166.
    EXPECT_EQ(Set(V4L2_CID_WHITE_BALANCE_TEMPERATURE, 5000), EACCES);
    EXPECT_EQ(Set(V4L2_CID_EXPOSURE_ABSOLUTE, 500), EACCES);
    EXPECT_EQ(Get(V4L2_CID_EXPOSURE_ABSOLUTE), 166);

    struct Write {
        std::uint32_t id;
        std::int32_t value;
        int error;
        std::int32_t stored;
    };
    const Write writes[] = {
        { V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_SHUTTER_PRIORITY, EINVAL, V4L2_EXPOSURE_APERTURE_PRIORITY },
        { V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_AUTO, ERANGE, V4L2_EXPOSURE_APERTURE_PRIORITY },
        { V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL, 0, V4L2_EXPOSURE_MANUAL },
        { V4L2_CID_EXPOSURE_ABSOLUTE, 5000, 0, 2047 },
        { V4L2_CID_EXPOSURE_ABSOLUTE, 1, 0, 3 },
        { V4L2_CID_AUTO_WHITE_BALANCE, 7, 0, 1 },
        { V4L2_CID_AUTO_WHITE_BALANCE, 0, 0, 0 },
        { V4L2_CID_WHITE_BALANCE_TEMPERATURE, 5003, 0, 5000 },
        { V4L2_CID_WHITE_BALANCE_TEMPERATURE, 5006, 0, 5010 },
        { V4L2_CID_BRIGHTNESS, -100, 0, -64 },
        { V4L2_CID_POWER_LINE_FREQUENCY, 3, ERANGE, 1 },
        { V4L2_CID_POWER_LINE_FREQUENCY, 2, 0, 2 },
        { V4L2_CID_USER_CLASS, 1, EACCES, 0 },
        { V4L2_CID_HUE, 1, EINVAL, 0 },
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(testing::Message() << std::hex << w.id << " = " << std::dec << w.value);
        EXPECT_EQ(Set(w.id, w.value), w.error);
        // The class entry and the missing control have no value to read back.
        if (w.id != V4L2_CID_USER_CLASS && w.id != V4L2_CID_HUE) {
            EXPECT_EQ(Get(w.id), w.stored);
        }
    }
    // Both automatic modes were switched off above, so both manual controls are active now.
    EXPECT_FALSE(Flags(V4L2_CID_WHITE_BALANCE_TEMPERATURE) & V4L2_CTRL_FLAG_INACTIVE);
    EXPECT_FALSE(Flags(V4L2_CID_EXPOSURE_ABSOLUTE) & V4L2_CTRL_FLAG_INACTIVE);

    // Back to automatic and a manual value in one S_EXT_CTRLS: the master's new
    // value in the same request decides.
    v4l2_ext_control batch[2] {};
    batch[0].id = V4L2_CID_EXPOSURE_AUTO;
    batch[0].value = V4L2_EXPOSURE_APERTURE_PRIORITY;
    batch[1].id = V4L2_CID_EXPOSURE_ABSOLUTE;
    batch[1].value = 100;
    v4l2_ext_controls x {};
    x.which = V4L2_CTRL_WHICH_CUR_VAL;
    x.count = 2;
    x.controls = batch;
    // The batch returns exposure to automatic and sets a manual value together; the master's new
    // automatic value makes the manual one inactive, so the request fails with EACCES and nothing
    // is applied, as the unchanged manual mode shows.
    EXPECT_EQ(Xioctl(m_fd, VIDIOC_S_EXT_CTRLS, &x), EACCES);
    EXPECT_EQ(Get(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_MANUAL);
    batch[0].value = V4L2_EXPOSURE_MANUAL;
    // With the master kept manual in the same batch, both writes go through and the exposure
    // becomes 100.
    EXPECT_EQ(Xioctl(m_fd, VIDIOC_S_EXT_CTRLS, &x), 0);

    // The camera keeps the values for the next open, and tells the test.
    Fd other("/dev/video42");
    // A second handle sees the value the first one left, 5010, not the default 4600.
    v4l2_control c { V4L2_CID_WHITE_BALANCE_TEMPERATURE, 0 };
    ASSERT_EQ(Xioctl(other.get(), VIDIOC_G_CTRL, &c), 0);
    EXPECT_EQ(c.value, 5010);
    // ControlValue, given the description path and node, must report the values written above:
    // 5010, 100 and -64.
    EXPECT_EQ(
        v4l2double::ControlValue(m_description, "/dev/video42", V4L2_CID_WHITE_BALANCE_TEMPERATURE), 5010);
    EXPECT_EQ(v4l2double::ControlValue(m_description, "/dev/video42", V4L2_CID_EXPOSURE_ABSOLUTE), 100);
    EXPECT_EQ(v4l2double::ControlValue(m_description, "/dev/video42", V4L2_CID_BRIGHTNESS), -64);
}

// Control events as uvcvideo sends them through the V4L2 core: on request the
// current value at once, then every change made through another handle (the
// setter's own only with feedback asked for), and the flags of a manual control
// whose automatic mode another handle switches; an event not yet taken is
// replaced by the next one of its control; POLLPRI while one waits.
TEST_F(V4l2DoubleControlTest, SendsControlEventsToSubscribedHandles)
{
    // The subscribing handle is non-blocking, so a DQEVENT with nothing waiting returns ENOENT at
    // once instead of sleeping.
    Fd other("/dev/video42", O_RDWR | O_NONBLOCK);
    // Subscribes fd to one event type and id with the given flags and returns the errno.
    auto subscribe = [](int fd, std::uint32_t type, std::uint32_t id, std::uint32_t flags) {
        v4l2_event_subscription sub {};
        sub.type = type;
        sub.id = id;
        sub.flags = flags;
        return Xioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &sub);
    };
    // The event waiting at other, if any; events arrive with the ioctl that causes
    // them. A poll for events alone hears nothing of the queue, which is not streaming.
    auto take = [&other](v4l2_event& event) {
        // A zero timeout makes this a check, not a wait: one ready descriptor with POLLPRI means
        // an event is queued, anything else means none.
        pollfd p { other.get(), POLLPRI, 0 };
        if (::poll(&p, 1, 0) != 1)
            return false;
        EXPECT_EQ(p.revents, POLLPRI);
        return Xioctl(other.get(), VIDIOC_DQEVENT, &event) == 0;
    };
    // The current brightness, which the initial event must carry.
    const std::int32_t brightness = Get(V4L2_CID_BRIGHTNESS);
    v4l2_event event {};
    // SEND_INITIAL queues an event with the current value at once; its changes mark both value and
    // flags, as a first report does.
    ASSERT_EQ(
        subscribe(other.get(), V4L2_EVENT_CTRL, V4L2_CID_BRIGHTNESS, V4L2_EVENT_SUB_FL_SEND_INITIAL), 0);
    ASSERT_TRUE(take(event));
    EXPECT_EQ(event.type, static_cast<std::uint32_t>(V4L2_EVENT_CTRL));
    EXPECT_EQ(event.id, static_cast<std::uint32_t>(V4L2_CID_BRIGHTNESS));
    EXPECT_EQ(event.u.ctrl.changes,
        static_cast<std::uint32_t>(V4L2_EVENT_CTRL_CH_VALUE | V4L2_EVENT_CTRL_CH_FLAGS));
    EXPECT_EQ(event.u.ctrl.value, brightness);
    EXPECT_EQ(event.u.ctrl.minimum, -64);
    // pending is 0 because this was the only event queued.
    EXPECT_EQ(event.pending, 0u);
    EXPECT_FALSE(take(event));
    EXPECT_EQ(Xioctl(other.get(), VIDIOC_DQEVENT, &event), ENOENT);

    // A change made through the fixture's handle reaches the other handle as a value-only event.
    ASSERT_EQ(Set(V4L2_CID_BRIGHTNESS, 10), 0);
    ASSERT_TRUE(take(event));
    EXPECT_EQ(event.u.ctrl.changes, static_cast<std::uint32_t>(V4L2_EVENT_CTRL_CH_VALUE));
    EXPECT_EQ(event.u.ctrl.value, 10);
    // Two changes with no take in between: the queued brightness event is replaced, so one event
    // with the last value, 12, waits and no second one follows.
    ASSERT_EQ(Set(V4L2_CID_BRIGHTNESS, 11), 0);
    ASSERT_EQ(Set(V4L2_CID_BRIGHTNESS, 12), 0);
    ASSERT_TRUE(take(event));
    EXPECT_EQ(event.u.ctrl.value, 12);
    EXPECT_FALSE(take(event));
    v4l2_control own { V4L2_CID_BRIGHTNESS, 20 };
    // A change through the subscribing handle itself queues nothing, since the subscription did
    // not ask for feedback.
    ASSERT_EQ(Xioctl(other.get(), VIDIOC_S_CTRL, &own), 0);
    EXPECT_FALSE(take(event));

    // Automatic white balance off: its manual temperature becomes active.
    ASSERT_EQ(subscribe(other.get(), V4L2_EVENT_CTRL, V4L2_CID_WHITE_BALANCE_TEMPERATURE, 0), 0);
    // Without SEND_INITIAL, subscribing queues nothing.
    EXPECT_FALSE(take(event));
    // Switching automatic white balance off through the fixture's handle changes the temperature
    // control's flags, and the subscriber gets a temperature event with INACTIVE cleared.
    ASSERT_EQ(Set(V4L2_CID_AUTO_WHITE_BALANCE, 0), 0);
    ASSERT_TRUE(take(event));
    EXPECT_EQ(event.id, static_cast<std::uint32_t>(V4L2_CID_WHITE_BALANCE_TEMPERATURE));
    EXPECT_TRUE(event.u.ctrl.changes & V4L2_EVENT_CTRL_CH_FLAGS);
    EXPECT_FALSE(event.u.ctrl.flags & V4L2_CTRL_FLAG_INACTIVE);

    // A control class has no events, other kinds of event uvcvideo does not send.
    EXPECT_EQ(
        subscribe(other.get(), V4L2_EVENT_CTRL, V4L2_CID_USER_CLASS, V4L2_EVENT_SUB_FL_SEND_INITIAL), 0);
    // Subscribing to a class entry succeeds, but even with SEND_INITIAL no event is queued; HUE
    // does not exist and source-change events are not offered, so both fail with EINVAL.
    EXPECT_FALSE(take(event));
    EXPECT_EQ(subscribe(other.get(), V4L2_EVENT_CTRL, V4L2_CID_HUE, 0), EINVAL);
    EXPECT_EQ(subscribe(other.get(), V4L2_EVENT_SOURCE_CHANGE, 0, 0), EINVAL);
    // V4L2_EVENT_ALL drops every subscription of this handle, after which a brightness change
    // queues nothing.
    v4l2_event_subscription all {};
    all.type = V4L2_EVENT_ALL;
    ASSERT_EQ(Xioctl(other.get(), VIDIOC_UNSUBSCRIBE_EVENT, &all), 0);
    ASSERT_EQ(Set(V4L2_CID_BRIGHTNESS, 5), 0);
    EXPECT_FALSE(take(event));
}

// Priorities as the V4L2 core keeps them for a node: while a handle holds RECORD,
// the others may look but not change the camera, until it closes.
TEST_F(V4l2DoubleControlTest, AHigherPriorityHandleKeepsOthersFromChangingTheCamera)
{
    // The test restores this value at the end, which shows that writes work again once the
    // recorder is gone.
    const std::int32_t brightness = Get(V4L2_CID_BRIGHTNESS);
    std::uint32_t priority = 0;
    // A fresh handle starts at the default priority.
    ASSERT_EQ(Xioctl(m_fd, VIDIOC_G_PRIORITY, &priority), 0);
    EXPECT_EQ(priority, static_cast<std::uint32_t>(V4L2_PRIORITY_DEFAULT));
    {
        Fd recorder("/dev/video42");
        std::uint32_t record = V4L2_PRIORITY_RECORD;
        ASSERT_EQ(Xioctl(recorder.get(), VIDIOC_S_PRIORITY, &record), 0);
        // Any handle on the node reads the highest priority held, so the fixture's handle now sees
        // RECORD.
        ASSERT_EQ(Xioctl(m_fd, VIDIOC_G_PRIORITY, &priority), 0);
        EXPECT_EQ(priority, record);
        // Changes from the lower-priority handle fail with EBUSY and leave the value as it was,
        // while reads such as G_FMT still work.
        EXPECT_EQ(Set(V4L2_CID_BRIGHTNESS, brightness + 1), EBUSY);
        EXPECT_EQ(Get(V4L2_CID_BRIGHTNESS), brightness);
        v4l2_format fmt {};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ASSERT_EQ(Xioctl(m_fd, VIDIOC_G_FMT, &fmt), 0);
        EXPECT_EQ(Xioctl(m_fd, VIDIOC_S_FMT, &fmt), EBUSY);
        std::uint32_t interactive = V4L2_PRIORITY_INTERACTIVE;
        // Raising itself to INTERACTIVE also fails while another handle holds RECORD; UNSET is not
        // a priority a handle can ask for, so that is EINVAL.
        EXPECT_EQ(Xioctl(m_fd, VIDIOC_S_PRIORITY, &interactive), EBUSY);
        std::uint32_t unset = V4L2_PRIORITY_UNSET;
        EXPECT_EQ(Xioctl(recorder.get(), VIDIOC_S_PRIORITY, &unset), EINVAL);
        v4l2_control recorded { V4L2_CID_BRIGHTNESS, brightness + 2 };
        // The RECORD holder itself may still change the camera.
        EXPECT_EQ(Xioctl(recorder.get(), VIDIOC_S_CTRL, &recorded), 0);
    }
    // Closing the recorder at the end of the scope gives up RECORD, so the node is back at the
    // default and writes from the fixture's handle work again.
    ASSERT_EQ(Xioctl(m_fd, VIDIOC_G_PRIORITY, &priority), 0);
    EXPECT_EQ(priority, static_cast<std::uint32_t>(V4L2_PRIORITY_DEFAULT));
    EXPECT_EQ(Set(V4L2_CID_BRIGHTNESS, brightness), 0);
}

TEST_F(V4l2DoubleTest, CameraWithoutControlsAnswersNoControl)
{
    Camera bare;
    // controls = false describes a camera with no controls at all.
    bare.controls = false;
    Describe({ bare });
    Fd fd("/dev/video42");
    ASSERT_GE(fd.get(), 0);
    v4l2_queryctrl q {};
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    // Even the first-control query fails, so enumeration finds an empty list; reading or writing a
    // standard control fails with EINVAL too.
    EXPECT_EQ(Xioctl(fd.get(), VIDIOC_QUERYCTRL, &q), EINVAL);
    v4l2_control c { V4L2_CID_BRIGHTNESS, 0 };
    EXPECT_EQ(Xioctl(fd.get(), VIDIOC_G_CTRL, &c), EINVAL);
    EXPECT_EQ(Xioctl(fd.get(), VIDIOC_S_CTRL, &c), EINVAL);
}

// ---------------------------------------------------------------------------
// Streaming through the kernel interface.

class MappedStream {
public:
    // Requests count mmap buffers, then queries, maps and queues each one, so on success every
    // buffer is queued and the caller can STREAMON at once. error keeps the errno of a failed
    // step, 0 if none failed. The loop uses the count REQBUFS returned, which may differ from the
    // one asked for.
    MappedStream(int fd, unsigned count)
        : m_fd(fd)
    {
        v4l2_requestbuffers rb {};
        rb.count = count;
        rb.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        rb.memory = V4L2_MEMORY_MMAP;
        error = Xioctl(fd, VIDIOC_REQBUFS, &rb);
        for (unsigned i = 0; !error && i < rb.count; ++i) {
            v4l2_buffer b {};
            b.index = i;
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            error = Xioctl(fd, VIDIOC_QUERYBUF, &b);
            // MAP_SHARED at the offset QUERYBUF returned gives the process the memory the camera
            // fills, so frames are read in place.
            void* p = ::mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
            if (p == MAP_FAILED) {
                error = errno;
                break;
            }
            m_maps.emplace_back(p, b.length);
            // A buffer is queued only if nothing failed before it.
            error = error ? error : Xioctl(fd, VIDIOC_QBUF, &b);
        }
    }
    // The mappings live until the object goes, even after REQBUFS 0 has freed the buffers; the
    // streaming test reads one after that.
    ~MappedStream()
    {
        for (auto& [p, n] : m_maps)
            ::munmap(p, n);
    }
    // Points at the mapping for a buffer index as found in a dequeued v4l2_buffer; the index must
    // be below the number of buffers mapped.
    const std::uint8_t* Memory(unsigned index) const
    {
        return static_cast<const std::uint8_t*>(m_maps[index].first);
    }
    int error = 0;

private:
    int m_fd;
    // One mapping per buffer, in index order, with its length for munmap.
    std::vector<std::pair<void*, std::size_t>> m_maps;
};

// Streams YUYV through mapped buffers on one handle while a second handle tries to take over, then
// restarts streaming and frees the buffers while they are still mapped.
TEST_F(V4l2DoubleTest, StreamsMappedBuffersAndKeepsOtherHandlesOut)
{
    Describe({ Camera {} });
    // Non-blocking, so this handle dequeues only after poll reports a frame; the second handle
    // stands for another program reaching for the camera.
    Fd fd("/dev/video42", O_RDWR | O_NONBLOCK);
    Fd other("/dev/video42");
    ASSERT_GE(fd.get(), 0);
    MappedStream stream(fd.get(), 3);
    ASSERT_EQ(stream.error, 0);

    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    v4l2_buffer b {};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    // Buffers are queued but streaming has not started, so DQBUF fails instead of waiting.
    EXPECT_EQ(Xioctl(fd.get(), VIDIOC_DQBUF, &b), EINVAL); // not streaming
    // Once fd has allocated buffers it owns the queue: other may neither start streaming nor
    // allocate buffers of its own.
    EXPECT_EQ(Xioctl(other.get(), VIDIOC_STREAMON, &type), EBUSY);
    ASSERT_EQ(Xioctl(fd.get(), VIDIOC_STREAMON, &type), 0);
    v4l2_requestbuffers rb { 2, V4L2_BUF_TYPE_VIDEO_CAPTURE, V4L2_MEMORY_MMAP, 0, 0, {} };
    EXPECT_EQ(Xioctl(other.get(), VIDIOC_REQBUFS, &rb), EBUSY);

    std::uint32_t lastSequence = 0;
    // Four frames, each waited for with a 5 s poll, dequeued, checked and queued again, so the
    // three buffers keep cycling.
    for (int frame = 0; frame < 4; ++frame) {
        pollfd p { fd.get(), POLLIN, 0 };
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        EXPECT_EQ(p.revents, POLLIN);
        ASSERT_EQ(Xioctl(fd.get(), VIDIOC_DQBUF, &b), 0);
        // A 640 x 480 YUYV frame: 640 * 480 * 2 = 614400 bytes.
        EXPECT_EQ(b.bytesused, 640u * 480u * 2u);
        EXPECT_TRUE(b.flags & V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC);
        if (frame > 0) {
            EXPECT_GT(b.sequence, lastSequence);
        }
        lastSequence = b.sequence;
        // Top-left pixel pair is red in BT.601 limited range: Y 82, U 90, V 240.
        const std::uint8_t* yuyv = stream.Memory(b.index);
        EXPECT_NEAR(yuyv[0], 82, 2);
        EXPECT_NEAR(yuyv[1], 90, 2);
        EXPECT_NEAR(yuyv[3], 240, 2);
        ASSERT_EQ(Xioctl(fd.get(), VIDIOC_QBUF, &b), 0);
    }
    // The second handle still reads the format the streaming one uses.
    v4l2_format fmt {};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The second handle may read the format but not change it while the first one streams.
    ASSERT_EQ(Xioctl(other.get(), VIDIOC_G_FMT, &fmt), 0);
    EXPECT_EQ(fmt.fmt.pix.pixelformat, static_cast<std::uint32_t>(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(Xioctl(other.get(), VIDIOC_S_FMT, &fmt), EBUSY);

    ASSERT_EQ(Xioctl(fd.get(), VIDIOC_STREAMOFF, &type), 0);
    // STREAMOFF takes back every buffer, so DQBUF fails again.
    EXPECT_EQ(Xioctl(fd.get(), VIDIOC_DQBUF, &b), EINVAL);

    // Every STREAMON numbers frames from 0 again, as uvcvideo does.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // STREAMOFF left all three buffers dequeued, so each is queued again by index before every
        // STREAMON.
        for (std::uint32_t i = 0; i < 3; ++i) {
            v4l2_buffer q {};
            q.index = i;
            q.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            q.memory = V4L2_MEMORY_MMAP;
            ASSERT_EQ(Xioctl(fd.get(), VIDIOC_QBUF, &q), 0);
        }
        ASSERT_EQ(Xioctl(fd.get(), VIDIOC_STREAMON, &type), 0);
        pollfd p { fd.get(), POLLIN, 0 };
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        ASSERT_EQ(Xioctl(fd.get(), VIDIOC_DQBUF, &b), 0);
        // The first frame after each STREAMON has sequence 0.
        EXPECT_EQ(b.sequence, 0u);
        ASSERT_EQ(Xioctl(fd.get(), VIDIOC_STREAMOFF, &type), 0);
    }

    // vb2 orphans buffers freed while still mapped: the mappings stay usable,
    // and the queue says so (GStreamer's pool relies on it on a format change).
    v4l2_requestbuffers none { 0, V4L2_BUF_TYPE_VIDEO_CAPTURE, V4L2_MEMORY_MMAP, 0, 0, {} };
    // Frees the buffers with count 0 while all three are still mapped.
    ASSERT_EQ(Xioctl(fd.get(), VIDIOC_REQBUFS, &none), 0);
    EXPECT_EQ(none.capabilities, V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS);
    // The last dequeued buffer's mapping still holds that frame's first byte, the red pixel's Y.
    EXPECT_NEAR(stream.Memory(b.index)[0], 82, 2);
}

TEST_F(V4l2DoubleTest, DamagesEveryNthMjpgFrameAsDescribed)
{
    // damaged is the description text for the damage; every and cutShort say what it means for the
    // checks: which frames are hit and whether a hit frame keeps its JPEG start.
    const struct {
        const char* damaged;
        std::uint32_t every;
        bool cutShort; // else garbage
    } cases[] = {
        { "truncated 2", 2, true },
        { "garbage 3", 3, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damaged);
        Camera camera = MjpgOnly("/dev/video42");
        camera.damaged = c.damaged;
        Describe({ camera });
        Fd fd("/dev/video42", O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd.get(), 0);
        MappedStream stream(fd.get(), 3);
        ASSERT_EQ(stream.error, 0);
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ASSERT_EQ(Xioctl(fd.get(), VIDIOC_STREAMON, &type), 0);
        int damaged = 0;
        for (int frame = 0; frame < 7; ++frame) {
            pollfd p { fd.get(), POLLIN, 0 };
            ASSERT_EQ(::poll(&p, 1, 5000), 1);
            v4l2_buffer b {};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            ASSERT_EQ(Xioctl(fd.get(), VIDIOC_DQBUF, &b), 0);
            const std::uint8_t* jpeg = stream.Memory(b.index);
            // A whole JPEG begins with the FF D8 marker and ends with FF D9; a frame of 4 bytes or
            // fewer counts as neither.
            const bool starts = b.bytesused > 4 && jpeg[0] == 0xFF && jpeg[1] == 0xD8;
            const bool ends
                = b.bytesused > 4 && jpeg[b.bytesused - 2] == 0xFF && jpeg[b.bytesused - 1] == 0xD9;
            // With every = N, a frame whose sequence is N - 1 modulo N is damaged: sequences 1, 3
            // and 5 for "truncated 2", 2 and 5 for "garbage 3". A truncated frame keeps its start
            // but loses its end; a garbage one has neither marker.
            if (b.sequence % c.every == c.every - 1) {
                ++damaged;
                EXPECT_EQ(starts, c.cutShort) << "frame " << b.sequence;
                EXPECT_FALSE(ends) << "frame " << b.sequence;
            } else {
                EXPECT_TRUE(starts && ends) << "frame " << b.sequence;
            }
            ASSERT_EQ(Xioctl(fd.get(), VIDIOC_QBUF, &b), 0);
        }
        // Seven frames hold three damaged ones for every 2 and two for every 3, so at least two
        // must be seen in either case.
        EXPECT_GE(damaged, 2);
        ASSERT_EQ(Xioctl(fd.get(), VIDIOC_STREAMOFF, &type), 0);
    }
}

TEST_F(V4l2DoubleTest, UnplugWakesAPollInProgressAndLeavesOldHandlesDead)
{
    Describe({ Camera {} });
    // A blocking handle, so the DQBUF below waits for the first frame.
    Fd fd("/dev/video42");
    ASSERT_GE(fd.get(), 0);
    // One buffer only: once it is dequeued and kept, nothing is queued and no frame can wake the
    // poll below.
    MappedStream stream(fd.get(), 1);
    ASSERT_EQ(stream.error, 0);
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(Xioctl(fd.get(), VIDIOC_STREAMON, &type), 0);
    v4l2_buffer b {};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(Xioctl(fd.get(), VIDIOC_DQBUF, &b), 0); // blocking; the only buffer stays with us

    // Nothing is queued, so this poll sleeps until the camera goes away.
    auto polled = std::async(std::launch::async, [&] {
        pollfd p { fd.get(), POLLIN, 0 };
        const int n = ::poll(&p, 1, -1);
        return n == 1 ? p.revents : -1;
    });
    // Gives the poll time to be asleep before the unplug, so the test sees a sleeping poll woken
    // rather than one started on a camera already gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Camera gone;
    gone.plugged = false;
    Describe({ gone });
    // The wait is bounded at 5 s so a poll that never wakes fails the test here.
    ASSERT_EQ(polled.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "poll never woke";
    const int revents = polled.get();
    // An unplugged camera reports both POLLERR and POLLHUP.
    EXPECT_TRUE(revents > 0 && (revents & POLLERR) && (revents & POLLHUP)) << revents;

    v4l2_capability cap {};
    // The old handle answers ENODEV, and the node itself is gone from the file system.
    EXPECT_EQ(Xioctl(fd.get(), VIDIOC_QUERYCAP, &cap), ENODEV);
    struct stat st { };
    EXPECT_EQ(::stat("/dev/video42", &st), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(Fd("/dev/video42").error(), ENOENT);

    // Replugging makes the node openable again, but the old handle stays dead: only a fresh open
    // reaches the new camera.
    Describe({ Camera {} });
    Fd fresh("/dev/video42");
    ASSERT_GE(fresh.get(), 0);
    EXPECT_EQ(Xioctl(fresh.get(), VIDIOC_QUERYCAP, &cap), 0);
    EXPECT_EQ(Xioctl(fd.get(), VIDIOC_QUERYCAP, &cap), ENODEV);
}

// ---------------------------------------------------------------------------
// Real v4l2src pipelines.

class Pipeline {
public:
    // Builds the pipeline from launch text. A parse error fails the test, yet a pipeline may still
    // come back, so both are checked. The appsink named "sink" is looked up once and held with its
    // own reference.
    explicit Pipeline(const std::string& description)
    {
        GError* error = nullptr;
        m_pipeline = gst_parse_launch(description.c_str(), &error);
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        if (m_pipeline)
            m_sink = gst_bin_get_by_name(GST_BIN(m_pipeline), "sink");
    }
    ~Pipeline()
    {
        // The pipeline goes to NULL before its references are dropped, so its streaming threads
        // stop and v4l2src lets go of the device while the test's camera still exists.
        if (m_pipeline)
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
        if (m_sink)
            gst_object_unref(m_sink);
        if (m_pipeline)
            gst_object_unref(m_pipeline);
    }
    bool Play()
    {
        // False when no pipeline was built or the state change failed at once; a failure that
        // comes later shows only on the bus.
        return m_pipeline && gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }

    // The next RGB frame, or an empty vector; width and height set from its caps.
    std::vector<std::uint8_t> Frame(int& width, int& height, int& stride)
    {
        std::vector<std::uint8_t> bytes;
        // Waits up to 10 s for a sample; none in that time gives an empty vector and leaves width,
        // height and stride as they were.
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), 10 * GST_SECOND);
        if (!sample)
            return bytes;
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
        width = GST_VIDEO_INFO_WIDTH(&info);
        height = GST_VIDEO_INFO_HEIGHT(&info);
        // A row of the RGB plane can be longer than width * 3, so callers index rows by stride.
        stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
        GstMapInfo map;
        if (gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ)) {
            // The bytes are copied out so the sample can be released at once.
            bytes.assign(map.data, map.data + map.size);
            gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
        }
        gst_sample_unref(sample);
        return bytes;
    }

    // Whether the bus carries an ERROR within the bound.
    bool ErrorWithin(GstClockTime bound)
    {
        GstBus* bus = gst_element_get_bus(m_pipeline);
        // Waits at most bound for an ERROR message; messages of other types do not end the wait.
        GstMessage* message = gst_bus_timed_pop_filtered(bus, bound, GST_MESSAGE_ERROR);
        gst_object_unref(bus);
        if (message)
            gst_message_unref(message);
        return message != nullptr;
    }

private:
    GstElement* m_pipeline = nullptr;
    GstElement* m_sink = nullptr;
};

// Takes the camera's output in the given caps, converts it to packed RGB and hands it to an
// appsink named "sink". The sink keeps at most two buffers and drops older ones, and does not sync
// to the clock, so a pull returns a recent frame rather than a backlog.
std::string CameraPipeline(const std::string& node, const std::string& caps)
{
    return "v4l2src device=" + node + " ! " + caps
        + " ! videoconvert ! video/x-raw,format=RGB ! appsink name=sink max-buffers=2 drop=true sync=false";
}

// Finds the left edge of the moving block on the row at 15/16 of the height (row 450 of 480): the
// first column whose green byte is above 128, or -1 when there is none. Comparing that edge
// between frames shows whether the picture moves.
int BlockLeft(const std::vector<std::uint8_t>& rgb, int width, int height, int stride)
{
    const int y = height * 15 / 16;
    for (int x = 0; x < width; ++x)
        if (rgb[y * stride + x * 3 + 1] > 128)
            return x;
    return -1;
}

TEST_F(V4l2DoubleTest, V4l2srcDeliversThePictureInEachFormat)
{
    struct Case {
        const char* name;
        Camera camera;
        std::string caps;
    };
    // The YUYV camera is asked for 640 x 480 raw frames, the MJPG-only camera for 1280 x 720 JPEG
    // that jpegdec decodes before conversion.
    const Case cases[] = {
        { "YUYV", Camera {}, "video/x-raw,format=YUY2,width=640,height=480" },
        { "MJPG only", MjpgOnly("/dev/video42"), "image/jpeg,width=1280,height=720 ! jpegdec" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Describe({ c.camera });
        Pipeline pipeline(CameraPipeline("/dev/video42", c.caps));
        ASSERT_TRUE(pipeline.Play());
        int width = 0, height = 0, stride = 0;
        std::vector<int> blocks;
        for (int i = 0; i < 3; ++i) {
            const std::vector<std::uint8_t> rgb = pipeline.Frame(width, height, stride);
            ASSERT_FALSE(rgb.empty()) << "no frame";
            for (int qy : { 1, 3 })
                for (int qx : { 1, 3 }) {
                    // Samples the centres of the four quadrants moved up by a sixteenth of the
                    // height: at 640 x 480, x is 160 or 480 and y is 90 or 330, clear of the strip
                    // near the bottom where the block moves.
                    const int x = width * qx / 4;
                    const int y = height * qy / 4 - height / 16; // above the moving strip
                    const v4l2double::Rgb want = v4l2double::PictureAt(x, y, width, height);
                    const std::uint8_t* got = &rgb[y * stride + x * 3];
                    // 40 levels of slack absorb colour conversion and JPEG loss; the expected
                    // colours come from the double's own picture function.
                    EXPECT_NEAR(got[0], want.r, 40) << x << "," << y;
                    EXPECT_NEAR(got[1], want.g, 40) << x << "," << y;
                    EXPECT_NEAR(got[2], want.b, 40) << x << "," << y;
                }
            blocks.push_back(BlockLeft(rgb, width, height, stride));
        }
        // The width delivered follows the caps asked for: 1280 for the MJPG camera, 640 for YUYV.
        EXPECT_EQ(width, c.camera.formats.front() == "MJPG" ? 1280 : 640);
        EXPECT_GE(blocks.front(), 0);
        // The block must be found in the first frame and sit elsewhere two frames later.
        EXPECT_NE(blocks.front(), blocks.back()) << "the block does not move";
    }
}

TEST_F(V4l2DoubleTest, UnplugStopsV4l2srcWithAnErrorAndReplugStreamsAgain)
{
    Describe({ Camera {} });
    // The caps name no format, so v4l2src may pick any raw format the camera offers at 640 x 480.
    const std::string description = CameraPipeline("/dev/video42", "video/x-raw,width=640,height=480");
    {
        Pipeline pipeline(description);
        ASSERT_TRUE(pipeline.Play());
        int width = 0, height = 0, stride = 0;
        ASSERT_FALSE(pipeline.Frame(width, height, stride).empty());
        Camera gone;
        gone.plugged = false;
        // The camera is unplugged while frames flow; v4l2src must post an ERROR within 5 s.
        Describe({ gone });
        EXPECT_TRUE(pipeline.ErrorWithin(5 * GST_SECOND)) << "no bus error after the unplug";
    }
    {
        // A pipeline started while the camera is absent must fail as well; Play's result is not
        // checked because the failure may show only on the bus.
        Pipeline absent(description);
        absent.Play();
        EXPECT_TRUE(absent.ErrorWithin(5 * GST_SECOND));
    }
    // After replugging, a new pipeline streams again; both earlier pipelines are gone by then.
    Describe({ Camera {} });
    Pipeline again(description);
    ASSERT_TRUE(again.Play());
    int width = 0, height = 0, stride = 0;
    EXPECT_FALSE(again.Frame(width, height, stride).empty());
}

TEST_F(V4l2DoubleTest, BusyCameraKeepsV4l2srcFromStarting)
{
    // For each value of the camera's busy field, v4l2src must post an ERROR within 5 s instead of
    // streaming; Play's own result is not checked, since the failure may come only on the bus.
    for (const char* busy : { "streamon", "s_fmt", "both" }) {
        SCOPED_TRACE(busy);
        Camera taken;
        taken.busy = busy;
        Describe({ taken });
        Pipeline pipeline(CameraPipeline("/dev/video42", "video/x-raw,width=640,height=480"));
        pipeline.Play();
        EXPECT_TRUE(pipeline.ErrorWithin(5 * GST_SECOND));
    }
}

} // namespace
