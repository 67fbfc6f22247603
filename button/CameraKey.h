#pragma once
// The snapshot button of a USB video class camera. The kernel's uvcvideo driver
// turns it into an input device of its own (physical path ".../button") that
// sends KEY_CAMERA while the video device is open. Its presses set the same
// button flag, through the same notification object, as the HID capture button.
//
// Threads: StartCameraKeyDetection() and the monitor's Start()/Stop() run on the
// user-interface thread; the monitor's read thread only reads input events and
// posts WM_BUTTON_PRESSED.
#include "platform/Files.h"
#include "platform/hid/Hidraw.h"
#include "platform/hid/ReaderThread.h"

#include <atomic>
#include <optional>
#include <string>
#include <thread>

class QObject;

// Whether an input device's capability bitmap (sysfs "capabilities/key": words
// in hexadecimal, most significant first, bitsPerWord bits each) has the code.
bool HasKeyCapability(const std::string& bitmap, unsigned code, unsigned bitsPerWord = sizeof(long) * 8);

// The event device node of a camera snapshot button: an input device whose
// physical path ends in "/button", that can send KEY_CAMERA and, when
// videoDevicePath is given, whose parent is the video device's USB interface.
// An empty videoDevicePath takes the first such device of any camera.
std::optional<std::string> FindCameraKeyDevice(const std::string& videoDevicePath,
    const std::string& sysRoot = hid::kSysRoot, const std::string& devRoot = hid::kDevRoot);

class CameraKeyMonitor {
public:
    explicit CameraKeyMonitor(QObject* notifyTarget);
    virtual ~CameraKeyMonitor();
    CameraKeyMonitor(const CameraKeyMonitor&) = delete;
    CameraKeyMonitor& operator=(const CameraKeyMonitor&) = delete;

    // Starts the read thread over an open event device (a socket pair in tests).
    bool Start(platform::UniqueFd device);
    void Stop();

    bool HasThread() const { return m_reader.Running(); }
    bool DeviceGone() const { return m_reader.DeviceGone(); }
    unsigned ReadCount() const { return m_reads.load(); } // reads that delivered events
    std::thread::native_handle_type ReadThreadHandle() { return m_reader.NativeHandle(); }

private:
    hid::ReadResult ReadEvents(int fd); // on the read thread

    QObject* m_notifyTarget;
    std::atomic<unsigned> m_reads { 0 };
    hid::ReaderThread m_reader; // last: its thread ends before the members it uses go
};

// Reads the snapshot button of the camera behind videoDevicePath (for instance
// "/dev/video0"; empty: any camera's). Call it on the user-interface thread after
// the video device has started; a later call replaces the earlier monitor. False
// when the camera has no such button (the virtual camera never has one) or it
// cannot be opened.
bool StartCameraKeyDetection(const std::string& videoDevicePath);
