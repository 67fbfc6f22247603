// Calibrated measuring: lengths, the scale bar, and the view-to-picture arithmetic.
#include "store/Scale.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace store {

namespace {

    // Blanks are only space, tab, carriage return and newline, so ParseLengthMicrons accepts no
    // other whitespace around a length.
    bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // Shared by MakeCalibration and IsValidCalibration, so a calibration can only be made at a
    // size it would also pass as valid.
    bool IsValidSize(int width, int height)
    {
        return width > 0 && height > 0 && width <= kMaxCalibrationSide && height <= kMaxCalibrationSide;
    }

    // isfinite is what rejects positive infinity (infinity > 0 holds); NaN fails both tests.
    bool IsPositive(double value) { return std::isfinite(value) && value > 0; }

    // value with the given decimals, without trailing zeros after the point;
    // always a point, whatever the locale.
    std::string Fixed(double value, int decimals)
    {
        // The largest double has 309 whole digits, so this buffer holds it plus a point and the at
        // most 15 decimals ThreeFigures asks for; a failed conversion gives "".
        char text[400];
        const auto [end, error]
            = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
        if (error != std::errc())
            return std::string();
        std::string s(text, end);
        // Zeros are trimmed only after a point, so "100" stays "100" while "1.50" becomes "1.5"
        // and "2.00" becomes "2".
        if (s.find('.') != std::string::npos) {
            while (s.back() == '0')
                s.pop_back();
            if (s.back() == '.')
                s.pop_back();
        }
        return s;
    }

    // value (positive) with three significant figures, at least its whole digits.
    std::string ThreeFigures(double value)
    {
        if (value < 0.9995) {
            // The decimals keep three significant figures: 0.0487 has floor(log10) = -2, giving 4
            // decimals and "0.0487"; 0.5 gives 3 decimals, "0.500", trimmed to "0.5". Below 1e-15
            // the cap of 15 leaves only "0".
            const int decimals = std::min(15, 2 - static_cast<int>(std::floor(std::log10(value))));
            return Fixed(value, decimals);
        }
        // The decimals that three figures take, decided on the rounded value so
        // that 99.96 becomes "100", not "100.0".
        for (int decimals = 2; decimals > 0; --decimals) {
            // With 2 decimals the rounded value must stay below 10, with 1 below 100: 48.74 fails
            // the first test and becomes "48.7".
            const double scale = std::pow(10.0, decimals);
            const double rounded = std::round(value * scale) / scale;
            if (rounded < std::pow(10.0, 3 - decimals))
                return Fixed(rounded, decimals);
        }
        // From about 999.5 on, all whole digits are kept, so 1234.4 gives "1234", more than three
        // figures.
        return Fixed(std::round(value), 0);
    }

} // namespace

std::optional<double> ParseLengthMicrons(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    // Digits and one decimal point, nothing else: from_chars alone would take
    // "1e3", "inf" and "nan".
    std::size_t at = begin;
    bool digits = false;
    bool point = false;
    // The scan stops at the first character that is neither a digit nor the first point: in
    // "1.5mm" the unit starts at 'm', and "1.2.3" leaves ".3" as a unit, which is refused.
    for (; at < end; ++at) {
        const char c = text[at];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!digits)
        return std::nullopt;
    double value = 0;
    const auto [ptr, error] = std::from_chars(text.data() + begin, text.data() + at, value);
    // The end check makes the number exactly the scanned span; IsPositive rejects "0" and "0.000".
    if (error != std::errc() || ptr != text.data() + at || !IsPositive(value))
        return std::nullopt;

    while (at < end && IsBlank(text[at]))
        ++at;
    const std::string unit = text.substr(at, end - at);
    double factor = 0;
    if (unit.empty() || unit == "um" || unit == "\xC2\xB5m" || unit == "\xCE\xBCm")
        factor = 1;
    else if (unit == "mm")
        factor = 1000;
    else if (unit == "cm")
        factor = 10000;
    else
        return std::nullopt;
    // The product is checked again because a large value can overflow: 1e305 cm is infinite in
    // micrometres.
    const double microns = value * factor;
    if (!IsPositive(microns))
        return std::nullopt;
    return microns;
}

std::string FormatLength(double microns)
{
    if (!std::isfinite(microns) || microns < 0)
        return std::string();
    if (microns == 0)
        return "0 \xC2\xB5m";
    const std::string inMicrons = ThreeFigures(microns);
    // What rounds to 1000 µm is a millimetre.
    double shown = 0;
    // The unit follows the rounded figure: 999.6 formats as "1000", reads back as 1000 and is
    // written "1 mm".
    std::from_chars(inMicrons.data(), inMicrons.data() + inMicrons.size(), shown);
    if (shown < 1000)
        return inMicrons + " \xC2\xB5m";
    return ThreeFigures(microns / 1000) + " mm";
}

double RoundBarMicrons(double micronsPerPixel, int pictureWidth)
{
    if (!IsPositive(micronsPerPixel) || pictureWidth <= 0)
        return 0;
    // For example, 2 µm per pixel over 1280 pixels gives 512 µm wanted; decade 100, candidates
    // 100, 200, 500 and 1000, nearest in ratio 500.
    const double wanted = micronsPerPixel * pictureWidth / 5;
    if (!IsPositive(wanted))
        return 0;
    const double decade = std::pow(10.0, std::floor(std::log10(wanted)));
    // The candidates around wanted: 1, 2, 5 of its decade and 1 of the next.
    double best = decade;
    for (const double step : { 2.0, 5.0, 10.0 }) {
        const double candidate = decade * step;
        // Strict < keeps the smaller candidate on an exact tie.
        if (std::fabs(std::log(candidate / wanted)) < std::fabs(std::log(best / wanted)))
            best = candidate;
    }
    return best;
}

RectD PictureArea(const RectD& view, int pictureWidth, int pictureHeight, PictureFit fit)
{
    if (pictureWidth <= 0 || pictureHeight <= 0 || !(view.width > 0) || !(view.height > 0))
        return RectD();
    if (fit == PictureFit::Stretch)
        return view;
    // The smaller ratio makes both sides fit: a 1280 x 960 picture in a 640 x 400 view gives
    // 0.4167, an area of 533.3 x 400 at x offset 53.3.
    const double scale = std::min(view.width / pictureWidth, view.height / pictureHeight);
    const double width = pictureWidth * scale;
    const double height = pictureHeight * scale;
    return RectD { view.x + (view.width - width) / 2, view.y + (view.height - height) / 2, width, height };
}

PointD ViewToPicture(PointD viewPoint, const RectD& view, int pictureWidth, int pictureHeight, PictureFit fit)
{
    const RectD area = PictureArea(view, pictureWidth, pictureHeight, fit);
    if (!(area.width > 0) || !(area.height > 0))
        return PointD();
    // Each axis is mapped linearly on its own, so under Stretch one view unit covers a different
    // number of pixels across than down.
    return PointD { (viewPoint.x - area.x) * pictureWidth / area.width,
        (viewPoint.y - area.y) * pictureHeight / area.height };
}

PointD PictureToView(
    PointD picturePoint, const RectD& view, int pictureWidth, int pictureHeight, PictureFit fit)
{
    const RectD area = PictureArea(view, pictureWidth, pictureHeight, fit);
    if (!(area.width > 0) || !(area.height > 0))
        return PointD();
    return PointD { area.x + picturePoint.x * area.width / pictureWidth,
        area.y + picturePoint.y * area.height / pictureHeight };
}

PointD ClampToPicture(PointD picturePoint, int pictureWidth, int pictureHeight)
{
    // Negative sizes become 0 so the bounds passed to std::clamp stay ordered, as clamp requires.
    const double width = std::max(0, pictureWidth);
    const double height = std::max(0, pictureHeight);
    return PointD { std::clamp(picturePoint.x, 0.0, width), std::clamp(picturePoint.y, 0.0, height) };
}

double LengthPixels(PointD a, PointD b) { return std::hypot(b.x - a.x, b.y - a.y); }

double MeasureMicrons(PointD a, PointD b, double micronsPerPixelX, double micronsPerPixelY)
{
    // The pitch is given per axis because a still's pixels need not be square (PictureScale X and
    // Y).
    return std::hypot((b.x - a.x) * micronsPerPixelX, (b.y - a.y) * micronsPerPixelY);
}

std::optional<Calibration> MakeCalibration(
    PointD a, PointD b, double microns, int width, int height, std::string name)
{
    const double pixels = LengthPixels(a, b);
    if (!IsPositive(microns) || !IsValidSize(width, height) || !std::isfinite(pixels)
        || pixels < kMinCalibrationPixels)
        return std::nullopt;
    // A tiny length over a long drag can underflow to 0, and IsPositive catches that too.
    const double micronsPerPixel = microns / pixels;
    if (!IsPositive(micronsPerPixel))
        return std::nullopt;
    return Calibration { std::move(name), width, height, micronsPerPixel };
}

std::string CaptureSizeName(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

bool IsValidCalibration(const Calibration& calibration)
{
    return IsValidSize(calibration.width, calibration.height) && IsPositive(calibration.micronsPerPixel);
}

std::optional<double> MicronsPerPixelAt(const Calibration& calibration, int width, int height)
{
    if (!IsValidCalibration(calibration) || width <= 0 || height <= 0)
        return std::nullopt;
    // Only an exact match counts: a 1280 x 960 calibration gives nullopt for 640 x 480 frames.
    if (width == calibration.width && height == calibration.height)
        return calibration.micronsPerPixel;
    return std::nullopt;
}

std::optional<PictureScale> StillScale(double micronsPerPixel, int width, int height, std::string name)
{
    if (!IsPositive(micronsPerPixel) || width <= 0 || height <= 0)
        return std::nullopt;
    // Computed in long long so 3 * width cannot overflow. A 1280 x 720 frame gives 960 rows, so
    // each still pixel covers 720/960 = 0.75 of the pitch down; a width of 1 gives 0 and nullopt.
    const int height43 = static_cast<int>(static_cast<long long>(width) * 3 / 4);
    if (height43 <= 0)
        return std::nullopt;
    return PictureScale { micronsPerPixel, micronsPerPixel * height / height43, std::move(name) };
}

} // namespace store
