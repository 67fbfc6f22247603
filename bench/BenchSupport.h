#pragma once
// Small helpers shared by the benchmark programs.
#include "bench/ProcStat.h"
#include "platform/Files.h"
#include "platform/Prompts.h"
#include "res/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace bench {

inline double Median(std::vector<double> ms)
{
    if (ms.empty())
        return 0;
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

inline double TimeMs(const std::function<void()>& work)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Peak resident memory of this process so far, in MiB.
inline double PeakRssMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// The floor of a listing: every name of the folder read and sorted by its bytes.
inline std::size_t ReaddirAndByteSort(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names.size();
}

// A file's size in bytes, -1 when it cannot be asked.
inline long FileSize(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// A whole file ("" when it cannot be read).
inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Processor time (user and system) of each thread of this process so far.
struct ThreadTime {
    std::string tid;
    std::string name; // as /proc shows it ("comm")
    double seconds = 0;
};

inline std::vector<ThreadTime> ThreadTimes()
{
    std::vector<ThreadTime> threads;
    const platform::UniqueDir tasks = platform::OpenDir("/proc/self/task");
    if (!tasks)
        return threads;
    while (dirent* entry = readdir(tasks.get())) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        ThreadTime t;
        t.tid = entry->d_name;
        std::getline(std::ifstream(base + "/comm"), t.name);
        const std::optional<double> seconds = StatCpuSeconds(base + "/stat");
        if (!seconds)
            continue;
        t.seconds = *seconds;
        threads.push_back(std::move(t));
    }
    return threads;
}

// Processor time (user and system) of one thread of this process so far, in
// milliseconds, to the scheduler's nanosecond (the clock ticks of ThreadTimes are
// too coarse for one step's work); 0 when the thread is gone.
inline double ThreadCpuMs(const std::string& tid)
{
    std::ifstream schedstat("/proc/self/task/" + tid + "/schedstat");
    unsigned long long ns = 0;
    schedstat >> ns;
    return ns / 1e6;
}

// The threads of this process by id ("comm" names aside).
inline std::vector<std::string> ThreadIds()
{
    std::vector<std::string> ids;
    for (const ThreadTime& t : ThreadTimes())
        ids.push_back(t.tid);
    return ids;
}

// Runs a command (this benchmark started again for one measurement) and reads
// the "key value" lines it prints. False when it fails.
inline bool RunForValues(const std::string& command, std::map<std::string, std::string>& values)
{
    FILE* child = ::popen(command.c_str(), "r");
    if (!child)
        return false;
    char line[512];
    while (std::fgets(line, sizeof line, child)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const std::size_t space = text.find(' ');
        if (space != std::string::npos)
            values[text.substr(0, space)] = text.substr(space + 1);
    }
    return ::pclose(child) == 0;
}

struct Medians {
    double first = 0, second = 0;
};

// The medians of two pieces of work measured in turn, run by run, so that both
// see the same load of a shared machine. before, when given, runs untimed ahead
// of each pair of runs.
inline Medians MedianPairMs(int runs, const std::function<void()>& first, const std::function<void()>& second,
    const std::function<void()>& before = {})
{
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        if (before)
            before();
        a.push_back(TimeMs(first));
        b.push_back(TimeMs(second));
    }
    return { Median(a), Median(b) };
}

inline double MedianMs(int runs, const std::function<void()>& work)
{
    return MedianPairMs(runs, work, [] {}).first;
}

// Row y (from the top) of a picture with detail, as blue-green-red pixels: soft
// gradients, rings, fine stripes and a little noise, which goes on from row to
// row through noise.
inline void DetailRowBgr(int y, int width, int height, unsigned& noise, std::uint8_t* row)
{
    for (int x = 0; x < width; ++x) {
        noise = noise * 1103515245u + 12345u;
        const double dx = x - width / 2.0, dy = y - height / 2.0;
        const double ring = 0.5 + 0.5 * std::sin(std::sqrt(dx * dx + dy * dy) / 9.0);
        const int n = static_cast<int>((noise >> 16) % 17) - 8;
        const int stripe = ((x / 3) % 2) * 24;
        row[x * 3 + 0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(60 + 120 * ring) + n, 0, 255));
        row[x * 3 + 1] = static_cast<std::uint8_t>(std::clamp(x * 200 / width + stripe + n, 0, 255));
        row[x * 3 + 2] = static_cast<std::uint8_t>(std::clamp(y * 220 / height + n, 0, 255));
    }
}

// Runs a normal event loop for ms milliseconds, as the program's own loop runs.
inline void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// What a benchmark of the program's windows runs in: the program's name and
// resources, an empty working folder (the settings file goes there) and every
// prompt answered with OK. Made after the QApplication.
class Session {
public:
    Session()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Trelvix"));
        InitTrelvixResources();
        QDir::setCurrent(m_work.path());
        prompts::SetScript([](const prompts::Prompt& p, QString*) {
            std::fprintf(stderr, "prompt: %s\n", p.text.toUtf8().constData());
            return int(prompts::Ok);
        });
    }
    QString WorkPath() const { return m_work.path(); }

private:
    QTemporaryDir m_work;
};

} // namespace bench
