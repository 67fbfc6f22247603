#include "platform/DebugOut.h"

#include <mutex>

Q_LOGGING_CATEGORY(lcTrelvixDebug, "trelvix.debug", QtWarningMsg)

namespace platform {

namespace {

    // The tap is set by tests on the user-interface thread and called from any
    // thread that writes to the channel; the mutex guards both.
    std::mutex& TapMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    DebugTap& Tap()
    {
        static DebugTap tap;
        return tap;
    }

} // namespace

void OutputDebugString(const std::string& text)
{
    qCDebug(lcTrelvixDebug).noquote() << QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    std::lock_guard<std::mutex> lock(TapMutex());
    if (Tap())
        Tap()(text);
}

void SetDebugTap(DebugTap tap)
{
    std::lock_guard<std::mutex> lock(TapMutex());
    Tap() = std::move(tap);
}

} // namespace platform
