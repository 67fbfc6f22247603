// The debug channel and posted messages: both may be used from any thread.
#include "platform/DebugOut.h"
#include "platform/Messages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QObject>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// Debug output stays off unless something turns the category on, so a plain test run prints none
// of it.
TEST(DebugOut, SilentByDefault) { EXPECT_FALSE(lcTrelvixDebug().isDebugEnabled()); }

TEST(DebugOut, TapSeesEveryTextFromEveryThread)
{
    // The tap is called on whichever thread writes, so it guards the shared vector with its own
    // mutex; without that, the four workers would push into it at the same time.
    std::mutex mutex;
    std::vector<std::string> texts;
    platform::SetDebugTap([&](const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(text);
    });
    platform::OutputDebugString("from the main thread");
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] {
            for (int n = 0; n < 100; ++n)
                platform::OutputDebugString("from a worker");
        });
    for (std::thread& t : threads)
        t.join();
    // Clearing the tap before the last call keeps the count at 401: one text from the main thread
    // plus 4 workers × 100, and nothing once the tap is gone.
    platform::SetDebugTap(nullptr);
    platform::OutputDebugString("after the tap is gone");

    ASSERT_EQ(texts.size(), 401u);
    EXPECT_EQ(texts.front(), "from the main thread");
    // Every worker is joined before the tap is cleared, so the last captured text is a worker's.
    EXPECT_EQ(texts.back(), "from a worker");
}

// Records each posted message's three values in arrival order and passes every other event on to
// QObject.
class Receiver : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() != platform::MessageEvent::eventType())
            return QObject::event(e);
        const auto* m = static_cast<platform::MessageEvent*>(e);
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

TEST(Messages, NumbersAreThoseOfTheProgram)
{
    EXPECT_EQ(platform::WM_APP_CAMERA, 32769);
    EXPECT_EQ(platform::WM_BUTTON_PRESSED, 1125);
    // Calling eventType twice checks that it returns the same registered type each time.
    EXPECT_EQ(platform::MessageEvent::eventType(), platform::MessageEvent::eventType());
    EXPECT_GE(platform::MessageEvent::eventType(), QEvent::User);
}

TEST(Messages, PostedFromAnotherThreadArriveInOrder)
{
    Receiver receiver;
    std::thread worker([&receiver] {
        platform::PostMessage(&receiver, platform::WM_BUTTON_PRESSED, 0, 0);
        platform::PostMessage(&receiver, platform::WM_APP_CAMERA, 1234, -5);
        // A message posted to no receiver is dropped, so the wait below expects exactly two.
        platform::PostMessage(nullptr, platform::WM_APP_CAMERA, 1, 1); // ignored
    });
    worker.join();
    // The worker has been joined, so all three posts are done; an empty list here shows they were
    // queued for the event loop and not delivered on the posting thread.
    EXPECT_TRUE(receiver.received.empty()) << "delivered by the event loop, not at once";
    ASSERT_TRUE(testsupport::WaitFor([&receiver] { return receiver.received.size() == 2; }));
    EXPECT_EQ(receiver.received[0].message, platform::WM_BUTTON_PRESSED);
    EXPECT_EQ(receiver.received[1].message, platform::WM_APP_CAMERA);
    EXPECT_EQ(receiver.received[1].wParam, 1234u);
    EXPECT_EQ(receiver.received[1].lParam, -5);
}

} // namespace
