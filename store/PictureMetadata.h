#pragma once
// The metadata photo tools read in the program's pictures, through Exiv2: the
// Exif block of a captured still, and the description that follows a picture's
// comment.
#include "store/Scale.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace store {

// What a captured still's Exif block tells: when it was taken (the second its
// file name is made from) and with which camera (the device's friendly name;
// Make and Model are left out when it is empty), and at what scale.
struct StillMetadata {
    std::time_t taken = 0;
    std::string camera;
    // What the still's own pixels measure, when it was taken with a calibration
    // active: written as the JFIF density (dots per centimetre, when it fits the
    // 16-bit field), the Exif resolution (in centimetres, in place of 72 dots per
    // inch) and an XMP packet (MakeStillXmp).
    std::optional<PictureScale> scale {};
    // The active calibration: SaveFrameAsJpeg works scale out from it and the
    // frame's size (MicronsPerPixelAt, StillScale), replacing what scale says; no
    // scale when the frame is not of the size the calibration was made at.
    std::optional<Calibration> calibration {};
};

// The Exif block of a still of width x height pixels as the body of its APP1
// segment ("Exif", two zero bytes, then the TIFF structure): DateTimeOriginal and
// OffsetTimeOriginal in local time, Make and Model, Software, Orientation 1, and
// what every Exif reader expects of a colour JPEG (Exif and FlashPix versions,
// sRGB colour space, the pixel size, YCbCr components centred, 72 dots per inch,
// or with a scale its pixels per centimetre as precise rationals).
// Empty when it cannot be made. The encoder writes it as a marker in front of
// the image data, so the compressed data stays what it would be without it.
std::string MakeStillExif(const StillMetadata& metadata, int width, int height);

// The XMP packet of a still with a scale (empty without one, or when it cannot be
// made): tiff:XResolution and tiff:YResolution as rationals "N/D" in pixels per
// centimetre, tiff:ResolutionUnit 3, and the calibration's name as
// trelvix:Calibration in the program's own namespace (kScaleNamespace of
// store/XmpDescription.h), the mark
// that ReadPictureScale looks for. It has room for a description to be added in
// place later (SetPictureDescription keeps the rest of it as it is).
std::string MakeStillXmp(const StillMetadata& metadata);

// Pixels per centimetre for a pitch of micronsPerPixel as a rational, as precise
// as 32-bit terms allow (reduced). false for a pitch that is not positive and
// finite or whose resolution does not fit.
bool ResolutionRational(double micronsPerPixel, std::uint32_t& numerator, std::uint32_t& denominator);

// The scale a stored picture carries: only a picture with the program's mark (the
// XMP property trelvix:Calibration) and its XMP resolution in centimetres
// (tiff:ResolutionUnit 3, positive tiff:XResolution and tiff:YResolution) has
// one; anything else (the 72, 96 or 300 dots per inch of other cameras and
// programs, a damaged or missing file) gives nullopt. Reads only the segments in
// front of the image data; never follows a link, never waits on a FIFO.
std::optional<PictureScale> ReadPictureScale(const std::string& path);

enum class DescriptionResult {
    Updated, // the picture was rewritten
    Unchanged, // nothing of ours to change: it already says so, or there is nothing to remove
    LeftAlone, // not ours to rewrite: read-only, a link, not a regular file, not a JPEG,
               // or metadata that could not be changed without changing anything else
    Failed, // could not be read or written; the picture is as it was
};

// Makes the picture's description say text (UTF-8), the comment the user
// confirmed; previous is the comment it replaces. The description is the
// default-language entry of XMP dc:description (a new XMP segment after the
// application segments at the front when the picture has none), and Exif
// ImageDescription where the Exif block takes it without anything in it moving:
// in a still of ours, or in an entry already there with room for the text.
// An empty text removes a description only where it says previous, so a
// description the picture came with stays.
//
// Every other byte of the picture stays as it was: other segments, the rest of
// the XMP packet, image data, anything after its end. When that cannot be had
// (a packet laid out beyond what the editor takes on, a multi-picture file
// without room for the description in place), the picture is left alone and the debug channel says
// why. A changed picture is written under a temporary name and renamed over,
// keeping its mode; every picture cache forgets it. The comment side file
// is the program's own store and is not touched.
DescriptionResult SetPictureDescription(
    const std::string& picturePath, const std::string& text, const std::string& previous);

} // namespace store
