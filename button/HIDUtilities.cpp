/*
 * Discovers the capture button by scanning the hidraw nodes that hid::EnumerateHidraw lists for
 * the build's vendor and product ids; the first matching node that opens is kept. Its report
 * descriptor is parsed to learn the input report length and whether report ids are used. An
 * unreadable descriptor gives an empty layout and so a length of 0. The open handle stays in
 * m_hDevice until CloseDevice or the next discovery.
 */
#include "button/HIDUtilities.h"

#include "button/ButtonLog.h"
#include "button/ReportDescriptor.h"
#include "platform/Prompts.h"

#include <cerrno>
#include <cstring>

HIDUtilities::HIDUtilities(std::string sysRoot, std::string devRoot)
    : m_sysRoot(std::move(sysRoot))
    , m_devRoot(std::move(devRoot))
{
}

HIDUtilities::~HIDUtilities() = default; // m_hDevice closes itself

void HIDUtilities::CloseDevice() { m_hDevice.reset(); }

bool HIDUtilities::FindDeviceAndAssignDeviceName()
{
    // Everything from an earlier discovery is cleared first, so a failed search leaves no path,
    // length or handle behind.
    CloseDevice();
    m_szDevicePath.clear();
    m_nInputReportLength = 0;
    m_bUsesReportIds = false;

    const hid::HidrawList list = hid::EnumerateHidraw(m_sysRoot, m_devRoot);
    if (list.status == hid::EnumStatus::NoClass) {
        qCDebug(lcButton) << "no hidraw class under" << m_sysRoot.c_str() << ": no HID device attached";
        return false;
    }
    if (list.status == hid::EnumStatus::Failed) {
        qCDebug(lcButton) << "cannot list the hidraw class under" << m_sysRoot.c_str() << ":"
                          << std::strerror(list.error);
        prompts::MessageBox(QStringLiteral("FindDeviceAndAssignDeviceName:: ERROR - SetupDiGetClassDevs"),
            prompts::Buttons::Ok, prompts::Icon::None, QStringLiteral("debug"));
        return false;
    }

    for (const hid::HidrawNode& node : list.nodes) {
        // Nodes without a parsed id are skipped, and the signed build ids are compared as unsigned
        // 32-bit values.
        if (!node.id || node.id->vendor != static_cast<std::uint32_t>(m_nVendorId)
            || node.id->product != static_cast<std::uint32_t>(m_nProductId))
            continue;
        platform::UniqueFd fd = hid::OpenHidraw(node.devicePath);
        if (!fd) {
            qCDebug(lcButton) << "cannot open" << node.devicePath.c_str() << ":" << std::strerror(errno);
            continue;
        }
        const auto descriptor = hid::ReadReportDescriptor(node, fd.get());
        if (!descriptor)
            qCDebug(lcButton) << "cannot read the report descriptor of" << node.name.c_str();
        const ReportLayout layout = descriptor ? ParseReportDescriptor(*descriptor) : ReportLayout {};
        // Moving fd into m_hDevice keeps the node open after the loop; any earlier handle was
        // already closed at the start.
        m_hDevice = std::move(fd);
        m_szDevicePath = node.devicePath;
        m_nInputReportLength = InputReportByteLength(layout);
        m_bUsesReportIds = layout.usesReportIds;
        qCDebug(lcButton) << "button found:" << m_szDevicePath.c_str() << "input report length"
                          << m_nInputReportLength << (m_bUsesReportIds ? "with" : "without") << "report ids";
        return true;
    }
    return false;
}
