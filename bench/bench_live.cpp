// Live video figures at 1280 x 960, 30 frames per second, for three sources: the
// virtual microscope (YUY2, made in the program), and uvcvideo cameras sending MJPG
// and YUY2 (the V4L2 double, which the program preloads into itself). For each, the
// program's main window showing the source in its video pane beside its floor: a
// plain GStreamer player of the same source (convert, scale to the pane's size,
// show in an X window; a JPEG decoder first for MJPG), measured the same way in
// the same run. Figures: frames shown per second, processor time per shown frame,
// and for the program the time from start-up (banner excluded) to the first frame
// shown.
//
// Every measurement runs in a process of its own (this program started again).
// Memory is not compared here: this program has Qt loaded on both sides, so a
// plain player run in it carries a Qt process's base, and the program's window is
// made here rather than by its own start-up. bench_footprint measures the
// program's memory, and its processor time as a whole process, with the trelvix
// binary run as a user runs it beside gst-launch-1.0. The cameras' own frame
// making (the double's thread) is left out of both sides; the virtual
// microscope's, made inside the program, is measured alone (the source into a
// sink that does nothing) and taken off both sides.
//
// A second part measures the virtual microscope as a whole, at 640 x 480, for
// each of its scenes: the program on it with every thread counted (the source's
// streaming threads are the program's own), beside its floor measured in the
// same rounds: a plain GStreamer player of a like picture (videotestsrc !
// timeoverlay ! videoconvert ! ximagesink, live at 30 frames per second). The
// measurements take turns, round by round, and the medians are shown.
// `bench_live SECONDS scenes` runs this part alone.
#include "bench/BenchSources.h"
#include "bench/BenchSupport.h"
#include "bench/PlainPlayer.h"
#include "capture/CaptureEngine.h"
#include "mainwnd/TrelvixDlg.h"
#include "platform/Files.h"
#include "platform/Memory.h"
#include "platform/media/GstFilter.h"
#include "platform/media/VideoWindow.h"
#include "store/PictureCache.h"

#include <gst/gst.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench::Source;
using bench::UseSource;

// Processor time of this process's threads, leaving out the cameras' own thread:
// the window's thread (the main thread) and all others (GStreamer's streaming
// threads, Qt's X event reader).
struct Cpu {
    double window = 0;
    double other = 0;
    double Total() const { return window + other; }
    Cpu operator-(const Cpu& o) const { return { window - o.window, other - o.other }; }
};

constexpr const char* kCameraThread = "v4l2double";

Cpu CpuSeconds()
{
    const std::string mainThread = std::to_string(::getpid());
    Cpu total;
    for (const bench::ThreadTime& t : bench::ThreadTimes())
        if (t.name != kCameraThread)
            (t.tid == mainThread ? total.window : total.other) += t.seconds;
    return total;
}

// Processor time of the whole process so far (every thread, those ended too).
double ProcessCpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What one measurement found; a child prints it as "key value" lines.
struct Figures {
    double fps = 0;
    double msPerFrame = 0;
    double windowMs = 0;
    double otherMs = 0;
    double firstFrameMs = -1;
    double bannerMs = -1;
    double processMs = 0; // the whole process's processor time per frame
    std::string format;
};

Figures FiguresOf(const Cpu& cpu, quint64 frames, double wall)
{
    Figures f;
    const double perFrame = frames ? 1000.0 / static_cast<double>(frames) : 0.0;
    f.fps = static_cast<double>(frames) / wall;
    f.msPerFrame = cpu.Total() * perFrame;
    f.windowMs = cpu.window * perFrame;
    f.otherMs = cpu.other * perFrame;
    return f;
}

void Report(const Figures& f)
{
    std::printf("fps %.3f\nms %.4f\nwindow %.4f\nother %.4f\nprocess %.4f\nfirst %.0f\nbanner "
                "%.0f\nformat %s\n",
        f.fps, f.msPerFrame, f.windowMs, f.otherMs, f.processMs, f.firstFrameMs, f.bannerMs,
        f.format.empty() ? "-" : f.format.c_str());
    std::fflush(stdout);
}

struct SourceInfo {
    Source source;
    const char* key;
    const char* title;
    const char* player; // what the floor does after the source
};

const SourceInfo kSources[] = {
    { Source::Virtual, "virtual",
        "virtual microscope, YUY2 1280 x 960 (made in the program, measured alone and "
        "left out)",
        "videoconvert, videoscale, ximagesink" },
    { Source::Mjpg, "mjpg", "uvcvideo camera, MJPG 1280 x 960 (the V4L2 double; its frame making left out)",
        "jpegdec, videoconvert, videoscale, ximagesink" },
    { Source::Yuy2, "yuy2", "uvcvideo camera, YUY2 1280 x 960 (the V4L2 double; its frame making left out)",
        "videoconvert, videoscale, ximagesink" },
};

// Measures how long the banner is on show, so that it can be left out.
class BannerClock : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (qobject_cast<CNullDlg*>(o)) {
            if (e->type() == QEvent::Show)
                shown.start();
            else if (e->type() == QEvent::Hide && shown.isValid() && elapsedMs < 0)
                elapsedMs = shown.elapsed();
        }
        return false;
    }
    QElapsedTimer shown;
    qint64 elapsedMs = -1;
};

// The program's main window on the devices useDevices makes the ones in use (given
// the working folder), with a real event loop.
int MeasureProgram(
    const std::function<void(const std::string&)>& useDevices, int seconds, int argc, char** argv)
{
    platform::SetUpMemory(); // as the program starts
    QApplication app(argc, argv);
    bench::Session session;
    useDevices(session.WorkPath().toStdString());
    BannerClock banner;
    qApp->installEventFilter(&banner);
    QElapsedTimer startup;
    startup.start();
    store::PictureCache pictures;
    CTrelvixDlg dlg(pictures);
    if (!dlg.Initialise()) {
        std::fprintf(stderr, "start-up failed\n");
        return 1;
    }
    qApp->removeEventFilter(&banner);
    media::VideoWindow* video
        = capture::Engine().pVideoWindow ? capture::Engine().pVideoWindow->Widget() : nullptr;
    if (!video) {
        std::fprintf(stderr, "no video window\n");
        return 1;
    }
    while (video->FramesShown() == 0 && startup.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const qint64 firstFrameMs = startup.elapsed() - std::max<qint64>(banner.elapsedMs, 0);

    bench::Pump(1000); // settle
    const quint64 framesBefore = video->FramesShown();
    const Cpu cpuBefore = CpuSeconds();
    const double processBefore = ProcessCpuSeconds();
    QElapsedTimer run;
    run.start();
    bench::Pump(seconds * 1000);
    const double wall = run.elapsed() / 1000.0;
    const quint64 frames = video->FramesShown() - framesBefore;
    Figures f = FiguresOf(CpuSeconds() - cpuBefore, frames, wall);
    f.processMs = frames ? (ProcessCpuSeconds() - processBefore) * 1000.0 / static_cast<double>(frames) : 0.0;
    f.firstFrameMs = static_cast<double>(firstFrameMs);
    f.bannerMs = static_cast<double>(banner.elapsedMs);
    f.format = dlg.m_strFormat.toStdString();
    dlg.OnDestroy();
    Report(f);
    return frames > 0 ? 0 : 1;
}

// The floor: a plain GStreamer player of the same source, with nothing of the
// program in it but, for the virtual microscope, its source. No toolkit, no
// event loop: the player's threads do all the work. alone: the source into a
// sink that does nothing (what the virtual microscope costs by itself).
int MeasurePlayer(Source kind, int seconds, bool alone)
{
    gst_init(nullptr, nullptr);
    const bench::ScratchFolder folder("bench_live");
    if (!folder.ok())
        return 1;
    UseSource(kind, folder.path());
    const char* show = alone
        ? "fakesink name=sink sync=true"
        : "videoconvert ! videoscale ! video/x-raw,width=640,height=480 ! ximagesink name=sink sync=false";
    bench::PlainPlayer player(kind, true, show);
    if (!player.ok())
        return 1;
    std::atomic<quint64> frames { 0 };
    {
        const media::GstPtr<GstElement> sink = player.Element("sink");
        const media::GstPtr<GstPad> pad = media::StaticPad(sink.get(), "sink");
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, bench::CountBuffer, &frames, nullptr);
    }
    player.Start([&] { return frames > 0; });
    const quint64 framesBefore = frames;
    const Cpu cpuBefore = CpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const quint64 shown = frames - framesBefore;
    const Figures f = FiguresOf(CpuSeconds() - cpuBefore, shown, wall);
    player.Stop(); // before the counter goes
    Report(f);
    return shown > 0 ? 0 : 1;
}

// The virtual microscope at 640 x 480 showing one scene.
struct SceneInfo {
    const char* key;
    const char* title;
    media::VirtualScene scene;
};

const SceneInfo kScenes[] = {
    { "bars", "colour bars", media::VirtualScene::ColourBars },
    { "micrometer", "stage micrometer", media::VirtualScene::Micrometer },
};

void UseScene(media::VirtualScene scene)
{
    media::VirtualMicroscope microscope;
    microscope.scene = scene;
    microscope.currentFormat = 0; // 640 x 480, YUY2
    media::UseVirtualDevices({ microscope });
}

// The floor of the scenes: a plain live GStreamer player of a like picture, its
// whole process counted.
int MeasureScenePlayer(int seconds)
{
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "videotestsrc is-live=true ! video/x-raw,format=YUY2,width=640,height=480,framerate=30/1 "
        "! timeoverlay halignment=right valignment=bottom shaded-background=true font-desc=\"Sans 24\" "
        "! videoconvert ! ximagesink name=sink sync=true",
        &error);
    if (error || !pipeline) {
        std::fprintf(stderr, "floor: %s\n", error ? error->message : "no pipeline");
        g_clear_error(&error);
        return 1;
    }
    std::atomic<quint64> frames { 0 };
    {
        const media::GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline), "sink"));
        const media::GstPtr<GstPad> pad = media::StaticPad(sink.get(), "sink");
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, bench::CountBuffer, &frames, nullptr);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const auto start = std::chrono::steady_clock::now();
    while (frames == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(1)); // settle
    const quint64 framesBefore = frames;
    const Cpu cpuBefore = CpuSeconds();
    const double processBefore = ProcessCpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const quint64 shown = frames - framesBefore;
    Figures f = FiguresOf(CpuSeconds() - cpuBefore, shown, wall);
    f.processMs = shown ? (ProcessCpuSeconds() - processBefore) * 1000.0 / static_cast<double>(shown) : 0.0;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    Report(f);
    return shown > 0 ? 0 : 1;
}

// Runs this program again for one measurement and reads its figures.
bool RunChild(const std::string& self, const char* mode, const char* source, int seconds, Figures& f)
{
    const std::string command = "'" + self + "' " + mode + " " + source + " " + std::to_string(seconds);
    std::map<std::string, std::string> values;
    const bool ran = bench::RunForValues(command, values);
    if (!ran || values.count("ms") == 0) {
        std::fprintf(stderr, "bench_live: %s %s failed\n", mode, source);
        return false;
    }
    auto number = [&](const char* key) { return std::strtod(values[key].c_str(), nullptr); };
    f.fps = number("fps");
    f.msPerFrame = number("ms");
    f.windowMs = number("window");
    f.otherMs = number("other");
    f.firstFrameMs = number("first");
    f.bannerMs = number("banner");
    f.processMs = number("process");
    f.format = values["format"];
    return true;
}

void PrintComparison(const SourceInfo& s, const Figures& program, const Figures& player, const Figures* alone)
{
    std::printf("%s\n", s.title);
    std::printf("  %-34s %14s %14s %8s\n", "", "program", "plain player", "ratio");
    std::printf("  %-34s %14.1f %14.1f\n", "frames shown per second", program.fps, player.fps);
    // The source's own work, per frame it made, off both sides.
    const double source = alone ? alone->msPerFrame : 0.0;
    const double programMs = program.msPerFrame - source;
    const double playerMs = player.msPerFrame - source;
    std::printf("  %-34s %11.2f ms %11.2f ms %8.2f\n",
        alone ? "processor time per frame, less source" : "processor time per frame", programMs, playerMs,
        playerMs > 0 ? programMs / playerMs : 0.0);
    std::printf("  %-34s %11.2f ms %11.2f ms\n", "  of it window thread", program.windowMs, player.windowMs);
    std::printf("  %-34s %11.2f ms %11.2f ms\n", "  other threads (streaming, X)", program.otherMs - source,
        player.otherMs - source);
    if (alone)
        std::printf("  %-34s %11.2f ms (%.1f frames per second)\n", "source alone, taken off both",
            alone->msPerFrame, alone->fps);
    std::printf("  %-34s %11.0f ms (banner of %.0f ms left out; capture format %s)\n",
        "start-up to first frame", program.firstFrameMs, program.bannerMs, program.format.c_str());
    std::printf("  floor: %s\n", s.player);
    std::fflush(stdout);
}

// The scenes beside their floor, in rounds: each scene's program, then the floor.
bool MeasureScenes(const std::string& self, int seconds)
{
    constexpr int kRounds = 3;
    std::vector<double> floorMs, floorFps;
    std::vector<std::vector<double>> sceneMs(std::size(kScenes)), sceneFps(std::size(kScenes));
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < std::size(kScenes); ++i) {
            Figures f;
            if (!RunChild(self, "--scene", kScenes[i].key, seconds, f))
                return false;
            sceneMs[i].push_back(f.processMs);
            sceneFps[i].push_back(f.fps);
        }
        Figures f;
        if (!RunChild(self, "--scene-floor", "-", seconds, f))
            return false;
        floorMs.push_back(f.processMs);
        floorFps.push_back(f.fps);
    }
    const double floor = bench::Median(floorMs);
    std::printf("virtual microscope, YUY2 640 x 480, the program with every thread counted (the source's "
                "too), beside a plain player of a like picture; medians of %d rounds\n",
        kRounds);
    std::printf("  %-34s %14s %14s %8s\n", "", "ms per frame", "frames/s", "ratio");
    for (std::size_t i = 0; i < std::size(kScenes); ++i) {
        const double ms = bench::Median(sceneMs[i]);
        std::printf("  %-34s %11.2f ms %14.1f %8.2f\n", (std::string("program, ") + kScenes[i].title).c_str(),
            ms, bench::Median(sceneFps[i]), floor > 0 ? ms / floor : 0.0);
    }
    std::printf("  %-34s %11.2f ms %14.1f\n", "floor: plain player", floor, bench::Median(floorFps));
    std::printf("  floor: videotestsrc (live, 30/s) ! timeoverlay ! videoconvert ! ximagesink\n");
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench::CameraDoubleLoaded(TRELVIX_V4L2DOUBLE_LIB))
        return bench::RestartWithCameraDouble(argv, "bench_live", TRELVIX_V4L2DOUBLE_LIB);

    // A child: one measurement (mode, source, seconds).
    if (argc == 4 && argv[1][0] == '-') {
        const std::string mode = argv[1];
        const int sceneSeconds = std::max(1, std::atoi(argv[3]));
        if (mode == "--scene-floor")
            return MeasureScenePlayer(sceneSeconds);
        if (mode == "--scene") {
            for (const SceneInfo& s : kScenes)
                if (std::strcmp(s.key, argv[2]) == 0) {
                    int childArgc = 1;
                    return MeasureProgram(
                        [&](const std::string&) { UseScene(s.scene); }, sceneSeconds, childArgc, argv);
                }
            return 2;
        }
        const SourceInfo* info = nullptr;
        for (const SourceInfo& s : kSources)
            if (std::strcmp(s.key, argv[2]) == 0)
                info = &s;
        const int seconds = std::max(1, std::atoi(argv[3]));
        if (!info)
            return 2;
        if (mode == "--program") {
            int childArgc = 1;
            return MeasureProgram(
                [&](const std::string& work) { UseSource(info->source, work); }, seconds, childArgc, argv);
        }
        if (mode == "--player" || mode == "--source")
            return MeasurePlayer(info->source, seconds, mode == "--source");
        return 2;
    }

    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return 1;
    const bool scenesOnly = argc > 2 && std::strcmp(argv[2], "scenes") == 0;
    bool ok = MeasureScenes(self, seconds);
    for (const SourceInfo& s : kSources) {
        if (scenesOnly)
            break;
        Figures program, player, alone;
        const bool measured = RunChild(self, "--program", s.key, seconds, program)
            && RunChild(self, "--player", s.key, seconds, player)
            && (s.source != Source::Virtual || RunChild(self, "--source", s.key, seconds, alone));
        if (!measured) {
            ok = false;
            continue;
        }
        PrintComparison(s, program, player, s.source == Source::Virtual ? &alone : nullptr);
    }
    return ok ? 0 : 1;
}
