#include "store/JpegEntropy.h"

#include <algorithm>
#include <cstring>

namespace store::jpeg {

bool ByteSource::Read(std::uint8_t* out, std::size_t count)
{
    while (count > 0) {
        if (m_next == m_end && !Refill())
            return false;
        const std::size_t n = std::min(count, static_cast<std::size_t>(m_end - m_next));
        std::memcpy(out, m_next, n);
        m_next += n;
        out += n;
        count -= n;
    }
    return true;
}

bool ByteSource::Skip(std::size_t count)
{
    while (count > 0) {
        if (m_next == m_end && !Refill())
            return false;
        const std::size_t n = std::min(count, static_cast<std::size_t>(m_end - m_next));
        m_next += n;
        count -= n;
    }
    return true;
}

int ByteSource::SkipToMarker(bool passRestarts)
{
    for (;;) {
        for (;;) {
            if (m_next == m_end && !Refill())
                return kEndOfData;
            const void* ff = std::memchr(m_next, 0xFF, static_cast<std::size_t>(m_end - m_next));
            if (ff) {
                m_next = static_cast<const std::uint8_t*>(ff) + 1;
                break;
            }
            m_next = m_end;
        }
        int code = Next();
        while (code == 0xFF)
            code = Next();
        if (code < 0)
            return kEndOfData;
        if (code != 0 && !(passRestarts && IsRestart(code)))
            return code;
    }
}

bool ByteSource::Refill()
{
    const std::size_t n = m_file ? std::fread(m_buffer.data(), 1, m_buffer.size(), m_file) : 0;
    if (n == 0) {
        m_exhausted = true;
        return false;
    }
    m_next = m_buffer.data();
    m_end = m_next + n;
    return true;
}

bool MakeDecodingTable(const HuffmanTable& table, bool dc, DecodingTable& out)
{
    std::array<std::uint8_t, 257> sizes {};
    std::array<std::uint32_t, 257> codes {};
    int count = 0;
    for (int length = 1; length <= 16; ++length) {
        if (count + table.counts[length] > 256)
            return false;
        for (int i = 0; i < table.counts[length]; ++i)
            sizes[count++] = static_cast<std::uint8_t>(length);
    }
    std::uint32_t code = 0;
    int size = sizes[0];
    for (int p = 0; sizes[p] != 0;) {
        while (sizes[p] == size) {
            codes[p++] = code;
            ++code;
        }
        // No code may be all ones.
        if (code >= (1u << size))
            return false;
        code <<= 1;
        ++size;
    }
    for (int length = 1, p = 0; length <= 16; ++length) {
        if (table.counts[length] != 0) {
            out.valueOffset[length] = p - static_cast<std::int32_t>(codes[p]);
            p += table.counts[length];
            out.maxCode[length] = static_cast<std::int32_t>(codes[p - 1]);
        } else {
            out.maxCode[length] = -1;
        }
    }
    out.valueOffset[17] = 0;
    out.maxCode[17] = 0xFFFFF; // ends every search
    out.lookup.fill((kLookaheadBits + 1) << 8);
    for (int length = 1, p = 0; length <= kLookaheadBits; ++length) {
        for (int i = 0; i < table.counts[length]; ++i, ++p) {
            const std::uint32_t first = codes[p] << (kLookaheadBits - length);
            for (std::uint32_t n = 0; n < (1u << (kLookaheadBits - length)); ++n)
                out.lookup[first + n] = static_cast<std::uint16_t>((length << 8) | table.symbols[p]);
        }
    }
    out.symbols = table.symbols;
    if (dc) {
        for (int p = 0; p < count; ++p) {
            if (table.symbols[p] > 15)
                return false;
        }
    }
    return true;
}

void BitReader::Begin()
{
    m_bitCount = 0;
    m_marker = 0;
    m_outOfData = false;
}

int BitReader::End()
{
    const int marker = m_marker != 0 ? m_marker : m_in.SkipToMarker(true);
    Begin();
    return marker;
}

void BitReader::Restart()
{
    m_bitCount = 0;
    if (m_marker == 0)
        m_marker = m_in.SkipToMarker(false);
    if (IsRestart(m_marker)) {
        m_marker = 0;
        m_outOfData = false;
    }
}

// Tops the bit buffer up from the data, stopping at a marker. When fewer than
// need bits are left before it, zeros make up the rest, as in libjpeg, and the
// segment is out of data.
void BitReader::Fill(int need)
{
    while (m_bitCount <= 56 && m_marker == 0) {
        int byte = m_in.Next();
        if (byte == 0xFF) {
            int code = m_in.Next();
            while (code == 0xFF)
                code = m_in.Next();
            if (code != 0) {
                m_marker = code < 0 ? kEndOfData : code;
                break;
            }
        } else if (byte < 0) {
            m_marker = kEndOfData;
            break;
        }
        m_bits = (m_bits << 8) | static_cast<std::uint64_t>(byte);
        m_bitCount += 8;
    }
    if (m_bitCount < need) {
        m_outOfData = true;
        m_bits <<= need - m_bitCount;
        m_bitCount = need;
    }
}

int BitReader::GetBits(int count)
{
    if (m_bitCount < count)
        Fill(count);
    m_bitCount -= count;
    return static_cast<int>((m_bits >> m_bitCount) & ((1u << count) - 1));
}

// libjpeg's Huffman decoding, corrupt codes included: a code longer than 16
// bits reads as symbol 0.
int BitReader::DecodeSymbol(const DecodingTable& table)
{
    if (m_bitCount < kLookaheadBits)
        Fill(0);
    int length = 1;
    int code = 0;
    if (m_bitCount >= kLookaheadBits) {
        const int entry
            = table.lookup[(m_bits >> (m_bitCount - kLookaheadBits)) & ((1u << kLookaheadBits) - 1)];
        if ((entry >> 8) <= kLookaheadBits) {
            m_bitCount -= entry >> 8;
            return entry & 0xFF;
        }
        length = kLookaheadBits + 1;
    }
    code = GetBits(length);
    while (code > table.maxCode[static_cast<std::size_t>(length)]) {
        code = (code << 1) | GetBits(1);
        ++length;
    }
    if (length > 16)
        return 0;
    const int index = code + table.valueOffset[static_cast<std::size_t>(length)];
    return index >= 0 && index < 256 ? table.symbols[static_cast<std::size_t>(index)] : 0;
}

} // namespace store::jpeg
