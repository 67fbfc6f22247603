/*
 * Builds JPEG test files with libjpeg from a colour function and a layout: encoding, sampling,
 * scan script, restarts, quality and table precision. It decodes files back with libjpeg at a
 * chosen scale, and it reads or edits marker segments directly in the bytes. Encode and Decode
 * share one error pattern: libjpeg's error exit longjmps back to a setjmp in the same function,
 * which destroys the codec object and returns false, and libjpeg's messages are silenced. The
 * public wrappers own the FILE*: they open it, pass it to Encode or Decode, and close it.
 * ReadJpegMarkers walks the segments after the start marker and stops at the first scan, which it
 * counts together with all later scans.
 */
#include "tests/store/JpegTestKit.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace storetest {

namespace {

    // pub must stay the first member: Jump casts the jpeg_error_mgr pointer it gets from libjpeg
    // back to an Errors.
    struct Errors {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
    };

    [[noreturn]] void Jump(j_common_ptr cinfo)
    {
        // Returns to the setjmp in Encode or Decode. The Errors lives in that function's frame, so
        // the jump buffer is still valid.
        std::longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1);
    }

    // Drops libjpeg's warnings and messages, so corrupt and cut-off inputs print nothing.
    void Quiet(j_common_ptr) { }

    // A quantization segment stores its 64 values in zigzag order. ReadJpegMarkers puts the k-th
    // stored value at table[kZigzagToNatural[k]], so its tables come out row by row.
    const int kZigzagToNatural[64] = { 0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33,
        40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37,
        44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63 };

    // row and script belong to the caller's frame, outside the span a longjmp unwinds, so an error
    // exit never skips their destructors. cinfo.scan_info points into script until compression
    // ends.
    bool Encode(std::FILE* file, int width, int height, const std::function<Rgb(int, int)>& colour,
        const JpegLayout& layout, std::vector<JSAMPLE>& row, std::vector<jpeg_scan_info>& script)
    {
        const Encoding encoding = layout.encoding;
        Errors errors;
        jpeg_compress_struct cinfo {};
        cinfo.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = Jump;
        errors.pub.output_message = Quiet;
        if (setjmp(errors.jump)) {
            jpeg_destroy_compress(&cinfo);
            return false;
        }
        jpeg_create_compress(&cinfo);
        cinfo.image_width = static_cast<JDIMENSION>(width);
        cinfo.image_height = static_cast<JDIMENSION>(height);
        const bool inks = encoding == Encoding::Cmyk || encoding == Encoding::Ycck;
        const bool gray = encoding == Encoding::Gray;
        // (AdobeRgb is RGB in, marked as RGB in the file.)
        cinfo.input_components = inks ? 4 : gray ? 1 : 3;
        cinfo.in_color_space = inks ? JCS_CMYK : gray ? JCS_GRAYSCALE : JCS_RGB;
        // jpeg_set_defaults depends on in_color_space, so it runs after that is set and before the
        // colour space and quality overrides.
        jpeg_set_defaults(&cinfo);
        if (encoding == Encoding::Ycck)
            jpeg_set_colorspace(&cinfo, JCS_YCCK);
        if (encoding == Encoding::AdobeRgb)
            jpeg_set_colorspace(&cinfo, JCS_RGB);
        // With force_baseline TRUE, libjpeg clamps table entries to 255. FALSE lets quality 2 give
        // larger entries, stored as 16-bit values.
        jpeg_set_quality(&cinfo, layout.quality, layout.eightBitTables ? TRUE : FALSE);
        // The first component gets the given factors and all others get 1 x 1. With lumaH = 0
        // libjpeg's defaults stay.
        if (layout.lumaH > 0) {
            for (int c = 0; c < cinfo.num_components; ++c) {
                cinfo.comp_info[c].h_samp_factor = c == 0 ? layout.lumaH : 1;
                cinfo.comp_info[c].v_samp_factor = c == 0 ? layout.lumaV : 1;
            }
        }
        // An explicit scan script takes precedence over the progressive flag.
        if (!layout.scans.empty()) {
            script.clear();
            for (const ScanSpec& s : layout.scans) {
                jpeg_scan_info scan {};
                scan.comps_in_scan = static_cast<int>(s.components.size());
                for (std::size_t i = 0; i < s.components.size() && i < MAX_COMPS_IN_SCAN; ++i)
                    scan.component_index[i] = s.components[i];
                scan.Ss = s.ss;
                scan.Se = s.se;
                scan.Ah = s.ah;
                scan.Al = s.al;
                script.push_back(scan);
            }
            cinfo.scan_info = script.data();
            cinfo.num_scans = static_cast<int>(script.size());
        } else if (layout.progressive || encoding == Encoding::Progressive) {
            jpeg_simple_progression(&cinfo);
        }
        if (encoding == Encoding::Arithmetic)
            cinfo.arith_code = TRUE;
        cinfo.restart_interval = static_cast<unsigned int>(layout.restartInterval);
        jpeg_stdio_dest(&cinfo, file);
        jpeg_start_compress(&cinfo, TRUE);
        row.resize(static_cast<std::size_t>(width) * 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Rgb c = colour(x, y);
                if (inks) {
                    // Plain inks from RGB, stored inverted (Adobe).
                    const int k = 255 - std::max({ c.r, c.g, c.b });
                    const int cyan = k == 255 ? 0 : (255 - c.r - k) * 255 / (255 - k);
                    const int magenta = k == 255 ? 0 : (255 - c.g - k) * 255 / (255 - k);
                    const int yellow = k == 255 ? 0 : (255 - c.b - k) * 255 / (255 - k);
                    JSAMPLE* p = &row[static_cast<std::size_t>(x) * 4];
                    p[0] = static_cast<JSAMPLE>(255 - cyan);
                    p[1] = static_cast<JSAMPLE>(255 - magenta);
                    p[2] = static_cast<JSAMPLE>(255 - yellow);
                    p[3] = static_cast<JSAMPLE>(255 - k);
                } else if (gray) {
                    // Grey is the plain mean of the three channels.
                    row[static_cast<std::size_t>(x)] = static_cast<JSAMPLE>((c.r + c.g + c.b) / 3);
                } else {
                    JSAMPLE* p = &row[static_cast<std::size_t>(x) * 3];
                    p[0] = static_cast<JSAMPLE>(c.r);
                    p[1] = static_cast<JSAMPLE>(c.g);
                    p[2] = static_cast<JSAMPLE>(c.b);
                }
            }
            JSAMPROW rows[1] = { row.data() };
            jpeg_write_scanlines(&cinfo, rows, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        return true;
    }

    bool Decode(std::FILE* file, int eighths, bool blockSmoothing, Decoded& out)
    {
        Errors errors;
        jpeg_decompress_struct cinfo {};
        cinfo.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = Jump;
        errors.pub.output_message = Quiet;
        if (setjmp(errors.jump)) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, file);
        jpeg_read_header(&cinfo, TRUE);
        const bool inks = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
        // CMYK and YCCK files come out as four-channel CMYK; all others, grey included, come out
        // as three-channel RGB.
        cinfo.out_color_space = inks ? JCS_CMYK : JCS_RGB;
        cinfo.scale_num = static_cast<unsigned int>(eighths);
        cinfo.scale_denom = 8;
        cinfo.do_block_smoothing = blockSmoothing ? TRUE : FALSE;
        // saw_Adobe_marker is known only after jpeg_read_header has parsed the markers. The flag
        // is passed on to the ink conversion.
        out.adobe = cinfo.saw_Adobe_marker;
        jpeg_start_decompress(&cinfo);
        out.width = static_cast<int>(cinfo.output_width);
        out.height = static_cast<int>(cinfo.output_height);
        const int channels = inks ? 4 : 3;
        std::vector<std::uint8_t>& samples = inks ? out.cmyk : out.rgb;
        // output_width and output_height are set by jpeg_start_decompress from the scale, so the
        // buffer is sized only after that call.
        samples.resize(static_cast<std::size_t>(out.width) * out.height * channels);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = &samples[static_cast<std::size_t>(cinfo.output_scanline) * out.width * channels];
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        return true;
    }

    int Be16(const std::string& b, std::size_t at)
    {
        return (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
    }

} // namespace

// Three bytes a pixel, rounded up to a multiple of 4: width 5 gives 15 bytes, so the stride is 16.
std::size_t FrameStride(int width) { return (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4; }

// Rows are stored bottom-up in blue, green, red order. Padding bytes keep the fill value.
std::vector<std::uint8_t> MakeFrame(int width, int height, const std::function<Rgb(int, int)>& colour)
{
    const std::size_t stride = FrameStride(width);
    std::vector<std::uint8_t> frame(stride * static_cast<std::size_t>(height), 0xEE);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = &frame[stride * static_cast<std::size_t>(height - 1 - y)];
        for (int x = 0; x < width; ++x) {
            const Rgb c = colour(x, y);
            row[x * 3 + 0] = static_cast<std::uint8_t>(c.b);
            row[x * 3 + 1] = static_cast<std::uint8_t>(c.g);
            row[x * 3 + 2] = static_cast<std::uint8_t>(c.r);
        }
    }
    return frame;
}

Rgb Decoded::At(int x, int y) const
{
    // Reads only the RGB samples. For CMYK files rgb stays empty, so At is meant for non-ink
    // decodes.
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return Rgb { p[0], p[1], p[2] };
}

Decoded DecodeJpegFile(const std::string& path, int eighths, bool blockSmoothing)
{
    Decoded out;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return out;
    // ok is false when the file cannot be opened or libjpeg fails. Width, height and samples may
    // then be partly filled.
    out.ok = Decode(file, eighths, blockSmoothing, out);
    std::fclose(file);
    return out;
}

bool EncodeJpegFile(const std::string& path, int width, int height,
    const std::function<Rgb(int, int)>& colour, Encoding encoding, int quality)
{
    JpegLayout layout;
    layout.encoding = encoding;
    layout.quality = quality;
    return EncodeJpegFile(path, width, height, colour, layout);
}

bool EncodeJpegFile(const std::string& path, int width, int height,
    const std::function<Rgb(int, int)>& colour, const JpegLayout& layout)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::vector<JSAMPLE> row;
    std::vector<jpeg_scan_info> script;
    const bool ok = Encode(file, width, height, colour, layout, row, script);
    // fclose's result counts, so a failed flush of the written file also reports failure.
    return std::fclose(file) == 0 && ok;
}

// Component indices run 0..2, so this script suits three-component encodings only.
std::vector<ScanSpec> DcApartRefined()
{
    return {
        { { 0 }, 0, 0, 0, 2 },
        { { 1 }, 0, 0, 0, 2 },
        { { 2 }, 0, 0, 0, 2 },
        { { 0 }, 1, 63, 0, 0 },
        { { 1 }, 1, 63, 0, 0 },
        { { 2 }, 1, 63, 0, 0 },
        { { 0, 1, 2 }, 0, 0, 2, 1 },
        { { 0, 1, 2 }, 0, 0, 1, 0 },
    };
}

std::vector<ScanSpec> ScanPerComponent()
{
    return {
        { { 0 }, 0, 63, 0, 0 },
        { { 1 }, 0, 63, 0, 0 },
        { { 2 }, 0, 63, 0, 0 },
    };
}

JpegMarkers ReadJpegMarkers(const std::string& b)
{
    JpegMarkers m;
    // Anything that does not start with 0xFF 0xD8 and hold at least 4 bytes returns the default
    // JpegMarkers, with valid false.
    if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0xFF || static_cast<unsigned char>(b[1]) != 0xD8)
        return m;
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (static_cast<unsigned char>(b[at]) != 0xFF)
            return m;
        const int marker = static_cast<unsigned char>(b[at + 1]);
        const int length = Be16(b, at + 2);
        const std::size_t body = at + 4;
        // A segment that runs past the end, or a byte other than 0xFF where a marker should be,
        // ends the walk with valid still false.
        if (body + length - 2 > b.size())
            return m;
        // After the JFIF identifier, units are at body + 7 and the X and Y densities at body + 8
        // and body + 10.
        if (marker == 0xE0 && length >= 16 && b.compare(body, 5, std::string("JFIF\0", 5)) == 0) {
            m.jfif = true;
            m.jfifUnits = static_cast<unsigned char>(b[body + 7]);
            m.jfifXDensity = Be16(b, body + 8);
            m.jfifYDensity = Be16(b, body + 10);
        } else if (marker == 0xDB) {
            // One segment can hold several tables. Each takes 1 + 64 bytes, or 1 + 128 when its
            // precision nibble is non-zero.
            for (std::size_t p = body; p < body + length - 2;) {
                const int precision = static_cast<unsigned char>(b[p]) >> 4;
                const int id = static_cast<unsigned char>(b[p]) & 15;
                std::vector<int> table(64);
                for (int k = 0; k < 64; ++k)
                    table[kZigzagToNatural[k]]
                        = precision ? Be16(b, p + 1 + 2 * k) : static_cast<unsigned char>(b[p + 1 + k]);
                // The list grows to fit the table id, so ids that do not appear leave empty
                // entries.
                if (m.quantTables.size() <= static_cast<std::size_t>(id))
                    m.quantTables.resize(id + 1);
                m.quantTables[id] = table;
                p += 1 + (precision ? 128 : 64);
            }
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            m.frameMarkers.push_back(marker);
            m.height = Be16(b, body + 1);
            m.width = Be16(b, body + 3);
            const int components = static_cast<unsigned char>(b[body + 5]);
            for (int c = 0; c < components; ++c) {
                // Each component's sampling byte holds the horizontal factor in its high nibble
                // and the vertical factor in its low nibble.
                const int hv = static_cast<unsigned char>(b[body + 6 + 3 * c + 1]);
                m.sampling.emplace_back(hv >> 4, hv & 15);
            }
        } else if (marker == 0xDD) {
            m.restartInterval = Be16(b, body);
        } else if (marker == 0xDA) {
            // Entropy-coded data stuffs every 0xFF byte, so these are all scans.
            for (std::size_t p = at; (p = b.find("\xFF\xDA", p)) != std::string::npos; p += 2)
                ++m.scans;
            m.valid = true;
            return m; // entropy-coded data follows
        }
        at = body + length - 2;
    }
    return m;
}

std::string WithClaimedSize(const std::string& jpeg, int width, int height)
{
    std::string bytes = jpeg;
    // Patches only the first 0xFF 0xC0 frame. Files without one give an empty string.
    const std::size_t sof = bytes.find("\xFF\xC0");
    if (sof == std::string::npos)
        return std::string();
    bytes[sof + 5] = static_cast<char>(height >> 8);
    bytes[sof + 6] = static_cast<char>(height & 255);
    bytes[sof + 7] = static_cast<char>(width >> 8);
    bytes[sof + 8] = static_cast<char>(width & 255);
    return bytes;
}

std::string WithExtraScans(const std::string& jpeg, int extra)
{
    // Inserts before the last end marker found by searching. A file without one gives an empty
    // string.
    const std::size_t end = jpeg.rfind("\xFF\xD9");
    if (end == std::string::npos)
        return std::string();
    const std::string scan("\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x10", 10);
    std::string bytes = jpeg.substr(0, end);
    for (int i = 0; i < extra; ++i)
        bytes += scan;
    return bytes + jpeg.substr(end);
}

} // namespace storetest
