#pragma once
// Decoded stored pictures, shared by the windows' paints. The application makes
// one and hands it to its windows (tests make their own); its decoding threads
// end when it is destroyed. A picture is decoded once
// for each size it is drawn at, on one of two worker threads, and kept while its
// file stays the same file: the path, inode, size and modification and change times
// are compared at every lookup, so a picture replaced, changed or deleted by
// another program is decoded again (or shown as missing) at the next paint. The
// least recently drawn pictures make room when the decoded ones exceed the memory
// bound.
//
// A paint asks for all its pictures at once and waits a short while for those it
// had to queue; what is not ready by then is drawn on a later paint, announced by
// PictureDecoded(). The window's thread so never waits long for one slow file.
#include "store/StoredPicture.h"

#include <QImage>
#include <QObject>
#include <QSize>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace store {

// What tells one stored file from another, or from an earlier state of itself.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileIdentity& other) const;
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The identity of the regular file at path (a link is followed, as opening it
// does); nullopt when there is none.
std::optional<FileIdentity> IdentifyFile(const std::string& path);

class PictureCache : public QObject {
    Q_OBJECT
public:
    enum class Status {
        Ready, // decoded: image holds it
        Failed, // not a picture that decodes (or no such file)
        Pending, // still being decoded
    };
    struct Request {
        std::string path;
        QSize target; // the device pixels it is drawn into
        // Not drawn by this paint but likely by the next (the pictures a step
        // brings in): decoded after everything else, never waited for.
        bool ahead = false;
    };
    struct Result {
        Status status = Status::Pending;
        QImage image;
    };

    explicit PictureCache(std::size_t maxBytes = kDefaultMaxBytes, int workers = 2);
    // Stops the decoding threads: a decode under way ends first.
    ~PictureCache() override;
    PictureCache(const PictureCache&) = delete;
    PictureCache& operator=(const PictureCache&) = delete;

    // One paint's pictures, in the order they matter (the first are decoded
    // first). Waits up to `wait` for those still being decoded, but for pictures
    // asked for ahead and those an earlier paint stopped waiting for. Pictures that `client` asked for before
    // and no longer needs are dropped from the queue, unless decoding has begun.
    std::vector<Result> Fetch(
        const void* client, const std::vector<Request>& requests, std::chrono::milliseconds wait);

    // Forgets every decoded size of path (the program changed or deleted it).
    void Forget(const std::string& path);
    void Clear();

    // Until nothing is queued or being decoded, or timeout; true when idle.
    bool WaitIdle(std::chrono::milliseconds timeout);

    std::size_t DecodedBytes() const;
    std::uint64_t DecodeCount() const; // decodes started since construction

    static constexpr std::size_t kDefaultMaxBytes = 24u * 1024 * 1024;
    // What the decodes under way may hold together: two at once (the decoding
    // threads) must leave the program, its decoded pictures and its live video
    // under 150 MB.
    static constexpr std::uint64_t kAllDecodesBudget = 48ULL * 1024 * 1024;

signals:
    // A picture that a paint could not wait for is ready (from a worker thread;
    // connect with the default, queued, connection).
    void PictureDecoded();

private:
    struct Entry {
        std::string path;
        QSize target;
        FileIdentity identity;
        Status status = Status::Pending;
        QImage image;
        std::size_t bytes = 0;
        const void* client = nullptr;
        bool queued = false; // in m_queue, not yet taken by a worker
        bool announce = false; // a paint gave up waiting for it
        std::list<std::string>::iterator lru;
    };

    static std::string Key(const std::string& path, const QSize& target);
    void Work();
    void EraseLocked(std::map<std::string, Entry>::iterator it);
    void TrimLocked();

    mutable std::mutex m_mutex;
    std::condition_variable m_work; // a job is queued, or the workers stop
    std::condition_variable m_done; // a decode ended
    std::map<std::string, Entry> m_entries;
    std::list<std::string> m_lru; // decoded entries, most recently drawn first
    std::deque<std::string> m_queue; // keys of pending entries to decode
    std::size_t m_maxBytes;
    std::size_t m_bytes = 0;
    int m_busy = 0; // decodes under way
    std::uint64_t m_decodes = 0;
    bool m_stop = false;
    // The queue drained since the freed memory last went back: a worker gives it
    // back once no decode has come for a while.
    bool m_trimDue = false;
    DecodeBudget m_decodeMemory { kAllDecodesBudget }; // what the workers' decodes hold
    std::vector<std::thread> m_workers;
};

// The program changed, replaced or deleted the picture at path: every picture
// cache forgets it, so that a name used again never shows what it held before.
void ForgetInEveryCache(const std::string& path);

// How long a paint waits for the decodes it starts (tests make every paint
// complete by waiting long).
constexpr std::chrono::milliseconds kDefaultPaintWait { 80 };
std::chrono::milliseconds PaintWait();
void SetPaintWait(std::chrono::milliseconds wait);

} // namespace store
