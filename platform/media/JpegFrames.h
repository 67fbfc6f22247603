#pragma once
// Camera frames in JPEG (MJPG cameras), decoded with libjpeg-turbo straight into
// the rows the caller hands over: at full size for a still, or reduced by the
// decoder's own scaling (a multiple of 1/8) for the live view, which then decodes
// and converts only the pixels it shows.
//
// A frame is decoded only when it has the size the stream announced. A frame that
// is not a JPEG picture, is damaged beyond decoding, or is cut short (a camera's
// truncated frame) is refused as a whole: the caller skips it, as GStreamer's
// jpegdec drops such frames. Smaller damage that libjpeg decodes through (a bad
// code in the entropy data) still gives a picture, as it does with jpegdec.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace media {

// Where decoded rows go: the first row at rows, the next stride bytes further
// (negative for bottom-up rows), each row width pixels of BGRX (4 bytes) or BGR
// (3 bytes; the bytes after them are left alone).
struct JpegTarget {
    enum class Layout { Bgrx, Bgr };
    std::uint8_t* rows = nullptr;
    std::ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;
    Layout layout = Layout::Bgrx;
};

// The largest reduction the live view may decode at, in eighths (8: full size,
// 4: half, 2: quarter, 1: an eighth), whose picture still covers wanted; full
// size when wanted is empty or not smaller than the frame.
int CoveringEighths(int width, int height, int wantedWidth, int wantedHeight);
// A frame length at that reduction, rounded up as libjpeg does.
int ScaledLength(int length, int eighths);

// Whether the bytes look like a whole JPEG frame: the start-of-image marker first
// and an end-of-image marker after it (cameras may pad frames after it). A frame
// cut short fails; cheap enough for every frame.
bool LooksComplete(const std::uint8_t* data, std::size_t size);

class JpegFrameDecoder {
public:
    JpegFrameDecoder();
    ~JpegFrameDecoder();
    JpegFrameDecoder(const JpegFrameDecoder&) = delete;
    JpegFrameDecoder& operator=(const JpegFrameDecoder&) = delete;

    // Decodes a width x height frame reduced to eighths/8 into target, whose size
    // must be the reduced size. False when the frame is refused (see above); the
    // target's rows may then be partly written.
    bool Decode(const std::uint8_t* data, std::size_t size, int width, int height, int eighths,
        const JpegTarget& target);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace media
