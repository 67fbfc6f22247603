// The header segments of a JPEG file, and byte-range edits of the file.
#include "store/JpegSegments.h"

#include <algorithm>

namespace store {

namespace {

    // The start-of-scan marker: reading stops there, because the entropy-coded data after it is
    // not laid out as length-prefixed segments.
    constexpr int kSos = 0xDA;

    unsigned Byte(const std::string& file, std::size_t at) { return static_cast<unsigned char>(file[at]); }

} // namespace

bool ReadJpegSegments(const std::string& file, std::vector<JpegSegment>& segments)
{
    segments.clear();
    // Four bytes at least, beginning with the start-of-image marker 0xFF 0xD8.
    if (file.size() < 4 || Byte(file, 0) != 0xFF || Byte(file, 1) != 0xD8)
        return false;
    std::size_t at = 2;
    for (;;) {
        if (at + 2 > file.size() || Byte(file, at) != 0xFF)
            return false;
        // Fill bytes: any number of 0xFF in front of a marker.
        std::size_t markerAt = at + 1;
        while (markerAt < file.size() && Byte(file, markerAt) == 0xFF)
            ++markerAt;
        if (markerAt >= file.size())
            return false;
        const int marker = static_cast<int>(Byte(file, markerAt));
        if (marker == kSos)
            return true;
        // Markers without a length (TEM, RSTn, SOI, EOI) have no place here.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9))
            return false;
        if (markerAt + 3 > file.size())
            return false;
        // Big-endian, counting its own two bytes but not the marker: bytes 0x00 0x10 give 16, so
        // with the 0xFF and marker the segment is 18 bytes.
        const std::size_t length = Byte(file, markerAt + 1) << 8 | Byte(file, markerAt + 2);
        if (length < 2 || markerAt + 1 + length > file.size())
            return false;
        JpegSegment segment;
        segment.marker = marker;
        // The 0xFF just before the marker; any earlier fill bytes lie outside every segment, so
        // edits leave them in place.
        segment.offset = markerAt - 1;
        segment.size = 2 + length;
        segments.push_back(segment);
        at = markerAt + 1 + length;
    }
}

bool SegmentStartsWith(const std::string& file, const JpegSegment& segment, const std::string& prefix)
{
    return segment.BodySize() >= prefix.size()
        && file.compare(segment.BodyOffset(), prefix.size(), prefix) == 0;
}

std::string ApplyEdits(const std::string& file, std::vector<ByteEdit> edits)
{
    // Stable, so edits sharing an offset (two inserts, say) keep the order the caller gave them.
    std::stable_sort(
        edits.begin(), edits.end(), [](const ByteEdit& a, const ByteEdit& b) { return a.offset < b.offset; });
    std::string out;
    out.reserve(file.size() + 1024);
    std::size_t copied = 0;
    for (const ByteEdit& edit : edits) {
        // The untouched bytes between the previous edit's end and this edit's start.
        out.append(file, copied, edit.offset - copied);
        out += edit.bytes;
        copied = edit.offset + edit.length;
    }
    // Everything after the last edit, including any bytes behind the end-of-image marker.
    out.append(file, copied, std::string::npos);
    return out;
}

std::string MakeSegment(int marker, const std::string& body)
{
    // 65533 plus the two length bytes is 65535, the largest value the 16-bit field holds.
    if (body.size() > kMaxSegmentBody)
        return std::string();
    // A body of 10 bytes gives 12, written as 0x00 0x0C.
    const std::size_t length = body.size() + 2;
    std::string segment;
    segment.reserve(body.size() + 4);
    segment += '\xFF';
    segment += static_cast<char>(marker);
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xFF);
    segment += body;
    return segment;
}

} // namespace store
