// Live video figures on the virtual microscope at 1280 x 960, 30 frames per second:
// frames shown per second in the main window's video pane, processor time per shown
// frame, and the time from start-up (banner excluded) to the first frame shown.
#include "bench/BenchSupport.h"
#include "capture/CaptureEngine.h"
#include "mainwnd/TrelvixDlg.h"
#include "platform/Prompts.h"
#include "platform/media/Devices.h"
#include "platform/media/VideoWindow.h"
#include "res/Resources.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <sys/resource.h>

namespace {

double CpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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


} // namespace

using bench::Pump;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    bench::Session session;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;

    media::VirtualMicroscope microscope;
    microscope.friendlyName = "Korvix Q9";
    microscope.currentFormat = 2; // 1280 x 960
    media::UseVirtualDevices({microscope});

    BannerClock banner;
    app.installEventFilter(&banner);
    QElapsedTimer startup;
    startup.start();
    CTrelvixDlg dlg;
    if (!dlg.Initialise()) {
        std::fprintf(stderr, "start-up failed\n");
        return 1;
    }
    media::VideoWindow* video = capture::Engine().pVideoWindow ? capture::Engine().pVideoWindow->Widget() : nullptr;
    if (!video) {
        std::fprintf(stderr, "no video window\n");
        return 1;
    }
    while (video->FramesShown() == 0 && startup.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const qint64 firstFrameMs = startup.elapsed() - std::max<qint64>(banner.elapsedMs, 0);

    Pump(1000); // settle
    const quint64 framesBefore = video->FramesShown();
    const double cpuBefore = CpuSeconds();
    QElapsedTimer run;
    run.start();
    Pump(seconds * 1000);
    const double wall = run.elapsed() / 1000.0;
    const quint64 frames = video->FramesShown() - framesBefore;
    const double cpu = CpuSeconds() - cpuBefore;

    std::printf("capture format            : %s\n", dlg.m_strFormat.toUtf8().constData());
    std::printf("frames shown per second   : %.1f\n", frames / wall);
    std::printf("processor time per frame  : %.2f ms (%.0f %% of one core)\n", frames ? cpu * 1000.0 / frames : 0.0,
                cpu / wall * 100.0);
    std::printf("start-up to first frame   : %lld ms (banner of %lld ms left out)\n",
                static_cast<long long>(firstFrameMs), static_cast<long long>(banner.elapsedMs));
    dlg.OnDestroy();
    return 0;
}
