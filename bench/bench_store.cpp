// Measures the image store: a frame to its JPEG file (WriteJpegFile) beside
// libjpeg-turbo's own cjpeg on the same picture, the decode and draw of the picture
// area (five strip slots and the large picture), and the listing of a big folder.
// Prints medians in milliseconds.
#include "store/ImageList.h"
#include "store/StillCapture.h"
#include "store/StoredPicture.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double MedianMs(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// A frame in the capture layout (bottom-up, blue-green-red, rows padded to 4
// bytes) with detail: soft gradients, rings, fine stripes and a little noise.
std::vector<std::uint8_t> MakeFrame(int width, int height)
{
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    std::vector<std::uint8_t> frame(stride * height);
    unsigned noise = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = &frame[stride * (height - 1 - y)];
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            const double dx = x - width / 2.0, dy = y - height / 2.0;
            const double ring = 0.5 + 0.5 * std::sin(std::sqrt(dx * dx + dy * dy) / 9.0);
            const int n = static_cast<int>((noise >> 16) % 17) - 8;
            const int stripe = ((x / 3) % 2) * 24;
            row[x * 3 + 0]
                = static_cast<std::uint8_t>(std::clamp(static_cast<int>(60 + 120 * ring) + n, 0, 255));
            row[x * 3 + 1] = static_cast<std::uint8_t>(std::clamp(x * 200 / width + stripe + n, 0, 255));
            row[x * 3 + 2] = static_cast<std::uint8_t>(std::clamp(y * 220 / height + n, 0, 255));
        }
    }
    return frame;
}

// The same picture as a binary PPM, top row first, red-green-blue.
bool WritePpm(const std::string& path, const std::vector<std::uint8_t>& frame, int width, int height)
{
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::fprintf(file, "P6\n%d %d\n255\n", width, height);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* source = &frame[stride * (height - 1 - y)];
        for (int x = 0; x < width; ++x) {
            row[x * 3 + 0] = source[x * 3 + 2];
            row[x * 3 + 1] = source[x * 3 + 1];
            row[x * 3 + 2] = source[x * 3 + 0];
        }
        std::fwrite(row.data(), 1, row.size(), file);
    }
    return std::fclose(file) == 0;
}

// Writing and syncing a file of that many bytes: the part of WriteJpegFile that
// keeps a picture safe on disk before it takes its name, which cjpeg does not do.
void WriteAndSync(const std::string& path, long bytes)
{
    std::vector<char> data(static_cast<std::size_t>(bytes), 'x');
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return;
    std::fwrite(data.data(), 1, data.size(), file);
    std::fflush(file);
    ::fsync(::fileno(file));
    std::fclose(file);
}

bool RunCjpeg(const std::string& ppm, const std::string& out)
{
    const char* argv[]
        = { "/usr/bin/cjpeg", "-quality", "50", "-outfile", out.c_str(), ppm.c_str(), nullptr };
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

long FileSize(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = 9;
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/trelvix-bench-XXXXXX"));
    const std::string dir = QFile::encodeName(temp.path()).toStdString();

    std::printf("Frame to JPEG file (median of %d runs)\n", runs);
    std::printf("%-12s %16s %16s %12s %12s %18s\n", "frame", "WriteJpegFile", "cjpeg -q 50", "our bytes",
        "cjpeg bytes", "of it: write+fsync");
    for (const auto& size : { std::pair<int, int> { 1280, 960 }, std::pair<int, int> { 2592, 1944 } }) {
        const int w = size.first, h = size.second;
        const std::vector<std::uint8_t> frame = MakeFrame(w, h);
        const std::string ours = dir + "/ours.jpg", ppm = dir + "/frame.ppm", theirs = dir + "/cjpeg.jpg";
        const double oursMs = MedianMs(runs, [&] {
            if (store::WriteJpegFile(ours, w, h, frame.data()) != 0)
                std::fprintf(stderr, "WriteJpegFile failed\n");
        });
        WritePpm(ppm, frame, w, h);
        const double cjpegMs = MedianMs(runs, [&] {
            if (!RunCjpeg(ppm, theirs))
                std::fprintf(stderr, "cjpeg failed\n");
        });
        const double syncMs = MedianMs(runs, [&] { WriteAndSync(dir + "/sync.bin", FileSize(ours)); });
        std::printf("%4dx%-7d %13.1f ms %13.1f ms %12ld %12ld %15.1f ms\n", w, h, oursMs, cjpegMs,
            FileSize(ours), FileSize(theirs), syncMs);
    }

    // 1280 x 720 frame: the 4:3 work block alone.
    {
        const std::vector<std::uint8_t> frame = MakeFrame(1280, 720);
        int height43 = 0;
        const double ms = MedianMs(runs, [&] { store::ResampleTo43(frame.data(), 1280, 720, 24, height43); });
        std::printf("ResampleTo43 1280x720 -> 1280x%d: %.2f ms\n", height43, ms);
    }

    // The picture area's store part of one paint: five 120 x 90 slots and the
    // large 640 x 480 picture, all from 2592 x 1944 files.
    {
        const std::vector<std::uint8_t> frame = MakeFrame(2592, 1944);
        std::vector<std::string> names;
        for (int i = 0; i < 6; ++i) {
            names.push_back("2024010112000" + std::to_string(i) + ".jpg");
            store::WriteJpegFile(dir + "/" + names.back(), 2592, 1944, frame.data());
        }
        QImage canvas(1024, 600, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        const double strip = MedianMs(runs, [&] {
            for (int i = 0; i < 5; ++i)
                store::DrawStoredPicture(painter, dir, names[i], QRect(190 + 130 * i, 498, 120, 90));
        });
        const double large = MedianMs(
            runs, [&] { store::DrawStoredPicture(painter, dir, names[5], QRect(190, 10, 640, 480)); });
        painter.end();
        const double full = MedianMs(runs, [&] { store::LoadStoredPicture(dir + "/" + names[0]); });
        std::printf(
            "Paint, 2592x1944 files: five 120x90 slots %.1f ms, one 640x480 %.1f ms, together %.1f ms\n",
            strip, large, strip + large);
        std::printf("  (one full-size decode without DCT scaling: %.1f ms)\n", full);
    }

    // Listing a folder of 10000 pictures.
    {
        const std::string many = dir + "/many";
        QDir().mkpath(QString::fromStdString(many));
        for (int i = 0; i < 10000; ++i) {
            char name[40];
            std::snprintf(name, sizeof name, "/2024%010d.jpg", (i * 7919) % 10000);
            if (std::FILE* f = std::fopen((many + name).c_str(), "wb"))
                std::fclose(f);
        }
        std::size_t count = 0;
        const double ms = MedianMs(runs, [&] { count = store::ListImages(many).size(); });
        std::printf("ListImages, %zu pictures: %.2f ms\n", count, ms);
    }
    return 0;
}
