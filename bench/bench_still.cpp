// A still from an MJPG camera (a uvcvideo camera of the V4L2 double) in the main
// window: a click on Capture to the picture's file closed and under its name,
// beside plain_jpeg's still from the same camera's frame (plain libjpeg-turbo as a
// process of its own: decode, the 4:3 rows, quality-50 encode, write, fsync), in
// turn round by round. The program also makes the rename durable (an fsync of the
// folder after it), which the floor leaves out: the click to the end of that is
// printed on its own line beside the floor with a folder fsync of its own; and the
// processor time of the click on the window's thread beside plain_jpeg's.
//
//   bench_still [ROUNDS]
#include "bench/BenchSources.h"
#include "bench/BenchSupport.h"
#include "mainwnd/TrelvixDlg.h"
#include "platform/Memory.h"
#include "platform/media/VideoWindow.h"
#include "store/PictureCache.h"

#include <QApplication>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The moment a .jpg file appears under its name in a folder (a rename or a link
// onto the name), seen from a thread of its own.
class NameWatch {
public:
    explicit NameWatch(const std::string& folder)
        : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO | IN_CREATE);
        m_thread = std::thread([this] { Run(); });
    }
    ~NameWatch()
    {
        m_stop = true;
        m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Clears the last sighting.
    void Arm() { m_seen = 0; }
    // The time of the sighting since Arm, waiting up to two seconds; 0 for none.
    Clock::rep WaitSeen() const
    {
        const Clock::time_point end = Clock::now() + std::chrono::seconds(2);
        while (m_seen == 0 && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return m_seen;
    }

private:
    void Run()
    {
        alignas(inotify_event) char buffer[4096];
        while (!m_stop) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const Clock::rep now = Clock::now().time_since_epoch().count();
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = event->len ? event->name : "";
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0 && name[0] != '.'
                    && m_seen == 0)
                    m_seen = now;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    int m_fd;
    std::atomic<bool> m_stop { false };
    std::atomic<Clock::rep> m_seen { 0 };
    std::thread m_thread;
};

double MsBetween(Clock::rep from, Clock::rep to)
{
    return std::chrono::duration<double, std::milli>(Clock::duration(to - from)).count();
}

// A few frames of the camera as it sends them, straight to files; the last one's
// path, "" when none came.
std::string GrabCameraFrame(const std::string& folder, int width, int height)
{
    const std::string pattern = folder + "/frame%d.jpg";
    const std::string line = std::string("v4l2src device=") + bench::kCameraNode
        + " num-buffers=3 ! capsfilter caps=image/jpeg,width=" + std::to_string(width)
        + ",height=" + std::to_string(height) + " ! multifilesink location=" + pattern;
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(line.c_str(), &error);
    g_clear_error(&error);
    if (!pipeline)
        return "";
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    const std::string last = folder + "/frame2.jpg";
    return bench::FileSize(last) > 0 ? last : "";
}

void UseCamera(const std::string& workFolder, int width, int height)
{
    v4l2double::Camera camera;
    camera.node = bench::kCameraNode;
    camera.formats = { "MJPG" };
    camera.sizes = { { width, height } };
    camera.fps = { 30 };
    camera.perFormat.clear();
    const std::string description = workFolder + "/camera.conf";
    v4l2double::WriteDescription(description, { camera });
    ::setenv(v4l2double::kEnvironmentVariable, description.c_str(), 1);
    media::UseSystemDevices();
}

int Measure(int width, int height, int rounds, int argc, char** argv)
{
    platform::SetUpMemory(); // as the program starts
    QApplication app(argc, argv);
    bench::Session session;
    const std::string work = session.WorkPath().toStdString();
    UseCamera(work, width, height);
    gst_init(nullptr, nullptr);
    const std::string frame = GrabCameraFrame(work, width, height);
    if (frame.empty()) {
        std::fprintf(stderr, "no frame from the camera\n");
        return 1;
    }
    const std::string folder = work + "/pictures";
    const std::string floorFolder = work + "/floor";
    QDir().mkpath(QString::fromStdString(folder));
    QDir().mkpath(QString::fromStdString(floorFolder));

    store::PictureCache pictures;
    CTrelvixDlg dlg(pictures);
    dlg.m_dlgSplash.m_nTimeoutMs = 10;
    if (!dlg.Initialise()) {
        std::fprintf(stderr, "start-up failed\n");
        return 1;
    }
    const std::shared_ptr<media::FilterGraph> graph = capture::Engine().pGraph;
    media::VideoWindow* video = graph ? graph->Widget() : nullptr;
    QElapsedTimer startup;
    startup.start();
    while (video && video->FramesShown() == 0 && startup.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (!video || video->FramesShown() == 0) {
        std::fprintf(stderr, "no live video\n");
        return 1;
    }
    dlg.m_strSaveFolder = folder;
    auto* capture = dlg.findChild<QPushButton*>(QString::number(mainwnd::IDC_CAPTURE));
    if (!capture) {
        std::fprintf(stderr, "no Capture button\n");
        return 1;
    }
    bench::Pump(1000); // settle

    NameWatch watch(folder);
    const std::string windowThread = std::to_string(::getpid());
    std::vector<double> toName, toReturn, clickCpu, plainWall, plainCpu, plainSync, plainDirSync;
    for (int round = 0; round < rounds; ++round) {
        bench::Pump(250);
        watch.Arm();
        const double cpu = bench::ThreadCpuMs(windowThread);
        const Clock::rep start = Clock::now().time_since_epoch().count();
        capture->click();
        const Clock::rep returned = Clock::now().time_since_epoch().count();
        clickCpu.push_back(bench::ThreadCpuMs(windowThread) - cpu);
        const Clock::rep seen = watch.WaitSeen();
        if (seen == 0) {
            std::fprintf(stderr, "no picture after a click\n");
            return 1;
        }
        toName.push_back(MsBetween(start, seen));
        toReturn.push_back(MsBetween(start, returned));

        std::map<std::string, std::string> values;
        const std::string out = floorFolder + "/still" + std::to_string(round) + ".jpg";
        if (!bench::RunForValues(
                std::string(TRELVIX_PLAIN_JPEG) + " still '" + frame + "' '" + out + "'", values)
            || values.count("wall_ms") == 0) {
            std::fprintf(stderr, "plain_jpeg failed\n");
            return 1;
        }
        plainWall.push_back(std::strtod(values["wall_ms"].c_str(), nullptr));
        plainSync.push_back(std::strtod(values["fsync_ms"].c_str(), nullptr));
        plainCpu.push_back(std::strtod(values["cpu_ms"].c_str(), nullptr));
        // What the program adds for a durable name: an fsync of the folder.
        plainDirSync.push_back(bench::TimeMs([&] {
            const int dir = ::open(floorFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0) {
                ::fsync(dir);
                ::close(dir);
            }
        }));
    }
    dlg.OnDestroy();
    const double name = bench::Median(toName), floor = bench::Median(plainWall);
    const double back = bench::Median(toReturn), dirSync = bench::Median(plainDirSync);
    std::printf("still from an MJPG camera at %d x %d, %d rounds:\n", width, height, rounds);
    std::printf(
        "  click to the file closed and under its name: %.1f ms   floor (plain_jpeg: decode, 4:3 rows, "
        "q50 encode, write, fsync; its fsync %.1f ms) %.1f ms   ratio %.2f (goal <= 1.2)\n",
        name, bench::Median(plainSync), floor, name / floor);
    std::printf("  click to the click handled (the name made durable by a folder fsync, the strip listed "
                "again): %.1f ms   floor with a folder fsync (%.1f ms) %.1f ms   ratio %.2f\n",
        back, dirSync, floor + dirSync, back / (floor + dirSync));
    // Processor time, which a busy machine disturbs less: the still is made on the
    // window's thread, the click's whole handling there against plain_jpeg's.
    std::printf(
        "  processor time of the click on the window's thread: %.1f ms   floor (plain_jpeg's) %.1f ms   "
        "ratio %.2f\n",
        bench::Median(clickCpu), bench::Median(plainCpu), bench::Median(clickCpu) / bench::Median(plainCpu));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench::CameraDoubleLoaded(TRELVIX_V4L2DOUBLE_LIB))
        return bench::RestartWithCameraDouble(argv, "bench_still", TRELVIX_V4L2DOUBLE_LIB);
    if (argc >= 5 && std::strcmp(argv[1], "--size") == 0) {
        int childArgc = 1;
        return Measure(
            std::atoi(argv[2]), std::atoi(argv[3]), std::max(1, std::atoi(argv[4])), childArgc, argv);
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    int failed = 0;
    // 4:3 frames are taken as they are; 16:9 ones get rows repeated to 4:3.
    for (const auto& [width, height] : { std::pair { 1280, 960 }, std::pair { 1280, 720 } }) {
        const std::string command = std::string(self) + " --size " + std::to_string(width) + " "
            + std::to_string(height) + " " + std::to_string(rounds);
        std::fflush(stdout);
        failed += std::system(command.c_str()) != 0;
    }
    return failed ? 1 : 0;
}
