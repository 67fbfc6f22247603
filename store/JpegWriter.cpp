// WriteJpegFile: a bottom-up blue-green-red pixel block to a quality-50 JFIF file.
#include "store/StillCapture.h"

#include "platform/DebugOut.h"
#include "platform/Files.h"
#include "store/JpegErrorHandler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace store {

int WriteJpegFile(const std::string& path, int width, int height, const std::uint8_t* pixels)
{
    if (width <= 0 || height <= 0 || !pixels)
        return -2;
    // A new picture never replaces a file: when its name has been taken since it
    // was chosen, the picture is not stored.
    platform::AtomicFile file(path, platform::Publish::NoClobber);
    if (!file.Open()) {
        platform::OutputDebugString("cannot create a file for " + path + ": " + std::strerror(errno));
        return -1;
    }

    const std::size_t stride = ((static_cast<std::size_t>(width) * 3 + 3) / 4) * 4;
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);

    // Everything with a destructor exists before setjmp; a libjpeg error jumps back
    // here, the compression object is destroyed and the temporary file removed.
    JpegErrorHandler errors;
    jpeg_compress_struct cinfo {};
    cinfo.err = InstallJpegErrorHandler(errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        file.Discard();
        return -2;
    }
    jpeg_create_compress(&cinfo);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_stdio_dest(&cinfo, file.Stream());
    jpeg_set_quality(&cinfo, 50, TRUE);
    jpeg_start_compress(&cinfo, TRUE);

    // The last row in memory is the top of the picture.
    const std::uint8_t* source = pixels + stride * static_cast<std::size_t>(height - 1);
    JSAMPROW rows[1] = { row.data() };
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPLE* out = row.data();
        for (int x = 0; x < width; ++x, source += 3, out += 3) {
            out[0] = source[2];
            out[1] = source[1];
            out[2] = source[0];
        }
        jpeg_write_scanlines(&cinfo, rows, 1);
        source -= static_cast<std::size_t>(width) * 3 + stride;
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    if (!file.Commit()) {
        platform::OutputDebugString("cannot write " + path + ": " + std::strerror(errno));
        return -2;
    }
    return 0;
}

} // namespace store
