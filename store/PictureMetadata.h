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

// The Exif block of a still as the body of its APP1 segment ("Exif", two zero
// bytes, then the TIFF structure): DateTimeOriginal and OffsetTimeOriginal in
// local time, Make and Model, Software and Orientation 1. Empty when it cannot be
// made. The encoder writes it as a marker in front of the image data, so the
// compressed data stays what it would be without it.
std::string MakeStillExif(const StillMetadata& metadata);

enum class DescriptionResult {
    Updated, // the picture was rewritten
    Unchanged, // it already said so (or says nothing and nothing is to be said)
    LeftAlone, // not ours to rewrite: read-only, a link, not a regular file, not a JPEG
    Failed, // could not be read, parsed or written; the picture is as it was
};

// Makes the picture's Exif ImageDescription and XMP dc:description say text
// (UTF-8), or removes both for an empty text. The picture is rewritten under a
// temporary name and renamed over, with only its metadata segments changed and
// its mode kept; the shared picture cache forgets it. The comment side file is
// the program's own store and is not touched.
DescriptionResult SetPictureDescription(const std::string& picturePath, const std::string& text);

} // namespace store
