// Loading a stored JPEG with libjpeg and drawing it stretched into a rectangle.
#include "store/StoredPicture.h"

#include "platform/Files.h"
#include "store/JpegErrorHandler.h"

#include <QPaintDevice>
#include <QPainter>
#include <QtEndian>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include <jerror.h>
#include <jpeglib.h>

namespace store {

namespace {

    // The largest picture decoded (after DCT scaling), and the most memory
    // libjpeg may take for its own buffers (a huge progressive file needs
    // whole-image coefficient arrays; beyond this the decode fails cleanly).
    constexpr std::uint64_t kMaxPixels = 64000000;
    constexpr long kMaxLibraryMemory = 256L * 1024 * 1024;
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

    // Adobe CMYK files (the usual kind, and what libjpeg writes with its Adobe
    // marker) store inverted inks; others store plain inks.
    void CmykRowToRgb32(const JSAMPLE* in, QRgb* out, JDIMENSION width, bool inverted)
    {
        for (JDIMENSION x = 0; x < width; ++x, in += 4) {
            int c = in[0], m = in[1], y = in[2], k = in[3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            out[x] = qRgb(c * k / 255, m * k / 255, y * k / 255);
        }
    }

    // The libjpeg part. Only C structures live in this frame, so the error jump
    // back to setjmp skips no destructor; results go to the caller's objects.
    bool Decode(std::FILE* file, std::uint64_t fileBytes, const QSize& target, QImage& image,
        std::vector<JSAMPLE>& cmykRow)
    {
        JpegErrorHandler errors;
        ScanLimit scans {};
        scans.pub.progress_monitor = &StopAfterTooManyScans;
        jpeg_decompress_struct cinfo {};
        cinfo.err = InstallJpegErrorHandler(errors);
        if (setjmp(errors.jump)) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        jpeg_create_decompress(&cinfo);
        cinfo.mem->max_memory_to_use = kMaxLibraryMemory;
        cinfo.progress = &scans.pub;
        jpeg_stdio_src(&cinfo, file);
        if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || !PlausibleSize(cinfo, fileBytes)) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        const int eighths = ChooseScale(cinfo.image_width, cinfo.image_height, target);
        const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
        if (eighths == 0 || (cmyk && cinfo.num_components != 4)) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        cinfo.scale_num = static_cast<unsigned int>(eighths);
        cinfo.scale_denom = 8;
        cinfo.out_color_space
            = cmyk ? JCS_CMYK : (Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB);
        jpeg_start_decompress(&cinfo);

        image = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
            QImage::Format_RGB32);
        if (image.isNull()) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        if (cmyk)
            cmykRow.resize(static_cast<std::size_t>(cinfo.output_width) * 4);
        while (cinfo.output_scanline < cinfo.output_height) {
            const int y = static_cast<int>(cinfo.output_scanline);
            JSAMPROW row = cmyk ? cmykRow.data() : image.scanLine(y);
            if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
                jpeg_destroy_decompress(&cinfo);
                return false;
            }
            if (cmyk)
                CmykRowToRgb32(row, reinterpret_cast<QRgb*>(image.scanLine(y)), cinfo.output_width,
                    cinfo.saw_Adobe_marker);
        }
        // A truncated file has been filled in by the library and counts as a
        // picture; what follows the last row is not needed.
        jpeg_destroy_decompress(&cinfo);
        return true;
    }

} // namespace

QImage LoadStoredPicture(const std::string& path, const QSize& target)
{
    FilePtr file = OpenPictureFile(path);
    if (!file)
        return QImage();
    struct stat st { };
    if (::fstat(::fileno(file.get()), &st) != 0)
        return QImage();
    QImage image;
    std::vector<JSAMPLE> cmykRow;
    if (!Decode(file.get(), static_cast<std::uint64_t>(st.st_size), target, image, cmykRow))
        return QImage();
    return image;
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
