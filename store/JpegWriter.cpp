// WriteJpegFile, WriteJpegRows: blue-green-red pixels to a quality-50 JFIF file,
// with the still's Exif block when it has one, and its scale (the JFIF density,
// Exif and an XMP packet) when it has one.
#include "store/StillCapture.h"

#include "platform/DebugOut.h"
#include "platform/Files.h"
#include "platform/JpegErrors.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace store {

namespace {

    // A libjpeg destination that collects the file in memory, doubling its
    // buffer when full. Running out of memory is a libjpeg error (a jump back
    // to the caller's setjmp), so the buffer is owned by the caller's frame.
    struct MemoryDestination {
        jpeg_destination_mgr pub; // must stay first: libjpeg hands back a jpeg_destination_mgr*
        std::unique_ptr<JOCTET[]> buffer;
        std::size_t capacity = 0;

        std::size_t Size() const { return capacity - pub.free_in_buffer; }
    };

    MemoryDestination& DestinationOf(j_compress_ptr cinfo)
    {
        return *reinterpret_cast<MemoryDestination*>(cinfo->dest);
    }

    void StartMemory(j_compress_ptr cinfo)
    {
        MemoryDestination& dest = DestinationOf(cinfo);
        dest.pub.next_output_byte = dest.buffer.get();
        dest.pub.free_in_buffer = dest.capacity;
    }

    // Called with the buffer full (free_in_buffer 0, whatever next_output_byte says).
    boolean GrowMemory(j_compress_ptr cinfo)
    {
        MemoryDestination& dest = DestinationOf(cinfo);
        const std::size_t used = dest.capacity;
        JOCTET* bigger = new (std::nothrow) JOCTET[used * 2];
        if (!bigger)
            ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
        std::memcpy(bigger, dest.buffer.get(), used);
        dest.buffer.reset(bigger);
        dest.capacity = used * 2;
        dest.pub.next_output_byte = bigger + used;
        dest.pub.free_in_buffer = dest.capacity - used;
        return TRUE;
    }

    void EndMemory(j_compress_ptr) { }

    const std::string kXmpIdentifier("http://ns.adobe.com/xap/1.0/\0", 29);

    // Dots per centimetre for a pitch, when a JFIF density field holds it.
    bool DensityOf(double micronsPerPixel, UINT16& density)
    {
        if (!std::isfinite(micronsPerPixel) || micronsPerPixel <= 0)
            return false;
        const double perCentimetre = std::round(10000 / micronsPerPixel);
        if (!(perCentimetre >= 1 && perCentimetre <= 65535))
            return false;
        density = static_cast<UINT16>(perCentimetre);
        return true;
    }

    // The JFIF header's density for a still's scale: dots per centimetre across
    // and down, when both fit the header's 16-bit fields.
    struct JfifDensity {
        bool set = false;
        UINT16 x = 0;
        UINT16 y = 0;
    };
    JfifDensity DensityFor(const StillMetadata* metadata)
    {
        JfifDensity density;
        density.set = metadata && metadata->scale && DensityOf(metadata->scale->micronsPerPixelX, density.x)
            && DensityOf(metadata->scale->micronsPerPixelY, density.y);
        return density;
    }

    bool IsDiskFull(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

    // Room for a quality-50 picture of ordinary detail without growing: about an
    // eighth of its raw size, a bigger one doubles the buffer.
    std::size_t FirstCapacity(int width, int height)
    {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 / 8 + 4096;
    }

} // namespace

int WriteJpegFile(
    const std::string& path, int width, int height, const std::uint8_t* pixels, const StillMetadata* metadata)
{
    if (width <= 0 || height <= 0 || !pixels)
        return -2;
    // The encoder reads the rows where they are, last row in memory (the top of
    // the picture) first, converting from blue-green-red itself.
    const std::size_t stride = ((static_cast<std::size_t>(width) * 3 + 3) / 4) * 4;
    std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(height));
    for (std::size_t r = 0; r < rows.size(); ++r)
        rows[r] = pixels + stride * (rows.size() - 1 - r);
    return WriteJpegRows(path, width, rows, metadata);
}

int WriteJpegRows(const std::string& path, int width, const std::vector<const std::uint8_t*>& pixelRows,
    const StillMetadata* metadata)
{
    const int height = static_cast<int>(pixelRows.size());
    if (width <= 0 || height <= 0
        || std::any_of(pixelRows.begin(), pixelRows.end(), [](const std::uint8_t* row) { return !row; }))
        return -2;
    // Made before the encoder starts: nothing with a destructor may be created
    // between setjmp and the end of the encode.
    const std::string exif = metadata ? MakeStillExif(*metadata, width, height) : std::string();
    if (metadata && exif.empty())
        platform::OutputDebugString("the picture " + path + " is written without its Exif block");
    const std::string xmp = metadata ? MakeStillXmp(*metadata) : std::string();
    if (metadata && metadata->scale && xmp.empty())
        platform::OutputDebugString("the picture " + path + " is written without its XMP packet");
    const std::string xmpBody = xmp.empty() ? std::string() : kXmpIdentifier + xmp;
    // The scale as the JFIF header's density in dots per centimetre, when both
    // fit its 16-bit fields; else the header stays the plain one (no unit,
    // square pixels) and Exif and XMP carry the scale alone.
    const JfifDensity density = DensityFor(metadata);
    // A new picture never replaces a file: when its name has been taken since it
    // was chosen, the picture is not stored.
    platform::AtomicFile file(path, platform::Publish::NoClobber);
    if (!file.Open()) {
        const int error = errno;
        platform::OutputDebugString("cannot create a file for " + path + ": " + std::strerror(error));
        return IsDiskFull(error) ? -3 : -1;
    }

    // libjpeg's rows are not const, though the encoder only reads them.
    std::vector<JSAMPROW> rows(pixelRows.size());
    for (std::size_t r = 0; r < rows.size(); ++r)
        rows[r] = const_cast<JSAMPROW>(pixelRows[r]);

    MemoryDestination dest {};
    dest.capacity = FirstCapacity(width, height);
    dest.buffer.reset(new (std::nothrow) JOCTET[dest.capacity]);
    if (!dest.buffer)
        return -2;
    dest.pub.init_destination = StartMemory;
    dest.pub.empty_output_buffer = GrowMemory;
    dest.pub.term_destination = EndMemory;

    // Everything with a destructor exists before setjmp; a libjpeg error jumps back
    // here, the compression object is destroyed and the temporary file removed.
    platform::JpegErrorHandler errors;
    jpeg_compress_struct cinfo {};
    cinfo.err = platform::InstallJpegErrorHandler(errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        file.Discard();
        return -2;
    }
    jpeg_create_compress(&cinfo);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    cinfo.dest = &dest.pub;
    jpeg_set_quality(&cinfo, 50, TRUE);
    if (density.set) {
        cinfo.density_unit = 2; // dots per centimetre
        cinfo.X_density = density.x;
        cinfo.Y_density = density.y;
    }
    jpeg_start_compress(&cinfo, TRUE);
    // Between the JFIF header and the tables: the image data is not affected.
    if (!exif.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
            static_cast<unsigned int>(exif.size()));
    if (!xmpBody.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(xmpBody.data()),
            static_cast<unsigned int>(xmpBody.size()));
    while (cinfo.next_scanline < cinfo.image_height)
        jpeg_write_scanlines(
            &cinfo, rows.data() + cinfo.next_scanline, cinfo.image_height - cinfo.next_scanline);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);

    // The whole file in one write, past the stream's small buffer.
    const std::size_t size = dest.Size();
    if (std::setvbuf(file.Stream(), nullptr, _IONBF, 0) != 0
        || std::fwrite(dest.buffer.get(), 1, size, file.Stream()) != size || !file.Commit()) {
        const int error = errno;
        platform::OutputDebugString("cannot write " + path + ": " + std::strerror(error));
        return IsDiskFull(error) ? -3 : -2;
    }
    return 0;
}

} // namespace store
