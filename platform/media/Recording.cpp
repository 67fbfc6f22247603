/*
 * Records a capture pin's stream into a file as a branch of the graph. Recording::Start reads the
 * pin's output caps. ClipRecording::Build then assembles a bin of queue, jpegdec for JPEG input,
 * videoconvert, an I420 capsfilter, x264enc, matroskamux and a clip sink on the file, and the
 * graph attaches that bin to the pin. A probe on the encoder's input puts each frame on the
 * stream's frame grid. The state goes from Recording to Ending on Stop, Finish or a branch error,
 * and to Ended once the graph reports the branch detached. That last step runs the ended handler
 * once.
 */
#include "platform/media/Recording.h"

#include "platform/media/ClipFile.h"
#include "platform/media/FilterGraph.h"
#include "platform/media/FrameGrid.h"
#include "platform/media/GstFilter.h"
#include "platform/media/MediaFormat.h"
#include "platform/media/MediaLog.h"
#include "platform/media/RecordingBranch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gst/video/gstvideodecoder.h>
#include <gst/video/video.h>
#include <mutex>

namespace media {

namespace {

    // Bits per pixel and frame: what the fastest preset needs for a clean picture
    // of a microscope's mostly still scene.
    constexpr double kBitsPerPixel = 0.1;
    // Bounds for the computed bit rate. A 640x480 stream at 30 fps gives 921.6 kbps and stays as
    // it is, while very small streams are raised to 500.
    constexpr int kMinBitrateKbps = 500;
    constexpr int kMaxBitrateKbps = 20000;
    // The branch's queue: frames waiting for the encoder beyond a second, or
    // beyond 64 MiB of them, are dropped (the oldest first).
    constexpr guint64 kQueueNs = GST_SECOND;
    // 64 MiB.
    constexpr guint kQueueBytes = 64u << 20;

    // Keeps only the first factory that could not be made, so the error names one element. The
    // caller checks the returned pointer.
    GstElement* Make(const char* factory, std::string& missing)
    {
        GstElement* element = gst_element_factory_make(factory, nullptr);
        if (!element && missing.empty())
            missing = factory;
        return element;
    }

    // Before the encoder: each frame's time on the grid of the stream's rate.
    GstPadProbeReturn PlaceOnGrid(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        auto* grid = static_cast<FrameGrid*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
            return GST_PAD_PROBE_OK;
        std::uint64_t placed = 0;
        if (!grid->Place(GST_BUFFER_PTS(buffer), placed))
            return GST_PAD_PROBE_DROP;
        buffer = gst_buffer_make_writable(buffer);
        GST_BUFFER_PTS(buffer) = placed;
        GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
        if (grid->IntervalNs() > 0)
            GST_BUFFER_DURATION(buffer) = grid->IntervalNs();
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        return GST_PAD_PROBE_OK;
    }

    // Implements both the public Recording and the graph's StreamBranch. Being shared lets
    // OnDetached hold itself alive while the ended handler runs. The graph is held weakly, so a
    // recording does not keep the graph alive.
    class ClipRecording final : public Recording,
                                public StreamBranch,
                                public std::enable_shared_from_this<ClipRecording> {
    public:
        ClipRecording(const std::shared_ptr<FilterGraph>& graph, platform::UniqueFd fd)
            : m_graph(graph)
            , m_file(std::make_shared<ClipFile>(std::move(fd)))
        {
        }
        ~ClipRecording() override;

        bool Build(GstCaps* caps, std::string& error);
        void Begin() { m_started = std::chrono::steady_clock::now(); }

        // Recording.
        void SetEndedHandler(std::function<void()> ended) override { m_ended = std::move(ended); }
        void Stop() override;
        void Finish() override;
        bool Active() const override { return m_state.load() == State::Recording; }
        bool Ending() const override { return m_state.load() == State::Ending; }
        std::int64_t ElapsedMs() const override;
        std::uint64_t Bytes() const override { return m_file->Size(); }
        int WriteError() const override { return m_file->Error(); }
        std::string Failure() const override;
        bool StreamLost() const override { return m_streamLost.load(); }

        // StreamBranch.
        GstElement* Bin() const override { return m_bin.get(); }
        void OnBranchError(const std::string& text) override;
        void SetDrainedHandler(std::function<void()> drained) override
        {
            m_file->SetFinishedHandler(std::move(drained));
        }
        void OnDetached() override;

    private:
        // The state moves only forward: Recording to Ending through BeginEnding's
        // compare-exchange, and any state to Ended through OnDetached's exchange.
        enum class State { Recording, Ending, Ended };
        // Recording -> Ending; the clip's length is what it got until now.
        bool BeginEnding();
        std::int64_t SinceStartMs() const
        {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - m_started)
                .count();
        }

        std::weak_ptr<FilterGraph> m_graph;
        GstPtr<GstElement> m_bin;
        std::shared_ptr<ClipFile> m_file;
        std::function<void()> m_ended;
        std::atomic<State> m_state { State::Recording };
        std::chrono::steady_clock::time_point m_started;
        // Stays -1 until the recording ends; after that it holds the clip's length and ElapsedMs
        // returns it.
        std::atomic<std::int64_t> m_endedMs { -1 };
        std::atomic<bool> m_streamLost { false };
        // Guards only m_failure.
        mutable std::mutex m_lock;
        std::string m_failure;
    };

} // namespace

// Bit rate is width times height times fps times 0.1 bit, clamped to 500 to 20000 kbps. Key frames
// come every round(fps) frames, about one per second, so 30000/1001 gives 29.97 and an interval of
// 30. An unknown rate counts as 30, and a zero size as 1.
ClipEncoding EncodingFor(int width, int height, int fpsNumerator, int fpsDenominator)
{
    const double fps = fpsNumerator > 0 && fpsDenominator > 0 ? double(fpsNumerator) / fpsDenominator : 30.0;
    ClipEncoding e;
    const double kbps = double(std::max(width, 1)) * std::max(height, 1) * fps * kBitsPerPixel / 1000.0;
    e.bitrateKbps = static_cast<int>(std::clamp(kbps, double(kMinBitrateKbps), double(kMaxBitrateKbps)));
    e.keyFrameInterval = std::max(1, static_cast<int>(fps + 0.5));
    return e;
}

std::shared_ptr<Recording> Recording::Start(
    const std::shared_ptr<FilterGraph>& graph, Pin* out, platform::UniqueFd fd, std::string& error)
{
    // Only pins of GStreamer filters can be branched.
    auto* pin = dynamic_cast<GstPin*>(out);
    if (!graph || !pin || !fd) {
        error = "no stream to record";
        return nullptr;
    }
    auto recording = std::make_shared<ClipRecording>(graph, std::move(fd));
    GstCapsPtr caps = pin->Owner()->OutputCaps(*pin);
    if (!recording->Build(caps.get(), error))
        return nullptr;
    // The clock starts before the branch is attached.
    recording->Begin();
    const HRESULT hr = graph->AttachBranch(out, recording);
    if (FAILED(hr)) {
        error = hr == VFW_E_WRONG_STATE ? "the video is not running" : "the stream cannot be branched";
        return nullptr;
    }
    return recording;
}

// The bin is set to NULL first, so its elements shut down before m_bin drops its reference.
ClipRecording::~ClipRecording()
{
    if (m_bin)
        gst_element_set_state(m_bin.get(), GST_STATE_NULL);
}

// Without readable caps the format keeps its defaults (0x0 at 30/1), which gives the minimum bit
// rate. JPEG input is recognised from the structure name alone.
bool ClipRecording::Build(GstCaps* caps, std::string& error)
{
    VideoFormatDesc format;
    bool jpeg = false;
    if (caps && gst_caps_get_size(caps) > 0) {
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        jpeg = gst_structure_has_name(s, "image/jpeg");
        if (std::optional<VideoFormatDesc> f = FormatFromStructure(s))
            format = *f;
    }
    const ClipEncoding encoding
        = EncodingFor(format.width, std::abs(format.height), format.fpsNumerator, format.fpsDenominator);

    m_bin = AdoptSink(gst_bin_new("recording"));
    std::string missing;
    GstElement* queue = Make("queue", missing);
    GstElement* decoder = jpeg ? Make("jpegdec", missing) : nullptr;
    GstElement* convert = Make("videoconvert", missing);
    GstElement* rawCaps = Make("capsfilter", missing);
    GstElement* encoder = Make("x264enc", missing);
    GstElement* muxer = Make("matroskamux", missing);
    GstElement* sink = CreateClipSink(m_file);
    std::vector<GstElement*> chain { queue };
    if (jpeg)
        chain.push_back(decoder);
    for (GstElement* e : { convert, rawCaps, encoder, muxer, sink })
        chain.push_back(e);
    // If any factory failed, each element that was made is sunk and released, because none of them
    // has been added to the bin yet. m_bin is also reset, so the destructor has no bin to stop.
    if (!missing.empty()) {
        for (GstElement* e : chain)
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        error = "GStreamer element " + missing + " is not installed";
        m_bin.reset();
        return false;
    }
    for (GstElement* e : chain)
        gst_bin_add(GST_BIN(m_bin.get()), e);

    // The camera's frames are never held up by the encoder: late ones are let go.
    g_object_set(
        queue, "max-size-buffers", 0u, "max-size-bytes", kQueueBytes, "max-size-time", kQueueNs, nullptr);
    // A buffer count of 0 lifts that limit, leaving only the byte and time bounds. A downstream
    // leak drops from the queue's output end, which means the oldest frames go first.
    gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
    // A damaged camera frame is a gap in the clip, however many come in a row.
    if (decoder)
        gst_video_decoder_set_max_errors(GST_VIDEO_DECODER(decoder), -1);
    // 4:2:0, as every player decodes H.264.
    GstCapsPtr i420(gst_caps_from_string("video/x-raw,format=I420"));
    g_object_set(rawCaps, "caps", i420.get(), nullptr);
    // No B-frames and the zerolatency tune mean each frame is encoded without waiting for later
    // ones. key-int-max is the one-second interval from EncodingFor.
    gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
    gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
    g_object_set(encoder, "bitrate", static_cast<guint>(encoding.bitrateKbps), "key-int-max",
        static_cast<guint>(encoding.keyFrameInterval), "bframes", 0u, nullptr);
    // A cluster a second: what a crash can cost. The clip starts at zero.
    g_object_set(muxer, "offset-to-zero", TRUE, "max-cluster-duration", static_cast<gint64>(GST_SECOND),
        "writing-app", "Trelvix", nullptr);

    // On failure the elements are already in the bin, so resetting m_bin releases them together.
    if (!LinkChain(chain)) {
        error = "the recording elements do not fit together";
        m_bin.reset();
        return false;
    }
    GstPtr<GstPad> encoderInput = StaticPad(encoder, "sink");
    // The probe owns its FrameGrid, built from the stream's rate. GStreamer calls the destroy
    // function when the probe goes away, and that deletes the grid.
    gst_pad_add_probe(encoderInput.get(), GST_PAD_PROBE_TYPE_BUFFER, &PlaceOnGrid,
        new FrameGrid(format.fpsNumerator, format.fpsDenominator),
        [](gpointer grid) { delete static_cast<FrameGrid*>(grid); });
    GstPtr<GstPad> target = StaticPad(queue, "sink");
    // A ghost sink pad on the bin forwards to the queue, so the graph links a single pad. It is
    // activated before it is added, so it passes data once the bin joins the graph.
    GstPad* ghost = gst_ghost_pad_new("sink", target.get());
    gst_pad_set_active(ghost, TRUE);
    gst_element_add_pad(m_bin.get(), ghost);
    return true;
}

// Only the first caller wins the compare-exchange and records the clip's length. Later calls, and
// calls after Ended, return false.
bool ClipRecording::BeginEnding()
{
    State recording = State::Recording;
    if (!m_state.compare_exchange_strong(recording, State::Ending))
        return false;
    m_endedMs = SinceStartMs();
    return true;
}

void ClipRecording::Stop()
{
    // Returns at once if an ending is already under way, so EndBranch is requested at most once.
    if (!BeginEnding())
        return;
    if (std::shared_ptr<FilterGraph> graph = m_graph.lock())
        graph->EndBranch(this);
}

void ClipRecording::Finish()
{
    // The result is ignored, so Finish also waits out an ending begun by Stop or by an error.
    BeginEnding();
    if (std::shared_ptr<FilterGraph> graph = m_graph.lock())
        graph->FinishBranch(this);
}

std::int64_t ClipRecording::ElapsedMs() const
{
    const std::int64_t ended = m_endedMs.load();
    return ended >= 0 ? ended : SinceStartMs();
}

std::string ClipRecording::Failure() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_failure;
}

void ClipRecording::OnBranchError(const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Keeps the first failure reported; an empty text is stored as "error".
        if (m_failure.empty())
            m_failure = text.empty() ? "error" : text;
    }
    // An error also moves the recording to Ending, so Active turns false.
    BeginEnding();
}

void ClipRecording::OnDetached()
{
    // The exchange makes detachment count once; later calls return at once.
    if (m_state.exchange(State::Ended) == State::Ended)
        return;
    if (std::shared_ptr<FilterGraph> graph = m_graph.lock())
        m_streamLost = graph->StreamFailed();
    // A branch that left without ending first, such as when the graph stopped, has its length
    // taken now.
    if (m_endedMs.load() < 0)
        m_endedMs = SinceStartMs();
    if (m_ended) {
        // The handler may drop the last reference to this recording.
        std::shared_ptr<ClipRecording> keep = shared_from_this();
        // Moved out, so the handler cannot run a second time and is released when this call
        // returns.
        std::function<void()> ended = std::move(m_ended);
        ended();
    }
}

} // namespace media
