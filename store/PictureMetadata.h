#pragma once
// The metadata photo tools read in the program's pictures, through Exiv2: the
// Exif block of a captured still, and the description that follows a picture's
// comment.
#include <ctime>
#include <string>

namespace store {

// What a captured still's Exif block tells: when it was taken (the second its
// file name is made from) and with which camera (the device's friendly name;
// Make and Model are left out when it is empty).
struct StillMetadata {
    std::time_t taken = 0;
    std::string camera;
};

// The Exif block of a still of width x height pixels as the body of its APP1
// segment ("Exif", two zero bytes, then the TIFF structure): DateTimeOriginal and
// OffsetTimeOriginal in local time, Make and Model, Software, Orientation 1, and
// what every Exif reader expects of a colour JPEG (Exif and FlashPix versions,
// sRGB colour space, the pixel size, YCbCr components centred, 72 dots per inch).
// Empty when it cannot be made. The encoder writes it as a marker in front of
// the image data, so the compressed data stays what it would be without it.
std::string MakeStillExif(const StillMetadata& metadata, int width, int height);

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
