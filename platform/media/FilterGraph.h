#pragma once
// The filter graph (a GstPipeline) with its control, event and video-window sides,
// and the capture graph builder that finds pins and interfaces and renders streams.
#include "platform/media/Filters.h"

#include <QRect>
#include <cstdint>
#include <memory>
#include <string>

class QObject;
class QWidget;

namespace media {

class StreamBranch;
class VideoWindow;

// Event codes the graph reports (drained and ignored by the program).
constexpr long EC_COMPLETE = 0x01;
constexpr long EC_ERRORABORT = 0x03;
constexpr long EC_DEVICE_LOST = 0x1F;
constexpr long EC_STATE_CHANGE = 0x32;

// Window styles the engine gives the video window.
constexpr long WS_CHILD_CLIPSIBLINGS = 0x44000000; // a child of its owner
constexpr long WS_EX_TOPMOST_FULLSCREEN = static_cast<long>(0x80000008u);
constexpr long OATRUE = -1;
constexpr long OAFALSE = 0;

class IMediaControl {
public:
    virtual ~IMediaControl() = default;
    virtual HRESULT Run() = 0; // S_OK, or S_FALSE while going to playing
    virtual HRESULT Stop() = 0;
};

class IMediaEventEx {
public:
    virtual ~IMediaEventEx() = default;
    // Takes the oldest queued event; E_ABORT when the queue is empty after timeoutMs.
    virtual HRESULT GetEvent(long& code, std::intptr_t& param1, std::intptr_t& param2, long timeoutMs) = 0;
    virtual HRESULT FreeEventParams(long code, std::intptr_t param1, std::intptr_t param2) = 0;
    // Whenever the queue gains an event, PostMessage(target, message, 0, instanceData).
    virtual HRESULT SetNotifyWindow(QObject* target, int message, std::intptr_t instanceData) = 0;
};

// The renderer's window. The owner is a host widget; null owner makes it a
// top-level window. Styles: WS_CHILD_CLIPSIBLINGS as a child; style 0 with
// WS_EX_TOPMOST_FULLSCREEN as a frameless top-most window.
class IVideoWindow {
public:
    virtual ~IVideoWindow() = default;
    virtual HRESULT put_Owner(QWidget* owner) = 0;
    virtual HRESULT put_WindowStyle(long style) = 0;
    virtual HRESULT put_WindowStyleEx(long styleEx) = 0;
    virtual HRESULT SetWindowPosition(long left, long top, long width, long height) = 0;
    virtual HRESULT SetWindowForeground(long focus) = 0;
    virtual HRESULT put_Visible(long visible) = 0;
    virtual HRESULT put_AutoShow(long autoShow) = 0;
    // The renderer's own full-screen mode: the whole screen, aspect ratio kept.
    virtual HRESULT put_FullScreenMode(long on) = 0;
    virtual VideoWindow* Widget() = 0; // the widget that shows the video (tests, benchmark)
};

class FilterGraph : public IMediaControl, public IMediaEventEx, public IVideoWindow {
public:
    static std::shared_ptr<FilterGraph> Create();
    ~FilterGraph() override = default;

    virtual HRESULT AddFilter(const std::shared_ptr<Filter>& filter, const std::string& name) = 0;
    virtual HRESULT RemoveFilter(const std::shared_ptr<Filter>& filter) = 0;
    virtual HRESULT RemoveFilter(Filter* filter) = 0;
    // Links an output to an input, inserting the converters that are needed
    // (colour conversion, a JPEG decoder). VFW_E_CANNOT_CONNECT when they cannot meet.
    virtual HRESULT Connect(Pin* out, Pin* in) = 0;
    virtual HRESULT Disconnect(Pin* pin) = 0;
    // The video window: E_NOINTERFACE (null) while the graph holds no renderer.
    virtual std::shared_ptr<IVideoWindow> QueryVideoWindow() = 0;
    // Name under which the graph is published for inspection tools (pipeline name).
    virtual HRESULT Register(const std::string& itemName) = 0;
    // After Run: waits until the stream flows (a frame has left a source) or fails
    // (the graph reported an error), for at most timeoutMs. S_OK when it flows,
    // E_FAIL when it failed, S_FALSE when neither happened in time.
    virtual HRESULT WaitForStream(int timeoutMs) = 0;
    // Whether the current run ended in an error (a camera unplugged or taken).
    virtual bool StreamFailed() const = 0;

    // Attaches a branch (RecordingBranch.h) to the stream of out (a linked capture
    // output of a source) while the graph runs. VFW_E_NOT_CONNECTED when out
    // carries no tee, VFW_E_WRONG_STATE when the graph is not running.
    virtual HRESULT AttachBranch(Pin* out, const std::shared_ptr<StreamBranch>& branch) = 0;
    // Ends the branch and returns at once: the stream stops going into it, an end
    // of stream goes through it, and once that has drained (or the drain limit has
    // passed) it leaves the graph, later, on this thread.
    virtual HRESULT EndBranch(StreamBranch* branch) = 0;
    // The same, or the ending already under way, waited for: the branch has left
    // the graph when it returns. Stopping the graph does this for every branch first.
    virtual HRESULT FinishBranch(StreamBranch* branch) = 0;
};

class CaptureGraphBuilder {
public:
    static std::shared_ptr<CaptureGraphBuilder> Create();
    virtual ~CaptureGraphBuilder() = default;
    virtual HRESULT SetFiltergraph(const std::shared_ptr<FilterGraph>& graph) = 0;
    // First output pin of the category (PIN_CATEGORY_PREVIEW is answered by the
    // capture output), connected or not.
    virtual HRESULT FindPin(Filter* filter, PinDirection dir, Guid category, std::shared_ptr<Pin>& pin) = 0;
    virtual HRESULT FindInterface(
        Guid category, Guid majortype, Filter* filter, std::shared_ptr<IAMStreamConfig>& config)
        = 0;
    // source's output of the category -> intermediate -> sink.
    virtual HRESULT RenderStream(
        Guid category, Guid majortype, Filter* source, Filter* intermediate, Filter* sink)
        = 0;
};

} // namespace media
