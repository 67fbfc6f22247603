// Live video figures at 1280 x 960, 30 frames per second, in one run: on the
// virtual microscope, and on a uvcvideo camera sending MJPG (the V4L2 double, which
// the program preloads into itself): frames shown per second in the main window's
// video pane, processor time per shown frame, and the time from start-up (banner
// excluded) to the first frame shown. The double's own frame making (the camera's
// work) is left out of the program's time. Beside the camera's figures, its floor:
// a plain GStreamer player of the same camera (decode, convert, scale to the pane's
// size, show in an X window) measured the same way in the same run.
#include "bench/BenchSupport.h"
#include "capture/CaptureEngine.h"
#include "mainwnd/TrelvixDlg.h"
#include "platform/Files.h"
#include "platform/Prompts.h"
#include "platform/WindowProbe.h"
#include "platform/media/Devices.h"
#include "platform/media/VideoWindow.h"
#include "res/Resources.h"
#include "tests/v4l2double/V4l2Double.h"

#include <gst/gst.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

// Processor time of this process's threads, leaving out those named skip: the
// window's thread (the main thread) and all others (GStreamer's streaming threads).
struct Cpu {
    double window = 0;
    double streaming = 0;
    double Total() const { return window + streaming; }
    Cpu operator-(const Cpu& o) const { return { window - o.window, streaming - o.streaming }; }
};

Cpu CpuSeconds(const char* skip = nullptr)
{
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    const std::string mainThread = std::to_string(::getpid());
    Cpu total;
    const platform::UniqueDir tasks = platform::OpenDir("/proc/self/task");
    if (!tasks)
        return total;
    while (dirent* entry = readdir(tasks.get())) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(base + "/comm"), comm);
        if (skip && comm == skip)
            continue;
        std::string stat;
        std::getline(std::ifstream(base + "/stat"), stat);
        // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::strtoull(field.c_str(), nullptr, 10);
            if (i == 15)
                stime = std::strtoull(field.c_str(), nullptr, 10);
        }
        (entry->d_name == mainThread ? total.window : total.streaming) += (utime + stime) / tick;
    }
    return total;
}

void PrintCpu(const Cpu& cpu, quint64 frames, double wall)
{
    const double perFrame = frames ? 1000.0 / frames : 0.0;
    std::printf("  processor time per frame  : %.2f ms (%.0f %% of one core): window thread %.2f ms, "
                "streaming threads %.2f ms\n",
        cpu.Total() * perFrame, cpu.Total() / wall * 100.0, cpu.window * perFrame, cpu.streaming * perFrame);
}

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

// One run of the main window on whatever devices are in use now.
bool Measure(const char* source, int seconds, const char* skipThread)
{
    BannerClock banner;
    qApp->installEventFilter(&banner);
    QElapsedTimer startup;
    startup.start();
    CTrelvixDlg dlg;
    if (!dlg.Initialise()) {
        std::fprintf(stderr, "%s: start-up failed\n", source);
        return false;
    }
    qApp->removeEventFilter(&banner);
    media::VideoWindow* video
        = capture::Engine().pVideoWindow ? capture::Engine().pVideoWindow->Widget() : nullptr;
    if (!video) {
        std::fprintf(stderr, "%s: no video window\n", source);
        return false;
    }
    while (video->FramesShown() == 0 && startup.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const qint64 firstFrameMs = startup.elapsed() - std::max<qint64>(banner.elapsedMs, 0);

    bench::Pump(1000); // settle
    const quint64 framesBefore = video->FramesShown();
    const Cpu cpuBefore = CpuSeconds(skipThread);
    QElapsedTimer run;
    run.start();
    bench::Pump(seconds * 1000);
    const double wall = run.elapsed() / 1000.0;
    const quint64 frames = video->FramesShown() - framesBefore;
    const Cpu cpu = CpuSeconds(skipThread) - cpuBefore;

    std::printf("%s\n", source);
    std::printf("  capture format            : %s\n", dlg.m_strFormat.toUtf8().constData());
    std::printf("  frames shown per second   : %.1f\n", frames / wall);
    PrintCpu(cpu, frames, wall);
    std::printf("  start-up to first frame   : %lld ms (banner of %lld ms left out)\n",
        static_cast<long long>(firstFrameMs), static_cast<long long>(banner.elapsedMs));
    dlg.OnDestroy();
    return true;
}

GstPadProbeReturn CountBuffer(GstPad*, GstPadProbeInfo*, gpointer frames)
{
    ++*static_cast<std::atomic<quint64>*>(frames);
    return GST_PAD_PROBE_OK;
}

// The floor: a plain player of the same source, with nothing of the program in it.
bool MeasurePlainPlayer(const char* what, const char* launch, int seconds, const char* skipThread)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch, &error);
    if (!pipeline) {
        std::fprintf(stderr, "%s: %s\n", what, error ? error->message : "cannot be built");
        g_clear_error(&error);
        return false;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = sink ? gst_element_get_static_pad(sink, "sink") : nullptr;
    std::atomic<quint64> frames { 0 };
    if (pad)
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CountBuffer, &frames, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    QElapsedTimer wait;
    wait.start();
    while (frames == 0 && wait.elapsed() < 20000)
        bench::Pump(10);
    bench::Pump(1000); // settle
    const quint64 framesBefore = frames;
    const Cpu cpuBefore = CpuSeconds(skipThread);
    QElapsedTimer run;
    run.start();
    bench::Pump(seconds * 1000);
    const double wall = run.elapsed() / 1000.0;
    const quint64 shown = frames - framesBefore;
    const Cpu cpu = CpuSeconds(skipThread) - cpuBefore;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    if (pad)
        gst_object_unref(pad);
    if (sink)
        gst_object_unref(sink);
    gst_object_unref(pipeline);

    std::printf("%s\n", what);
    std::printf("  frames shown per second   : %.1f\n", shown / wall);
    PrintCpu(cpu, shown, wall);
    return shown > 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The camera double works only when loaded before everything else: start
    // again with it preloaded.
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, TRELVIX_V4L2DOUBLE_LIB)) {
        ::setenv("LD_PRELOAD", TRELVIX_V4L2DOUBLE_LIB, 1);
        ::execv("/proc/self/exe", argv);
        std::perror("bench_live: cannot start again with the camera double");
        return 1;
    }

    QApplication app(argc, argv);
    bench::Session session;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;

    media::VirtualMicroscope microscope;
    microscope.friendlyName = "Korvix Q9";
    microscope.currentFormat = 2; // 1280 x 960
    media::UseVirtualDevices({ microscope });
    if (!Measure("virtual microscope (YUY2, made in the program)", seconds, nullptr))
        return 1;
    // The next window must not take the last one for another instance.
    for (int i = 0; i < 300 && platform::FindTopLevelWindowByTitle(mainwnd::kWindowTitle); ++i)
        bench::Pump(10);

    // A uvcvideo camera that sends MJPG at 1280 x 960 only, decoded by the program.
    v4l2double::Camera camera;
    camera.node = "/dev/video60";
    camera.formats = { "MJPG" };
    camera.sizes = { { 1280, 960 } };
    camera.fps = { 30 };
    const std::string description = session.WorkPath().toStdString() + "/camera.conf";
    v4l2double::WriteDescription(description, { camera });
    ::setenv(v4l2double::kEnvironmentVariable, description.c_str(), 1);
    media::UseSystemDevices();
    if (!Measure("uvcvideo camera, MJPG (the V4L2 double; its frame making left out)", seconds, "v4l2double"))
        return 1;
    // The pane shows the 1280 x 960 picture at 640 x 480.
    return MeasurePlainPlayer("  floor: plain player of the same camera (jpegdec, videoconvert, videoscale, "
                              "ximagesink)",
               "v4l2src device=/dev/video60 ! image/jpeg,width=1280,height=960 ! jpegdec ! videoconvert ! "
               "videoscale ! video/x-raw,width=640,height=480 ! ximagesink name=sink sync=false",
               seconds, "v4l2double")
        ? 0
        : 1;
}
