#include "button/ButtonMonitor.h"

#include "button/ButtonLog.h"
#include "platform/Messages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

ButtonDetectionMonitor::ButtonDetectionMonitor(QObject* notifyTarget, std::unique_ptr<HIDUtilities> utilities)
    : m_pUtilities(utilities ? std::move(utilities) : std::make_unique<HIDUtilities>())
    , m_hNotifyWnd(notifyTarget)
{
}

ButtonDetectionMonitor::~ButtonDetectionMonitor() { Stop(); }

bool ButtonDetectionMonitor::Start()
{
    if (HasThread() || !m_hStopEvent.valid())
        return false;
    if (!m_pUtilities->FindDeviceAndAssignDeviceName())
        return false;
    m_pUtilities->CloseDevice();
    m_devicePath = m_pUtilities->DevicePath();
    m_nReportLength = m_pUtilities->InputReportLength();
    m_bReportIds = m_pUtilities->UsesReportIds();
    StartThread();
    return true;
}

bool ButtonDetectionMonitor::StartReading(
    platform::UniqueFd device, std::uint16_t reportLength, bool usesReportIds)
{
    if (HasThread() || !m_hStopEvent.valid())
        return false;
    m_hRead = std::move(device);
    m_nReportLength = reportLength;
    m_bReportIds = usesReportIds;
    StartThread();
    return true;
}

void ButtonDetectionMonitor::StartThread()
{
    // Bytes 0 and 1 are always there to look at, whatever the report length.
    m_report.assign(std::max<std::size_t>(m_nReportLength, 2), 0);
    m_bDeviceGone = false;
    m_bRunning = true;
    m_hThread = std::thread(&ButtonDetectionMonitor::ButtonReadThread, this);
}

void ButtonDetectionMonitor::Stop()
{
    if (!m_hThread.joinable())
        return;
    m_bRunning = false;
    m_hStopEvent.Set();
    // The thread only ever blocks in poll() on the stop event, so it ends at once.
    m_hThread.join();
}

void ButtonDetectionMonitor::ButtonReadThread()
{
    if (!m_hRead && !m_devicePath.empty()) {
        m_hRead.reset(::open(m_devicePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!m_hRead)
            qCDebug(lcButton) << "cannot open" << m_devicePath.c_str()
                              << "for reading:" << std::strerror(errno);
    }
    const hid::LoopEnd end
        = hid::RunReadLoop(m_hRead, m_hStopEvent, m_bRunning, [this](int fd) { return ReadOneReport(fd); });
    if (end == hid::LoopEnd::DeviceGone)
        qCDebug(lcButton) << "button device gone; reading stopped";
    m_hRead.reset();
}

hid::ReadResult ButtonDetectionMonitor::ReadOneReport(int fd)
{
    // hidraw hands a device without report ids its reports without an id byte:
    // put the 0 in front, so that byte 0 is always the report id.
    const std::size_t offset = m_bReportIds ? 0 : 1;
    if (m_nReportLength <= offset) {
        m_bDeviceGone = true; // nothing to read from this device
        return hid::ReadResult::Gone;
    }
    const ssize_t n = ::read(fd, m_report.data() + offset, m_nReportLength - offset);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return hid::ReadResult::Again;
    if (n <= 0) {
        m_bDeviceGone = true;
        return hid::ReadResult::Gone;
    }
    if (!m_bReportIds)
        m_report[0] = 0;
    // A report too short to carry the button state does not count: its byte 1
    // would be left over from the report before.
    const std::size_t length = offset + static_cast<std::size_t>(n);
    if (length >= 2 && m_report[0] == 0 && m_report[1] == 1 && m_hNotifyWnd)
        platform::PostMessage(m_hNotifyWnd, platform::WM_BUTTON_PRESSED, 0, 0);
    ++m_nReports;
    return hid::ReadResult::Ok;
}
