/*
 * Keeps the graph's events in a mutex-guarded first-in, first-out queue. Push appends one, wakes
 * every Pop waiting on the condition variable, and posts the notification message when a target is
 * set. Pop takes the oldest event, waiting as long as timeoutMs allows.
 */
#include "platform/media/GraphEvents.h"

#include "platform/Messages.h"

#include <chrono>

namespace media {

void GraphEvents::SetNotifyTarget(QObject* target, int message, std::intptr_t instanceData)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_target = target;
    m_message = message;
    m_instanceData = instanceData;
}

void GraphEvents::Push(long code, std::intptr_t param1, std::intptr_t param2)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_queue.push_back({ code, param1, param2 });
    m_added.notify_all();
    // The message carries only the instance data, so the receiver fetches events itself with Pop;
    // one message may find several events, or none if another Pop took them first.
    if (m_target)
        platform::PostMessage(m_target.data(), m_message, 0, m_instanceData);
}

HRESULT GraphEvents::Pop(long& code, std::intptr_t& param1, std::intptr_t& param2, long timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    const auto hasEvent = [this] { return !m_queue.empty(); };
    // A negative timeout waits until an event arrives, and zero checks the queue once without
    // waiting. wait_for with the predicate returns at the timeout even when nothing was queued,
    // which the empty check below reports.
    if (timeoutMs < 0)
        m_added.wait(lock, hasEvent);
    else if (timeoutMs > 0)
        m_added.wait_for(lock, std::chrono::milliseconds(timeoutMs), hasEvent);
    if (m_queue.empty()) {
        // An empty queue leaves no stale event behind in the caller's variables.
        code = 0;
        param1 = 0;
        param2 = 0;
        return E_ABORT;
    }
    const Event event = m_queue.front();
    m_queue.pop_front();
    code = event.code;
    param1 = event.param1;
    param2 = event.param2;
    return S_OK;
}

} // namespace media
