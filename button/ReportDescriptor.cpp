/*
 * Walks a HID report descriptor item by item and sums, for each report id, the bits of its Input
 * items. The global Report Size, Report Count and Report ID are tracked, and Push and Pop save and
 * restore them. Long items are skipped, and a truncated item ends parsing with complete set to
 * false. InputReportByteLength turns the largest sum into bytes and adds one byte for the report
 * id.
 */
#include "button/ReportDescriptor.h"

#include <algorithm>

namespace {

enum ItemType : std::uint8_t { Main = 0, Global = 1, Local = 2 };

enum MainTag : std::uint8_t { Input = 0x8 };

enum GlobalTag : std::uint8_t { ReportSize = 0x7, ReportId = 0x8, ReportCount = 0x9, Push = 0xA, Pop = 0xB };

constexpr std::uint8_t kLongItemPrefix = 0xFE;

// A report never gets anywhere near this; the cap keeps the sums from overflowing.
constexpr std::uint64_t kMaxBits = std::uint64_t(1) << 40;

struct GlobalState {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint32_t reportId = 0;
};

} // namespace

ReportLayout ParseReportDescriptor(const std::uint8_t* data, std::size_t size)
{
    ReportLayout layout;
    GlobalState state;
    std::vector<GlobalState> stack;

    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t prefix = data[i];
        if (prefix == kLongItemPrefix) {
            // bDataSize, bLongItemTag, then the data.
            if (i + 2 >= size || i + 3 + data[i + 1] > size) {
                layout.complete = false;
                break;
            }
            i += 3 + data[i + 1];
            continue;
        }

        // The low two bits give the data size, where code 3 means 4 bytes. Example: prefix 0x75
        // has size code 1, so one data byte follows; bits 2-3 give type 1 (Global) and the high
        // nibble gives tag 7 (Report Size).
        const std::size_t dataSize = (prefix & 0x3) == 3 ? 4 : (prefix & 0x3);
        if (i + 1 + dataSize > size) {
            layout.complete = false;
            break;
        }
        std::uint32_t value = 0;
        for (std::size_t b = 0; b < dataSize; ++b)
            value |= std::uint32_t(data[i + 1 + b]) << (8 * b);
        const std::uint8_t type = (prefix >> 2) & 0x3;
        const std::uint8_t tag = prefix >> 4;
        i += 1 + dataSize;

        if (type == Main && tag == Input) {
            // Before any Report ID item, bits are counted under id 0.
            std::uint64_t& bits = layout.inputBits[state.reportId];
            const std::uint64_t add = std::uint64_t(state.reportSize) * state.reportCount;
            // Example: Report Size 8 with Report Count 2 adds 16 bits. Both the addition and the
            // total are clamped to kMaxBits, so repeated items cannot wrap.
            bits = std::min(bits + std::min(add, kMaxBits), kMaxBits);
        } else if (type == Global) {
            switch (tag) {
            case ReportSize:
                state.reportSize = value;
                break;
            case ReportCount:
                state.reportCount = value;
                break;
            case ReportId:
                state.reportId = value;
                // Any Report ID item, even one with value 0, marks the device as numbering its
                // reports.
                layout.usesReportIds = true;
                break;
            case Push:
                stack.push_back(state);
                break;
            case Pop:
                // A Pop with nothing pushed is ignored, and the current state is kept.
                if (!stack.empty()) {
                    state = stack.back();
                    stack.pop_back();
                }
                break;
            default:
                break;
            }
        }
    }
    return layout;
}

ReportLayout ParseReportDescriptor(const std::vector<std::uint8_t>& descriptor)
{
    return ParseReportDescriptor(descriptor.data(), descriptor.size());
}

std::uint16_t InputReportByteLength(const ReportLayout& layout)
{
    std::uint64_t longestBits = 0;
    for (const auto& report : layout.inputBits)
        longestBits = std::max(longestBits, report.second);
    if (longestBits == 0)
        return 0;
    // Example: a longest report of 12 bits gives (12+7)/8 = 2 bytes, plus 1 for the report id
    // byte, so 3.
    const std::uint64_t bytes = (longestBits + 7) / 8 + 1;
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(bytes, 0xFFFF));
}
