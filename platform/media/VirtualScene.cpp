/*
 * Makes the virtual microscope's frames. Prepare sizes a base canvas in the frame's own YUY2 or
 * I420 packing, which SetBars fills from the captured test pattern or DrawMicrometer draws as a
 * specimen with a ruler. ApplyLook maps the base through brightness, contrast, saturation and
 * gamma tables into a second canvas, unless the look is the default one. Compose copies the right
 * window of a canvas into each frame, shifted by the micrometer's drift, then PasteClock stamps a
 * cached time strip drawn with a small stroke font. One mutex serialises SetLook, SetBars and
 * Compose, which come from different threads.
 */
#include "platform/media/VirtualScene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace media {

namespace {

    // --- a small stroke font for figures and the clock ---------------------------
    // Glyphs on a grid 4 units wide and 6 high (y down), as polylines; a point
    // alone is a dot.
    struct Glyph {
        char c;
        // Horizontal step in grid units: 6 for a digit (4 wide plus 2 of spacing), 3 for the colon
        // and the point.
        double advance;
        std::vector<std::vector<std::pair<double, double>>> strokes;
    };

    const std::vector<Glyph>& Glyphs()
    {
        static const std::vector<Glyph> glyphs = {
            { '0', 6,
                { { { 1, 0 }, { 3, 0 }, { 4, 1 }, { 4, 5 }, { 3, 6 }, { 1, 6 }, { 0, 5 }, { 0, 1 },
                    { 1, 0 } } } },
            { '1', 6, { { { 1, 1 }, { 2, 0 }, { 2, 6 } }, { { 1, 6 }, { 3, 6 } } } },
            { '2', 6, { { { 0, 1 }, { 1, 0 }, { 3, 0 }, { 4, 1 }, { 4, 2 }, { 0, 6 }, { 4, 6 } } } },
            { '3', 6,
                { { { 0, 0 }, { 4, 0 }, { 2, 2.5 }, { 3, 2.5 }, { 4, 3.5 }, { 4, 5 }, { 3, 6 }, { 1, 6 },
                    { 0, 5 } } } },
            { '4', 6, { { { 3, 6 }, { 3, 0 }, { 0, 4 }, { 4, 4 } } } },
            { '5', 6,
                { { { 4, 0 }, { 0, 0 }, { 0, 2.5 }, { 3, 2.5 }, { 4, 3.5 }, { 4, 5 }, { 3, 6 },
                    { 0, 6 } } } },
            { '6', 6,
                { { { 3.5, 0 }, { 1, 0 }, { 0, 1 }, { 0, 5 }, { 1, 6 }, { 3, 6 }, { 4, 5 }, { 4, 3.5 },
                    { 3, 2.5 }, { 0, 2.5 } } } },
            { '7', 6, { { { 0, 0 }, { 4, 0 }, { 1.5, 6 } } } },
            { '8', 6,
                { { { 1, 0 }, { 3, 0 }, { 4, 1 }, { 4, 2 }, { 3, 3 }, { 1, 3 }, { 0, 4 }, { 0, 5 }, { 1, 6 },
                    { 3, 6 }, { 4, 5 }, { 4, 4 }, { 3, 3 }, { 1, 3 }, { 0, 2 }, { 0, 1 }, { 1, 0 } } } },
            { '9', 6,
                { { { 4, 3.5 }, { 1, 3.5 }, { 0, 2.5 }, { 0, 1 }, { 1, 0 }, { 3, 0 }, { 4, 1 }, { 4, 5 },
                    { 3, 6 }, { 0.5, 6 } } } },
            { ':', 3, { { { 1, 1.8 } }, { { 1, 4.8 } } } },
            { '.', 3, { { { 1, 6 } } } },
        };
        return glyphs;
    }

    const Glyph* GlyphOf(char c)
    {
        for (const Glyph& g : Glyphs())
            if (g.c == c)
                return &g;
        return nullptr;
    }

    double TextAdvance(const std::string& text)
    {
        // For "10" the advances add to 12 units, and the trailing 2 of spacing is removed, giving
        // 10; text with no known glyph measures 0.
        double units = 0;
        for (char c : text)
            if (const Glyph* g = GlyphOf(c))
                units += g->advance;
        return units > 0 ? units - 2 : 0; // no spacing after the last glyph
    }

    double SegmentDistance(double px, double py, double ax, double ay, double bx, double by)
    {
        const double vx = bx - ax, vy = by - ay;
        const double len2 = vx * vx + vy * vy;
        // The point is projected onto the segment and the projection is clamped to its ends. A
        // segment of zero length gives t = 0, which is the distance to its start.
        double t = len2 > 0 ? ((px - ax) * vx + (py - ay) * vy) / len2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        const double dx = px - (ax + t * vx), dy = py - (ay + t * vy);
        return std::sqrt(dx * dx + dy * dy);
    }

    // Draws text into a coverage map (width x height, 0..1, kept at its maximum)
    // with its top-left corner at (x, y), scale pixels per unit, strokes
    // halfWidth pixels either side of their middle.
    void DrawText(std::vector<float>& coverage, int width, int height, const std::string& text, double x,
        double y, double scale, double halfWidth)
    {
        double left = x;
        for (char c : text) {
            const Glyph* g = GlyphOf(c);
            if (!g)
                continue;
            // Only a box around the current glyph is scanned: its 4-by-6 grid at this scale,
            // widened by the half width plus one pixel and clipped to the map.
            const int x0 = std::max(0, static_cast<int>(std::floor(left - halfWidth - 1)));
            const int x1 = std::min(width, static_cast<int>(std::ceil(left + 4 * scale + halfWidth + 1)));
            const int y0 = std::max(0, static_cast<int>(std::floor(y - halfWidth - 1)));
            const int y1 = std::min(height, static_cast<int>(std::ceil(y + 6 * scale + halfWidth + 1)));
            for (int py = y0; py < y1; ++py)
                for (int px = x0; px < x1; ++px) {
                    const double cx = px + 0.5, cy = py + 0.5;
                    double d = 1e9;
                    for (const auto& stroke : g->strokes) {
                        if (stroke.size() == 1) {
                            const double sx = left + stroke[0].first * scale,
                                         sy = y + stroke[0].second * scale;
                            // A lone point becomes a disc: the distance is reduced by 0.6 of the
                            // half width, so dots come out bolder than the strokes.
                            d = std::min(d, std::hypot(cx - sx, cy - sy) - halfWidth * 0.6);
                            continue;
                        }
                        for (std::size_t i = 1; i < stroke.size(); ++i)
                            d = std::min(d,
                                SegmentDistance(cx, cy, left + stroke[i - 1].first * scale,
                                    y + stroke[i - 1].second * scale, left + stroke[i].first * scale,
                                    y + stroke[i].second * scale));
                    }
                    // Pixels within halfWidth - 0.5 of a stroke are fully covered, and coverage
                    // falls to zero over the next pixel of distance, which gives an anti-aliased
                    // edge.
                    const float cover = static_cast<float>(std::clamp(halfWidth + 0.5 - d, 0.0, 1.0));
                    float& at = coverage[static_cast<std::size_t>(py) * static_cast<std::size_t>(width)
                        + static_cast<std::size_t>(px)];
                    // Coverage is kept at its maximum, so overlapping strokes and glyphs never add
                    // up beyond 1.
                    at = std::max(at, cover);
                }
            left += g->advance * scale;
        }
    }

    // A fixed sequence of numbers in [0, 1): the specimen is the same at every start.
    class Sequence {
    public:
        double Next()
        {
            m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
            // m_state >> 11 keeps the top 53 bits, and the division maps them into [0, 1), so the
            // result never reaches 1.
            return static_cast<double>(m_state >> 11) / 9007199254740992.0;
        }
        // Between(0, 2.999) can therefore never reach 3, which keeps the tint index below within 0
        // to 2.
        double Between(double a, double b) { return a + (b - a) * Next(); }

    private:
        std::uint64_t m_state = 0x5eed2026ull;
    };

    struct Colour {
        double r, g, b;
    };

    void Blend(Colour& c, const Colour& over, double alpha)
    {
        c.r += (over.r - c.r) * alpha;
        c.g += (over.g - c.g) * alpha;
        c.b += (over.b - c.b) * alpha;
    }

    // Overlap of [a0, a1) with the pixel [p, p + 1).
    double Overlap(int p, double a0, double a1)
    {
        // For example, pixel 3 and the span [2.5, 3.25) give min(3.25, 4) - max(2.5, 3) = 0.25.
        return std::clamp(std::min(a1, p + 1.0) - std::max(a0, double(p)), 0.0, 1.0);
    }

    // The frame is always 1600 µm wide, whatever its pixel width, so the specimen and the ruler
    // scale with the resolution.
    constexpr double kFieldWidthMicrons = 1600.0;

} // namespace

// For example, a width of 640 gives 2.5 µm per pixel; a width of 0 or less gives 0 instead of
// dividing.
double VirtualMicrometerMicronsPerPixel(int width) { return width > 0 ? kFieldWidthMicrons / width : 0.0; }

VirtualMicrometerRuler VirtualMicrometerTicks(int width, int height)
{
    VirtualMicrometerRuler ruler;
    if (width <= 0 || height <= 0)
        return ruler;
    const double pixelsPerMicron = width / kFieldWidthMicrons;
    // At a width of 640 (0.4 px/µm): zero at 120.5, one millimetre at 520.5, line width 2 *
    // floor(0.6) + 1 = 1. At 1920: 360.5, 1560.5 and 3. The +0.5 puts each line at a pixel's
    // centre, and the width is always odd.
    ruler.zeroX = std::floor(width * 3.0 / 16.0) + 0.5;
    ruler.oneMmX = ruler.zeroX + 1000.0 * pixelsPerMicron;
    ruler.lineY = std::floor(height / 2.0) + 0.5;
    ruler.lineWidth = 2 * static_cast<int>(std::floor(3.0 * pixelsPerMicron / 2.0)) + 1;
    return ruler;
}

void VirtualMicrometerDrift(GstClockTime t, int& dx, int& dy)
{
    // Two slow swings of different periods: the scene wanders and comes back.
    const double seconds = GST_CLOCK_TIME_IS_VALID(t) ? static_cast<double>(t) / GST_SECOND : 0.0;
    constexpr double kPi = 3.14159265358979323846;
    // Periods of 9 and 13 seconds; the rounded swing is doubled, so dx moves in even steps from -6
    // to 6 and dy from -4 to 4. Even offsets keep the half-width YUY2 and I420 chroma aligned in
    // Compose. An invalid time counts as 0 seconds.
    dx = 2 * static_cast<int>(std::lround(3.0 * std::sin(2 * kPi * seconds / 9.0)));
    dy = 2 * static_cast<int>(std::lround(2.0 * std::sin(2 * kPi * seconds / 13.0 + 1.0)));
}

VirtualFrameMaker::VirtualFrameMaker(VirtualScene scene)
    : m_scene(scene)
{
}

void VirtualFrameMaker::SetLook(const VirtualLook& look)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_look = look;
    m_lookDirty = true;
}

bool VirtualFrameMaker::Prepare(const GstVideoInfo& info)
{
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
    // Only YUY2 and I420 are drawn; for any other format Compose and SetBars do nothing.
    if (format != GST_VIDEO_FORMAT_YUY2 && format != GST_VIDEO_FORMAT_I420)
        return false;
    const int width = GST_VIDEO_INFO_WIDTH(&info), height = GST_VIDEO_INFO_HEIGHT(&info);
    if (format == m_format && width == m_frameWidth && height == m_frameHeight)
        return true;
    m_format = format;
    m_frameWidth = width;
    m_frameHeight = height;
    // A new format or size discards the base, so Compose refuses frames until the bars arrive
    // again; the micrometer is redrawn below at once.
    m_haveBase = false;
    m_lookDirty = true;
    m_clockHeight = 0; // the clock's cells are drawn again in this packing
    m_margin = m_scene == VirtualScene::Micrometer ? kVirtualMicrometerMaxDrift : 0;
    // The canvases are larger than the frame by m_margin on each side, which Compose uses as room
    // for the drift offset.
    const int cw = width + 2 * m_margin, ch = height + 2 * m_margin;
    auto shape = [&](Canvas& c, bool fill) {
        c.width = cw;
        c.height = ch;
        if (format == GST_VIDEO_FORMAT_YUY2) {
            c.planeCount = 1;
            // YUY2 packs two pixels in 4 bytes, so an odd width rounds up: a width of 641 gives a
            // stride of 321 * 4 = 1284. I420's chroma planes have half the width and height,
            // rounded up.
            c.planes[0].stride = (cw + 1) / 2 * 4;
            c.planes[0].rows = ch;
        } else {
            c.planeCount = 3;
            c.planes[0].stride = cw;
            c.planes[0].rows = ch;
            for (int p = 1; p < 3; ++p) {
                c.planes[p].stride = (cw + 1) / 2;
                c.planes[p].rows = (ch + 1) / 2;
            }
        }
        for (int p = 0; p < c.planeCount; ++p) {
            // The base starts as black: luma 16 and grey chroma 128 for I420, and all bytes 128
            // for YUY2.
            if (fill)
                c.planes[p].bytes.assign(
                    static_cast<std::size_t>(c.planes[p].stride) * static_cast<std::size_t>(c.planes[p].rows),
                    p == 0 && format != GST_VIDEO_FORMAT_YUY2 ? 16 : 128);
            else
                std::vector<std::uint8_t>().swap(c.planes[p].bytes);
        }
    };
    shape(m_base, true);
    shape(m_canvas, false); // made by ApplyLook when the look is not the neutral one
    if (m_scene == VirtualScene::Micrometer)
        DrawMicrometer(info);
    return true;
}

void VirtualFrameMaker::SetBars(GstBuffer* buffer, const GstVideoInfo& info)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Bars are taken only in the colour-bar scene, and only when Prepare accepts their format.
    if (m_scene != VirtualScene::ColourBars || !Prepare(info))
        return;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, const_cast<GstVideoInfo*>(&info), buffer, GST_MAP_READ))
        return;
    for (int p = 0; p < m_base.planeCount; ++p) {
        Plane& plane = m_base.planes[p];
        const auto* src = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
        const int srcStride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p);
        // The copy is limited to the smaller of the two row counts and strides; the absolute
        // stride allows a source stored bottom-up.
        const int rows = std::min(plane.rows, GST_VIDEO_FRAME_COMP_HEIGHT(&frame, p));
        const std::size_t bytes = static_cast<std::size_t>(std::min(plane.stride, std::abs(srcStride)));
        for (int y = 0; y < rows; ++y)
            std::memcpy(plane.bytes.data() + static_cast<std::size_t>(y) * plane.stride,
                src + static_cast<std::ptrdiff_t>(y) * srcStride, bytes);
    }
    gst_video_frame_unmap(&frame);
    m_haveBase = true;
    m_lookDirty = true;
}

void VirtualFrameMaker::DrawMicrometer(const GstVideoInfo& info)
{
    const int w = m_frameWidth, h = m_frameHeight, m = m_margin;
    const int cw = m_base.width, ch = m_base.height;
    const double umPerPixel = VirtualMicrometerMicronsPerPixel(w);
    const double pxPerUm = 1.0 / umPerPixel;
    const VirtualMicrometerRuler ruler = VirtualMicrometerTicks(w, h);

    // The specimen: a light, unevenly lit field with soft cells, in micrometres
    // from the middle of the frame.
    std::vector<Colour> rgb(static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch));
    const Colour paper { 0.91, 0.89, 0.84 };
    for (int y = 0; y < ch; ++y) {
        // Specimen coordinates are in µm from the middle of the frame, while the canvas pixels
        // include the margin, which the drift brings into view.
        const double uy = (y + 0.5 - m - h / 2.0) * umPerPixel;
        for (int x = 0; x < cw; ++x) {
            const double ux = (x + 0.5 - m - w / 2.0) * umPerPixel;
            const double nx = ux / 800.0, ny = uy / 600.0;
            // The light falls by 7% where nx² + ny² reaches 1, that is at 800 µm across and 600 µm
            // down from the middle, with a faint ripple of ±2.5% on top.
            const double light = 1.0 - 0.07 * (nx * nx + ny * ny)
                + 0.025 * std::sin(ux / 170.0 + 0.6) * std::sin(uy / 230.0 + 1.3);
            rgb[static_cast<std::size_t>(y) * cw + x] = { paper.r * light, paper.g * light, paper.b * light };
        }
    }
    static const Colour kTints[] = { { 0.80, 0.62, 0.78 }, { 0.64, 0.62, 0.84 }, { 0.86, 0.74, 0.56 } };
    const Colour nucleus { 0.47, 0.37, 0.62 };
    Sequence random;
    // The 48 cells come from the fixed Sequence and are placed in µm, so every start and every
    // resolution shows the same cells.
    for (int i = 0; i < 48; ++i) {
        const double cx = random.Between(-870, 870), cy = random.Between(-660, 660);
        const double rx = random.Between(25, 85), ry = rx * random.Between(0.6, 1.0);
        const double angle = random.Between(0, 3.14159);
        const Colour tint = kTints[static_cast<int>(random.Between(0, 2.999))];
        const double peak = random.Between(0.18, 0.38);
        const bool hasNucleus = random.Next() < 0.55;
        const double nx = cx + random.Between(-0.25, 0.25) * rx, ny = cy + random.Between(-0.25, 0.25) * ry;
        const double nr = rx * random.Between(0.22, 0.32);
        const double ca = std::cos(angle), sa = std::sin(angle);
        // The box uses rx on both axes because ry is at most rx, so the rotated ellipse always
        // fits inside it.
        const int x0 = std::max(0, static_cast<int>((cx - rx * 1.1) * pxPerUm + m + w / 2.0));
        const int x1 = std::min(cw, static_cast<int>((cx + rx * 1.1) * pxPerUm + m + w / 2.0) + 1);
        const int y0 = std::max(0, static_cast<int>((cy - rx * 1.1) * pxPerUm + m + h / 2.0));
        const int y1 = std::min(ch, static_cast<int>((cy + rx * 1.1) * pxPerUm + m + h / 2.0) + 1);
        for (int y = y0; y < y1; ++y) {
            const double uy = (y + 0.5 - m - h / 2.0) * umPerPixel;
            for (int x = x0; x < x1; ++x) {
                const double ux = (x + 0.5 - m - w / 2.0) * umPerPixel;
                const double ex = ((ux - cx) * ca + (uy - cy) * sa) / rx;
                const double ey = (-(ux - cx) * sa + (uy - cy) * ca) / ry;
                const double d = std::sqrt(ex * ex + ey * ey);
                Colour& c = rgb[static_cast<std::size_t>(y) * cw + x];
                if (d < 1.1) {
                    // The body fades as (1 - d²)² towards the rim, a Gaussian wall peaks at d =
                    // 0.92, and the blend is capped at 0.6.
                    const double body = d < 1 ? (1 - d * d) * (1 - d * d) : 0.0;
                    const double wall = 0.5 * std::exp(-((d - 0.92) / 0.07) * ((d - 0.92) / 0.07));
                    Blend(c, tint, std::min(0.6, peak * (body + wall)));
                }
                if (hasNucleus) {
                    const double dn = std::hypot(ux - nx, uy - ny) / nr;
                    if (dn < 1)
                        Blend(c, nucleus, 0.42 * (1 - dn * dn));
                }
            }
        }
    }

    // The ruler: dark lines and figures.
    std::vector<float> ink(rgb.size(), 0.0f);
    auto fill = [&](double left, double top, double right, double bottom) {
        const int x0 = std::max(0, static_cast<int>(std::floor(left))),
                  x1 = std::min(cw, static_cast<int>(std::ceil(right)));
        const int y0 = std::max(0, static_cast<int>(std::floor(top))),
                  y1 = std::min(ch, static_cast<int>(std::ceil(bottom)));
        for (int y = y0; y < y1; ++y) {
            const double oy = Overlap(y, top, bottom);
            for (int x = x0; x < x1; ++x) {
                float& at = ink[static_cast<std::size_t>(y) * cw + x];
                at = std::max(at, static_cast<float>(oy * Overlap(x, left, right)));
            }
        }
    };
    const double half = ruler.lineWidth / 2.0;
    const double lineY = ruler.lineY + m;
    // The main line runs from the zero mark to the one-millimetre mark, widened by half a line
    // width on each end.
    fill(ruler.zeroX + m - half, lineY - half, ruler.oneMmX + m + half, lineY + half);
    const double figureHeight = 30 * pxPerUm;
    const double scale = figureHeight / 6;
    // There are 101 ticks, 10 µm apart. Ticks are 90 µm high at 0 and 100, 65 µm at every tenth,
    // 45 µm at every fifth and 30 µm otherwise. Figures 0, 10 … 100 stand centred above every
    // tenth tick, 30 µm tall.
    for (int i = 0; i <= 100; ++i) {
        const double x = std::floor(ruler.zeroX + i * 10 * pxPerUm) + 0.5 + m;
        const double high = (i == 0 || i == 100) ? 90 : i % 10 == 0 ? 65 : i % 5 == 0 ? 45 : 30;
        fill(x - half, lineY - high * pxPerUm, x + half, lineY);
        if (i % 10 == 0) {
            char figure[8];
            std::snprintf(figure, sizeof figure, "%d", i);
            const double textWidth = TextAdvance(figure) * scale;
            DrawText(ink, cw, ch, figure, x - textWidth / 2, lineY - 130 * pxPerUm, scale,
                std::max(0.6, 1.8 * pxPerUm));
        }
    }
    const Colour dark { 0.12, 0.12, 0.16 };
    for (std::size_t i = 0; i < rgb.size(); ++i)
        if (ink[i] > 0)
            Blend(rgb[i], dark, ink[i]);

    // Into the frames' YUV, as GStreamer reads that format at this size.
    double kr = 0.299, kb = 0.114;
    // The luma weights come from the frame's colour matrix, so the picture converts back correctly
    // with the frame's own colorimetry.
    gst_video_color_matrix_get_Kr_Kb(info.colorimetry.matrix, &kr, &kb);
    const bool full = info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    // In limited range, luma spans 16 + 219 × Y and chroma spans 224 around 128; in full range,
    // both use 255 and luma has no offset.
    const double ys = full ? 255 : 219, yo = full ? 0 : 16, cs = full ? 255 : 224;
    auto luma = [&](const Colour& c) { return kr * c.r + (1 - kr - kb) * c.g + kb * c.b; };
    auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l)); };
    // Indices past the last column or row are clamped, so a canvas of odd width or height reuses
    // its edge pixel for the pair or block.
    auto at = [&](int x, int y) -> const Colour& {
        return rgb[static_cast<std::size_t>(std::min(y, ch - 1)) * cw + std::min(x, cw - 1)];
    };
    auto chroma = [&](const Colour& c, std::uint8_t& u, std::uint8_t& v) {
        const double yy = luma(c);
        u = byte(128 + cs * (c.b - yy) / (2 * (1 - kb)));
        v = byte(128 + cs * (c.r - yy) / (2 * (1 - kr)));
    };
    auto mean = [](const Colour& a, const Colour& b) {
        return Colour { (a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2 };
    };
    if (m_format == GST_VIDEO_FORMAT_YUY2) {
        Plane& plane = m_base.planes[0];
        for (int y = 0; y < ch; ++y) {
            std::uint8_t* row = plane.bytes.data() + static_cast<std::size_t>(y) * plane.stride;
            for (int x = 0; x < cw; x += 2) {
                const Colour& a = at(x, y);
                const Colour& b = at(x + 1, y);
                row[x * 2] = byte(yo + ys * luma(a));
                row[x * 2 + 2] = byte(yo + ys * luma(b));
                // Each YUY2 pair shares one chroma, taken from the mean of its two pixels.
                chroma(mean(a, b), row[x * 2 + 1], row[x * 2 + 3]);
            }
        }
    } else {
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
                m_base.planes[0].bytes[static_cast<std::size_t>(y) * m_base.planes[0].stride + x]
                    = byte(yo + ys * luma(at(x, y)));
        for (int y = 0; y < m_base.planes[1].rows; ++y)
            for (int x = 0; x < m_base.planes[1].stride; ++x) {
                // Each I420 chroma sample is the mean of its 2×2 block of pixels.
                const Colour c = mean(mean(at(2 * x, 2 * y), at(2 * x + 1, 2 * y)),
                    mean(at(2 * x, 2 * y + 1), at(2 * x + 1, 2 * y + 1)));
                const std::size_t i = static_cast<std::size_t>(y) * m_base.planes[1].stride + x;
                chroma(c, m_base.planes[1].bytes[i], m_base.planes[2].bytes[i]);
            }
    }
    m_haveBase = true;
}

void VirtualFrameMaker::ApplyLook()
{
    // videobalance's tables (the hue left alone), then gamma on the luma.
    std::uint8_t lumaTable[256], chromaTable[256];
    for (int i = 0; i < 256; ++i) {
        // Contrast scales around 16, brightness adds a fraction of 255, and then gamma bends the
        // result. For example, with brightness 0, contrast 1 and gamma 1, every luma value maps to
        // itself.
        const double y
            = std::clamp(std::rint(16 + (i - 16) * m_look.contrast + m_look.brightness * 255), 0.0, 255.0);
        const double g = 255.0 * std::pow(y / 255.0, 1.0 / std::max(m_look.gamma, 0.01));
        lumaTable[i] = static_cast<std::uint8_t>(std::clamp(std::rint(g), 0.0, 255.0));
        chromaTable[i] = static_cast<std::uint8_t>(
            std::clamp(std::rint(128 + (i - 128) * m_look.saturation), 0.0, 255.0));
    }
    m_applied = m_look;
    // The neutral look's tables change nothing: frames are copied from the scene
    // as drawn, and the canvas holds no second copy of it.
    if (m_look == VirtualLook()) {
        for (Plane& plane : m_canvas.planes)
            std::vector<std::uint8_t>().swap(plane.bytes);
        return;
    }
    // The canvas has the base's layout: YUY2 bytes alternate between luma and chroma, while I420
    // has one luma plane followed by two chroma planes.
    for (int p = 0; p < m_base.planeCount; ++p) {
        const std::vector<std::uint8_t>& from = m_base.planes[p].bytes;
        std::vector<std::uint8_t>& to = m_canvas.planes[p].bytes;
        to.resize(from.size());
        if (m_format == GST_VIDEO_FORMAT_YUY2) {
            for (std::size_t i = 0; i + 1 < from.size(); i += 2) {
                to[i] = lumaTable[from[i]];
                to[i + 1] = chromaTable[from[i + 1]];
            }
        } else {
            const std::uint8_t* table = p == 0 ? lumaTable : chromaTable;
            for (std::size_t i = 0; i < from.size(); ++i)
                to[i] = table[from[i]];
        }
    }
}

bool VirtualFrameMaker::Compose(GstVideoFrame* frame, GstClockTime t)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // No frame is composed before a base exists, for example in the bar scene before SetBars has
    // run for this format and size.
    if (!Prepare(frame->info) || !m_haveBase)
        return false;
    // The tables are rebuilt only after a new look, a new base or a new packing, not for every
    // frame.
    if (m_lookDirty) {
        ApplyLook();
        m_lookDirty = false;
    }
    int dx = 0, dy = 0;
    if (m_scene == VirtualScene::Micrometer)
        VirtualMicrometerDrift(t, dx, dy);
    const int ox = m_margin - dx, oy = m_margin - dy;
    const int w = m_frameWidth, h = m_frameHeight;
    // An empty canvas means the look is the default one, so the scene is copied straight from the
    // base.
    const Canvas& source = m_canvas.planes[0].bytes.empty() ? m_base : m_canvas;
    for (int p = 0; p < source.planeCount; ++p) {
        const Plane& plane = source.planes[p];
        auto* dst = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, p));
        const int dstStride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, p);
        int rows = h, rowY = oy, bytes = w, offset = ox;
        if (m_format == GST_VIDEO_FORMAT_YUY2) {
            bytes = (w + 1) / 2 * 4;
            // A YUY2 row holds 2 bytes per pixel, so the x offset doubles; the I420 chroma planes
            // halve both offsets, which the even drift keeps exact.
            offset = ox * 2;
        } else if (p > 0) {
            rows = (h + 1) / 2;
            rowY = oy / 2;
            bytes = (w + 1) / 2;
            offset = ox / 2;
        }
        // No row copies more than the frame's stride holds.
        bytes = std::min(bytes, std::abs(dstStride));
        for (int y = 0; y < rows; ++y)
            std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * dstStride,
                plane.bytes.data() + static_cast<std::size_t>(rowY + y) * plane.stride + offset,
                static_cast<std::size_t>(bytes));
    }
    PasteClock(frame, t);
    return true;
}

void VirtualFrameMaker::PasteClock(GstVideoFrame* frame, GstClockTime t)
{
    const GstClockTime time = GST_CLOCK_TIME_IS_VALID(t) ? t : 0;
    const unsigned long long ms = time / GST_MSECOND;
    char text[32];
    // The time is formatted as hours:minutes:seconds.milliseconds; for example, 3 723 456 ms gives
    // "1:02:03.456". An invalid time shows as zero.
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%03llu", ms / 3600000, ms / 60000 % 60,
        ms / 1000 % 60, ms % 1000);
    // A frame 480 high gives 20-pixel glyphs, a padding of 6 and a strip of (20 + 12 + 1) / 2 * 2
    // = 32 rows; the strip height is always even.
    const int glyphHeight = std::clamp(m_frameHeight / 24, 10, 32);
    const int pad = std::max(4, glyphHeight / 3);
    const int stripHeight = (glyphHeight + 2 * pad + 1) / 2 * 2;
    // The strip is kept in the frame's packing: YUY2 as luma and grey chroma in
    // turn (right at any even byte), I420 as its luma (its chroma is set grey).
    const std::size_t bytesPerPixel = m_format == GST_VIDEO_FORMAT_YUY2 ? 2 : 1;
    // The cells are redrawn only when the strip height changes, or after Prepare resets
    // m_clockHeight for a new packing.
    if (stripHeight != m_clockHeight) {
        // The glyphs, drawn once for this size: cells of the strip's height.
        m_clockHeight = stripHeight;
        m_clockText.clear();
        m_clockCells.clear();
        const double scale = glyphHeight / 6.0;
        for (const Glyph& g : Glyphs()) {
            const int width = static_cast<int>(std::lround(g.advance * scale));
            std::vector<float> coverage(static_cast<std::size_t>(width) * stripHeight, 0.0f);
            DrawText(coverage, width, stripHeight, std::string(1, g.c), 0.5 * scale, pad, scale,
                std::max(0.8, scale * 0.35));
            ClockCell& cell = m_clockCells[g.c];
            cell.width = width;
            cell.bytes.assign(coverage.size() * bytesPerPixel, 128); // YUY2's chroma stays grey
            for (std::size_t i = 0; i < coverage.size(); ++i)
                cell.bytes[i * bytesPerPixel]
                    = static_cast<std::uint8_t>(32 + std::lround(coverage[i] * (235 - 32)));
        }
    }
    // With millisecond text the strip is rebuilt at nearly every frame, but only from the cached
    // cells, which are copied with memcpy.
    if (m_clockText != text) {
        // The strip, made again from the cells only when its text changes.
        m_clockText = text;
        int width = 2 * pad;
        for (const char* c = text; *c; ++c)
            width += m_clockCells[*c].width;
        // The strip width is rounded up to even, so a YUY2 strip always ends on a whole pixel
        // pair.
        m_clockWidth = (width + 1) / 2 * 2;
        const std::size_t stripStride = m_clockWidth * bytesPerPixel;
        m_clockStrip.assign(stripStride * m_clockHeight, 32);
        if (bytesPerPixel == 2)
            for (std::size_t i = 1; i < m_clockStrip.size(); i += 2)
                m_clockStrip[i] = 128;
        std::size_t left = pad * bytesPerPixel;
        for (const char* c = text; *c; ++c) {
            const ClockCell& cell = m_clockCells[*c];
            const std::size_t cellStride = cell.width * bytesPerPixel;
            for (int y = 0; y < m_clockHeight; ++y)
                std::memcpy(m_clockStrip.data() + y * stripStride + left, cell.bytes.data() + y * cellStride,
                    cellStride);
            left += cellStride;
        }
    }
    const int w = m_frameWidth, h = m_frameHeight;
    // The pasted area is clipped to the frame's even width and height, so a strip larger than a
    // small frame is cut instead of overflowing it.
    const int cw = std::min(m_clockWidth, w - w % 2), chh = std::min(m_clockHeight, h - h % 2);
    // The micrometer's clock stands at the top right: the bottom-right corner is
    // where the windows draw their scale bar.
    const int left = (w - cw - 8) / 2 * 2;
    // left and top are rounded down to even, so in I420 the strip starts on a chroma sample and in
    // YUY2 on a pixel pair. A frame too small for the strip and its 8-pixel margin gets no clock.
    const int top = m_scene == VirtualScene::Micrometer ? 8 : (h - chh - 8) / 2 * 2;
    if (left < 0 || top < 0)
        return;
    auto* y0 = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0));
    const int s0 = GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0);
    for (int y = 0; y < chh; ++y)
        std::memcpy(y0 + static_cast<std::ptrdiff_t>(top + y) * s0 + left * bytesPerPixel,
            m_clockStrip.data() + static_cast<std::size_t>(y) * m_clockWidth * bytesPerPixel,
            cw * bytesPerPixel);
    // In I420 the chroma under the strip is set to grey, so the clock shows as grey on the
    // picture.
    if (m_format == GST_VIDEO_FORMAT_I420)
        for (int p = 1; p < 3; ++p) {
            auto* plane = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, p));
            const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, p);
            for (int y = 0; y < chh / 2; ++y)
                std::memset(plane + static_cast<std::ptrdiff_t>(top / 2 + y) * stride + left / 2, 128,
                    static_cast<std::size_t>(cw / 2));
        }
}

} // namespace media
