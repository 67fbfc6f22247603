#pragma once
// The settings file "Trelvix.ini" in the working directory: section CAPTURE, the
// seven camera property sections, Q9Format and VideoDevice, and the calibrated
// measuring's sections Measure and Calibration1, Calibration2, ...
#include "store/Scale.h"

#include <string>
#include <vector>

namespace settings {

// "./Trelvix.ini" unless a test points it elsewhere.
std::string SettingsPath();
void SetSettingsPathForTesting(const std::string& path); // "" restores the default

struct CaptureSection {
    std::string saveFolder;
    std::string compFolder;
    int titleBar = 0;
    int dontAsk = 0;
    int keepAspect = 0;
    int showComment = 0;
};

// The user's Desktop folder ("" when it cannot be determined).
std::string DesktopFolder();

// Booleans: only the exact text "TRUE" is true. Numbers: C-style decimal prefix.
bool ParseBool(const std::string& text);
int ParseInt(const std::string& text);

CaptureSection ReadCaptureSection();
void WriteCaptureSection(const CaptureSection& s); // all six keys, in their order

// The seven camera sections into capture::g_cameraProperties (Value, then Flags;
// a missing key keeps the table's number), and back.
void ReadCameraSections();
void WriteCameraSections();

// Q9Format Width/Height (defaults 640 x 480) and VideoDevice Name (default
// "Korvix Q9", read through a 32-byte buffer: at most 31 characters).
void ReadFormatAndDevice(int& width, int& height, std::string& deviceName);
void WriteFormatAndDevice(int width, int height, const std::string& deviceName);

// The calibrations and the measuring check boxes.
//
//   [Measure]        Active=<n> (the section number of the active calibration,
//                    0 = none), ScaleBar=TRUE|FALSE, Measure=TRUE|FALSE
//   [Calibration<n>] Name, Width, Height, MicronsPerPixel (a decimal number with
//                    a point, whatever the locale; as many digits as it takes to
//                    read back the same number), n = 1, 2, ...
//
// Reading looks at sections 1..kMaxCalibrations and skips the ones that are
// missing or make no sense (a size outside 1..store::kMaxCalibrationSide, a scale
// that is not a positive number), so gaps and junk leave the others usable; an
// empty name reads as the capture size ("1280 x 960"). active points into the
// list as read, 0 when the section it names was skipped.
struct CalibrationSettings {
    std::vector<store::Calibration> calibrations;
    int active = 0; // 1-based index into calibrations; 0 = none
    int scaleBar = 0;
    int measure = 0;
};

constexpr int kMaxCalibrations = 64;

CalibrationSettings ReadCalibrations();
// Writes calibrations as sections 1..n in their order (at most kMaxCalibrations;
// invalid ones are left out and active follows the ones written), so one added at
// the end appends a section; sections beyond n that hold a calibration are
// emptied (their keys written blank), as the settings file has no way of removing
// a section. The keys of other sections are not touched.
void WriteCalibrations(const CalibrationSettings& s);

} // namespace settings
