#pragma once
// A clip's frame times on the grid of its frame rate. A camera's frames come a
// little early or late (the USB bus, a busy machine: 0, 37, 75, 114, 137 ms at
// 30 fps), and two frames closer than a frame interval make players and checkers
// report times that go backwards once they count in frames. Each frame is put
// on the grid point nearest to its own time, counted from the clip's first
// frame: the clip keeps the speed it was recorded at, a frame the camera or the
// encoder dropped stays a gap, and no two frames share a point: a frame whose
// point is taken goes to the next one, and is left out when that would put it
// more than one point past its own (a camera faster than its rate would
// otherwise make the clip run ever later than the clock).
#include <cstdint>

namespace media {

class FrameGrid {
public:
    // fpsNumerator / fpsDenominator frames a second; without a rate (0), frame
    // times are kept as they come but still rise from frame to frame.
    FrameGrid(int fpsNumerator, int fpsDenominator);

    // Whether a frame that came at timeNs (frames in their order) is kept, and
    // its time (ns) in the clip then.
    bool Place(std::uint64_t timeNs, std::uint64_t& placedNs);
    // Nanoseconds of one interval (0 without a rate).
    std::uint64_t IntervalNs() const;

private:
    std::uint64_t PointTime(std::uint64_t point) const;

    std::uint64_t m_numerator;
    std::uint64_t m_denominator;
    bool m_started = false;
    std::uint64_t m_firstNs = 0;
    std::uint64_t m_lastPoint = 0; // of the frame before
    std::uint64_t m_lastNs = 0;
};

} // namespace media
