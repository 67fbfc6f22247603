#pragma once
// The live view's JPEG decoder, the first element of the video renderer: JPEG
// frames (an MJPG camera's) are decoded at the largest of libjpeg-turbo's
// reductions that still covers the size the window draws at, straight into BGRx,
// so the view neither decodes nor converts pixels it does not show; the scaler
// after it does the rest (nothing when the reduction hits the size). Raw video
// passes through untouched. Frames that cannot be decoded are skipped (see
// JpegFrames.h), and the stream goes on with the next one.
#include <gst/gst.h>

#include <QSize>

namespace media {

// A new decoder element (floating reference).
GstElement* CreateLiveJpegDecoder();
// The size frames are drawn at (empty: the camera's own); any thread. Takes
// effect with the next frame.
void SetLiveJpegDrawnSize(GstElement* decoder, QSize size);
// JPEG frames the live decoders of this process have decoded (or tried to) since
// it started (tests and benchmarks).
unsigned long long LiveJpegFramesDecoded();

} // namespace media
