// A clip whose disk fills up at any byte: the clip sink cuts it after its last
// whole block, and other programs read what is left without a complaint. The
// disk's end is the file-size limit, set at each kind of place in the file: in
// the header, between clusters, inside a block.
#include "platform/media/ClipFile.h"
#include "platform/media/Media.h"
#include "tests/support/ClipProbe.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::uint64_t SizeOf(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Three seconds of a moving picture, muxed as a recording muxes it, into path
// through the clip sink; the process may write no more than limit bytes into a
// file. The clip file's error once the stream has ended.
int Record(const std::string& path, rlim_t limit)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "videotestsrc num-buffers=90 pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 ! "
        "x264enc speed-preset=ultrafast tune=zerolatency key-int-max=30 bframes=0 threads=1 ! "
        "matroskamux name=mux max-cluster-duration=1000000000",
        &error);
    g_clear_error(&error);
    if (!pipeline)
        return -1;
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    auto file = std::make_shared<media::ClipFile>(std::move(fd));
    GstElement* sink = media::CreateClipSink(file);
    gst_bin_add(GST_BIN(pipeline), sink);
    GstElement* mux = gst_bin_get_by_name(GST_BIN(pipeline), "mux");
    gst_element_link(mux, sink);
    gst_object_unref(mux);

    rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &small);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const bool ended = file->WaitFinished(30000);
    ::setrlimit(RLIMIT_FSIZE, &old);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ended ? file->Error() : -1;
}

} // namespace

TEST(ClipCut, AClipCutAnywhereEndsOnAWholeBlock)
{
    media::Initialize();
    testsupport::TempDir work;
    // The whole clip first: its size and its largest frame.
    const std::string whole = work.file("whole.mkv");
    ASSERT_EQ(Record(whole, RLIM_INFINITY), 0);
    const testsupport::ClipToolReport wholeReport = testsupport::CheckClipWithTools(whole);
    ASSERT_TRUE(wholeReport.ran);
    ASSERT_EQ(wholeReport.complaints, "");
    ASSERT_EQ(wholeReport.frameTimesS.size(), 90u);
    const std::uint64_t wholeSize = SizeOf(whole);

    const struct {
        const char* what;
        rlim_t limit;
        bool empty; // not one whole frame fits
    } cases[] = {
        { "in the file's header", 100, true },
        { "after the header, before the first frame", 700, true },
        { "in the first cluster", 4000, false },
        { "a third of the way", static_cast<rlim_t>(wholeSize / 3), false },
        { "two thirds of the way", static_cast<rlim_t>(wholeSize * 2 / 3), false },
        { "just before the end", static_cast<rlim_t>(wholeSize - 200), false },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string clip = work.file("cut" + std::to_string(n++) + ".mkv");
        EXPECT_EQ(Record(clip, c.limit), EFBIG);
        const std::uint64_t size = SizeOf(clip);
        EXPECT_LE(size, c.limit);
        if (c.empty) {
            EXPECT_EQ(size, 0u) << "a clip without a frame is nothing";
            continue;
        }
        const testsupport::ClipToolReport report = testsupport::CheckClipWithTools(clip);
        EXPECT_TRUE(report.ran);
        EXPECT_EQ(report.complaints, "");
        EXPECT_EQ(testsupport::FrameTimesFault(report.frameTimesS, 1.0 / 30, 0.05), "");
        // Every frame that fitted whole is kept: the frames are the whole clip's
        // first ones, as many as the bytes allow.
        ASSERT_FALSE(report.frameTimesS.empty());
        ASSERT_LT(report.frameTimesS.size(), wholeReport.frameTimesS.size());
        EXPECT_GT(double(report.frameTimesS.size()), 90.0 * (double(c.limit) / double(wholeSize)) * 0.7);
        const testsupport::ClipInfo info = testsupport::ProbeClip(clip);
        EXPECT_FALSE(info.decodeError);
        EXPECT_EQ(info.framesDecoded, static_cast<int>(report.frameTimesS.size()));
        EXPECT_NEAR(info.durationS, report.frameTimesS.back() + 1.0 / 30, 0.002)
            << "up to the last frame's end";
    }
}
