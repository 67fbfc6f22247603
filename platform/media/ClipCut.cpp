/*
 * Mends a Matroska clip in place through a file descriptor. CutClipAfterLastBlock walks the EBML
 * header, the segment and its children to find where the last whole frame block ends. It truncates
 * the file there and then rewrites the segment and open cluster sizes, the Info duration and the
 * seek head to match. SetClipDuration only rewrites the Info duration. ClipBytes does every
 * bounded read and in-place write, and Walk and WalkCluster fill a Layout. No writer changes an
 * element's length, so a value that does not fit its existing field is not written.
 */
#include "platform/media/ClipCut.h"

#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <utility>
#include <vector>

namespace media {

namespace {

    // The Matroska elements the cut reads or mends.
    constexpr std::uint32_t kEbmlHeader = 0x1A45DFA3;
    constexpr std::uint32_t kSegment = 0x18538067;
    constexpr std::uint32_t kSeekHead = 0x114D9B74;
    constexpr std::uint32_t kSeek = 0x4DBB;
    constexpr std::uint32_t kSeekId = 0x53AB;
    constexpr std::uint32_t kSeekPosition = 0x53AC;
    constexpr std::uint32_t kInfo = 0x1549A966;
    constexpr std::uint32_t kTimecodeScale = 0x2AD7B1;
    constexpr std::uint32_t kDuration = 0x4489;
    constexpr std::uint32_t kTracks = 0x1654AE6B;
    constexpr std::uint32_t kTrackEntry = 0xAE;
    constexpr std::uint32_t kDefaultDuration = 0x23E383;
    constexpr std::uint32_t kCluster = 0x1F43B675;
    constexpr std::uint32_t kTimecode = 0xE7;
    constexpr std::uint32_t kSimpleBlock = 0xA3;
    constexpr std::uint32_t kBlockGroup = 0xA0;
    constexpr std::uint32_t kBlock = 0xA1;
    constexpr std::uint32_t kCues = 0x1C53BB6B;
    constexpr std::uint32_t kTags = 0x1254C367;
    constexpr std::uint32_t kChapters = 0x1043A770;
    constexpr std::uint32_t kAttachments = 0x1941A469;
    constexpr std::uint8_t kVoid = 0xEC;

    // An all-ones size field is stored as this value. End() also returns it for such elements, so
    // comparisons with real offsets never match.
    constexpr std::uint64_t kUnknownSize = ~std::uint64_t(0);

    // A child of the segment: what ends a cluster of unknown size.
    bool IsSegmentChild(std::uint32_t id)
    {
        switch (id) {
        case kSeekHead:
        case kInfo:
        case kTracks:
        case kCluster:
        case kCues:
        case kTags:
        case kChapters:
        case kAttachments:
            return true;
        default:
            return false;
        }
    }

    struct Element {
        std::uint64_t pos = 0; // of its ID
        std::uint32_t id = 0;
        std::uint64_t sizePos = 0;
        int sizeLength = 0;
        std::uint64_t dataPos = 0;
        std::uint64_t size = kUnknownSize;

        bool SizeKnown() const { return size != kUnknownSize; }
        std::uint64_t End() const { return SizeKnown() ? dataPos + size : kUnknownSize; }
    };

    // Length of a variable-size integer from its first byte; 0 when invalid.
    int VintLength(std::uint8_t first, int longest)
    {
        // The length is the position of the first set bit from the top. 0x80 gives 1, 0x40 gives
        // 2, and 0x00, or a byte whose first set bit lies past longest, gives 0.
        for (int length = 1; length <= longest; ++length)
            if (first & (0x80 >> (length - 1)))
                return length;
        return 0;
    }

    class ClipBytes {
    public:
        ClipBytes(int fd, std::uint64_t size)
            : m_fd(fd)
            , m_size(size)
        {
        }

        std::uint64_t Size() const { return m_size; }

        bool Read(std::uint64_t pos, std::uint8_t* out, std::size_t length) const
        {
            // The bound is written as a subtraction so pos + length cannot overflow.
            if (pos > m_size || length > m_size - pos)
                return false;
            return platform::ReadAt(m_fd, pos, out, length);
        }

        bool Write(std::uint64_t pos, const std::uint8_t* data, std::size_t length) const
        {
            // The write is treated as done only when WriteAt returns 0.
            return platform::WriteAt(m_fd, pos, data, length) == 0;
        }

        // The element whose ID is at pos, when its ID and size lie before limit.
        bool Header(std::uint64_t pos, std::uint64_t limit, Element& e) const
        {
            // Twelve bytes hold the longest ID (4) and the longest size field (8).
            std::uint8_t b[12] = {};
            if (pos >= limit)
                return false;
            // Near limit fewer bytes are read, and the length checks below then reject a header
            // cut by limit.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof b, limit - pos));
            if (!Read(pos, b, n))
                return false;
            const int idLength = VintLength(b[0], 4);
            // The ID must leave at least one byte of the n read for the size field.
            if (idLength == 0 || static_cast<std::size_t>(idLength) >= n)
                return false;
            const int sizeLength = VintLength(b[idLength], 8);
            if (sizeLength == 0 || static_cast<std::size_t>(idLength + sizeLength) > n)
                return false;
            e.pos = pos;
            e.id = 0;
            for (int i = 0; i < idLength; ++i)
                e.id = e.id << 8 | b[i];
            // The mask drops the length marker. With size byte 0x85, sizeLength is 1, the mask is
            // 0x7F and the size is 5.
            const std::uint8_t mask = static_cast<std::uint8_t>(0xFF >> sizeLength);
            std::uint64_t size = b[idLength] & mask;
            // Every value bit set means unknown size. A single byte 0xFF masks to 0x7F, which
            // equals the mask, so the size is unknown.
            bool allOnes = size == mask;
            for (int i = 1; i < sizeLength; ++i) {
                size = size << 8 | b[idLength + i];
                allOnes = allOnes && b[idLength + i] == 0xFF;
            }
            e.sizePos = pos + static_cast<std::uint64_t>(idLength);
            e.sizeLength = sizeLength;
            e.dataPos = e.sizePos + static_cast<std::uint64_t>(sizeLength);
            e.size = allOnes ? kUnknownSize : size;
            return true;
        }

        // The value of an unsigned integer element (or the bytes of an ID).
        bool Unsigned(const Element& e, std::uint64_t& value) const
        {
            std::uint8_t b[8] = {};
            // Up to 8 bytes are read big-endian. An unknown or longer size fails, leaving value
            // unchanged.
            if (!e.SizeKnown() || e.size > sizeof b || !Read(e.dataPos, b, static_cast<std::size_t>(e.size)))
                return false;
            value = 0;
            for (std::uint64_t i = 0; i < e.size; ++i)
                value = value << 8 | b[i];
            return true;
        }

        // The time of a Block or SimpleBlock whose data starts at pos, relative to
        // its cluster's.
        bool BlockTime(std::uint64_t pos, std::uint64_t limit, std::int64_t& relative) const
        {
            std::uint8_t b[10] = {};
            if (pos >= limit || !Read(pos, b, 1))
                return false;
            const int trackLength = VintLength(b[0], 8);
            // A block body starts with its track number as a variable-size integer, then a 2-byte
            // signed time. For bytes 81 FF FE the track length is 1 and relative is -2.
            if (trackLength == 0 || pos + static_cast<std::uint64_t>(trackLength) + 2 > limit
                || !Read(pos, b, static_cast<std::size_t>(trackLength) + 2))
                return false;
            relative = static_cast<std::int16_t>(b[trackLength] << 8 | b[trackLength + 1]);
            return true;
        }

        // Each child of parent whose header and whole body lie inside it.
        template <typename Visit> void Children(const Element& parent, Visit visit) const
        {
            if (!parent.SizeKnown())
                return;
            Element child;
            // The walk stops at the first child that has an unknown size or runs past the parent.
            // Later children are not visited even if whole.
            for (std::uint64_t pos = parent.dataPos;
                 Header(pos, parent.End(), child) && child.SizeKnown() && child.End() <= parent.End();
                 pos = child.End())
                visit(child);
        }

        // A size field rewritten with a known size in its own length.
        bool SetSize(const Element& e, std::uint64_t size) const
        {
            const int length = e.sizeLength;
            // The largest value of each length is reserved for unknown size. A 1-byte field takes
            // 0 to 126, and a 2-byte field 0 to 16382.
            if (length < 1 || length > 8 || (length < 8 && size >= (std::uint64_t(1) << (7 * length)) - 1))
                return false;
            std::uint8_t b[8] = {};
            for (int i = length - 1; i >= 0; --i, size >>= 8)
                b[i] = static_cast<std::uint8_t>(size & 0xFF);
            // The marker bit of the field's length is set on the top byte.
            b[0] = static_cast<std::uint8_t>(b[0] | (0x80 >> (length - 1)));
            return Write(e.sizePos, b, static_cast<std::size_t>(length));
        }

        // An element's bytes become a Void element of the same length.
        bool MakeVoid(const Element& e) const
        {
            const std::uint64_t length = e.End() - e.pos;
            if (!e.SizeKnown() || length < 2)
                return false;
            // For a 20-byte element the size field is 8 bytes and the payload 11, since 1 + 8 + 11
            // = 20. A 2-byte element becomes the ID plus a 1-byte size of 0.
            const int sizeLength = static_cast<int>(std::min<std::uint64_t>(length - 1, 8));
            Element v;
            v.sizePos = e.pos + 1;
            v.sizeLength = sizeLength;
            return Write(e.pos, &kVoid, 1) && SetSize(v, length - 1 - static_cast<std::uint64_t>(sizeLength));
        }

        bool SetUnsigned(const Element& e, std::uint64_t value) const
        {
            std::uint8_t b[8] = {};
            if (!e.SizeKnown() || e.size == 0 || e.size > sizeof b)
                return false;
            // The value must fit the element's existing byte count. 256 in a 1-byte element is
            // refused.
            if (e.size < 8 && value >> (8 * e.size) != 0)
                return false;
            for (std::uint64_t i = e.size; i-- > 0; value >>= 8)
                b[i] = static_cast<std::uint8_t>(value & 0xFF);
            return Write(e.dataPos, b, static_cast<std::size_t>(e.size));
        }

        bool SetFloat(const Element& e, double value) const
        {
            std::uint64_t bits = 0;
            // Only 8-byte doubles and 4-byte floats are written. Their bits go out big-endian
            // through SetUnsigned.
            if (e.size == 8) {
                std::memcpy(&bits, &value, sizeof bits);
            } else if (e.size == 4) {
                const float single = static_cast<float>(value);
                std::uint32_t b32 = 0;
                std::memcpy(&b32, &single, sizeof b32);
                bits = b32;
            } else {
                return false;
            }
            return SetUnsigned(e, bits);
        }

    private:
        int m_fd;
        std::uint64_t m_size;
    };

    // What the walk over the clip found.
    struct Layout {
        Element segment;
        std::vector<std::pair<std::uint32_t, std::uint64_t>> children; // whole ones: ID, position
        Element seekHead;
        bool hasSeekHead = false;
        Element duration;
        bool hasDuration = false;
        std::uint64_t timecodeScale = 1000000; // ns
        std::uint64_t defaultDurationNs = 0;
        // A cut of 0 with lastBlock -1 means no block was found, and the clip is then emptied.
        std::uint64_t cut = 0; // after the last whole block, and whole parts after it
        std::int64_t lastBlock = -1; // its time, in timecode units
        std::int64_t blockBefore = -1; // and of the block before it
        Element lastBlockCluster;
        Element openCluster; // the cluster the walk ended in
        bool endedInCluster = false;
    };

    // Walks a cluster's blocks. True when the cluster is whole and the segment's
    // walk goes on at next.
    bool WalkCluster(
        const ClipBytes& f, const Element& cluster, std::uint64_t limit, Layout& layout, std::uint64_t& next)
    {
        // A cluster never reaches past the segment's limit, even when its own size says so.
        const std::uint64_t end = cluster.SizeKnown() ? std::min(cluster.End(), limit) : limit;
        std::int64_t clusterTime = 0;
        std::uint64_t pos = cluster.dataPos;
        Element child;
        while (pos < end && f.Header(pos, end, child)) {
            // A cluster of unknown size ends at the first ID that belongs to the segment, and the
            // segment's walk resumes there.
            if (!cluster.SizeKnown() && IsSegmentChild(child.id)) {
                next = pos; // a cluster of unknown size ends where the next part begins
                return true;
            }
            // A child cut short or of unknown size stops the walk, and the cluster then counts as
            // unfinished.
            if (!child.SizeKnown() || child.End() > end)
                break;
            std::int64_t relative = 0;
            bool block = false;
            // A Timecode sets the base for the blocks after it. Blocks before it use 0.
            if (child.id == kTimecode) {
                std::uint64_t value = 0;
                if (f.Unsigned(child, value))
                    clusterTime = static_cast<std::int64_t>(value);
            } else if (child.id == kSimpleBlock) {
                block = f.BlockTime(child.dataPos, child.End(), relative);
            } else if (child.id == kBlockGroup) {
                // In a BlockGroup the time comes from its Block child; a later Block overrides an
                // earlier one.
                f.Children(child, [&](const Element& e) {
                    if (e.id == kBlock)
                        block = f.BlockTime(e.dataPos, e.End(), relative);
                });
            }
            // The previous last block moves to blockBefore, and the cut moves past this whole
            // SimpleBlock or BlockGroup.
            if (block) {
                layout.blockBefore = layout.lastBlock;
                layout.lastBlock = clusterTime + relative;
                layout.lastBlockCluster = cluster;
                layout.cut = child.End();
            }
            pos = child.End();
        }
        // Only a known-size cluster read to its exact end counts as whole.
        if (cluster.SizeKnown() && pos == cluster.End()) {
            next = pos;
            return true;
        }
        return false;
    }

    // Reads the clip's layout; false when it is no Matroska clip. A clip whose
    // header was not written whole has no block.
    bool Walk(const ClipBytes& f, Layout& layout)
    {
        Element header;
        // A file too short for a header counts as Matroska with no block, so the cut empties it.
        if (!f.Header(0, f.Size(), header))
            return true;
        // Any other first element means no Matroska clip, and the caller leaves the file alone.
        if (header.id != kEbmlHeader || !header.SizeKnown())
            return false;
        Element& segment = layout.segment;
        if (header.End() > f.Size() || !f.Header(header.End(), f.Size(), segment))
            return true;
        if (segment.id != kSegment)
            return false;
        // An unknown or oversized segment is walked only up to the file's end.
        const std::uint64_t limit = segment.SizeKnown() ? std::min(segment.End(), f.Size()) : f.Size();
        std::uint64_t pos = segment.dataPos;
        Element e;
        while (pos < limit && f.Header(pos, limit, e)) {
            // The cluster's position is recorded before its walk, including a cluster the walk
            // ends in.
            if (e.id == kCluster) {
                layout.children.emplace_back(e.id, e.pos);
                std::uint64_t next = 0;
                if (!WalkCluster(f, e, limit, layout, next)) {
                    layout.openCluster = e;
                    layout.endedInCluster = true;
                    break;
                }
                pos = next;
                continue;
            }
            // A segment child cut short ends the walk. The cut then stays after the last block or
            // the last whole child.
            if (!e.SizeKnown() || e.End() > limit)
                break;
            // Only the first seek head is kept for mending.
            if (e.id == kSeekHead && !layout.hasSeekHead) {
                layout.seekHead = e;
                layout.hasSeekHead = true;
            } else if (e.id == kInfo) {
                f.Children(e, [&](const Element& c) {
                    std::uint64_t value = 0;
                    if (c.id == kTimecodeScale && f.Unsigned(c, value) && value > 0)
                        layout.timecodeScale = value;
                    else if (c.id == kDuration) {
                        layout.duration = c;
                        layout.hasDuration = true;
                    }
                });
            } else if (e.id == kTracks) {
                f.Children(e, [&](const Element& track) {
                    if (track.id != kTrackEntry)
                        return;
                    f.Children(track, [&](const Element& c) {
                        std::uint64_t value = 0;
                        // Only the first non-zero DefaultDuration of any track is used.
                        if (c.id == kDefaultDuration && f.Unsigned(c, value) && layout.defaultDurationNs == 0)
                            layout.defaultDurationNs = value;
                    });
                });
            }
            layout.children.emplace_back(e.id, e.pos);
            // What follows the frames whole (the index, the tags) stays.
            if (layout.lastBlock >= 0)
                layout.cut = e.End();
            pos = e.End();
        }
        return true;
    }

    // The table of contents points at what is there; entries of parts that were
    // never written become void.
    void MendSeekHead(const ClipBytes& f, const Layout& layout)
    {
        // Each Seek entry is checked against the children the walk recorded, so entries for
        // elements cut off are voided.
        f.Children(layout.seekHead, [&](const Element& seek) {
            if (seek.id != kSeek)
                return;
            std::uint64_t id = 0;
            Element position;
            bool hasId = false, hasPosition = false;
            f.Children(seek, [&](const Element& c) {
                if (c.id == kSeekId)
                    hasId = f.Unsigned(c, id);
                else if (c.id == kSeekPosition) {
                    position = c;
                    hasPosition = true;
                }
            });
            // The first recorded child with the entry's ID is the target. An entry without a
            // readable ID never matches.
            const auto target = std::find_if(layout.children.begin(), layout.children.end(),
                [&](const auto& child) { return hasId && child.first == id; });
            // Positions are relative to the segment's data. A child at 4096 with data at 52 is
            // written as 4044, if that fits the existing field.
            const bool pointed = target != layout.children.end() && hasPosition
                && f.SetUnsigned(position, target->second - layout.segment.dataPos);
            // An entry with no target, or whose position does not fit, becomes a Void element of
            // the same length.
            if (!pointed)
                f.MakeVoid(seek);
        });
    }

} // namespace

bool SetClipDuration(int fd, std::uint64_t size, std::uint64_t durationNs)
{
    // The duration is searched for only in children before the first cluster. It is written in
    // timecode units, scaled by that Info's TimecodeScale.
    const ClipBytes f(fd, size);
    Element header;
    Element segment;
    if (!f.Header(0, size, header) || header.id != kEbmlHeader || !header.SizeKnown() || header.End() > size
        || !f.Header(header.End(), size, segment) || segment.id != kSegment)
        return false;
    const std::uint64_t limit = segment.SizeKnown() ? std::min(segment.End(), size) : size;
    Element e;
    for (std::uint64_t pos = segment.dataPos; pos < limit && f.Header(pos, limit, e) && e.id != kCluster;
         pos = e.End()) {
        // A child of unknown size or cut short before the Info ends the search with failure.
        if (!e.SizeKnown() || e.End() > limit)
            return false;
        if (e.id != kInfo)
            continue;
        std::uint64_t scale = 1000000;
        Element duration;
        bool found = false;
        f.Children(e, [&](const Element& c) {
            std::uint64_t value = 0;
            if (c.id == kTimecodeScale && f.Unsigned(c, value) && value > 0)
                scale = value;
            else if (c.id == kDuration) {
                duration = c;
                found = true;
            }
        });
        // Example: 5 s is 5,000,000,000 ns, and with the default scale of 1,000,000 the value
        // written is 5000.0. A Duration that is neither 4 nor 8 bytes fails.
        return found && f.SetFloat(duration, double(durationNs) / double(scale));
    }
    return false;
}

std::uint64_t CutClipAfterLastBlock(int fd, std::uint64_t size)
{
    const ClipBytes f(fd, size);
    Layout layout;
    // A file that is not Matroska keeps its length, and nothing is written.
    if (!Walk(f, layout))
        return size;
    // With no whole block the clip is cut to nothing.
    const std::uint64_t cut = layout.lastBlock >= 0 ? layout.cut : 0;
    // EINTR is retried. Any other failure returns the old size before anything has been rewritten.
    while (::ftruncate(fd, static_cast<off_t>(cut)) != 0)
        if (errno != EINTR)
            return size;
    // An emptied file has nothing left to mend.
    if (cut == 0)
        return 0;

    const Element& segment = layout.segment;
    // A segment of unknown size, or one ending elsewhere, gets the size up to the cut. If it does
    // not fit the existing field, it stays as it was.
    if (segment.End() != cut)
        f.SetSize(segment, cut - segment.dataPos);
    const Element& cluster = layout.openCluster;
    // Only the unfinished cluster that holds the last block is resized, since the cut falls inside
    // it.
    if (layout.endedInCluster && layout.lastBlockCluster.pos == cluster.pos && cluster.End() != cut)
        f.SetSize(cluster, cut - cluster.dataPos);
    if (layout.hasDuration) {
        // Up to the end of the last frame: its length as the track gives it, else
        // the time between the last two frames.
        double frame = 0;
        // Example: DefaultDuration 33,333,333 ns at scale 1,000,000 gives 33.333 per frame. A last
        // block at 9966 then gives a duration of 9999.333.
        if (layout.defaultDurationNs > 0)
            frame = double(layout.defaultDurationNs) / double(layout.timecodeScale);
        else if (layout.blockBefore >= 0)
            frame = double(layout.lastBlock - layout.blockBefore);
        f.SetFloat(layout.duration, double(layout.lastBlock) + frame);
    }
    if (layout.hasSeekHead)
        MendSeekHead(f, layout);
    // The clip's new length, which ends after the last whole block and any whole elements after
    // it.
    return cut;
}

} // namespace media
