#pragma once
// Calibrated measuring: a calibration (micrometres per pixel of the capture size
// it was made at), lengths typed and shown, the scale bar's round length, and the
// arithmetic between a view on the screen and the picture's pixels.
//
// Picture coordinates are continuous: the picture of W x H pixels spans
// [0, W] x [0, H], pixel (i, j) being the unit square with its top-left corner at
// (i, j). View coordinates are the screen's, in the same units as the view
// rectangle. Lengths are in micrometres (µm) throughout.
#include <optional>
#include <string>

namespace store {

// Micrometres per pixel of frames of width x height pixels (square pixels): a
// drag on a 640 x 480 pane over 1280 x 960 video counts in the video's pixels.
struct Calibration {
    std::string name;
    int width = 0;
    int height = 0;
    double micronsPerPixel = 0;
};

// What one pixel of a particular picture measures across (X) and down (Y), and the
// calibration it comes from. The two differ in a picture resampled to another
// aspect ratio (a still: W x 3W/4 from a W x H frame).
struct PictureScale {
    double micronsPerPixelX = 0;
    double micronsPerPixelY = 0;
    std::string name;
};

struct PointD {
    double x = 0;
    double y = 0;
};

// A rectangle on the screen: its top-left corner and its size.
struct RectD {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// How a picture fills a view: Letterbox keeps its aspect ratio (the largest
// picture that fits, centred; bars on two sides), Stretch fills the whole view.
enum class PictureFit { Letterbox, Stretch };

// The largest side of a capture size a calibration may be made at.
constexpr int kMaxCalibrationSide = 65535;
// A drag shorter than this many picture pixels makes no calibration: at a few
// pixels the end points' placement alone is off by tens of per cent.
constexpr double kMinCalibrationPixels = 5.0;

// A length typed by the user: a decimal number (a point as the decimal
// separator; a comma is refused, it may as well mean thousands), an optional
// unit among "µm" (U+00B5 or U+03BC), "um", "mm" and "cm", with or without blanks
// between them; blanks around are fine. A bare number is micrometres. nullopt for
// anything else: zero, negative, not a number, infinite, trailing junk, another
// unit.
std::optional<double> ParseLengthMicrons(const std::string& text);

// A length for a label, three significant figures (round figures without
// decimals): below 1000 µm in micrometres ("487 µm", "48.7 µm", "0.5 µm",
// "500 µm"), from 1000 µm on in millimetres ("1 mm", "1.23 mm", "25 mm",
// "1230 mm"). "µm" is written with U+00B5, a blank in front of the unit. A length
// that rounds to 1000 µm is written "1 mm"; zero "0 µm". Non-finite or
// negative: "".
std::string FormatLength(double microns);

// The scale bar's length in µm: 1, 2 or 5 times a power of ten, the one nearest
// to a fifth of the picture's width (pictureWidth * micronsPerPixel / 5), nearest
// in ratio (in log scale): 0.2 mm and 0.5 mm lie on either side of 0.3 mm, and
// 0.3 mm goes to 0.2 mm because 0.3/0.2 < 0.5/0.3. 0 when micronsPerPixel or
// pictureWidth is not positive (or not finite).
double RoundBarMicrons(double micronsPerPixel, int pictureWidth);

// The part of view that a picture of pictureWidth x pictureHeight pixels covers:
// the view itself when stretched, the centred fitted rectangle when letterboxed.
// An empty rectangle (all 0) for an empty view or picture.
RectD PictureArea(const RectD& view, int pictureWidth, int pictureHeight, PictureFit fit);

// A view point to picture coordinates and back (see above). Points outside the
// picture's area map to coordinates outside [0, W] x [0, H]; ClampToPicture
// brings one back to the picture's edge. An empty view or picture gives (0, 0).
PointD ViewToPicture(
    PointD viewPoint, const RectD& view, int pictureWidth, int pictureHeight, PictureFit fit);
PointD PictureToView(
    PointD picturePoint, const RectD& view, int pictureWidth, int pictureHeight, PictureFit fit);
PointD ClampToPicture(PointD picturePoint, int pictureWidth, int pictureHeight);

// The distance between two points of a picture in its pixels (square pixels) and
// in µm for the given pixel pitch across and down.
double LengthPixels(PointD a, PointD b);
double MeasureMicrons(PointD a, PointD b, double micronsPerPixelX, double micronsPerPixelY);

// The calibration of a drag from a to b in the picture coordinates of frames of
// width x height pixels over a known distance of microns. nullopt for a drag
// shorter than kMinCalibrationPixels, a length that is not positive and finite, a
// size outside 1..kMaxCalibrationSide, or a scale that comes out not finite. The
// name is taken as it is (the caller gives the default, CaptureSizeName).
std::optional<Calibration> MakeCalibration(
    PointD a, PointD b, double microns, int width, int height, std::string name);

// A capture size written for a calibration's default name: "1280 x 960".
std::string CaptureSizeName(int width, int height);

// Whether a calibration's fields make sense: a size within 1..kMaxCalibrationSide
// and a positive finite scale.
bool IsValidCalibration(const Calibration& calibration);

// The scale of frames of width x height pixels from a calibration: its own at the
// size it was made at; nullopt at any other size (a camera may bin, crop or scale
// its sensor differently for each size, so another size's field of view is not
// known) and for an invalid calibration.
std::optional<double> MicronsPerPixelAt(const Calibration& calibration, int width, int height);

// The scale of a still made from a width x height frame at micronsPerPixel: the
// still is resampled to width x (3 * width / 4) (ResampleTo43), so its pixels
// keep their width and their height becomes micronsPerPixel * height / (3 * width / 4).
// nullopt for a size or scale that is not positive.
std::optional<PictureScale> StillScale(double micronsPerPixel, int width, int height, std::string name);

} // namespace store
