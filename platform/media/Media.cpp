/*
 * Starts GStreamer once per process, however many threads call Initialize, and defines the media
 * logging category.
 */
#include "platform/media/Media.h"

#include "platform/media/MediaLog.h"

#include <gst/gst.h>

#include <mutex>

Q_LOGGING_CATEGORY(lcMedia, "trelvix.media", QtWarningMsg)

namespace media {

void Initialize()
{
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

} // namespace media
