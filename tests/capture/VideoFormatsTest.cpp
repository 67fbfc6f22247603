// Capture formats: the format page with the graph rebuilt around the choice, a size
// set on the running graph, and taking a graph apart below the capture filter.
#include "tests/capture/EngineFixture.h"
#include "tests/support/TestSupport.h"

#include "platform/media/VideoWindow.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>

using namespace capture;
using testsupport::WaitFor;

namespace {

// The result the tests expect from RemoveFilter for a filter that RemoveDownstream has already
// taken out of the graph. Removing the capture filter itself returns S_OK instead, which shows
// that filter was left in place.
constexpr media::HRESULT kNotInGraph = static_cast<media::HRESULT>(0x8004025Fu);

// Scripts the format property frame and records what it saw. framesShown counts dialog prompts,
// frameTitle keeps the last dialog's object name, and listed collects every text of the "formats"
// list, so a test can check that its item was on offer before it was chosen.
class VideoFormatsTest : public EngineTest {
protected:
    // Answers the next property frame: selects the item of "formats" with the given
    // text (none: leaves the list alone) and presses OK or Cancel.
    void ScriptFormatPage(const QString& item, bool ok)
    {
        // The script answers every later prompt, not only the next one. Each prompt's text goes
        // into messages, and non-dialog prompts get Ok without touching the counters.
        prompts::SetScript([this, item, ok](const prompts::Prompt& p, QString*) {
            messages << p.text;
            if (p.kind != prompts::Kind::Dialog)
                return int(prompts::Ok);
            ++framesShown;
            frameTitle = p.dialog->objectName();
            // A dialog without a "formats" list is tolerated and its buttons are still pressed. An
            // item text that matches no entry leaves the current row alone, which is how an empty
            // QString keeps the device's format.
            auto* list = p.dialog->findChild<QListWidget*>(QStringLiteral("formats"));
            if (list)
                for (int i = 0; i < list->count(); ++i) {
                    listed << list->item(i)->text();
                    if (list->item(i)->text() == item)
                        list->setCurrentRow(i);
                }
            // The button box is used unchecked, so every dialog this script answers must have a
            // child named "buttons". The returned code matches the button clicked.
            auto* buttons = p.dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttons"));
            buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
            return ok ? int(QDialog::Accepted) : int(QDialog::Rejected);
        });
    }

    // Counts from the total shown at entry, so frames shown before the call never satisfy it. It
    // waits up to 10 s for more than three new frames at the given source size. It returns false
    // at once when the engine has no video window or widget.
    static bool VideoRuns(const QSize& size)
    {
        media::VideoWindow* video = Engine().pVideoWindow ? Engine().pVideoWindow->Widget() : nullptr;
        if (!video)
            return false;
        const quint64 before = video->FramesShown();
        return WaitFor(
            [&] { return video->FramesShown() > before + 3 && video->SourceSize() == size; }, 10000);
    }

    int framesShown = 0;
    QString frameTitle;
    QStringList listed;
};

// When formats is non-empty it replaces the device's list. width and height are the size expected
// after the dialog, whether it was accepted or cancelled.
struct ChoiceCase {
    const char* name;
    std::vector<media::VirtualFormat> formats;
    QString item; // chosen in the list
    bool ok;
    int width, height; // the rebuilt graph's size
};

class FormatChoiceTest : public VideoFormatsTest, public ::testing::WithParamInterface<ChoiceCase> { };

TEST_P(FormatChoiceTest, TheGraphIsRebuiltAtTheChosenSize)
{
    const ChoiceCase& c = GetParam();
    media::VirtualMicroscope microscope = Device();
    if (!c.formats.empty())
        microscope.formats = c.formats;
    ASSERT_TRUE(Start(microscope));
    // The weak_ptr does not keep the graph alive, so expired() below is true only once every
    // shared owner of the old graph has released it.
    std::weak_ptr<media::FilterGraph> oldGraph = Engine().pGraph;
    ScriptFormatPage(c.item, c.ok);

    int w = 0, h = 0;
    ASSERT_TRUE(OpenVideoFormatDlg(host.get(), w, h));
    EXPECT_EQ(framesShown, 1);
    EXPECT_EQ(frameTitle, "propertyFrame");
    EXPECT_TRUE(listed.contains(c.item)) << listed.join("|").toStdString();
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    // The requested size follows the outcome. In the Cancelled case it stays at the device's
    // starting 640 x 480, although 1280 x 960 was selected in the list.
    EXPECT_EQ(Engine().nRequestWidth, c.width);
    EXPECT_EQ(Engine().nRequestHeight, c.height);
    EXPECT_TRUE(DebugSaid("DumpMediaType:: OpenVideoFormatDlg\n"));
    // "Properties" is the frame's own prompt text; any other entry would be an extra message box.
    EXPECT_EQ(messages, QStringList { "Properties" }) << "no message beside the frame";

    // A new graph in the same host, its frames at the new size.
    EXPECT_TRUE(oldGraph.expired()) << "the old graph is gone";
    ASSERT_NE(FrameFormat(), nullptr);
    EXPECT_EQ(FrameFormat()->bmiHeader.biWidth, c.width);
    EXPECT_EQ(FrameFormat()->bmiHeader.biHeight, c.height);
    ASSERT_NE(Engine().pVideoWindow->Widget(), nullptr);
    // The rebuilt graph's video window is reparented into the same host and fills its contents
    // rect.
    EXPECT_EQ(Engine().pVideoWindow->Widget()->parentWidget(), host.get());
    EXPECT_EQ(Engine().pVideoWindow->Widget()->geometry(), host->contentsRect());
    EXPECT_TRUE(VideoRuns(QSize(c.width, c.height)));
}

// NegativeHeight offers 1280 x -960, yet both the list text and the rebuilt size read 1280 x 960.
// The height's sign plays no part in either.
INSTANTIATE_TEST_SUITE_P(Engine, FormatChoiceTest,
    ::testing::Values(ChoiceCase { "Chosen", {}, "YUY2  1280 x 960  30 fps", true, 1280, 960 },
        ChoiceCase { "Cancelled", {}, "YUY2  1280 x 960  30 fps", false, 640, 480 },
        ChoiceCase { "NegativeHeight",
            { { media::Guid::MEDIASUBTYPE_YUY2, 640, 480, 30 },
                { media::Guid::MEDIASUBTYPE_YUY2, 1280, -960, 30 } },
            "YUY2  1280 x 960  30 fps", true, 1280, 960 }),
    [](const auto& info) { return std::string(info.param.name); });

// Without property pages no frame is shown and nRequestWidth stays -1. The graph still comes back
// at format 2, 1280 x 960, the device's current one.
TEST_F(VideoFormatsTest, WithoutAFormatPageTheGraphIsRebuiltWithTheSameRequest)
{
    media::VirtualMicroscope microscope = Device();
    microscope.hasPropertyPages = false;
    microscope.currentFormat = 2; // 1280 x 960
    ASSERT_TRUE(Start(microscope));
    ScriptFormatPage(QString(), true);
    int w = 0, h = 0;
    ASSERT_TRUE(OpenVideoFormatDlg(host.get(), w, h));
    EXPECT_EQ(framesShown, 0);
    EXPECT_EQ(Engine().nRequestWidth, -1);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 960);
    EXPECT_TRUE(VideoRuns(QSize(1280, 960)));
}

// Without Start there is no graph. The call fails, leaves the sentinel 7 and 8 in w and h, and
// shows nothing.
TEST_F(VideoFormatsTest, WithoutAGraphNothingIsShown)
{
    ScriptFormatPage(QString(), true);
    int w = 7, h = 8;
    EXPECT_FALSE(OpenVideoFormatDlg(host.get(), w, h));
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 8);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(Engine().pGraph, nullptr);
}

struct SetFormatCase {
    const char* name;
    int width, height;
    const char* message;
    QSize frames; // what the video window shows afterwards
};

class SetVideoFormatTest : public EngineTest, public ::testing::WithParamInterface<SetFormatCase> { };

// SetVideoFormat returns 1 whether or not the device accepts the size. Only the message differs,
// and for the unlisted 1000 x 700 the video keeps running at 640 x 480.
TEST_P(SetVideoFormatTest, TheDevicesAnswerIsShownAndVideoRunsOn)
{
    const SetFormatCase& c = GetParam();
    ASSERT_TRUE(Start(Device()));
    EXPECT_EQ(SetVideoFormat(c.width, c.height), 1);
    EXPECT_EQ(messages, QStringList { QString::fromLatin1(c.message) });
    media::VideoWindow* video = Engine().pVideoWindow->Widget();
    const quint64 before = video->FramesShown();
    EXPECT_TRUE(
        WaitFor([&] { return video->FramesShown() > before + 3 && video->SourceSize() == c.frames; }, 10000));
}

INSTANTIATE_TEST_SUITE_P(Engine, SetVideoFormatTest,
    ::testing::Values(SetFormatCase { "Offered", 1280, 960, "S_OK", QSize(1280, 960) },
        SetFormatCase { "Unlisted", 1000, 700, "VFW_E_INVALIDMEDIATYPE", QSize(640, 480) }),
    [](const auto& info) { return std::string(info.param.name); });

// Returns 1 even without a graph, but then shows no message at all.
TEST_F(EngineTest, SetVideoFormatWithoutAGraphSaysNothing)
{
    EXPECT_EQ(SetVideoFormat(1280, 960), 1);
    EXPECT_TRUE(messages.isEmpty());
}

// The parameter is the still-output flag passed to Device, so the teardown is checked with and
// without that extra output.
class RemoveDownstreamTest : public EngineTest, public ::testing::WithParamInterface<bool> { };

TEST_P(RemoveDownstreamTest, TheCaptureFilterStaysAloneWithItsPinsFree)
{
    ASSERT_TRUE(Start(Device("Korvix Q9", GetParam())));
    CaptureEngine& e = Engine();
    // The graph is stopped before its downstream filters are disconnected and removed.
    e.pMediaControl->Stop();
    RemoveDownstream(e.pDeviceFilter.get());

    for (const auto& pin : e.pDeviceFilter->EnumPins())
        EXPECT_EQ(pin->ConnectedTo(), nullptr) << pin->Name();
    // The grabber and renderer must also have every pin free, not just the capture filter.
    // const_cast is needed because EnumPins is called on a non-const Filter.
    for (const auto* filter : { e.pGrabberFilter.get(), e.pRenderer.get() })
        for (const auto& pin : const_cast<media::Filter*>(filter)->EnumPins())
            EXPECT_EQ(pin->ConnectedTo(), nullptr) << filter->Name() << " " << pin->Name();
    // Removing the renderer and grabber again fails because RemoveDownstream already removed them.
    // The capture filter's removal succeeds, so it alone stayed in the graph.
    EXPECT_EQ(e.pGraph->RemoveFilter(e.pRenderer), kNotInGraph);
    EXPECT_EQ(e.pGraph->RemoveFilter(e.pGrabberFilter), kNotInGraph);
    EXPECT_EQ(e.pGraph->RemoveFilter(e.pDeviceFilter), media::S_OK) << "the capture filter was still there";
    EXPECT_TRUE(messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Engine, RemoveDownstreamTest, ::testing::Bool(),
    [](const auto& info) { return info.param ? "WithStill" : "WithoutStill"; });

// A null filter is accepted both before any graph exists and with a running graph, and it reports
// nothing.
TEST_F(EngineTest, RemoveDownstreamOfNothingIsHarmless)
{
    RemoveDownstream(nullptr);
    ASSERT_TRUE(Start(Device()));
    RemoveDownstream(nullptr);
    EXPECT_TRUE(messages.isEmpty());
}

} // namespace
