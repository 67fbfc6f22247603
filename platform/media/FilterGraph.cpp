/*
 * Implements FilterGraph as one GStreamer pipeline holding each added filter's bin. Connect links
 * an output pin to an input pin directly or through converter elements, and puts a tee after a
 * source's capture output so recording branches can join while running. Run puts fakesinks on open
 * outputs, watches source pads for the first buffer and sets the pipeline playing. The bus
 * handler, on streaming threads, turns errors and end of stream into graph events and queues a
 * notice that stops the graph on its own thread. A mutex-guarded stream state lets WaitForStream
 * learn whether frames came, and window calls go to the first renderer filter held.
 */
#include "platform/media/FilterGraph.h"

#include "platform/media/GraphEvents.h"
#include "platform/media/GstFilter.h"
#include "platform/media/Media.h"
#include "platform/media/MediaFormat.h"
#include "platform/media/MediaLog.h"
#include "platform/media/RecordingBranch.h"
#include "platform/media/VideoRenderer.h"
#include "platform/media/VideoWindow.h"

#include <QObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace media {

namespace {

    // Connect returns this when either pin already has a peer.
    constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204u);
    // RemoveFilter returns this for a filter the graph does not hold.
    constexpr HRESULT VFW_E_NOT_IN_GRAPH = static_cast<HRESULT>(0x8004025Fu);

    // A link between two pins and the converters the graph put between them. A
    // source's capture output goes through a tee first, where branches join.
    struct Link {
        std::shared_ptr<GstPin> out;
        std::shared_ptr<GstPin> in;
        // Null unless out is a source's capture pin; then the tee sits between out's pad and the
        // converters.
        GstElement* tee = nullptr; // owned by the pipeline
        GstPtr<GstPad> teeMain; // the tee's output towards in
        // In linking order: each element's src feeds the next one's sink, and the last feeds in.
        std::vector<GstElement*> converters; // owned by the pipeline
    };

    // A capture-category pin on a filter with no input pins; only such outputs get a tee.
    bool IsSourceCapture(const GstPin& pin)
    {
        if (pin.Category() != Guid::PIN_CATEGORY_CAPTURE)
            return false;
        const std::vector<std::shared_ptr<Pin>> pins = pin.Owner()->EnumPins();
        return std::none_of(pins.begin(), pins.end(),
            [](const auto& p) { return p->QueryDirection() == PinDirection::Input; });
    }

    // Finds the owner's own shared_ptr to the pin, so the link keeps the pin alive; null if the
    // owner does not list it.
    std::shared_ptr<GstPin> SharedPin(GstPin* pin)
    {
        for (const auto& p : pin->Owner()->EnumPins())
            if (p.get() == pin)
                return std::static_pointer_cast<GstPin>(p);
        return nullptr;
    }

    // The element reaches NULL before it leaves the bin, so it is stopped before being let go.
    void RemoveElement(GstElement* pipeline, GstElement* element)
    {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipeline), element);
    }

    // What the bus handler tells the graph's thread. Emitted on streaming threads
    // and delivered queued; a notice still queued when the graph goes is dropped
    // with it.
    class GraphNotices : public QObject {
        Q_OBJECT
    signals:
        // Carries the run generation current when the error was posted, so a notice from an
        // earlier run can be told apart.
        void StreamFailed(unsigned generation);
    };

    class Graph : public FilterGraph, public std::enable_shared_from_this<Graph> {
    public:
        Graph();
        ~Graph() override;

        HRESULT Run() override;
        HRESULT Stop() override;

        HRESULT GetEvent(long& code, std::intptr_t& p1, std::intptr_t& p2, long timeoutMs) override
        {
            return m_events.Pop(code, p1, p2, timeoutMs);
        }
        // Nothing is allocated for event parameters, so nothing needs freeing.
        HRESULT FreeEventParams(long, std::intptr_t, std::intptr_t) override { return S_OK; }
        HRESULT SetNotifyWindow(QObject* target, int message, std::intptr_t instanceData) override
        {
            m_events.SetNotifyTarget(target, message, instanceData);
            return S_OK;
        }

        HRESULT put_Owner(QWidget* owner) override { return Forward(&VideoRendererFilter::PutOwner, owner); }
        HRESULT put_WindowStyle(long style) override
        {
            return Forward(&VideoRendererFilter::PutWindowStyle, style);
        }
        HRESULT put_WindowStyleEx(long ex) override
        {
            return Forward(&VideoRendererFilter::PutWindowStyleEx, ex);
        }
        HRESULT SetWindowPosition(long l, long t, long w, long h) override
        {
            VideoRendererFilter* r = Renderer();
            return r ? r->SetWindowPosition(l, t, w, h) : E_NOINTERFACE;
        }
        HRESULT SetWindowForeground(long f) override
        {
            return Forward(&VideoRendererFilter::SetWindowForeground, f);
        }
        HRESULT put_Visible(long v) override { return Forward(&VideoRendererFilter::PutVisible, v); }
        HRESULT put_AutoShow(long a) override { return Forward(&VideoRendererFilter::PutAutoShow, a); }
        HRESULT put_FullScreenMode(long on) override
        {
            return Forward(&VideoRendererFilter::PutFullScreenMode, on);
        }
        VideoWindow* Widget() override
        {
            VideoRendererFilter* r = Renderer();
            return r ? r->Window() : nullptr;
        }

        HRESULT AddFilter(const std::shared_ptr<Filter>& filter, const std::string& name) override;
        HRESULT RemoveFilter(const std::shared_ptr<Filter>& filter) override
        {
            return RemoveFilter(filter.get());
        }
        HRESULT RemoveFilter(Filter* filter) override;
        HRESULT Connect(Pin* out, Pin* in) override;
        HRESULT Disconnect(Pin* pin) override;
        std::shared_ptr<IVideoWindow> QueryVideoWindow() override
        {
            if (!Renderer())
                return nullptr;
            // Aliasing constructor: the pointer keeps the whole graph alive while pointing at its
            // IVideoWindow part; null while no renderer filter is held.
            return std::shared_ptr<IVideoWindow>(shared_from_this(), static_cast<IVideoWindow*>(this));
        }
        HRESULT Register(const std::string& itemName) override
        {
            // Renames the pipeline, whose name also appears in the log lines and debug graph
            // dumps.
            return gst_object_set_name(GST_OBJECT(m_pipeline.get()), itemName.c_str()) ? S_OK : E_FAIL;
        }
        HRESULT WaitForStream(int timeoutMs) override;
        HRESULT AttachBranch(Pin* out, const std::shared_ptr<StreamBranch>& branch) override;
        HRESULT EndBranch(StreamBranch* branch) override { return m_branches.End(branch); }
        HRESULT FinishBranch(StreamBranch* branch) override { return m_branches.Finish(branch); }
        bool StreamFailed() const override
        {
            std::lock_guard<std::mutex> lock(m_streamLock);
            return m_stream == Stream::Failed;
        }

    private:
        // Each window call goes to the renderer if there is one, else answers E_NOINTERFACE.
        template <typename Arg> HRESULT Forward(HRESULT (VideoRendererFilter::*method)(Arg), Arg arg)
        {
            VideoRendererFilter* r = Renderer();
            return r ? (r->*method)(arg) : E_NOINTERFACE;
        }
        VideoRendererFilter* Renderer() const;
        bool Holds(const GstFilter* filter) const;
        bool IsRunning() const;
        bool TryLink(GstPad* src, GstPin& in, const std::vector<const char*>& factories,
            std::vector<GstElement*>& converters);
        void Unlink(Link& link);
        void AddTerminators();
        void RemoveTerminators();
        void StopAfterError(unsigned generation);
        static GstBusSyncReply OnBusMessage(GstBus* bus, GstMessage* message, gpointer self);
        // The first frame out of a source marks the stream as flowing.
        void WatchSources();
        void StopWatchingSources();
        void SetStream(int from, int to);
        static GstPadProbeReturn OnSourceBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self);

        // AdoptSink takes the new pipeline's floating reference. m_branches uses this pointer at
        // construction, so it must stay declared first.
        GstPtr<GstElement> m_pipeline { AdoptSink(gst_pipeline_new(nullptr)) };
        std::vector<std::shared_ptr<GstFilter>> m_filters;
        std::vector<Link> m_links;
        std::vector<GstElement*> m_terminators; // fakesinks on open outputs while running
        GraphEvents m_events;
        // Raised by each Run; atomic because the bus handler reads it on streaming threads.
        std::atomic<unsigned> m_runGeneration { 0 };
        GraphNotices m_notices;

        // How the current run goes: set by the streaming threads, read by the
        // user-interface thread.
        enum Stream { Stopped, Starting, Flowing, Failed };
        // Guards m_stream; m_streamChanged is signalled after each change so WaitForStream wakes.
        mutable std::mutex m_streamLock;
        std::condition_variable m_streamChanged;
        int m_stream = Stopped;
        // Lets only the first buffer of a run take the lock.
        std::atomic<bool> m_frameSeen { false };
        std::vector<std::pair<GstPtr<GstPad>, gulong>> m_sourceProbes; // user-interface thread
        // Side branches on the tees (a recording): the graph's thread joins and
        // ends them, the bus handler hands them their errors.
        BranchSet m_branches { m_pipeline.get() };
    };

    Graph::Graph()
    {
        // The sync handler gets a raw this; the destructor removes it only after the streaming
        // threads are joined. The queued connection below runs StopAfterError on the thread
        // m_notices belongs to, the one that built the graph.
        GstPtr<GstBus> bus(gst_element_get_bus(m_pipeline.get()));
        gst_bus_set_sync_handler(bus.get(), &Graph::OnBusMessage, this, nullptr);
        // The connection goes with m_notices, a part of this graph.
        QObject::connect(
            &m_notices, &GraphNotices::StreamFailed, &m_notices,
            [this](unsigned generation) { StopAfterError(generation); }, Qt::QueuedConnection);
    }

    Graph::~Graph()
    {
        // Branches finish while the pipeline still runs; then NULL joins the streaming threads,
        // and only after that can probes and the bus handler be removed without racing them.
        m_branches.FinishAll();
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL); // joins every streaming thread
        StopWatchingSources();
        GstPtr<GstBus> bus(gst_element_get_bus(m_pipeline.get()));
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
        // Then the graph's own elements go: fakesinks, each link's converters and tee, and last
        // the filters' bins, each told it has stopped.
        RemoveTerminators();
        for (Link& link : m_links)
            Unlink(link);
        m_links.clear();
        for (const auto& filter : m_filters) {
            filter->OnStopped();
            gst_bin_remove(GST_BIN(m_pipeline.get()), filter->Bin());
        }
    }

    // The first VideoRendererFilter in adding order serves all window calls.
    VideoRendererFilter* Graph::Renderer() const
    {
        for (const auto& filter : m_filters)
            if (auto* renderer = dynamic_cast<VideoRendererFilter*>(filter.get()))
                return renderer;
        return nullptr;
    }

    bool Graph::Holds(const GstFilter* filter) const
    {
        return std::any_of(
            m_filters.begin(), m_filters.end(), [filter](const auto& f) { return f.get() == filter; });
    }

    bool Graph::IsRunning() const
    {
        GstState state = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
        // Asks with zero timeout, so it never blocks; a pending change to PAUSED or higher counts,
        // so an asynchronous start in progress is already running.
        gst_element_get_state(m_pipeline.get(), &state, &pending, 0);
        return state >= GST_STATE_PAUSED || pending >= GST_STATE_PAUSED;
    }

    HRESULT Graph::AddFilter(const std::shared_ptr<Filter>& filter, const std::string& name)
    {
        // Only GstFilter objects can join; anything else gives E_POINTER, and adding a filter
        // already held is S_OK without renaming it.
        auto gstFilter = std::dynamic_pointer_cast<GstFilter>(filter);
        if (!gstFilter)
            return E_POINTER;
        if (Holds(gstFilter.get()))
            return S_OK;
        // Fails when the bin already has a parent.
        if (!gst_bin_add(GST_BIN(m_pipeline.get()), gstFilter->Bin()))
            return E_FAIL; // already in another graph
        gstFilter->SetName(name);
        m_filters.push_back(std::move(gstFilter));
        // A filter added to a running graph is brought to the pipeline's state.
        if (IsRunning())
            gst_element_sync_state_with_parent(m_filters.back()->Bin());
        return S_OK;
    }

    HRESULT Graph::RemoveFilter(Filter* filter)
    {
        auto it = std::find_if(
            m_filters.begin(), m_filters.end(), [filter](const auto& f) { return f.get() == filter; });
        if (it == m_filters.end())
            return VFW_E_NOT_IN_GRAPH;
        // This copy keeps the filter alive to the end, after it leaves m_filters.
        std::shared_ptr<GstFilter> removed = *it;
        for (const auto& pin : removed->EnumPins())
            Disconnect(pin.get());
        // A fakesink the run put on one of its outputs goes with it.
        for (auto t = m_terminators.begin(); t != m_terminators.end();) {
            // Finds fakesinks whose peer pad belongs to this filter's bin.
            GstPtr<GstPad> sink = StaticPad(*t, "sink");
            GstPtr<GstPad> peer(gst_pad_get_peer(sink.get()));
            GstPtr<GstElement> parent(peer ? gst_pad_get_parent_element(peer.get()) : nullptr);
            if (parent.get() == removed->Bin()) {
                gst_pad_unlink(peer.get(), sink.get());
                RemoveElement(m_pipeline.get(), *t);
                t = m_terminators.erase(t);
            } else {
                ++t;
            }
        }
        // Its outputs are watched no more (the filter may live on without the graph).
        for (const auto& pin : removed->EnumPins()) {
            GstPad* pad = static_cast<GstPin*>(pin.get())->Pad();
            for (auto p = m_sourceProbes.begin(); p != m_sourceProbes.end();) {
                if (p->first.get() == pad) {
                    gst_pad_remove_probe(pad, p->second);
                    p = m_sourceProbes.erase(p);
                } else {
                    ++p;
                }
            }
        }
        // NULL, removal and OnStopped, in the same order as the destructor.
        gst_element_set_state(removed->Bin(), GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipeline.get()), removed->Bin());
        removed->OnStopped();
        m_filters.erase(it);
        return S_OK;
    }

    bool Graph::TryLink(GstPad* src, GstPin& in, const std::vector<const char*>& factories,
        std::vector<GstElement*>& converters)
    {
        // Elements are made and added in order; the first factory not installed ends the loop,
        // which leaves ok false.
        for (const char* factory : factories) {
            GstElement* element = gst_element_factory_make(factory, nullptr);
            if (!element) {
                qCWarning(lcMedia) << "GStreamer element" << factory << "is not installed";
                break;
            }
            gst_bin_add(GST_BIN(m_pipeline.get()), element);
            converters.push_back(element);
        }
        bool ok = converters.size() == factories.size();
        std::vector<std::pair<GstPad*, GstPad*>> linked;
        // Runs converters.size() + 1 times: each step links the current src to the next sink, the
        // last step to in's pad. With {"jpegdec", "videoconvert"} that is src to jpegdec, jpegdec
        // to videoconvert, videoconvert to in; with no factories, one direct link.
        for (std::size_t i = 0; ok && i <= converters.size(); ++i) {
            GstPtr<GstPad> sink
                = i < converters.size() ? StaticPad(converters[i], "sink") : RefObject(in.Pad());
            ok = gst_pad_link(src, sink.get()) == GST_PAD_LINK_OK;
            if (ok) {
                linked.emplace_back(src, sink.get());
                src = i < converters.size() ? StaticPad(converters[i], "src").get() : nullptr;
            }
        }
        if (ok)
            return true;
        // On failure every link made is undone, every element made removed and converters emptied,
        // so Connect can try the next chain with the same vector.
        for (auto& [a, b] : linked)
            gst_pad_unlink(a, b);
        for (GstElement* element : converters)
            RemoveElement(m_pipeline.get(), element);
        converters.clear();
        return false;
    }

    HRESULT Graph::Connect(Pin* out, Pin* in)
    {
        auto* o = dynamic_cast<GstPin*>(out);
        auto* i = dynamic_cast<GstPin*>(in);
        if (!o || !i)
            return E_POINTER;
        // Checked in order: pin types, direction, membership, existing peers, running state, each
        // failure with its own code.
        if (o->QueryDirection() != PinDirection::Output || i->QueryDirection() != PinDirection::Input)
            return VFW_E_CANNOT_CONNECT;
        if (!Holds(o->Owner()) || !Holds(i->Owner()))
            return VFW_E_NOT_IN_GRAPH;
        if (o->ConnectedTo() || i->ConnectedTo())
            return VFW_E_ALREADY_CONNECTED;
        if (IsRunning())
            return VFW_E_NOT_STOPPED;
        Link link;
        GstPad* from = o->Pad();
        // From here on links start at the tee's main output rather than the pin's pad.
        if (IsSourceCapture(*o)) {
            link.tee = AddTee(m_pipeline.get(), o->Pad(), link.teeMain);
            if (!link.tee)
                return VFW_E_CANNOT_CONNECT;
            from = link.teeMain.get();
        }
        GstCapsPtr caps = o->Owner()->OutputCaps(*o);
        // The sinks convert colours themselves; a JPEG stream needs a decoder first,
        // unless the input takes JPEG itself.
        using Chains = std::vector<std::vector<const char*>>;
        // Chains are tried from the fewest elements up and the first that links wins: raw video
        // goes direct, then through videoconvert; JPEG goes direct only when the input accepts
        // JPEG, otherwise through jpegdec, with videoconvert added as the last resort.
        const Chains candidates = !IsJpegCaps(caps.get()) ? Chains { {}, { "videoconvert" } }
            : i->Owner()->AcceptsJpeg() ? Chains { {}, { "jpegdec" }, { "jpegdec", "videoconvert" } }
                                        : Chains { { "jpegdec" }, { "jpegdec", "videoconvert" } };
        for (const auto& factories : candidates) {
            if (!TryLink(from, *i, factories, link.converters))
                continue;
            link.out = SharedPin(o);
            link.in = SharedPin(i);
            // Peers are set both ways, which is what ConnectedTo checks on a later Connect.
            link.out->SetPeer(link.in);
            link.in->SetPeer(link.out);
            m_links.push_back(std::move(link));
            return S_OK;
        }
        // With no chain linked, the tee is taken out again so the pin's pad is as before.
        if (link.tee)
            RemoveTee(m_pipeline.get(), o->Pad(), link.tee, link.teeMain);
        qCDebug(lcMedia) << "cannot connect" << o->Owner()->Name().c_str() << o->Name().c_str() << "to"
                         << i->Owner()->Name().c_str() << i->Name().c_str();
        return VFW_E_CANNOT_CONNECT;
    }

    void Graph::Unlink(Link& link)
    {
        // Walks the chain in the order TryLink built it, unlinking each pad pair before any
        // element is removed.
        GstPad* src = link.tee ? link.teeMain.get() : link.out->Pad();
        for (GstElement* element : link.converters) {
            GstPtr<GstPad> sink = StaticPad(element, "sink");
            gst_pad_unlink(src, sink.get());
            src = StaticPad(element, "src").get();
        }
        gst_pad_unlink(src, link.in->Pad());
        for (GstElement* element : link.converters)
            RemoveElement(m_pipeline.get(), element);
        link.converters.clear();
        // The tee goes last, once everything after its main output is gone.
        if (link.tee)
            RemoveTee(m_pipeline.get(), link.out->Pad(), link.tee, link.teeMain);
        link.tee = nullptr;
        link.out->SetPeer(nullptr);
        link.in->SetPeer(nullptr);
    }

    HRESULT Graph::Disconnect(Pin* pin)
    {
        // Either end finds the link; S_FALSE means the pin had none, and a running graph refuses
        // with VFW_E_NOT_STOPPED.
        auto it = std::find_if(m_links.begin(), m_links.end(),
            [pin](const Link& l) { return l.out.get() == pin || l.in.get() == pin; });
        if (it == m_links.end())
            return S_FALSE;
        if (IsRunning())
            return VFW_E_NOT_STOPPED;
        Unlink(*it);
        m_links.erase(it);
        return S_OK;
    }

    void Graph::AddTerminators()
    {
        for (const auto& filter : m_filters)
            for (const auto& pin : filter->EnumPins()) {
                auto* gstPin = static_cast<GstPin*>(pin.get());
                // Every output pad still unlinked gets a fakesink, so no output is left unlinked
                // while running; sync and async are off so it neither waits on the clock nor holds
                // up preroll.
                if (pin->QueryDirection() != PinDirection::Output || gst_pad_is_linked(gstPin->Pad()))
                    continue;
                GstElement* sink = gst_element_factory_make("fakesink", nullptr);
                if (!sink)
                    continue;
                g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
                gst_bin_add(GST_BIN(m_pipeline.get()), sink);
                GstPtr<GstPad> sinkPad = StaticPad(sink, "sink");
                // A sink that cannot be linked is removed again and not listed.
                if (gst_pad_link(gstPin->Pad(), sinkPad.get()) != GST_PAD_LINK_OK) {
                    RemoveElement(m_pipeline.get(), sink);
                    continue;
                }
                m_terminators.push_back(sink);
            }
    }

    void Graph::RemoveTerminators()
    {
        for (GstElement* sink : m_terminators) {
            GstPtr<GstPad> sinkPad = StaticPad(sink, "sink");
            GstPtr<GstPad> peer(gst_pad_get_peer(sinkPad.get()));
            if (peer)
                gst_pad_unlink(peer.get(), sinkPad.get());
            RemoveElement(m_pipeline.get(), sink);
        }
        m_terminators.clear();
    }

    HRESULT Graph::Run()
    {
        // Run while already running changes nothing, not even the generation.
        if (IsRunning())
            return S_OK;
        // The new generation makes any still-queued StreamFailed notice from an earlier run void.
        ++m_runGeneration;
        // Terminators are rebuilt for the links as they stand now.
        RemoveTerminators();
        AddTerminators();
        StopWatchingSources();
        {
            std::lock_guard<std::mutex> lock(m_streamLock);
            m_stream = Starting;
        }
        // Reset before the probes go in, so the first buffer of this run moves Starting to
        // Flowing.
        m_frameSeen = false;
        WatchSources();
        const GstStateChangeReturn ret = gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
        switch (ret) {
        case GST_STATE_CHANGE_FAILURE:
            qCDebug(lcMedia) << "graph" << GST_ELEMENT_NAME(m_pipeline.get()) << "cannot start";
            // A failed start is stopped at once, which also moves Starting to Stopped.
            Stop();
            return E_FAIL;
        case GST_STATE_CHANGE_ASYNC:
            // The pipeline is still prerolling; WaitForStream tells when frames flow.
            return S_FALSE;
        default:
            return S_OK;
        }
    }

    HRESULT Graph::Stop()
    {
        // Branches first, then NULL to join the streaming threads, then the probes.
        m_branches.FinishAll();
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
        StopWatchingSources();
        // Only Starting and Flowing become Stopped; Failed stays, so StreamFailed() keeps
        // reporting until the next Run.
        SetStream(Starting, Stopped);
        SetStream(Flowing, Stopped);
        RemoveTerminators();
        for (const auto& filter : m_filters)
            filter->OnStopped();
        return S_OK;
    }

    void Graph::WatchSources()
    {
        for (const auto& filter : m_filters) {
            const std::vector<std::shared_ptr<Pin>> pins = filter->EnumPins();
            // Sources are filters with no input pins; each of their pads gets a buffer probe.
            const bool source = std::none_of(pins.begin(), pins.end(),
                [](const auto& pin) { return pin->QueryDirection() == PinDirection::Input; });
            if (!source)
                continue;
            for (const auto& pin : pins) {
                GstPad* pad = static_cast<GstPin*>(pin.get())->Pad();
                const gulong id = gst_pad_add_probe(
                    pad, GST_PAD_PROBE_TYPE_BUFFER, &Graph::OnSourceBuffer, this, nullptr);
                // An id of 0 means no probe was added; the pad reference keeps each pad valid for
                // gst_pad_remove_probe.
                if (id != 0)
                    m_sourceProbes.emplace_back(RefObject(pad), id);
            }
        }
    }

    void Graph::StopWatchingSources()
    {
        for (auto& [pad, id] : m_sourceProbes)
            gst_pad_remove_probe(pad.get(), id);
        m_sourceProbes.clear();
    }

    void Graph::SetStream(int from, int to)
    {
        {
            std::lock_guard<std::mutex> lock(m_streamLock);
            // Changes state only from the given one, so a late transition cannot overwrite a newer
            // state, as Flowing cannot replace Failed or Stopped.
            if (m_stream != from)
                return;
            m_stream = to;
        }
        // Notified after the lock is released.
        m_streamChanged.notify_all();
    }

    // Streaming threads.
    GstPadProbeReturn Graph::OnSourceBuffer(GstPad*, GstPadProbeInfo*, gpointer self)
    {
        auto* graph = static_cast<Graph*>(self);
        // exchange lets only the first buffer of a run reach SetStream; relaxed order suffices
        // because SetStream takes the mutex.
        if (!graph->m_frameSeen.exchange(true, std::memory_order_relaxed))
            graph->SetStream(Starting, Flowing);
        // The buffer passes on unchanged.
        return GST_PAD_PROBE_OK;
    }

    HRESULT Graph::AttachBranch(Pin* out, const std::shared_ptr<StreamBranch>& branch)
    {
        auto* o = dynamic_cast<GstPin*>(out);
        if (!o || !branch || !branch->Bin())
            return E_POINTER;
        // Only a link with a tee, from a source capture pin, takes a branch, and only while the
        // graph runs.
        auto link = std::find_if(m_links.begin(), m_links.end(),
            [o](const Link& l) { return l.out.get() == o && l.tee != nullptr; });
        if (link == m_links.end())
            return VFW_E_NOT_CONNECTED;
        if (!IsRunning())
            return VFW_E_WRONG_STATE;
        return m_branches.Attach(link->tee, branch);
    }

    HRESULT Graph::WaitForStream(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_streamLock);
        // Waits until the state leaves Starting or the time is up; still Starting after the
        // timeout gives S_FALSE, and Stopped counts as failure like Failed.
        m_streamChanged.wait_for(
            lock, std::chrono::milliseconds(timeoutMs), [this] { return m_stream != Starting; });
        switch (m_stream) {
        case Flowing:
            return S_OK;
        case Failed:
        case Stopped:
            return E_FAIL;
        default:
            return S_FALSE;
        }
    }

    // User-interface thread, told by the bus handler: a failed stream stops for
    // good (until the next Run) and the video window shows nothing.
    void Graph::StopAfterError(unsigned generation)
    {
        if (generation != m_runGeneration.load())
            return; // the graph has been started again since
        Stop();
        // Clearing the window after Stop leaves no last frame on show.
        if (VideoWindow* window = Widget())
            window->Clear();
    }

    // Streaming threads.
    GstBusSyncReply Graph::OnBusMessage(GstBus*, GstMessage* message, gpointer self)
    {
        auto* graph = static_cast<Graph*>(self);
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError* error = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(message, &error, &debug);
            // TakeError claims errors from elements of an attached branch, with the error's text
            // or an empty string when it has none.
            if (graph->m_branches.TakeError(
                    GST_MESSAGE_SRC(message), error && error->message ? error->message : "")) {
                // The branch's trouble ends the branch; the stream goes on.
                qCDebug(lcMedia) << "branch error from"
                                 << (GST_MESSAGE_SRC(message) ? GST_OBJECT_NAME(GST_MESSAGE_SRC(message))
                                                              : "?")
                                 << ":" << (error ? error->message : "?") << (debug ? debug : "");
                g_clear_error(&error);
                g_free(debug);
                break;
            }
            qCDebug(lcMedia) << "graph" << GST_ELEMENT_NAME(graph->m_pipeline.get()) << "error from"
                             << (GST_MESSAGE_SRC(message) ? GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) : "?")
                             << ":" << (error ? error->message : "?") << (debug ? debug : "");
            g_clear_error(&error);
            g_free(debug);
#ifndef NDEBUG
            // Written only where GST_DEBUG_DUMP_DOT_DIR names a folder.
            GST_DEBUG_BIN_TO_DOT_FILE_WITH_TS(
                GST_BIN(graph->m_pipeline.get()), GST_DEBUG_GRAPH_SHOW_ALL, "trelvix-error");
#endif
            // A failure is recorded from Starting or Flowing only, so a stopped graph stays
            // Stopped. The notice then stops the graph on its own thread, and EC_ERRORABORT
            // reaches GetEvent.
            graph->SetStream(Starting, Failed);
            graph->SetStream(Flowing, Failed);
            emit graph->m_notices.StreamFailed(graph->m_runGeneration.load());
            graph->m_events.Push(EC_ERRORABORT, E_FAIL, 0);
            break;
        }
        case GST_MESSAGE_EOS:
            // End of stream becomes EC_COMPLETE; the stream state is left as it is.
            graph->m_events.Push(EC_COMPLETE, S_OK, 0);
            break;
        default:
            break;
        }
        // Every message is handled here and dropped, so none queue on the pipeline's bus.
        return GST_BUS_DROP;
    }

} // namespace

std::shared_ptr<FilterGraph> FilterGraph::Create()
{
    // GStreamer is set up before the Graph's members build their pipeline.
    Initialize();
    return std::make_shared<Graph>();
}

} // namespace media

#include "FilterGraph.moc"
