// Real pipelines of the virtual microscope under Xvfb: enumeration, the live
// picture, the still output, the grabber's frames, formats, controls, events,
// tear-down and the property frame.
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "platform/media/Devices.h"
#include "platform/media/FilterGraph.h"
#include "platform/media/GstFilter.h"
#include "platform/media/Letterbox.h"
#include "platform/media/Media.h"
#include "platform/media/PropertyPages.h"
#include "platform/media/V4l2CaptureFilter.h"
#include "platform/media/VideoWindow.h"
#include "tests/media/FaultyFilters.h"
#include "tests/support/TestSupport.h"

#include <QDialog>
#include <QListWidget>
#include <QPointer>
#include <QScreen>
#include <QSlider>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

using namespace media;
using testsupport::WaitFor;

namespace {

// Counts still frames and keeps the last one (streaming thread).
class StillCounter : public ISampleGrabberCB {
public:
    // Only BufferCB counts; a SampleCB call is accepted and dropped.
    HRESULT SampleCB(double, void*) override { return S_OK; }
    // Copies the bytes under the lock, so Last hands the test thread a whole frame of its own
    // rather than a view into the stream.
    HRESULT BufferCB(double, std::uint8_t* buffer, long length) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_count;
        m_last.assign(buffer, buffer + length);
        return S_OK;
    }
    // Read under the same lock that the streaming thread takes in BufferCB.
    int Count()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_count;
    }
    std::vector<std::uint8_t> Last()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_last;
    }

private:
    std::mutex m_lock;
    int m_count = 0;
    std::vector<std::uint8_t> m_last;
};

// Receives the graph's posted messages.
class MessageSink : public QObject {
public:
    // Keeps only MessageEvents, as (message, lParam), and marks them handled. Every other event
    // goes to QObject as usual.
    bool event(QEvent* e) override
    {
        if (e->type() == platform::MessageEvent::eventType()) {
            auto* m = static_cast<platform::MessageEvent*>(e);
            messages.push_back({ m->message, m->lParam });
            return true;
        }
        return QObject::event(e);
    }
    std::vector<std::pair<int, std::intptr_t>> messages;
};

// Fields in the byte order of a DIB pixel: blue, green, red.
struct Bgr {
    int b, g, r;
};

// Pixel (x, y) of the picture in a DIB (bottom-up rows).
Bgr DibPixel(const std::vector<std::uint8_t>& dib, int width, int height, int x, int y)
{
    const std::size_t stride = static_cast<std::size_t>(DibStride(width, 24));
    const std::size_t at
        = (static_cast<std::size_t>(height - 1 - y)) * stride + static_cast<std::size_t>(x) * 3;
    return { dib[at], dib[at + 1], dib[at + 2] };
}

// The tolerance applies to each channel separately.
void ExpectNear(const Bgr& pixel, const Rgb& expected, int tolerance = 12)
{
    EXPECT_NEAR(pixel.r, expected.r, tolerance);
    EXPECT_NEAR(pixel.g, expected.g, tolerance);
    EXPECT_NEAR(pixel.b, expected.b, tolerance);
}

// The Rec. 601 weights are applied to each triple of bytes taken as B, G, R. An empty buffer
// divides 0 by 0 and gives NaN.
double MeanLuma(const std::vector<std::uint8_t>& dib)
{
    double sum = 0;
    for (std::size_t i = 0; i + 2 < dib.size(); i += 3)
        sum += 0.114 * dib[i] + 0.587 * dib[i + 1] + 0.299 * dib[i + 2];
    return sum / (static_cast<double>(dib.size()) / 3);
}

// Tests call Make first. Every other helper uses the device, graph and builder it leaves in these
// members, and TearDown undoes what it set.
class VirtualGraph : public ::testing::Test {
protected:
    // The graph is stopped before it is dropped. The system devices and an empty prompt script are
    // then put back, so no virtual device list or script reaches the next test.
    void TearDown() override
    {
        if (graph)
            graph->Stop();
        graph.reset();
        UseSystemDevices();
        prompts::ClearScript();
    }

    // An ASSERT here ends only this helper, not the test, so callers go on with whatever members
    // were set. The device filter joins the graph as "Device Filter".
    void Make(const VirtualMicroscope& microscope = VirtualMicroscope())
    {
        UseVirtualDevices({ microscope });
        auto devices = EnumerateVideoInputDevices();
        ASSERT_EQ(devices.size(), 1u);
        device = devices[0]->BindToObject();
        ASSERT_TRUE(device);
        graph = FilterGraph::Create();
        builder = CaptureGraphBuilder::Create();
        builder->SetFiltergraph(graph);
        ASSERT_EQ(graph->AddFilter(device, "Device Filter"), S_OK);
    }
    // The HRESULT of FindPin is dropped. Callers check the pin itself, as StillOutput does for the
    // still pin.
    std::shared_ptr<Pin> PinOf(Filter* filter, PinDirection dir, Guid category = Guid::Null)
    {
        std::shared_ptr<Pin> pin;
        builder->FindPin(filter, dir, category, pin);
        return pin;
    }
    void AddRenderer()
    {
        renderer = CreateVideoRenderer();
        ASSERT_TRUE(renderer);
        ASSERT_EQ(graph->AddFilter(renderer, "Video Renderer"), S_OK);
    }
    // The renderer on the capture output.
    void RenderCapture()
    {
        AddRenderer();
        ASSERT_EQ(graph->Connect(PinOf(device.get(), PinDirection::Output, Guid::PIN_CATEGORY_CAPTURE).get(),
                      PinOf(renderer.get(), PinDirection::Input).get()),
            S_OK);
    }
    // The renderer's window as a child of host at pane, shown.
    VideoWindow* ShowIn(QWidget& host, const QRect& pane)
    {
        host.show();
        graph->put_Owner(&host);
        graph->put_WindowStyle(WS_CHILD_CLIPSIBLINGS);
        graph->SetWindowPosition(pane.x(), pane.y(), pane.width(), pane.height());
        graph->put_Visible(OATRUE);
        return graph->Widget();
    }
    // RGB24 with a VideoInfo format is requested, so grabbed buffers are 24-bit DIBs that DibPixel
    // and MeanLuma can read.
    void AddGrabber()
    {
        grabberFilter = CreateSampleGrabber();
        ASSERT_TRUE(grabberFilter);
        grabber = grabberFilter->QuerySampleGrabber();
        ASSERT_TRUE(grabber);
        AM_MEDIA_TYPE rgb;
        rgb.majortype = Guid::MEDIATYPE_Video;
        rgb.subtype = Guid::MEDIASUBTYPE_RGB24;
        rgb.formattype = Guid::FORMAT_VideoInfo;
        ASSERT_EQ(grabber->SetMediaType(rgb), S_OK);
        ASSERT_EQ(graph->AddFilter(grabberFilter, "Sample Grabber"), S_OK);
    }
    // capture -> grabber (buffering) -> renderer, the topology without a still output.
    void BuildPreview()
    {
        // Buffering is on, so GetCurrentBuffer hands out the latest frame. RenderStream on the
        // preview category places the grabber between the device and the renderer.
        AddGrabber();
        AddRenderer();
        grabber->SetBufferSamples(true);
        ASSERT_EQ(builder->RenderStream(Guid::PIN_CATEGORY_PREVIEW, Guid::MEDIATYPE_Video, device.get(),
                      grabberFilter.get(), renderer.get()),
            S_OK);
    }
    // Two calls: the first, with nullptr, learns the size once a frame is there, and the second
    // copies into a vector of that size. On timeout, size stays 0 and the frame is empty.
    std::vector<std::uint8_t> WaitForBuffer()
    {
        long size = 0;
        EXPECT_TRUE(WaitFor([&] { return grabber->GetCurrentBuffer(&size, nullptr) == S_OK; }, 10000));
        std::vector<std::uint8_t> frame(static_cast<std::size_t>(size));
        EXPECT_EQ(grabber->GetCurrentBuffer(&size, frame.data()), S_OK);
        return frame;
    }
    AM_MEDIA_TYPE Connected()
    {
        AM_MEDIA_TYPE mt;
        EXPECT_EQ(grabber->GetConnectedMediaType(mt), S_OK);
        return mt;
    }

    std::shared_ptr<Filter> device, renderer, grabberFilter;
    std::shared_ptr<ISampleGrabber> grabber;
    std::shared_ptr<FilterGraph> graph;
    std::shared_ptr<CaptureGraphBuilder> builder;
};

} // namespace

// Devices enumerate in the order given, each with its own pins: the second, without a still
// output, has a capture pin but no still pin.
TEST(Devices, VirtualListAsGiven)
{
    VirtualMicroscope a;
    a.friendlyName = "First";
    VirtualMicroscope b;
    b.friendlyName = "Second";
    b.hasStillOutput = false;
    UseVirtualDevices({ a, b });
    auto devices = EnumerateVideoInputDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->FriendlyName().value_or(""), "First");
    EXPECT_EQ(devices[1]->FriendlyName().value_or(""), "Second");
    auto first = devices[0]->BindToObject();
    auto second = devices[1]->BindToObject();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, devices[0]->BindToObject()); // a new filter per binding
    auto builder = CaptureGraphBuilder::Create();
    std::shared_ptr<Pin> pin;
    EXPECT_EQ(builder->FindPin(first.get(), PinDirection::Output, Guid::PIN_CATEGORY_STILL, pin), S_OK);
    EXPECT_EQ(builder->FindPin(second.get(), PinDirection::Output, Guid::PIN_CATEGORY_STILL, pin), E_FAIL);
    EXPECT_EQ(builder->FindPin(second.get(), PinDirection::Output, Guid::PIN_CATEGORY_CAPTURE, pin), S_OK);

    // An empty virtual list enumerates nothing at all.
    UseVirtualDevices({});
    EXPECT_TRUE(EnumerateVideoInputDevices().empty());
    UseSystemDevices();
    EnumerateVideoInputDevices(); // the system's cameras, if any: must not fail
}

// With every has* switched off, each query answers nothing, and the still pin is the one pin left.
TEST(Devices, MissingInterfaces)
{
    VirtualMicroscope microscope;
    microscope.hasVideoControl = false;
    microscope.hasStreamConfig = false;
    microscope.hasControls = false;
    microscope.hasPropertyPages = false;
    microscope.hasCaptureOutput = false;
    UseVirtualDevices({ microscope });
    auto filter = EnumerateVideoInputDevices().at(0)->BindToObject();
    ASSERT_TRUE(filter);
    EXPECT_FALSE(filter->QueryVideoControl());
    EXPECT_FALSE(filter->QueryStreamConfig(Guid::PIN_CATEGORY_CAPTURE, Guid::MEDIATYPE_Video));
    EXPECT_FALSE(filter->QueryVideoProcAmp());
    EXPECT_FALSE(filter->QueryCameraControl());
    EXPECT_FALSE(filter->QueryPropertyPages());
    auto pins = filter->EnumPins();
    ASSERT_EQ(pins.size(), 1u);
    EXPECT_EQ(pins[0]->Category(), Guid::PIN_CATEGORY_STILL);
    UseSystemDevices();
}

TEST_F(VirtualGraph, RendererShowsTheLivePicture)
{
    Make();
    AddRenderer();
    ASSERT_EQ(graph->Connect(PinOf(device.get(), PinDirection::Output, Guid::PIN_CATEGORY_CAPTURE).get(),
                  PinOf(renderer.get(), PinDirection::Input).get()),
        S_OK);
    QWidget host;
    host.resize(640, 480);
    host.show();
    ASSERT_EQ(graph->put_Owner(&host), S_OK);
    graph->put_WindowStyle(WS_CHILD_CLIPSIBLINGS);
    graph->SetWindowPosition(0, 0, 640, 480);
    graph->put_Visible(OATRUE);
    const HRESULT hr = graph->Run();
    // Either S_OK or S_FALSE counts as started.
    ASSERT_TRUE(hr == S_OK || hr == S_FALSE);
    VideoWindow* window = graph->Widget();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->parentWidget(), &host);
    // Two waits: frames must keep arriving, not just the first few.
    EXPECT_TRUE(WaitFor([&] { return window->FramesShown() > 5; }, 10000));
    const quint64 shown = window->FramesShown();
    EXPECT_TRUE(WaitFor([&] { return window->FramesShown() > shown + 5; }, 10000));
    const QImage picture = window->grab().toImage();
    // (640/14, 480/4) is (45, 120), halfway across the first seventh of the width and a quarter of
    // the way down.
    const QColor topLeft = picture.pixelColor(640 / 14, 480 / 4);
    const Rgb expected = VirtualPatternColourAt(640 / 14, 480 / 4, 640, 480);
    EXPECT_NEAR(topLeft.red(), expected.r, 12);
    EXPECT_NEAR(topLeft.green(), expected.g, 12);
    EXPECT_NEAR(topLeft.blue(), expected.b, 12);
    EXPECT_EQ(graph->Stop(), S_OK);
    EXPECT_EQ(graph->Stop(), S_OK); // twice is harmless
    // Run after Stop works.
    const quint64 before = window->FramesShown();
    // The same window keeps counting after a restart.
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    EXPECT_TRUE(WaitFor([&] { return window->FramesShown() > before + 3; }, 10000));
}

namespace {

// The microscope's two kinds of stream at 1280 x 960: raw video the renderer
// converts and scales, and JPEG it decodes at a reduction near the drawn size.
struct StreamFormat {
    const char* name;
    Guid subtype;
    // JPEG decoding shifts colours more than raw YUY2 does, hence 20 against 12.
    int tolerance; // of the colours shown (JPEG loses a little)
};
const StreamFormat kStreamFormats[] = {
    { "YUY2", Guid::MEDIASUBTYPE_YUY2, 12 },
    { "MJPG", Guid::MEDIASUBTYPE_MJPG, 20 },
};

// A microscope with this one format and otherwise the defaults.
VirtualMicroscope MicroscopeAt1280x960(Guid subtype)
{
    VirtualMicroscope microscope;
    microscope.formats = { { subtype, 1280, 960, 30 } };
    return microscope;
}

// What the window shows at point, in the picture drawn into target, is the
// pattern's colour there.
void ExpectPatternShown(VideoWindow* window, const QRect& target, QPoint point, int tolerance)
{
    const QImage shown = window->grab().toImage();
    const Rgb expected = VirtualPatternColourAt(
        point.x() - target.x(), point.y() - target.y(), target.width(), target.height());
    const QColor seen = shown.pixelColor(point);
    EXPECT_NEAR(seen.red(), expected.r, tolerance) << point.x() << "," << point.y();
    EXPECT_NEAR(seen.green(), expected.g, tolerance) << point.x() << "," << point.y();
    EXPECT_NEAR(seen.blue(), expected.b, tolerance) << point.x() << "," << point.y();
}

} // namespace

// Frames reach the window already scaled to the size it draws at, and follow the
// window when it is resized or the aspect ratio is kept; the camera's own size
// stays known. A picture that is drawn larger than the camera sends it is not
// scaled up on the way.
struct DrawnSizeCase {
    const char* name;
    QSize pane;
    bool keepAspect;
    QSize frames;
};

// Each size case runs with each stream format: 6 x 2 tests.
class DrawnSize : public VirtualGraph,
                  public ::testing::WithParamInterface<std::tuple<DrawnSizeCase, StreamFormat>> { };

TEST_P(DrawnSize, FramesArriveAtTheDrawnSize)
{
    const auto& [c, format] = GetParam();
    Make(MicroscopeAt1280x960(format.subtype));
    RenderCapture();
    QWidget host;
    host.resize(1300, 1000);
    VideoWindow* window = ShowIn(host, QRect(0, 0, 640, 480));
    ASSERT_TRUE(window);
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    // The frames must first match the initial 640 x 480 pane before the pane changes.
    ASSERT_TRUE(WaitFor([&] { return window->CurrentFrame().size() == QSize(640, 480); }, 10000))
        << "first size: " << window->CurrentFrame().width() << "x" << window->CurrentFrame().height();

    window->SetKeepAspect(c.keepAspect);
    graph->SetWindowPosition(0, 0, c.pane.width(), c.pane.height());
    // For the case "KeptAspectWide", an 800 x 300 pane with the aspect kept takes 400 x 300
    // frames, the largest 4:3 size inside it.
    EXPECT_TRUE(WaitFor([&] { return window->CurrentFrame().size() == c.frames; }, 10000))
        << "frames of " << window->CurrentFrame().width() << "x" << window->CurrentFrame().height();
    // The camera's own size stays known whatever size is drawn.
    EXPECT_EQ(window->SourceSize(), QSize(1280, 960));

    // What is drawn is the picture, in its place: the left bar of the mirrored
    // colour bars where the pane shows the picture.
    const QRect target
        = c.keepAspect ? LetterboxRect(QSize(1280, 960), QRect(QPoint(), c.pane)) : QRect(QPoint(), c.pane);
    ExpectPatternShown(window, target,
        QPoint(target.x() + target.width() / 14, target.y() + target.height() / 4), format.tolerance);
    // Only when there is room left of the picture: "KeptAspectTall" (300 x 225 in 300 x 600) has
    // none, so its target starts at x 0 and the check is skipped.
    if (c.keepAspect && target.left() > 0) {
        EXPECT_EQ(
            window->grab().toImage().pixelColor(target.left() / 2, c.pane.height() / 2), QColor(Qt::black));
    }
}

// "LargerThanTheCamera" is the case that shows no upscaling: a 1280 x 1000 pane still gets 1280 x
// 960 frames. Test names join the two names, e.g. "SmallerYUY2".
INSTANTIATE_TEST_SUITE_P(VirtualGraph, DrawnSize,
    ::testing::Combine(::testing::Values(DrawnSizeCase { "Smaller", { 320, 240 }, false, { 320, 240 } },
                           DrawnSizeCase { "Stretched", { 400, 100 }, false, { 400, 100 } },
                           DrawnSizeCase { "KeptAspectWide", { 800, 300 }, true, { 400, 300 } },
                           DrawnSizeCase { "KeptAspectTall", { 300, 600 }, true, { 300, 225 } },
                           DrawnSizeCase { "LargerThanTheCamera", { 1280, 1000 }, false, { 1280, 960 } },
                           DrawnSizeCase { "AsLargeAsTheCamera", { 1280, 960 }, false, { 1280, 960 } }),
        ::testing::ValuesIn(kStreamFormats)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// The renderer's own full-screen mode and back: frames follow the window to the
// screen's size (aspect kept, never above the camera's) and back to the pane, and
// what is shown is the picture in its place.
class FullScreen : public VirtualGraph, public ::testing::WithParamInterface<StreamFormat> { };

TEST_P(FullScreen, FramesFollowTheWindowThereAndBack)
{
    const StreamFormat& format = GetParam();
    VirtualMicroscope microscope = MicroscopeAt1280x960(format.subtype);
    // 1600 x 1200, so the letterbox on the screen can come out smaller than the camera.
    microscope.formats[0].width = 1600; // larger than the test screens' letterbox
    microscope.formats[0].height = 1200;
    Make(microscope);
    RenderCapture();
    QWidget host;
    host.resize(700, 500);
    VideoWindow* window = ShowIn(host, QRect(0, 0, 640, 480));
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    ASSERT_TRUE(WaitFor([&] { return window->CurrentFrame().size() == QSize(640, 480); }, 10000));

    ASSERT_EQ(graph->put_FullScreenMode(OATRUE), S_OK);
    // Full screen has taken effect once the window is shown at the screen's size.
    ASSERT_TRUE(
        WaitFor([&] { return window->isVisible() && window->size() == window->screen()->size(); }, 5000));
    const QRect screen(QPoint(), window->size());
    const QRect target = LetterboxRect(QSize(1600, 1200), screen);
    // The frames take the letterbox size unless it is at least 1600 wide, and then the camera's.
    // On a 1920 x 1080 screen a 4:3 letterbox of 1440 x 1080 gives 1440 x 1080 frames.
    const QSize frames = target.width() >= 1600 ? QSize(1600, 1200) : target.size();
    EXPECT_TRUE(WaitFor([&] { return window->CurrentFrame().size() == frames; }, 10000))
        << "frames of " << window->CurrentFrame().width() << "x" << window->CurrentFrame().height() << " for "
        << frames.width() << "x" << frames.height();
    ExpectPatternShown(window, target,
        QPoint(target.x() + target.width() / 14, target.y() + target.height() / 4), format.tolerance);

    ASSERT_EQ(graph->put_FullScreenMode(OAFALSE), S_OK);
    // Back in the pane, the frames return to 640 x 480 and the picture is checked there again.
    EXPECT_TRUE(WaitFor([&] { return window->CurrentFrame().size() == QSize(640, 480); }, 10000))
        << "frames of " << window->CurrentFrame().width() << "x" << window->CurrentFrame().height();
    ExpectPatternShown(window, QRect(0, 0, 640, 480), QPoint(640 / 14, 480 / 4), format.tolerance);
}

INSTANTIATE_TEST_SUITE_P(VirtualGraph, FullScreen, ::testing::ValuesIn(kStreamFormats),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing runs here: only the window's parent, flags and geometry follow the owner and style
// calls.
TEST_F(VirtualGraph, VideoWindowOwnerAndFullScreen)
{
    Make();
    AddRenderer();
    QWidget host;
    host.resize(642, 482);
    host.show();
    graph->put_Owner(&host);
    graph->SetWindowPosition(0, 0, 640, 480);
    graph->put_Visible(OATRUE);
    VideoWindow* window = graph->Widget();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->geometry(), QRect(0, 0, 640, 480));
    EXPECT_TRUE(window->isVisible());
    // Stretched over the screen: no owner, frameless and top-most.
    graph->put_Owner(nullptr);
    graph->put_WindowStyle(0);
    graph->put_WindowStyleEx(WS_EX_TOPMOST_FULLSCREEN);
    graph->SetWindowPosition(0, 0, 1920, 1080);
    // Without an owner the window is top-level, frameless and on top, at the size given.
    EXPECT_TRUE(window->isWindow());
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window->geometry(), QRect(0, 0, 1920, 1080));
    // Owner, child style, a cleared extended style and the pane position bring the window back
    // into the host.
    graph->put_Owner(&host);
    graph->put_WindowStyle(WS_CHILD_CLIPSIBLINGS);
    graph->put_WindowStyleEx(0);
    graph->SetWindowPosition(0, 0, 640, 480);
    EXPECT_EQ(window->parentWidget(), &host);
    EXPECT_TRUE(window->isVisible());
    // The renderer's own full-screen mode keeps the aspect ratio and comes back.
    EXPECT_EQ(graph->put_FullScreenMode(OATRUE), S_OK);
    EXPECT_TRUE(window->isWindow());
    // Full screen keeps the aspect ratio while it lasts; afterwards KeepAspect is off again, as it
    // was before.
    EXPECT_TRUE(window->KeepAspect());
    EXPECT_EQ(graph->put_FullScreenMode(OAFALSE), S_OK);
    EXPECT_EQ(window->parentWidget(), &host);
    EXPECT_EQ(window->geometry(), QRect(0, 0, 640, 480));
    EXPECT_FALSE(window->KeepAspect());
    EXPECT_TRUE(window->isVisible());
}

// Triggered stills reach the callback at the camera's full size, one per trigger,
// whatever the stream (a JPEG one decoded for the still only, the live view at the
// pane's size meanwhile).
struct StillCase {
    const char* name;
    VirtualFormat format;
    int tolerance;
};

class StillOutput : public VirtualGraph, public ::testing::WithParamInterface<StillCase> { };

// Each case runs with one stream format, and the live view goes to the renderer while the still
// pin feeds the grabber.
TEST_P(StillOutput, SendsOneFullSizeFramePerTrigger)
{
    const StillCase& format = GetParam();
    VirtualMicroscope microscope;
    microscope.formats = { format.format };
    Make(microscope);
    AddRenderer();
    AddGrabber();
    StillCounter counter;
    // With buffering off and the callback set, stills arrive only through StillCounter.
    grabber->SetBufferSamples(false);
    grabber->SetCallback(&counter, 1);
    auto still = PinOf(device.get(), PinDirection::Output, Guid::PIN_CATEGORY_STILL);
    ASSERT_TRUE(still);
    ASSERT_EQ(graph->Connect(PinOf(device.get(), PinDirection::Output, Guid::PIN_CATEGORY_CAPTURE).get(),
                  PinOf(renderer.get(), PinDirection::Input).get()),
        S_OK);
    ASSERT_EQ(graph->Connect(still.get(), PinOf(grabberFilter.get(), PinDirection::Input).get()), S_OK);
    const AM_MEDIA_TYPE mt = Connected(); // answers before the graph runs
    ASSERT_TRUE(mt.format);
    const int width = format.format.width, height = format.format.height;
    // The grabber's format has the camera's full size, with a positive height.
    EXPECT_EQ(mt.format->bmiHeader.biWidth, width);
    EXPECT_EQ(mt.format->bmiHeader.biHeight, height);
    QWidget host;
    host.resize(640, 480);
    ShowIn(host, QRect(0, 0, 640, 480));
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    // Frames are flowing, and then a one-second pause passes with no trigger; the count must still
    // be zero.
    ASSERT_TRUE(WaitFor([&] { return graph->Widget()->FramesShown() > 3; }, 10000));
    WaitFor([] { return false; }, 1000);
    EXPECT_EQ(counter.Count(), 0); // nothing without a trigger

    auto control = device->QueryVideoControl();
    ASSERT_TRUE(control);
    EXPECT_EQ(control->SetMode(still.get(), VideoControlFlag_Trigger), S_OK);
    EXPECT_TRUE(WaitFor([&] { return counter.Count() == 1; }, 5000));
    // A second pause shows that one trigger gives exactly one still, not a burst.
    WaitFor([] { return false; }, 1000);
    EXPECT_EQ(counter.Count(), 1); // exactly one
    // The live view meanwhile shows the pane's size.
    EXPECT_EQ(graph->Widget()->CurrentFrame().size(), QSize(640, 480));

    // The DIB layout: the picture's top-left colour at the start of the LAST row.
    const std::vector<std::uint8_t> frame = counter.Last();
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(mt.lSampleSize));
    // The start of the bottom stored row, where the picture's top-left pixel lives. For 1280 x 960
    // that is 3840 · 959 = 3682560.
    const std::size_t lastRow = static_cast<std::size_t>(DibStride(width, 24)) * (height - 1);
    const Rgb blue = VirtualPatternColourAt(0, 0, width, height);
    EXPECT_NEAR(frame[lastRow + 0], blue.b, format.tolerance);
    EXPECT_NEAR(frame[lastRow + 1], blue.g, format.tolerance);
    EXPECT_NEAR(frame[lastRow + 2], blue.r, format.tolerance);
    // These x values are the middles of the first, second, third and seventh sevenths of the
    // width, on the row a quarter of the way down.
    for (const int x : { width / 14, width * 3 / 14, width * 5 / 14, width * 13 / 14 })
        ExpectNear(DibPixel(frame, width, height, x, height / 4),
            VirtualPatternColourAt(x, height / 4, width, height), format.tolerance);

    // Only the still pin can be triggered; the capture pin is refused with E_INVALIDARG.
    EXPECT_EQ(control->SetMode(PinOf(device.get(), PinDirection::Output, Guid::PIN_CATEGORY_CAPTURE).get(),
                  VideoControlFlag_Trigger),
        E_INVALIDARG);
}

INSTANTIATE_TEST_SUITE_P(VirtualGraph, StillOutput,
    ::testing::Values(StillCase { "YUY2", { Guid::MEDIASUBTYPE_YUY2, 640, 480, 30 }, 12 },
        StillCase { "MJPG", { Guid::MEDIASUBTYPE_MJPG, 1280, 960, 30 }, 20 }),
    [](const auto& info) { return std::string(info.param.name); });

// The preview graph with a buffering grabber: its format, its frame size, and its answers before,
// during and after streaming.
TEST_F(VirtualGraph, BufferingGrabberBetweenCaptureAndRenderer)
{
    VirtualMicroscope microscope;
    microscope.hasStillOutput = false;
    Make(microscope);
    BuildPreview();
    long size = 0;
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE); // nothing yet
    const AM_MEDIA_TYPE mt = Connected();
    ASSERT_TRUE(mt.format);
    EXPECT_EQ(mt.subtype, Guid::MEDIASUBTYPE_RGB24);
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    const std::vector<std::uint8_t> frame = WaitForBuffer();
    // 640 x 480 at 24 bits, one DIB-stride row per line, the same as the connected sample size.
    EXPECT_EQ(frame.size(), static_cast<std::size_t>(DibStride(640, 24) * 480));
    EXPECT_EQ(frame.size(), mt.lSampleSize);
    ExpectNear(DibPixel(frame, 640, 480, 20, 100), VirtualPatternColourAt(20, 100, 640, 480));
    size = 10;
    std::vector<std::uint8_t> small(10);
    // A 10-byte buffer is too small for the frame: E_OUTOFMEMORY, with nothing copied.
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, small.data()), E_OUTOFMEMORY);
    EXPECT_TRUE(WaitFor([&] { return !graph->Widget()->CurrentFrame().isNull(); }, 10000));
    // A stopped graph (a camera gone) has no current frame to hand out.
    graph->Stop();
    // After Stop, the kept frame is no longer handed out.
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE);
}

// A raw frame is handed over from the grabber's copy of the latest one, without
// waiting for another: a stream that stalls (a long exposure) still gives its
// last frame, the same one to every request, and a newer one once it flows again.
// A stream that has not delivered a frame yet gives none.
TEST_F(VirtualGraph, RawHandOverIsTheLatestFrameWithoutWaiting)
{
    VirtualMicroscope microscope;
    microscope.hasStillOutput = false;
    Make(microscope);
    BuildPreview();
    // The capture pin's GStreamer pad, where the probes below drop buffers before they reach the
    // grabber.
    GstPad* out
        = static_cast<GstPin*>(PinOf(device.get(), PinDirection::Output, Guid::PIN_CATEGORY_CAPTURE).get())
              ->Pad();
    static std::atomic<int> dropped; // outlives the probe, which the graph may call until it stops
    dropped = 0;
    // Each call adds a probe that drops every buffer on the capture pad and counts it in dropped.
    // The probe id it returns is needed to remove it.
    const auto stall = [out] {
        return gst_pad_add_probe(
            out, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer count) {
                ++*static_cast<std::atomic<int>*>(count);
                return GST_PAD_PROBE_DROP;
            },
            &dropped, nullptr);
    };
    gulong stalled = stall();
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    // At least two frames dropped shows that the camera runs while nothing has reached the
    // grabber.
    ASSERT_TRUE(WaitFor([&] { return dropped >= 2; }, 10000)); // the camera runs; none has passed
    long size = static_cast<long>(DibStride(640, 24) * 480);
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(size));
    // With no frame yet, both the size query and the copy answer VFW_E_WRONG_STATE, without
    // waiting.
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE);
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, frame.data()), VFW_E_WRONG_STATE);

    gst_pad_remove_probe(out, stalled);
    // Once the probe is gone, frames flow and a correct one is handed over.
    ExpectNear(DibPixel(WaitForBuffer(), 640, 480, 20, 100), VirtualPatternColourAt(20, 100, 640, 480));
    const int droppedBefore = dropped;
    stalled = stall();
    // One frame dropped: any frame that had passed before has gone by the grabber.
    ASSERT_TRUE(WaitFor([&] { return dropped > droppedBefore; }, 5000));
    const std::vector<std::uint8_t> last = WaitForBuffer();
    ExpectNear(DibPixel(last, 640, 480, 20, 100), VirtualPatternColourAt(20, 100, 640, 480));
    // During the stall every request gets the same kept frame.
    EXPECT_EQ(WaitForBuffer(), last);

    // The clock drawn into every frame tells a newer frame from the kept one.
    gst_pad_remove_probe(out, stalled);
    // Frames flow again, and a newer one, different in its drawn clock, replaces the kept one.
    EXPECT_TRUE(WaitFor([&] { return WaitForBuffer() != last; }, 5000));
}

// The device lists four YUY2 formats at 16 bits and starts at 640 x 480. A listed format can be
// chosen while stopped and reaches the grabber's RGB24 connection.
TEST_F(VirtualGraph, StreamConfigFormats)
{
    VirtualMicroscope microscope;
    microscope.hasStillOutput = false;
    Make(microscope);
    auto config = device->QueryStreamConfig(Guid::PIN_CATEGORY_CAPTURE, Guid::MEDIATYPE_Video);
    ASSERT_TRUE(config);
    // Only video has a stream config, both by a direct query and through FindInterface.
    EXPECT_FALSE(device->QueryStreamConfig(Guid::PIN_CATEGORY_CAPTURE, Guid::MEDIATYPE_Interleaved));
    std::shared_ptr<IAMStreamConfig> found;
    EXPECT_EQ(
        builder->FindInterface(Guid::PIN_CATEGORY_CAPTURE, Guid::MEDIATYPE_Interleaved, device.get(), found),
        E_NOINTERFACE);
    EXPECT_EQ(
        builder->FindInterface(Guid::PIN_CATEGORY_CAPTURE, Guid::MEDIATYPE_Video, device.get(), found), S_OK);
    int count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(count, size), S_OK);
    ASSERT_EQ(count, 4);
    const int widths[] = { 640, 1280, 1280, 1600 };
    const int heights[] = { 480, 720, 960, 1200 };
    AM_MEDIA_TYPE cap;
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(config->GetStreamCaps(i, cap, nullptr), S_OK);
        EXPECT_EQ(cap.subtype, Guid::MEDIASUBTYPE_YUY2);
        EXPECT_EQ(cap.format->bmiHeader.biWidth, widths[i]);
        EXPECT_EQ(cap.format->bmiHeader.biHeight, heights[i]);
        EXPECT_EQ(cap.format->bmiHeader.biBitCount, 16);
    }
    AM_MEDIA_TYPE current;
    ASSERT_EQ(config->GetFormat(current), S_OK);
    EXPECT_EQ(current.format->bmiHeader.biWidth, 640);

    AM_MEDIA_TYPE odd = current;
    odd.format->bmiHeader.biWidth = 800;
    odd.format->bmiHeader.biHeight = 600;
    // 800 x 600 is not in the list, so it is refused.
    EXPECT_EQ(config->SetFormat(odd), VFW_E_INVALIDMEDIATYPE);

    ASSERT_EQ(config->GetStreamCaps(2, cap, nullptr), S_OK);
    // Capability 2 is 1280 x 960, which then becomes the current format.
    ASSERT_EQ(config->SetFormat(cap), S_OK);
    ASSERT_EQ(config->GetFormat(current), S_OK);
    EXPECT_EQ(current.format->bmiHeader.biWidth, 1280);
    EXPECT_EQ(current.format->bmiHeader.biHeight, 960);

    BuildPreview();
    const AM_MEDIA_TYPE mt = Connected();
    EXPECT_EQ(mt.format->bmiHeader.biWidth, 1280);
    EXPECT_EQ(mt.format->bmiHeader.biHeight, 960);
    EXPECT_EQ(mt.format->bmiHeader.biBitCount, 24);
    // 1280 · 3 = 3840 bytes a row, over 960 rows.
    EXPECT_EQ(mt.lSampleSize, 3840u * 960u);
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    // The format cannot change while the graph runs.
    EXPECT_EQ(config->SetFormat(cap), VFW_E_NOT_STOPPED);
    const std::vector<std::uint8_t> frame = WaitForBuffer();
    EXPECT_EQ(frame.size(), 3840u * 960u);
    ExpectNear(DibPixel(frame, 1280, 960, 40, 200), VirtualPatternColourAt(40, 200, 1280, 960));
}

// The device reports a height of -240, but the grabber connects at 240, and its bottom-up frame
// must read correctly through DibPixel.
TEST_F(VirtualGraph, NegativeHeightIsReportedButStreamedUpright)
{
    VirtualMicroscope microscope;
    microscope.hasStillOutput = false;
    microscope.formats = { { Guid::MEDIASUBTYPE_RGB24, 320, -240, 30 } };
    Make(microscope);
    auto config = device->QueryStreamConfig(Guid::PIN_CATEGORY_CAPTURE, Guid::MEDIATYPE_Video);
    AM_MEDIA_TYPE current;
    ASSERT_EQ(config->GetFormat(current), S_OK);
    EXPECT_EQ(current.format->bmiHeader.biHeight, -240);
    BuildPreview();
    EXPECT_EQ(Connected().format->bmiHeader.biHeight, 240);
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    const std::vector<std::uint8_t> frame = WaitForBuffer();
    // 320 · 3 · 240 bytes, with a tight tolerance of 2 since RGB24 goes through unchanged.
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(960 * 240));
    ExpectNear(DibPixel(frame, 320, 240, 10, 60), VirtualPatternColourAt(10, 60, 320, 240), 2);
}

// An MJPG device is decoded to 24-bit frames of the same size, at JPEG's colour tolerance of 20.
TEST_F(VirtualGraph, MjpegStreamsThroughADecoder)
{
    VirtualMicroscope microscope;
    microscope.hasStillOutput = false;
    microscope.formats = { { Guid::MEDIASUBTYPE_MJPG, 640, 480, 30 } };
    Make(microscope);
    AM_MEDIA_TYPE current;
    ASSERT_EQ(
        device->QueryStreamConfig(Guid::PIN_CATEGORY_CAPTURE, Guid::MEDIATYPE_Video)->GetFormat(current),
        S_OK);
    EXPECT_EQ(current.subtype, Guid::MEDIASUBTYPE_MJPG);
    BuildPreview();
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    const std::vector<std::uint8_t> frame = WaitForBuffer();
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(DibStride(640, 24) * 480));
    ExpectNear(DibPixel(frame, 640, 480, 20, 100), VirtualPatternColourAt(20, 100, 640, 480), 20);
}

// An MJPG stream: the live view decodes at the pane's reduction, no full-size
// decoder runs in the graph, and the grabber hands over its kept frame decoded at
// the camera's full size with the right colours.
TEST_F(VirtualGraph, MjpegViewAtThePaneGrabberAtFullSize)
{
    VirtualMicroscope microscope = MicroscopeAt1280x960(Guid::MEDIASUBTYPE_MJPG);
    microscope.hasStillOutput = false;
    Make(microscope);
    BuildPreview();
    const AM_MEDIA_TYPE mt = Connected();
    EXPECT_EQ(mt.format->bmiHeader.biWidth, 1280);
    EXPECT_EQ(mt.format->bmiHeader.biHeight, 960);
    QWidget host;
    host.resize(640, 480);
    VideoWindow* window = ShowIn(host, QRect(0, 0, 640, 480));
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    ASSERT_TRUE(WaitFor([&] { return window->CurrentFrame().size() == QSize(640, 480); }, 10000));
    EXPECT_EQ(window->SourceSize(), QSize(1280, 960));
    ExpectPatternShown(window, QRect(0, 0, 640, 480), QPoint(640 / 14, 480 / 4), 20);

    // The pipeline is found as the parent of the device's bin. Every element is then visited,
    // recursively, and none may have come from the jpegdec factory.
    GstObject* pipeline
        = gst_object_get_parent(GST_OBJECT(std::dynamic_pointer_cast<GstFilter>(device)->Bin()));
    ASSERT_TRUE(pipeline);
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
        // An element without a factory compares as "", which never matches.
        EXPECT_STRNE(factory ? GST_OBJECT_NAME(factory) : "", "jpegdec");
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    // Drops the reference that gst_object_get_parent returned.
    gst_object_unref(pipeline);

    const std::vector<std::uint8_t> frame = WaitForBuffer();
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(DibStride(1280, 24) * 960));
    // Points in the first, second, fifth and seventh sevenths of the full-size frame.
    for (const QPoint& p : { QPoint(20, 100), QPoint(1280 * 3 / 14, 240), QPoint(1280 * 9 / 14, 240),
             QPoint(1280 * 13 / 14, 400) })
        ExpectNear(
            DibPixel(frame, 1280, 960, p.x(), p.y()), VirtualPatternColourAt(p.x(), p.y(), 1280, 960), 20);
    graph->Stop();
    long size = 0;
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE);
}

TEST_F(VirtualGraph, BrightnessChangesThePicture)
{
    VirtualMicroscope microscope;
    microscope.hasStillOutput = false;
    Make(microscope);
    BuildPreview();
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    const double neutral = MeanLuma(WaitForBuffer());
    auto procAmp = device->QueryVideoProcAmp();
    ASSERT_TRUE(procAmp);
    // -1000 stands for "no frame", a value that never passes either comparison below.
    const auto meanLuma = [&] {
        long size = 0;
        grabber->GetCurrentBuffer(&size, nullptr);
        std::vector<std::uint8_t> frame(static_cast<std::size_t>(size));
        return grabber->GetCurrentBuffer(&size, frame.data()) == S_OK ? MeanLuma(frame) : -1000.0;
    };
    ASSERT_EQ(procAmp->Set(VideoProcAmp_Brightness, 200, Flags_Manual), S_OK);
    // 200 against the default raises the mean luma by more than 40.
    EXPECT_TRUE(WaitFor([&] { return meanLuma() > neutral + 40; }, 5000));
    // The device keeps the setting for the next filter bound to it.
    auto again = EnumerateVideoInputDevices().at(0)->BindToObject();
    long value = 0, flags = 0;
    ASSERT_EQ(again->QueryVideoProcAmp()->Get(VideoProcAmp_Brightness, value, flags), S_OK);
    // The setting belongs to the device, not to the filter, so a filter bound later reads 200.
    EXPECT_EQ(value, 200);
    // Back at the default, the frames are the scene as first shown again.
    long min = 0, max = 0, step = 0, def = 0, caps = 0;
    ASSERT_EQ(procAmp->GetRange(VideoProcAmp_Brightness, min, max, step, def, caps), S_OK);
    ASSERT_EQ(procAmp->Set(VideoProcAmp_Brightness, def, Flags_Manual), S_OK);
    // Within one luma step of the first frames once the default is back.
    EXPECT_TRUE(WaitFor([&] { return std::abs(meanLuma() - neutral) < 1.0; }, 5000));
}

namespace {

// Where the micrometer's ruler is found in a delivered frame (a DIB of width x
// height): the base line's row and, along rows at given heights above it, the
// middles of the dark runs (the ticks crossing that row), in pixel coordinates.
struct FoundRuler {
    int lineRow = -1;
    // Tick middles in pixels along rows 75, 50 and 20 micrometres above the line's top edge.
    std::vector<double> ticksAt75, ticksAt50, ticksAt20; // micrometres above the line
};

double Luma(const Bgr& p) { return 0.299 * p.r + 0.587 * p.g + 0.114 * p.b; }

// Each pixel's darkness is 150 minus its luma, floored at 0. Runs of darkness above 40 (luma under
// 110) become one middle each, weighted by darkness over pixel centres x + 0.5. Two pixels at x 10
// and 11, both of darkness 60, give (630 + 690) / 120 = 11.0. A row outside the frame gives no
// runs.
std::vector<double> DarkRuns(const std::vector<std::uint8_t>& dib, int width, int height, int row)
{
    std::vector<double> middles;
    if (row < 0 || row >= height)
        return middles;
    double weight = 0, sum = 0;
    // The extra step at x == width has darkness 0, closing a run that touches the right edge.
    for (int x = 0; x <= width; ++x) {
        const double darkness
            = x < width ? std::max(0.0, 150.0 - Luma(DibPixel(dib, width, height, x, row))) : 0;
        if (darkness > 40) {
            weight += darkness;
            sum += darkness * (x + 0.5);
        } else if (weight > 0) {
            middles.push_back(sum / weight);
            weight = sum = 0;
        }
    }
    return middles;
}

// Two passes: first the darkest row within the drift bound (plus 3) of the line's resting place,
// summed between the 0 and 1 mm ticks with 20 pixels kept clear of each; then the dark runs on
// rows above it.
FoundRuler FindRuler(const std::vector<std::uint8_t>& dib, int width, int height)
{
    FoundRuler found;
    const VirtualMicrometerRuler rest = VirtualMicrometerTicks(width, height);
    const double pxPerUm = 1.0 / VirtualMicrometerMicronsPerPixel(width);
    // The base line: the darkest row near its place, across the ruler's middle.
    double darkest = 1e9;
    for (int y = static_cast<int>(rest.lineY) - kVirtualMicrometerMaxDrift - 3;
         y <= static_cast<int>(rest.lineY) + kVirtualMicrometerMaxDrift + 3; ++y) {
        double sum = 0;
        for (int x = static_cast<int>(rest.zeroX) + 20; x < static_cast<int>(rest.oneMmX) - 20; ++x)
            sum += Luma(DibPixel(dib, width, height, x, y));
        // With a strict comparison, the upper of two equally dark rows is kept.
        if (sum < darkest) {
            darkest = sum;
            found.lineRow = y;
        }
    }
    // Rows well above the line's edge, so that the line's own width does not count.
    const int top = found.lineRow - rest.lineWidth / 2;
    // At 640 wide there are 400 pixels per mm, or 0.4 per micrometre, so these rows lie 30, 20 and
    // 8 rows above top.
    found.ticksAt75 = DarkRuns(dib, width, height, top - static_cast<int>(std::lround(75 * pxPerUm)));
    found.ticksAt50 = DarkRuns(dib, width, height, top - static_cast<int>(std::lround(50 * pxPerUm)));
    found.ticksAt20 = DarkRuns(dib, width, height, top - static_cast<int>(std::lround(20 * pxPerUm)));
    return found;
}

struct MicrometerCase {
    const char* name;
    VirtualFormat format;
};

class Micrometer : public VirtualGraph, public ::testing::WithParamInterface<MicrometerCase> {
protected:
    // A micrometer scene with no still output, streaming through the preview graph before the test
    // reads a frame.
    void Start(const VirtualFormat& format)
    {
        VirtualMicroscope microscope;
        microscope.scene = VirtualScene::Micrometer;
        microscope.hasStillOutput = false;
        microscope.formats = { format };
        Make(microscope);
        BuildPreview();
        ASSERT_TRUE(SUCCEEDED(graph->Run()));
    }
};

} // namespace

// A delivered frame shows the ruler where its description says, at its scale: the
// 0 and 1 mm ticks (the only ones that high) 1 mm apart, ten long ticks between
// every 100 um, a hundred divisions; the drift keeps it near its place.
TEST_P(Micrometer, ShowsTheRulerAtTheDocumentedScale)
{
    const VirtualFormat& format = GetParam().format;
    Start(format);
    const int width = format.width, height = format.height;
    const std::vector<std::uint8_t> frame = WaitForBuffer();
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(DibStride(width, 24) * height));
    const VirtualMicrometerRuler rest = VirtualMicrometerTicks(width, height);
    const double pxPerMm = 1000.0 / VirtualMicrometerMicronsPerPixel(width);
    // 640 wide gives 400 pixels per mm, 1280 gives 800.
    EXPECT_DOUBLE_EQ(pxPerMm, width * 0.625);
    EXPECT_DOUBLE_EQ(rest.oneMmX - rest.zeroX, pxPerMm);

    const FoundRuler found = FindRuler(frame, width, height);
    // The row's centre, y + 0.5, is compared with lineY.
    EXPECT_LE(std::abs(found.lineRow + 0.5 - rest.lineY), kVirtualMicrometerMaxDrift + 1);
    ASSERT_EQ(found.ticksAt75.size(), 2u) << "the 0 and 1 mm ticks alone reach 75 um";
    EXPECT_NEAR(found.ticksAt75[1] - found.ticksAt75[0], pxPerMm, 1.5);
    EXPECT_LE(std::abs(found.ticksAt75[0] - rest.zeroX), kVirtualMicrometerMaxDrift + 1);
    // The whole scene drifts together, so the offset found at the 0 tick places every long tick.
    const double drift = found.ticksAt75[0] - rest.zeroX;
    ASSERT_EQ(found.ticksAt50.size(), 11u) << "a long tick every 100 um";
    for (std::size_t i = 0; i < found.ticksAt50.size(); ++i)
        EXPECT_NEAR(found.ticksAt50[i], rest.zeroX + drift + i * pxPerMm / 10, 1.5) << i;
    ASSERT_EQ(found.ticksAt20.size(), 101u) << "a tick every 10 um";
    // Thirty-seven divisions of a hundredth of a millimetre each: 148 pixels at 640 wide.
    EXPECT_NEAR(found.ticksAt20[37] - found.ticksAt20[0], 37 * pxPerMm / 100, 1.5);
}

// The drift moves the whole scene, never more than its bound.
TEST_P(Micrometer, DriftsWithinItsBound)
{
    const VirtualFormat& format = GetParam().format;
    Start(format);
    const VirtualMicrometerRuler rest = VirtualMicrometerTicks(format.width, format.height);
    const double pxPerMm = 1000.0 / VirtualMicrometerMicronsPerPixel(format.width);
    std::vector<double> places;
    std::vector<int> rows;
    // Polls frames until the ruler has moved, sideways or up and down, from its first reading.
    // Frames without exactly two 75 µm ticks are skipped, and every reading is kept for the bound
    // checks after.
    const bool moved = WaitFor(
        [&] {
            const FoundRuler found = FindRuler(WaitForBuffer(), format.width, format.height);
            if (found.ticksAt75.size() != 2)
                return false;
            EXPECT_NEAR(found.ticksAt75[1] - found.ticksAt75[0], pxPerMm, 1.5);
            places.push_back(found.ticksAt75[0]);
            rows.push_back(found.lineRow);
            return places.front() != places.back() || rows.front() != rows.back();
        },
        10000);
    EXPECT_TRUE(moved);
    ASSERT_FALSE(places.empty());
    for (double x : places)
        EXPECT_LE(std::abs(x - rest.zeroX), kVirtualMicrometerMaxDrift + 1) << x;
    for (int y : rows)
        EXPECT_LE(std::abs(y + 0.5 - rest.lineY), kVirtualMicrometerMaxDrift) << y;
}

// The controls shape the micrometer as they shape the bars.
TEST_P(Micrometer, BrightnessChangesThePicture)
{
    Start(GetParam().format);
    const double neutral = MeanLuma(WaitForBuffer());
    // Brightness 20, far below the default, darkens the micrometer too.
    ASSERT_EQ(device->QueryVideoProcAmp()->Set(VideoProcAmp_Brightness, 20, Flags_Manual), S_OK);
    EXPECT_TRUE(WaitFor([&] { return MeanLuma(WaitForBuffer()) < neutral - 25; }, 5000));
}

INSTANTIATE_TEST_SUITE_P(VirtualGraph, Micrometer,
    ::testing::Values(MicrometerCase { "YUY2_640x480", { Guid::MEDIASUBTYPE_YUY2, 640, 480, 30 } },
        MicrometerCase { "YUY2_1280x960", { Guid::MEDIASUBTYPE_YUY2, 1280, 960, 30 } },
        MicrometerCase { "MJPG_1280x960", { Guid::MEDIASUBTYPE_MJPG, 1280, 960, 30 } }),
    [](const auto& info) { return std::string(info.param.name); });

// An error posted on the device's bin must reach the event queue, notify the window, stop the
// graph, clear the picture, and allow a later Run.
TEST_F(VirtualGraph, ErrorReachesTheEventQueueAndStopsTheGraph)
{
    Make();
    AddRenderer();
    ASSERT_EQ(graph->Connect(PinOf(device.get(), PinDirection::Output, Guid::PIN_CATEGORY_CAPTURE).get(),
                  PinOf(renderer.get(), PinDirection::Input).get()),
        S_OK);
    MessageSink sink;
    // Notifications come to sink as WM_APP_CAMERA with lParam 0.
    graph->SetNotifyWindow(&sink, platform::WM_APP_CAMERA, 0);
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    EXPECT_EQ(graph->WaitForStream(10000), S_OK);
    EXPECT_FALSE(graph->StreamFailed());
    VideoWindow* window = graph->Widget();
    ASSERT_TRUE(WaitFor([&] { return !window->CurrentFrame().isNull(); }, 10000));

    long code = -1;
    std::intptr_t p1 = -1, p2 = -1;
    // An empty queue with a timeout of 0 answers E_ABORT and sets code to 0.
    EXPECT_EQ(graph->GetEvent(code, p1, p2, 0), E_ABORT);
    EXPECT_EQ(code, 0);

    auto* bin = std::dynamic_pointer_cast<GstFilter>(device)->Bin();
    GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, "the camera went away");
    gst_element_post_message(bin, gst_message_new_error(GST_OBJECT(bin), error, "test"));
    g_error_free(error);

    ASSERT_TRUE(WaitFor([&] { return !sink.messages.empty(); }, 5000));
    EXPECT_EQ(sink.messages[0].first, platform::WM_APP_CAMERA);
    EXPECT_EQ(sink.messages[0].second, 0);
    // One EC_ERRORABORT with E_FAIL, and the queue is empty again once it is taken.
    ASSERT_EQ(graph->GetEvent(code, p1, p2, 0), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(p1, E_FAIL);
    EXPECT_EQ(graph->FreeEventParams(code, p1, p2), S_OK);
    EXPECT_EQ(graph->GetEvent(code, p1, p2, 0), E_ABORT);
    // The window is cleared and the graph stays stopped.
    EXPECT_TRUE(WaitFor([&] { return window->CurrentFrame().isNull(); }, 5000));
    // A short pause shows that the cleared picture stays cleared: the graph does not restart by
    // itself.
    WaitFor([] { return false; }, 300);
    EXPECT_TRUE(window->CurrentFrame().isNull());
    EXPECT_TRUE(graph->StreamFailed());
    EXPECT_EQ(graph->WaitForStream(0), E_FAIL);
    // Run clears the failure, and the stream comes back.
    ASSERT_TRUE(SUCCEEDED(graph->Run())); // and starts again when asked
    EXPECT_FALSE(graph->StreamFailed());
    EXPECT_EQ(graph->WaitForStream(10000), S_OK);
    EXPECT_TRUE(WaitFor([&] { return !window->CurrentFrame().isNull(); }, 10000));
}

// Graph, renderer and filters are dropped in turn while frames flow; the window must go with the
// renderer. TearDown then finds no graph to stop.
TEST_F(VirtualGraph, DestroyedWhileRunning)
{
    Make();
    AddRenderer();
    AddGrabber();
    StillCounter counter;
    grabber->SetCallback(&counter, 1);
    QWidget host;
    host.resize(320, 240);
    host.show();
    graph->Connect(PinOf(device.get(), PinDirection::Output, Guid::PIN_CATEGORY_CAPTURE).get(),
        PinOf(renderer.get(), PinDirection::Input).get());
    graph->Connect(PinOf(device.get(), PinDirection::Output, Guid::PIN_CATEGORY_STILL).get(),
        PinOf(grabberFilter.get(), PinDirection::Input).get());
    graph->put_Owner(&host);
    graph->put_Visible(OATRUE);
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    ASSERT_TRUE(WaitFor([&] { return graph->Widget()->FramesShown() > 2; }, 10000));
    graph.reset();
    renderer.reset(); // the window goes with the renderer
    EXPECT_EQ(host.findChildren<VideoWindow*>().size(), 0);
    device.reset();
    grabberFilter.reset();
    grabber.reset();
    WaitFor([] { return false; }, 200);
}

// The window goes with its host while the camera still streams: the renderer
// keeps posting into the mailbox, which nobody draws from any more.
TEST_F(VirtualGraph, WindowDestroyedWhileFramesArrive)
{
    Make();
    RenderCapture();
    auto host = std::make_unique<QWidget>();
    host->resize(320, 240);
    VideoWindow* window = ShowIn(*host, QRect(0, 0, 320, 240));
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    ASSERT_TRUE(WaitFor([&] { return window->FramesShown() > 2; }, 10000));
    // Kept as a shared_ptr so that it outlives the window.
    const std::shared_ptr<FrameMailbox> mailbox = window->Mailbox();
    // Destroying the host destroys its child window while the camera still runs.
    host.reset();
    EXPECT_EQ(graph->Widget(), nullptr);
    // With no window left, the graph answers E_FAIL rather than showing one.
    EXPECT_EQ(graph->put_Visible(OATRUE), E_FAIL);
    // The image's cacheKey changes as soon as a newer frame is posted.
    const qint64 before = mailbox->Newest().image.cacheKey();
    EXPECT_TRUE(WaitFor([&] { return mailbox->Newest().image.cacheKey() != before; }, 10000))
        << "frames still come";
    EXPECT_EQ(graph->Stop(), S_OK);
}

// The pipeline torn down while the renderer, and with it the window, lives on:
// the window keeps drawing the last frame.
TEST_F(VirtualGraph, WindowOutlivesThePipeline)
{
    Make();
    RenderCapture();
    QWidget host;
    host.resize(320, 240);
    VideoWindow* window = ShowIn(host, QRect(0, 0, 320, 240));
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    ASSERT_TRUE(WaitFor([&] { return window->CurrentFrame().size() == QSize(320, 240); }, 10000));
    // The builder, the graph and the device are dropped; the renderer, still held by the fixture,
    // keeps the window alive.
    builder.reset();
    graph.reset(); // every streaming thread joined, the renderer out of the pipeline
    device.reset();
    // The QPointer turns null when the window is deleted, which the last check uses.
    const QPointer<VideoWindow> alive(window);
    ASSERT_TRUE(alive);
    const quint64 shown = window->FramesShown();
    const QImage picture = window->grab().toImage();
    // grab paints the window, and each paint counts as a frame shown, even with no pipeline behind
    // it.
    EXPECT_GT(window->FramesShown(), shown);
    const QColor drawn = picture.pixelColor(320 / 14, 240 / 4);
    const Rgb expected = VirtualPatternColourAt(320 / 14, 240 / 4, 320, 240);
    EXPECT_NEAR(drawn.red(), expected.r, 12);
    EXPECT_NEAR(drawn.green(), expected.g, 12);
    EXPECT_NEAR(drawn.blue(), expected.b, 12);
    window->resize(200, 150); // nobody reads the new size
    // The resize makes the window paint the kept frame again.
    EXPECT_TRUE(WaitFor([&] { return window->FramesShown() > shown + 1; }, 5000)) << "repainted";
    renderer.reset();
    EXPECT_FALSE(alive) << "the window goes with the renderer";
}

TEST_F(VirtualGraph, RemoveAndReconnect)
{
    Make();
    AddRenderer();
    auto out = PinOf(device.get(), PinDirection::Output, Guid::PIN_CATEGORY_CAPTURE);
    auto in = PinOf(renderer.get(), PinDirection::Input);
    ASSERT_EQ(graph->Connect(out.get(), in.get()), S_OK);
    EXPECT_EQ(out->ConnectedTo(), in);
    // A pin already connected refuses a second connection.
    EXPECT_NE(graph->Connect(out.get(), in.get()), S_OK); // already connected
    ASSERT_EQ(graph->RemoveFilter(renderer), S_OK);
    EXPECT_FALSE(out->ConnectedTo());
    // With the renderer removed, the pin is free and the graph has no video window, so window
    // calls answer E_NOINTERFACE.
    EXPECT_FALSE(graph->QueryVideoWindow());
    EXPECT_EQ(graph->put_Visible(OATRUE), E_NOINTERFACE);
    ASSERT_TRUE(SUCCEEDED(graph->Run())); // an open output does not stop the stream
    graph->Stop();
    AddRenderer();
    // A new renderer on the same free output pin brings the window and the frames back.
    ASSERT_EQ(graph->Connect(out.get(), PinOf(renderer.get(), PinDirection::Input).get()), S_OK);
    EXPECT_TRUE(graph->QueryVideoWindow());
    ASSERT_TRUE(SUCCEEDED(graph->Run()));
    EXPECT_TRUE(WaitFor([&] { return !graph->Widget()->CurrentFrame().isNull(); }, 10000));
}

TEST_F(VirtualGraph, GrabberNotConnected)
{
    Make();
    AddGrabber();
    AM_MEDIA_TYPE mt;
    EXPECT_EQ(grabber->GetConnectedMediaType(mt), VFW_E_NOT_CONNECTED);
    AM_MEDIA_TYPE yuy2;
    yuy2.majortype = Guid::MEDIATYPE_Video;
    yuy2.subtype = Guid::MEDIASUBTYPE_YUY2;
    // Before it is connected, the grabber refuses YUY2, while AddGrabber's RGB24 was accepted.
    EXPECT_EQ(grabber->SetMediaType(yuy2), VFW_E_INVALIDMEDIATYPE);
}

TEST_F(VirtualGraph, PropertyFrameActsOnTheDevice)
{
    Make();
    PropertyObject object;
    object.procAmp = device->QueryVideoProcAmp();
    object.cameraControl = device->QueryCameraControl();
    object.streamConfig = device->QueryStreamConfig(Guid::PIN_CATEGORY_CAPTURE, Guid::MEDIATYPE_Video);
    std::vector<PropertyPage> pages;
    // The device's own pages plus the format pages of its stream config, all shown in one property
    // frame.
    ASSERT_EQ(device->QueryPropertyPages()->GetPages(pages), S_OK);
    std::vector<PropertyPage> formatPages;
    ASSERT_TRUE(object.streamConfig->QueryPropertyPages());
    ASSERT_EQ(object.streamConfig->QueryPropertyPages()->GetPages(formatPages), S_OK);
    pages.insert(pages.end(), formatPages.begin(), formatPages.end());

    QWidget owner;
    owner.show();
    bool sawAuto = false, sawExposure = false;
    // The script stands in for the user. It finds brightness at its default of 70 and moves it to
    // 180, checks that the white balance auto box and the exposure slider exist, and picks format
    // row 2 (1280 x 960). It then answers Ok so that the changes apply.
    prompts::SetScript([&](const prompts::Prompt& prompt, QString*) {
        EXPECT_EQ(prompt.kind, prompts::Kind::Dialog);
        QDialog* dialog = prompt.dialog;
        auto* brightness = dialog->findChild<QSlider*>(QStringLiteral("slider.Brightness"));
        EXPECT_TRUE(brightness);
        if (brightness) {
            EXPECT_EQ(brightness->value(), 70);
            brightness->setValue(180);
        }
        sawAuto = dialog->findChild<QWidget*>(QStringLiteral("auto.WhiteBalance")) != nullptr;
        sawExposure = dialog->findChild<QSlider*>(QStringLiteral("slider.Exposure")) != nullptr;
        auto* formats = dialog->findChild<QListWidget*>(QStringLiteral("formats"));
        EXPECT_TRUE(formats);
        if (formats) {
            EXPECT_EQ(formats->count(), 4);
            EXPECT_EQ(formats->currentRow(), 0);
            EXPECT_EQ(formats->item(2)->text(), QStringLiteral("YUY2  1280 x 960  30 fps"));
            formats->setCurrentRow(2);
        }
        return static_cast<int>(prompts::Ok);
    });
    EXPECT_EQ(OleCreatePropertyFrame(&owner, 30, 30, object, pages), S_OK);
    EXPECT_TRUE(sawAuto);
    EXPECT_TRUE(sawExposure);
    long value = 0, flags = 0;
    // After OK, the device itself holds brightness 180 and the 1280 x 960 format.
    ASSERT_EQ(object.procAmp->Get(VideoProcAmp_Brightness, value, flags), S_OK);
    EXPECT_EQ(value, 180);
    AM_MEDIA_TYPE current;
    ASSERT_EQ(object.streamConfig->GetFormat(current), S_OK);
    EXPECT_EQ(current.format->bmiHeader.biWidth, 1280);
    EXPECT_EQ(current.format->bmiHeader.biHeight, 960);
}

TEST(V4l2Camera, MissingNodeFailsCleanly)
{
    // A camera whose node has gone: its formats still list, starting fails with
    // E_FAIL, nothing hangs, and its controls answer that they are unsupported.
    Initialize();
    // First a JPEG format of 1280 x 720 at 30 or 15 fps, then YUY2 at 640 x 480.
    GstCapsPtr caps(gst_caps_from_string("image/jpeg, width=1280, height=720, framerate={ 30/1, 15/1 };"
                                         "video/x-raw, format=YUY2, width=640, height=480, framerate=30/1"));
    auto camera = std::make_shared<V4l2CaptureFilter>("/dev/trelvix-no-such-camera", caps.get());
    ASSERT_TRUE(camera->IsValid());
    auto config = camera->QueryStreamConfig(Guid::PIN_CATEGORY_CAPTURE, Guid::MEDIATYPE_Video);
    ASSERT_TRUE(config);
    AM_MEDIA_TYPE current;
    ASSERT_EQ(config->GetFormat(current), S_OK); // the first format when the node cannot tell
    EXPECT_EQ(current.subtype, Guid::MEDIASUBTYPE_MJPG);
    EXPECT_EQ(current.format->bmiHeader.biWidth, 1280);
    // 1/30 s in 100 ns units: 10,000,000 / 30 ≈ 333333.
    EXPECT_EQ(current.format->AvgTimePerFrame, 333333);
    AM_MEDIA_TYPE odd = current;
    odd.format->bmiHeader.biWidth = 1600;
    // 1600 is not one of the listed widths, so the format is refused.
    EXPECT_EQ(config->SetFormat(odd), VFW_E_INVALIDMEDIATYPE);

    auto builder = CaptureGraphBuilder::Create();
    std::shared_ptr<Pin> still;
    EXPECT_EQ(builder->FindPin(camera.get(), PinDirection::Output, Guid::PIN_CATEGORY_STILL, still), E_FAIL);
    auto control = camera->QueryVideoControl();
    ASSERT_TRUE(control); // there, but with no still output to trigger
    // With no still output, a trigger fails even with a null pin.
    EXPECT_TRUE(FAILED(control->SetMode(nullptr, VideoControlFlag_Trigger)));
    long value = 0, flags = 0;
    EXPECT_EQ(camera->QueryVideoProcAmp()->Get(VideoProcAmp_Brightness, value, flags), E_PROP_ID_UNSUPPORTED);

    auto graph = FilterGraph::Create();
    auto renderer = CreateVideoRenderer();
    graph->AddFilter(camera, "Device Filter");
    graph->AddFilter(renderer, "Video Renderer");
    std::shared_ptr<Pin> out;
    builder->FindPin(camera.get(), PinDirection::Output, Guid::PIN_CATEGORY_CAPTURE, out);
    ASSERT_EQ(graph->Connect(out.get(), renderer->EnumPins().at(0).get()), S_OK); // through a JPEG decoder
    // Starting fails with E_FAIL at once; Stop still succeeds, and the short pause passes without
    // a hang.
    EXPECT_EQ(graph->Run(), E_FAIL);
    EXPECT_EQ(graph->Stop(), S_OK);
    WaitFor([] { return false; }, 100);
}

// True as soon as one pin is an input; a filter with no pins gives false.
bool HasInputPin(Filter& filter)
{
    for (const auto& pin : filter.EnumPins()) {
        if (pin->QueryDirection() == PinDirection::Input)
            return true;
    }
    return false;
}

// The filters a source set in the media layer hands out stand in for its own while
// it is set, and only then.
TEST(Faults, MissingPartsForTheEnginesMessages)
{
    {
        // The renderer is withheld, and the grabber is made but answers no ISampleGrabber; its
        // input pin is still there.
        mediatest::FilterFaults faults;
        faults.noRenderer = true;
        faults.noSampleGrabber = true;
        const mediatest::FaultyFilters source(faults);
        EXPECT_FALSE(CreateVideoRenderer());
        auto grabber = CreateSampleGrabber();
        ASSERT_TRUE(grabber);
        EXPECT_FALSE(grabber->QuerySampleGrabber());
        EXPECT_TRUE(HasInputPin(*grabber));
    }
    {
        mediatest::FilterFaults faults;
        faults.noGrabberInputPin = true;
        faults.noRendererInputPin = true;
        // The source lives only to the end of this block; its destructor clears it, so the filters
        // made later are the media layer's own.
        const mediatest::FaultyFilters source(faults);
        for (const auto& filter : { CreateSampleGrabber(), CreateVideoRenderer() }) {
            ASSERT_TRUE(filter);
            EXPECT_FALSE(HasInputPin(*filter));
        }
        // Hiding the input pin leaves the grabber's interface untouched.
        EXPECT_TRUE(CreateSampleGrabber()->QuerySampleGrabber());
    }
    // The media layer's own again: whole filters.
    auto renderer = CreateVideoRenderer();
    ASSERT_TRUE(renderer);
    EXPECT_TRUE(HasInputPin(*renderer));
    auto grabber = CreateSampleGrabber();
    ASSERT_TRUE(grabber);
    EXPECT_TRUE(HasInputPin(*grabber));
    EXPECT_TRUE(grabber->QuerySampleGrabber());
}
