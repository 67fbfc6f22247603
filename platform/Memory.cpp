#include "platform/Memory.h"

#include <malloc.h>

namespace platform {

void SetUpMemory()
{
    // One heap for every thread. With a heap per thread (the C library's
    // default, up to eight per core), a block one decoding thread frees stays in
    // its heap while the other thread takes a new one for its own picture, and
    // each of the program's dozen threads keeps a heap's worth of unused pages.
    // Small blocks still come from each thread's own cache without a lock.
    mallopt(M_ARENA_MAX, 1);
}

void ReturnFreedMemory() { ::malloc_trim(0); }

} // namespace platform
