#pragma once
// Finds the capture button's HID interface among the hidraw interfaces of the
// system, by the button's USB vendor and product id, and keeps what the button
// monitor needs to read it: the device path and the input report length.
#include "platform/Files.h"
#include "platform/hid/Hidraw.h"

#include <cstdint>
#include <string>

// The ids are fixed when the program is built (CMake options
// TRELVIX_BUTTON_VENDOR_ID and TRELVIX_BUTTON_PRODUCT_ID).
constexpr std::int32_t kButtonVendorId = TRELVIX_BUTTON_VENDOR_ID;
constexpr std::int32_t kButtonProductId = TRELVIX_BUTTON_PRODUCT_ID;

class HIDUtilities {
public:
    // sysRoot and devRoot stand for /sys and /dev (tests give a fake tree).
    explicit HIDUtilities(std::string sysRoot = hid::kSysRoot, std::string devRoot = hid::kDevRoot);
    virtual ~HIDUtilities();
    HIDUtilities(const HIDUtilities&) = delete;
    HIDUtilities& operator=(const HIDUtilities&) = delete;

    // Walks the present hidraw interfaces by index; the first whose ids match and
    // that can be opened wins. True: the path, the report length and the open
    // handle are kept. False: the path is empty and no handle is held. When the
    // hidraw class exists but cannot be listed a message box says so; a system
    // without the class simply has no device.
    bool FindDeviceAndAssignDeviceName();

    // Closes the handle kept by discovery; the monitor opens its own.
    void CloseDevice();

    bool HasDevice() const { return m_hDevice.valid(); }
    const std::string& DevicePath() const { return m_szDevicePath; }
    std::uint16_t InputReportLength() const { return m_nInputReportLength; }
    // Whether the device numbers its reports; without, hidraw reads carry no id byte.
    bool UsesReportIds() const { return m_bUsesReportIds; }
    std::int32_t VendorId() const { return m_nVendorId; }
    std::int32_t ProductId() const { return m_nProductId; }

private:
    platform::UniqueFd m_hDevice;
    std::uint16_t m_nInputReportLength = 0;
    std::string m_szDevicePath;
    std::int32_t m_nProductId = kButtonProductId;
    std::int32_t m_nVendorId = kButtonVendorId;
    bool m_bUsesReportIds = false;
    std::string m_sysRoot;
    std::string m_devRoot;
};
