#pragma once
// Start of the media layer (gst_init, once per process; safe to call again).
namespace media {
void Initialize();
} // namespace media
