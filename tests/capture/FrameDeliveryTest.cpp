// Still frames: the trigger, the pending slot, the posted message, the layout.
#include "tests/capture/EngineFixture.h"
#include "tests/support/TestSupport.h"

#include "platform/Messages.h"
#include "platform/media/VideoWindow.h"

#include <QCoreApplication>

using namespace capture;
using testsupport::WaitFor;

namespace {

// Stands in for the main window: records the messages posted to it.
class Recorder : public QObject {
public:
    // Only platform MessageEvents are recorded and accepted; every other event gets QObject's
    // default handling.
    bool event(QEvent* e) override
    {
        if (e->type() != platform::MessageEvent::eventType())
            return QObject::event(e);
        auto* m = static_cast<platform::MessageEvent*>(e);
        received.push_back({ m->message, m->wParam, m->lParam });
        return true;
    }
    struct Message {
        int message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };
    std::vector<Message> received;
};

} // namespace

// Frames that pass untriggered post nothing. One TriggerStill posts exactly one WM_APP_CAMERA,
// whose wParam is the frame length and whose lParam is the address of the pending frame's data.
TEST_F(EngineTest, OneTriggerDeliversExactlyOneUprightFrame)
{
    ASSERT_TRUE(Start(Device("Korvix Q9", true)));
    Recorder recorder;
    Engine().hNotifyWnd = &recorder;
    // Frames go by the still output on their way to the video window.
    const media::VideoWindow* video = Engine().pVideoWindow->Widget();
    // Waits up to 10 s for count more shown frames, which gives the still output time to deliver
    // anything it would.
    const auto framesGoBy = [video](quint64 count) {
        const quint64 shown = video->FramesShown();
        return WaitFor([&] { return video->FramesShown() >= shown + count; }, 10000);
    };
    ASSERT_TRUE(framesGoBy(8));
    // Posted messages reach the recorder only when they are dispatched, so they are dispatched
    // before the count is checked.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(recorder.received.empty()) << "the still output sends nothing untriggered";

    TriggerStill();
    ASSERT_TRUE(WaitFor([&] { return !recorder.received.empty(); }, 5000));
    ASSERT_TRUE(framesGoBy(8)); // no second frame follows
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(recorder.received.size(), 1u);
    const Recorder::Message m = recorder.received[0];
    EXPECT_EQ(m.message, platform::WM_APP_CAMERA);
    EXPECT_EQ(m.wParam, 1920u * 480u);

    Frame frame = TakePendingStill();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame.length, 1920 * 480);
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(frame.data.get()), m.lParam);
    EXPECT_FALSE(TakePendingStill()) << "taking empties the slot";

    // Bottom-up, blue-green-red: the picture's top-left pixel starts the last row.
    const media::Rgb expected = media::VirtualPatternColourAt(0, 0, 640, 480);
    // Rows are 1920 bytes, so the picture's top row is memory row 479, starting at byte 1920 x 479
    // = 919680.
    const std::uint8_t* topLeft = frame.data.get() + 1920 * 479;
    EXPECT_NEAR(topLeft[0], expected.b, 12);
    EXPECT_NEAR(topLeft[1], expected.g, 12);
    EXPECT_NEAR(topLeft[2], expected.r, 12);
}

// BufferCB is fed directly with no graph running. The second buffer replaces the first in the
// pending slot, but each call posts its own message, so two messages arrive and only the newer
// frame can be taken.
TEST_F(EngineTest, TwoFramesBeforeTheFirstMessageLeaveOnlyTheNewest)
{
    Recorder recorder;
    Engine().hNotifyWnd = &recorder;
    std::uint8_t first[8] = { 1, 1, 1, 1, 1, 1, 1, 1 };
    std::uint8_t second[8] = { 2, 2, 2, 2, 2, 2, 2, 2 };
    Engine().grabberCallback.BufferCB(0.0, first, 8);
    Engine().grabberCallback.BufferCB(0.0, second, 8);

    Frame frame = TakePendingStill();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame.data[0], 2);
    EXPECT_FALSE(TakePendingStill());
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.received.size(), 2u);
}

// A buffer left pending before Start is gone once the new graph is built.
TEST_F(EngineTest, ANewGraphStartsWithNoPendingStill)
{
    std::uint8_t bytes[4] = { 9, 9, 9, 9 };
    Engine().grabberCallback.BufferCB(0.0, bytes, 4);
    ASSERT_TRUE(Start(Device()));
    EXPECT_FALSE(TakePendingStill());
}

TEST_F(EngineTest, GraphEventsAreDrainedAndLeaveTheCodeClear)
{
    ASSERT_TRUE(Start(Device()));
    // A fresh graph has no events to drain, and a second drain finds none either.
    EXPECT_EQ(DrainGraphEvents(), 0);
    EXPECT_EQ(DrainGraphEvents(), 0);
}

TEST(SampleGrabberCallbackTest, AnswersOnlyItsOwnInterfaces)
{
    SampleGrabberCallback cb;
    // out starts non-null so that the E_NOINTERFACE case shows the engine clearing it; a null out
    // pointer gives E_POINTER.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(cb.QueryInterface(0, nullptr), media::E_POINTER);
    EXPECT_EQ(cb.QueryInterface(1, &out), media::S_OK);
    EXPECT_EQ(out, &cb);
    EXPECT_EQ(cb.QueryInterface(7, &out), media::E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(cb.AddRef(), 1u);
    EXPECT_EQ(cb.Release(), 2u);
}
