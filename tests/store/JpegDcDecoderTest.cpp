// The DC decoder beside libjpeg's own decode at 1/8 of the same files, and on
// cut-off, corrupt and hostile files.
#include "store/JpegDcDecoder.h"

#include "tests/store/JpegTestKit.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

using namespace storetest;
using testsupport::ReadFileBytes;
using testsupport::TempDir;

namespace {

// Limits passed to every decode in this file. Under them, a declared 16000 x 16000 frame still
// gives its 2000 x 2000 picture, while 65500 x 65500, or 5000 extra scans, give none.
const store::DcDecodeLimits kLimits { 6000000, 64ULL * 1024 * 1024, 100 };

// A photograph's soft colours: gradients and slow waves.
Rgb Soft(int x, int y, int width, int height)
{
    // Red rises from 0 toward 255 across the picture and blue rises down it. Green waves within
    // 128 ± 60, so neighbouring 8 x 8 blocks differ only a little.
    return Rgb { x * 255 / width, 128 + static_cast<int>(60 * std::sin(x / 40.0 + y / 50.0)),
        y * 255 / height };
}

// Hard-edged patches of saturated colour that do not line up with the blocks,
// rings and fine stripes.
Rgb Detailed(int x, int y, int width, int height)
{
    // The patch bounds are offset by odd amounts from fifths, sevenths and halves. For 203 x 157,
    // the red patch covers x 41..62 and y 23..52, so its edges fall inside blocks.
    if (x > width / 5 && x < width / 5 + 23 && y > height / 7 && y < height / 7 + 31)
        return Rgb { 250, 20, 30 };
    if (x > width / 2 + 3 && x < width / 2 + 40 && y > height / 2 - 5 && y < height / 2 + 17)
        return Rgb { 10, 40, 240 };
    const double dx = x - width / 2.0, dy = y - height / 2.0;
    // Brightness cycles with distance from the centre, a full ring about every 38 pixels (6 · 2π).
    // Green gets 20 more on every other 3-pixel column.
    const double ring = 0.5 + 0.5 * std::sin(std::sqrt(dx * dx + dy * dy) / 6.0);
    const int stripe = ((x / 3) % 2) * 20;
    return Rgb { x * 255 / width, std::min(255, static_cast<int>(40 + 170 * ring) + stripe),
        y * 255 / height };
}

// libjpeg's decode at 1/8 as the program shows it: CMYK through the program's
// own ink rule.
QImage LibjpegEighth(const std::string& path, bool blockSmoothing = true)
{
    // eighths = 1 scales to 1/8. Output is ceil(size / 8), so 203 x 157 becomes 26 x 20.
    const Decoded d = DecodeJpegFile(path, 1, blockSmoothing);
    if (!d.ok)
        return QImage();
    QImage image(d.width, d.height, QImage::Format_RGB32);
    for (int y = 0; y < d.height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        // CMYK samples take 4 bytes a pixel, so row y starts at y · width · 4. They go through the
        // program's CmykRowToRgb32 with the file's Adobe flag, so the comparison tests the decoder
        // and not two different ink rules.
        if (!d.cmyk.empty()) {
            store::CmykRowToRgb32(&d.cmyk[static_cast<std::size_t>(y) * d.width * 4], row, d.width, d.adobe);
            continue;
        }
        for (int x = 0; x < d.width; ++x) {
            const Rgb c = d.At(x, y);
            row[x] = qRgb(c.r, c.g, c.b);
        }
    }
    return image;
}

struct Difference {
    int max = 0; // per channel
    double mean = 0;
};

// Callers assert equal sizes first, because pixels are read at a's coordinates from both images.
// The mean is taken over all 3 · w · h channel values: for 2 x 1 images where one channel differs
// by 6, max is 6 and mean is 1.
Difference Compare(const QImage& a, const QImage& b)
{
    Difference d;
    long long sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (const int diff : { std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                     std::abs(qBlue(p) - qBlue(q)) }) {
                d.max = std::max(d.max, diff);
                sum += diff;
            }
        }
    }
    d.mean = static_cast<double>(sum) / (3.0 * a.width() * a.height());
    return d;
}

// The file as its pieces: each marker segment, and each scan with its
// entropy-coded data.
struct Piece {
    int marker = 0;
    std::string bytes;
};

// Splits the file after its 2-byte start marker. Each segment is taken by its stated length, and
// each scan also takes its entropy-coded data. Joining the pieces back together gives the bytes
// they cover, so a piece can be dropped or patched while the rest stays intact.
std::vector<Piece> Pieces(const std::string& jpeg)
{
    std::vector<Piece> pieces { { 0xD8, jpeg.substr(0, 2) } };
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        const int marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker == 0xD9) {
            pieces.push_back({ marker, jpeg.substr(at) });
            break;
        }
        // The big-endian length counts itself but not the two marker bytes. A segment at offset 2
        // with length 0x0011 ends at 2 + 2 + 17 = 21.
        std::size_t end = at + 2
            + ((static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]));
        if (marker == 0xDA) {
            // Data up to a marker that is neither a stuffed 0xFF nor RSTn.
            while (end + 1 < jpeg.size()) {
                const int next = static_cast<unsigned char>(jpeg[end + 1]);
                // A zero after 0xFF is a stuffed data byte, and 0xD0..0xD7 are restart markers.
                // Both stay inside the scan's piece, so removing a scan takes its restarts with
                // it.
                if (static_cast<unsigned char>(jpeg[end]) == 0xFF && next != 0
                    && (next < 0xD0 || next > 0xD7))
                    break;
                ++end;
            }
        }
        pieces.push_back({ marker, jpeg.substr(at, end - at) });
        at = end;
    }
    return pieces;
}

std::string Join(const std::vector<Piece>& pieces)
{
    std::string bytes;
    for (const Piece& p : pieces)
        bytes += p.bytes;
    return bytes;
}

// The file without its pieces of one kind.
std::string Without(const std::string& jpeg, int marker)
{
    // Removes every piece with that marker, for example all the Huffman table segments (0xC4), and
    // not only the first one.
    std::vector<Piece> pieces = Pieces(jpeg);
    pieces.erase(
        std::remove_if(pieces.begin(), pieces.end(), [&](const Piece& p) { return p.marker == marker; }),
        pieces.end());
    return Join(pieces);
}

// The file with bytes of the first piece of a kind changed: each change's offset
// is counted from the piece's 0xFF.
std::string Patched(
    const std::string& jpeg, int marker, std::initializer_list<std::pair<std::size_t, std::string>> changes)
{
    // Only the first piece of the kind is patched. The frame lambda's offset 5, for example, is
    // the high byte of the height.
    std::vector<Piece> pieces = Pieces(jpeg);
    for (Piece& p : pieces) {
        if (p.marker == marker) {
            for (const auto& [at, bytes] : changes)
                p.bytes.replace(at, bytes.size(), bytes);
            break;
        }
    }
    return Join(pieces);
}

// The file with `extra` empty DC refinement scans of its first component before
// its end.
std::string WithEmptyScans(const std::string& jpeg, int extra)
{
    const std::string scan("\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x10", 10);
    // Takes the last two bytes as the end marker. The scans go between the existing data and it.
    std::string bytes = jpeg.substr(0, jpeg.size() - 2);
    for (int i = 0; i < extra; ++i)
        bytes += scan;
    return bytes + jpeg.substr(jpeg.size() - 2);
}

// lumaH = 0 leaves Encode's sampling untouched, so libjpeg's default factors apply; the cases
// label those 4:2:0. eightBitTables = false lets a low quality give quantizer entries above 255.
JpegLayout Layout(Encoding encoding, bool progressive, int lumaH, int lumaV, std::vector<ScanSpec> scans = {},
    int restartInterval = 0, int quality = 90, bool eightBitTables = true)
{
    JpegLayout layout;
    layout.encoding = encoding;
    layout.progressive = progressive;
    layout.lumaH = lumaH;
    layout.lumaV = lumaV;
    layout.scans = std::move(scans);
    layout.restartInterval = restartInterval;
    layout.quality = quality;
    layout.eightBitTables = eightBitTables;
    return layout;
}

// Every call writes the same made.jpg in dir, so callers keep the returned bytes and not the path.
// Returns an empty string if encoding fails.
std::string Encoded(const TempDir& dir, int width, int height, const JpegLayout& layout,
    Rgb (*colour)(int, int, int, int) = Soft)
{
    const std::string path = dir.file("made.jpg");
    if (!EncodeJpegFile(
            path, width, height, [&](int x, int y) { return colour(x, y, width, height); }, layout))
        return std::string();
    return ReadFileBytes(path);
}

} // namespace

TEST(JpegDcDecoder, MatchesLibjpegAtOneEighth)
{
    TempDir dir;
    const std::vector<ScanSpec> dcApart = DcApartRefined();
    struct Case {
        const char* label;
        JpegLayout layout;
        bool exact; // libjpeg uses the block means alone
    };
    const Case cases[] = {
        { "progressive 4:2:0", Layout(Encoding::Baseline, true, 0, 0), false },
        { "progressive 4:2:2", Layout(Encoding::Baseline, true, 2, 1), true },
        { "progressive 4:4:0", Layout(Encoding::Baseline, true, 1, 2), true },
        { "progressive 4:4:4", Layout(Encoding::Baseline, true, 1, 1), true },
        { "progressive 4:1:1", Layout(Encoding::Baseline, true, 4, 1), true },
        { "progressive grey", Layout(Encoding::Gray, true, 0, 0), true },
        { "progressive CMYK", Layout(Encoding::Cmyk, true, 0, 0), true },
        { "progressive YCCK (Y and K 2 x 2)", Layout(Encoding::Ycck, true, 0, 0), false },
        { "progressive RGB, Adobe transform 0", Layout(Encoding::AdobeRgb, true, 0, 0), true },
        { "DC apart and refined, 4:4:4", Layout(Encoding::Baseline, false, 1, 1, dcApart), true },
        { "DC apart and refined, 4:2:0", Layout(Encoding::Baseline, false, 2, 2, dcApart), false },
        { "restart every 3 MCUs, 4:2:0", Layout(Encoding::Baseline, true, 2, 2, {}, 3), false },
        { "restart every block, DC apart", Layout(Encoding::Baseline, false, 1, 1, dcApart, 1), true },
        { "16-bit quantizers", Layout(Encoding::Baseline, true, 1, 1, {}, 0, 2, false), true },
        { "sequential, a scan a component", Layout(Encoding::Baseline, false, 2, 1, ScanPerComponent()),
            true },
        { "baseline, one scan", Layout(Encoding::Baseline, false, 2, 2, {}, 0, 75), false },
    };
    // 15 x 9 and 1 x 1 test rounding at 1/8: they give 2 x 2 and 1 x 1 pictures, with partial or
    // single blocks.
    const struct {
        int width, height;
    } sizes[] = { { 203, 157 }, { 320, 240 }, { 15, 9 }, { 1, 1 } };
    for (const Case& c : cases) {
        for (const auto& size : sizes) {
            for (const auto colour : { Soft, Detailed }) {
                SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(size.width) + " x "
                    + std::to_string(size.height) + (colour == Soft ? ", soft" : ", detailed"));
                const std::string path = dir.file("picture.jpg");
                ASSERT_TRUE(EncodeJpegFile(
                    path, size.width, size.height,
                    [&](int x, int y) { return colour(x, y, size.width, size.height); }, c.layout));
                const QImage reference = LibjpegEighth(path);
                ASSERT_FALSE(reference.isNull());
                const QImage image = store::DecodeJpegDc(ReadFileBytes(path), kLimits);
                ASSERT_EQ(image.size(), reference.size());
                const Difference d = Compare(image, reference);
                // Exact layouts must match to the bit. Inexact ones are bounded only for soft
                // pictures over 100 wide; their detailed and small runs check only the size.
                if (c.exact) {
                    EXPECT_EQ(d.max, 0);
                } else if (colour == Soft && size.width > 100) {
                    // Chroma interpolated where libjpeg has its AC terms (a tiny
                    // picture's gradients are no soft colours).
                    EXPECT_LE(d.max, 16);
                    EXPECT_LE(d.mean, 1.5);
                }
            }
        }
    }
}

TEST(JpegDcDecoder, ReadsFromAStream)
{
    TempDir dir;
    // Larger than one read of the stream, with 0xFF bytes across its chunks.
    const std::string bytes
        = Encoded(dir, 1200, 900, Layout(Encoding::Baseline, true, 1, 1, {}, 0, 95), Detailed);
    // 1200 x 900 at high quality gives a file of over 200000 bytes, so the stream is read in
    // several chunks. 900 / 8 = 112.5, which rounds up to 113 rows.
    ASSERT_GT(bytes.size(), 200000u);
    std::FILE* file = std::fopen(dir.file("made.jpg").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const QImage streamed = store::DecodeJpegDc(file, kLimits);
    std::fclose(file);
    ASSERT_EQ(streamed.size(), QSize(150, 113));
    // Decoding from the open file must give the same picture as decoding the whole byte string.
    EXPECT_EQ(streamed, store::DecodeJpegDc(bytes, kLimits));
    EXPECT_EQ(Compare(streamed, LibjpegEighth(dir.file("made.jpg"))).max, 0);
}

// Cut anywhere, a file shows what its scans gave up to the cut, as libjpeg's
// decode of the same bytes does (4:4:4, where the two agree to the bit); cut
// before its first scan it is no picture.
TEST(JpegDcDecoder, CutOffFilesShowWhatWasDecoded)
{
    TempDir dir;
    for (const JpegLayout& layout :
        { Layout(Encoding::Baseline, true, 1, 1), Layout(Encoding::Baseline, true, 1, 1, {}, 2) }) {
        SCOPED_TRACE(layout.restartInterval ? "restarts" : "no restarts");
        const std::string whole = Encoded(dir, 256, 192, layout, Detailed);
        const std::size_t firstScan = whole.find("\xFF\xDA");
        ASSERT_NE(firstScan, std::string::npos);
        int partial = 0;
        // Densely over the first (DC) scan, then across the AC scans.
        const std::size_t step = whole.size() / 97;
        // Steps 13 bytes through the first 3000 bytes after the first scan marker, where the DC
        // data is, then about a 97th of the file at a time.
        for (std::size_t cut = 0; cut < whole.size(); cut += cut < firstScan + 3000 ? 13 : step) {
            SCOPED_TRACE(cut);
            const std::string bytes = whole.substr(0, cut);
            const QImage image = store::DecodeJpegDc(bytes, kLimits);
            // A three-component scan header is 14 bytes from its 0xFF: 2 marker bytes, then a
            // length of 6 + 2 per component.
            if (cut < firstScan + 14) { // not even the first scan's header
                EXPECT_TRUE(image.isNull());
                continue;
            }
            // Once the first scan's header is in, the full 1/8 size (256 x 192 becomes 32 x 24) is
            // expected, whatever the cut leaves of the data.
            ASSERT_EQ(image.size(), QSize(32, 24));
            testsupport::WriteFileBytes(dir.file("cut.jpg"), bytes);
            // Without the smoothing libjpeg puts over DC terms that have no AC
            // terms yet: a guess, not what the file holds.
            const QImage reference = LibjpegEighth(dir.file("cut.jpg"), false);
            if (!reference.isNull()) {
                EXPECT_EQ(Compare(image, reference).max, 0);
                ++partial;
            }
        }
        // Counts only the cuts libjpeg could also decode, so the bit-exact check is known to have
        // run more than 250 times per layout.
        EXPECT_GT(partial, 250);
    }
}

TEST(JpegDcDecoder, BadFilesFailOrDecodeWithoutHarm)
{
    TempDir dir;
    const std::string progressive = Encoded(dir, 96, 64, Layout(Encoding::Baseline, true, 0, 0));
    const std::string restarts = Encoded(dir, 96, 64, Layout(Encoding::Baseline, true, 2, 2, {}, 1));
    const std::string sequential = Encoded(dir, 96, 64, Layout(Encoding::Baseline, false, 0, 0));
    std::string dcData = progressive;
    {
        // Garbage over the first scan's entropy-coded data.
        const std::size_t scan = progressive.find("\xFF\xDA");
        // (i · 37) & 0x7F stays within 0..127 and never makes 0xFF, so the garbage adds no
        // markers. Starting at scan + 14 leaves the scan header intact.
        for (std::size_t i = scan + 14; i < scan + 40; ++i)
            dcData[i] = static_cast<char>((i * 37) & 0x7F);
    }
    std::string noRestarts = restarts, oneRestartNumber = restarts;
    // The mask 0xF8 == 0xD0 matches 0xD0..0xD7. Each restart marker's two bytes are erased; a
    // stuffed 0xFF 0x00 fails the test and is stepped over.
    for (std::size_t p = 0; (p = noRestarts.find('\xFF', p)) != std::string::npos;) {
        if ((static_cast<unsigned char>(noRestarts[p + 1]) & 0xF8) == 0xD0)
            noRestarts.erase(p, 2);
        else
            ++p;
    }
    // Every restart marker becomes RST0, so after the first the sequence numbers no longer run in
    // order.
    for (std::size_t p = 0; (p = oneRestartNumber.find('\xFF', p)) != std::string::npos; ++p) {
        if ((static_cast<unsigned char>(oneRestartNumber[p + 1]) & 0xF8) == 0xD0)
            oneRestartNumber[p + 1] = static_cast<char>(0xD0);
    }
    // Frame header: 4 precision, 5 height, 7 width, 9 components, then three
    // bytes a component (id, sampling, quantization table) from 10.
    const auto frame = [&](std::initializer_list<std::pair<std::size_t, std::string>> changes) {
        return Patched(progressive, 0xC2, changes);
    };
    // Writes height and then width, big-endian, from offset 5. 65500 is written as 0xFF 0xDC.
    const auto size = [&](int width, int height) {
        return frame({ { 5,
            std::string { static_cast<char>(height >> 8), static_cast<char>(height & 255),
                static_cast<char>(width >> 8), static_cast<char>(width & 255) } } });
    };
    const auto byte = [](int value) { return std::string(1, static_cast<char>(value)); };
    const struct {
        const char* label;
        std::string bytes;
        QSize expected; // empty: no picture
    } cases[] = {
        { "empty", "", QSize() },
        { "not a JPEG", "just some text, not a picture\n", QSize() },
        { "only its start", std::string("\xFF\xD8", 2), QSize() },
        { "start and end, no frame", std::string("\xFF\xD8\xFF\xD9", 4), QSize() },
        { "the header alone", progressive.substr(0, progressive.find("\xFF\xDA")), QSize() },
        { "the whole file", progressive, QSize(12, 8) },
        { "no Huffman tables", Without(progressive, 0xC4), QSize() },
        { "no quantization tables", Without(progressive, 0xDB), QSize() },
        { "no frame header", Without(progressive, 0xC2), QSize() },
        { "garbage in the DC scan", dcData, QSize(12, 8) },
        { "restart markers missing", noRestarts, QSize(12, 8) },
        { "restart markers all RST0", oneRestartNumber, QSize(12, 8) },
        { "40 empty scans more", WithEmptyScans(progressive, 40), QSize(12, 8) },
        { "5000 empty scans more", WithEmptyScans(progressive, 5000), QSize() },
        { "65500 x 65500 declared", size(65500, 65500), QSize() },
        { "65535 wide, beyond libjpeg's largest", size(65535, 64), QSize() },
        { "0 high", size(96, 0), QSize() },
        { "16000 x 16000 declared, within limits, no data for it", size(16000, 16000), QSize(2000, 2000) },
        { "12-bit samples", frame({ { 4, byte(12) } }), QSize() },
        { "arithmetic coding", frame({ { 1, byte(0xCA) } }), QSize() },
        { "two components", frame({ { 2, std::string("\x00\x0E", 2) }, { 9, byte(2) } }), QSize() },
        { "sampling factor 0", frame({ { 11, byte(0x02) } }), QSize() },
        { "sampling factor 5", frame({ { 11, byte(0x52) } }), QSize() },
        { "sampling 3 against 2", frame({ { 11, byte(0x31) }, { 14, byte(0x21) } }), QSize() },
        { "18 blocks in an MCU", frame({ { 11, byte(0x44) } }), QSize() },
        { "DC table with a symbol above 15", Patched(progressive, 0xC4, { { 21, byte(16) } }), QSize() },
        { "Huffman code lengths that make no code", Patched(progressive, 0xC4, { { 5, byte(5) } }), QSize() },
        { "quantization table 5", Patched(progressive, 0xDB, { { 4, byte(5) } }), QSize() },
        { "scan of a component the frame lacks", Patched(progressive, 0xDA, { { 5, byte(9) } }), QSize() },
        { "progressive DC scan reaching into AC", Patched(progressive, 0xDA, { { 12, byte(5) } }), QSize() },
        { "sequential", sequential, QSize(12, 8) },
        { "sequential without its end", sequential.substr(0, sequential.size() - 2), QSize(12, 8) },
    };
    // A null picture must come exactly with an empty expected size, and any picture must have the
    // expected size.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const QImage image = store::DecodeJpegDc(c.bytes, kLimits);
        EXPECT_EQ(image.isNull(), c.expected.isEmpty());
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(image.size(), c.expected);
        }
    }
}

// Every single byte of a small file changed, one at a time: no crash, no hang,
// and a picture (if any) of the size the frame header gives.
TEST(JpegDcDecoder, AnyByteChangedDecodesWithoutHarm)
{
    TempDir dir;
    for (const JpegLayout& layout :
        { Layout(Encoding::Baseline, true, 2, 2, {}, 2), Layout(Encoding::Baseline, false, 2, 1) }) {
        const std::string good = Encoded(dir, 48, 40, layout, Detailed);
        for (std::size_t i = 0; i < good.size(); ++i) {
            // Each byte is changed three ways: its lowest bit flipped, its highest bit flipped, or
            // all its bits flipped.
            for (const int change : { 0x01, 0x80, 0xFF }) {
                std::string bytes = good;
                bytes[i] = static_cast<char>(bytes[i] ^ change);
                const QImage image = store::DecodeJpegDc(bytes, kLimits);
                if (!image.isNull()) {
                    // A changed byte may alter the declared size. Any picture must stay within 1/8
                    // of a 65500-wide frame, rounded up to 8188, and within the pixel limit.
                    EXPECT_LE(image.width(), 65500 / 8 + 1);
                    EXPECT_LE(static_cast<std::uint64_t>(image.width()) * image.height(), kLimits.maxPixels);
                }
            }
        }
    }
}
