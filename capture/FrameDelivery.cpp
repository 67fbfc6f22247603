// Still frames from the camera to the still capture, and the graph's event queue.
//
// Threads: BufferCB runs on the streaming thread; everything else here runs on the
// user-interface thread. The pending still is the only shared data, guarded by
// CaptureEngine::pendingLock, which is held only while the slot is exchanged.
#include "capture/CaptureEngine.h"

#include "platform/Messages.h"

#include <cstring>
#include <new>

namespace capture {

HRESULT SampleGrabberCallback::QueryInterface(int iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (iid == 0 || iid == 1) {
        *ppv = this;
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT SampleGrabberCallback::SampleCB(double, void*) { return S_OK; }

HRESULT SampleGrabberCallback::BufferCB(double, std::uint8_t* buffer, long length)
{
    if (!buffer || length <= 0)
        return S_OK;
    Frame copy;
    copy.data.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(length)]);
    if (!copy.data)
        return S_OK; // no memory: no frame is pending
    std::memcpy(copy.data.get(), buffer, static_cast<std::size_t>(length));
    copy.length = length;
    const auto address = reinterpret_cast<std::intptr_t>(copy.data.get());

    CaptureEngine& e = Engine();
    Frame replaced;
    QObject* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(e.pendingLock);
        replaced = std::move(e.pendingStill);
        e.pendingStill = std::move(copy);
        target = e.hNotifyWnd.data();
    }
    platform::PostMessage(target, platform::WM_APP_CAMERA, static_cast<std::uintptr_t>(length), address);
    return S_OK;
}

Frame TakePendingStill()
{
    CaptureEngine& e = Engine();
    std::lock_guard<std::mutex> lock(e.pendingLock);
    Frame taken = std::move(e.pendingStill);
    e.pendingStill = Frame();
    return taken;
}

bool HasStillPin() { return Engine().pStillPin != nullptr; }

void TriggerStill()
{
    CaptureEngine& e = Engine();
    if (e.pAMVidControl && e.pStillPin)
        e.pAMVidControl->SetMode(e.pStillPin.get(), VideoControlFlag_Trigger);
}

Frame GrabCurrentFrame()
{
    CaptureEngine& e = Engine();
    Frame frame;
    if (!e.pSampleGrabber)
        return frame;
    const long size = static_cast<long>(e.grabberType.lSampleSize);
    if (size <= 0)
        return frame;
    frame.data.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size)]);
    if (!frame.data)
        return frame;
    long copied = size;
    if (FAILED(e.pSampleGrabber->GetCurrentBuffer(&copied, frame.data.get())) || copied < size) {
        // Nothing buffered yet: there is no frame to hand over.
        frame.data.reset();
        return frame;
    }
    frame.length = size;
    return frame;
}

const VIDEOINFOHEADER* FrameFormat() { return Engine().pFrameFormat; }

long DrainGraphEvents()
{
    CaptureEngine& e = Engine();
    long code = 0;
    if (!e.pMediaEvent)
        return code;
    std::intptr_t p1 = 0, p2 = 0;
    // The variable is cleared before every call, so the call that finds the queue
    // empty leaves 0: a delivered still is never dropped because graph events were
    // drained in the same pass.
    for (;;) {
        code = 0;
        if (FAILED(e.pMediaEvent->GetEvent(code, p1, p2, 0)))
            break;
        e.pMediaEvent->FreeEventParams(code, p1, p2);
    }
    return code;
}

} // namespace capture
