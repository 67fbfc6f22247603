#pragma once
// Parsing of HID report descriptors, as far as the button needs it: the size of
// every input report, so that reads ask for exactly one whole report.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

struct ReportLayout {
    bool complete = true; // false when the descriptor ends inside an item
    bool usesReportIds = false; // a Report ID item was seen
    // Bits of each input report, by report id (0 for a device without ids).
    std::map<std::uint32_t, std::uint64_t> inputBits;
};

// Walks the short items (global Report Size, Report Count, Report ID, Push and
// Pop; main Input); long items are skipped.
ReportLayout ParseReportDescriptor(const std::uint8_t* data, std::size_t size);
ReportLayout ParseReportDescriptor(const std::vector<std::uint8_t>& descriptor);

// Input report length as the HID class driver gives it: the longest input report
// in whole bytes plus one byte for the report id, also for a device without
// report ids (reads then get a 0 in front). 0 for a device without input reports;
// at most 65535.
std::uint16_t InputReportByteLength(const ReportLayout& layout);
