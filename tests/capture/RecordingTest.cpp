// Recording the live video: clips read back as players read them, a still taken
// while recording, a disk that fills up, the graph changing under a recording,
// and a program killed in the middle of one.
#include "tests/capture/EngineFixture.h"
#include "tests/support/ClipProbe.h"
#include "tests/support/TestSupport.h"

#include "platform/media/VideoWindow.h"
#include "store/StillCapture.h"

#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::CheckClipWithTools;
using testsupport::ClipHasIndex;
using testsupport::ClipInfo;
using testsupport::ClipToolReport;
using testsupport::FrameTimesFault;
using testsupport::ProbeClip;
using testsupport::WaitFor;

namespace {

constexpr const char* kChildFolderVariable = "TRELVIX_TEST_RECORD_INTO";

std::uint64_t SizeOf(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::string Describe(const ClipInfo& c)
{
    return "discovered=" + std::to_string(c.discovered) + " container=" + c.container + " codec=" + c.codec
        + " duration=" + std::to_string(c.durationS) + " size=" + std::to_string(c.width) + "x"
        + std::to_string(c.height) + " frames=" + std::to_string(c.framesDecoded)
        + " first=" + std::to_string(c.firstFrameS) + " last=" + std::to_string(c.lastFrameS)
        + " decodeError=" + std::to_string(c.decodeError);
}

} // namespace

class RecordingTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        capture::SetRecordingEndedHandler([this](const capture::RecordingEnd& end) {
            if (onEnded)
                onEnded();
            ends.push_back(end);
        });
    }
    void TearDown() override
    {
        capture::StopRecording();
        capture::SetRecordingEndedHandler(nullptr);
        EngineTest::TearDown();
    }

    // A new clip in the work folder (or folder), recording.
    bool Record(const std::string& folder = {})
    {
        std::tm local {};
        const std::time_t now = std::time(nullptr);
        localtime_r(&now, &local);
        platform::UniqueFd fd = store::CreateClipFile(folder.empty() ? work.path() : folder, local, clip);
        if (!fd)
            return false;
        std::string error;
        const bool started = capture::StartRecording(std::move(fd), error);
        EXPECT_TRUE(error.empty() || !started) << error;
        return started;
    }

    // Lets the recording run for ms with the event loop going.
    static void Run(int ms) { QTest::qWait(ms); }

    // The live video shows new frames.
    static bool LiveVideoRuns()
    {
        const std::shared_ptr<media::FilterGraph> graph = capture::Engine().pGraph;
        media::VideoWindow* window = graph ? graph->Widget() : nullptr;
        if (!window)
            return false;
        const quint64 shown = window->FramesShown();
        return WaitFor([&] { return window->FramesShown() >= shown + 5; }, 3000);
    }

    // A still as the capture takes it: from the still output when the device has
    // one, else the latest frame.
    static capture::Frame TakeStill()
    {
        if (!capture::HasStillPin())
            return capture::GrabCurrentFrame();
        capture::TakePendingStill();
        capture::TriggerStill();
        capture::Frame frame;
        WaitFor([&] { return bool(frame = capture::TakePendingStill()); }, 3000);
        return frame;
    }

    testsupport::TempDir work;
    std::string clip;
    std::vector<capture::RecordingEnd> ends;
    std::function<void()> onEnded; // called as each end is told, before it is kept
};

TEST_F(RecordingTest, AClipPlaysAtTheSpeedItWasRecordedAtItsFrameSize)
{
    struct Case {
        const char* name;
        int format; // index into the virtual microscope's formats
        int width, height;
    };
    const Case cases[] = {
        { "640 x 480", 0, 640, 480 },
        { "1280 x 960", 2, 1280, 960 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        media::VirtualMicroscope microscope = Device();
        microscope.currentFormat = c.format;
        ASSERT_TRUE(Start(microscope));
        ASSERT_TRUE(Record());
        EXPECT_TRUE(capture::IsRecording());
        Run(3000);
        std::int64_t elapsedMs = 0;
        std::uint64_t bytes = 0;
        capture::RecordingProgress(elapsedMs, bytes);
        EXPECT_GE(elapsedMs, 3000);
        EXPECT_GT(bytes, 0u) << "the clip grows while it is recorded";
        capture::StopRecording();
        EXPECT_FALSE(capture::IsRecording());
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_FALSE(ends[0].failed);
        EXPECT_EQ(ends[0].bytes, SizeOf(clip));

        const ClipInfo info = ProbeClip(clip);
        EXPECT_TRUE(info.discovered) << Describe(info);
        EXPECT_EQ(info.container, "video/x-matroska");
        EXPECT_EQ(info.codec, "video/x-h264");
        EXPECT_NEAR(info.durationS, elapsedMs / 1000.0, 0.5) << Describe(info);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_FALSE(info.decodeError) << Describe(info);
        EXPECT_NEAR(info.firstFrameS, 0.0, 0.1) << "a clip starts at zero";
        const ClipToolReport tools = CheckClipWithTools(clip);
        EXPECT_TRUE(tools.ran);
        EXPECT_EQ(tools.complaints, "");
        EXPECT_EQ(FrameTimesFault(tools.frameTimesS, 1.0 / 30, 0.25), "");
        EXPECT_NEAR(info.lastFrameS, elapsedMs / 1000.0, 0.5) << Describe(info);
        // 30 frames a second, give or take what a busy machine drops.
        EXPECT_GE(info.framesDecoded, static_cast<int>(elapsedMs * 30 / 1000 * 0.7)) << Describe(info);
        EXPECT_TRUE(LiveVideoRuns());

        // The live video goes on without the branch, and a new recording can start.
        ASSERT_TRUE(Record());
        Run(500);
        capture::StopVideo();
        EXPECT_FALSE(capture::IsRecording());
        ASSERT_EQ(ends.size(), 2u);
        EXPECT_TRUE(ProbeClip(clip).framesDecoded > 0);
        ends.clear();
        EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    }
}

TEST_F(RecordingTest, AClipIsNamedLikeAStillAndNeverOverAnotherFile)
{
    std::tm t {};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 16;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    const std::string base = work.file("20261216090507");
    testsupport::WriteFileBytes(base + ".mkv", "someone's");
    ASSERT_EQ(::symlink("/nonexistent", (base + "-1.mkv").c_str()), 0);
    std::string path;
    platform::UniqueFd fd = store::CreateClipFile(work.path(), t, path);
    ASSERT_TRUE(fd);
    EXPECT_EQ(path, base + "-2.mkv");
    EXPECT_EQ(testsupport::ReadFileBytes(base + ".mkv"), "someone's");
    struct stat st { };
    EXPECT_EQ(::lstat((base + "-1.mkv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "a dangling link is not followed";

    errno = 0;
    EXPECT_FALSE(store::CreateClipFile(work.file("gone"), t, path));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(RecordingTest, AStillTakenWhileRecordingIsTheSameAsWithout)
{
    for (const bool still : { true, false }) {
        SCOPED_TRACE(still ? "still output" : "capture output only");
        ASSERT_TRUE(Start(Device("Korvix Q9", still)));
        Run(300);
        capture::Frame before = TakeStill();
        ASSERT_TRUE(before);
        ASSERT_TRUE(Record());
        Run(500);
        capture::Frame during = TakeStill();
        ASSERT_TRUE(during);
        EXPECT_EQ(during.length, before.length);
        // The pattern's still corner is the same picture with or without a recording.
        const media::VIDEOINFOHEADER* format = capture::FrameFormat();
        ASSERT_NE(format, nullptr);
        const int w = format->bmiHeader.biWidth, h = std::abs(format->bmiHeader.biHeight);
        const int stride = (w * 3 + 3) / 4 * 4;
        const int row = h - 1 - h / 8; // bottom-up
        for (int x = 0; x < w / 8; x += 7)
            for (int i = 0; i < 3; ++i)
                ASSERT_NEAR(during.data[row * stride + x * 3 + i], before.data[row * stride + x * 3 + i], 2);
        EXPECT_TRUE(capture::IsRecording());
        capture::StopRecording();
        EXPECT_GT(ProbeClip(clip).framesDecoded, 0);
        capture::StopVideo();
    }
}

TEST_F(RecordingTest, AFullDiskEndsTheRecordingAndKeepsAPlayableClip)
{
    ASSERT_TRUE(Start(Device()));
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    constexpr rlim_t kLimit = 400 * 1024;
    rlimit small = old;
    small.rlim_cur = kLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ASSERT_TRUE(Record());
    const bool ended = WaitFor([this] { return !ends.empty(); }, 20000);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(capture::IsRecording());
    EXPECT_TRUE(ends[0].failed);
    EXPECT_EQ(ends[0].writeError, EFBIG);
    EXPECT_LE(SizeOf(clip), kLimit);
    EXPECT_EQ(ends[0].bytes, SizeOf(clip)) << "no half block is left at the end";
    const ClipInfo info = ProbeClip(clip);
    EXPECT_GT(info.framesDecoded, 5) << Describe(info);

    // Live video goes on, and the next recording works.
    EXPECT_FALSE(capture::StreamFailed());
    EXPECT_TRUE(LiveVideoRuns());
    ends.clear();
    ASSERT_TRUE(Record());
    Run(1000);
    capture::StopRecording();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_FALSE(ends[0].failed);
    EXPECT_GT(ProbeClip(clip).framesDecoded, 10);
}

// A real disk that fills up: the clip ends on its last whole block, with the
// segment, the duration and the table of contents made to agree, so that ffmpeg
// and mkvinfo read it without a complaint; nothing of the disk's last frames
// is thrown away but the frame that did not fit.
TEST_F(RecordingTest, AClipCutByAFullDiskEndsOnAWholeBlock)
{
    const std::string folder = work.file("disk");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    testsupport::SmallDisk disk(folder, "size=3m");
    if (!disk.Mounted())
        GTEST_SKIP() << "a small disk cannot be mounted here (" << disk.Why() << "): the test needs root";
    // The disk is nearly full already, so that it fills within seconds.
    ASSERT_TRUE(disk.FillUpTo(400 * 1024));

    ASSERT_TRUE(Start(Device()));
    ASSERT_TRUE(Record(folder));
    ASSERT_TRUE(WaitFor([this] { return !ends.empty(); }, 20000));
    EXPECT_FALSE(capture::IsRecording());
    EXPECT_TRUE(ends[0].failed);
    EXPECT_EQ(ends[0].writeError, ENOSPC);
    EXPECT_EQ(ends[0].bytes, SizeOf(clip));
    EXPECT_LT(disk.FreeBytes(), 128u * 1024) << "the clip keeps what fitted on the disk";

    const ClipToolReport tools = CheckClipWithTools(clip);
    EXPECT_TRUE(tools.ran);
    EXPECT_EQ(tools.complaints, "");
    EXPECT_EQ(FrameTimesFault(tools.frameTimesS, 1.0 / 30, 0.25), "");
    const ClipInfo info = ProbeClip(clip);
    EXPECT_FALSE(info.decodeError) << Describe(info);
    EXPECT_EQ(info.framesDecoded, static_cast<int>(tools.frameTimesS.size())) << "every stored frame plays";
    EXPECT_GT(info.framesDecoded, 30) << Describe(info);
    // The duration reaches the end of the last frame.
    EXPECT_NEAR(info.durationS, info.lastFrameS + 1.0 / 30, 0.02) << Describe(info);
}

TEST_F(RecordingTest, TheGraphChangingEndsTheRecordingAndKeepsTheClip)
{
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        { "another device", [this] { capture::StartVideo(1, host.get(), 640, 480, width, height); } },
        { "another format", [] { capture::SetVideoFormat(1280, 720); } },
        { "video stopped (the program ends)", [] { capture::StopVideo(); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        media::UseVirtualDevices({ Device("Korvix Q9"), Device("Korvix Q9 second") });
        ASSERT_TRUE(capture::StartVideo(0, host.get(), 640, 480, width, height));
        ASSERT_TRUE(Record());
        Run(1500);
        c.change();
        EXPECT_FALSE(capture::IsRecording());
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_FALSE(ends[0].failed);
        const ClipInfo info = ProbeClip(clip);
        EXPECT_TRUE(info.discovered) << Describe(info);
        EXPECT_FALSE(info.decodeError) << Describe(info);
        EXPECT_NEAR(info.durationS, 1.5, 0.5) << Describe(info);
        ends.clear();
        capture::StopVideo();
        messages.clear();
    }
}

// Asking a recording to stop returns at once: the clip is completed in the
// background, and the recording is told as ended only once it is, whatever
// happens meanwhile. No other recording starts until then.
TEST_F(RecordingTest, AStopReturnsAtOnceAndTheEndIsToldOnceTheClipIsComplete)
{
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        bool videoGoesOn;
    };
    const Case cases[] = {
        { "the event loop runs", [] {}, true },
        { "the program ends", [] { capture::StopRecording(); }, true },
        { "the video stops", [] { capture::StopVideo(); }, false },
        { "another device", [this] { capture::StartVideo(1, host.get(), 640, 480, width, height); }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        media::UseVirtualDevices({ Device("Korvix Q9"), Device("Korvix Q9 second") });
        ASSERT_TRUE(capture::StartVideo(0, host.get(), 640, 480, width, height));
        ASSERT_TRUE(Record());
        Run(1500);
        bool completeWhenTold = false;
        std::uint64_t sizeWhenTold = 0;
        onEnded = [&] {
            sizeWhenTold = SizeOf(clip);
            completeWhenTold = ClipHasIndex(clip);
        };
        std::string second;
        std::tm local {};
        const std::time_t now = std::time(nullptr);
        localtime_r(&now, &local);
        platform::UniqueFd fd = store::CreateClipFile(work.path(), local, second);
        ASSERT_TRUE(fd);

        capture::RequestRecordingStop();
        EXPECT_FALSE(capture::IsRecording());
        EXPECT_TRUE(capture::IsRecordingFinishing());
        EXPECT_TRUE(ends.empty()) << "the end waits for the clip to be complete";
        std::string error;
        EXPECT_FALSE(capture::StartRecording(std::move(fd), error));
        EXPECT_EQ(error, "the last clip is still being completed");
        c.meanwhile();
        ::unlink(second.c_str());
        ASSERT_TRUE(WaitFor([this] { return !ends.empty(); }, 5000));
        onEnded = nullptr;
        EXPECT_FALSE(capture::IsRecordingFinishing());
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_FALSE(ends[0].failed);
        EXPECT_TRUE(completeWhenTold) << "the muxer had completed the clip";
        EXPECT_EQ(ends[0].bytes, sizeWhenTold);
        EXPECT_EQ(SizeOf(clip), sizeWhenTold) << "nothing is written after the end";
        const ClipInfo info = ProbeClip(clip);
        EXPECT_FALSE(info.decodeError) << Describe(info);
        EXPECT_NEAR(info.durationS, 1.5, 0.5) << Describe(info);
        EXPECT_NEAR(info.lastFrameS + 1.0 / 30, info.durationS, 0.1) << "the clip plays to its end";
        ends.clear();

        if (c.videoGoesOn) {
            ASSERT_TRUE(Record()) << "a new recording starts once the last clip is complete";
            capture::StopRecording();
            EXPECT_EQ(ends.size(), 1u);
            ends.clear();
        }
        capture::StopVideo();
        messages.clear();
    }
}

TEST_F(RecordingTest, NoRecordingWithoutRunningVideo)
{
    std::string error;
    platform::UniqueFd fd(::open(work.file("x.mkv").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
    EXPECT_FALSE(capture::StartRecording(std::move(fd), error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(capture::IsRecording());
    capture::StopRecording(); // harmless
    EXPECT_TRUE(ends.empty());
}

// Run by the next test in a child process of its own: records into the folder it
// is given until it is killed.
TEST_F(RecordingTest, ChildRecordsUntilKilled)
{
    const char* folder = std::getenv(kChildFolderVariable);
    if (!folder)
        GTEST_SKIP() << "run by AClipOfAKilledProgramPlaysUpToItsLastSecond";
    media::VirtualMicroscope microscope = Device();
    microscope.currentFormat = 2;
    ASSERT_TRUE(Start(microscope));
    std::tm local {};
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &local);
    platform::UniqueFd fd = store::CreateClipFile(folder, local, clip);
    std::string error;
    ASSERT_TRUE(capture::StartRecording(std::move(fd), error)) << error;
    Run(60000);
}

TEST_F(RecordingTest, AClipOfAKilledProgramPlaysUpToItsLastSecond)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv(kChildFolderVariable, work.path().c_str(), 1);
        ::execl("/proc/self/exe", "recording-child", "--gtest_filter=RecordingTest.ChildRecordsUntilKilled",
            static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Four seconds after the clip's first bytes, the program dies at once. The
    // clip must then play for at least two: its header is brought up to date once
    // a second, and a busy disk may hold one of those syncs back for a while.
    std::string path;
    const bool started = WaitFor(
        [&] {
            const std::vector<std::string> entries = testsupport::FolderEntries(work.path());
            if (entries.empty() || SizeOf(work.file(entries[0])) == 0)
                return false;
            path = work.file(entries[0]);
            return true;
        },
        20000);
    if (started)
        Run(4000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WIFSIGNALED(status));

    const ClipInfo info = ProbeClip(path);
    EXPECT_TRUE(info.discovered) << Describe(info);
    EXPECT_GE(info.lastFrameS, 2.0) << Describe(info);
    EXPECT_GE(info.durationS, 2.0) << Describe(info);
    EXPECT_EQ(info.width, 1280);
}
