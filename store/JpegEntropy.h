#pragma once
// The bytes of a JPEG file and the Huffman-coded data of its scans, read the way
// libjpeg reads them: 0xFF 0x00 is a data byte 0xFF, a marker ends a scan's
// data, zeros make up bits read past the end of a segment's data, and a code
// longer than 16 bits reads as symbol 0. The DC decoder's reading
// (JpegDcDecoder); every read is bounds-checked.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace store::jpeg {

// Where a marker code would be: the data has ended.
constexpr int kEndOfData = -1;
// Huffman codes this short are found by one table look-up.
constexpr int kLookaheadBits = 8;

inline bool IsRestart(int marker) { return marker >= 0xD0 && marker <= 0xD7; }

// The file's bytes, from memory or read from a stream a chunk at a time.
class ByteSource {
public:
    ByteSource(const std::uint8_t* data, std::size_t size)
        : m_next(data)
        , m_end(data + size)
    {
    }
    explicit ByteSource(std::FILE* file)
        : m_file(file)
        , m_buffer(64 * 1024)
    {
    }

    // The next byte, or -1 at the end.
    int Next()
    {
        if (m_next == m_end && !Refill())
            return -1;
        return *m_next++;
    }
    // A big-endian 16-bit value, or -1 at the end.
    int Next16()
    {
        const int high = Next();
        const int low = Next();
        return high < 0 || low < 0 ? -1 : (high << 8) | low;
    }
    // False when the data ends first.
    bool Read(std::uint8_t* out, std::size_t count);
    bool Skip(std::size_t count);
    // Passes over data up to the next marker and returns its code (kEndOfData
    // at the end). 0xFF 0x00 is a data byte 0xFF and fill bytes 0xFF before a
    // marker are dropped; with passRestarts, RSTn markers count as data.
    int SkipToMarker(bool passRestarts);
    // Whether a read has run into the end of the data.
    bool Exhausted() const { return m_exhausted; }

private:
    bool Refill();

    std::FILE* m_file = nullptr;
    std::vector<std::uint8_t> m_buffer;
    const std::uint8_t* m_next = nullptr;
    const std::uint8_t* m_end = nullptr;
    bool m_exhausted = false;
};

// A Huffman table as a DHT segment gives it.
struct HuffmanTable {
    bool defined = false;
    std::array<std::uint8_t, 17> counts {}; // counts[n]: codes of n bits
    std::array<std::uint8_t, 256> symbols {};
};

// The same ready for decoding (libjpeg's derived table).
struct DecodingTable {
    std::array<std::int32_t, 18> maxCode {}; // the largest code of each length, -1 for none
    std::array<std::int32_t, 18> valueOffset {}; // symbol index minus code
    // (length << 8) | symbol of each kLookaheadBits-bit prefix; a length
    // beyond kLookaheadBits when the code is longer.
    std::array<std::uint16_t, 1 << kLookaheadBits> lookup {};
    std::array<std::uint8_t, 256> symbols {};
};

// False when the counts make no Huffman code, or a DC table has a symbol beyond
// 15 (libjpeg refuses both).
bool MakeDecodingTable(const HuffmanTable& table, bool dc, DecodingTable& out);

// One scan's entropy-coded data, bit by bit.
class BitReader {
public:
    explicit BitReader(ByteSource& in)
        : m_in(in)
    {
    }

    // At a scan's start.
    void Begin();
    int GetBits(int count);
    int DecodeSymbol(const DecodingTable& table);
    // At a restart interval's end: the bits left are dropped and the RSTn
    // marker is passed. Another marker there stays, so the next MCU reads zeros
    // and the rest of the scan is left alone, as in libjpeg.
    void Restart();
    // Whether the data of the present segment has ended: zeros were read.
    bool OutOfData() const { return m_outOfData; }
    // Whether what ended it is an RSTn marker, with more data after it.
    bool AtRestart() const { return IsRestart(m_marker); }
    // At the scan's end: the marker that follows its data (kEndOfData at the
    // end of the file), garbage passed over.
    int End();

private:
    void Fill(int need);

    ByteSource& m_in;
    std::uint64_t m_bits = 0; // the low m_bitCount bits are unread
    int m_bitCount = 0;
    int m_marker = 0; // a marker met in the data and not yet passed; 0 for none
    bool m_outOfData = false;
};

} // namespace store::jpeg
