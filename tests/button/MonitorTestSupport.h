#pragma once
// Shared by the monitor tests: the device stand-ins (tests/hid/DeviceDoubles.h),
// a target that counts posted presses, and delivering what was posted.
#include "platform/Messages.h"
#include "tests/hid/DeviceDoubles.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace monitortest {

using devicetest::SocketPair;
using devicetest::ThreadCpuMs;

class PressCounter : public QObject {
public:
    int presses = 0;
    int others = 0;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != platform::MessageEvent::eventType())
            return QObject::event(event);
        if (static_cast<platform::MessageEvent*>(event)->message == platform::WM_BUTTON_PRESSED)
            ++presses;
        else
            ++others;
        return true;
    }
};

// Delivers every event posted so far.
inline void DeliverPosted()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A monitor whose device has gone: its thread uses no processor time, waits for
// the stop only, and ends on it.
template <typename Monitor> void ExpectGoneAndIdleUntilStopped(Monitor& monitor)
{
    ASSERT_TRUE(testsupport::WaitFor([&] { return monitor.DeviceGone(); }));
    const double before = ThreadCpuMs(monitor.ReadThreadHandle());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(ThreadCpuMs(monitor.ReadThreadHandle()) - before, 20.0) << "the read thread spins";
    EXPECT_TRUE(monitor.HasThread());
    monitor.Stop();
    EXPECT_FALSE(monitor.HasThread());
}

} // namespace monitortest
