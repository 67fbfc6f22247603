#pragma once
// How the program's memory goes back to the system.

namespace platform {

// The C library allocator's settings for the program, made once at start-up
// before any thread is made; the benchmarks that measure the program's work
// start the same way. Large blocks (a live frame, a decoded picture, a decoder's
// buffers) keep the C library's own handling: the first ones are mapped on their
// own, and once one is freed, blocks of that size come from the heaps and are
// used again, frame after frame, without new pages.
void SetUpMemory();

// Gives the free pages of every thread's heap back to the system. Called when a
// burst of large blocks is over (the picture cache's queue has stayed empty for a while): each
// decoding thread would otherwise keep tens of megabytes of freed pictures in
// its own heap.
void ReturnFreedMemory();

} // namespace platform
