// Calibrated measuring's arithmetic: lengths typed and shown, the scale bar's
// length, a view on the screen over the picture's pixels, calibrations.
#include "store/Scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const std::string kMicro = "\xC2\xB5"; // U+00B5 MICRO SIGN
const std::string kMu = "\xCE\xBC"; // U+03BC GREEK SMALL LETTER MU

// Each case pairs a text with the micrometres it should parse to, or NaN where it must be refused.
// The cases accept an unsigned decimal, with or without leading or trailing digits, followed by
// nothing, mm, cm, um or either micro sign with m; spaces may surround it or come before the unit.
// So 1 cm gives 10000 and 0.001 mm gives 1. Zero, signs, exponents, commas, spaces inside the
// number, other or upper-case units, a trailing word, an embedded NUL and a number too long for a
// double are all refused.
TEST(Scale, ParseLengthTakesANumberWithAUnitAndNothingElse)
{
    // NaN marks a case that must be refused; isnan tests for it because NaN never compares equal
    // to anything.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::string text;
        double microns; // NaN: refused
    } kCases[] = {
        { "1 mm", 1000 }, { "1mm", 1000 }, { "0.5 mm", 500 }, { ".5mm", 500 }, { "2.", 2 },
        { "1000 " + kMicro + "m", 1000 }, { "1000" + kMicro + "m", 1000 }, { "1000 " + kMu + "m", 1000 },
        { "1000um", 1000 }, { "12.5", 12.5 }, { "  3 um\t", 3 }, { "1 cm", 10000 }, { "0.001 mm", 1 },
        { "1,5 mm", nan }, { "1 000 um", nan }, { "0", nan }, { "0 mm", nan }, { "0.000", nan },
        { "-1 mm", nan }, { "+1 mm", nan }, { "", nan }, { "   ", nan }, { "mm", nan }, { ".", nan },
        { "1..5", nan }, { "1.2.3", nan }, { "1e3", nan }, { "inf", nan }, { "nan", nan }, { "1 mm x", nan },
        { "1 m", nan }, { "1 nm", nan }, { "1 MM", nan }, { "1 mm mm", nan }, { "1 u m", nan },
        { std::string("1\0mm", 4), nan }, { "1" + std::string(400, '0') + " mm", nan }, // beyond a double
    };
    for (const auto& c : kCases) {
        // One test body runs every case, so the trace names the text that failed.
        SCOPED_TRACE("text \"" + c.text + "\"");
        const std::optional<double> parsed = store::ParseLengthMicrons(c.text);
        if (std::isnan(c.microns)) {
            // The streamed value is only evaluated when the expectation fails, that is when parsed
            // holds a value, so dereferencing it shows what was wrongly accepted.
            EXPECT_FALSE(parsed.has_value()) << *parsed;
        } else {
            // ASSERT ends this case before *parsed could be read from an empty optional.
            ASSERT_TRUE(parsed.has_value());
            EXPECT_DOUBLE_EQ(*parsed, c.microns);
        }
    }
}

// Three significant figures with trailing zeros dropped: 48.73 gives 48.7 and 0.04873 gives
// 0.0487. Rounding comes before the unit is chosen, so 999.6 µm rounds to 1000 and shows as 1 mm,
// while 999.4 stays 999 µm. 1234567 µm gives 1235 mm, so large millimetre values keep four
// figures. Negative, infinite and NaN lengths give an empty string, and zero gives 0 µm.
TEST(Scale, FormatLengthGivesThreeFiguresInMicrometresOrMillimetres)
{
    const struct {
        double microns;
        std::string text;
    } kCases[] = {
        { 500, "500 " + kMicro + "m" },
        { 487.3, "487 " + kMicro + "m" },
        { 48.73, "48.7 " + kMicro + "m" },
        { 4.873, "4.87 " + kMicro + "m" },
        { 0.5, "0.5 " + kMicro + "m" },
        { 0.04873, "0.0487 " + kMicro + "m" },
        { 1, "1 " + kMicro + "m" },
        { 2, "2 " + kMicro + "m" },
        { 20, "20 " + kMicro + "m" },
        { 99.96, "100 " + kMicro + "m" },
        { 9.996, "10 " + kMicro + "m" },
        { 999.4, "999 " + kMicro + "m" },
        { 999.6, "1 mm" },
        { 1000, "1 mm" },
        { 1234, "1.23 mm" },
        { 2000, "2 mm" },
        { 5000, "5 mm" },
        { 12345, "12.3 mm" },
        { 250000, "250 mm" },
        { 1234567, "1235 mm" },
        { 0, "0 " + kMicro + "m" },
        { -1, "" },
        { std::numeric_limits<double>::infinity(), "" },
        { std::numeric_limits<double>::quiet_NaN(), "" },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.microns);
        EXPECT_EQ(store::FormatLength(c.microns), c.text);
    }
}

// The target is a fifth of the picture's width in micrometres, micronsPerPixel × width / 5, and
// every expected bar here is 1, 2 or 5 times a power of ten. Between the round lengths on either
// side, the one nearer in ratio wins. 745 px at 1 µm/px gives 149 µm, and 200/149 ≈ 1.34 beats
// 149/100 = 1.49, so the bar is 200. 705 px gives 141 µm, where 141/100 = 1.41 beats 200/141 ≈
// 1.42, so the bar is 100. Bad pitches and a zero width give 0.
TEST(Scale, ScaleBarIsTheRoundLengthNearestAFifthOfThePicture)
{
    const struct {
        double micronsPerPixel;
        int width;
        double bar;
    } kCases[] = {
        { 1, 1280, 200 }, // a fifth is 256 µm
        { 2.5, 640, 500 }, // 320 µm: 500/320 < 320/200 in ratio
        { 1.5, 1000, 200 }, // 300 µm: 300/200 < 500/300
        { 0.37, 1280, 100 }, // 94.7 µm
        { 7.3, 1280, 2000 }, // 1869 µm
        { 1, 500, 100 }, // exactly a round length
        { 1, 5000, 1000 },
        { 0.01, 640, 1 }, // 1.28 µm
        { 0.001, 640, 0.1 },
        { 40, 1920, 20000 }, // 15.4 mm
        { 1, 745, 200 }, // 149 µm: 200/149 < 149/100
        { 1, 705, 100 }, // 141 µm: 141/100 < 200/141
        { 0, 640, 0 },
        { -1, 640, 0 },
        { 1, 0, 0 },
        { std::numeric_limits<double>::quiet_NaN(), 640, 0 },
        { std::numeric_limits<double>::infinity(), 640, 0 },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.micronsPerPixel << " um/px, " << c.width << " px");
        // The tolerance scales with the bar, so a zero bar must come out exactly 0.
        EXPECT_NEAR(store::RoundBarMicrons(c.micronsPerPixel, c.width), c.bar, c.bar * 1e-12);
    }
}

// Letterbox scales the picture by the smaller view-to-picture ratio and centres it. 1280x720 in
// 640x480 is halved to 640x360 with 60-pixel bars above and below, so view (0, 60) is picture (0,
// 0). A point in a bar, (10, 30), maps outside to (20, -60) rather than being clamped. Stretch
// scales each axis on its own: 1920x1080 over 640x480 divides x by 3 and y by 2.25, so (300, 225)
// is (100, 100). The view's origin is taken off first, so (71, 32) in a pane at (70, 30) is (1,
// 2).
TEST(Scale, ViewPointsMapToThePicturesPixelsAndBack)
{
    using store::PictureFit;
    using store::PointD;
    using store::RectD;
    // In the tall case 640x480 is scaled by 0.75 to 480x360 and placed 140 down; in the fractional
    // case 333/1280 is the smaller ratio, so the picture fills the width and its centre still
    // lands on the view's centre, 166.5.
    const struct {
        const char* what;
        RectD view;
        int width;
        int height;
        PictureFit fit;
        PointD viewPoint;
        PointD picturePoint;
    } kCases[] = {
        { "640x480 pane over 1280x960 video, centre", { 0, 0, 640, 480 }, 1280, 960, PictureFit::Letterbox,
            { 320, 240 }, { 640, 480 } },
        { "640x480 pane over 1280x960 video, corner", { 0, 0, 640, 480 }, 1280, 960, PictureFit::Stretch,
            { 640, 480 }, { 1280, 960 } },
        { "pane placed in its window", { 70, 30, 640, 480 }, 640, 480, PictureFit::Letterbox, { 71, 32 },
            { 1, 2 } },
        { "1280x720 letterboxed in 640x480: top of the picture", { 0, 0, 640, 480 }, 1280, 720,
            PictureFit::Letterbox, { 0, 60 }, { 0, 0 } },
        { "1280x720 letterboxed in 640x480: bottom right", { 0, 0, 640, 480 }, 1280, 720,
            PictureFit::Letterbox, { 640, 420 }, { 1280, 720 } },
        { "1280x720 letterboxed in 640x480: in the bar above", { 0, 0, 640, 480 }, 1280, 720,
            PictureFit::Letterbox, { 10, 30 }, { 20, -60 } },
        { "1280x720 stretched over 640x480", { 0, 0, 640, 480 }, 1280, 720, PictureFit::Stretch, { 320, 240 },
            { 640, 360 } },
        { "1280x720 stretched over 640x480: corner", { 0, 0, 640, 480 }, 1280, 720, PictureFit::Stretch,
            { 640, 480 }, { 1280, 720 } },
        { "full screen 1920x1080 over 640x480, kept aspect: left edge", { 0, 0, 1920, 1080 }, 640, 480,
            PictureFit::Letterbox, { 240, 0 }, { 0, 0 } },
        { "full screen 1920x1080 over 640x480, kept aspect: centre", { 0, 0, 1920, 1080 }, 640, 480,
            PictureFit::Letterbox, { 960, 540 }, { 320, 240 } },
        { "full screen 1920x1080 over 640x480, kept aspect: right edge", { 0, 0, 1920, 1080 }, 640, 480,
            PictureFit::Letterbox, { 1680, 1080 }, { 640, 480 } },
        { "full screen 1920x1080 over 640x480, stretched", { 0, 0, 1920, 1080 }, 640, 480,
            PictureFit::Stretch, { 300, 225 }, { 100, 100 } },
        { "tall view over a wide picture", { 0, 0, 480, 640 }, 640, 480, PictureFit::Letterbox, { 240, 140 },
            { 320, 0 } },
        { "fractional fit", { 0, 0, 333, 333 }, 1280, 960, PictureFit::Letterbox, { 166.5, 166.5 },
            { 640, 480 } },
    };
    // Every case is run both ways, so the two mappings must be inverses of each other to within
    // 1e-9.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const PointD picture = store::ViewToPicture(c.viewPoint, c.view, c.width, c.height, c.fit);
        EXPECT_NEAR(picture.x, c.picturePoint.x, 1e-9);
        EXPECT_NEAR(picture.y, c.picturePoint.y, 1e-9);
        const PointD back = store::PictureToView(c.picturePoint, c.view, c.width, c.height, c.fit);
        EXPECT_NEAR(back.x, c.viewPoint.x, 1e-9);
        EXPECT_NEAR(back.y, c.viewPoint.y, 1e-9);
    }
}

// Under Stretch the area is the view rectangle itself; under Letterbox it is the centred, scaled
// picture. 1280x720 in 640x480 gives 640x360 starting 60 down, and 640x480 in 1920x1080 gives
// 1440x1080 starting 240 across. A view or picture with no area, including a negative height,
// gives an all-zero rectangle.
TEST(Scale, PictureAreaIsTheViewOrTheCentredFit)
{
    using store::PictureFit;
    const struct {
        store::RectD view;
        int width;
        int height;
        PictureFit fit;
        store::RectD area;
    } kCases[] = {
        { { 0, 0, 640, 480 }, 1280, 720, PictureFit::Letterbox, { 0, 60, 640, 360 } },
        { { 10, 20, 640, 480 }, 1280, 720, PictureFit::Stretch, { 10, 20, 640, 480 } },
        { { 0, 0, 1920, 1080 }, 640, 480, PictureFit::Letterbox, { 240, 0, 1440, 1080 } },
        { { 5, 5, 640, 480 }, 640, 480, PictureFit::Letterbox, { 5, 5, 640, 480 } },
        { { 0, 0, 0, 480 }, 640, 480, PictureFit::Letterbox, { 0, 0, 0, 0 } },
        { { 0, 0, 640, 480 }, 0, 480, PictureFit::Stretch, { 0, 0, 0, 0 } },
        { { 0, 0, 640, -480 }, 640, 480, PictureFit::Stretch, { 0, 0, 0, 0 } },
    };
    for (const auto& c : kCases) {
        const store::RectD area = store::PictureArea(c.view, c.width, c.height, c.fit);
        EXPECT_DOUBLE_EQ(area.x, c.area.x);
        EXPECT_DOUBLE_EQ(area.y, c.area.y);
        EXPECT_DOUBLE_EQ(area.width, c.area.width);
        EXPECT_DOUBLE_EQ(area.height, c.area.height);
    }
    // Nothing to map onto: no division by zero.
    const store::PointD p = store::ViewToPicture({ 5, 5 }, { 0, 0, 0, 0 }, 640, 480, PictureFit::Letterbox);
    // A zero view maps every point to the origin.
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    // Each coordinate is bounded to 0 through the picture's size with the far edge allowed, so y
    // 500 becomes 480, not 479.
    const store::PointD clamped = store::ClampToPicture({ -3, 500 }, 640, 480);
    EXPECT_EQ(clamped.x, 0);
    EXPECT_EQ(clamped.y, 480);
}

// A drag on the screen measured in the picture's pixels: the length the user
// sees must be the one in the video, whatever the pane and the fit.
TEST(Scale, ADragOnTheScreenMeasuresInThePicturesPixels)
{
    using store::PictureFit;
    // Each case drags between two screen points and gives the drag's length in the picture.
    // 640x480 over 1280x960 doubles lengths, so a 300 by 400 screen drag of 500 is 1000.
    // Stretching 720 rows over 480 multiplies heights by 1.5, so 300 down is 450. Full screen over
    // 640x480 divides by 2.25, so 225 screen pixels are 100.
    const struct {
        const char* what;
        store::RectD view;
        int width;
        int height;
        PictureFit fit;
        store::PointD from;
        store::PointD to; // on the screen
        double pixels; // in the picture
    } kCases[] = {
        { "640x480 pane over 1280x960", { 0, 0, 640, 480 }, 1280, 960, PictureFit::Letterbox, { 100, 100 },
            { 400, 500 }, 1000 },
        { "1280x720 letterboxed, across", { 0, 0, 640, 480 }, 1280, 720, PictureFit::Letterbox, { 100, 100 },
            { 400, 100 }, 600 },
        { "1280x720 stretched, down", { 0, 0, 640, 480 }, 1280, 720, PictureFit::Stretch, { 100, 100 },
            { 100, 400 }, 450 },
        { "1280x720 stretched, slanting", { 0, 0, 640, 480 }, 1280, 720, PictureFit::Stretch, { 0, 0 },
            { 150, 800 / 3.0 }, 500 }, // (300, 400) in the picture
        { "full screen over 640x480, kept aspect", { 0, 0, 1920, 1080 }, 640, 480, PictureFit::Letterbox,
            { 300, 100 }, { 525, 100 }, 100 },
        { "full screen over 640x480, stretched down", { 0, 0, 1920, 1080 }, 640, 480, PictureFit::Stretch,
            { 300, 100 }, { 300, 325 }, 100 },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const store::PointD a = store::ViewToPicture(c.from, c.view, c.width, c.height, c.fit);
        const store::PointD b = store::ViewToPicture(c.to, c.view, c.width, c.height, c.fit);
        // One picture pixel of slack covers rounding in the mapping.
        EXPECT_NEAR(store::LengthPixels(a, b), c.pixels, 1.0);
        // At 2 µm per pixel in both directions the micrometres are twice the pixels, with the
        // slack doubled to match.
        EXPECT_NEAR(store::MeasureMicrons(a, b, 2.0, 2.0), 2.0 * c.pixels, 2.0);
    }
}

// Each axis's difference is scaled by its own pitch before the hypotenuse is taken: (0, 0) to (40,
// 40) at 3 and 4 µm per pixel is 120 by 160, so 200.
TEST(Scale, MeasureTakesEachDirectionsPitch)
{
    // A still of 1280 x 960 from 1280 x 720 frames: pixels 1.5 times as tall.
    EXPECT_DOUBLE_EQ(store::MeasureMicrons({ 0, 0 }, { 100, 0 }, 2.0, 1.5), 200);
    EXPECT_DOUBLE_EQ(store::MeasureMicrons({ 0, 0 }, { 0, 100 }, 2.0, 1.5), 150);
    EXPECT_DOUBLE_EQ(store::MeasureMicrons({ 10, 10 }, { 70, 90 }, 1.0, 1.0), 100);
    EXPECT_DOUBLE_EQ(store::MeasureMicrons({ 0, 0 }, { 40, 40 }, 3.0, 4.0), 200);
    EXPECT_DOUBLE_EQ(store::LengthPixels({ 1, 1 }, { 4, 5 }), 5);
}

// The known length is divided by the drag's length in pixels: (100, 100) to (400, 500) is 500
// pixels, so 1000 µm gives 2.0 µm per pixel, kept with the capture size and name.
TEST(Scale, CalibrationComesFromALongEnoughDragOverAKnownLength)
{
    const std::optional<store::Calibration> made
        = store::MakeCalibration({ 100, 100 }, { 400, 500 }, 1000, 1280, 960, "slide");
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->name, "slide");
    EXPECT_EQ(made->width, 1280);
    EXPECT_EQ(made->height, 960);
    EXPECT_DOUBLE_EQ(made->micronsPerPixel, 2.0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The shortest accepted drag here is 5 pixels, a 3-4-5 triangle, while 4.9 is refused. The
    // length must be positive and finite and the points finite. The size must be nonzero, and a
    // height of 100000 is refused.
    const struct {
        const char* what;
        store::PointD a;
        store::PointD b;
        double microns;
        int width;
        int height;
        bool made;
    } kCases[] = {
        { "5 pixels", { 10, 10 }, { 13, 14 }, 100, 640, 480, true },
        { "4.9 pixels", { 10, 10 }, { 14.9, 10 }, 100, 640, 480, false },
        { "a click", { 10, 10 }, { 10, 10 }, 100, 640, 480, false },
        { "no length", { 10, 10 }, { 100, 10 }, 0, 640, 480, false },
        { "negative length", { 10, 10 }, { 100, 10 }, -5, 640, 480, false },
        { "NaN length", { 10, 10 }, { 100, 10 }, nan, 640, 480, false },
        { "NaN point", { nan, 10 }, { 100, 10 }, 100, 640, 480, false },
        { "no size", { 10, 10 }, { 100, 10 }, 100, 0, 480, false },
        { "absurd size", { 10, 10 }, { 100, 10 }, 100, 640, 100000, false },
        { "infinite length", { 10, 10 }, { 100, 10 }, std::numeric_limits<double>::infinity(), 640, 480,
            false },
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(store::MakeCalibration(c.a, c.b, c.microns, c.width, c.height, "x").has_value(), c.made);
    }
    // The size name is the width, " x ", then the height.
    EXPECT_EQ(store::CaptureSizeName(1280, 960), "1280 x 960");
}

// A calibration gives its pitch only at exactly its own width and height. The same aspect at
// another size, another aspect, a zero size and a zero pitch all give nothing.
TEST(Scale, ACalibrationHoldsAtItsOwnSizeOnlyAndCarriesOverToStills)
{
    const store::Calibration calibration { "slide", 1280, 960, 1.0 };
    EXPECT_EQ(store::MicronsPerPixelAt(calibration, 1280, 960), 1.0);
    EXPECT_FALSE(store::MicronsPerPixelAt(calibration, 640, 480).has_value()) << "not at another size";
    EXPECT_FALSE(store::MicronsPerPixelAt(calibration, 2560, 1920).has_value());
    EXPECT_FALSE(store::MicronsPerPixelAt(calibration, 1280, 720).has_value());
    EXPECT_FALSE(store::MicronsPerPixelAt(calibration, 0, 0).has_value());
    EXPECT_FALSE(store::MicronsPerPixelAt(store::Calibration { "bad", 1280, 960, 0 }, 1280, 960).has_value());

    // A 1280 x 720 frame becomes a 1280 x 960 still: its rows are 720/960 of a
    // frame row apart.
    const std::optional<store::PictureScale> wide = store::StillScale(2.0, 1280, 720, "slide");
    ASSERT_TRUE(wide.has_value());
    EXPECT_DOUBLE_EQ(wide->micronsPerPixelX, 2.0);
    // The row pitch is the frame's pitch times 720/960, 2.0 × 0.75 = 1.5; a 4:3 frame keeps its
    // pitch in both directions.
    EXPECT_DOUBLE_EQ(wide->micronsPerPixelY, 1.5);
    EXPECT_EQ(wide->name, "slide");
    const std::optional<store::PictureScale> square = store::StillScale(2.0, 640, 480, "");
    ASSERT_TRUE(square.has_value());
    EXPECT_DOUBLE_EQ(square->micronsPerPixelY, 2.0);
    EXPECT_FALSE(store::StillScale(0, 640, 480, "").has_value());
    EXPECT_FALSE(store::StillScale(1, 1, 480, "").has_value()); // no row left
}

} // namespace
