// Recording figures at 1280 x 960, 30 frames per second, for the virtual
// microscope (YUY2, made in the program) and a uvcvideo camera sending MJPG (the
// V4L2 double, preloaded into the program). For each:
// - the processor time per second that recording adds to the live view: the
//   program's main window with its live view, then the same with a recording
//   under way (each in a process of its own), beside its floor: a plain
//   GStreamer pipeline of the same source into a sink that does nothing, then
//   the same source into the recording's encoder with the program's settings, a
//   Matroska muxer and a filesink;
// - the live view's frames shown per second without and with the recording;
// - the frames in the clip against the frames the source sent while it was
//   recorded, and the clip's size per second.
// The cameras' own frame making (the double's thread) is left out of every
// figure; the virtual microscope's is in both sides of each difference.
//
// bench_record [seconds [rounds]] all of it, each measurement over seconds (10),
//                                in rounds (3) whose medians are shown
// bench_record --lost [seconds]  only the program recording, over seconds (60):
//                                lost frames, clip size, processor time
#include "bench/BenchSources.h"
#include "bench/BenchSupport.h"
#include "bench/PlainPlayer.h"
#include "capture/CaptureEngine.h"
#include "mainwnd/TrelvixDlg.h"
#include "platform/Files.h"
#include "platform/Memory.h"
#include "platform/media/GstFilter.h"
#include "platform/media/Recording.h"
#include "platform/media/VideoWindow.h"
#include "store/PictureCache.h"
#include "tests/support/ClipProbe.h"

#include <gst/gst.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench::Source;

constexpr const char* kCameraThread = "v4l2double";
constexpr int kWidth = 1280, kHeight = 960, kFps = 30;

// Processor time of this process so far, the camera double's thread left out:
// the main thread (the window's) and all others, and per thread name.
struct Cpu {
    double window = 0;
    double other = 0;
    std::map<std::string, double> byName;
    Cpu operator-(const Cpu& o) const
    {
        Cpu d { window - o.window, other - o.other, byName };
        for (const auto& [name, seconds] : o.byName)
            d.byName[name] -= seconds;
        return d;
    }
};

Cpu CpuNow()
{
    const std::string mainThread = std::to_string(::getpid());
    Cpu cpu;
    for (const bench::ThreadTime& t : bench::ThreadTimes()) {
        if (t.name == kCameraThread)
            continue;
        (t.tid == mainThread ? cpu.window : cpu.other) += t.seconds;
        cpu.byName[t.tid == mainThread ? std::string("(main)") : t.name] += t.seconds;
    }
    return cpu;
}

std::atomic<quint64> g_sent { 0 };

// Counts the frames a plain pipeline's source sends; once told to end, the next
// frame is an end of stream instead (the microscope's picture source never ends
// by itself), and none follow.
struct SourceFrames {
    std::atomic<quint64> sent { 0 };
    std::atomic<bool> end { false };
    bool ended = false; // streaming thread only

    static GstPadProbeReturn Probe(GstPad* pad, GstPadProbeInfo*, gpointer self)
    {
        auto* s = static_cast<SourceFrames*>(self);
        if (s->ended)
            return GST_PAD_PROBE_DROP;
        if (s->end) {
            s->ended = true;
            gst_pad_push_event(pad, gst_event_new_eos());
            return GST_PAD_PROBE_DROP;
        }
        ++s->sent;
        return GST_PAD_PROBE_OK;
    }
};

// The frames of a clip that decode, -1 when its decode stops on an error.
double FramesInClip(const std::string& path)
{
    const testsupport::ClipInfo clip = testsupport::ProbeClip(path);
    return clip.decodeError ? -1.0 : static_cast<double>(clip.framesDecoded);
}

// What one measurement found, printed by a child as "key value" lines.
struct Figures {
    double cpuMs = 0; // processor time per second of wall time
    double windowMs = 0;
    double otherMs = 0;
    double fps = 0; // frames shown (program) or sent by the source (floor) per second
    double recordedS = 0; // how long the recording ran
    double sent = 0; // frames the source sent while recording
    double filed = -1; // frames in the clip
    double bytes = 0; // the clip's size
    std::string threads; // the busiest threads, "name=ms per second" each
};

Figures FiguresOf(const Cpu& cpu, quint64 frames, double wall)
{
    Figures f;
    f.windowMs = cpu.window * 1000.0 / wall;
    f.otherMs = cpu.other * 1000.0 / wall;
    f.cpuMs = f.windowMs + f.otherMs;
    f.fps = static_cast<double>(frames) / wall;
    std::vector<std::pair<std::string, double>> threads;
    for (const auto& [name, seconds] : cpu.byName)
        if (seconds > 0)
            threads.emplace_back(name, seconds * 1000.0 / wall);
    std::sort(
        threads.begin(), threads.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    threads.resize(std::min<std::size_t>(threads.size(), 6));
    for (const auto& [name, ms] : threads) {
        std::string key = name;
        std::replace(key.begin(), key.end(), ' ', '_');
        f.threads += key + "=" + std::to_string(static_cast<int>(ms + 0.5)) + " ";
    }
    return f;
}

void Report(const Figures& f)
{
    std::printf(
        "cpu %.3f\nwindow %.3f\nother %.3f\nfps %.3f\nrecorded %.3f\nsent %.0f\nfiled %.0f\nbytes %.0f\n",
        f.cpuMs, f.windowMs, f.otherMs, f.fps, f.recordedS, f.sent, f.filed, f.bytes);
    std::printf("threads %s\n", f.threads.empty() ? "-" : f.threads.c_str());
    std::fflush(stdout);
}

// The program's main window on the source, with a real event loop; record: with
// a recording (the Record button's command) under way into the work folder. The
// recording runs one second before and after the measured seconds.
int MeasureProgram(Source source, int seconds, bool record, int argc, char** argv)
{
    platform::SetUpMemory(); // as the program starts
    QApplication app(argc, argv);
    bench::Session session;
    bench::UseSource(source, session.WorkPath().toStdString());
    store::PictureCache pictures;
    CTrelvixDlg dlg(pictures);
    if (!dlg.Initialise()) {
        std::fprintf(stderr, "start-up failed\n");
        return 1;
    }
    const std::shared_ptr<media::FilterGraph> graph = capture::Engine().pGraph;
    media::VideoWindow* video = graph ? graph->Widget() : nullptr;
    auto* capture = dynamic_cast<media::GstPin*>(capture::Engine().pCaptureOut.get());
    if (!video || !capture) {
        std::fprintf(stderr, "no live video\n");
        return 1;
    }
    QElapsedTimer startup;
    startup.start();
    while (video->FramesShown() == 0 && startup.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    bench::Pump(1000); // settle

    const std::string clips = session.WorkPath().toStdString() + "/clips";
    gulong probe = 0;
    if (record) {
        QDir().mkpath(QString::fromStdString(clips));
        dlg.m_strSaveFolder = clips;
        dlg.OnRecord();
        if (!capture::IsRecording()) {
            std::fprintf(stderr, "the recording did not start\n");
            return 1;
        }
        // The source's frames from the moment the clip's branch is on the stream
        // until Stop is pressed. A frame the source sent just before Stop that
        // reaches the branch after it (an MJPG frame is decoded for the live view
        // first, in the same thread) is not in the clip: it counts as lost here.
        probe = gst_pad_add_probe(
            capture->Pad(), GST_PAD_PROBE_TYPE_BUFFER, bench::CountBuffer, &g_sent, nullptr);
        bench::Pump(1000); // the encoder's start
    }
    const quint64 framesBefore = video->FramesShown();
    const Cpu cpuBefore = CpuNow();
    QElapsedTimer run;
    run.start();
    bench::Pump(seconds * 1000);
    const double wall = run.elapsed() / 1000.0;
    const quint64 frames = video->FramesShown() - framesBefore;
    Figures f = FiguresOf(CpuNow() - cpuBefore, frames, wall);

    if (record) {
        bench::Pump(1000);
        std::int64_t elapsedMs = 0;
        std::uint64_t bytes = 0;
        capture::RecordingProgress(elapsedMs, bytes);
        const bool stillRecording = capture::IsRecording();
        gst_pad_remove_probe(capture->Pad(), probe);
        dlg.OnRecord(); // stops, completing the clip
        f.recordedS = elapsedMs / 1000.0;
        f.sent = static_cast<double>(g_sent.load());
        std::string clip;
        for (const auto& entry : std::filesystem::directory_iterator(clips))
            if (entry.path().extension() == ".mkv")
                clip = entry.path().string();
        if (!stillRecording || clip.empty()) {
            std::fprintf(stderr, "the recording ended early or left no clip\n");
            return 1;
        }
        f.bytes = static_cast<double>(bench::FileSize(clip));
        f.filed = FramesInClip(clip);
    }
    dlg.OnDestroy();
    Report(f);
    return frames > 0 ? 0 : 1;
}

// The floor: a plain GStreamer pipeline of the same source, nothing of the
// program in it but, for the virtual microscope, its source. record: into the
// recording's encoder chain with the program's settings, a Matroska muxer and a
// filesink; else into a sink that does nothing.
int MeasureFloor(Source kind, int seconds, bool record)
{
    gst_init(nullptr, nullptr);
    const bench::ScratchFolder folder("bench_record");
    if (!folder.ok())
        return 1;
    bench::UseSource(kind, folder.path());
    const std::string clip = folder.path() + "/floor.mkv";
    const media::ClipEncoding encoding = media::EncodingFor(kWidth, kHeight, kFps, 1);
    // The sink of the live view, or an element in its place, keeps the source to
    // the clock (the virtual microscope would otherwise run as fast as it can).
    const std::string chain = !record ? std::string("fakesink sync=true")
                                      : "identity sync=true silent=true ! queue max-size-buffers=0 "
                                        "max-size-bytes=0 max-size-time=2000000000 "
                                        "leaky=downstream ! "
            + std::string(kind == Source::Mjpg ? "jpegdec ! " : "")
            + "videoconvert ! video/x-raw,format=I420 ! x264enc speed-preset=ultrafast tune=zerolatency "
              "bitrate="
            + std::to_string(encoding.bitrateKbps)
            + " key-int-max=" + std::to_string(encoding.keyFrameInterval)
            + " bframes=0 ! matroskamux offset-to-zero=true max-cluster-duration=1000000000 ! filesink "
              "name=file";
    bench::PlainPlayer player(kind, false, chain);
    if (!player.ok())
        return 1;
    if (record) {
        const media::GstPtr<GstElement> file = player.Element("file");
        g_object_set(file.get(), "location", clip.c_str(), nullptr);
    }
    SourceFrames counter;
    std::atomic<quint64>& frames = counter.sent;
    gst_pad_add_probe(player.SourcePad(), GST_PAD_PROBE_TYPE_BUFFER, &SourceFrames::Probe, &counter, nullptr);
    const auto start = std::chrono::steady_clock::now();
    // Settled as the program's recording is, a second after the first frame.
    player.Start([&] { return frames > 0; });
    const quint64 framesBefore = frames;
    const Cpu cpuBefore = CpuNow();
    const auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const quint64 sent = frames - framesBefore;
    Figures f = FiguresOf(CpuNow() - cpuBefore, sent, wall);
    if (record) {
        // The whole run is recorded; the end of stream completes the clip.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        f.recordedS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        counter.end = true;
        player.WaitForEnd(10 * GST_SECOND);
        f.sent = static_cast<double>(frames.load());
    }
    player.Stop();
    if (record) {
        f.bytes = static_cast<double>(bench::FileSize(clip));
        f.filed = FramesInClip(clip);
    }
    Report(f);
    return sent > 0 ? 0 : 1;
}

struct SourceInfo {
    Source source;
    const char* key;
    const char* title;
};

const SourceInfo kSources[] = {
    { Source::Virtual, "virtual", "virtual microscope, YUY2 1280 x 960, 30 fps (made in the program)" },
    { Source::Mjpg, "mjpg",
        "uvcvideo camera, MJPG 1280 x 960, 30 fps (the V4L2 double; its frame making left out)" },
};

bool RunChild(const std::string& self, const char* mode, const char* source, int seconds, Figures& f)
{
    const std::string command = "'" + self + "' " + mode + " " + source + " " + std::to_string(seconds);
    std::map<std::string, std::string> values;
    if (!bench::RunForValues(command, values) || values.count("cpu") == 0) {
        std::fprintf(stderr, "bench_record: %s %s failed\n", mode, source);
        return false;
    }
    auto number = [&](const char* key) { return std::strtod(values[key].c_str(), nullptr); };
    f.cpuMs = number("cpu");
    f.windowMs = number("window");
    f.otherMs = number("other");
    f.fps = number("fps");
    f.recordedS = number("recorded");
    f.sent = number("sent");
    f.filed = number("filed");
    f.bytes = number("bytes");
    f.threads = values["threads"];
    return true;
}

void PrintClip(const char* who, const Figures& f)
{
    const double mbPerS = f.recordedS > 0 ? f.bytes / 1e6 / f.recordedS : 0;
    std::printf("  %-34s lost frames: %.0f of %.0f (%.1f s recorded, %.2f MB/s)\n", who, f.sent - f.filed,
        f.sent, f.recordedS, mbPerS);
}

void PrintThreads(const char* who, const Figures& f) { std::printf("  %-34s %s\n", who, f.threads.c_str()); }

// One round's four measurements of a source.
struct Round {
    Figures live, rec, floorLive, floorRec;
    double Extra() const { return rec.cpuMs - live.cpuMs; }
    double FloorExtra() const { return floorRec.cpuMs - floorLive.cpuMs; }
};

double MedianOf(const std::vector<Round>& rounds, const std::function<double(const Round&)>& figure)
{
    std::vector<double> values;
    for (const Round& r : rounds)
        values.push_back(figure(r));
    return bench::Median(values);
}

// The clips of all rounds together.
Figures ClipsOf(const std::vector<Round>& rounds, Figures Round::*which)
{
    Figures all;
    all.filed = 0;
    for (const Round& r : rounds) {
        const Figures& f = r.*which;
        all.recordedS += f.recordedS;
        all.sent += f.sent;
        all.filed += f.filed;
        all.bytes += f.bytes;
    }
    return all;
}

void PrintComparison(const SourceInfo& s, const std::vector<Round>& rounds)
{
    auto median = [&](double Figures::*figure, Figures Round::*which) {
        return MedianOf(rounds, [&](const Round& r) { return r.*which.*figure; });
    };
    auto extra = [&](double Figures::*figure) {
        return MedianOf(rounds, [&](const Round& r) { return r.rec.*figure - r.live.*figure; });
    };
    auto floorExtra = [&](double Figures::*figure) {
        return MedianOf(rounds, [&](const Round& r) { return r.floorRec.*figure - r.floorLive.*figure; });
    };
    const double programExtra = extra(&Figures::cpuMs);
    const double plainExtra = floorExtra(&Figures::cpuMs);
    std::printf("%s\n", s.title);
    std::printf("  processor time per second, median of %zu rounds (each measurement a process of its own)\n",
        rounds.size());
    std::printf("  %-34s %14s %14s %8s\n", "", "program", "plain pipeline", "ratio");
    std::printf("  %-34s %11.1f ms %11.1f ms\n", "live view / source alone",
        median(&Figures::cpuMs, &Round::live), median(&Figures::cpuMs, &Round::floorLive));
    std::printf("  %-34s %11.1f ms %11.1f ms\n", "  while recording", median(&Figures::cpuMs, &Round::rec),
        median(&Figures::cpuMs, &Round::floorRec));
    std::printf("  %-34s %11.1f ms %11.1f ms %8.2f\n", "extra for recording", programExtra, plainExtra,
        plainExtra > 0 ? programExtra / plainExtra : 0.0);
    std::printf("  %-34s %11.1f ms %11.1f ms\n", "  of it window thread", extra(&Figures::windowMs),
        floorExtra(&Figures::windowMs));
    std::printf("  %-34s %11.1f ms %11.1f ms\n", "  other threads", extra(&Figures::otherMs),
        floorExtra(&Figures::otherMs));
    std::printf("  %-34s", "  each round's ratio");
    for (const Round& r : rounds)
        std::printf(" %.2f (%.0f/%.0f)", r.FloorExtra() > 0 ? r.Extra() / r.FloorExtra() : 0.0, r.Extra(),
            r.FloorExtra());
    std::printf("\n");
    std::printf("  %-34s %11.1f without, %.1f while recording\n", "live view frames per second",
        median(&Figures::fps, &Round::live), median(&Figures::fps, &Round::rec));
    PrintClip("program's clips", ClipsOf(rounds, &Round::rec));
    PrintClip("plain pipeline's clips", ClipsOf(rounds, &Round::floorRec));
    std::printf("  busiest threads in the last round, ms per second:\n");
    PrintThreads("  program, live view", rounds.back().live);
    PrintThreads("  program, recording", rounds.back().rec);
    PrintThreads("  plain pipeline, recording", rounds.back().floorRec);
    const media::ClipEncoding e = media::EncodingFor(kWidth, kHeight, kFps, 1);
    std::printf("  floor: source ! fakesink sync, then source ! identity sync ! queue ! %svideoconvert ! "
                "I420 ! x264enc ultrafast zerolatency %d kbps key-int-max %d bframes 0 ! matroskamux ! "
                "filesink\n",
        s.source == Source::Mjpg ? "jpegdec ! " : "", e.bitrateKbps, e.keyFrameInterval);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench::CameraDoubleLoaded(TRELVIX_V4L2DOUBLE_LIB))
        return bench::RestartWithCameraDouble(argv, "bench_record", TRELVIX_V4L2DOUBLE_LIB);

    // A child: one measurement (mode, source, seconds).
    if (argc == 4) {
        const std::string mode = argv[1];
        const SourceInfo* info = nullptr;
        for (const SourceInfo& s : kSources)
            if (std::strcmp(s.key, argv[2]) == 0)
                info = &s;
        const int seconds = std::max(1, std::atoi(argv[3]));
        if (!info)
            return 2;
        int childArgc = 1;
        if (mode == "--program-live" || mode == "--program-record")
            return MeasureProgram(info->source, seconds, mode == "--program-record", childArgc, argv);
        if (mode == "--floor-live" || mode == "--floor-record")
            return MeasureFloor(info->source, seconds, mode == "--floor-record");
        return 2;
    }

    const bool lostOnly = argc > 1 && std::strcmp(argv[1], "--lost") == 0;
    const char* secondsArg = lostOnly ? (argc > 2 ? argv[2] : nullptr) : (argc > 1 ? argv[1] : nullptr);
    const int seconds = secondsArg ? std::max(1, std::atoi(secondsArg)) : (lostOnly ? 60 : 10);
    const int roundCount = !lostOnly && argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return 1;
    bool ok = true;
    if (lostOnly) {
        // The recording runs a second before and after the measured time.
        for (const SourceInfo& s : kSources) {
            Figures rec;
            if (!RunChild(self, "--program-record", s.key, std::max(1, seconds - 2), rec)) {
                ok = false;
                continue;
            }
            std::printf("%s\n", s.title);
            PrintClip("program's clip", rec);
            std::printf("  %-34s %11.1f ms per second (live view shown at %.1f fps)\n",
                "processor time while recording", rec.cpuMs, rec.fps);
            PrintThreads("busiest threads, ms per second", rec);
            std::fflush(stdout);
        }
        return ok ? 0 : 1;
    }
    // Rounds of the four measurements, program and floor in turn, so that both
    // see the same load of a shared machine.
    for (const SourceInfo& s : kSources) {
        std::vector<Round> rounds(static_cast<std::size_t>(roundCount));
        bool measured = true;
        for (Round& r : rounds)
            measured = measured && RunChild(self, "--program-live", s.key, seconds, r.live)
                && RunChild(self, "--floor-live", s.key, seconds, r.floorLive)
                && RunChild(self, "--program-record", s.key, seconds, r.rec)
                && RunChild(self, "--floor-record", s.key, seconds, r.floorRec);
        if (!measured) {
            ok = false;
            continue;
        }
        PrintComparison(s, rounds);
    }
    return ok ? 0 : 1;
}
