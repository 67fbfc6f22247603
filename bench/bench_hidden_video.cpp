// Live video hidden behind a stored picture: the processor time of the program's
// process per second of live MJPG video at 1280 x 960 (a uvcvideo camera of the
// V4L2 double, 30 frames a second), with the video shown, hidden behind a stored
// picture shown large, and hidden as it was before the renderer paused for a
// hidden window (the pause defeated by telling the renderer the window shows).
// The floor is the same camera read by its own process, gst-launch-1.0 with
// v4l2src into a fakesink, decoding nothing: the cost of the camera's stream
// alone. The states and the floor are measured in interleaved rounds; medians.
// Also: the time from the click back to the video to a fresh frame drawn.
// bench_hidden_video [rounds] [seconds per measurement]
#include "bench/BenchSources.h"
#include "bench/BenchSupport.h"
#include "capture/CaptureEngine.h"
#include "mainwnd/TrelvixDlg.h"
#include "platform/Memory.h"
#include "platform/media/LiveJpegDecoder.h"
#include "platform/media/VideoWindow.h"
#include "store/PictureCache.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <csignal>
#include <fstream>
#include <sys/wait.h>

namespace {

media::VideoWindow* Video()
{
    capture::CaptureEngine& e = capture::Engine();
    return e.pVideoWindow ? e.pVideoWindow->Widget() : nullptr;
}

// Processor time (user and system) of a process so far, in milliseconds.
double ProcessCpuMs(const std::string& pid)
{
    return bench::StatCpuSeconds("/proc/" + pid + "/stat").value_or(0) * 1000.0;
}

struct Cost {
    double cpuMsPerS = 0;
    double decodedPerS = 0; // live JPEG decodes
};

// This process's processor time per second while the event loop runs.
Cost MeasureSelf(int seconds)
{
    const double cpu = ProcessCpuMs("self");
    const unsigned long long decoded = media::LiveJpegFramesDecoded();
    QElapsedTimer wall;
    wall.start();
    bench::Pump(seconds * 1000);
    const double s = wall.elapsed() / 1000.0;
    return { (ProcessCpuMs("self") - cpu) / s, (media::LiveJpegFramesDecoded() - decoded) / s };
}

// The floor: the camera into a fakesink, in a process of its own (the camera
// double preloaded there too, through the environment).
double MeasureFloor(int seconds)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string device = std::string("device=") + bench::kCameraNode;
        ::execlp("gst-launch-1.0", "gst-launch-1.0", "-q", "v4l2src", device.c_str(), "!",
            "image/jpeg,width=1280,height=960", "!", "fakesink", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (child < 0)
        return -1;
    const std::string pid = std::to_string(child);
    bench::Pump(1000); // started and streaming
    const double cpu = ProcessCpuMs(pid);
    QElapsedTimer wall;
    wall.start();
    bench::Pump(seconds * 1000);
    const double result = (ProcessCpuMs(pid) - cpu) / (wall.elapsed() / 1000.0);
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    return result;
}

void Report(const char* name, const std::vector<Cost>& costs, double floor)
{
    std::vector<double> cpu, decoded;
    for (const Cost& c : costs) {
        cpu.push_back(c.cpuMsPerS);
        decoded.push_back(c.decodedPerS);
    }
    const double median = bench::Median(cpu);
    std::printf("%-44s %6.1f ms/s  (%.2fx the floor, %+.1f ms/s)  live decodes %.1f/s\n", name, median,
        floor > 0 ? median / floor : 0.0, median - floor, bench::Median(decoded));
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench::CameraDoubleLoaded(TRELVIX_V4L2DOUBLE_LIB))
        return bench::RestartWithCameraDouble(argv, "bench_hidden_video", TRELVIX_V4L2DOUBLE_LIB);
    platform::SetUpMemory(); // as the program starts
    QApplication app(argc, argv);
    bench::Session session;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    bench::ScratchFolder work("bench_hidden_video");
    if (!work.ok())
        return 1;
    bench::UseSource(bench::Source::Mjpg, work.path());

    store::PictureCache pictures;
    CTrelvixDlg dlg(pictures);
    if (!dlg.Initialise()) {
        std::fprintf(stderr, "start-up failed\n");
        return 1;
    }
    bench::Pump(1500); // the banner has gone, video runs
    // A still of the camera: the stored picture shown large.
    qobject_cast<QAbstractButton*>(dlg.Control(mainwnd::IDC_CAPTURE))->click();
    bench::Pump(300);
    if (dlg.m_listImages.empty() || !Video()) {
        std::fprintf(stderr, "no still or no video\n");
        return 1;
    }

    const auto showPicture = [&dlg] {
        QTest::mouseClick(&dlg, Qt::LeftButton, {}, QPoint(250, 540)); // the strip's first slot
        bench::Pump(300);
    };
    // Back to the video: the time from the click to the first frame made after it
    // drawn (-1 when none came).
    const auto showVideo = [&dlg] {
        media::VideoWindow* video = Video();
        const qint64 held = video->CurrentFrame().cacheKey();
        QElapsedTimer sinceClick;
        sinceClick.start();
        QTest::mouseClick(&dlg, Qt::LeftButton, {}, mainwnd::kPictureArea.center());
        double freshMs = -1;
        quint64 shown = 0;
        bool posted = false;
        while (sinceClick.elapsed() < 2000 && freshMs < 0) {
            if (!posted && video->CurrentFrame().cacheKey() != held) {
                posted = true;
                shown = video->FramesShown();
            } else if (posted && video->FramesShown() > shown) {
                freshMs = sinceClick.nsecsElapsed() / 1e6;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        }
        bench::Pump(300);
        return freshMs;
    };

    std::vector<Cost> shown, hidden, hiddenDecoding;
    std::vector<double> floors, fresh, freshBefore;
    showPicture();
    for (int i = 0; i < rounds; ++i) {
        fresh.push_back(showVideo());
        shown.push_back(MeasureSelf(seconds));
        showPicture();
        hidden.push_back(MeasureSelf(seconds));
        // As before the pause: the window hidden, its frames decoded all the same.
        Video()->Mailbox()->SetHidden(false);
        hiddenDecoding.push_back(MeasureSelf(seconds));
        freshBefore.push_back(showVideo());
        showPicture(); // the floor while the program is hidden, as lightly loaded as it gets
        floors.push_back(MeasureFloor(seconds));
    }
    const double floor = bench::Median(floors);
    std::printf("MJPG 1280 x 960 at 30 fps, %d rounds of %d s each, medians\n", rounds, seconds);
    std::printf("%-44s %6.1f ms/s\n", "floor: gst-launch v4l2src ! fakesink process", floor);
    Report("program, live video shown", shown, floor);
    Report("program, hidden behind a stored picture", hidden, floor);
    Report("program, hidden, still decoding (as before)", hiddenDecoding, floor);
    std::printf("back to the video, click to a frame made after it drawn: %.1f ms from hidden, %.1f ms from "
                "hidden and "
                "still decoding (one frame interval: 33.3 ms)\n",
        bench::Median(fresh), bench::Median(freshBefore));
    dlg.OnDestroy();
    return 0;
}
