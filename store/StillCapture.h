#pragma once
// Still capture to JPEG: the file name from the local time, the frame from the
// capture engine, the 4:3 work block and the JPEG file.
#include "platform/Files.h"
#include "store/PictureMetadata.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace store {

// The first free name of the candidates folder + "/" + stamp (+ "-n") + ".jpg",
// n = 1..999; a name is free when it cannot be opened for reading. "" when all
// 1000 are taken. stamp = strftime("%Y%m%d%H%M%S", localTime).
std::string MakeStillPath(const std::string& folder, const std::tm& localTime);
std::string MakeStillPathNow(const std::string& folder);

// Video clips are named like stills, with their own extension.
constexpr const char* kClipExtension = ".mkv";
// Creates the clip file folder + "/" + stamp (+ "-n") + ".mkv" for localTime: the
// first of those names that holds nothing at all (not even a link), taken
// without a race, open for reading and writing. path receives its name. An
// invalid descriptor, errno set, when
// no file can be created (EEXIST when all 1000 names are taken).
platform::UniqueFd CreateClipFile(const std::string& folder, const std::tm& localTime, std::string& path);

// Nearest-row resampling of a bottom-up frame (W x H, bitCount bits per pixel,
// rows padded to 4 bytes) to W x (3W/4): work row r = frame row floor(r*H/H43).
std::vector<std::uint8_t> ResampleTo43(
    const std::uint8_t* frame, int width, int height, int bitCount, int& height43);

// The rows of that work block without copying them: pointers into the frame, the
// picture's top row first (the work block's last), as the encoder reads them.
// Empty for a frame that gives no block.
std::vector<const std::uint8_t*> RowsTo43(const std::uint8_t* frame, int width, int height, int bitCount);

// Encodes a bottom-up blue-green-red block (rows padded to 4 bytes) as a quality-50
// baseline JFIF file, top row first. Written to a temporary name in the same folder
// and moved under its name when complete, never over anything that holds the name.
// With metadata, the file carries the still's Exif block (MakeStillExif) right
// after its JFIF header, and with a scale (metadata->scale) its XMP packet
// (MakeStillXmp) after that and the density in dots per centimetre in the JFIF
// header where it fits; the image data is the same either way. A block that
// cannot be made is left out. 0 = written, -1 = the file could not be created,
// -2 = encoding or writing failed, or the name was taken in the meantime, -3 = the
// disk is full (no room, the user's quota or the file-size limit reached); no
// file is left behind, none replaced.
int WriteJpegFile(const std::string& path, int width, int height, const std::uint8_t* pixels,
    const StillMetadata* metadata = nullptr);
// The same file from rows of blue-green-red pixels given top row first (the
// picture is rows.size() high), wherever they lie.
int WriteJpegRows(const std::string& path, int width, const std::vector<const std::uint8_t*>& rows,
    const StillMetadata* metadata = nullptr);

// What the still capture takes frames from (the capture engine in the program).
class StillSource {
public:
    virtual ~StillSource() = default;
    // A delivered still frame (the caller owns it) or nothing.
    virtual bool TakePendingStill(std::unique_ptr<std::uint8_t[]>& data, long& length) = 0;
    virtual bool HasStillPin() = 0;
    virtual void TriggerStill() = 0;
    // A copy of the latest frame, or nothing.
    virtual bool GrabCurrentFrame(std::unique_ptr<std::uint8_t[]>& data, long& length) = 0;
    // Width, height (positive: bottom-up) and bit count of both kinds of frame;
    // false when no format is known.
    virtual bool FrameFormat(int& width, int& height, int& bitCount) = 0;
};

// The engine's still operations as a StillSource.
StillSource& EngineStillSource();

// DiskFull: the file could not be written for want of room (WriteJpegFile's -3).
enum class SaveResult { Written, Triggered, NoFrame, WriteFailed, DiskFull };

// One pass of the still capture. beep is called once a frame is in hand;
// beforeWrite, when given, right before the file is written; metadata, when
// given, goes into the file's Exif block, with the scale of the still's pixels
// worked out from metadata->calibration and the frame's size when it has one.
SaveResult SaveFrameAsJpeg(const std::string& path, StillSource& source, const std::function<void()>& beep,
    const std::function<void()>& beforeWrite = {}, const StillMetadata* metadata = nullptr);

} // namespace store
