/*
 * Wraps a window message number and its two parameters in a MessageEvent of one process-wide
 * registered type, and queues it with Qt for the target object's thread.
 */
#include "platform/Messages.h"

#include <QCoreApplication>
#include <QObject>

namespace platform {

MessageEvent::MessageEvent(int message_, std::uintptr_t wParam_, std::intptr_t lParam_)
    : QEvent(eventType())
    , message(message_)
    , wParam(wParam_)
    , lParam(lParam_)
{
}

QEvent::Type MessageEvent::eventType()
{
    // Registered once per process; the static's initialisation is thread-safe.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostMessage(QObject* target, int message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (!target)
        return;
    // Qt owns the posted event and deletes it once it has been delivered.
    QCoreApplication::postEvent(target, new MessageEvent(message, wParam, lParam));
}

} // namespace platform
