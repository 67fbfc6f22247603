// Exif and XMP in the program's pictures.
//
// A still's Exif block is made with Exiv2. A description is written by editing
// the picture's segments directly (store/JpegSegments.h): the XMP packet's text
// (store/XmpDescription.h, checked afterwards with Exiv2's XMP parser) and, where
// it has room, the Exif entry in place. Exiv2 lays out a whole Exif block of its
// own only for a still of ours, whose block it made and reproduces byte for byte.
#include "store/PictureMetadata.h"

#include "store/JpegSegments.h"
#include "store/PictureCache.h"
#include "store/XmpDescription.h"

#include "platform/DebugOut.h"
#include "platform/Files.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace store {

namespace {

    constexpr char kSoftware[] = "Trelvix 1.05";
    // A picture larger than this is not rewritten: none of ours comes near.
    constexpr std::size_t kMaxPictureFile = 512 * 1024 * 1024;
    constexpr int kApp1 = 0xE1;
    constexpr int kApp2 = 0xE2;
    constexpr std::uint16_t kImageDescriptionTag = 0x010E;

    const std::string kExifId("Exif\0\0", 6);
    const std::string kXmpId("http://ns.adobe.com/xap/1.0/\0", 29);
    const std::string kXmpExtensionId("http://ns.adobe.com/xmp/extension/\0", 35);
    const std::string kMpfId("MPF\0", 4);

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
            // Our properties keep their key whatever prefix a packet gives them.
            try {
                Exiv2::XmpProperties::registerNs(kScaleNamespace, kScalePrefix);
            } catch (const std::exception& error) {
                platform::OutputDebugString(std::string("exiv2: ") + error.what());
            }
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

    // What one place of the description comes to.
    struct Change {
        enum { None, Edit, Refused } kind = None;
        ByteEdit edit;
        std::string why;
    };

    Change Refuse(std::string why)
    {
        Change change;
        change.kind = Change::Refused;
        change.why = std::move(why);
        return change;
    }

    Change EditOf(std::size_t offset, std::size_t length, std::string bytes)
    {
        Change change;
        change.kind = Change::Edit;
        change.edit = ByteEdit { offset, length, std::move(bytes) };
        return change;
    }

    // ---- the scale -----------------------------------------------------------------

    constexpr double kMicronsPerCentimetre = 10000;
    // The most of a file's front read for its XMP packet: the segments in front
    // of the image data, of which none of ours comes near.
    constexpr std::uint64_t kMaxFront = 1024 * 1024;

    // "N/D" (or "N") with positive whole numbers, as a number.
    std::optional<double> ParseRational(const std::string& text)
    {
        const std::size_t slash = text.find('/');
        const auto whole = [](const std::string& digits, double& out) {
            if (digits.empty() || digits.size() > 10
                || digits.find_first_not_of("0123456789") != std::string::npos)
                return false;
            out = std::stod(digits);
            return out > 0;
        };
        double numerator = 0;
        double denominator = 1;
        if (!whole(text.substr(0, slash), numerator)
            || (slash != std::string::npos && !whole(text.substr(slash + 1), denominator)))
            return std::nullopt;
        return numerator / denominator;
    }

    // The first XMP packet among the segments in front of the image data of the
    // picture at path, read a segment at a time; "" when there is none, the file
    // is no JPEG, a link, not a regular file or cannot be read.
    std::string ReadFrontXmp(const std::string& path)
    {
        const platform::UniqueFd fd(
            ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
        struct stat info { };
        if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
            return std::string();
        const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
        unsigned char start[2];
        if (!platform::ReadAt(fd.get(), 0, start, 2) || start[0] != 0xFF || start[1] != 0xD8)
            return std::string();
        std::uint64_t at = 2;
        while (at + 4 <= size && at < kMaxFront) {
            unsigned char head[4];
            if (!platform::ReadAt(fd.get(), at, head, 4) || head[0] != 0xFF)
                return std::string();
            const int marker = head[1];
            if (marker == 0xFF) { // fill byte
                ++at;
                continue;
            }
            // The image data, or a marker without a length: nothing further in front.
            if (marker == 0xDA || marker == 0xD8 || marker == 0xD9 || marker == 0x01
                || (marker >= 0xD0 && marker <= 0xD7))
                return std::string();
            const std::size_t length = static_cast<std::size_t>(head[2]) << 8 | head[3];
            if (length < 2 || at + 2 + length > size)
                return std::string();
            if (marker == kApp1 && length - 2 > kXmpId.size()) {
                std::string body(length - 2, '\0');
                if (!platform::ReadAt(fd.get(), at + 4, body.data(), body.size()))
                    return std::string();
                if (body.compare(0, kXmpId.size(), kXmpId) == 0)
                    return body.substr(kXmpId.size());
            }
            at += 2 + length;
        }
        return std::string();
    }

    // ---- Exif ---------------------------------------------------------------------

    // The tags a still of ours carries, and the description.
    bool IsStillTag(const std::string& key)
    {
        static const std::set<std::string> kKeys = {
            "Exif.Image.Make",
            "Exif.Image.Model",
            "Exif.Image.Orientation",
            "Exif.Image.XResolution",
            "Exif.Image.YResolution",
            "Exif.Image.ResolutionUnit",
            "Exif.Image.Software",
            "Exif.Image.YCbCrPositioning",
            "Exif.Image.ImageDescription",
            "Exif.Image.ExifTag",
            "Exif.Photo.ExifVersion",
            "Exif.Photo.FlashpixVersion",
            "Exif.Photo.ColorSpace",
            "Exif.Photo.ComponentsConfiguration",
            "Exif.Photo.PixelXDimension",
            "Exif.Photo.PixelYDimension",
            "Exif.Photo.DateTimeOriginal",
            "Exif.Photo.OffsetTimeOriginal",
        };
        return kKeys.count(key) != 0;
    }

    // Whether tiff is a block of ours, as MakeStillExif made it (with or without
    // a description): only our tags, our software, and laid out exactly as Exiv2
    // lays it out, so that a new layout moves nothing of anybody else's.
    bool IsOurStillExif(const std::string& tiff, Exiv2::ExifData& exif, Exiv2::ByteOrder& order)
    {
        try {
            order = Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(tiff.data()),
                static_cast<std::uint32_t>(tiff.size()));
            if (exif.empty())
                return false;
            for (const Exiv2::Exifdatum& datum : exif)
                if (!IsStillTag(datum.key()))
                    return false;
            const Exiv2::ExifData::const_iterator software
                = exif.findKey(Exiv2::ExifKey("Exif.Image.Software"));
            if (software == exif.end() || software->toString() != kSoftware)
                return false;
            Exiv2::Blob again;
            Exiv2::ExifParser::encode(again, order, exif);
            return again.size() == tiff.size()
                && std::equal(again.begin(), again.end(), tiff.begin(),
                    [](Exiv2::byte a, char b) { return a == static_cast<Exiv2::byte>(b); });
        } catch (const std::exception&) {
            return false;
        }
    }

    Change DescribeOurExif(const JpegSegment& segment, Exiv2::ExifData& exif, Exiv2::ByteOrder order,
        const std::string& text, const std::string& previous)
    {
        const Exiv2::ExifKey key("Exif.Image.ImageDescription");
        const Exiv2::ExifData::iterator now = exif.findKey(key);
        const std::string said = now == exif.end() ? std::string() : now->toString();
        if (!text.empty()) {
            if (now != exif.end() && said == text)
                return Change();
            exif[key.key()] = text;
        } else {
            if (now == exif.end() || said != previous)
                return Change();
            exif.erase(now);
        }
        try {
            Exiv2::Blob blob;
            Exiv2::ExifParser::encode(blob, order, exif);
            const std::string body = kExifId + std::string(blob.begin(), blob.end());
            const std::string bytes = MakeSegment(kApp1, body);
            if (blob.empty() || bytes.empty())
                return Refuse("the still's Exif block would not hold the description");
            return EditOf(segment.offset, segment.size, bytes);
        } catch (const std::exception& error) {
            return Refuse(std::string("cannot lay out the still's Exif block: ") + error.what());
        }
    }

    // Where IFD0's ImageDescription text lies in the file, and its room (the
    // entry's count); false when the block has no such entry or is damaged.
    bool FindImageDescription(
        const std::string& file, const JpegSegment& segment, std::size_t& at, std::size_t& room)
    {
        const std::size_t tiff = segment.BodyOffset() + kExifId.size();
        const std::size_t size = segment.offset + segment.size - tiff;
        const auto byteAt = [&](std::size_t i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(file[tiff + i]));
        };
        if (size < 8)
            return false;
        const bool little = file.compare(tiff, 2, "II") == 0;
        if (!little && file.compare(tiff, 2, "MM") != 0)
            return false;
        const auto u16 = [&](std::size_t i) {
            return little ? byteAt(i) | byteAt(i + 1) << 8 : byteAt(i) << 8 | byteAt(i + 1);
        };
        const auto u32
            = [&](std::size_t i) { return little ? u16(i) | u16(i + 2) << 16 : u16(i) << 16 | u16(i + 2); };
        if (u16(2) != 42)
            return false;
        const std::size_t ifd = u32(4);
        if (ifd + 2 > size)
            return false;
        const std::size_t entries = u16(ifd);
        for (std::size_t i = 0; i < entries; ++i) {
            const std::size_t entry = ifd + 2 + 12 * i;
            if (entry + 12 > size)
                return false;
            if (u16(entry) != kImageDescriptionTag)
                continue;
            if (u16(entry + 2) != 2) // ASCII
                return false;
            room = u32(entry + 4);
            const std::size_t value = room <= 4 ? entry + 8 : u32(entry + 8);
            if (room == 0 || value > size || room > size - value)
                return false;
            at = tiff + value;
            return true;
        }
        return false;
    }

    // A block of somebody else's: only the text of an entry already there
    // changes, within its room; the count and everything else stay.
    Change DescribeExifInPlace(const std::string& file, const JpegSegment& segment, const std::string& text,
        const std::string& previous, const std::string& path)
    {
        std::size_t at = 0;
        std::size_t room = 0;
        if (!FindImageDescription(file, segment, at, room))
            return Change();
        const std::string now = file.substr(at, room);
        const std::string said = now.substr(0, now.find('\0'));
        std::string wanted;
        if (!text.empty() && text.size() < room) {
            wanted = text;
        } else if (!text.empty()) {
            platform::OutputDebugString("the Exif description of " + path + " has no room for the comment");
            // Never leave our own earlier comment there beside a new one.
            if (said != previous || previous.empty())
                return Change();
        } else if (said != previous || previous.empty()) {
            return Change();
        }
        wanted.resize(room, '\0');
        if (wanted == now)
            return Change();
        return EditOf(at, room, wanted);
    }

    Change DescribeExif(const std::string& file, const JpegSegment& segment, const std::string& text,
        const std::string& previous, const std::string& path)
    {
        const std::string tiff
            = file.substr(segment.BodyOffset() + kExifId.size(), segment.BodySize() - kExifId.size());
        Exiv2::ExifData exif;
        Exiv2::ByteOrder order = Exiv2::invalidByteOrder;
        if (IsOurStillExif(tiff, exif, order))
            return DescribeOurExif(segment, exif, order, text, previous);
        return DescribeExifInPlace(file, segment, text, previous, path);
    }

    // ---- XMP ----------------------------------------------------------------------

    struct Described {
        std::vector<std::tuple<std::string, std::string, std::string>> others; // key, type, value
        Exiv2::LangAltValue::ValueType description;
    };

    bool DecodeXmp(const std::string& packet, Described& out)
    {
        Exiv2::XmpData xmp;
        try {
            if (Exiv2::XmpParser::decode(xmp, packet) != 0)
                return false;
        } catch (const std::exception&) {
            return false;
        }
        for (const Exiv2::Xmpdatum& datum : xmp) {
            if (datum.key() == "Xmp.dc.description") {
                const auto* value = dynamic_cast<const Exiv2::LangAltValue*>(&datum.value());
                if (!value)
                    return false;
                out.description = value->value_;
                continue;
            }
            out.others.emplace_back(datum.key(), datum.typeName() ? datum.typeName() : "", datum.toString());
        }
        std::sort(out.others.begin(), out.others.end());
        return true;
    }

    // Whether after reads as before with only the x-default description changed
    // to text (none for an empty text).
    bool OnlyDescriptionChanged(const std::string& before, const std::string& after, const std::string& text)
    {
        Described old;
        Described now;
        if (!DecodeXmp(before, old) || !DecodeXmp(after, now) || old.others != now.others)
            return false;
        const auto other = [](Exiv2::LangAltValue::ValueType languages) {
            languages.erase("x-default");
            return languages;
        };
        if (other(old.description) != other(now.description))
            return false;
        const auto said = now.description.find("x-default");
        return text.empty() ? said == now.description.end()
                            : said != now.description.end() && said->second == text;
    }

    Change DescribeXmp(const std::string& file, const JpegSegment& segment, const std::string& text,
        const std::string& previous)
    {
        const std::string packet
            = file.substr(segment.BodyOffset() + kXmpId.size(), segment.BodySize() - kXmpId.size());
        const XmpEdit edit
            = text.empty() ? RemoveXmpDescription(packet, previous) : SetXmpDescription(packet, text);
        if (edit.status == XmpEditStatus::Unchanged)
            return Change();
        if (edit.status == XmpEditStatus::Unsupported)
            return Refuse(edit.why);
        std::string changed = edit.packet;
        if (!OnlyDescriptionChanged(packet, changed, text))
            return Refuse("the edited XMP packet would read differently beyond its description");
        // In its old room when the padding allows: then nothing after it moves.
        FitXmpPacket(changed, packet.size());
        const std::string bytes = MakeSegment(kApp1, kXmpId + changed);
        if (bytes.empty())
            return Refuse("the XMP packet would not fit its segment");
        return EditOf(segment.offset, segment.size, bytes);
    }

    // Whether extended XMP (the part of a large packet in segments of its own)
    // holds a dc:description, which the main packet must then not get another of.
    bool ExtensionDescribes(const std::string& file, const std::vector<JpegSegment>& segments)
    {
        for (const JpegSegment& segment : segments) {
            if (segment.marker != kApp1 || !SegmentStartsWith(file, segment, kXmpExtensionId))
                continue;
            const std::string body = file.substr(segment.BodyOffset(), segment.BodySize());
            if (body.find("http://purl.org/dc/elements/1.1/") != std::string::npos
                && body.find(":description") != std::string::npos)
                return true;
        }
        return false;
    }

    // Where a new XMP segment goes: after the JFIF and Exif segments at the
    // front.
    std::size_t NewXmpPlace(const std::vector<JpegSegment>& segments)
    {
        std::size_t at = 2;
        for (const JpegSegment& segment : segments) {
            if (segment.marker == 0xFE)
                continue;
            if (segment.marker < 0xE0 || segment.marker > 0xEF)
                break;
            if (segment.marker == 0xE0 || segment.marker == kApp1)
                at = segment.offset + segment.size;
        }
        return at;
    }

    // The edits that make the picture say text, or why it is to be left alone.
    bool PlanDescription(const std::string& file, const std::string& text, const std::string& previous,
        const std::string& path, std::vector<ByteEdit>& edits, std::string& why)
    {
        std::vector<JpegSegment> segments;
        if (!ReadJpegSegments(file, segments)) {
            why = "its segments cannot be read";
            return false;
        }
        const JpegSegment* exif = nullptr;
        const JpegSegment* xmp = nullptr;
        const JpegSegment* mpf = nullptr;
        for (const JpegSegment& segment : segments) {
            if (segment.marker == kApp1 && !exif && SegmentStartsWith(file, segment, kExifId))
                exif = &segment;
            if (segment.marker == kApp1 && SegmentStartsWith(file, segment, kXmpId)) {
                if (xmp) {
                    why = "it has two XMP packets";
                    return false;
                }
                xmp = &segment;
            }
            if (segment.marker == kApp2 && !mpf && SegmentStartsWith(file, segment, kMpfId))
                mpf = &segment;
        }

        std::vector<Change> changes;
        if (exif)
            changes.push_back(DescribeExif(file, *exif, text, previous, path));
        if (xmp) {
            changes.push_back(DescribeXmp(file, *xmp, text, previous));
        } else if (!text.empty()) {
            if (ExtensionDescribes(file, segments)) {
                why = "its extended XMP holds a description";
                return false;
            }
            const std::string bytes = MakeSegment(kApp1, kXmpId + NewXmpPacket(text));
            if (bytes.empty()) {
                why = "the description does not fit an XMP segment";
                return false;
            }
            changes.push_back(EditOf(NewXmpPlace(segments), 0, bytes));
        }

        for (Change& change : changes) {
            if (change.kind == Change::Refused) {
                why = change.why;
                return false;
            }
            if (change.kind != Change::Edit)
                continue;
            // A multi-picture index gives the first picture's length and where
            // the others lie behind its end: in such a file nothing may grow or
            // shrink, only change in place.
            if (mpf && change.edit.bytes.size() != change.edit.length) {
                why = "its multi-picture index would no longer match the pictures in it";
                return false;
            }
            edits.push_back(std::move(change.edit));
        }
        return true;
    }

} // namespace

std::string MakeStillExif(const StillMetadata& metadata, int width, int height)
{
    SetUpExiv2();
    std::string dateTime;
    std::string offset;
    if (width <= 0 || height <= 0 || !LocalStamp(metadata.taken, dateTime, offset))
        return std::string();
    try {
        Exiv2::ExifData exif;
        if (!metadata.camera.empty()) {
            exif["Exif.Image.Make"] = metadata.camera;
            exif["Exif.Image.Model"] = metadata.camera;
        }
        exif["Exif.Image.Orientation"] = Exiv2::UShortValue(1);
        std::uint32_t xNumerator = 0;
        std::uint32_t xDenominator = 0;
        std::uint32_t yNumerator = 0;
        std::uint32_t yDenominator = 0;
        if (metadata.scale && ResolutionRational(metadata.scale->micronsPerPixelX, xNumerator, xDenominator)
            && ResolutionRational(metadata.scale->micronsPerPixelY, yNumerator, yDenominator)) {
            exif["Exif.Image.XResolution"] = Exiv2::URational(xNumerator, xDenominator);
            exif["Exif.Image.YResolution"] = Exiv2::URational(yNumerator, yDenominator);
            exif["Exif.Image.ResolutionUnit"] = Exiv2::UShortValue(3); // centimetres
        } else {
            exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
            exif["Exif.Image.YResolution"] = Exiv2::URational(72, 1);
            exif["Exif.Image.ResolutionUnit"] = Exiv2::UShortValue(2); // inches
        }
        exif["Exif.Image.Software"] = std::string(kSoftware);
        exif["Exif.Image.YCbCrPositioning"] = Exiv2::UShortValue(1); // centred, as libjpeg samples
        Exiv2::DataValue version(Exiv2::undefined);
        version.read("48 50 51 50"); // "0232"
        exif["Exif.Photo.ExifVersion"] = version;
        Exiv2::DataValue flashpix(Exiv2::undefined);
        flashpix.read("48 49 48 48"); // "0100"
        exif["Exif.Photo.FlashpixVersion"] = flashpix;
        exif["Exif.Photo.ColorSpace"] = Exiv2::UShortValue(1); // sRGB
        Exiv2::DataValue components(Exiv2::undefined);
        components.read("1 2 3 0"); // Y, Cb, Cr
        exif["Exif.Photo.ComponentsConfiguration"] = components;
        exif["Exif.Photo.PixelXDimension"] = Exiv2::ULongValue(static_cast<std::uint32_t>(width));
        exif["Exif.Photo.PixelYDimension"] = Exiv2::ULongValue(static_cast<std::uint32_t>(height));
        exif["Exif.Photo.DateTimeOriginal"] = dateTime;
        exif["Exif.Photo.OffsetTimeOriginal"] = offset;
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
        if (blob.empty() || blob.size() + kExifId.size() > kMaxSegmentBody)
            return std::string();
        return kExifId + std::string(blob.begin(), blob.end());
    } catch (const std::exception& error) {
        platform::OutputDebugString(std::string("cannot make the Exif block: ") + error.what());
        return std::string();
    }
}

bool ResolutionRational(double micronsPerPixel, std::uint32_t& numerator, std::uint32_t& denominator)
{
    numerator = 0;
    denominator = 0;
    if (!std::isfinite(micronsPerPixel) || micronsPerPixel <= 0)
        return false;
    const double perCentimetre = kMicronsPerCentimetre / micronsPerPixel;
    const double largest = std::numeric_limits<std::uint32_t>::max();
    if (!std::isfinite(perCentimetre) || perCentimetre > largest)
        return false;
    // The last convergent of its continued fraction whose terms fit 32 bits:
    // the nearest fraction there is with terms that small.
    const std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
    std::uint64_t h0 = 0;
    std::uint64_t h1 = 1;
    std::uint64_t k0 = 1;
    std::uint64_t k1 = 0;
    double rest = perCentimetre;
    for (int term = 0; term < 64; ++term) {
        const double whole = std::floor(rest);
        if (whole > largest)
            break;
        const std::uint64_t a = static_cast<std::uint64_t>(whole);
        const std::uint64_t h2 = a * h1 + h0;
        const std::uint64_t k2 = a * k1 + k0;
        if (h2 > limit || k2 > limit)
            break;
        h0 = h1;
        h1 = h2;
        k0 = k1;
        k1 = k2;
        const double fraction = rest - whole;
        if (fraction <= 0)
            break;
        rest = 1 / fraction;
    }
    if (h1 == 0 || k1 == 0)
        return false;
    numerator = static_cast<std::uint32_t>(h1);
    denominator = static_cast<std::uint32_t>(k1);
    return true;
}

std::string MakeStillXmp(const StillMetadata& metadata)
{
    if (!metadata.scale)
        return std::string();
    std::uint32_t xNumerator = 0;
    std::uint32_t xDenominator = 0;
    std::uint32_t yNumerator = 0;
    std::uint32_t yDenominator = 0;
    if (!ResolutionRational(metadata.scale->micronsPerPixelX, xNumerator, xDenominator)
        || !ResolutionRational(metadata.scale->micronsPerPixelY, yNumerator, yDenominator))
        return std::string();
    const std::string x = std::to_string(xNumerator) + "/" + std::to_string(xDenominator);
    const std::string y = std::to_string(yNumerator) + "/" + std::to_string(yDenominator);
    SetUpExiv2();
    // A name an XMP reader would refuse (not UTF-8, control characters) leaves
    // the mark without a name rather than the picture without its scale.
    for (const std::string& name : { metadata.scale->name, std::string() }) {
        const std::string packet = NewXmpScalePacket(x, y, name);
        if (packet.empty() || kXmpId.size() + packet.size() > kMaxSegmentBody)
            continue;
        Exiv2::XmpData xmp;
        try {
            if (Exiv2::XmpParser::decode(xmp, packet) == 0)
                return packet;
        } catch (const std::exception&) {
        }
        platform::OutputDebugString("the calibration name " + name + " cannot go into XMP");
    }
    return std::string();
}

std::optional<PictureScale> ReadPictureScale(const std::string& path)
{
    const std::string packet = ReadFrontXmp(path);
    if (packet.empty())
        return std::nullopt;
    SetUpExiv2();
    Exiv2::XmpData xmp;
    try {
        if (Exiv2::XmpParser::decode(xmp, packet) != 0)
            return std::nullopt;
        const auto text = [&xmp](const char* key, std::string& out) {
            const Exiv2::XmpData::const_iterator datum = xmp.findKey(Exiv2::XmpKey(key));
            if (datum == xmp.end())
                return false;
            out = datum->toString();
            return true;
        };
        const std::string mark = std::string("Xmp.") + kScalePrefix + ".Calibration";
        std::string name;
        std::string unit;
        std::string x;
        std::string y;
        if (!text(mark.c_str(), name) || !text("Xmp.tiff.ResolutionUnit", unit) || unit != "3"
            || !text("Xmp.tiff.XResolution", x) || !text("Xmp.tiff.YResolution", y))
            return std::nullopt;
        const std::optional<double> xPerCentimetre = ParseRational(x);
        const std::optional<double> yPerCentimetre = ParseRational(y);
        if (!xPerCentimetre || !yPerCentimetre)
            return std::nullopt;
        PictureScale scale { kMicronsPerCentimetre / *xPerCentimetre, kMicronsPerCentimetre / *yPerCentimetre,
            name };
        if (!std::isfinite(scale.micronsPerPixelX) || !std::isfinite(scale.micronsPerPixelY)
            || scale.micronsPerPixelX <= 0 || scale.micronsPerPixelY <= 0)
            return std::nullopt;
        return scale;
    } catch (const std::exception& error) {
        platform::OutputDebugString("cannot read the scale of " + path + ": " + error.what());
        return std::nullopt;
    }
}

DescriptionResult SetPictureDescription(
    const std::string& picturePath, const std::string& text, const std::string& previous)
{
    if (picturePath.empty() || !MayRewrite(picturePath))
        return DescriptionResult::LeftAlone;
    platform::FileContents file = platform::ReadWholeFile(picturePath, kMaxPictureFile);
    if (file.status == platform::ReadStatus::Missing || file.status == platform::ReadStatus::TooLarge)
        return DescriptionResult::LeftAlone;
    if (file.status != platform::ReadStatus::Ok)
        return DescriptionResult::Failed;

    SetUpExiv2();
    std::vector<ByteEdit> edits;
    std::string why;
    if (!PlanDescription(file.bytes, text, previous, picturePath, edits, why)) {
        platform::OutputDebugString("the description of " + picturePath + " is left as it was: " + why);
        return DescriptionResult::LeftAlone;
    }
    if (edits.empty())
        return DescriptionResult::Unchanged;
    const std::string rewritten = ApplyEdits(file.bytes, std::move(edits));
    if (!platform::WriteFileAtomically(picturePath, rewritten, platform::Publish::Replace)) {
        platform::OutputDebugString("cannot rewrite " + picturePath + ": " + std::strerror(errno));
        return DescriptionResult::Failed;
    }
    ForgetInEveryCache(picturePath);
    return DescriptionResult::Updated;
}

} // namespace store
