// A look at the virtual microscope: runs capture -> renderer in a host window for a
// while, saves the window's picture as a PNG and prints the frames shown and the
// processor time the process used. Usage: media_demo OUT.png [seconds] [width height]
#include "platform/media/Devices.h"
#include "platform/media/FilterGraph.h"
#include "platform/media/VideoWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <sys/resource.h>

namespace {
// The processor time the process has used so far, user plus system, in seconds; the demo only uses
// the difference between two calls.
double CpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The output path defaults to media_demo.png and the run time to 3 seconds; atoi gives 0
    // seconds for text that is not a number.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("media_demo.png");
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 3;
    media::VirtualMicroscope microscope;
    // Only when both width and height are given is the microscope limited to one YUY2 format of
    // that size at 30 frames a second; otherwise it keeps its own formats.
    if (argc > 4)
        microscope.formats
            = { { media::Guid::MEDIASUBTYPE_YUY2, std::atoi(argv[3]), std::atoi(argv[4]), 30 } };
    // The virtual devices are set before enumeration, and devices.at(0) below takes the first one
    // found (at throws if there is none).
    media::UseVirtualDevices({ microscope });

    QWidget host;
    host.resize(640, 480);
    host.show();
    auto devices = media::EnumerateVideoInputDevices();
    auto capture = devices.at(0)->BindToObject();
    auto renderer = media::CreateVideoRenderer();
    auto graph = media::FilterGraph::Create();
    graph->AddFilter(capture, "Device Filter");
    graph->AddFilter(renderer, "Video Renderer");
    auto builder = media::CaptureGraphBuilder::Create();
    builder->SetFiltergraph(graph);
    std::shared_ptr<media::Pin> out_, in_;
    // out_ and in_ receive the capture output pin and the renderer's input pin that Connect joins.
    builder->FindPin(capture.get(), media::PinDirection::Output, media::Guid::PIN_CATEGORY_CAPTURE, out_);
    builder->FindPin(renderer.get(), media::PinDirection::Input, media::Guid::Null, in_);
    // The codes from Connect and Run are printed as 8-digit hex.
    std::printf("connect: %08x\n", static_cast<unsigned>(graph->Connect(out_.get(), in_.get())));
    // The video is shown inside the host window, filling its whole 640 x 480.
    graph->put_Owner(&host);
    graph->SetWindowPosition(0, 0, 640, 480);
    graph->put_Visible(media::OATRUE);
    std::printf("run: %08x\n", static_cast<unsigned>(graph->Run()));

    // Both clocks start after Run, so the figures cover the running graph only.
    const double cpuStart = CpuSeconds();
    QElapsedTimer clock;
    clock.start();
    // After the run time, the frame count and CPU share are printed (1.5 s of CPU in 3 s is 50% of
    // one core), the host window is grabbed to the PNG, and the graph is stopped before the event
    // loop quits.
    QTimer::singleShot(seconds * 1000, &app, [&] {
        const double cpu = CpuSeconds() - cpuStart;
        const double wall = clock.elapsed() / 1000.0;
        std::printf("frames shown %llu in %.1f s; cpu %.2f s = %.0f%% of one core\n",
            static_cast<unsigned long long>(graph->Widget()->FramesShown()), wall, cpu, 100 * cpu / wall);
        host.grab().save(out);
        graph->Stop();
        app.quit();
    });
    return app.exec();
}
