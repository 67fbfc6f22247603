#pragma once
// How the program's memory goes back to the system.

namespace platform {

// Large blocks (a decoded picture, a decoder's buffers) are mapped on their own
// and unmapped when freed. By default the C library raises that threshold after
// the first such block is freed, and each decoding thread then keeps tens of
// megabytes of freed pictures in its own heap: the program grows by that much per
// thread. Called once at start-up, before any thread is made.
void ReturnLargeBlocksToTheSystem();

} // namespace platform
