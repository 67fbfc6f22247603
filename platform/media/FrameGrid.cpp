/*
 * Snaps frame times to a frame-rate grid counted from the first frame; Place needs frames in
 * arrival order, as it keeps the first time and the last point used.
 */
#include "platform/media/FrameGrid.h"

#include <gst/gst.h>

namespace media {

// A non-positive numerator or denominator means no rate (0/1), so Place only keeps times rising.
FrameGrid::FrameGrid(int fpsNumerator, int fpsDenominator)
    : m_numerator(fpsNumerator > 0 && fpsDenominator > 0 ? std::uint64_t(fpsNumerator) : 0)
    , m_denominator(fpsNumerator > 0 && fpsDenominator > 0 ? std::uint64_t(fpsDenominator) : 1)
{
}

std::uint64_t FrameGrid::IntervalNs() const
{
    return m_numerator > 0 ? gst_util_uint64_scale_round(GST_SECOND, m_denominator, m_numerator) : 0;
}

std::uint64_t FrameGrid::PointTime(std::uint64_t point) const
{
    return m_firstNs + gst_util_uint64_scale_round(point, GST_SECOND * m_denominator, m_numerator);
}

bool FrameGrid::Place(std::uint64_t timeNs, std::uint64_t& placedNs)
{
    if (!m_started) {
        m_started = true;
        m_firstNs = m_lastNs = placedNs = timeNs;
        m_lastPoint = 0;
        return true;
    }
    if (m_numerator == 0) {
        m_lastNs = placedNs = timeNs > m_lastNs ? timeNs : m_lastNs + 1;
        return true;
    }
    const std::uint64_t own = timeNs > m_firstNs
        ? gst_util_uint64_scale_round(timeNs - m_firstNs, m_numerator, GST_SECOND * m_denominator)
        : 0;
    const std::uint64_t point = own > m_lastPoint ? own : m_lastPoint + 1;
    // At 30 fps with point 5 taken, a frame at 145 ms (own point 4) would need point 6, so it is
    // dropped.
    if (point > own + 1)
        return false;
    m_lastPoint = point;
    m_lastNs = placedNs = PointTime(point);
    return true;
}

} // namespace media
