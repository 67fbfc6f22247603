#pragma once
// Folder listings made away from the window's thread: a lister has one thread of
// its own that lists the folders asked for (ListImages, ImageList.h) one after
// another, and hands each result to its owner's thread, where the callback given
// at construction receives it. A folder of a hundred thousand pictures so costs
// the window nothing while it is read and sorted.
//
// Each request gets a ticket, counting up; the owner keeps the ticket of the
// listing it waits for and drops any other that arrives (a folder the user has
// since left, or a listing made before a deletion). A request for a folder that
// is still queued replaces the queued one. Destroying the lister waits for a
// listing under way and drops the queued ones; no callback comes after that.
//
// Threads: construction, List and destruction on the owner's thread (the one the
// lister lives in); the listing function runs on the lister's thread.
#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace store {

class FolderLister : public QObject {
    Q_OBJECT
public:
    struct Listing {
        std::uint64_t ticket = 0;
        std::string folder;
        std::vector<std::string> names;
    };
    using Done = std::function<void(Listing&)>;
    // How a folder is listed; ListImages unless another is given (tests slow it).
    using ListFunction = std::function<std::vector<std::string>(const std::string& folder)>;

    explicit FolderLister(Done done, QObject* parent = nullptr);
    ~FolderLister() override;
    FolderLister(const FolderLister&) = delete;
    FolderLister& operator=(const FolderLister&) = delete;

    // Takes effect with the next listing begun.
    void SetListFunction(ListFunction list);

    // Queues a listing of folder; its result comes with the ticket returned.
    std::uint64_t List(const std::string& folder);

signals:
    // After the callback has had the listing of this ticket (tests).
    void Handed(quint64 ticket);

private:
    struct Request {
        std::uint64_t ticket;
        std::string folder;
    };
    void Work(); // the lister's thread

    const Done m_done;
    std::mutex m_mutex; // guards everything below
    std::condition_variable m_wake;
    std::deque<Request> m_queue;
    ListFunction m_list;
    std::uint64_t m_lastTicket = 0;
    bool m_stop = false;
    std::thread m_thread; // last: started once the rest is made
};

} // namespace store
