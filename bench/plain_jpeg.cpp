// The floors of the stored-picture benchmarks: plain libjpeg-turbo in a process of
// its own, with nothing of the program loaded (no Qt, no GStreamer, none of its
// allocator settings). Started by the benchmarks once a round; prints "key value"
// lines.
//
//   plain_jpeg decode [--warm PICTURE] W H FILE [W H FILE ...]
//     Decodes PICTURE untimed first (twice at both sizes the program draws), then each file at the smallest
//     DCT scale m/8 whose picture covers W x H, to blue-green-red-x pixels (the layout the program draws),
//     reading the file through stdio. Prints cpu_ms: the processor time (user and system) of the decodes, the
//     process's start-up left out.
//
//   plain_jpeg still FRAME OUT
//     A still from a camera's JPEG frame: decodes FRAME at full size to
//     blue-green-red rows, takes W x 3W/4 rows of it (nearest row) when the frame
//     is not 4:3 already, encodes them at quality 50 into memory, and writes OUT
//     (a new file) with one write and an fsync. Prints wall_ms and cpu_ms of that
//     work, and fsync_ms of the fsync alone. The same still is made twice untimed
//     first (into OUT.warm, then removed), so the timed one finds the library's
//     code and the heap in use, as the program does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// After <cstdio>, which it needs.
#include <jpeglib.h>

namespace {

double CpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double WallMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool DecodeFile(const char* path, unsigned wantW, unsigned wantH)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    jpeg_decompress_struct cinfo {};
    jpeg_error_mgr err {};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    unsigned m = 1;
    while (m < 8 && ((cinfo.image_width * m + 7) / 8 < wantW || (cinfo.image_height * m + 7) / 8 < wantH))
        ++m;
    cinfo.scale_num = m;
    cinfo.scale_denom = 8;
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    // Left as it comes: the decoder writes every byte.
    const std::unique_ptr<JSAMPLE[]> pixels(
        new JSAMPLE[static_cast<std::size_t>(cinfo.output_width) * cinfo.output_height * 4]);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row
            = pixels.get() + static_cast<std::size_t>(cinfo.output_scanline) * cinfo.output_width * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return true;
}

int Decode(int argc, char** argv)
{
    int i = 2;
    if (std::strcmp(argv[i], "--warm") == 0) {
        // A picture decoded before the clock starts, twice, as the program has
        // decoded others before a step: the library's code and the heap are in use
        // (the first decode maps its large blocks on their own and raises the C
        // library's threshold as it frees them, the second grows the heap for them).
        for (int pass = 0; pass < 2; ++pass)
            if (!DecodeFile(argv[i + 1], 640, 480) || !DecodeFile(argv[i + 1], 120, 90))
                return 1;
        i += 2;
    }
    const double start = CpuMs();
    for (; i + 2 < argc; i += 3) {
        if (!DecodeFile(argv[i + 2], static_cast<unsigned>(std::atoi(argv[i])),
                static_cast<unsigned>(std::atoi(argv[i + 1]))))
            return 1;
    }
    std::printf("cpu_ms %.3f\n", CpuMs() - start);
    return 0;
}

struct StillFigures {
    double wallMs = 0;
    double cpuMs = 0;
    double fsyncMs = 0;
    unsigned long bytes = 0;
};

bool MakeStill(const std::vector<unsigned char>& frame, const char* outPath, StillFigures& figures)
{
    const double wall = WallMs(), cpu = CpuMs();

    jpeg_decompress_struct d {};
    jpeg_error_mgr derr {};
    d.err = jpeg_std_error(&derr);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, frame.data(), frame.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    const unsigned width = d.output_width, height = d.output_height;
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    const std::unique_ptr<JSAMPLE[]> pixels(new JSAMPLE[stride * height]); // every byte decoded
    while (d.output_scanline < height) {
        JSAMPROW row = pixels.get() + stride * d.output_scanline;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);

    // The 4:3 rows: pointers into the decoded picture, no copy.
    const unsigned rows43 = width * 3 / 4;
    std::vector<JSAMPROW> rows(rows43);
    for (unsigned r = 0; r < rows43; ++r)
        rows[r] = pixels.get() + stride * (static_cast<std::size_t>(r) * height / rows43);

    jpeg_compress_struct c {};
    jpeg_error_mgr cerr {};
    c.err = jpeg_std_error(&cerr);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = width;
    c.image_height = rows43;
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 50, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height)
        jpeg_write_scanlines(&c, rows.data() + c.next_scanline, c.image_height - c.next_scanline);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);

    const int fd = ::open(outPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const bool written = fd >= 0 && ::write(fd, out, outSize) == static_cast<ssize_t>(outSize);
    const double syncStart = WallMs();
    const bool synced = written && ::fsync(fd) == 0;
    figures.fsyncMs = WallMs() - syncStart;
    if (fd >= 0)
        ::close(fd);
    std::free(out);
    figures.wallMs = WallMs() - wall;
    figures.cpuMs = CpuMs() - cpu;
    figures.bytes = outSize;
    return synced;
}

int Still(const char* framePath, const char* outPath)
{
    // The frame as the camera sent it, in memory before the clock starts.
    std::vector<unsigned char> frame;
    {
        std::FILE* in = std::fopen(framePath, "rb");
        if (!in)
            return 1;
        unsigned char chunk[65536];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
            frame.insert(frame.end(), chunk, chunk + n);
        std::fclose(in);
    }
    // Two stills made untimed first, as the program has its code and heap in use
    // when the user clicks: the timed one pays no first-touch page faults. (The
    // first takes its large blocks as mappings of their own and raises the C
    // library's threshold when it frees them; the second grows the heap to hold
    // them; only the third finds the heap it needs.)
    StillFigures figures;
    const std::string warm = std::string(outPath) + ".warm";
    for (int i = 0; i < 2; ++i) {
        const bool warmed = MakeStill(frame, warm.c_str(), figures);
        ::unlink(warm.c_str());
        if (!warmed)
            return 1;
    }
    if (!MakeStill(frame, outPath, figures))
        return 1;
    std::printf("wall_ms %.3f\ncpu_ms %.3f\nfsync_ms %.3f\nbytes %lu\n", figures.wallMs, figures.cpuMs,
        figures.fsyncMs, figures.bytes);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 6 && std::strcmp(argv[1], "decode") == 0)
        return Decode(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "still") == 0)
        return Still(argv[2], argv[3]);
    std::fprintf(
        stderr, "usage: plain_jpeg decode [--warm PICTURE] W H FILE [W H FILE ...] | still FRAME OUT\n");
    return 2;
}
