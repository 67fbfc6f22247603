/*
 * Runs folder listings on one worker thread and delivers each result on the lister's own thread.
 * List queues a ticketed request under m_mutex and wakes Work, which lists outside the lock and
 * posts the callback back as a queued call. The destructor sets m_stop, empties the queue and
 * joins the thread.
 */
#include "store/FolderLister.h"

#include "store/ImageList.h"

#include <QMetaObject>

#include <algorithm>
#include <memory>

namespace store {

FolderLister::FolderLister(Done done, QObject* parent)
    : QObject(parent)
    , m_done(std::move(done))
    , m_list(&ListImages)
    , m_thread([this] { Work(); })
{
}

FolderLister::~FolderLister()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    m_thread.join();
    // A result posted before the join is dropped with this object (Qt removes the
    // events posted to it).
}

void FolderLister::SetListFunction(ListFunction list)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_list = list ? std::move(list) : ListFunction(&ListImages);
}

std::uint64_t FolderLister::List(const std::string& folder)
{
    std::uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ticket = ++m_lastTicket;
        // A queued request for the same folder is replaced, so only the newest ticket for it is
        // listed.
        m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                          [&folder](const Request& r) { return r.folder == folder; }),
            m_queue.end());
        m_queue.push_back({ ticket, folder });
    }
    m_wake.notify_one();
    return ticket;
}

void FolderLister::Work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            return;
        const Request request = std::move(m_queue.front());
        m_queue.pop_front();
        // Copying the function lets the listing run unlocked, unaffected by a concurrent
        // SetListFunction.
        const ListFunction list = m_list;
        lock.unlock();
        auto listing
            = std::make_shared<Listing>(Listing { request.ticket, request.folder, list(request.folder) });
        // The listing is held by a shared_ptr so that the posted callable can be copied without
        // copying the names.
        QMetaObject::invokeMethod(
            this,
            [this, listing] {
                m_done(*listing);
                emit Handed(listing->ticket);
            },
            Qt::QueuedConnection);
        lock.lock();
    }
}

} // namespace store
