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

// A decoded picture, top row first, three bytes per pixel.
struct Decoded {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    Rgb At(int x, int y) const;
};
Decoded DecodeJpegFile(const std::string& path);

enum class Encoding { Baseline, Progressive, Arithmetic, Cmyk, Ycck, Gray };
// Writes a picture (top row first) with the given encoding; CMYK and YCCK files
// carry inverted inks as Adobe's files do.
bool EncodeJpegFile(const std::string& path, int width, int height,
    const std::function<Rgb(int x, int y)>& colour, Encoding encoding, int quality = 90);

// A real baseline JPEG whose frame header claims another size.
std::string WithClaimedSize(const std::string& jpeg, int width, int height);
// A real progressive JPEG with `extra` more scans before its end, each an empty
// refinement of the first component's DC (harmless, but each one a pass over
// every block).
std::string WithExtraScans(const std::string& jpeg, int extra);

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
