/*
 * Runs the read loop on a thread the object owns. Start() clears the gone flag, sets running and
 * launches Run(). Run() opens the device when an opener is given, runs RunReadLoop over the shared
 * stop event and flags, closes the device and calls the end callback. Stop() clears running,
 * signals the event and joins the thread.
 */
#include "platform/hid/ReaderThread.h"

namespace hid {

ReaderThread::~ReaderThread() { Stop(); }

bool ReaderThread::Start(OpenDevice open, ReadOne readOne, Ended ended)
{
    if (!CanStart())
        return false;
    // This clears a gone flag left from an earlier run before the new thread can read it.
    m_deviceGone = false;
    m_running = true;
    m_thread = std::thread([this, open = std::move(open), readOne = std::move(readOne),
                               ended = std::move(ended)] { Run(open, readOne, ended); });
    return true;
}

bool ReaderThread::Start(platform::UniqueFd device, ReadOne readOne, Ended ended)
{
    if (!CanStart())
        return false;
    m_device = std::move(device);
    // An empty opener makes Run() keep the device just stored in m_device.
    return Start(OpenDevice(), std::move(readOne), std::move(ended));
}

void ReaderThread::Stop()
{
    if (!m_thread.joinable())
        return;
    // Running is cleared before the event is set, so the loop woken by Set() sees false and
    // returns.
    m_running = false;
    m_stop.Set();
    m_thread.join();
}

void ReaderThread::Run(const OpenDevice& open, const ReadOne& readOne, const Ended& ended)
{
    if (open)
        m_device = open();
    const LoopEnd end = RunReadLoop(m_device, m_stop, m_running, readOne, &m_deviceGone);
    m_device.reset();
    if (ended)
        ended(end);
}

} // namespace hid
