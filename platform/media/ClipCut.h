#pragma once
// Ending a Matroska clip whose writing broke off (a full disk, a file-size
// limit): the muxer's small writes before a frame (a block's header, a cluster's
// header) may already be on disk when the frame itself does not fit, and what
// the muxer completes when a clip ends normally (the segment's size, the
// duration, the table of contents) still holds its placeholders. The clip is cut
// after its last whole block and those parts are made to agree with the cut, so
// that players and checkers read it as a clip that ended there.
#include <cstdint>

namespace media {

// fd: the clip, open for reading and writing; size: its bytes. Cuts the file
// after its last whole block (SimpleBlock or BlockGroup) and sets the segment's
// and the open cluster's sizes, the duration (up to the end of the last frame)
// and the table of contents (entries of parts that were never written become
// void). A file without one whole block (its header cut short, say) is
// emptied. The new size; size itself when the file is not a Matroska clip (left
// as it is).
std::uint64_t CutClipAfterLastBlock(int fd, std::uint64_t size);

// Sets the duration the clip's header gives (its Info element's Duration, which
// the muxer fills in only when the clip ends) to durationNs, so that a clip cut
// off by a crash still tells players how long it about is. False when the header
// (up to the first cluster) is not whole or holds no Duration.
bool SetClipDuration(int fd, std::uint64_t size, std::uint64_t durationNs);

} // namespace media
