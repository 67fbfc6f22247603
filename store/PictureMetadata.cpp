// Exif and XMP in the program's pictures, through Exiv2.
#include "store/PictureMetadata.h"

#include "store/PictureCache.h"

#include "platform/DebugOut.h"
#include "platform/Files.h"

#include <exiv2/exiv2.hpp>

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

namespace {

    constexpr char kSoftware[] = "Trelvix 1.05";
    // A picture larger than this is not rewritten: none of ours comes near.
    constexpr std::size_t kMaxPictureFile = 512 * 1024 * 1024;
    // The largest APP1 body a JPEG marker can hold.
    constexpr std::size_t kMaxApp1 = 65533;

    // Exiv2's warnings go where the program's own go; the XMP toolkit is set up
    // once before any use.
    void SetUpExiv2()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            Exiv2::LogMsg::setHandler([](int, const char* message) {
                std::string text = message ? message : "";
                while (!text.empty() && text.back() == '\n')
                    text.pop_back();
                platform::OutputDebugString("exiv2: " + text);
            });
            Exiv2::XmpParser::initialize();
        });
    }

    // "YYYY:MM:DD HH:MM:SS" and "+HH:MM" of the local time.
    bool LocalStamp(std::time_t when, std::string& dateTime, std::string& offset)
    {
        std::tm local {};
        if (!localtime_r(&when, &local))
            return false;
        char text[64];
        if (std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local) == 0)
            return false;
        dateTime = text;
        const long minutes = local.tm_gmtoff / 60;
        const long magnitude = minutes < 0 ? -minutes : minutes;
        std::snprintf(
            text, sizeof text, "%c%02ld:%02ld", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
        offset = text;
        return true;
    }

    // Whether the picture may be rewritten: a regular file itself (not through a
    // link) that we may write. A root user, whom permissions do not stop, leaves
    // alone a file without any write bit, as the user meant it.
    bool MayRewrite(const std::string& path)
    {
        struct stat info { };
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return false;
        if (::geteuid() == 0)
            return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
        return ::access(path.c_str(), W_OK) == 0;
    }

    // Sets (or with an empty text removes) the description in both places;
    // true when anything changed.
    bool Describe(Exiv2::Image& image, const std::string& text)
    {
        bool changed = false;
        Exiv2::ExifData& exif = image.exifData();
        const Exiv2::ExifKey exifKey("Exif.Image.ImageDescription");
        Exiv2::ExifData::iterator exifIt = exif.findKey(exifKey);
        const bool exifSays = exifIt != exif.end() && exifIt->toString() == text;
        if (text.empty()) {
            while ((exifIt = exif.findKey(exifKey)) != exif.end()) {
                exif.erase(exifIt);
                changed = true;
            }
        } else if (!exifSays) {
            exif[exifKey.key()] = text;
            changed = true;
        }

        Exiv2::XmpData& xmp = image.xmpData();
        const Exiv2::XmpKey xmpKey("Xmp.dc.description");
        Exiv2::XmpData::iterator xmpIt = xmp.findKey(xmpKey);
        if (text.empty()) {
            if (xmpIt != xmp.end()) {
                xmp.erase(xmpIt);
                changed = true;
            }
        } else {
            Exiv2::LangAltValue value;
            value.value_["x-default"] = text;
            const auto* now
                = xmpIt == xmp.end() ? nullptr : dynamic_cast<const Exiv2::LangAltValue*>(&xmpIt->value());
            if (!now || now->value_ != value.value_) {
                if (xmpIt != xmp.end())
                    xmp.erase(xmpIt);
                xmp.add(xmpKey, &value);
                changed = true;
            }
        }
        return changed;
    }

} // namespace

std::string MakeStillExif(const StillMetadata& metadata)
{
    SetUpExiv2();
    std::string dateTime;
    std::string offset;
    if (!LocalStamp(metadata.taken, dateTime, offset))
        return std::string();
    try {
        Exiv2::ExifData exif;
        if (!metadata.camera.empty()) {
            exif["Exif.Image.Make"] = metadata.camera;
            exif["Exif.Image.Model"] = metadata.camera;
        }
        exif["Exif.Image.Orientation"] = Exiv2::UShortValue(1);
        exif["Exif.Image.Software"] = std::string(kSoftware);
        exif["Exif.Photo.DateTimeOriginal"] = dateTime;
        exif["Exif.Photo.OffsetTimeOriginal"] = offset;
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
        static const char kHeader[] = { 'E', 'x', 'i', 'f', '\0', '\0' };
        if (blob.empty() || blob.size() + sizeof kHeader > kMaxApp1)
            return std::string();
        std::string body(kHeader, sizeof kHeader);
        body.append(reinterpret_cast<const char*>(blob.data()), blob.size());
        return body;
    } catch (const std::exception& error) {
        platform::OutputDebugString(std::string("cannot make the Exif block: ") + error.what());
        return std::string();
    }
}

DescriptionResult SetPictureDescription(const std::string& picturePath, const std::string& text)
{
    if (picturePath.empty() || !MayRewrite(picturePath))
        return DescriptionResult::LeftAlone;
    platform::FileContents file = platform::ReadWholeFile(picturePath, kMaxPictureFile);
    if (file.status == platform::ReadStatus::Missing || file.status == platform::ReadStatus::TooLarge)
        return DescriptionResult::LeftAlone;
    if (file.status != platform::ReadStatus::Ok)
        return DescriptionResult::Failed;

    SetUpExiv2();
    std::string rewritten;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte*>(file.bytes.data()), static_cast<long>(file.bytes.size()));
        if (!image.get() || image->imageType() != Exiv2::ImageType::jpeg)
            return DescriptionResult::LeftAlone;
        image->readMetadata();
        if (!Describe(*image, text))
            return DescriptionResult::Unchanged;
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        if (io.open() != 0)
            return DescriptionResult::Failed;
        const long size = io.size();
        const Exiv2::byte* bytes = size > 0 ? io.mmap() : nullptr;
        if (bytes)
            rewritten.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
        io.munmap();
        io.close();
    } catch (const std::exception& error) {
        platform::OutputDebugString("cannot read the metadata of " + picturePath + ": " + error.what());
        return DescriptionResult::Failed;
    }
    if (rewritten.empty())
        return DescriptionResult::Failed;
    if (!platform::WriteFileAtomically(picturePath, rewritten, platform::Publish::Replace)) {
        platform::OutputDebugString("cannot rewrite " + picturePath + ": " + std::strerror(errno));
        return DescriptionResult::Failed;
    }
    SharedPictureCache().Forget(picturePath);
    return DescriptionResult::Updated;
}

} // namespace store
