#pragma once
// A JPEG picture at 1/8 of its size from the DC coefficients alone: each pixel is
// the mean of one 8 x 8 block, which is what libjpeg's decode at scale 1/8 makes
// of it. For pictures whose full decode would not fit the memory a decode may
// take: a progressive picture (or any of several scans) makes libjpeg hold every
// coefficient of the whole picture, 128 bytes a block, while this decoder keeps
// two bytes a block and the picture it makes. The DC scans are decoded, the AC
// scans of a progressive file passed over up to their next marker (a sequential
// scan's AC terms are read past, code by code).
//
// Huffman-coded 8-bit frames (SOF0, SOF1, SOF2) with 1 (grey), 3 (YCbCr, or RGB
// by Adobe's transform 0 or the component ids R, G, B) or 4 components (CMYK or
// YCCK), colours guessed the way libjpeg guesses them. The picture is libjpeg's
// to the bit where libjpeg uses the block means alone: grey, 4:4:4, 4:2:2, 4:4:0,
// 4:1:1, CMYK. For a component at half resolution both ways (4:2:0 chroma, and
// YCCK's), libjpeg's 1/8 decode takes detail inside the 16 x 16 square from the
// AC terms; here it is interpolated between neighbouring means, which keeps soft
// colours within a few levels but not a hard colour edge inside the square.
//
// Any bytes may come: every read is bounds-checked, a cut-off or corrupt scan
// leaves the blocks it did not reach as they were (grey before the first scan),
// as libjpeg does, and a file whose structure is broken gives a null image.
// Reentrant: no state outside the call.
#include <QImage>

#include <cstdint>
#include <cstdio>
#include <string>

namespace store {

struct DcDecodeLimits {
    std::uint64_t maxPixels = 0; // of the picture made
    std::uint64_t maxBytes = 0; // the DC planes and the picture together
    int maxScans = 0; // scans in the file; a file with more is refused
};

// The picture of a JPEG file read from the stream's current position, which is
// the start of the file; ceil(width / 8) x ceil(height / 8) pixels in
// QImage::Format_RGB32. Null when the file is no such picture or exceeds limits.
QImage DecodeJpegDc(std::FILE* file, const DcDecodeLimits& limits);
// The same from the file's bytes in memory.
QImage DecodeJpegDc(const std::string& bytes, const DcDecodeLimits& limits);

// One row of CMYK samples to RGB32. Adobe's CMYK files (the usual kind, and what
// libjpeg writes with its Adobe marker) store inverted inks; others plain inks.
void CmykRowToRgb32(const std::uint8_t* in, QRgb* out, int width, bool inverted);

} // namespace store
