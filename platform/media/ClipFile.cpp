/*
 * Writes the muxer's output into a clip file and provides the sink element that feeds it. ClipFile
 * keeps the write position the muxer sets by seeking, the file size, the time of the first write
 * and the time of the last sync. A failed write truncates the file back and latches its errno, so
 * every later write returns false. Finish syncs the file, then wakes waiters and a one-shot
 * handler under m_lock. The element heap-holds a shared_ptr to the ClipFile, sends buffers to
 * Write, byte segments to Seek and EOS to Finish, posts a failure once and always returns
 * GST_FLOW_OK.
 */
#include "platform/media/ClipFile.h"

#include "platform/media/ClipCut.h"

#include <gst/base/gstbasesink.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace media {

namespace {

    constexpr std::int64_t kSyncIntervalMs = 1000;

    // steady_clock, so a change of the wall clock neither delays syncs nor distorts the duration
    // computed from the first write.
    std::int64_t NowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

} // namespace

// The sync clock starts at construction, so the first sync is due one second after the clip is
// created, not after its first write.
ClipFile::ClipFile(platform::UniqueFd fd)
    : m_fd(std::move(fd))
    , m_lastSyncMs(NowMs())
{
    // A clip that reaches the file-size limit is a failed write (EFBIG), not the
    // end of the program.
    static std::once_flag once;
    // Signal dispositions are process-wide, so this is set once for all clips; by default SIGXFSZ
    // terminates the process when a write passes RLIMIT_FSIZE.
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

bool ClipFile::Write(const std::uint8_t* data, std::size_t length)
{
    // Stamped before the error check and only once, so the clip's time counts from the muxer's
    // first bytes.
    if (m_firstWriteMs < 0)
        m_firstWriteMs = NowMs();
    if (m_error.load() != 0)
        return false;
    // The end of the file before this write. Example: size 1000, position 990, a 20-byte write
    // fails; the file is truncated back to 1000 bytes and the cut then scans only those.
    const std::uint64_t sizeBefore = m_size.load();
    if (const int error = platform::WriteAt(m_fd.get(), m_position, data, length)) {
        // Whatever of this write lies past the old end is cut off again, and so
        // is what the muxer wrote before it of the frame that failed.
        if (m_position + length > sizeBefore)
            while (::ftruncate(m_fd.get(), static_cast<off_t>(sizeBefore)) != 0 && errno == EINTR) { }
        // m_size takes the cut's result (0 when no whole block exists). The fdatasync makes the
        // cut durable before the error is latched, after which the check above refuses every later
        // write.
        m_size = CutClipAfterLastBlock(m_fd.get(), sizeBefore);
        ::fdatasync(m_fd.get());
        m_error = error;
        return false;
    }
    m_position += length;
    // A rewrite inside the file leaves m_grew false and m_size unchanged. Example: 50 bytes
    // written at position 0 of a 10000-byte file. SyncIfDue then leaves the muxer's own duration
    // alone.
    m_grew = m_position > sizeBefore;
    if (m_grew)
        m_size = m_position;
    return true;
}

void ClipFile::SyncIfDue()
{
    const std::int64_t now = NowMs();
    // Within a second of the last sync, nothing happens.
    if (now - m_lastSyncMs < kSyncIntervalMs)
        return;
    // The duration is in ns. Example: first write at 5000 ms, now 8500 ms, giving 3500 ms ×
    // 1000000 = 3500000000 ns. A false from SetClipDuration is ignored; the sync happens either
    // way.
    m_lastSyncMs = now;
    // While frames are being added, the header says how long the clip is so
    // far: the muxer writes its header with the first frame and each frame as
    // it comes, so the time since the first bytes is the clip's time. The
    // muxer's own duration, written when the clip ends, comes after.
    if (m_grew && now > m_firstWriteMs)
        SetClipDuration(
            m_fd.get(), m_size.load(), static_cast<std::uint64_t>(now - m_firstWriteMs) * 1000000);
    ::fdatasync(m_fd.get());
}

void ClipFile::Finish()
{
    // Skipped after a failed write, so the first errno is kept. EINVAL from fsync means the file
    // does not support syncing, and it is not treated as a failure.
    if (m_error.load() == 0 && ::fsync(m_fd.get()) != 0 && errno != EINVAL)
        m_error = errno;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_finished = true;
        // The handler is taken out before it is called, so it runs once. It runs under m_lock,
        // which is what lets SetFinishedHandler(nullptr) promise it is not running. It must
        // therefore not call back into the methods that take m_lock.
        if (m_finishedHandler)
            std::exchange(m_finishedHandler, nullptr)();
    }
    // Notified after the lock is released. The wait's predicate reads m_finished under the lock,
    // so no wakeup is lost.
    m_finishedChanged.notify_all();
}

void ClipFile::SetFinishedHandler(std::function<void()> finished)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Before the end, finished (or null) is stored for Finish. After it, any stored handler is
    // dropped and finished runs at once under the lock.
    if (!m_finished) {
        m_finishedHandler = std::move(finished);
        return;
    }
    m_finishedHandler = nullptr;
    if (finished)
        finished();
}

bool ClipFile::Finished() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_finished;
}

bool ClipFile::WaitFinished(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // True when finished before the timeout, at once if already finished. The predicate absorbs
    // spurious wakeups.
    return m_finishedChanged.wait_for(
        lock, std::chrono::milliseconds(timeoutMs), [this] { return m_finished; });
}

// ---- the sink element ----------------------------------------------------------

namespace {

    // GObject requires the parent instance first. GObject allocates the instance without running
    // C++ constructors, so the shared_ptr lives on the heap: created in init, deleted in Finalize.
    struct TvClipSink {
        GstBaseSink parent;
        std::shared_ptr<ClipFile>* file;
        bool reported; // the failure has been posted
    };

    struct TvClipSinkClass {
        GstBaseSinkClass parent;
    };

    G_DEFINE_TYPE(TvClipSink, tv_clip_sink, GST_TYPE_BASE_SINK)

    GstStaticPadTemplate sinkTemplate
        = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

    // Valid because the GstBaseSink is the struct's first member.
    TvClipSink* SinkOf(gpointer element) { return reinterpret_cast<TvClipSink*>(element); }

    ClipFile& FileOf(gpointer element) { return **SinkOf(element)->file; }

    void ReportFailure(GstBaseSink* sink)
    {
        TvClipSink* self = SinkOf(sink);
        // Every write after a failure also fails, so this flag keeps the bus to a single error
        // message.
        if (self->reported)
            return;
        self->reported = true;
        const int error = FileOf(sink).Error();
        // The full-disk kinds get NO_SPACE_LEFT; any other errno gets a generic write error.
        if (error == ENOSPC || error == EDQUOT || error == EFBIG)
            GST_ELEMENT_ERROR(sink, RESOURCE, NO_SPACE_LEFT, ("%s", std::strerror(error)), (nullptr));
        else
            GST_ELEMENT_ERROR(sink, RESOURCE, WRITE, ("%s", std::strerror(error)), (nullptr));
    }

    GstFlowReturn WriteBuffer(GstBaseSink* sink, GstBuffer* buffer)
    {
        ClipFile& file = FileOf(sink);
        GstMapInfo map;
        // A buffer that cannot be mapped is dropped without failing the stream.
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
            return GST_FLOW_OK;
        const bool ok = file.Write(map.data, map.size);
        gst_buffer_unmap(buffer, &map);
        if (!ok)
            ReportFailure(sink);
        else
            file.SyncIfDue();
        // A failed file takes no more, but the stream before it goes on.
        return GST_FLOW_OK;
    }

    GstFlowReturn Render(GstBaseSink* sink, GstBuffer* buffer) { return WriteBuffer(sink, buffer); }

    GstFlowReturn RenderList(GstBaseSink* sink, GstBufferList* list)
    {
        // WriteBuffer always returns GST_FLOW_OK, so its result needs no check.
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            WriteBuffer(sink, gst_buffer_list_get(list, i));
        return GST_FLOW_OK;
    }

    gboolean Event(GstBaseSink* sink, GstEvent* event)
    {
        switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_SEGMENT: {
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(event, &segment);
            // Byte segments are how the muxer moves the write position, e.g. back to the header at
            // the end. Segments in other formats are ignored.
            if (segment->format == GST_FORMAT_BYTES)
                FileOf(sink).Seek(segment->start);
            break;
        }
        case GST_EVENT_EOS:
            // Finish runs before the base class handles the event.
            FileOf(sink).Finish();
            break;
        default:
            break;
        }
        return GST_BASE_SINK_CLASS(tv_clip_sink_parent_class)->event(sink, event);
    }

    gboolean Query(GstBaseSink* sink, GstQuery* query)
    {
        switch (GST_QUERY_TYPE(query)) {
        case GST_QUERY_SEEKING: {
            GstFormat format = GST_FORMAT_UNDEFINED;
            gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
            // Seekable only in bytes, from 0 to an unknown end (-1). This answer lets the muxer
            // come back and rewrite earlier bytes.
            gst_query_set_seeking(query, format, format == GST_FORMAT_BYTES, 0, -1);
            return TRUE;
        }
        case GST_QUERY_POSITION: {
            GstFormat format = GST_FORMAT_UNDEFINED;
            gst_query_parse_position(query, &format, nullptr);
            if (format != GST_FORMAT_BYTES)
                break;
            // Answers with the file's size, not the current write position.
            gst_query_set_position(query, GST_FORMAT_BYTES, static_cast<gint64>(FileOf(sink).Size()));
            return TRUE;
        }
        default:
            break;
        }
        return GST_BASE_SINK_CLASS(tv_clip_sink_parent_class)->query(sink, query);
    }

    void Finalize(GObject* object)
    {
        // Releases this element's share of the ClipFile; other holders keep it alive.
        delete SinkOf(object)->file;
        G_OBJECT_CLASS(tv_clip_sink_parent_class)->finalize(object);
    }

    void tv_clip_sink_class_init(TvClipSinkClass* klass)
    {
        G_OBJECT_CLASS(klass)->finalize = &Finalize;
        GstElementClass* element = GST_ELEMENT_CLASS(klass);
        gst_element_class_add_static_pad_template(element, &sinkTemplate);
        gst_element_class_set_static_metadata(element, "Clip file sink", "Sink/File",
            "Writes a recording into its file, synced once a second", "Trelvix");
        GstBaseSinkClass* base = GST_BASE_SINK_CLASS(klass);
        base->render = &Render;
        base->render_list = &RenderList;
        base->event = &Event;
        base->query = &Query;
    }

    void tv_clip_sink_init(TvClipSink* self)
    {
        self->file = new std::shared_ptr<ClipFile>();
        self->reported = false;
        // The element never waits on the clock to render and never waits for preroll in state
        // changes.
        gst_base_sink_set_sync(GST_BASE_SINK(self), FALSE);
        gst_base_sink_set_async_enabled(GST_BASE_SINK(self), FALSE);
    }

} // namespace

GstElement* CreateClipSink(std::shared_ptr<ClipFile> file)
{
    // Init already made an empty shared_ptr; the file is assigned into it here.
    auto* sink = GST_ELEMENT(g_object_new(tv_clip_sink_get_type(), nullptr));
    *SinkOf(sink)->file = std::move(file);
    return sink;
}

} // namespace media
