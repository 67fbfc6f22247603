#include "button/ButtonMonitor.h"

#include "button/ButtonLog.h"
#include "platform/Messages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

ButtonDetectionMonitor::ButtonDetectionMonitor(QObject* notifyTarget, std::unique_ptr<HIDUtilities> utilities)
    : m_pUtilities(utilities ? std::move(utilities) : std::make_unique<HIDUtilities>())
    , m_hNotifyWnd(notifyTarget)
{
}

ButtonDetectionMonitor::~ButtonDetectionMonitor() { Stop(); }

bool ButtonDetectionMonitor::Start()
{
    if (!m_reader.CanStart())
        return false;
    if (!m_pUtilities->FindDeviceAndAssignDeviceName())
        return false;
    m_pUtilities->CloseDevice();
    m_devicePath = m_pUtilities->DevicePath();
    PrepareReports(m_pUtilities->InputReportLength(), m_pUtilities->UsesReportIds());
    return m_reader.Start([this] { return OpenDevice(); }, [this](int fd) { return ReadOneReport(fd); },
        [](hid::LoopEnd end) {
            if (end == hid::LoopEnd::DeviceGone)
                qCDebug(lcButton) << "button device gone; reading stopped";
        });
}

bool ButtonDetectionMonitor::StartReading(
    platform::UniqueFd device, std::uint16_t reportLength, bool usesReportIds)
{
    if (!m_reader.CanStart())
        return false;
    PrepareReports(reportLength, usesReportIds);
    return m_reader.Start(std::move(device), [this](int fd) { return ReadOneReport(fd); });
}

void ButtonDetectionMonitor::PrepareReports(std::uint16_t reportLength, bool usesReportIds)
{
    // A length that could not be learnt must not leave the button dead.
    m_nReportLength = reportLength != 0 ? reportLength : kFallbackReportLength;
    m_bReportIds = usesReportIds;
    // Bytes 0 and 1 are always there to look at, whatever the report length.
    m_report.assign(std::max<std::size_t>(m_nReportLength, 2), 0);
}

void ButtonDetectionMonitor::Stop() { m_reader.Stop(); }

platform::UniqueFd ButtonDetectionMonitor::OpenDevice() const
{
    platform::UniqueFd device = hid::OpenHidraw(m_devicePath);
    if (!device)
        qCDebug(lcButton) << "cannot open" << m_devicePath.c_str() << "for reading:" << std::strerror(errno);
    return device;
}

hid::ReadResult ButtonDetectionMonitor::ReadOneReport(int fd)
{
    // hidraw hands a device without report ids its reports without an id byte:
    // put the 0 in front, so that byte 0 is always the report id.
    const std::size_t offset = m_bReportIds ? 0 : 1;
    if (m_nReportLength <= offset)
        return hid::ReadResult::Gone; // nothing to read from this device
    const ssize_t n = ::read(fd, m_report.data() + offset, m_nReportLength - offset);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return hid::ReadResult::Again;
    if (n <= 0)
        return hid::ReadResult::Gone;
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
