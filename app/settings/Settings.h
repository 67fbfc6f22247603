#pragma once
// The settings file "Trelvix.ini" in the working directory: section CAPTURE, the
// seven camera property sections, Q9Format and VideoDevice.
#include <string>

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

} // namespace settings
