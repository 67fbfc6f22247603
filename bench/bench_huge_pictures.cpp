// Measures showing a picture of about 100 megapixels in a 640 x 480 view: time
// (median of interleaved runs) and the peak memory the showing adds, for a
// progressive file (shown at 1/8 from its DC terms) beside its floor, libjpeg's
// own decode at 1/8 of the same picture written baseline. Also what libjpeg's
// 1/8 decode of the progressive file takes with no memory limit (what showing it
// used to need), two progressive pictures shown at once on two threads, and a
// 12-megapixel progressive picture that libjpeg still decodes within a decode's
// memory, alone and two at once.
//
// Peak memory added: VmHWM at the end minus VmRSS at the start, with the peak
// reset through /proc/self/clear_refs and the heap trimmed first, so memory
// freed by an earlier run and reused does not hide what a run takes.
#include "bench/BenchSupport.h"
#include "platform/Memory.h"
#include "store/PictureCache.h"
#include "store/StoredPicture.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/stat.h>

#include <jpeglib.h>

namespace {

constexpr int kWidth = 12000, kHeight = 9000;
// A 12-megapixel progressive 4:2:0 picture: its whole-image coefficients (34 MB)
// and its picture at 2/8 (3 MB) still fit a decode's 40 MB, so libjpeg decodes it.
constexpr int kFitWidth = 4000, kFitHeight = 3000;

// The picture with detail of bench_store, made row by row into the encoder: the
// 100-megapixel frame is never held whole.
long EncodePicture(const std::string& path, bool progressive, int width = kWidth, int height = kHeight)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return -1;
    jpeg_error_mgr errors {};
    jpeg_compress_struct cinfo {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
    unsigned noise = 12345;
    for (int y = 0; y < height; ++y) {
        bench::DetailRowBgr(y, width, height, noise, row.data());
        JSAMPROW rows[1] = { row.data() };
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// libjpeg's own decode at 1/8 into a picture, its settings otherwise the
// defaults and no limit on its memory.
QImage LibjpegEighth(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return QImage();
    jpeg_error_mgr errors {};
    jpeg_decompress_struct cinfo {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    QImage image(
        static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), QImage::Format_RGB32);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.scanLine(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return image;
}

long StatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0)
            return std::atol(line.c_str() + length + 1);
    }
    return -1;
}

// The peak memory a piece of work adds, in MB.
double PeakAddedMb(const std::function<void()>& work)
{
    ::malloc_trim(0);
    if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs); // resets VmHWM to the present VmRSS
        std::fclose(refs);
    }
    const long before = StatusKb("VmRSS:");
    work();
    return (StatusKb("VmHWM:") - before) / 1024.0;
}

void Check(const QImage& image, const char* what)
{
    if (image.isNull())
        std::fprintf(stderr, "%s: no picture\n", what);
}

} // namespace

int main()
{
    platform::SetUpMemory(); // as the program starts
    const int runs = 7;
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/trelvix-bench-XXXXXX"));
    const std::string dir = QFile::encodeName(temp.path()).toStdString();
    const std::string progressive = dir + "/progressive.jpg", baseline = dir + "/baseline.jpg";
    const long progressiveBytes = EncodePicture(progressive, true);
    const long baselineBytes = EncodePicture(baseline, false);
    const std::string fitting = dir + "/fitting.jpg";
    EncodePicture(fitting, true, kFitWidth, kFitHeight);
    const QSize view(640, 480);
    // Pictures are shown by the picture cache's workers, whose decodes share the
    // cache's memory budget.
    store::DecodeBudget budget(store::PictureCache::kAllDecodesBudget);

    const auto showProgressive
        = [&] { Check(store::LoadStoredPicture(progressive, view, &budget), "progressive"); };
    const auto floor = [&] { Check(LibjpegEighth(baseline), "floor"); };
    const auto showBaseline = [&] { Check(store::LoadStoredPicture(baseline, view, &budget), "baseline"); };
    const auto unlimited = [&] { Check(LibjpegEighth(progressive), "unlimited"); };
    const auto twoAtOnce = [](const std::function<void()>& show) {
        return [show] {
            std::thread other(show);
            show();
            other.join();
        };
    };
    const auto showFitting = [&] { Check(store::LoadStoredPicture(fitting, view, &budget), "fitting"); };

    const bench::Medians times = bench::MedianPairMs(runs, showProgressive, floor);
    const bench::Medians others = bench::MedianPairMs(3, showBaseline, unlimited);
    const double showMb = PeakAddedMb(showProgressive);
    const double floorMb = PeakAddedMb(floor);
    const double baselineMb = PeakAddedMb(showBaseline);
    const double unlimitedMb = PeakAddedMb(unlimited);
    const double twoMb = PeakAddedMb(twoAtOnce(showProgressive));
    const double fittingMs = bench::MedianMs(3, showFitting);
    const double fittingMb = PeakAddedMb(showFitting);
    const double twoFittingMb = PeakAddedMb(twoAtOnce(showFitting));

    std::printf("A %dx%d picture (%.0f MP) shown in a 640x480 view (as %dx%d); time: median of %d runs "
                "in turn with the floor; memory: peak added\n",
        kWidth, kHeight, kWidth * static_cast<double>(kHeight) / 1e6, (kWidth + 7) / 8, (kHeight + 7) / 8,
        runs);
    std::printf("  %-62s %9.1f ms %8.1f MB\n",
        ("progressive file (" + std::to_string(progressiveBytes / 1024) + " KiB), LoadStoredPicture").c_str(),
        times.first, showMb);
    std::printf("  %-62s %9.1f ms %8.1f MB\n",
        ("floor: libjpeg's 1/8 decode of it written baseline (" + std::to_string(baselineBytes / 1024)
            + " KiB)")
            .c_str(),
        times.second, floorMb);
    std::printf("  %-62s %9.2fx %11.2fx\n", "ratio", times.first / times.second, showMb / floorMb);
    std::printf("  %-62s %9.1f ms %8.1f MB\n", "baseline file, LoadStoredPicture (median of 3)", others.first,
        baselineMb);
    std::printf("  %-62s %9.1f ms %8.1f MB\n", "progressive file, libjpeg's 1/8 decode, no memory limit (3)",
        others.second, unlimitedMb);
    std::printf("  %-62s %12s %8.1f MB\n", "two progressive files shown at once on two threads", "", twoMb);
    std::printf("A progressive picture libjpeg still decodes within a decode's memory, %dx%d 4:2:0, in the "
                "same view:\n",
        kFitWidth, kFitHeight);
    std::printf("  %-62s %9.1f ms %8.1f MB\n", "LoadStoredPicture (median of 3)", fittingMs, fittingMb);
    std::printf("  %-62s %12s %8.1f MB\n", "two shown at once on two threads", "", twoFittingMb);
    return 0;
}
