// Pictures that other cameras and programs made, given a comment: the description
// is set, changed and removed, and everything else in the picture stays as it
// was. Each row is a picture as such a camera or program leaves it, made with
// Exiv2, exiftool or by hand where neither writes the segment (a thermal record,
// a multi-picture file, extended XMP). After each step every segment but the
// Exif and XMP ones is compared byte for byte, and every tag exiftool reads
// (-a -G1) apart from the description tags is compared with the original's.
#include "store/Comments.h"
#include "store/ImageList.h"
#include "store/JpegSegments.h"
#include "store/PictureMetadata.h"
#include "store/XmpDescription.h"
#include "tests/store/JpegTestKit.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <exiv2/exiv2.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace storetest;
using store::DescriptionResult;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// Identifiers that open an APP1 body, zero bytes included; they are built from pointer and length
// because a literal would end at its first zero. Exif's is 6 bytes.
const std::string kExifId("Exif\0\0", 6);
// The main XMP packet's identifier, 29 bytes including its closing zero.
const std::string kXmpId("http://ns.adobe.com/xap/1.0/\0", 29);
// The extended XMP identifier; it differs from the main one, so OtherSegments counts extension
// segments among those that must not change.
const std::string kXmpExtensionId("http://ns.adobe.com/xmp/extension/\0", 35);

// Encodes a width x height picture with a fixed colour gradient and returns its bytes; the same
// arguments always give the same picture, so pixels can be compared later.
std::string Picture(Encoding encoding = Encoding::Baseline, int width = 64, int height = 48)
{
    TempDir dir;
    EXPECT_TRUE(EncodeJpegFile(
        dir.file("p.jpg"), width, height,
        [](int x, int y) {
            return Rgb { (x * 9) % 256, (y * 5) % 256, 128 };
        },
        encoding));
    // The file is read before dir goes out of scope and removes it.
    return ReadFileBytes(dir.file("p.jpg"));
}

// The picture with segments put in after its JFIF header (after its start
// marker when it has none).
std::string WithSegments(const std::string& jpeg, const std::vector<std::string>& segments)
{
    std::vector<store::JpegSegment> list;
    EXPECT_TRUE(store::ReadJpegSegments(jpeg, list));
    // By default the segments go right after the two-byte start-of-image marker.
    std::size_t at = 2;
    // When the first segment is APP0 (the JFIF header), the new segments go after it, so the
    // header stays first.
    if (!list.empty() && list.front().marker == 0xE0)
        at = list.front().offset + list.front().size;
    std::string all;
    for (const std::string& segment : segments)
        all += segment;
    return jpeg.substr(0, at) + all + jpeg.substr(at);
}

std::string WithoutJfif(const std::string& jpeg)
{
    std::vector<store::JpegSegment> list;
    EXPECT_TRUE(store::ReadJpegSegments(jpeg, list));
    // The picture has to start with JFIF; the result keeps the start marker and everything after
    // that first segment.
    EXPECT_EQ(list.front().marker, 0xE0);
    return jpeg.substr(0, 2) + jpeg.substr(list.front().offset + list.front().size);
}

// What Exiv2 writes into the picture when asked to (as a photo tool built on
// it would).
std::string WithExiv2(const std::string& jpeg, const std::function<void(Exiv2::Image&)>& edit)
{
    // Exiv2 opens the picture from memory, so neither input nor output touches a file.
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
        reinterpret_cast<const Exiv2::byte*>(jpeg.data()), static_cast<long>(jpeg.size()));
    image->readMetadata();
    edit(*image);
    // writeMetadata puts the edited metadata into the image's in-memory I/O, whose whole content
    // is then read back as the new picture.
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.open();
    std::string out(static_cast<std::size_t>(io.size()), '\0');
    io.read(reinterpret_cast<Exiv2::byte*>(&out[0]), static_cast<long>(out.size()));
    io.close();
    return out;
}

using testsupport::CommandOutput;

// What exiftool writes into the picture when given these arguments.
std::string WithExiftool(const std::string& jpeg, const std::string& arguments)
{
    TempDir dir;
    WriteFileBytes(dir.file("p.jpg"), jpeg);
    // exiftool's messages are folded into the discarded output; if it fails, the file stays as
    // written and the picture comes back unchanged.
    CommandOutput("exiftool -q -overwrite_original " + arguments + " '" + dir.file("p.jpg") + "' 2>&1");
    return ReadFileBytes(dir.file("p.jpg"));
}

bool HaveExiftool() { return testsupport::HaveProgram("exiftool"); }

// Most significant byte first, the order the ICC header and the big-endian ("MM") index use.
std::string BigEndian32(std::uint32_t value)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
    return out;
}

std::string BigEndian16(std::uint16_t value)
{
    return std::string { static_cast<char>(value >> 8), static_cast<char>(value & 0xFF) };
}

// Deterministic filler: byte i is (i * 131 + seed * 7 + i / 256) mod 256, so the same size and
// seed always give the same bytes.
std::string Pattern(std::size_t size, unsigned seed)
{
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return out;
}

// An ICC profile of size bytes (a header and no tags, then filler), in as many
// APP2 segments as it takes.
std::vector<std::string> IccSegments(std::size_t size)
{
    // The first 128 bytes form a profile header whose first four bytes give the whole profile
    // size; the remaining fields are fixed values and zeros.
    std::string profile = BigEndian32(static_cast<std::uint32_t>(size)) + "none" + BigEndian32(0x02100000)
        + "mntrRGB XYZ " + std::string(12, '\0') + "acsp" + "APPL" + std::string(4, '\0')
        + std::string(8, '\0') + std::string(8, '\0') + BigEndian32(0) + std::string(12, '\0')
        + std::string(4, '\0') + std::string(16, '\0');
    // Cuts or pads the header to exactly 128 bytes, so the tag count follows at offset 128.
    profile.resize(128, '\0');
    profile += BigEndian32(0); // no tags
    // Filler brings the profile to exactly size bytes; size has to be at least the 132 bytes of
    // header and tag count.
    profile += Pattern(size - profile.size(), 3);
    // Each APP2 body is a 14-byte header (the 12-byte name, a sequence number and the segment
    // count) plus at most 65505 profile bytes.
    const std::size_t chunk = 65519 - 14;
    // Rounded-up division: 150000 bytes need 3 segments, holding 65505, 65505 and 18990 bytes.
    const std::size_t count = (profile.size() + chunk - 1) / chunk;
    std::vector<std::string> segments;
    for (std::size_t i = 0; i < count; ++i)
        segments.push_back(store::MakeSegment(0xE2,
            std::string("ICC_PROFILE\0", 12) + static_cast<char>(i + 1) + static_cast<char>(count)
                + profile.substr(i * chunk, chunk)));
    return segments;
}

std::string XmpSegment(const std::string& packet) { return store::MakeSegment(0xE1, kXmpId + packet); }

// A main XMP packet and an extension of size bytes in several segments, named by
// the extension's MD5 as Adobe's readers check.
std::vector<std::string> ExtendedXmpSegments(std::size_t size)
{
    // The extension grows by "step N; " pieces until it holds at least size bytes, then is closed,
    // so it ends up slightly longer than size.
    std::string extension
        = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
          "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
          "rdf:about=\"\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"><photoshop:History>";
    while (extension.size() < size)
        extension += "step " + std::to_string(extension.size()) + "; ";
    extension += "</photoshop:History></rdf:Description></rdf:RDF></x:xmpmeta>";
    // The GUID is the uppercase hex MD5 of the whole extension, 32 characters; the main packet
    // names it in xmpNote:HasExtendedXMP and every extension segment repeats it.
    const std::string guid = QCryptographicHash::hash(
        QByteArray(extension.data(), static_cast<int>(extension.size())), QCryptographicHash::Md5)
                                 .toHex()
                                 .toUpper()
                                 .toStdString();
    const std::string main = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                             "rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" "
                             "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmpNote:HasExtendedXMP=\""
        + guid
        + "\" xmp:CreatorTool=\"Stacker 3\"/></rdf:RDF></x:xmpmeta>"
          "<?xpacket end=\"w\"?>";
    std::vector<std::string> segments { XmpSegment(main) };
    // At 65000 bytes a piece, an extension of just over 100000 bytes takes two segments.
    const std::size_t chunk = 65000;
    for (std::size_t at = 0; at < extension.size(); at += chunk)
        segments.push_back(store::MakeSegment(0xE1,
            kXmpExtensionId + guid + BigEndian32(static_cast<std::uint32_t>(extension.size()))
                + BigEndian32(static_cast<std::uint32_t>(at)) + extension.substr(at, chunk)));
    return segments;
}

// A packet laid out as Adobe's programs write it: an about URI, other
// properties, the description in three languages, and padding.
std::string AdobePacket()
{
    // The description has an x-default entry with an escaped ampersand and two other languages,
    // the rdf:about is a non-empty URI, and 2000 spaces of padding give room for edits in place.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP Core 7.1\">\n"
           "   <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "      <rdf:Description rdf:about=\"uuid:faf5bdd5-ba3d-11da-ad31-d33d75182f1b\"\n"
           "            xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
           "            xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
           "         <xmp:CreatorTool>Lightroom</xmp:CreatorTool>\n"
           "         <xmp:Rating>4</xmp:Rating>\n"
           "         <dc:description>\n"
           "            <rdf:Alt>\n"
           "               <rdf:li xml:lang=\"x-default\">Leaf &amp; stem</rdf:li>\n"
           "               <rdf:li xml:lang=\"de\">Blatt und Stiel</rdf:li>\n"
           "               <rdf:li xml:lang=\"fr\">Feuille et tige</rdf:li>\n"
           "            </rdf:Alt>\n"
           "         </dc:description>\n"
           "         <dc:subject>\n"
           "            <rdf:Bag>\n"
           "               <rdf:li>botany</rdf:li>\n"
           "               <rdf:li>section</rdf:li>\n"
           "            </rdf:Bag>\n"
           "         </dc:subject>\n"
           "      </rdf:Description>\n"
           "   </rdf:RDF>\n"
           "</x:xmpmeta>\n"
        + std::string(2000, ' ') + "\n<?xpacket end=\"w\"?>";
}

// A multi-picture file: a first picture whose APP2 index points at a second
// picture that follows the first one's end, by offsets counted from the index.
std::string MultiPicture(
    const std::string& first, const std::string& second, const std::vector<std::string>& before)
{
    // Index: MM, 42, IFD at 8; three entries; next IFD 0; then two 16-byte entries.
    const std::uint32_t entriesAt = 8 + 2 + 3 * 12 + 4;
    // The index is a TIFF-style structure: "MM" for big-endian, 42, first IFD at offset 8, then
    // three entries; entriesAt is 8 + 2 + 36 + 4 = 50.
    std::string index = "MM" + BigEndian16(42) + BigEndian32(8) + BigEndian16(3);
    index += BigEndian16(0xB000) + BigEndian16(7) + BigEndian32(4) + "0100";
    // The second entry holds the count 2, and the third points at the 32 bytes of picture entries
    // found at entriesAt.
    index += BigEndian16(0xB001) + BigEndian16(4) + BigEndian32(1) + BigEndian32(2);
    index += BigEndian16(0xB002) + BigEndian16(7) + BigEndian32(32) + BigEndian32(entriesAt);
    index += BigEndian32(0);
    // The 50 bytes built so far plus two 16-byte picture entries: 82 bytes.
    const std::size_t indexSize = index.size() + 32;
    const std::string head = WithSegments(first, before);
    std::vector<store::JpegSegment> list;
    store::ReadJpegSegments(head, list);
    // The index goes after the segments put in before it.
    std::size_t at = 2;
    // The index goes after the last APPn segment of head, so it follows the segments put in before
    // it as well as the first picture's own ones.
    for (const store::JpegSegment& s : list)
        if (s.marker >= 0xE0 && s.marker <= 0xEF)
            at = s.offset + s.size;
    // Marker 2, length 2, "MPF\0" 4 and the 82-byte index make 90 bytes, which the index segment
    // adds to the first picture.
    const std::size_t segmentSize = 4 + 4 + indexSize;
    const std::size_t firstSize = head.size() + segmentSize;
    // Offsets in the index count from its "MM", 8 bytes into the segment that starts at at.
    const std::size_t indexStart = at + 8; // the "MM" of the index
    // The first picture's entry: its full size including the index segment, at offset 0.
    index += BigEndian32(0x030000) + BigEndian32(static_cast<std::uint32_t>(firstSize)) + BigEndian32(0)
        + BigEndian16(0) + BigEndian16(0);
    // The second picture's entry: its size, and its offset from the index start; as second is
    // appended right after the first picture, that offset is firstSize - indexStart.
    index += BigEndian32(0x010002) + BigEndian32(static_cast<std::uint32_t>(second.size()))
        + BigEndian32(static_cast<std::uint32_t>(firstSize - indexStart)) + BigEndian16(0) + BigEndian16(0);
    const std::string segment = store::MakeSegment(0xE2, std::string("MPF\0", 4) + index);
    return head.substr(0, at) + segment + head.substr(at) + second;
}

// A picture with a camera make and model in Exif, used as the first picture of multi-picture
// files.
std::string FujiPicture()
{
    return WithExiv2(Picture(), [](Exiv2::Image& image) {
        image.exifData()["Exif.Image.Make"] = "FUJIFILM";
        image.exifData()["Exif.Image.Model"] = "FinePix REAL 3D W3";
    });
}

// The second picture of a multi-picture file, as its index finds it.
std::string SecondPicture(const std::string& file)
{
    std::vector<store::JpegSegment> list;
    if (!store::ReadJpegSegments(file, list))
        return "(unreadable)";
    for (const store::JpegSegment& s : list) {
        if (s.marker != 0xE2 || file.compare(s.BodyOffset(), 4, std::string("MPF\0", 4)) != 0)
            continue;
        const std::size_t index = s.BodyOffset() + 4;
        const auto u32 = [&](std::size_t at) {
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
                v = v << 8 | static_cast<unsigned char>(file[index + at + static_cast<std::size_t>(i)]);
            return v;
        };
        // 50 + 16 = 66 is where the second 16-byte picture entry starts; its size is at +4 and its
        // offset, counted from the index, at +8.
        const std::size_t entry = 8 + 2 + 3 * 12 + 4 + 16;
        return file.substr(index + u32(entry + 8), u32(entry + 4));
    }
    return "(no index)";
}

// What must not change: every segment but Exif and the main XMP packet, in
// order, and everything from the first scan on.
std::vector<std::string> OtherSegments(const std::string& file)
{
    std::vector<store::JpegSegment> list;
    EXPECT_TRUE(store::ReadJpegSegments(file, list));
    std::vector<std::string> out;
    // end follows the end of the last segment, so the final piece holds everything after it:
    // tables, scan data and any trailing bytes.
    std::size_t end = 2;
    for (const store::JpegSegment& s : list) {
        end = s.offset + s.size;
        // Exif and the main XMP packet may change; any other APP1, such as an extended XMP piece
        // or a thermal record, must stay byte for byte.
        if (s.marker == 0xE1
            && (store::SegmentStartsWith(file, s, kExifId) || store::SegmentStartsWith(file, s, kXmpId)))
            continue;
        out.push_back(file.substr(s.offset, s.size));
    }
    out.push_back(file.substr(end));
    return out;
}

// The whole first Exif APP1 segment, or "" when the picture has none.
std::string ExifSegment(const std::string& file)
{
    std::vector<store::JpegSegment> list;
    store::ReadJpegSegments(file, list);
    for (const store::JpegSegment& s : list)
        if (s.marker == 0xE1 && store::SegmentStartsWith(file, s, kExifId))
            return file.substr(s.offset, s.size);
    return std::string();
}

// Every tag exiftool reads, one "[group] name: value" a line, less the file's
// own facts and the description tags.
std::string TagsBesidesDescription(const std::string& path)
{
    // -a keeps duplicate tags, -G1 names each tag's specific group, -s prints short names and -n
    // raw values, so any changed value shows as a changed line.
    std::istringstream lines(CommandOutput("exiftool -a -G1 -s -n '" + path + "' 2>&1"));
    std::string kept;
    std::string line;
    while (std::getline(lines, line)) {
        // Facts of the file itself, such as its size and times, change with any rewrite, so they
        // are left out.
        const bool own = line.compare(0, 8, "[System]") == 0 || line.find(" FileSize ") != std::string::npos;
        // The two description tags are meant to change and are left out too.
        const bool description
            = (line.compare(0, 8, "[XMP-dc]") == 0 && line.find(" Description ") != std::string::npos)
            || (line.compare(0, 6, "[IFD0]") == 0 && line.find(" ImageDescription ") != std::string::npos);
        if (!own && !description)
            kept += line + "\n";
    }
    return kept;
}

// Language to text of the XMP description as Exiv2 reads it: empty when there is none, and one
// marker entry when it is not a language alternative.
std::map<std::string, std::string> XmpDescriptions(const std::string& path)
{
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::XmpData::const_iterator it = image->xmpData().findKey(Exiv2::XmpKey("Xmp.dc.description"));
    if (it == image->xmpData().end())
        return {};
    const auto* value = dynamic_cast<const Exiv2::LangAltValue*>(&it->value());
    if (!value)
        return { { "(not lang-alt)", "" } };
    return std::map<std::string, std::string>(value->value_.begin(), value->value_.end());
}

struct ForeignCase {
    const char* name;
    std::function<std::string()> make;
    // When true, the Exif segment may change its bytes but not its size.
    bool exifHasDescription = false; // an Exif entry with room that takes the text
};

std::vector<ForeignCase> Cases()
{
    return {
        { "CanonMakerNotes",
            [] {
                return WithExiv2(Picture(), [](Exiv2::Image& image) {
                    Exiv2::ExifData& exif = image.exifData();
                    exif["Exif.Image.Make"] = "Canon";
                    exif["Exif.Image.Model"] = "Canon EOS 5D Mark IV";
                    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 60);
                    exif["Exif.Canon.OwnerName"] = "Lab 3";
                    exif["Exif.Canon.FirmwareVersion"] = "Firmware Version 1.2.3";
                    exif["Exif.Canon.ImageType"] = "Canon EOS 5D Mark IV";
                    exif["Exif.Canon.SerialNumber"] = Exiv2::ULongValue(123456789);
                });
            } },
        { "NikonMakerNotes",
            [] {
                return WithExiv2(Picture(), [](Exiv2::Image& image) {
                    Exiv2::ExifData& exif = image.exifData();
                    exif["Exif.Image.Make"] = "NIKON CORPORATION";
                    exif["Exif.Image.Model"] = "NIKON D850";
                    exif["Exif.Nikon3.Quality"] = "FINE  ";
                    exif["Exif.Nikon3.WhiteBalance"] = "AUTO        ";
                    exif["Exif.Nikon3.ISOSpeed"] = Exiv2::UShortValue(0);
                    exif["Exif.Nikon3.SerialNumber"] = "3012345";
                });
            } },
        { "MakerNoteNear64K",
            [] {
                // A 4-byte tag and 62000 filler bytes as the maker note leave the Exif segment
                // close to the 65535 bytes a segment length can give.
                return WithExiv2(Picture(), [](Exiv2::Image& image) {
                    Exiv2::ExifData& exif = image.exifData();
                    exif["Exif.Image.Make"] = "Arvell Optics";
                    const std::string note = "ARVL" + Pattern(62000, 1);
                    Exiv2::DataValue value(
                        reinterpret_cast<const Exiv2::byte*>(note.data()), static_cast<long>(note.size()));
                    exif["Exif.Photo.MakerNote"] = value;
                });
            } },
        { "ThermalRecordInApp1",
            [] {
                const std::string withExif = WithExiv2(Picture(), [](Exiv2::Image& image) {
                    image.exifData()["Exif.Image.Make"] = "FLIR Systems AB";
                    image.exifData()["Exif.Image.Model"] = "E8";
                });
                // The record follows the Exif segment, as the camera writes it.
                std::vector<store::JpegSegment> list;
                // The record is a second APP1 put right after the last APP1, the Exif one; its
                // identifier is neither Exif nor XMP, so it must come through untouched.
                store::ReadJpegSegments(withExif, list);
                std::size_t at = 2;
                for (const store::JpegSegment& s : list)
                    if (s.marker == 0xE1)
                        at = s.offset + s.size;
                const std::string record = std::string("FLIR\0\x01\x00\x00", 8) + "FFF\0" + Pattern(3000, 2);
                return withExif.substr(0, at) + store::MakeSegment(0xE1, record) + withExif.substr(at);
            } },
        { "PrintImBlock",
            [] {
                return WithExiv2(Picture(), [](Exiv2::Image& image) {
                    // A 22-byte block with embedded zeros, hence built from pointer and length,
                    // stored as an undefined-type Exif value.
                    const std::string block = std::string("PrintIM\0"
                                                          "0300\0\0\x01\0\x01\0\x16\0\0\0",
                        22);
                    image.exifData()["Exif.Image.Make"] = "EPSON";
                    image.exifData()["Exif.Image.PrintImageMatching"] = Exiv2::DataValue(
                        reinterpret_cast<const Exiv2::byte*>(block.data()), static_cast<long>(block.size()));
                });
            } },
        { "IptcInApp13",
            [] {
                // exiftool writes the IPTC data into an APP13 segment.
                return WithExiftool(
                    Picture(), "-IPTC:Keywords=microscope -IPTC:By-line=Someone -IPTC:City=Kyoto");
            } },
        { "IccProfileOverThreeSegments", [] { return WithSegments(Picture(), IccSegments(150000)); } },
        { "ExtendedXmp", [] { return WithSegments(Picture(), ExtendedXmpSegments(100000)); } },
        { "XmpInThreeLanguages", [] { return WithSegments(Picture(), { XmpSegment(AdobePacket()) }); } },
        { "XmpWithoutDefaultLanguage",
            [] {
                // Descriptions in two languages but no x-default; setting ours has to add
                // x-default and keep both.
                return WithExiftool(Picture(),
                    "-XMP-dc:Description-de=Probe -XMP-dc:Description-fr=Echantillon "
                    "-XMP-dc:Creator=Someone");
            } },
        { "CompactXmpWithoutPadding",
            [] {
                // A packet with neither padding nor xpacket wrapper, so any added text has to make
                // the segment larger.
                return WithSegments(Picture(),
                    { XmpSegment("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                                 "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                                 "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                                 "xmp:Rating=\"3\"/></rdf:RDF></x:xmpmeta>") });
            } },
        // A camera's two-picture file that a photo program has described
        // (its packet padded for edits in place).
        { "MultiPictureWithSecondImage",
            [] {
                // A multi-picture file whose first picture also carries a padded packet with
                // another program's description.
                return MultiPicture(
                    FujiPicture(), Picture(Encoding::Baseline, 32, 24), { XmpSegment(AdobePacket()) });
            } },
        { "BytesAfterTheEnd", [] { return Picture() + std::string("\0\0TRAILER-1234\xFF\xD9 more", 21); } },
        { "TwoComments",
            [] {
                // Two COM segments in a row; both must stay in order.
                return WithSegments(Picture(),
                    { store::MakeSegment(0xFE, "first comment"),
                        store::MakeSegment(0xFE, "second comment") });
            } },
        { "Progressive", [] { return Picture(Encoding::Progressive); } },
        { "NoMetadataAtAll", [] { return WithoutJfif(Picture()); } },
        { "CameraDescriptionInExif",
            [] {
                // The description is padded with spaces, giving the Exif entry room for a text of
                // up to its length.
                return WithExiv2(Picture(), [](Exiv2::Image& image) {
                    image.exifData()["Exif.Image.Make"] = "OLYMPUS IMAGING CORP.";
                    image.exifData()["Exif.Image.ImageDescription"] = "OLYMPUS DIGITAL CAMERA         ";
                });
            },
            true },
    };
}

// gtest prints the parameter by its name instead of dumping the bytes of its std::function.
void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

class ForeignPicture : public ::testing::TestWithParam<ForeignCase> { };

} // namespace

// Set, changed and removed: only the description tags change, every other
// segment and the image data stay byte for byte, the other languages stay.
TEST_P(ForeignPicture, OnlyTheDescriptionChanges)
{
    if (!HaveExiftool())
        GTEST_SKIP() << "exiftool is not installed";
    TempDir dir;
    const std::string picture = dir.file("foreign.jpg");
    // Each run builds the original afresh from the case's maker function.
    const std::string original = GetParam().make();
    ASSERT_FALSE(original.empty());
    WriteFileBytes(picture, original);
    // The baseline is taken before any edit: the other tags, the untouched segments, the Exif
    // block, the other languages (x-default dropped, as ours replaces it) and the second picture.
    const std::string tags = TagsBesidesDescription(picture);
    const std::vector<std::string> others = OtherSegments(original);
    const std::string exif = ExifSegment(original);
    std::map<std::string, std::string> languages = XmpDescriptions(picture);
    languages.erase("x-default");
    const std::string second = SecondPicture(original);

    // Each step's previous is the text the step before wrote, so the editor recognises its own
    // description; the last step's empty text removes it. The first text mixes UTF-8 with
    // characters XML has to escape.
    const struct {
        std::string text, previous;
    } steps[] = {
        { "試料A: 細胞壁 <1 & 2>", "" },
        { "sample B", "試料A: 細胞壁 <1 & 2>" },
        { "", "sample B" },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text.empty() ? std::string("(removed)") : step.text);
        EXPECT_EQ(
            store::SetPictureDescription(picture, step.text, step.previous), DescriptionResult::Updated);
        const std::string now = ReadFileBytes(picture);
        EXPECT_TRUE(OtherSegments(now) == others) << "a segment other than Exif and XMP changed";
        // With a description entry in Exif the text goes there too, changing bytes inside the
        // segment but never its size; otherwise the Exif block must be byte for byte the same.
        if (GetParam().exifHasDescription) {
            EXPECT_EQ(ExifSegment(now).size(), exif.size());
        } else {
            EXPECT_TRUE(ExifSegment(now) == exif) << "the Exif block changed";
        }
        EXPECT_EQ(TagsBesidesDescription(picture), tags);
        // After a set the other languages plus x-default with our text; after the removal only the
        // other languages.
        std::map<std::string, std::string> expected = languages;
        if (!step.text.empty())
            expected["x-default"] = step.text;
        EXPECT_EQ(XmpDescriptions(picture), expected);
        // The Exif entry holds each text in turn; exiftool prints the empty one as a bare newline.
        if (GetParam().exifHasDescription) {
            // Removed, the entry holds an empty text in the room it had.
            EXPECT_EQ(CommandOutput("exiftool -s -s -s -IFD0:ImageDescription '" + picture + "'"),
                step.text + "\n");
        }
        // Only multi-picture files have an index; their second picture must still sit where the
        // index says and the file must still decode.
        if (second != "(no index)") {
            EXPECT_TRUE(SecondPicture(now) == second)
                << "the second picture is no longer where its index says";
            EXPECT_TRUE(DecodeJpegFile(picture).ok);
        }
    }
    // The picture decodes as before.
    TempDir before;
    WriteFileBytes(before.file("p.jpg"), original);
    // Both files are decoded and compared pixel by pixel.
    const Decoded was = DecodeJpegFile(before.file("p.jpg"));
    const Decoded is = DecodeJpegFile(picture);
    ASSERT_TRUE(was.ok && is.ok);
    EXPECT_TRUE(was.rgb == is.rgb);
}

INSTANTIATE_TEST_SUITE_P(AsTheyCome, ForeignPicture, ::testing::ValuesIn(Cases()),
    [](const ::testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.name); });

// Descriptions that came with a picture are never removed, and a picture with
// nothing of ours to change is not rewritten at all: the same file, its time
// untouched.
TEST(ForeignDescription, NothingOfOursIsNeverRewritten)
{
    const std::string camera = WithExiv2(Picture(), [](Exiv2::Image& image) {
        image.exifData()["Exif.Image.ImageDescription"] = "OLYMPUS DIGITAL CAMERA         ";
    });
    const std::string caption = WithSegments(Picture(), { XmpSegment(AdobePacket()) });
    // An empty text means remove; no row's previous matches the description in the picture, or the
    // caption already says the text, so nothing is ours to change.
    const struct {
        const char* name;
        std::string bytes;
        std::string text, previous;
    } cases[] = {
        { "camera's text, no comment before", camera, "", "" },
        { "camera's text, another comment before", camera, "", "my earlier note" },
        { "another program's caption, no comment before", caption, "", "" },
        { "another program's caption, another comment before", caption, "", "Leaf" },
        { "the caption already says it", caption, "Leaf & stem", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string picture = dir.file("p.jpg");
        WriteFileBytes(picture, c.bytes);
        // An old fixed time for both access and modification; a rewrite would set the modification
        // time to now.
        const timespec old[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, picture.c_str(), old, 0), 0);
        struct stat before { };
        ASSERT_EQ(::stat(picture.c_str(), &before), 0);
        EXPECT_EQ(store::SetPictureDescription(picture, c.text, c.previous), DescriptionResult::Unchanged);
        struct stat after { };
        ASSERT_EQ(::stat(picture.c_str(), &after), 0);
        // The same inode shows the file was not replaced by a new one through a rename.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtime, before.st_mtime);
        EXPECT_TRUE(ReadFileBytes(picture) == c.bytes);
    }
}

// Where the description cannot be written without anything else changing, the
// picture keeps every byte.
TEST(ForeignDescription, LeftAloneWhereMoreWouldChange)
{
    const std::string packet = AdobePacket();
    const std::string noPadding
        = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
          "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
          "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
          "xmp:Rating=\"3\"/></rdf:RDF></x:xmpmeta>";
    // Every row must come back as LeftAlone with the file byte for byte as it was.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "two XMP packets", WithSegments(Picture(), { XmpSegment(packet), XmpSegment(packet) }) },
        { "XMP that does not parse", WithSegments(Picture(), { XmpSegment("<x:xmpmeta><rdf:RDF") }) },
        { "dc:description as an attribute",
            WithSegments(Picture(),
                { XmpSegment("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                             "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                             "dc:description=\"plain\"/></rdf:RDF></x:xmpmeta>") }) },
        // In a multi-picture file nothing may grow: the index gives the first
        // picture's length and the second one's place.
        { "multi-picture file without XMP",
            MultiPicture(FujiPicture(), Picture(Encoding::Baseline, 32, 24), {}) },
        { "multi-picture file whose XMP has no padding",
            MultiPicture(FujiPicture(), Picture(Encoding::Baseline, 32, 24), { XmpSegment(noPadding) }) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string picture = dir.file("p.jpg");
        WriteFileBytes(picture, c.bytes);
        EXPECT_EQ(store::SetPictureDescription(picture, "a note", ""), DescriptionResult::LeftAlone);
        EXPECT_TRUE(ReadFileBytes(picture) == c.bytes);
    }
}

// The packet editor on its own: what each layout becomes.
TEST(XmpDescriptionEdit, Layouts)
{
    // wrap builds a whole packet around a Description, alt a language alternative, and li opens an
    // x-default item.
    const std::string rdf = "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"";
    const std::string dc = "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
    const auto wrap = [&](const std::string& inner) {
        return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF " + rdf + ">" + inner
            + "</rdf:RDF></x:xmpmeta>";
    };
    const auto alt = [](const std::string& items) {
        return "<dc:description><rdf:Alt>" + items + "</rdf:Alt></dc:description>";
    };
    const std::string li = "<rdf:li xml:lang=\"x-default\">";
    // The rows show that a new description goes first in the Description that declares dc,
    // declaring dc where needed, opening a self-closed element, escaping text, and putting a new
    // x-default before the other items with their whitespace.
    const struct {
        const char* name;
        std::string packet;
        bool set; // else remove
        std::string text;
        store::XmpEditStatus status;
        // Compared only for Changed rows; the other statuses carry no packet to check.
        std::string result;
    } cases[] = {
        { "inserted, namespace declared",
            wrap("<rdf:Description rdf:about=\"\" xmlns:a=\"urn:a\"><a:b>1</a:b></rdf:Description>"), true,
            "x", store::XmpEditStatus::Changed,
            wrap("<rdf:Description rdf:about=\"\" xmlns:a=\"urn:a\" " + dc + ">" + alt(li + "x</rdf:li>")
                + "<a:b>1</a:b></rdf:Description>") },
        { "inserted into an empty element", wrap("<rdf:Description rdf:about=\"\" " + dc + " />"), true,
            "a<b", store::XmpEditStatus::Changed,
            wrap("<rdf:Description rdf:about=\"\" " + dc + " >" + alt(li + "a&lt;b</rdf:li>")
                + "</rdf:Description>") },
        { "into the Description that declares dc",
            wrap("<rdf:Description rdf:about=\"\"/><rdf:Description rdf:about=\"\" " + dc
                + "></rdf:Description>"),
            true, "y", store::XmpEditStatus::Changed,
            wrap("<rdf:Description rdf:about=\"\"/><rdf:Description rdf:about=\"\" " + dc + ">"
                + alt(li + "y</rdf:li>") + "</rdf:Description>") },
        { "x-default replaced",
            wrap("<rdf:Description " + dc + ">" + alt(li + "old</rdf:li><rdf:li xml:lang=\"de\">alt</rdf:li>")
                + "</rdf:Description>"),
            true, "new", store::XmpEditStatus::Changed,
            wrap("<rdf:Description " + dc + ">" + alt(li + "new</rdf:li><rdf:li xml:lang=\"de\">alt</rdf:li>")
                + "</rdf:Description>") },
        { "x-default added first",
            wrap("<rdf:Description " + dc + ">" + alt("\n <rdf:li xml:lang=\"de\">alt</rdf:li>")
                + "</rdf:Description>"),
            true, "new", store::XmpEditStatus::Changed,
            wrap("<rdf:Description " + dc + ">"
                + alt("\n " + li + "new</rdf:li>\n <rdf:li xml:lang=\"de\">alt</rdf:li>")
                + "</rdf:Description>") },
        { "already says it",
            wrap("<rdf:Description " + dc + ">" + alt(li + "a &amp; b</rdf:li>") + "</rdf:Description>"),
            true, "a & b", store::XmpEditStatus::Unchanged, "" },
        { "removed with its property",
            wrap("<rdf:Description " + dc + "><a/>\n  " + alt(li + "mine</rdf:li>") + "</rdf:Description>"),
            false, "mine", store::XmpEditStatus::Changed,
            wrap("<rdf:Description " + dc + "><a/></rdf:Description>") },
        { "removed, other languages stay",
            wrap("<rdf:Description " + dc + ">"
                + alt(li + "mine</rdf:li> <rdf:li xml:lang=\"de\">meins</rdf:li>") + "</rdf:Description>"),
            false, "mine", store::XmpEditStatus::Changed,
            wrap("<rdf:Description " + dc + ">" + alt(" <rdf:li xml:lang=\"de\">meins</rdf:li>")
                + "</rdf:Description>") },
        { "not ours to remove",
            wrap("<rdf:Description " + dc + ">" + alt(li + "theirs</rdf:li>") + "</rdf:Description>"), false,
            "mine", store::XmpEditStatus::Unchanged, "" },
        { "a comment mentioning dc:description is no property",
            wrap("<!-- <dc:description> --><rdf:Description " + dc + "/>"), true, "z",
            store::XmpEditStatus::Changed,
            wrap("<!-- <dc:description> --><rdf:Description " + dc + ">" + alt(li + "z</rdf:li>")
                + "</rdf:Description>") },
        { "unbalanced", "<x:xmpmeta><rdf:RDF " + rdf + "><rdf:Description>", true, "z",
            store::XmpEditStatus::Unsupported, "" },
        { "description as a bag",
            wrap("<rdf:Description " + dc + "><dc:description><rdf:Bag/></dc:description></rdf:Description>"),
            true, "z", store::XmpEditStatus::Unsupported, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const store::XmpEdit edit = c.set ? store::SetXmpDescription(c.packet, c.text)
                                          : store::RemoveXmpDescription(c.packet, c.text);
        // why tells what the editor refused or found, and is printed on a mismatch.
        EXPECT_EQ(edit.status, c.status) << edit.why;
        if (c.status == store::XmpEditStatus::Changed) {
            EXPECT_EQ(edit.packet, c.result);
        }
    }
}

// The packet keeps its size through its padding where it has enough.
TEST(XmpDescriptionEdit, FitsThroughPadding)
{
    // A fresh packet with padding, as NewXmpPacket writes it.
    const std::string packet = store::NewXmpPacket("short");
    const struct {
        std::string text;
        bool fits;
    } cases[] = { { "a", true }, { std::string(900, 'w'), true }, { std::string(1100, 'w'), false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        store::XmpEdit edit = store::SetXmpDescription(packet, c.text);
        ASSERT_EQ(edit.status, store::XmpEditStatus::Changed);
        std::string fitted = edit.packet;
        // FitXmpPacket uses the padding to bring the edited packet back to the old size; 900 extra
        // characters fit and 1100 do not, so the room lies between those lengths.
        EXPECT_EQ(store::FitXmpPacket(fitted, packet.size()), c.fits);
        if (c.fits) {
            EXPECT_EQ(fitted.size(), packet.size());
            // Setting the same text again is Unchanged, so fitting kept the description intact.
            EXPECT_EQ(store::SetXmpDescription(fitted, c.text).status, store::XmpEditStatus::Unchanged);
            // The fitted packet keeps its layout: the header on its own line before x:xmpmeta, and
            // the 20-character "\n<?xpacket end=\"w\"?>" at its very end.
            EXPECT_NE(fitted.find("?>\n<x:xmpmeta"), std::string::npos);
            EXPECT_EQ(fitted.compare(fitted.size() - 20, 20, "\n<?xpacket end=\"w\"?>"), 0);
        } else {
            // When it does not fit, the packet is left exactly as the edit made it.
            EXPECT_EQ(fitted, edit.packet);
        }
    }
}

// An edit killed at any instant leaves the old picture or the new one, never a
// damaged one, and the next listing of the folder takes away the temporary file
// it left, however young.
TEST(ForeignDescription, KilledEditsLeaveWholePictures)
{
    TempDir dir;
    const std::string picture = dir.file("20240307090503.jpg");
    // 640x480 pixels and a 150000-byte ICC profile make each rewrite take long enough for a kill
    // to land in the middle of one.
    const std::string original = WithSegments(Picture(Encoding::Baseline, 640, 480), IccSegments(150000));
    // The two pictures the edits go between.
    WriteFileBytes(picture, original);
    // The two states the child process flips the picture between.
    ASSERT_EQ(store::SetPictureDescription(picture, "one", ""), DescriptionResult::Updated);
    const std::string one = ReadFileBytes(picture);
    ASSERT_EQ(store::SetPictureDescription(picture, "two", "one"), DescriptionResult::Updated);
    const std::string two = ReadFileBytes(picture);
    ASSERT_NE(one, two);

    // A fixed seed makes the kill times the same on every run.
    std::mt19937 random(7);
    int left = 0;
    for (int round = 0; round < 30; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child only flips the description back and forth; it never leaves the loop and ends
        // only by SIGKILL.
        if (child == 0) {
            for (;;) {
                store::SetPictureDescription(picture, "one", "two");
                store::SetPictureDescription(picture, "two", "one");
            }
        }
        ::usleep(
            static_cast<useconds_t>(1000 + random() % 20000)); // when the kill lands, not a wait for anything
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Whenever the kill landed, the file is one of the two whole pictures.
        const std::string now = ReadFileBytes(picture);
        EXPECT_TRUE(now == one || now == two)
            << "round " << round << ": a picture of " << now.size() << " bytes";
        // Entries beyond the picture are temporary files the killed edit left behind.
        left += static_cast<int>(testsupport::FolderEntries(dir.path()).size()) - 1;
        // Listing returns only the picture and removes the leftovers, whatever their age, as the
        // next line confirms.
        EXPECT_EQ(store::ListImages(dir.path()), std::vector<std::string> { "20240307090503.jpg" });
        EXPECT_EQ(testsupport::FolderEntries(dir.path()), std::vector<std::string> { "20240307090503.jpg" });
    }
    // Prints how many temporary files the kills left over all rounds.
    std::printf("temporary files left by 30 killed edits, all removed by the next listing: %d\n", left);
}
