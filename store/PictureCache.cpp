#include "store/PictureCache.h"

#include "platform/Memory.h"

#include <algorithm>
#include <atomic>

#include <sys/stat.h>

namespace store {

namespace {

    // Failed lookups hold no picture but still take an entry: bound their number.
    constexpr std::size_t kMaxEntries = 4096;
    // How long the queue stays empty before the decodes' freed memory goes back to
    // the system: pictures paged through at a user's pace reuse each other's pages
    // (given back, each step would fault them in again), and a pause ends the burst.
    constexpr std::chrono::milliseconds kIdleBeforeTrim { 2000 };
    std::atomic<std::int64_t> g_paintWaitMs { kDefaultPaintWait.count() };

    std::int64_t Nanoseconds(const timespec& t)
    {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

    // The caches that exist, for ForgetInEveryCache; each one adds itself when
    // made and takes itself out when destroyed. The program has one.
    struct LiveCaches {
        std::mutex mutex;
        std::vector<PictureCache*> caches;
    };

    LiveCaches& Caches()
    {
        static LiveCaches live;
        return live;
    }

} // namespace

bool FileIdentity::operator==(const FileIdentity& other) const
{
    return device == other.device && inode == other.inode && size == other.size
        && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

std::optional<FileIdentity> IdentifyFile(const std::string& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    FileIdentity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.modifiedNs = Nanoseconds(info.st_mtim);
    identity.changedNs = Nanoseconds(info.st_ctim);
    return identity;
}

PictureCache::PictureCache(std::size_t maxBytes, int workers)
    : m_maxBytes(maxBytes)
{
    for (int i = 0; i < std::max(1, workers); ++i)
        m_workers.emplace_back([this] { Work(); });
    LiveCaches& live = Caches();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.caches.push_back(this);
}

PictureCache::~PictureCache()
{
    {
        LiveCaches& live = Caches();
        std::lock_guard<std::mutex> lock(live.mutex);
        live.caches.erase(std::find(live.caches.begin(), live.caches.end(), this));
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_queue.clear();
    }
    m_work.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

std::string PictureCache::Key(const std::string& path, const QSize& target)
{
    return std::to_string(target.width()) + 'x' + std::to_string(target.height()) + ' ' + path;
}

std::vector<PictureCache::Result> PictureCache::Fetch(
    const void* client, const std::vector<Request>& requests, std::chrono::milliseconds wait)
{
    // The files are looked at before the lock is taken: a slow file system holds
    // up only this paint.
    std::vector<std::optional<FileIdentity>> identities;
    identities.reserve(requests.size());
    for (const Request& request : requests)
        identities.push_back(IdentifyFile(request.path));

    std::vector<Result> results(requests.size());
    std::vector<std::string> keys(requests.size());
    std::vector<std::string> waited;
    bool queued = false;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (!identities[i]) {
            results[i].status = Status::Failed;
            continue;
        }
        keys[i] = Key(requests[i].path, requests[i].target);
        auto it = m_entries.find(keys[i]);
        if (it != m_entries.end() && it->second.identity != *identities[i]) {
            EraseLocked(it);
            it = m_entries.end();
        }
        if (it == m_entries.end()) {
            Entry entry;
            entry.path = requests[i].path;
            entry.target = requests[i].target;
            entry.identity = *identities[i];
            entry.queued = true;
            it = m_entries.emplace(keys[i], std::move(entry)).first;
            m_queue.push_back(keys[i]);
            queued = true;
        }
        it->second.client = client;
        // Waited for, unless an earlier paint already gave up on it.
        if (!requests[i].ahead && it->second.status == Status::Pending && !it->second.announce)
            waited.push_back(keys[i]);
    }

    // This paint's pictures go first, in its order, then what other windows wait
    // for, then what this one asks for ahead; what the same client queued for an
    // earlier paint and no longer wants is not decoded at all.
    std::deque<std::string> queue;
    const auto enqueue = [&](bool ahead) {
        for (std::size_t i = 0; i < requests.size(); ++i) {
            auto it
                = keys[i].empty() || requests[i].ahead != ahead ? m_entries.end() : m_entries.find(keys[i]);
            if (it != m_entries.end() && it->second.queued
                && std::find(queue.begin(), queue.end(), keys[i]) == queue.end())
                queue.push_back(keys[i]);
        }
    };
    enqueue(false);
    for (const std::string& key : m_queue) {
        if (std::find(keys.begin(), keys.end(), key) != keys.end())
            continue; // this paint's own, placed before or after
        auto it = m_entries.find(key);
        if (it == m_entries.end())
            continue;
        if (it->second.client == client) {
            it->second.queued = false;
            m_entries.erase(it); // queued entries are in no other list
        } else {
            queue.push_back(key);
        }
    }
    enqueue(true);
    m_queue.swap(queue);
    if (queued)
        m_work.notify_all();

    const auto deadline = std::chrono::steady_clock::now() + wait;
    m_done.wait_until(lock, deadline, [&] {
        return std::all_of(waited.begin(), waited.end(), [&](const std::string& key) {
            auto it = m_entries.find(key);
            return it == m_entries.end() || it->second.status != Status::Pending;
        });
    });

    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (keys[i].empty())
            continue;
        auto it = m_entries.find(keys[i]);
        if (it == m_entries.end()) {
            // Dropped meanwhile (a Forget, or the memory bound): drawn next time.
            results[i].status = Status::Pending;
            continue;
        }
        Entry& entry = it->second;
        results[i].status = entry.status;
        if (entry.status == Status::Pending) {
            entry.announce = entry.announce || !requests[i].ahead;
        } else {
            results[i].image = entry.image;
            m_lru.splice(m_lru.begin(), m_lru, entry.lru);
        }
    }
    return results;
}

void PictureCache::Forget(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        auto next = std::next(it);
        if (it->second.path == path)
            EraseLocked(it);
        it = next;
    }
}

void PictureCache::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
    m_lru.clear();
    m_queue.clear();
    m_bytes = 0;
    m_done.notify_all();
}

bool PictureCache::WaitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_done.wait_for(lock, timeout, [this] { return m_queue.empty() && m_busy == 0; });
}

std::size_t PictureCache::DecodedBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

std::uint64_t PictureCache::DecodeCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_decodes;
}

void PictureCache::EraseLocked(std::map<std::string, Entry>::iterator it)
{
    Entry& entry = it->second;
    if (entry.queued)
        m_queue.erase(std::find(m_queue.begin(), m_queue.end(), it->first));
    else if (entry.status != Status::Pending)
        m_lru.erase(entry.lru);
    m_bytes -= entry.bytes;
    m_entries.erase(it);
}

void PictureCache::TrimLocked()
{
    while (!m_lru.empty() && (m_bytes > m_maxBytes || m_lru.size() > kMaxEntries))
        EraseLocked(m_entries.find(m_lru.back()));
}

void PictureCache::Work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const auto jobOrStop = [this] { return m_stop || !m_queue.empty(); };
        if (!m_trimDue)
            m_work.wait(lock, jobOrStop);
        else if (!m_work.wait_for(lock, kIdleBeforeTrim, jobOrStop)) {
            if (m_trimDue && m_busy == 0) { // the other worker may have done it
                m_trimDue = false;
                lock.unlock();
                platform::ReturnFreedMemory();
                lock.lock();
            }
            continue;
        }
        if (m_stop)
            return;
        const std::string key = m_queue.front();
        m_queue.pop_front();
        auto it = m_entries.find(key);
        if (it == m_entries.end())
            continue;
        it->second.queued = false;
        const std::string path = it->second.path;
        const QSize target = it->second.target;
        const FileIdentity identity = it->second.identity;
        ++m_busy;
        ++m_decodes;
        lock.unlock();

        QImage image = LoadStoredPicture(path, target, &m_decodeMemory);

        lock.lock();
        --m_busy;
        bool announce = false;
        it = m_entries.find(key);
        // The entry may have been forgotten, or replaced for a changed file,
        // meanwhile: then this picture is stale and goes.
        if (it != m_entries.end() && it->second.status == Status::Pending && !it->second.queued
            && it->second.identity == identity) {
            Entry& entry = it->second;
            entry.status = image.isNull() ? Status::Failed : Status::Ready;
            entry.bytes = static_cast<std::size_t>(image.sizeInBytes());
            entry.image = std::move(image);
            m_bytes += entry.bytes;
            m_lru.push_front(key);
            entry.lru = m_lru.begin();
            announce = entry.announce;
            TrimLocked();
        }
        m_done.notify_all();
        if (m_queue.empty() && m_busy == 0)
            m_trimDue = true;
        if (announce) {
            lock.unlock();
            emit PictureDecoded();
            lock.lock();
        }
    }
}

void ForgetInEveryCache(const std::string& path)
{
    LiveCaches& live = Caches();
    std::lock_guard<std::mutex> lock(live.mutex);
    for (PictureCache* cache : live.caches)
        cache->Forget(path);
}

std::chrono::milliseconds PaintWait() { return std::chrono::milliseconds(g_paintWaitMs.load()); }

void SetPaintWait(std::chrono::milliseconds wait) { g_paintWaitMs.store(wait.count()); }

} // namespace store
