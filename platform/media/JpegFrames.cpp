#include "platform/media/JpegFrames.h"

#include "platform/JpegErrors.h"
#include "platform/media/MediaLog.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
// After jpeglib.h, which it needs.

namespace media {

int CoveringEighths(int width, int height, int wantedWidth, int wantedHeight)
{
    if (wantedWidth <= 0 || wantedHeight <= 0)
        return 8;
    // The reductions libjpeg-turbo does with its fast (SIMD) inverse transforms.
    for (const int eighths : { 1, 2, 4 })
        if (ScaledLength(width, eighths) >= wantedWidth && ScaledLength(height, eighths) >= wantedHeight)
            return eighths;
    return 8;
}

int ScaledLength(int length, int eighths) { return (length * eighths + 7) / 8; }

bool LooksComplete(const std::uint8_t* data, std::size_t size)
{
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    // Searched from the end: it is near there in a whole frame. Inside the picture
    // data 0xFF is never followed by 0xD9, so a frame cut short has none there.
    for (std::size_t i = size - 1; i >= 3; --i)
        if (data[i] == 0xD9 && data[i - 1] == 0xFF)
            return true;
    return false;
}

// The decompressor, and its error manager: a fatal error jumps back to Decode, a
// warning that the data ran out marks the frame as cut short.
struct JpegFrameDecoder::State {
    platform::JpegErrorHandler errors;
    jpeg_decompress_struct cinfo;
};

JpegFrameDecoder::JpegFrameDecoder()
    : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    s.cinfo = jpeg_decompress_struct {};
    s.cinfo.err = platform::InstallJpegErrorHandler(s.errors, "camera JPEG frame");
    jpeg_create_decompress(&s.cinfo);
}

JpegFrameDecoder::~JpegFrameDecoder() { jpeg_destroy_decompress(&m_state->cinfo); }

bool JpegFrameDecoder::Decode(
    const std::uint8_t* data, std::size_t size, int width, int height, int eighths, const JpegTarget& target)
{
    if (!data || size == 0 || !target.rows || width <= 0 || height <= 0)
        return false;
    // Nothing with a destructor lives in this frame: a fatal error jumps back here.
    State* s = m_state.get();
    jpeg_decompress_struct* cinfo = &s->cinfo;
    if (setjmp(s->errors.jump)) {
        jpeg_abort_decompress(cinfo);
        return false;
    }
    platform::ResetJpegWarnings(s->errors);
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    // A frame of another size than the stream's would not fit the rows.
    if (cinfo->image_width != static_cast<JDIMENSION>(width)
        || cinfo->image_height != static_cast<JDIMENSION>(height)) {
        qCDebug(lcMedia) << "camera JPEG frame of" << cinfo->image_width << "x" << cinfo->image_height
                         << "in a stream of" << width << "x" << height;
        jpeg_abort_decompress(cinfo);
        return false;
    }
    cinfo->scale_num = static_cast<unsigned int>(eighths);
    cinfo->scale_denom = 8;
    cinfo->out_color_space = target.layout == JpegTarget::Layout::Bgrx ? JCS_EXT_BGRX : JCS_EXT_BGR;
    jpeg_calc_output_dimensions(cinfo);
    if (cinfo->output_width != static_cast<JDIMENSION>(target.width)
        || cinfo->output_height != static_cast<JDIMENSION>(target.height)) {
        jpeg_abort_decompress(cinfo);
        return false;
    }
    jpeg_start_decompress(cinfo);
    constexpr int kBatch = 4;
    JSAMPROW rows[kBatch];
    while (cinfo->output_scanline < cinfo->output_height && !s->errors.cutShort) {
        const int count = std::min<int>({ kBatch, std::max(1, cinfo->rec_outbuf_height),
            static_cast<int>(cinfo->output_height - cinfo->output_scanline) });
        for (int i = 0; i < count; ++i)
            rows[i] = target.rows + (static_cast<std::ptrdiff_t>(cinfo->output_scanline) + i) * target.stride;
        jpeg_read_scanlines(cinfo, rows, static_cast<JDIMENSION>(count));
    }
    const bool whole = !s->errors.cutShort;
    // What follows the last row (the end marker) is of no use here.
    jpeg_abort_decompress(cinfo);
    return whole;
}

} // namespace media
