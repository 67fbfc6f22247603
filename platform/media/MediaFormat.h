#pragma once
// Translation between the engine's media types and GStreamer caps: subtypes and
// raw formats, FOURCCs and bit counts, and VIDEOINFOHEADER blocks for a size and
// frame rate.
#include "platform/media/GstPtr.h"
#include "platform/media/MediaTypes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace media {

// One video format as a device streams it. height may be negative (a top-down
// format as reported); the stream itself always has |height| rows.
struct VideoFormatDesc {
    Guid subtype = Guid::Null;
    std::string rawFormat; // GStreamer's raw format name ("" for image/jpeg)
    int width = 0;
    int height = 0;
    int fpsNumerator = 30;
    int fpsDenominator = 1;
};

// GStreamer raw format for a subtype ("" for MJPG and for subtypes without one).
const char* GstFormatForSubtype(Guid subtype);
// Subtype of a GStreamer raw format name (MEDIASUBTYPE_Other when unnamed).
Guid SubtypeForGstFormat(const std::string& format);
// FOURCC as biCompression has it (0 for the RGB subtypes).
std::uint32_t FourCCForSubtype(Guid subtype, const std::string& rawFormat = std::string());
int BitCountForSubtype(Guid subtype);
// Text of a FOURCC ("YUY2", "MJPG", "RGB " ...), for lists shown to the user.
std::string FourCCText(std::uint32_t fourcc, Guid subtype);

// MEDIATYPE_Video / FORMAT_VideoInfo type of a format, its size image and rate filled.
AM_MEDIA_TYPE MakeVideoMediaType(const VideoFormatDesc& format);

// Caps that select the format (|height| rows). Null for an unknown subtype.
GstCapsPtr CapsForFormat(const VideoFormatDesc& format);
// The format one caps structure describes, at its highest frame rate; nullopt
// for structures that are not fixed-size video.
std::optional<VideoFormatDesc> FormatFromStructure(const GstStructure* structure);

// Whether the caps' first structure is JPEG (image/jpeg).
bool IsJpegCaps(GstCaps* caps);
// The frame size the caps' first structure gives (raw video or JPEG); false when
// it gives none.
bool FrameSizeOfCaps(GstCaps* caps, int& width, int& height);

// Frame rate as 100 ns units per frame (0 for a zero rate).
std::int64_t FrameInterval(int fpsNumerator, int fpsDenominator);

} // namespace media
