// The program's footprint beside a plain player, each run as its own process
// exactly as a user starts it: peak resident memory and processor time, on live
// video at 1280 x 960 and 30 frames a second from three sources:
//  - a uvcvideo camera sending MJPG (the V4L2 double, preloaded into both sides);
//  - the same camera sending YUYV;
//  - the virtual microscope (--virtual-camera), made inside the program.
//
// The program: the trelvix binary started in a fresh working folder holding its
// own Trelvix.ini (the capture size, 1280 x 960), with a fresh HOME (so the save
// folder is its own) and a fresh XDG_RUNTIME_DIR (its instance lock).
//
// The floor, a plain player: gst-launch-1.0 as its own process with a like chain
// on the same source, nothing else loaded:
//   MJPG:    v4l2src ! image/jpeg,1280x960 ! jpegdec ! videoconvert ! videoscale
//            ! 640x480 ! ximagesink
//   YUYV:    the same without jpegdec
//   virtual: videotestsrc is-live=true ! YUY2,1280x960,30/1 ! timeoverlay
//            ! videoconvert ! videoscale ! 640x480 ! ximagesink
// The sink is ximagesink because the program's renderer converts each frame to
// BGRx at its 640 x 480 pane and Qt puts it on the X window as an image through
// shared memory, which is what ximagesink does; xvimagesink would leave the
// scaling and colour conversion to the X server's video overlay (and Xvfb has
// none).
//
// A third process shows the fixed base every Qt Widgets program has and a
// gst-launch process lacks: bench_bare_window, a QApplication with one 640 x 480
// QWidget shown.
//
// Figures per process, read from /proc/<pid> by this program: peak resident
// memory (VmHWM, over the whole run, start-up included); resident memory at the
// end split into anonymous, file-backed and shared; processor time per second of wall
// time over the measured span, after a settling time, of every thread but the
// camera double's frame making (thread "v4l2double", on both sides alike, a
// stand-in for the camera's own hardware). Both sides take every frame the
// source makes, 30 a second, so time per second is time per 30 frames. The
// processes take turns, round by round, and the medians are printed with the
// ratio program / floor beside the goals: memory at most 1.5x the plain player,
// the virtual microscope's processor time at most 1.0x its like chain.
//
// Run under an X display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" bench_footprint [SECONDS [ROUNDS [OTHER_TRELVIX]]]
// OTHER_TRELVIX, another build of the program (say an earlier one), is measured
// in the same rounds and printed beside.
#include "bench/ProcStat.h"
#include "tests/v4l2double/V4l2Double.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kCameraNode = "/dev/video60";
constexpr const char* kCameraThread = "v4l2double";

enum class Source { Mjpg, Yuyv, Virtual };

struct SourceInfo {
    Source source;
    const char* title;
    const char* floorChain; // gst-launch-1.0 arguments after the source
    double cpuGoal; // 0: none
};

const SourceInfo kSources[] = {
    { Source::Mjpg, "uvcvideo camera, MJPG 1280 x 960 at 30/s (the V4L2 double)",
        "v4l2src device=/dev/video60 ! image/jpeg,width=1280,height=960 ! jpegdec ! videoconvert ! "
        "videoscale "
        "! video/x-raw,width=640,height=480 ! ximagesink sync=false",
        0 },
    { Source::Yuyv, "uvcvideo camera, YUYV 1280 x 960 at 30/s (the V4L2 double)",
        "v4l2src device=/dev/video60 ! video/x-raw,format=YUY2,width=1280,height=960 ! videoconvert ! "
        "videoscale ! video/x-raw,width=640,height=480 ! ximagesink sync=false",
        0 },
    { Source::Virtual, "virtual microscope, YUY2 1280 x 960 at 30/s (--virtual-camera)",
        "videotestsrc is-live=true ! video/x-raw,format=YUY2,width=1280,height=960,framerate=30/1 ! "
        "timeoverlay ! videoconvert ! videoscale ! video/x-raw,width=640,height=480 ! ximagesink",
        1.0 },
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A "Key:   123 kB" line of /proc/<pid>/status, in MiB (-1 when missing).
double StatusMiB(pid_t pid, const char* key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::size_t length = std::strlen(key);
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, length, key) == 0 && line.size() > length && line[length] == ':')
            return std::strtod(line.c_str() + length + 1, nullptr) / 1024.0;
    return -1;
}

// The process's processor time so far (ended threads included) less that of
// the camera double's frame-making threads.
double CpuSeconds(pid_t pid)
{
    const std::string base = "/proc/" + std::to_string(pid);
    double seconds = bench::StatCpuSeconds(base + "/stat").value_or(0);
    if (DIR* tasks = ::opendir((base + "/task").c_str())) {
        while (dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string task = base + "/task/" + entry->d_name;
            std::string name;
            std::getline(std::ifstream(task + "/comm"), name);
            if (name == kCameraThread)
                seconds -= bench::StatCpuSeconds(task + "/stat").value_or(0);
        }
        ::closedir(tasks);
    }
    return seconds;
}

// A fresh folder for one process: work/ (its working folder), home/, run/.
class Scratch {
public:
    Scratch()
    {
        std::string pattern = "/tmp/bench_footprint.XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
        for (const char* sub : { "/work", "/home", "/run" })
            ::mkdir((m_path + sub).c_str(), 0700);
    }
    ~Scratch()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    bool ok() const { return !m_path.empty(); }
    std::string Path(const char* sub) const { return m_path + sub; }

private:
    std::string m_path;
};

struct Figures {
    double peakMiB = 0;
    double anonMiB = 0; // resident at the end
    double fileMiB = 0;
    double shmemMiB = 0; // shared memory: X images, the camera double's buffers
    double cpuMsPerS = 0;
    bool ok = false;
};

struct Launch {
    std::vector<std::string> args;
    std::map<std::string, std::string> env; // set ("" value: removed)
    std::string cwd;
    std::string log;
};

pid_t Start(const Launch& launch)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    for (const auto& [key, value] : launch.env) {
        if (value.empty())
            ::unsetenv(key.c_str());
        else
            ::setenv(key.c_str(), value.c_str(), 1);
    }
    if (::chdir(launch.cwd.c_str()) != 0)
        ::_exit(126);
    if (std::FILE* log = std::fopen(launch.log.c_str(), "w")) {
        ::dup2(::fileno(log), 1);
        ::dup2(::fileno(log), 2);
    }
    std::vector<char*> argv;
    for (const std::string& a : launch.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

bool Alive(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

void Stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

Figures Measure(const Launch& launch, int settleSeconds, int seconds)
{
    Figures f;
    const pid_t pid = Start(launch);
    if (pid < 0)
        return f;
    std::this_thread::sleep_for(std::chrono::seconds(settleSeconds));
    const double cpuBefore = CpuSeconds(pid);
    const auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = CpuSeconds(pid) - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    f.peakMiB = StatusMiB(pid, "VmHWM");
    f.anonMiB = StatusMiB(pid, "RssAnon");
    f.fileMiB = StatusMiB(pid, "RssFile");
    f.shmemMiB = StatusMiB(pid, "RssShmem");
    f.cpuMsPerS = cpu * 1000.0 / wall;
    f.ok = Alive(pid) && f.peakMiB > 0;
    if (!f.ok)
        std::fprintf(
            stderr, "bench_footprint: %s ended early (see %s)\n", launch.args[0].c_str(), launch.log.c_str());
    Stop(pid);
    return f;
}

// The camera double's description: one camera at kCameraNode offering only the
// format at 1280 x 960, 30 frames a second.
void DescribeCamera(Source source, const std::string& path)
{
    v4l2double::Camera camera;
    camera.node = kCameraNode;
    camera.formats = { source == Source::Mjpg ? "MJPG" : "YUYV" };
    camera.sizes = { { 1280, 960 } };
    camera.fps = { 30 };
    camera.perFormat.clear(); // YUYV too at 30 frames a second, as on USB 3
    v4l2double::WriteDescription(path, { camera });
}

// The environment both sides of a source share.
std::map<std::string, std::string> SourceEnvironment(Source source, const Scratch& scratch)
{
    std::map<std::string, std::string> env {
        { "HOME", scratch.Path("/home") },
        { "XDG_CONFIG_HOME", "" },
        { "XDG_RUNTIME_DIR", scratch.Path("/run") },
        { "LD_PRELOAD", "" },
    };
    if (source != Source::Virtual) {
        const std::string description = scratch.Path("/camera.conf");
        DescribeCamera(source, description);
        env["LD_PRELOAD"] = TRELVIX_V4L2DOUBLE_LIB;
        env[v4l2double::kEnvironmentVariable] = description;
    }
    return env;
}

Figures MeasureProgram(const SourceInfo& s, const std::string& program, int settle, int seconds)
{
    Scratch scratch;
    if (!scratch.ok())
        return {};
    std::ofstream(scratch.Path("/work/Trelvix.ini")) << "[Q9Format]\nWidth=1280\nHeight=960\n";
    Launch launch;
    launch.args = { program };
    if (s.source == Source::Virtual)
        launch.args.push_back("--virtual-camera");
    launch.env = SourceEnvironment(s.source, scratch);
    launch.cwd = scratch.Path("/work");
    launch.log = "/tmp/bench_footprint-program.log";
    return Measure(launch, settle, seconds);
}

Figures MeasureFloor(const SourceInfo& s, int settle, int seconds)
{
    Scratch scratch;
    if (!scratch.ok())
        return {};
    Launch launch;
    launch.args = { "gst-launch-1.0", "-q" };
    std::istringstream words(s.floorChain);
    for (std::string word; words >> word;)
        launch.args.push_back(word);
    launch.env = SourceEnvironment(s.source, scratch);
    launch.cwd = scratch.Path("/work");
    launch.log = "/tmp/bench_footprint-floor.log";
    return Measure(launch, settle, seconds);
}

Figures MeasureBareWindow(int settle, int seconds)
{
    Scratch scratch;
    if (!scratch.ok())
        return {};
    Launch launch;
    launch.args = { TRELVIX_BARE_WINDOW };
    launch.env = SourceEnvironment(Source::Virtual, scratch);
    launch.cwd = scratch.Path("/work");
    launch.log = "/tmp/bench_footprint-bare.log";
    return Measure(launch, settle, seconds);
}

struct Series {
    std::vector<double> peak, anon, file, shmem, cpu;
    void Add(const Figures& f)
    {
        peak.push_back(f.peakMiB);
        anon.push_back(f.anonMiB);
        file.push_back(f.fileMiB);
        shmem.push_back(f.shmemMiB);
        cpu.push_back(f.cpuMsPerS);
    }
};

double Ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string earlier = argc > 3 ? argv[3] : ""; // another build of the program, say an earlier one
    constexpr int kSettle = 6; // start-up, the banner and the first frames
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_footprint: needs an X display (run it under xvfb-run)\n");
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);

    constexpr std::size_t kCount = std::size(kSources);
    Series program[kCount], floor[kCount], other[kCount], bare;
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < kCount; ++i) {
            const Figures p = MeasureProgram(kSources[i], TRELVIX_PROGRAM, kSettle, seconds);
            const Figures f = MeasureFloor(kSources[i], kSettle, seconds);
            ok = ok && p.ok && f.ok;
            program[i].Add(p);
            floor[i].Add(f);
            if (!earlier.empty()) {
                const Figures o = MeasureProgram(kSources[i], earlier, kSettle, seconds);
                ok = ok && o.ok;
                other[i].Add(o);
            }
        }
        const Figures b = MeasureBareWindow(kSettle, seconds);
        ok = ok && b.ok;
        bare.Add(b);
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }

    std::printf("Each side its own process; medians of %d rounds taken in turn, %d s measured after %d s "
                "settling.\n",
        rounds, seconds, kSettle);
    std::printf(
        "Processor time: every thread but the camera double's frame making, per second (30 frames).\n");
    const double bareMiB = Median(bare.peak);
    for (std::size_t i = 0; i < kCount; ++i) {
        const SourceInfo& s = kSources[i];
        const double pPeak = Median(program[i].peak), fPeak = Median(floor[i].peak);
        const double pCpu = Median(program[i].cpu), fCpu = Median(floor[i].cpu);
        std::printf("%s\n", s.title);
        std::printf("  %-40s %12s %12s %7s  %s\n", "", "program", "plain player", "ratio", "goal");
        std::printf("  %-40s %8.1f MiB %8.1f MiB %7.2f  <= 1.50\n", "peak resident memory (VmHWM)", pPeak,
            fPeak, Ratio(pPeak, fPeak));
        std::printf("  %-40s %8.1f MiB %8.1f MiB\n", "  resident at the end, anonymous",
            Median(program[i].anon), Median(floor[i].anon));
        std::printf("  %-40s %8.1f MiB %8.1f MiB\n", "  resident at the end, file-backed",
            Median(program[i].file), Median(floor[i].file));
        std::printf("  %-40s %8.1f MiB %8.1f MiB\n", "  resident at the end, shared memory",
            Median(program[i].shmem), Median(floor[i].shmem));
        std::printf("  %-40s %7.1f ms %9.1f ms %7.2f  %s\n", "processor time per second", pCpu, fCpu,
            Ratio(pCpu, fCpu), s.cpuGoal > 0 ? "<= 1.00" : "-");
        std::printf("  %-40s %8.1f MiB %8s     %7.2f  (program less the Qt base, beside the player)\n",
            "  peak beyond a bare Qt window", pPeak - bareMiB, "", Ratio(pPeak - bareMiB, fPeak));
        if (!earlier.empty()) {
            const double oPeak = Median(other[i].peak), oCpu = Median(other[i].cpu);
            std::printf("  %-40s %8.1f MiB %8.1f MiB %7.2f\n", "peak resident memory, the other build", oPeak,
                fPeak, Ratio(oPeak, fPeak));
            std::printf("  %-40s %7.1f ms %9.1f ms %7.2f\n", "processor time per second, the other build",
                oCpu, fCpu, Ratio(oCpu, fCpu));
        }
        std::printf("  floor: gst-launch-1.0 %s\n", s.floorChain);
    }
    std::printf("bare Qt Widgets window (QApplication, one 640 x 480 QWidget shown), its own process\n");
    std::printf(
        "  %-40s %8.1f MiB   (at the end: anonymous %.1f, file-backed %.1f, shared %.1f; %.1f ms/s)\n",
        "peak resident memory (VmHWM)", bareMiB, Median(bare.anon), Median(bare.file), Median(bare.shmem),
        Median(bare.cpu));
    return ok ? 0 : 1;
}
