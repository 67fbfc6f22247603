// The live frames' mailbox between a streaming thread and a real video window
// under Xvfb: the size frames are asked for, and either side going first while
// frames still come.
#include "platform/media/VideoWindow.h"
#include "platform/media/FrameMailbox.h"
#include "tests/support/TestSupport.h"

#include <QPointer>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace media;
using testsupport::WaitFor;

namespace {

struct WantedCase {
    const char* name;
    QSize source;
    DrawnArea area;
    QSize wanted;
};

const WantedCase kWanted[] = {
    { "SourceNotKnownYet", QSize(), { QSize(640, 480), 1.0, false }, QSize() },
    { "Stretched", QSize(1280, 960), { QSize(640, 480), 1.0, false }, QSize(640, 480) },
    { "PaneCoversTheSource", QSize(640, 480), { QSize(800, 600), 1.0, false }, QSize() },
    { "WiderButLower", QSize(1280, 960), { QSize(1600, 400), 1.0, false }, QSize(1600, 400) },
    { "EmptyPane", QSize(1280, 960), { QSize(0, 480), 1.0, false }, QSize() },
    { "Letterboxed", QSize(1280, 960), { QSize(1000, 500), 1.0, true }, QSize(666, 500) },
    { "DevicePixels", QSize(2592, 1944), { QSize(640, 480), 2.0, false }, QSize(1280, 960) },
    { "DevicePixelsCoverTheSource", QSize(1280, 960), { QSize(640, 480), 2.0, false }, QSize() },
    // The letterbox in logical pixels, as the window paints it, then scaled: not
    // the letterbox of the pane in device pixels (1000 x 750).
    { "LetterboxedThenScaled", QSize(2592, 1944), { QSize(999, 500), 1.5, true }, QSize(999, 750) },
};

class WantedFrameSizeTest : public ::testing::TestWithParam<WantedCase> { };

TEST_P(WantedFrameSizeTest, IsTheDrawnSizeInDevicePixels)
{
    const WantedCase& c = GetParam();
    EXPECT_EQ(WantedFrameSize(c.source, c.area), c.wanted);
}

INSTANTIATE_TEST_SUITE_P(Mailbox, WantedFrameSizeTest, ::testing::ValuesIn(kWanted),
    [](const ::testing::TestParamInfo<WantedCase>& info) { return std::string(info.param.name); });

// Frames of one colour per post, numbered from 1 in the red channel.
QImage NumberedFrame(int number)
{
    QImage frame(64, 48, QImage::Format_RGB32);
    frame.fill(QColor(number % 256, 80, 160));
    return frame;
}

// Posts numbered frames into a mailbox from its own thread, as the renderer's
// streaming thread does, until stopped; then lets the mailbox go, as a renderer
// torn down does.
class Poster {
public:
    explicit Poster(std::shared_ptr<FrameMailbox> mailbox)
        : m_thread([this, mailbox = std::move(mailbox)]() mutable {
            while (!m_stop.load()) {
                const int number = m_posted.load() + 1;
                mailbox->Post(NumberedFrame(number), QSize(1280, 960));
                m_posted.store(number);
                std::this_thread::yield();
            }
            mailbox.reset();
        })
    {
    }
    ~Poster() { Stop(); }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int Posted() const { return m_posted.load(); }

private:
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_posted { 0 };
    std::thread m_thread;
};

TEST(Mailbox, WindowDestroyedWhileFramesStillCome)
{
    auto* window = new VideoWindow();
    window->resize(320, 240);
    window->show();
    Poster poster(window->Mailbox());
    ASSERT_TRUE(WaitFor([&] { return window->FramesShown() > 3; }, 10000))
        << "frames are woken onto the window";
    delete window;
    // Wake-ups queued for the window are handled after it is gone, and frames
    // keep coming into the mailbox the poster still holds.
    const int posted = poster.Posted();
    EXPECT_TRUE(WaitFor([&] { return poster.Posted() > posted + 50; }, 10000));
    poster.Stop();
}

TEST(Mailbox, WindowOutlivesThePoster)
{
    VideoWindow window;
    window.resize(320, 240);
    window.show();
    auto poster = std::make_unique<Poster>(window.Mailbox());
    ASSERT_TRUE(WaitFor([&] { return window.FramesShown() > 3; }, 10000));
    poster->Stop();
    const int last = poster->Posted();
    poster.reset(); // the poster's hold on the mailbox is gone

    // The window keeps its last frame, draws it again when asked, and takes
    // new sizes with nobody reading them.
    EXPECT_EQ(window.CurrentFrame().pixelColor(0, 0), NumberedFrame(last).pixelColor(0, 0));
    EXPECT_EQ(window.SourceSize(), QSize(1280, 960));
    window.resize(200, 150);
    const quint64 shown = window.FramesShown();
    const QImage drawn = window.grab().toImage();
    EXPECT_GT(window.FramesShown(), shown);
    EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, drawn.height() / 2), NumberedFrame(last).pixelColor(0, 0));

    window.Clear();
    EXPECT_TRUE(window.CurrentFrame().isNull());
    const QImage cleared = window.grab().toImage();
    EXPECT_EQ(cleared.pixelColor(cleared.width() / 2, cleared.height() / 2), QColor(Qt::black));
}

} // namespace
