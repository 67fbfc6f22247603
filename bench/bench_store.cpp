// Measures the image store: a frame to its JPEG file with its Exif block
// (WriteJpegFile, as a capture writes it) beside an
// in-process libjpeg-turbo encode of the same frame written and synced (the floor)
// and beside cjpeg on the same picture, the decode and draw of the picture area
// (five strip slots and the large picture), and the listing of a big folder beside
// readdir and a byte sort of it. Prints medians in milliseconds.
#include "bench/BenchSupport.h"
#include "store/ImageList.h"
#include "store/StillCapture.h"
#include "store/StoredPicture.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

extern char** environ;

namespace {

// A frame in the capture layout (bottom-up, blue-green-red, rows padded to 4
// bytes) with detail: soft gradients, rings, fine stripes and a little noise.
std::vector<std::uint8_t> MakeFrame(int width, int height)
{
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    std::vector<std::uint8_t> frame(stride * height);
    unsigned noise = 12345;
    for (int y = 0; y < height; ++y)
        bench::DetailRowBgr(y, width, height, noise, &frame[stride * (height - 1 - y)]);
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

// The floor: libjpeg-turbo encoding the frame in this process, straight from its
// bottom-up blue-green-red rows into memory with the settings WriteJpegFile uses,
// and the bytes written to a new file and synced. Returns the file's size.
long EncodeWriteAndSync(
    const std::string& path, const std::vector<std::uint8_t>& frame, int width, int height)
{
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(height));
    for (int r = 0; r < height; ++r)
        rows[static_cast<std::size_t>(r)]
            = const_cast<JSAMPROW>(&frame[stride * static_cast<std::size_t>(height - 1 - r)]);
    jpeg_error_mgr errors {};
    jpeg_compress_struct cinfo {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_EXT_BGR;
    cinfo.input_components = 3;
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    jpeg_set_defaults(&cinfo);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &bytes, &size);
    jpeg_set_quality(&cinfo, 50, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    jpeg_write_scanlines(&cinfo, rows.data(), static_cast<JDIMENSION>(height));
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        if (::write(fd, bytes, size) != static_cast<ssize_t>(size) || ::fsync(fd) != 0)
            std::fprintf(stderr, "floor write failed\n");
        ::close(fd);
    }
    std::free(bytes);
    return static_cast<long>(size);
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

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = 15;
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/trelvix-bench-XXXXXX"));
    const std::string dir = QFile::encodeName(temp.path()).toStdString();

    std::printf("Frame to JPEG file (median of %d runs, in turn with the floor); floor: in-process encode + "
                "write + fsync\n",
        runs);
    std::printf("%-12s %16s %13s %7s %16s %11s %16s\n", "frame", "WriteJpegFile", "floor", "ratio",
        "cjpeg -q 50", "our bytes", "plain = cjpeg's");
    for (const auto& size : { std::pair<int, int> { 1280, 960 }, std::pair<int, int> { 2592, 1944 } }) {
        const int w = size.first, h = size.second;
        const std::vector<std::uint8_t> frame = MakeFrame(w, h);
        // As a capture writes it, with its Exif block.
        const store::StillMetadata metadata { std::time(nullptr), "Korvix Q9" };
        const std::string ours = dir + "/ours.jpg", ppm = dir + "/frame.ppm", theirs = dir + "/cjpeg.jpg",
                          floor = dir + "/floor.jpg";
        // Both write a new file each run, as a capture does.
        long floorBytes = 0;
        const bench::Medians ms = bench::MedianPairMs(
            runs,
            [&] {
                if (store::WriteJpegFile(ours, w, h, frame.data(), &metadata) != 0)
                    std::fprintf(stderr, "WriteJpegFile failed\n");
            },
            [&] { floorBytes = EncodeWriteAndSync(floor, frame, w, h); },
            [&] {
                ::unlink(ours.c_str());
                ::unlink(floor.c_str());
            });
        const double oursMs = ms.first, floorMs = ms.second;
        WritePpm(ppm, frame, w, h);
        const double cjpegMs = bench::MedianMs(runs, [&] {
            if (!RunCjpeg(ppm, theirs))
                std::fprintf(stderr, "cjpeg failed\n");
        });
        // The same file without the Exif block is the encoder's own output.
        const std::string plain = dir + "/plain.jpg";
        ::unlink(plain.c_str());
        store::WriteJpegFile(plain, w, h, frame.data());
        const bool same = bench::ReadBytes(plain) == bench::ReadBytes(theirs)
            && bench::ReadBytes(plain) == bench::ReadBytes(floor);
        std::printf("%4dx%-7d %13.1f ms %10.1f ms %6.2fx %13.1f ms %11ld %16s\n", w, h, oursMs, floorMs,
            oursMs / floorMs, cjpegMs, bench::FileSize(ours), same ? "yes" : "NO");
        if (floorBytes != bench::FileSize(plain))
            std::fprintf(stderr, "the floor wrote %ld bytes\n", floorBytes);
    }

    // 1280 x 720 frame: the still's 4:3 rows alone (pointers into the frame).
    {
        const std::vector<std::uint8_t> frame = MakeFrame(1280, 720);
        std::size_t height43 = 0;
        const double ms
            = bench::MedianMs(runs, [&] { height43 = store::RowsTo43(frame.data(), 1280, 720, 24).size(); });
        std::printf("RowsTo43 1280x720 -> 1280x%zu: %.3f ms\n", height43, ms);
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
        const double strip = bench::MedianMs(runs, [&] {
            for (int i = 0; i < 5; ++i)
                store::DrawStoredPicture(painter, dir, names[i], QRect(190 + 130 * i, 498, 120, 90));
        });
        const double large = bench::MedianMs(
            runs, [&] { store::DrawStoredPicture(painter, dir, names[5], QRect(190, 10, 640, 480)); });
        painter.end();
        const double full = bench::MedianMs(runs, [&] { store::LoadStoredPicture(dir + "/" + names[0]); });
        std::printf(
            "Paint, 2592x1944 files: five 120x90 slots %.1f ms, one 640x480 %.1f ms, together %.1f ms\n",
            strip, large, strip + large);
        std::printf("  (one full-size decode without DCT scaling: %.1f ms)\n", full);
    }

    // Listing a folder of 100000 pictures.
    {
        const int count = 100000;
        const std::string many = dir + "/many";
        QDir().mkpath(QString::fromStdString(many));
        for (int i = 0; i < count; ++i) {
            char name[40];
            std::snprintf(name, sizeof name, "/2024%010d.jpg", (i * 7919) % count);
            if (std::FILE* f = std::fopen((many + name).c_str(), "wb"))
                std::fclose(f);
        }
        std::size_t listed = 0, read = 0;
        const bench::Medians ms = bench::MedianPairMs(
            runs, [&] { listed = store::ListImages(many).size(); },
            [&] { read = bench::ReaddirAndByteSort(many); });
        std::printf("ListImages, %zu pictures: %.1f ms; floor, readdir + byte sort of %zu names: %.1f ms; "
                    "ratio %.2fx\n",
            listed, ms.first, read, ms.second, ms.first / ms.second);
    }
    return 0;
}
