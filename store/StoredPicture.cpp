// Loading a stored JPEG with libjpeg (or, when its whole-image coefficients would
// not fit a decode's memory, from its DC terms alone) and drawing it stretched
// into a rectangle. Threads: LoadStoredPicture may run on several threads at
// once; they share nothing but the DecodeBudget their caller hands them.
#include "store/StoredPicture.h"

#include "platform/Files.h"
#include "platform/JpegErrors.h"
#include "store/JpegDcDecoder.h"

#include <QPaintDevice>
#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <jerror.h>
#include <jpeglib.h>

namespace store {

namespace {

    // What one decode may hold: libjpeg's own buffers (max_memory_to_use gets what
    // the decoded picture leaves of it) and the picture; decodes under way
    // together hold at most their caller's DecodeBudget. Most of it goes to a
    // progressive picture (or any of several scans), for which libjpeg keeps
    // every coefficient of the whole picture: 128 bytes a block, about 3 bytes a
    // pixel in 4:2:0, so up to about 12 megapixels; larger ones are shown at 1/8
    // from their DC terms alone (JpegDcDecoder), which takes 2 bytes a block.
    constexpr std::uint64_t kDecodeBudget = 40ULL * 1024 * 1024;
    // The largest picture made (after DCT scaling), 24 MB as RGB32. A window's
    // target of at most 640 x 480 needs little: a scale that covers it gives
    // under twice its width and height, and the 1/8 picture of 100 megapixels is
    // 1.6 megapixels. A full-size request, which only tests make, still gets a
    // 5-megapixel camera still whole.
    constexpr std::uint64_t kMaxPixels = 6000000;
    // What libjpeg allocates before its coefficient arrays (tables, row buffers),
    // reckoned generously when the arrays are weighed against the budget.
    constexpr std::uint64_t kLibraryOverhead = 1024 * 1024;
    // No encoder writes more scans than this (a progressive file has about ten);
    // a file with thousands of empty scans would keep the decoder busy for
    // minutes.
    constexpr int kMaxScans = 100;
    // Every 8 x 8 block of a Huffman-coded picture takes at least one bit, so a
    // file much smaller than its declared size says is not that picture: it
    // would only make the decoder fill in millions of empty blocks. Small
    // pictures are left to decode (a cut-off one still shows its top rows).
    constexpr std::uint64_t kBlocksCheckedFrom = 65536;

    struct ScanLimit {
        jpeg_progress_mgr pub; // must stay first: libjpeg hands back a jpeg_progress_mgr*
    };

    void StopAfterTooManyScans(j_common_ptr cinfo)
    {
        if (!cinfo->is_decompressor)
            return;
        if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
            cinfo->err->msg_code = JERR_BAD_PROGRESSION;
            (*cinfo->err->error_exit)(cinfo);
        }
    }

    // Whether the file at fd holds more than `limit` scans. Entropy-coded data
    // stuffs every 0xFF byte, so each 0xFF 0xDA is a scan's start: counting them
    // reads the file once, fast, where decoding thousands of empty scans until
    // the limit takes the decoder long for a large picture.
    bool MoreScansThan(int fd, int limit)
    {
        char buffer[65536];
        int scans = 0;
        bool lastWasFF = false;
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            for (ssize_t i = 0; i < n; ++i) {
                const unsigned char byte = static_cast<unsigned char>(buffer[i]);
                if (lastWasFF && byte == 0xDA && ++scans > limit)
                    return true;
                lastWasFF = byte == 0xFF;
            }
            at += n;
        }
    }

    // Whether a Huffman-coded picture of this size can fit in fileBytes at all.
    bool PlausibleSize(const jpeg_decompress_struct& cinfo, std::uint64_t fileBytes)
    {
        if (cinfo.arith_code)
            return true;
        const std::uint64_t blocks = (static_cast<std::uint64_t>(cinfo.image_width) + 7) / 8
            * ((static_cast<std::uint64_t>(cinfo.image_height) + 7) / 8);
        return blocks < kBlocksCheckedFrom || fileBytes >= blocks / 8;
    }

    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

    // A regular file opened for binary reading; never blocks on a FIFO or device.
    FilePtr OpenPictureFile(const std::string& path)
    {
        platform::UniqueFd fd = platform::OpenRegularFile(path);
        if (!fd)
            return nullptr;
        FilePtr file(::fdopen(fd.get(), "rb"));
        if (file)
            fd.release(); // the stream closes it now
        return file;
    }

    std::uint64_t ScaledSize(JDIMENSION size, int eighths)
    {
        return (static_cast<std::uint64_t>(size) * eighths + 7) / 8;
    }

    // The smallest scale m/8 whose picture still covers target (full size when
    // target is empty), lowered until the picture fits kMaxPixels; 0 when even 1/8
    // is too large.
    int ChooseScale(JDIMENSION width, JDIMENSION height, const QSize& target)
    {
        int m = 8;
        if (target.width() > 0 && target.height() > 0) {
            for (m = 1; m < 8; ++m) {
                if (ScaledSize(width, m) >= static_cast<std::uint64_t>(target.width())
                    && ScaledSize(height, m) >= static_cast<std::uint64_t>(target.height()))
                    break;
            }
        }
        while (m > 0 && ScaledSize(width, m) * ScaledSize(height, m) > kMaxPixels)
            --m;
        return m;
    }

    // The whole-image coefficient arrays libjpeg allocates for a picture of several
    // scans: 64 coefficients of 2 bytes a block, each component's blocks padded to
    // whole MCUs.
    std::uint64_t CoefficientBytes(const jpeg_decompress_struct& cinfo)
    {
        std::uint64_t bytes = 0;
        for (int ci = 0; ci < cinfo.num_components; ++ci) {
            const jpeg_component_info& c = cinfo.comp_info[ci];
            const std::uint64_t h = static_cast<std::uint64_t>(c.h_samp_factor);
            const std::uint64_t v = static_cast<std::uint64_t>(c.v_samp_factor);
            bytes += (c.width_in_blocks + h - 1) / h * h * ((c.height_in_blocks + v - 1) / v * v)
                * sizeof(JBLOCK);
        }
        return bytes;
    }

    // What one decode holds of its caller's budget (nothing without one), given
    // back when the decode ends.
    class DecodeMemory {
    public:
        explicit DecodeMemory(DecodeBudget* budget)
            : m_budget(budget)
        {
        }
        ~DecodeMemory() { Release(); }
        DecodeMemory(const DecodeMemory&) = delete;
        DecodeMemory& operator=(const DecodeMemory&) = delete;
        // Holds bytes of the budget in place of what this decode held.
        void Take(std::uint64_t bytes)
        {
            Release();
            if (!m_budget)
                return;
            m_budget->Take(bytes);
            m_bytes = bytes;
        }
        void Release()
        {
            if (m_bytes == 0)
                return;
            m_budget->Give(m_bytes);
            m_bytes = 0;
        }

    private:
        DecodeBudget* m_budget;
        std::uint64_t m_bytes = 0;
    };

    // The size a decode over budget leaves for the decode from DC terms.
    struct Header {
        std::uint64_t pixels = 0;
        std::uint64_t components = 0;
    };

    enum class Outcome {
        Decoded,
        Failed,
        OverBudget, // libjpeg would need more memory than a decode may take
    };

    // The libjpeg part. Only C structures live in this frame, so the error jump
    // back to setjmp skips no destructor; results go to the caller's objects.
    Outcome Decode(std::FILE* file, std::uint64_t fileBytes, const QSize& target, QImage& image,
        std::vector<JSAMPLE>& cmykRow, DecodeMemory& memory, Header& header)
    {
        platform::JpegErrorHandler errors;
        ScanLimit scans {};
        scans.pub.progress_monitor = &StopAfterTooManyScans;
        jpeg_decompress_struct cinfo {};
        cinfo.err = platform::InstallJpegErrorHandler(errors);
        volatile bool severalScans = false;
        if (setjmp(errors.jump)) {
            jpeg_destroy_decompress(&cinfo);
            // Out of the memory it may take: its coefficient arrays did not fit
            // after all.
            const bool memory
                = errors.pub.msg_code == JERR_NO_BACKING_STORE || errors.pub.msg_code == JERR_OUT_OF_MEMORY;
            return memory && severalScans ? Outcome::OverBudget : Outcome::Failed;
        }
        jpeg_create_decompress(&cinfo);
        cinfo.progress = &scans.pub;
        jpeg_stdio_src(&cinfo, file);
        if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || !PlausibleSize(cinfo, fileBytes)) {
            jpeg_destroy_decompress(&cinfo);
            return Outcome::Failed;
        }
        if (jpeg_has_multiple_scans(&cinfo) && MoreScansThan(::fileno(file), kMaxScans)) {
            jpeg_destroy_decompress(&cinfo);
            return Outcome::Failed;
        }
        header.pixels = static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height;
        header.components = static_cast<std::uint64_t>(cinfo.num_components);
        const int eighths = ChooseScale(cinfo.image_width, cinfo.image_height, target);
        const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
        if (eighths == 0 || (cmyk && cinfo.num_components != 4)) {
            jpeg_destroy_decompress(&cinfo);
            return Outcome::Failed;
        }
        cinfo.scale_num = static_cast<unsigned int>(eighths);
        cinfo.scale_denom = 8;
        cinfo.out_color_space
            = cmyk ? JCS_CMYK : (Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB);

        // Weighed before anything large is allocated: the picture, and for a
        // file of several scans libjpeg's coefficient arrays in what it leaves.
        jpeg_calc_output_dimensions(&cinfo);
        const std::uint64_t imageBytes
            = static_cast<std::uint64_t>(cinfo.output_width) * (cinfo.output_height + (cmyk ? 1 : 0)) * 4;
        const std::uint64_t libraryBytes = kDecodeBudget - std::min(imageBytes, kDecodeBudget);
        severalScans = jpeg_has_multiple_scans(&cinfo);
        if (severalScans && CoefficientBytes(cinfo) + kLibraryOverhead > libraryBytes) {
            jpeg_destroy_decompress(&cinfo);
            return Outcome::OverBudget;
        }
        cinfo.mem->max_memory_to_use = static_cast<long>(libraryBytes);
        memory.Take(imageBytes + (severalScans ? CoefficientBytes(cinfo) : 0) + kLibraryOverhead);
        jpeg_start_decompress(&cinfo);

        image = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
            QImage::Format_RGB32);
        if (image.isNull()) {
            jpeg_destroy_decompress(&cinfo);
            return Outcome::Failed;
        }
        if (cmyk)
            cmykRow.resize(static_cast<std::size_t>(cinfo.output_width) * 4);
        while (cinfo.output_scanline < cinfo.output_height) {
            const int y = static_cast<int>(cinfo.output_scanline);
            JSAMPROW row = cmyk ? cmykRow.data() : image.scanLine(y);
            if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
                jpeg_destroy_decompress(&cinfo);
                return Outcome::Failed;
            }
            if (cmyk)
                CmykRowToRgb32(row, reinterpret_cast<QRgb*>(image.scanLine(y)),
                    static_cast<int>(cinfo.output_width), cinfo.saw_Adobe_marker);
        }
        // A truncated file has been filled in by the library and counts as a
        // picture; what follows the last row is not needed.
        jpeg_destroy_decompress(&cinfo);
        return Outcome::Decoded;
    }

} // namespace

void DecodeBudget::Take(std::uint64_t bytes)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_freed.wait(lock, [&] { return m_used == 0 || m_used + bytes <= m_limit; });
    m_used += bytes;
}

void DecodeBudget::Give(std::uint64_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_used -= bytes;
    }
    m_freed.notify_all();
}

QImage LoadStoredPicture(const std::string& path, const QSize& target, DecodeBudget* budget)
{
    FilePtr file = OpenPictureFile(path);
    if (!file)
        return QImage();
    struct stat st { };
    if (::fstat(::fileno(file.get()), &st) != 0)
        return QImage();
    QImage image;
    std::vector<JSAMPLE> cmykRow;
    DecodeMemory memory(budget);
    Header header;
    switch (
        Decode(file.get(), static_cast<std::uint64_t>(st.st_size), target, image, cmykRow, memory, header)) {
    case Outcome::Decoded:
        return image;
    case Outcome::Failed:
        return QImage();
    case Outcome::OverBudget:
        break;
    }
    // Too large for libjpeg's whole-image buffers (the checks on its size and
    // scans have passed): the picture at 1/8 from its DC terms, drawn stretched
    // like any other.
    if (std::fseek(file.get(), 0, SEEK_SET) != 0)
        return QImage();
    // Its DC planes (2 bytes a block of each component) and the picture (4 bytes
    // a block).
    const std::uint64_t blocks = header.pixels / 64 + 1;
    memory.Take(std::min(kDecodeBudget, blocks * (2 * header.components + 4) + kLibraryOverhead));
    return DecodeJpegDc(file.get(), DcDecodeLimits { kMaxPixels, kDecodeBudget, kMaxScans });
}

bool DrawStoredPicture(
    QPainter& painter, const std::string& folder, const std::string& name, const QRect& rect)
{
    // Decode at the device's pixel size of the rectangle (at least one pixel).
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize target(std::max(1, static_cast<int>(std::ceil(std::abs(rect.width()) * ratio))),
        std::max(1, static_cast<int>(std::ceil(std::abs(rect.height()) * ratio))));
    const QImage image = LoadStoredPicture(folder + "/" + name, target);
    if (image.isNull())
        return false;
    DrawPictureImage(painter, image, rect);
    return true;
}

void DrawPictureImage(QPainter& painter, const QImage& image, const QRect& rect)
{
    const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rect, image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

} // namespace store
