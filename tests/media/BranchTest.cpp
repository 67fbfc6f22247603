// Side branches on a running graph of the virtual microscope: ending one returns
// at once and it leaves once drained (or when the drain limit has passed),
// finishing one waits, an error ends only the branch, and a graph that goes
// while a branch ends still lets it leave.
#include "platform/media/Devices.h"
#include "platform/media/FilterGraph.h"
#include "platform/media/GstFilter.h"
#include "platform/media/Media.h"
#include "platform/media/RecordingBranch.h"
#include "platform/media/VideoWindow.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

using namespace media;
using testsupport::WaitFor;

namespace {

// queue ! fakesink, counting what reaches the sink; the end of stream can be
// held back at the sink's input, as by an encoder that never finishes.
class CountingBranch : public StreamBranch {
public:
    // With passEnd false, end of stream is dropped at the sink, so the branch never drains and
    // only the drain limit can end it.
    explicit CountingBranch(bool passEnd)
        : m_passEnd(passEnd)
    {
        m_bin = AdoptSink(gst_bin_new(nullptr));
        GstElement* queue = gst_element_factory_make("queue", nullptr);
        m_sink = gst_element_factory_make("fakesink", nullptr);
        // With sync off the sink renders without waiting on the clock, and with async off state
        // changes do not wait for preroll, so the branch never holds back the graph.
        g_object_set(m_sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(m_bin.get()), queue, m_sink, nullptr);
        gst_element_link(queue, m_sink);
        // The probe on the fakesink's input sees both the buffers and the downstream events, end
        // of stream among them.
        GstPtr<GstPad> in = StaticPad(m_sink, "sink");
        gst_pad_add_probe(in.get(),
            static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
            &CountingBranch::AtSink, this, nullptr);
        GstPtr<GstPad> target = StaticPad(queue, "sink");
        // The ghost pad, named "sink", exposes the queue's input as the bin's input; it is
        // activated before being added to the bin.
        GstPad* ghost = gst_ghost_pad_new("sink", target.get());
        gst_pad_set_active(ghost, TRUE);
        gst_element_add_pad(m_bin.get(), ghost);
    }
    // The bin is set to NULL before it is released.
    ~CountingBranch() override { gst_element_set_state(m_bin.get(), GST_STATE_NULL); }

    GstElement* Bin() const override { return m_bin.get(); }
    GstElement* Sink() const { return m_sink; }
    void OnBranchError(const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        error = text;
    }
    // Under the lock, the handler either runs at once (if the branch has already drained) or is
    // stored for AtSink, never both; a null handler is simply stored.
    void SetDrainedHandler(std::function<void()> drained) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_drained && drained)
            drained();
        else
            m_drainedHandler = std::move(drained);
    }
    // Records how many times the branch was detached, whether it had drained by then, and whether
    // this ran on the application's main thread.
    void OnDetached() override
    {
        ++detached;
        drainedWhenDetached = m_drained;
        onGraphThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    }

    // These are atomic because the streaming thread and the test thread both touch them.
    std::atomic<int> frames { 0 };
    std::atomic<int> detached { 0 };
    bool drainedWhenDetached = false;
    bool onGraphThread = false;
    std::string error; // guarded by m_lock

private:
    // Runs on the streaming thread; self is the branch pointer given when the probe was added.
    static GstPadProbeReturn AtSink(GstPad*, GstPadProbeInfo* info, gpointer self)
    {
        auto* branch = static_cast<CountingBranch*>(self);
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
            ++branch->frames;
            return GST_PAD_PROBE_OK;
        }
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        // Events other than end of stream pass unchanged.
        if (!event || GST_EVENT_TYPE(event) != GST_EVENT_EOS)
            return GST_PAD_PROBE_OK;
        // Dropping end of stream here acts like an encoder that never finishes.
        if (!branch->m_passEnd)
            return GST_PAD_PROBE_DROP;
        std::lock_guard<std::mutex> lock(branch->m_lock);
        branch->m_drained = true;
        if (branch->m_drainedHandler)
            std::exchange(branch->m_drainedHandler, nullptr)();
        return GST_PAD_PROBE_OK;
    }

    const bool m_passEnd;
    GstPtr<GstElement> m_bin;
    GstElement* m_sink = nullptr; // owned by m_bin
    std::mutex m_lock;
    // Atomic because OnDetached reads it without taking the lock.
    std::atomic<bool> m_drained { false };
    std::function<void()> m_drainedHandler;
};

class Branches : public ::testing::Test {
protected:
    void SetUp() override
    {
        Initialize();
        // Only the virtual microscope is offered, so enumeration must find exactly one device.
        UseVirtualDevices({ VirtualMicroscope() });
        auto devices = EnumerateVideoInputDevices();
        ASSERT_EQ(devices.size(), 1u);
        device = devices[0]->BindToObject();
        graph = FilterGraph::Create();
        builder = CaptureGraphBuilder::Create();
        builder->SetFiltergraph(graph);
        ASSERT_EQ(graph->AddFilter(device, "Device Filter"), S_OK);
        renderer = CreateVideoRenderer();
        ASSERT_EQ(graph->AddFilter(renderer, "Video Renderer"), S_OK);
        // The device's capture output pin is kept for the tests, which attach branches to it.
        ASSERT_EQ(
            builder->FindPin(device.get(), PinDirection::Output, Guid::PIN_CATEGORY_CAPTURE, capture), S_OK);
        std::shared_ptr<Pin> in;
        ASSERT_EQ(builder->FindPin(renderer.get(), PinDirection::Input, Guid::Null, in), S_OK);
        ASSERT_EQ(graph->Connect(capture.get(), in.get()), S_OK);
        graph->put_Visible(OATRUE);
        graph->Run();
        // Waits for up to 10000 ms until the stream runs, so every test starts with live video.
        ASSERT_EQ(graph->WaitForStream(10000), S_OK);
    }
    void TearDown() override
    {
        // The graph is stopped before release; a test may have reset it already, hence the check.
        if (graph)
            graph->Stop();
        graph.reset();
        // Restores the real device list for later tests.
        UseSystemDevices();
    }

    std::shared_ptr<CountingBranch> Attach(bool passEnd)
    {
        auto branch = std::make_shared<CountingBranch>(passEnd);
        EXPECT_EQ(graph->AttachBranch(capture.get(), branch), S_OK);
        // More than three frames inside the branch show it is really linked into the running
        // stream.
        EXPECT_TRUE(WaitFor([&] { return branch->frames > 3; }, 10000)) << "frames go into the branch";
        return branch;
    }
    bool LiveVideoRuns()
    {
        VideoWindow* window = graph->Widget();
        const quint64 shown = window->FramesShown();
        // Live video counts as running when at least 5 more frames are shown within 5000 ms.
        return WaitFor([&] { return window->FramesShown() >= shown + 5; }, 5000);
    }

    std::shared_ptr<Filter> device, renderer;
    std::shared_ptr<Pin> capture;
    std::shared_ptr<FilterGraph> graph;
    std::shared_ptr<CaptureGraphBuilder> builder;
};

} // namespace

TEST_F(Branches, EndingReturnsAtOnceAndTheBranchLeavesLaterOnTheGraphsThread)
{
    struct Case {
        const char* name;
        bool passEnd;
    };
    const Case cases[] = {
        { "the end of stream drains", true },
        { "the end of stream never arrives: the drain limit", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<CountingBranch> branch = Attach(c.passEnd);
        // EndBranch returns S_OK and comes back before the branch has left.
        EXPECT_EQ(graph->EndBranch(branch.get()), S_OK);
        EXPECT_EQ(branch->detached, 0) << "the branch leaves later";
        // A second call while ending, and a third after leaving, both give S_FALSE.
        EXPECT_EQ(graph->EndBranch(branch.get()), S_FALSE) << "already ending";
        ASSERT_TRUE(WaitFor([&] { return branch->detached > 0; }, 10000));
        EXPECT_EQ(branch->detached, 1);
        // With passEnd true the branch drained before leaving; with false it left undrained, after
        // the drain limit.
        EXPECT_EQ(branch->drainedWhenDetached, c.passEnd);
        EXPECT_TRUE(branch->onGraphThread);
        EXPECT_EQ(graph->EndBranch(branch.get()), S_FALSE) << "gone";
        // Ending a branch must leave the main stream healthy and the live video running.
        EXPECT_FALSE(graph->StreamFailed());
        EXPECT_TRUE(LiveVideoRuns());
    }
}

TEST_F(Branches, FinishingWaitsUntilTheBranchHasLeft)
{
    struct Case {
        const char* name;
        std::function<void(FilterGraph&, StreamBranch*)> finish;
    };
    const Case cases[] = {
        { "finishing", [](FilterGraph& g, StreamBranch* b) { g.FinishBranch(b); } },
        { "finishing an ending under way",
            [](FilterGraph& g, StreamBranch* b) {
                g.EndBranch(b);
                g.FinishBranch(b);
            } },
        { "the graph stopping",
            [](FilterGraph& g, StreamBranch* b) {
                g.EndBranch(b);
                g.Stop();
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restarted for each case, because the third case stops the graph.
        graph->Run();
        ASSERT_EQ(graph->WaitForStream(10000), S_OK);
        std::shared_ptr<CountingBranch> branch = Attach(true);
        // Each finishing path blocks, so the branch has already left, drained, by the time it
        // returns.
        c.finish(*graph, branch.get());
        EXPECT_EQ(branch->detached, 1);
        EXPECT_TRUE(branch->drainedWhenDetached);
        // What the branch reported meanwhile, still queued, finds it gone.
        QCoreApplication::processEvents();
        EXPECT_EQ(branch->detached, 1);
    }
}

TEST_F(Branches, AGraphReleasedWhileABranchEndsLetsItLeave)
{
    std::shared_ptr<CountingBranch> branch = Attach(true);
    EXPECT_EQ(graph->EndBranch(branch.get()), S_OK);
    graph->Stop();
    // Releasing the graph while the branch is ending still detaches it exactly once, after it has
    // drained.
    graph.reset();
    EXPECT_EQ(branch->detached, 1);
    EXPECT_TRUE(branch->drainedWhenDetached);
    QCoreApplication::processEvents(); // anything still queued for the graph is gone with it
    EXPECT_EQ(branch->detached, 1);
}

TEST_F(Branches, AnErrorInABranchEndsTheBranchNotTheGraph)
{
    std::shared_ptr<CountingBranch> branch = Attach(true);
    // The error is posted on the branch's own sink, not on the device, so only the branch may end.
    GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "the disk went away");
    gst_element_post_message(
        branch->Sink(), gst_message_new_error(GST_OBJECT(branch->Sink()), error, nullptr));
    g_error_free(error);
    ASSERT_TRUE(WaitFor([&] { return branch->detached > 0; }, 10000));
    // The branch gets the error's text through OnBranchError and then leaves on the main thread,
    // while the graph neither fails nor stops its live video.
    EXPECT_EQ(branch->error, "the disk went away");
    EXPECT_TRUE(branch->onGraphThread);
    EXPECT_FALSE(graph->StreamFailed());
    EXPECT_TRUE(LiveVideoRuns());
}
