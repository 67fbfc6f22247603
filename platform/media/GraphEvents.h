#pragma once
// The graph's event queue: filled from GStreamer's threads (bus sync handler),
// drained on the user-interface thread; each new event is announced to the
// notification target with a posted message.
#include "platform/media/MediaTypes.h"

#include <QPointer>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

class QObject;

namespace media {

class GraphEvents {
public:
    void SetNotifyTarget(QObject* target, int message, std::intptr_t instanceData);
    // Any thread.
    void Push(long code, std::intptr_t param1, std::intptr_t param2);
    // E_ABORT (and code, param1, param2 zero) when the queue stays empty for
    // timeoutMs (negative: wait for ever).
    HRESULT Pop(long& code, std::intptr_t& param1, std::intptr_t& param2, long timeoutMs);

private:
    struct Event {
        long code;
        std::intptr_t param1, param2;
    };
    std::mutex m_lock;
    std::condition_variable m_added;
    std::deque<Event> m_queue;
    QPointer<QObject> m_target;
    int m_message = 0;
    std::intptr_t m_instanceData = 0;
};

} // namespace media
