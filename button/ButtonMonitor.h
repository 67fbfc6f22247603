#pragma once
// The capture button's read thread and the module's entry point.
//
// Threads: StartButtonPressDetection(), the monitor's construction, Start() and
// Stop() run on the user-interface thread; OpenDevice() and ReadOneReport() run
// on the monitor's own read thread (hid::ReaderThread), which only reads the
// device and posts WM_BUTTON_PRESSED to the notification object.
#include "button/ButtonNotify.h"
#include "button/HIDUtilities.h"
#include "platform/Files.h"
#include "platform/hid/ReaderThread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QObject;

class ButtonDetectionMonitor {
public:
    // Presses are posted to notifyTarget (may be null: reports are read and dropped).
    // Without utilities a HIDUtilities over /sys and /dev is made.
    explicit ButtonDetectionMonitor(QObject* notifyTarget, std::unique_ptr<HIDUtilities> utilities = nullptr);
    virtual ~ButtonDetectionMonitor();
    ButtonDetectionMonitor(const ButtonDetectionMonitor&) = delete;
    ButtonDetectionMonitor& operator=(const ButtonDetectionMonitor&) = delete;

    // Discovery, then the read thread over the device found. False, and no
    // thread, when there is no device (or already a thread).
    bool Start();

    // Reads an already open descriptor instead of a discovered device: a socket
    // pair in tests. reportLength counts the report id byte.
    bool StartReading(platform::UniqueFd device, std::uint16_t reportLength, bool usesReportIds);

    // Reads of a device whose input report length is unknown (0: the report
    // descriptor could not be read, or names no input report) ask for this many
    // bytes: the largest report a full-speed interrupt endpoint carries.
    static constexpr std::uint16_t kFallbackReportLength = 64;

    // Stops the read thread and waits for it to end.
    void Stop();

    bool HasThread() const { return m_reader.Running(); }
    // The device failed, went away or could not be opened; the thread then only
    // waits for Stop().
    bool DeviceGone() const { return m_reader.DeviceGone(); }
    unsigned ReportCount() const { return m_nReports.load(); }
    std::thread::native_handle_type ReadThreadHandle() { return m_reader.NativeHandle(); }
    HIDUtilities& Utilities() { return *m_pUtilities; }

private:
    void PrepareReports(std::uint16_t reportLength, bool usesReportIds);
    platform::UniqueFd OpenDevice() const; // on the read thread
    hid::ReadResult ReadOneReport(int fd); // on the read thread

    std::unique_ptr<HIDUtilities> m_pUtilities;
    QObject* m_hNotifyWnd;

    // Fixed before the thread starts.
    std::string m_devicePath;
    std::uint16_t m_nReportLength = 0;
    bool m_bReportIds = false;
    std::vector<std::uint8_t> m_report; // the read thread's report buffer

    std::atomic<unsigned> m_nReports { 0 };
    hid::ReaderThread m_reader; // last: its thread ends before the members it uses go
};

// Starts the button module: the notification object, the monitor, discovery and
// the read thread. Called once by the main window after it has stored the
// address of its flag in g_pButtonFlag; later calls only write a debug text.
void StartButtonPressDetection();

// The module's monitor (null before the first start).
ButtonDetectionMonitor* ButtonMonitor();

// Tests: the sysfs and /dev roots that the next StartButtonPressDetection()'s
// discovery uses instead of /sys and /dev.
void SetButtonDiscoveryRootsForTesting(const std::string& sysRoot, const std::string& devRoot);
