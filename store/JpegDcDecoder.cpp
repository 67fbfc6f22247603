// Decoding a JPEG picture at 1/8 of its size from its DC coefficients: the
// markers, the DC scans' Huffman data (the AC scans passed over), and each
// block's mean turned into colours the way libjpeg turns them.
#include "store/JpegDcDecoder.h"

#include "store/JpegEntropy.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

namespace store {

namespace {

    using jpeg::BitReader;
    using jpeg::ByteSource;
    using jpeg::DecodingTable;
    using jpeg::HuffmanTable;
    using jpeg::IsRestart;
    using jpeg::kEndOfData;

    // Marker codes: the byte after 0xFF.
    constexpr int kSof0 = 0xC0, kSof1 = 0xC1, kSof2 = 0xC2, kDht = 0xC4, kDac = 0xCC, kSoi = 0xD8,
                  kEoi = 0xD9, kSos = 0xDA, kDqt = 0xDB, kDnl = 0xDC, kDri = 0xDD, kApp0 = 0xE0,
                  kApp14 = 0xEE, kApp15 = 0xEF, kCom = 0xFE;

    constexpr int kMaxDimension = 65500; // libjpeg's JPEG_MAX_DIMENSION
    constexpr int kMaxBlocksInMcu = 10;

    struct Component {
        int id = 0;
        int h = 1, v = 1; // sampling factors
        int quantSlot = 0;
        int quant = 0; // the DC quantizer, taken from its table at the component's first scan
        bool quantTaken = false;
        std::size_t blocksWide = 0, blocksHigh = 0; // coded blocks
        std::size_t planeWide = 0; // with the blocks that pad the last MCU of a row
        std::vector<std::int16_t> dc; // one coefficient a block, row by row, padding included
    };

    struct Scan {
        int count = 0;
        std::array<int, 4> component {}; // indices into the frame's components
        std::array<int, 4> dcTable {}, acTable {};
        int ss = 0, se = 0, ah = 0, al = 0;
    };

    struct QuantTable {
        bool defined = false;
        int dc = 0;
    };

    // libjpeg's 1 x 1 inverse DCT: the block's mean from its DC coefficient, with
    // the range limit of its IDCT output (values far outside wrap, as its table
    // look-up does).
    int BlockMean(std::int16_t dc, int quant)
    {
        int value = static_cast<int>((static_cast<std::int64_t>(dc) * quant + 4) >> 3);
        value &= 1023;
        if (value >= 512)
            value -= 1024;
        return std::clamp(value + 128, 0, 255);
    }

    int Clamp255(int value) { return std::clamp(value, 0, 255); }

    // What libjpeg's YCbCr conversion adds to Y for red, green and blue.
    struct ChromaOffsets {
        int red, green, blue;
    };
    ChromaOffsets Offsets(int cb, int cr)
    {
        const int x = cb - 128, z = cr - 128;
        return ChromaOffsets { (91881 * z + 32768) >> 16, (-22554 * x + 32768 - 46802 * z) >> 16,
            (116130 * x + 32768) >> 16 };
    }

    enum class Colours { Grey, YCbCr, Rgb, Cmyk, Ycck };

    class DcDecoder {
    public:
        DcDecoder(ByteSource& in, const DcDecodeLimits& limits)
            : m_in(in)
            , m_reader(in)
            , m_limits(limits)
        {
        }
        QImage Decode();

    private:
        bool ReadFrame(int marker);
        int ContentLength();
        bool ReadHuffmanTables();
        bool ReadQuantTables();
        bool ReadRestartInterval();
        bool ReadAppSegment(int marker);
        bool SkipSegment();
        bool ReadScan();
        bool DecodeScan(const Scan& scan);
        bool DecodeBlock(const Scan& scan, int index, std::int16_t& block, int& prediction);
        Colours GuessColours() const;
        void ComponentRow(const Component& c, int y, int width, int height, std::uint8_t* out,
            std::vector<int>& sums) const;
        QImage MakePicture() const;

        ByteSource& m_in;
        BitReader m_reader;
        const DcDecodeLimits m_limits;

        bool m_sawFrame = false;
        bool m_progressive = false;
        int m_width = 0, m_height = 0;
        int m_maxH = 1, m_maxV = 1;
        std::size_t m_mcusWide = 0, m_mcusHigh = 0;
        std::vector<Component> m_components;
        std::array<HuffmanTable, 4> m_dcHuffman, m_acHuffman;
        std::array<QuantTable, 4> m_quant;
        std::array<DecodingTable, 4> m_dcTables, m_acTables; // of the scan's components
        int m_restartInterval = 0;
        int m_scans = 0;
        bool m_sawJfif = false, m_sawAdobe = false;
        int m_adobeTransform = -1;
        int m_marker = 0; // the marker that ended a scan's data, not yet handled; 0 for none
    };

    QImage DcDecoder::Decode()
    {
        if (m_in.Next() != 0xFF || m_in.Next() != kSoi)
            return QImage();
        for (;;) {
            const int marker = m_marker != 0 ? std::exchange(m_marker, 0) : m_in.SkipToMarker(true);
            if (marker == kEndOfData || marker == kEoi)
                break;
            bool ok = true;
            if (marker == kSof0 || marker == kSof1 || marker == kSof2)
                ok = ReadFrame(marker);
            else if (marker == kDht)
                ok = ReadHuffmanTables();
            else if (marker == kDqt)
                ok = ReadQuantTables();
            else if (marker == kDri)
                ok = ReadRestartInterval();
            else if (marker == kSos)
                ok = ReadScan();
            else if (marker == kApp0 || marker == kApp14)
                ok = ReadAppSegment(marker);
            else if ((marker >= kApp0 && marker <= kApp15) || marker == kCom || marker == kDnl
                || marker == kDac)
                ok = SkipSegment();
            else if (!IsRestart(marker))
                ok = false; // another kind of frame (arithmetic, lossless, hierarchical) or no marker at all
            if (!ok) {
                // A file cut off after its first scan shows what it has.
                if (m_in.Exhausted() && m_scans > 0)
                    break;
                return QImage();
            }
        }
        if (m_scans == 0)
            return QImage();
        return MakePicture();
    }

    bool DcDecoder::ReadFrame(int marker)
    {
        if (m_sawFrame)
            return false;
        const int length = m_in.Next16();
        const int precision = m_in.Next();
        m_height = m_in.Next16();
        m_width = m_in.Next16();
        const int count = m_in.Next();
        if (length < 0 || precision < 0 || m_height <= 0 || m_width <= 0 || count <= 0)
            return false;
        if (length != 8 + 3 * count || precision != 8 || m_width > kMaxDimension || m_height > kMaxDimension)
            return false;
        if (count != 1 && count != 3 && count != 4)
            return false;
        m_components.resize(static_cast<std::size_t>(count));
        for (Component& c : m_components) {
            c.id = m_in.Next();
            const int sampling = m_in.Next();
            c.quantSlot = m_in.Next();
            if (c.id < 0 || sampling < 0 || c.quantSlot < 0)
                return false;
            c.h = sampling >> 4;
            c.v = sampling & 15;
            if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4)
                return false;
            m_maxH = std::max(m_maxH, c.h);
            m_maxV = std::max(m_maxV, c.v);
        }
        m_progressive = marker == kSof2;
        m_sawFrame = true;

        // Each component's blocks, padded to whole MCUs as libjpeg lays them out.
        // Every component is repeated a whole number of times over the pixels.
        const auto up = [](std::size_t a, std::size_t b) { return (a + b - 1) / b; };
        m_mcusWide = up(static_cast<std::size_t>(m_width), 8u * m_maxH);
        m_mcusHigh = up(static_cast<std::size_t>(m_height), 8u * m_maxV);
        const std::uint64_t pixels
            = up(static_cast<std::size_t>(m_width), 8) * up(static_cast<std::size_t>(m_height), 8);
        std::uint64_t bytes = pixels * 4;
        for (Component& c : m_components) {
            if (m_maxH % c.h != 0 || m_maxV % c.v != 0)
                return false;
            c.blocksWide = up(static_cast<std::size_t>(m_width) * c.h, 8u * m_maxH);
            c.blocksHigh = up(static_cast<std::size_t>(m_height) * c.v, 8u * m_maxV);
            c.planeWide = m_mcusWide * c.h;
            bytes += static_cast<std::uint64_t>(c.planeWide) * m_mcusHigh * c.v * sizeof(std::int16_t);
        }
        if (pixels > m_limits.maxPixels || bytes > m_limits.maxBytes)
            return false;
        for (Component& c : m_components)
            c.dc.assign(c.planeWide * m_mcusHigh * c.v, 0);
        return true;
    }

    // What follows a segment's length field; -1 at the end of the data or for
    // a length below its own two bytes.
    int DcDecoder::ContentLength()
    {
        const int length = m_in.Next16();
        return length < 2 ? -1 : length - 2;
    }

    bool DcDecoder::ReadHuffmanTables()
    {
        int length = ContentLength();
        if (length < 0)
            return false;
        while (length > 16) {
            int index = m_in.Next();
            if (index < 0)
                return false;
            HuffmanTable table;
            table.defined = true;
            int count = 0;
            for (int n = 1; n <= 16; ++n) {
                const int codes = m_in.Next();
                if (codes < 0)
                    return false;
                table.counts[n] = static_cast<std::uint8_t>(codes);
                count += codes;
            }
            length -= 17;
            if (count > 256 || count > length
                || !m_in.Read(table.symbols.data(), static_cast<std::size_t>(count)))
                return false;
            length -= count;
            const bool ac = (index & 0x10) != 0;
            if (ac)
                index -= 0x10;
            if (index >= 4)
                return false;
            (ac ? m_acHuffman : m_dcHuffman)[static_cast<std::size_t>(index)] = table;
        }
        return length == 0;
    }

    bool DcDecoder::ReadQuantTables()
    {
        int length = ContentLength();
        if (length < 0)
            return false;
        while (length > 0) {
            const int n = m_in.Next();
            if (n < 0 || (n & 15) >= 4)
                return false;
            const bool wide = (n >> 4) != 0; // 16-bit values
            QuantTable& table = m_quant[static_cast<std::size_t>(n & 15)];
            for (int k = 0; k < 64; ++k) {
                const int value = wide ? m_in.Next16() : m_in.Next();
                if (value < 0)
                    return false;
                if (k == 0)
                    table.dc = value; // the first in zigzag order is the DC term's
            }
            table.defined = true;
            length -= wide ? 129 : 65;
        }
        return length == 0;
    }

    bool DcDecoder::ReadRestartInterval()
    {
        if (m_in.Next16() != 4)
            return false;
        m_restartInterval = m_in.Next16();
        return m_restartInterval >= 0;
    }

    bool DcDecoder::ReadAppSegment(int marker)
    {
        const int length = m_in.Next16();
        if (length < 0)
            return false;
        const int remaining = std::max(0, length - 2);
        std::array<std::uint8_t, 14> data {};
        const int head = std::min(remaining, static_cast<int>(data.size()));
        if (!m_in.Read(data.data(), static_cast<std::size_t>(head)))
            return false;
        if (marker == kApp0 && head >= 14 && std::memcmp(data.data(), "JFIF", 5) == 0)
            m_sawJfif = true;
        if (marker == kApp14 && head >= 12 && std::memcmp(data.data(), "Adobe", 5) == 0) {
            m_sawAdobe = true;
            m_adobeTransform = data[11];
        }
        return m_in.Skip(static_cast<std::size_t>(remaining - head));
    }

    bool DcDecoder::SkipSegment()
    {
        const int length = m_in.Next16();
        return length >= 0 && m_in.Skip(static_cast<std::size_t>(std::max(0, length - 2)));
    }

    bool DcDecoder::ReadScan()
    {
        if (!m_sawFrame || m_scans >= m_limits.maxScans)
            return false;
        const int length = m_in.Next16();
        Scan scan;
        scan.count = m_in.Next();
        if (length < 0 || scan.count < 1 || scan.count > 4 || length != 6 + 2 * scan.count)
            return false;
        for (int i = 0; i < scan.count; ++i) {
            const int id = m_in.Next();
            const int tables = m_in.Next();
            if (id < 0 || tables < 0)
                return false;
            const auto c = std::find_if(
                m_components.begin(), m_components.end(), [id](const Component& c) { return c.id == id; });
            if (c == m_components.end())
                return false;
            scan.component[i] = static_cast<int>(c - m_components.begin());
            if (std::find(scan.component.begin(), scan.component.begin() + i, scan.component[i])
                != scan.component.begin() + i)
                return false; // named twice
            scan.dcTable[i] = tables >> 4;
            scan.acTable[i] = tables & 15;
        }
        scan.ss = m_in.Next();
        scan.se = m_in.Next();
        const int approximation = m_in.Next();
        if (scan.ss < 0 || scan.se < 0 || approximation < 0)
            return false;
        scan.ah = approximation >> 4;
        scan.al = approximation & 15;
        ++m_scans;
        return DecodeScan(scan);
    }

    bool DcDecoder::DecodeScan(const Scan& scan)
    {
        // A progressive scan codes either the DC terms of up to four components,
        // or a band of one component's AC terms; libjpeg refuses anything else.
        const bool dcBand = scan.ss == 0;
        if (m_progressive) {
            bool bad = dcBand ? scan.se != 0 : scan.ss > scan.se || scan.se > 63 || scan.count != 1;
            if ((scan.ah != 0 && scan.al != scan.ah - 1) || scan.al > 13)
                bad = true;
            if (bad)
                return false;
        }
        const bool needDc = !m_progressive || (dcBand && scan.ah == 0);
        const bool needAc = !m_progressive || !dcBand;
        int blocksInMcu = 0;
        for (int i = 0; i < scan.count; ++i) {
            Component& c = m_components[static_cast<std::size_t>(scan.component[i])];
            if (!c.quantTaken) {
                if (c.quantSlot >= 4 || !m_quant[static_cast<std::size_t>(c.quantSlot)].defined)
                    return false;
                c.quant = m_quant[static_cast<std::size_t>(c.quantSlot)].dc;
                c.quantTaken = true;
            }
            blocksInMcu += c.h * c.v;
            if (needDc
                && (scan.dcTable[i] >= 4 || !m_dcHuffman[static_cast<std::size_t>(scan.dcTable[i])].defined
                    || !MakeDecodingTable(
                        m_dcHuffman[static_cast<std::size_t>(scan.dcTable[i])], true, m_dcTables[i])))
                return false;
            if (needAc
                && (scan.acTable[i] >= 4 || !m_acHuffman[static_cast<std::size_t>(scan.acTable[i])].defined
                    || !MakeDecodingTable(
                        m_acHuffman[static_cast<std::size_t>(scan.acTable[i])], false, m_acTables[i])))
                return false;
        }
        if (scan.count > 1 && blocksInMcu > kMaxBlocksInMcu)
            return false;

        m_reader.Begin();
        if (m_progressive && !dcBand) {
            // AC terms do not change a block's mean.
            m_marker = m_reader.End();
            return true;
        }

        // One component alone is coded block by block over its own blocks; several
        // are interleaved MCU by MCU, each MCU h x v blocks of each.
        const bool interleaved = scan.count > 1;
        const Component& first = m_components[static_cast<std::size_t>(scan.component[0])];
        const std::size_t mcusWide = interleaved ? m_mcusWide : first.blocksWide;
        const std::size_t mcusHigh = interleaved ? m_mcusHigh : first.blocksHigh;
        const std::size_t mcus = mcusWide * mcusHigh;
        std::array<int, 4> predictions {};
        int restartsToGo = m_restartInterval;
        for (std::size_t mcu = 0; mcu < mcus;) {
            if (m_restartInterval != 0 && restartsToGo == 0) {
                m_reader.Restart();
                predictions.fill(0);
                restartsToGo = m_restartInterval;
            }
            if (m_reader.OutOfData()) {
                // This segment's data has ended: its blocks keep what they have
                // (zeros read would change nothing), up to the next restart.
                if (m_restartInterval == 0 || !m_reader.AtRestart())
                    break;
                mcu += static_cast<std::size_t>(restartsToGo);
                restartsToGo = 0;
                continue;
            }
            const std::size_t mx = mcu % mcusWide, my = mcu / mcusWide;
            for (int i = 0; i < scan.count; ++i) {
                Component& c = m_components[static_cast<std::size_t>(scan.component[i])];
                const std::size_t wide = interleaved ? static_cast<std::size_t>(c.h) : 1;
                const std::size_t high = interleaved ? static_cast<std::size_t>(c.v) : 1;
                for (std::size_t by = 0; by < high; ++by) {
                    for (std::size_t bx = 0; bx < wide; ++bx) {
                        std::int16_t& block = c.dc[(my * high + by) * c.planeWide + mx * wide + bx];
                        if (!DecodeBlock(scan, i, block, predictions[static_cast<std::size_t>(i)]))
                            return false;
                    }
                }
            }
            ++mcu;
            if (m_restartInterval != 0)
                --restartsToGo;
        }
        m_marker = m_reader.End();
        return true;
    }

    bool DcDecoder::DecodeBlock(const Scan& scan, int index, std::int16_t& block, int& prediction)
    {
        if (m_progressive && scan.ah != 0) {
            // A DC refinement: the next bit of each block's value.
            if (m_reader.GetBits(1) != 0)
                block = static_cast<std::int16_t>(block | (1 << scan.al));
            return true;
        }
        const int size = m_reader.DecodeSymbol(m_dcTables[static_cast<std::size_t>(index)]);
        int difference = 0;
        if (size != 0) {
            const int bits = m_reader.GetBits(size);
            difference = bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits;
        }
        if ((prediction >= 0 && difference > INT_MAX - prediction)
            || (prediction < 0 && difference < INT_MIN - prediction))
            return false; // libjpeg refuses the file too
        prediction += difference;
        if (m_progressive) {
            block = static_cast<std::int16_t>(static_cast<std::uint32_t>(prediction) << scan.al);
            return true;
        }
        block = static_cast<std::int16_t>(prediction);
        // A sequential scan has the block's AC terms next: read past them.
        const DecodingTable& ac = m_acTables[static_cast<std::size_t>(index)];
        for (int k = 1; k < 64; ++k) {
            const int symbol = m_reader.DecodeSymbol(ac);
            const int run = symbol >> 4, bits = symbol & 15;
            if (bits != 0) {
                k += run;
                m_reader.GetBits(bits);
            } else if (run == 15) {
                k += 15;
            } else {
                break;
            }
        }
        return true;
    }

    // The components' colours as libjpeg guesses them.
    Colours DcDecoder::GuessColours() const
    {
        if (m_components.size() == 1)
            return Colours::Grey;
        if (m_components.size() == 4)
            return m_sawAdobe && m_adobeTransform != 0 ? Colours::Ycck : Colours::Cmyk;
        if (m_sawJfif)
            return Colours::YCbCr;
        if (m_sawAdobe)
            return m_adobeTransform == 0 ? Colours::Rgb : Colours::YCbCr;
        const bool rgbIds
            = m_components[0].id == 'R' && m_components[1].id == 'G' && m_components[2].id == 'B';
        return rgbIds ? Colours::Rgb : Colours::YCbCr;
    }

    // One output row of a component's samples. A component at half the
    // resolution both ways (4:2:0 chroma), which libjpeg's 1/8 decode makes with a
    // 2 x 2 inverse DCT from the block's AC terms, is interpolated between the
    // block means instead, three quarters the nearer and a quarter the farther
    // each way, with libjpeg's rounding for this filter; libjpeg repeats other
    // components over their pixels, and so does this.
    void DcDecoder::ComponentRow(
        const Component& c, int y, int width, int height, std::uint8_t* out, std::vector<int>& sums) const
    {
        const int across = m_maxH / c.h, down = m_maxV / c.v;
        const std::int16_t* row = &c.dc[static_cast<std::size_t>(y / down) * c.planeWide];
        if (across != 2 || down != 2) {
            for (int x = 0; x < width; ++x)
                out[x] = static_cast<std::uint8_t>(BlockMean(row[x / across], c.quant));
            return;
        }
        // The neighbouring row above an even row, below an odd one, within the
        // rows the picture covers.
        const int lastRow = (height + 1) / 2 - 1;
        const int other = std::clamp(y % 2 == 0 ? y / 2 - 1 : y / 2 + 1, 0, lastRow);
        const std::int16_t* neighbour = &c.dc[static_cast<std::size_t>(other) * c.planeWide];
        const int columns = (width + 1) / 2;
        sums.resize(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i)
            sums[i] = 3 * BlockMean(row[i], c.quant) + BlockMean(neighbour[i], c.quant);
        for (int x = 0; x < width; ++x) {
            const int i = x / 2;
            int value = 0;
            if (x % 2 == 0)
                value = i == 0 ? (sums[i] * 4 + 8) >> 4 : (sums[i] * 3 + sums[i - 1] + 8) >> 4;
            else
                value = i == columns - 1 ? (sums[i] * 4 + 7) >> 4 : (sums[i] * 3 + sums[i + 1] + 7) >> 4;
            out[x] = static_cast<std::uint8_t>(value);
        }
    }

    QImage DcDecoder::MakePicture() const
    {
        const int width = (m_width + 7) / 8, height = (m_height + 7) / 8;
        QImage image(width, height, QImage::Format_RGB32);
        if (image.isNull())
            return image;
        const Colours colours = GuessColours();
        const std::size_t count = m_components.size();
        // The row's samples, component after component, then CMYK interleaved.
        std::vector<std::uint8_t> samples(static_cast<std::size_t>(width) * count);
        std::vector<std::uint8_t> inks(count == 4 ? static_cast<std::size_t>(width) * 4 : 0);
        std::vector<int> sums;
        const std::uint8_t* s0 = samples.data();
        const std::uint8_t* s1 = s0 + (count > 1 ? width : 0);
        const std::uint8_t* s2 = s0 + (count > 2 ? 2 * width : 0);
        const std::uint8_t* s3 = s0 + (count > 3 ? 3 * width : 0);
        for (int y = 0; y < height; ++y) {
            for (std::size_t ci = 0; ci < count; ++ci)
                ComponentRow(
                    m_components[ci], y, width, height, &samples[ci * static_cast<std::size_t>(width)], sums);
            QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                switch (colours) {
                case Colours::Grey:
                    out[x] = qRgb(s0[x], s0[x], s0[x]);
                    break;
                case Colours::Rgb:
                    out[x] = qRgb(s0[x], s1[x], s2[x]);
                    break;
                case Colours::YCbCr: {
                    const ChromaOffsets o = Offsets(s1[x], s2[x]);
                    out[x]
                        = qRgb(Clamp255(s0[x] + o.red), Clamp255(s0[x] + o.green), Clamp255(s0[x] + o.blue));
                    break;
                }
                case Colours::Ycck: {
                    const ChromaOffsets o = Offsets(s1[x], s2[x]);
                    inks[4 * x] = static_cast<std::uint8_t>(Clamp255(255 - (s0[x] + o.red)));
                    inks[4 * x + 1] = static_cast<std::uint8_t>(Clamp255(255 - (s0[x] + o.green)));
                    inks[4 * x + 2] = static_cast<std::uint8_t>(Clamp255(255 - (s0[x] + o.blue)));
                    inks[4 * x + 3] = s3[x];
                    break;
                }
                case Colours::Cmyk:
                    inks[4 * x] = s0[x];
                    inks[4 * x + 1] = s1[x];
                    inks[4 * x + 2] = s2[x];
                    inks[4 * x + 3] = s3[x];
                    break;
                }
            }
            if (count == 4)
                CmykRowToRgb32(inks.data(), out, width, m_sawAdobe);
        }
        return image;
    }

} // namespace

QImage DecodeJpegDc(std::FILE* file, const DcDecodeLimits& limits)
{
    ByteSource in(file);
    return DcDecoder(in, limits).Decode();
}

QImage DecodeJpegDc(const std::string& bytes, const DcDecodeLimits& limits)
{
    ByteSource in(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return DcDecoder(in, limits).Decode();
}

void CmykRowToRgb32(const std::uint8_t* in, QRgb* out, int width, bool inverted)
{
    for (int x = 0; x < width; ++x, in += 4) {
        int c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[x] = qRgb(c * k / 255, m * k / 255, y * k / 255);
    }
}

} // namespace store
