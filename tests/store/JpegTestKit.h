#pragma once
// Test helpers for the store: synthetic frames in the capture layout, JPEG files
// made and read back with libjpeg, and a look at a file's markers.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace storetest {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// A frame in the capture layout: blue-green-red, rows padded to 4 bytes, bottom
// row first. colour(x, y) gives the pixel with y counted from the top.
std::vector<std::uint8_t> MakeFrame(int width, int height, const std::function<Rgb(int x, int y)>& colour);
std::size_t FrameStride(int width);

// A decoded picture, top row first, three bytes per pixel; a CMYK or YCCK file
// gives libjpeg's four ink samples per pixel in cmyk instead.
struct Decoded {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> cmyk;
    bool adobe = false; // the file has Adobe's marker (its inks are stored inverted)
    Rgb At(int x, int y) const;
};
// libjpeg's decode at scale eighths/8, with its default settings otherwise;
// blockSmoothing false turns off its guess at coefficients a cut-off
// progressive file lacks.
Decoded DecodeJpegFile(const std::string& path, int eighths = 8, bool blockSmoothing = true);

enum class Encoding { Baseline, Progressive, Arithmetic, Cmyk, Ycck, Gray, AdobeRgb };
// Writes a picture (top row first) with the given encoding; CMYK and YCCK files
// carry inverted inks as Adobe's files do, AdobeRgb is RGB samples marked with
// Adobe's transform 0.
bool EncodeJpegFile(const std::string& path, int width, int height,
    const std::function<Rgb(int x, int y)>& colour, Encoding encoding, int quality = 90);

// A real baseline JPEG whose frame header claims another size.
std::string WithClaimedSize(const std::string& jpeg, int width, int height);
// A real progressive JPEG with `extra` more scans before its end, each an empty
// refinement of the first component's DC (harmless, but each one a pass over
// every block).
std::string WithExtraScans(const std::string& jpeg, int extra);

// One scan of a scan script: components by index, the band of coefficients
// (ss..se in zigzag order) and the successive approximation bits (ah, al).
struct ScanSpec {
    std::vector<int> components;
    int ss = 0, se = 0, ah = 0, al = 0;
};

// Scripts for three components. DcApartRefined: each component's DC terms in a
// scan of their own but for their last two bits, which two interleaved
// refinements add, and each component's AC terms in one scan. ScanPerComponent:
// sequential, each component whole in a scan of its own.
std::vector<ScanSpec> DcApartRefined();
std::vector<ScanSpec> ScanPerComponent();

// How a file is laid out beyond its colours.
struct JpegLayout {
    Encoding encoding = Encoding::Baseline;
    bool progressive = false; // libjpeg's simple progression (also for Encoding::Progressive)
    int quality = 90;
    bool eightBitTables = true; // false lets a low quality give 16-bit quantizers
    int lumaH = 0, lumaV = 0; // sampling of the first component, the others 1 x 1; 0: libjpeg's default
    std::vector<ScanSpec> scans; // a script of its own (progressive when a scan is not a whole block)
    int restartInterval = 0; // MCUs between restart markers
};
bool EncodeJpegFile(const std::string& path, int width, int height,
    const std::function<Rgb(int x, int y)>& colour, const JpegLayout& layout);

// What the markers before the first scan say.
struct JpegMarkers {
    bool valid = false;
    bool jfif = false;
    int jfifUnits = -1, jfifXDensity = -1, jfifYDensity = -1;
    std::vector<int> frameMarkers; // 0xC0 for baseline ...
    int width = 0, height = 0;
    std::vector<std::pair<int, int>> sampling; // per component (h, v)
    std::vector<std::vector<int>> quantTables; // natural order, by table id
    int restartInterval = 0;
    int scans = 0;
};
JpegMarkers ReadJpegMarkers(const std::string& bytes);

} // namespace storetest
