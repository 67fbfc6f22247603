#pragma once
// The segments of a JPEG file's header, and edits that replace some of them while
// every other byte of the file stays where and what it was.
//
// A picture another camera or program made carries data the program does not
// understand (maker notes, calibration records, a second picture behind the first
// one's end). Editing one segment therefore means copying every other byte as it
// is: nothing is parsed and written again but the segment changed.
#include <cstddef>
#include <string>
#include <vector>

namespace store {

struct JpegSegment {
    int marker = 0; // the byte after 0xFF: 0xE0-0xEF application segments, 0xFE a comment
    std::size_t offset = 0; // of the 0xFF in front of the marker
    std::size_t size = 0; // of the whole segment, marker and length field included

    std::size_t BodyOffset() const { return offset + 4; }
    std::size_t BodySize() const { return size - 4; }
};

// The largest body a segment can hold (its length field counts itself).
constexpr std::size_t kMaxSegmentBody = 65533;

// The segments from the start-of-image marker up to (not including) the first
// start-of-scan. False when the file does not start as a JPEG, a segment runs
// past the end, or a marker without a length stands before the first scan.
bool ReadJpegSegments(const std::string& file, std::vector<JpegSegment>& segments);

// Whether a segment's body starts with the given bytes (an identifier such as
// "Exif\0\0" or the XMP namespace followed by its zero byte).
bool SegmentStartsWith(const std::string& file, const JpegSegment& segment, const std::string& prefix);

// One change to a file: the bytes [offset, offset + length) become bytes. A
// length of 0 inserts.
struct ByteEdit {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::string bytes;
};

// The file with the edits made; edits are sorted by offset and must not overlap.
// Every byte outside them is copied as it was.
std::string ApplyEdits(const std::string& file, std::vector<ByteEdit> edits);

// A whole segment (0xFF, marker, length, body); empty when the body is too large.
std::string MakeSegment(int marker, const std::string& body);

} // namespace store
