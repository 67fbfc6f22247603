#include "platform/Memory.h"

#include <malloc.h>

namespace platform {

void ReturnLargeBlocksToTheSystem()
{
    // Setting it at all turns the C library's raising of it off.
    constexpr int kThreshold = 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kThreshold);
}

} // namespace platform
