#include "platform/media/RecordingBranch.h"

#include "platform/media/GstFilter.h"
#include "platform/media/MediaLog.h"

#include <QTimer>
#include <algorithm>

namespace media {

namespace {

    // How long a branch may take, once asked to end, to pass its end of stream
    // all through (an encoder and a muxer completing their work).
    constexpr int kDrainLimitMs = 3000;

    void RemoveElement(GstElement* pipeline, GstElement* element)
    {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipeline), element);
    }

    // A branch joining the stream must not make the source negotiate again.
    GstPadProbeReturn KeepUpstreamQuiet(GstPad*, GstPadProbeInfo* info, gpointer)
    {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        return event && GST_EVENT_TYPE(event) == GST_EVENT_RECONFIGURE ? GST_PAD_PROBE_DROP
                                                                       : GST_PAD_PROBE_OK;
    }

    // Sent once no frame is on its way into the branch (in whichever thread finds
    // the tee output idle).
    GstPadProbeReturn SendEndOfStream(GstPad* pad, GstPadProbeInfo*, gpointer)
    {
        GstPtr<GstPad> peer(gst_pad_get_peer(pad));
        if (peer)
            gst_pad_send_event(peer.get(), gst_event_new_eos());
        return GST_PAD_PROBE_REMOVE;
    }

} // namespace

GstElement* AddTee(GstElement* pipeline, GstPad* out, GstPtr<GstPad>& main)
{
    GstElement* tee = gst_element_factory_make("tee", nullptr);
    if (!tee) {
        qCWarning(lcMedia) << "GStreamer element tee is not installed";
        return nullptr;
    }
    // A branch's pad may stand unlinked for a moment while it joins or leaves.
    g_object_set(tee, "allow-not-linked", TRUE, nullptr);
    gst_bin_add(GST_BIN(pipeline), tee);
    GstPtr<GstPad> sink = StaticPad(tee, "sink");
    main.reset(gst_element_request_pad_simple(tee, "src_%u"));
    if (!main || gst_pad_link(out, sink.get()) != GST_PAD_LINK_OK) {
        RemoveTee(pipeline, out, tee, main);
        return nullptr;
    }
    return tee;
}

void RemoveTee(GstElement* pipeline, GstPad* out, GstElement* tee, GstPtr<GstPad>& main)
{
    GstPtr<GstPad> sink = StaticPad(tee, "sink");
    gst_pad_unlink(out, sink.get());
    if (main)
        gst_element_release_request_pad(tee, main.get());
    main.reset();
    RemoveElement(pipeline, tee);
}

// A branch in the graph: the tee output it hangs on and what guards the stream
// from it.
struct BranchSet::Entry {
    quint64 id = 0;
    std::shared_ptr<StreamBranch> branch;
    GstPtr<GstElement> tee;
    GstPtr<GstPad> teePad;
    std::atomic<bool> dropping { false }; // the branch takes no more frames
    // Guarded by the set's lock.
    bool ending = false;
    bool drained = false;
    bool leaving = false;
    std::chrono::steady_clock::time_point deadline; // of the drain, once ending
};

namespace {

    // Buffers stop at the tee once the branch ends or fails, before they reach it.
    GstPadProbeReturn DropWhenEnding(GstPad*, GstPadProbeInfo*, gpointer data)
    {
        return static_cast<const std::atomic<bool>*>(data)->load(std::memory_order_relaxed)
            ? GST_PAD_PROBE_DROP
            : GST_PAD_PROBE_OK;
    }

} // namespace

BranchSet::BranchSet(GstElement* pipeline)
    : m_pipeline(pipeline)
{
    // What the streaming threads report is handled here, on the graph's thread;
    // a report still queued when the set goes is dropped with it.
    connect(this, &BranchSet::Drained, this, &BranchSet::OnDrained, Qt::QueuedConnection);
    connect(this, &BranchSet::Failed, this, &BranchSet::OnFailed, Qt::QueuedConnection);
}

BranchSet::~BranchSet()
{
    // The graph has ended every branch; should one remain, it no longer reports
    // to this set.
    for (const auto& entry : m_entries)
        entry->branch->SetDrainedHandler(nullptr);
}

HRESULT BranchSet::Attach(GstElement* tee, const std::shared_ptr<StreamBranch>& branch)
{
    GstPtr<GstPad> sink = StaticPad(branch->Bin(), "sink");
    if (!sink)
        return E_FAIL;
    auto entry = std::make_shared<Entry>();
    entry->id = m_nextId++;
    entry->branch = branch;
    entry->tee = RefObject(tee);
    if (!gst_bin_add(GST_BIN(m_pipeline), branch->Bin()))
        return E_FAIL; // already in a graph
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.push_back(entry);
    }
    entry->teePad.reset(gst_element_request_pad_simple(tee, "src_%u"));
    bool ok = entry->teePad != nullptr;
    if (ok) {
        gst_pad_add_probe(entry->teePad.get(),
            static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            &DropWhenEnding, &entry->dropping, nullptr);
        gst_pad_add_probe(
            entry->teePad.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &KeepUpstreamQuiet, nullptr, nullptr);
        ok = gst_element_sync_state_with_parent(branch->Bin())
            && gst_pad_link(entry->teePad.get(), sink.get()) == GST_PAD_LINK_OK;
    }
    if (!ok) {
        qCDebug(lcMedia) << "branch cannot join the stream";
        MarkEnding(*entry);
        Remove(entry);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT BranchSet::End(StreamBranch* branch)
{
    const std::shared_ptr<Entry> entry = Find(branch);
    if (!entry || !MarkEnding(*entry))
        return S_FALSE;
    if (!BeginDrain(entry)) {
        Remove(entry);
        return S_OK;
    }
    // The timer belongs to this set: it goes with it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        entry->deadline - std::chrono::steady_clock::now());
    QTimer::singleShot(std::max<int>(0, static_cast<int>(left.count())), this,
        [this, id = entry->id] { OnLimitPassed(id); });
    return S_OK;
}

HRESULT BranchSet::Finish(StreamBranch* branch)
{
    const std::shared_ptr<Entry> entry = Find(branch);
    if (!entry)
        return S_FALSE;
    if (MarkEnding(*entry) && !BeginDrain(entry)) {
        Remove(entry);
        return S_OK;
    }
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_drained.wait_until(lock, entry->deadline, [&entry] { return entry->drained; }))
            qCDebug(lcMedia) << "branch did not drain in time";
    }
    Remove(entry);
    return S_OK;
}

void BranchSet::FinishAll()
{
    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        entries = m_entries;
    }
    // All drain at once; then each is waited for in turn.
    for (const auto& entry : entries)
        if (MarkEnding(*entry) && !BeginDrain(entry))
            Remove(entry);
    for (const auto& entry : entries)
        Finish(entry->branch.get());
}

bool BranchSet::TakeError(GstObject* source, const std::string& text)
{
    if (!source)
        return false;
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& e : m_entries) {
            GstObject* bin = GST_OBJECT(e->branch->Bin());
            if (source == bin || gst_object_has_as_ancestor(source, bin)) {
                entry = e;
                break;
            }
        }
    }
    if (!entry)
        return false;
    entry->dropping = true;
    entry->branch->OnBranchError(text);
    emit Failed(entry->id);
    return true;
}

std::shared_ptr<BranchSet::Entry> BranchSet::Find(StreamBranch* branch) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
        [branch](const auto& e) { return e->branch.get() == branch && !e->leaving; });
    return it == m_entries.end() ? nullptr : *it;
}

std::shared_ptr<BranchSet::Entry> BranchSet::Find(quint64 id) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = std::find_if(
        m_entries.begin(), m_entries.end(), [id](const auto& e) { return e->id == id && !e->leaving; });
    return it == m_entries.end() ? nullptr : *it;
}

bool BranchSet::MarkEnding(Entry& entry)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (entry.ending)
        return false;
    entry.ending = true;
    entry.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainLimitMs);
    return true;
}

bool BranchSet::BeginDrain(const std::shared_ptr<Entry>& entry)
{
    // No frame goes in any more; the end of stream follows the last one that did.
    entry->dropping = true;
    if (!entry->teePad || !gst_pad_is_linked(entry->teePad.get()))
        return false;
    // The handler is taken back before the entry leaves (Remove) and before this
    // set goes, so it never outlives either.
    entry->branch->SetDrainedHandler([this, id = entry->id] {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (const auto& e : m_entries)
                if (e->id == id)
                    e->drained = true;
        }
        m_drained.notify_all();
        emit Drained(id);
    });
    gst_pad_add_probe(entry->teePad.get(), GST_PAD_PROBE_TYPE_IDLE, &SendEndOfStream, nullptr, nullptr);
    return true;
}

void BranchSet::Remove(const std::shared_ptr<Entry>& entry)
{
    // The entry stays listed until the branch has left, so that what its elements
    // say on the way out is still theirs.
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (entry->leaving)
            return;
        entry->leaving = true;
    }
    entry->branch->SetDrainedHandler(nullptr);
    // Releasing the tee's output waits for a push under way and drops its probes.
    if (entry->teePad) {
        GstPtr<GstPad> sink = StaticPad(entry->branch->Bin(), "sink");
        gst_pad_unlink(entry->teePad.get(), sink.get());
        gst_element_release_request_pad(entry->tee.get(), entry->teePad.get());
        entry->teePad.reset();
    }
    gst_element_set_state(entry->branch->Bin(), GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_pipeline), entry->branch->Bin());
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.erase(std::remove(m_entries.begin(), m_entries.end(), entry), m_entries.end());
    }
    entry->branch->OnDetached();
}

void BranchSet::OnDrained(quint64 id)
{
    if (const std::shared_ptr<Entry> entry = Find(id))
        Remove(entry);
}

void BranchSet::OnFailed(quint64 id)
{
    if (const std::shared_ptr<Entry> entry = Find(id))
        End(entry->branch.get());
}

void BranchSet::OnLimitPassed(quint64 id)
{
    const std::shared_ptr<Entry> entry = Find(id);
    if (!entry)
        return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!entry->drained)
            qCDebug(lcMedia) << "branch did not drain in time";
    }
    Remove(entry);
}

} // namespace media
