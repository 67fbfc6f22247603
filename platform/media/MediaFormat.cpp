/*
 * Maps the engine's video subtypes to GStreamer format names, FOURCCs and bit counts through one
 * table, and converts between format descriptions, caps and VIDEOINFOHEADER media types. FindRow
 * does the subtype lookups behind the per-subtype queries. MakeVideoMediaType combines those with
 * FrameInterval and DibStride into a media type. CapsForFormat builds caps that select a format,
 * and FormatFromStructure reads one caps structure back into a description, taking the top of
 * ranges and the highest rate of lists. IsJpegCaps and FrameSizeOfCaps look only at the caps'
 * first structure.
 */
#include "platform/media/MediaFormat.h"

#include <cstdlib>
#include <cstring>

namespace media {

namespace {

    // One table row: gstFormat is empty where no raw format name applies, and fourcc is 0 where
    // biCompression stays BI_RGB.
    struct SubtypeRow {
        Guid subtype;
        const char* gstFormat;
        std::uint32_t fourcc;
        int bitCount;
    };

    // Packs the characters with the first in the low byte, so 'Y','U','Y','2' gives 0x32595559.
    // Each char goes through unsigned char first, so a char above 127 cannot sign-extend into the
    // higher bytes.
    constexpr std::uint32_t MakeFourCC(char a, char b, char c, char d)
    {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(a))
            | (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8)
            | (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16)
            | (static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24);
    }

    // The engine's RGB24 and RGB32 are blue-green-red in memory: GStreamer's BGR/BGRx.
    const SubtypeRow kSubtypes[] = {
        { Guid::MEDIASUBTYPE_YUY2, "YUY2", MakeFourCC('Y', 'U', 'Y', '2'), 16 },
        { Guid::MEDIASUBTYPE_RGB24, "BGR", 0, 24 },
        { Guid::MEDIASUBTYPE_RGB32, "BGRx", 0, 32 },
        { Guid::MEDIASUBTYPE_NV12, "NV12", MakeFourCC('N', 'V', '1', '2'), 12 },
        { Guid::MEDIASUBTYPE_I420, "I420", MakeFourCC('I', '4', '2', '0'), 12 },
        { Guid::MEDIASUBTYPE_MJPG, "", MakeFourCC('M', 'J', 'P', 'G'), 24 },
    };

    // Linear search. It returns null for subtypes not in the table, such as MEDIASUBTYPE_Other and
    // Null, and each caller then falls back to its own default.
    const SubtypeRow* FindRow(Guid subtype)
    {
        for (const auto& row : kSubtypes)
            if (row.subtype == subtype)
                return &row;
        return nullptr;
    }

    // The highest rate a framerate field allows (a fraction, a list or a range).
    bool HighestRate(const GValue* value, int& num, int& den)
    {
        if (!value)
            return false;
        // A fixed fraction counts only with a positive denominator.
        if (GST_VALUE_HOLDS_FRACTION(value)) {
            num = gst_value_get_fraction_numerator(value);
            den = gst_value_get_fraction_denominator(value);
            return den > 0;
        }
        // A range is judged by its upper end.
        if (GST_VALUE_HOLDS_FRACTION_RANGE(value))
            return HighestRate(gst_value_get_fraction_range_max(value), num, den);
        // Candidates are compared by cross-multiplying in 64 bits, so 30/1 beats 25/1 with no
        // division and no int overflow. Entries that are not rates are skipped. The list fails
        // only when none of its entries is a rate.
        if (GST_VALUE_HOLDS_LIST(value)) {
            bool found = false;
            for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
                int n = 0, d = 1;
                if (!HighestRate(gst_value_list_get_value(value, i), n, d))
                    continue;
                if (!found || static_cast<gint64>(n) * den > static_cast<gint64>(num) * d) {
                    num = n;
                    den = d;
                    found = true;
                }
            }
            return found;
        }
        return false;
    }

    // Takes a fixed int, or the top of an int range (640 to 1920 gives 1920). A missing field or
    // any other type fails.
    bool IntField(const GstStructure* s, const char* name, int& out)
    {
        const GValue* value = gst_structure_get_value(s, name);
        if (!value)
            return false;
        if (G_VALUE_HOLDS_INT(value)) {
            out = g_value_get_int(value);
            return true;
        }
        if (GST_VALUE_HOLDS_INT_RANGE(value)) {
            out = gst_value_get_int_range_max(value);
            return true;
        }
        return false;
    }

} // namespace

// Returns "" for MJPG, whose row has no raw name, and for subtypes outside the table.
const char* GstFormatForSubtype(Guid subtype)
{
    const SubtypeRow* row = FindRow(subtype);
    return row ? row->gstFormat : "";
}

// Rows with an empty name are skipped, so this never returns MJPG. Names not in the table give
// MEDIASUBTYPE_Other.
Guid SubtypeForGstFormat(const std::string& format)
{
    for (const auto& row : kSubtypes)
        if (*row.gstFormat && format == row.gstFormat)
            return row.subtype;
    return Guid::MEDIASUBTYPE_Other;
}

// Table subtypes use their row's FOURCC. Other subtypes pack the first four characters of the raw
// name, padded with spaces, so "GRAY8" keeps "GRAY".
std::uint32_t FourCCForSubtype(Guid subtype, const std::string& rawFormat)
{
    if (const SubtypeRow* row = FindRow(subtype))
        return row->fourcc;
    char c[4] = { ' ', ' ', ' ', ' ' };
    for (std::size_t i = 0; i < 4 && i < rawFormat.size(); ++i)
        c[i] = rawFormat[i];
    return MakeFourCC(c[0], c[1], c[2], c[3]);
}

// Subtypes outside the table are counted as 16 bits per pixel.
int BitCountForSubtype(Guid subtype)
{
    const SubtypeRow* row = FindRow(subtype);
    return row ? row->bitCount : 16;
}

// A zero FOURCC is one of the RGB formats and is named from the subtype. Otherwise the bytes are
// read low first, and any byte outside printable ASCII becomes '?'.
std::string FourCCText(std::uint32_t fourcc, Guid subtype)
{
    if (fourcc == 0)
        return subtype == Guid::MEDIASUBTYPE_RGB32 ? "RGB32" : "RGB24";
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((fourcc >> (8 * i)) & 0xff);
        text += (c >= 32 && c < 127) ? c : '?';
    }
    return text;
}

// Multiplies 10,000,000 hundred-nanosecond units by den/num in 64 bits before dividing. So 30/1
// gives 333333, and 30000/1001 gives 333666.
std::int64_t FrameInterval(int fpsNumerator, int fpsDenominator)
{
    if (fpsNumerator <= 0 || fpsDenominator <= 0)
        return 0;
    return static_cast<std::int64_t>(10000000) * fpsDenominator / fpsNumerator;
}

AM_MEDIA_TYPE MakeVideoMediaType(const VideoFormatDesc& format)
{
    AM_MEDIA_TYPE mt;
    mt.majortype = Guid::MEDIATYPE_Video;
    mt.subtype = format.subtype;
    mt.formattype = Guid::FORMAT_VideoInfo;
    VIDEOINFOHEADER vih;
    vih.AvgTimePerFrame = FrameInterval(format.fpsNumerator, format.fpsDenominator);
    vih.bmiHeader.biWidth = format.width;
    vih.bmiHeader.biHeight = format.height;
    vih.bmiHeader.biBitCount = static_cast<std::uint16_t>(BitCountForSubtype(format.subtype));
    vih.bmiHeader.biCompression = FourCCForSubtype(format.subtype, format.rawFormat);
    // Image size is the 4-byte-padded stride times the row count, so 640x480 YUY2 has a stride of
    // 1280 and a size of 614400. The absolute height is used, so top-down formats get a positive
    // size.
    const std::int64_t size = DibStride(format.width, vih.bmiHeader.biBitCount) * std::abs(format.height);
    vih.bmiHeader.biSizeImage = static_cast<std::uint32_t>(size);
    // Bytes per frame times frames per second, in 64 bits. The 640x480 YUY2 frame at 333333 units
    // gives about 147 million bits per second. With a zero interval, dwBitRate stays 0.
    if (vih.AvgTimePerFrame > 0)
        vih.dwBitRate = static_cast<std::uint32_t>(size * 8 * 10000000 / vih.AvgTimePerFrame);
    // JPEG frames vary in size, so MJPG samples are marked variable and lSampleSize is 0.
    const bool compressed = format.subtype == Guid::MEDIASUBTYPE_MJPG;
    mt.bFixedSizeSamples = !compressed;
    mt.bTemporalCompression = false;
    mt.lSampleSize = compressed ? 0 : vih.bmiHeader.biSizeImage;
    mt.format = vih;
    return mt;
}

// Caps always carry a positive row count; a negative height only marks a top-down layout in the
// media type.
GstCapsPtr CapsForFormat(const VideoFormatDesc& format)
{
    const int height = std::abs(format.height);
    GstCaps* caps = nullptr;
    if (format.subtype == Guid::MEDIASUBTYPE_MJPG) {
        caps = gst_caps_new_simple(
            "image/jpeg", "width", G_TYPE_INT, format.width, "height", G_TYPE_INT, height, nullptr);
    } else {
        // MEDIASUBTYPE_Other carries the device's own raw name. A subtype with neither a table
        // name nor a raw name ends up with no caps.
        std::string raw = format.subtype == Guid::MEDIASUBTYPE_Other ? format.rawFormat
                                                                     : GstFormatForSubtype(format.subtype);
        if (raw.empty())
            return nullptr;
        caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, raw.c_str(), "width", G_TYPE_INT,
            format.width, "height", G_TYPE_INT, height, nullptr);
    }
    // The framerate is added only when both parts are positive. Without it, the caps leave the
    // rate open.
    if (format.fpsNumerator > 0 && format.fpsDenominator > 0)
        gst_caps_set_simple(
            caps, "framerate", GST_TYPE_FRACTION, format.fpsNumerator, format.fpsDenominator, nullptr);
    return GstCapsPtr(caps);
}

// Only image/jpeg, and video/x-raw with a format string, are accepted. When no framerate can be
// read, the description keeps its default of 30/1.
std::optional<VideoFormatDesc> FormatFromStructure(const GstStructure* s)
{
    VideoFormatDesc format;
    const char* name = gst_structure_get_name(s);
    if (std::strcmp(name, "image/jpeg") == 0) {
        format.subtype = Guid::MEDIASUBTYPE_MJPG;
    } else if (std::strcmp(name, "video/x-raw") == 0) {
        const char* raw = gst_structure_get_string(s, "format");
        if (!raw)
            return std::nullopt;
        format.rawFormat = raw;
        format.subtype = SubtypeForGstFormat(raw);
    } else {
        return std::nullopt;
    }
    if (!IntField(s, "width", format.width) || !IntField(s, "height", format.height) || format.width <= 0
        || format.height <= 0)
        return std::nullopt;
    int num = 0, den = 1;
    if (HighestRate(gst_structure_get_value(s, "framerate"), num, den)) {
        format.fpsNumerator = num;
        format.fpsDenominator = den;
    }
    return format;
}

// Empty and ANY caps count as not JPEG, and only the first structure is checked.
bool IsJpegCaps(GstCaps* caps)
{
    return caps && !gst_caps_is_empty(caps) && !gst_caps_is_any(caps)
        && gst_structure_has_name(gst_caps_get_structure(caps, 0), "image/jpeg");
}

// gst_structure_get_int reads only fixed ints. So caps whose size is a range give false here,
// where FormatFromStructure would take the range's top.
bool FrameSizeOfCaps(GstCaps* caps, int& width, int& height)
{
    if (!caps || gst_caps_is_empty(caps) || gst_caps_is_any(caps))
        return false;
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    return gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height)
        && width > 0 && height > 0;
}

} // namespace media
