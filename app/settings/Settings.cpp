/*
 * Reads and writes the program's settings through the private-profile helpers, each value on its
 * own by section and key against SettingsPath(). Numbers are stored as decimal text and read with
 * ParseInt, which clamps instead of failing. Flags are stored as TRUE or FALSE, and anything else
 * reads as false. Calibrations are checked both ways: reading skips sections that fail the checks
 * and maps Active into the shortened list, and writing numbers the valid ones from 1 and blanks
 * the leftover sections.
 */
#include "app/settings/Settings.h"

#include "capture/CameraProperties.h"
#include "platform/Ini.h"

#include <QFile>
#include <QStandardPaths>

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>

namespace settings {

namespace {

    // These are the buffer sizes handed to GetPrivateProfileString; a stored value longer than its
    // buffer less one comes back cut.
    constexpr std::size_t kPathBuffer = 1024;
    constexpr std::size_t kNumberBuffer = 32;
    constexpr std::size_t kNameBuffer = 32;
    constexpr int kDefaultWidth = 640;
    constexpr int kDefaultHeight = 480;
    const char* const kDefaultDevice = "Korvix Q9";
    const char* const kCapture = "CAPTURE";

    // A function-local static exists at its first use, whatever order the static objects are
    // initialised in.
    std::string& PathOverride()
    {
        static std::string path;
        return path;
    }

    std::string Read(const char* section, const char* key, const std::string& def, std::size_t bufferSize)
    {
        return platform::GetPrivateProfileString(section, key, def, bufferSize, SettingsPath());
    }

    void Write(const char* section, const char* key, const std::string& value)
    {
        // A settings file that cannot be written is not reported: the values stay in memory.
        platform::WritePrivateProfileString(section, key, value, SettingsPath());
    }

    std::string FormatInt(int n)
    {
        char text[kNumberBuffer];
        std::snprintf(text, sizeof text, "%d", n);
        return text;
    }

    int ReadNumber(const char* section, const char* key, int current)
    {
        // The current value, formatted, is the default, so a missing key gives it back: current
        // 640 with no key reads "640" and parses to 640. A key present but not numeric parses to
        // 0.
        return ParseInt(Read(section, key, FormatInt(current), kNumberBuffer));
    }

    bool ReadBool(const char* key) { return ParseBool(Read(kCapture, key, "FALSE", kPathBuffer)); }

    const char* BoolText(int field) { return field ? "TRUE" : "FALSE"; }

    // ---- calibrations ----------------------------------------------------------

    const char* const kMeasure = "Measure";
    constexpr std::size_t kCalibrationNameBuffer = 256;
    constexpr std::size_t kScaleBuffer = 64;
    const char* const kCalibrationKeys[] = { "Name", "Width", "Height", "MicronsPerPixel" };

    std::string CalibrationSection(int n) { return "Calibration" + FormatInt(n); }

    // A whole value as a finite decimal number (a point as the separator);
    // anything else, or a number followed by anything, gives nothing.
    std::optional<double> ParseDecimal(const std::string& text)
    {
        std::size_t begin = 0;
        std::size_t end = text.size();
        while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
            ++begin;
        while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
            --end;
        double value = 0;
        const auto [ptr, error] = std::from_chars(text.data() + begin, text.data() + end, value);
        // from_chars accepts neither leading spaces nor '+', and it always uses a point whatever
        // the locale. So " 2.5 " parses after trimming, while "+2.5" and "2.5um" give nothing;
        // "inf" and "nan" are rejected by isfinite.
        if (begin == end || error != std::errc() || ptr != text.data() + end || !std::isfinite(value))
            return std::nullopt;
        return value;
    }

    // The shortest text that reads back as the same number, with a point.
    std::string FormatDecimal(double value)
    {
        char text[64];
        const auto [end, error] = std::to_chars(text, text + sizeof text, value);
        // An empty result on failure would fail ParseDecimal on the next read and drop that
        // calibration.
        return error == std::errc() ? std::string(text, end) : std::string();
    }

    // A value cut to its buffer may end inside a UTF-8 sequence: drop that part.
    std::string WholeCharacters(std::string text)
    {
        std::size_t lead = text.size();
        std::size_t back = 0;
        // Steps back over at most four continuation bytes (10xxxxxx) to reach the lead byte of the
        // last sequence.
        while (lead > 0 && back < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
            --lead;
            ++back;
        }
        // Text made only of continuation bytes has no lead byte to judge, so it is returned
        // unchanged.
        if (lead == 0)
            return text;
        const unsigned char first = static_cast<unsigned char>(text[lead - 1]);
        // The lead byte gives the sequence length, and a sequence with fewer bytes than that is
        // removed with its lead. For "é" (C3 A9): text ending in C3 alone has back 0 and length 2
        // > 1, so C3 is dropped; text ending in C3 A9 has back 1 and length 2, so it is kept.
        const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        if (length > back + 1)
            text.resize(lead - 1);
        return text;
    }

    // A name the settings file can hold on one line.
    std::string OneLine(std::string name)
    {
        for (char& c : name)
            if (c == '\r' || c == '\n' || c == '\0')
                c = ' ';
        return name;
    }

    std::optional<store::Calibration> ReadCalibration(int n)
    {
        const std::string section = CalibrationSection(n);
        store::Calibration c;
        // A missing or non-numeric size reads as 0, which no calibration has.
        c.width = ParseInt(Read(section.c_str(), "Width", "0", kNumberBuffer));
        c.height = ParseInt(Read(section.c_str(), "Height", "0", kNumberBuffer));
        if (c.width <= 0 || c.height <= 0)
            return std::nullopt;
        const std::optional<double> scale
            = ParseDecimal(Read(section.c_str(), "MicronsPerPixel", "", kScaleBuffer));
        if (!scale)
            return std::nullopt;
        c.micronsPerPixel = *scale;
        if (!store::IsValidCalibration(c))
            return std::nullopt;
        // The name is read only after the numbers pass, through a 256-byte buffer. A cut name is
        // trimmed to whole UTF-8 characters, and an empty one becomes the size text.
        c.name = WholeCharacters(Read(section.c_str(), "Name", "", kCalibrationNameBuffer));
        if (c.name.empty())
            c.name = store::CaptureSizeName(c.width, c.height);
        return c;
    }

} // namespace

CalibrationSettings ReadCalibrations()
{
    CalibrationSettings s;
    // Active is a section number in the file, not a list index, and it is mapped as sections are
    // kept. With sections 1 and 3 valid and 2 skipped, Active=3 becomes active 2, while Active=2
    // leaves active 0.
    const int active = ReadNumber(kMeasure, "Active", 0);
    s.scaleBar = ParseBool(Read(kMeasure, "ScaleBar", "FALSE", kNumberBuffer)) ? 1 : 0;
    s.measure = ParseBool(Read(kMeasure, "Measure", "FALSE", kNumberBuffer)) ? 1 : 0;
    for (int n = 1; n <= kMaxCalibrations; ++n) {
        std::optional<store::Calibration> c = ReadCalibration(n);
        if (!c)
            continue;
        s.calibrations.push_back(std::move(*c));
        if (n == active)
            s.active = static_cast<int>(s.calibrations.size());
    }
    return s;
}

void WriteCalibrations(const CalibrationSettings& s)
{
    int written = 0;
    int active = 0;
    // written counts the sections produced; an invalid entry gets no number, so the section
    // numbers stay consecutive.
    for (std::size_t i = 0; i < s.calibrations.size() && written < kMaxCalibrations; ++i) {
        const store::Calibration& c = s.calibrations[i];
        if (!store::IsValidCalibration(c))
            continue;
        ++written;
        // s.active is 1-based over the input list: with entries 1 and 3 valid and 2 invalid,
        // active 3 is written as Active=2. An active entry that is invalid or beyond the limit
        // leaves Active=0.
        if (static_cast<int>(i) + 1 == s.active)
            active = written;
        const std::string section = CalibrationSection(written);
        // An empty name is stored as the size text; a blank Name would read back as that text
        // anyway.
        const std::string name = c.name.empty() ? store::CaptureSizeName(c.width, c.height) : OneLine(c.name);
        Write(section.c_str(), "Name", name);
        Write(section.c_str(), "Width", FormatInt(c.width));
        Write(section.c_str(), "Height", FormatInt(c.height));
        Write(section.c_str(), "MicronsPerPixel", FormatDecimal(c.micronsPerPixel));
    }
    Write(kMeasure, "Active", FormatInt(active));
    Write(kMeasure, "ScaleBar", BoolText(s.scaleBar));
    Write(kMeasure, "Measure", BoolText(s.measure));
    // Calibrations removed since: their sections are emptied, which reads as none.
    for (int n = written + 1; n <= kMaxCalibrations; ++n) {
        const std::string section = CalibrationSection(n);
        bool holds = false;
        for (const char* key : kCalibrationKeys)
            holds = holds || !Read(section.c_str(), key, "", kNumberBuffer).empty();
        if (!holds)
            continue;
        for (const char* key : kCalibrationKeys)
            Write(section.c_str(), key, "");
    }
}

// The relative path resolves against the working folder, which --in-config-folder changes at
// start.
std::string SettingsPath() { return PathOverride().empty() ? std::string("./Trelvix.ini") : PathOverride(); }

void SetSettingsPathForTesting(const std::string& path) { PathOverride() = path; }

std::string DesktopFolder()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // encodeName gives the local file-name encoding, so a Desktop path with non-ASCII characters
    // stays a usable path.
    return QFile::encodeName(desktop).toStdString();
}

bool ParseBool(const std::string& text) { return text == "TRUE"; }

int ParseInt(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate as a negative number so that INT_MIN fits; clamp beyond the range.
    long long n = 0;
    // Stops at the first non-digit, so "12px" gives 12, and "" or "x" gives 0.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 - (text[i] - '0');
        // Pinning at INT_MIN-1 keeps the long long from overflowing on long digit runs while still
        // marking the value as out of range. For example, "99999999999" stops at INT_MIN-1,
        // negates to INT_MAX+1 and returns INT_MAX.
        if (n < static_cast<long long>(INT_MIN) - 1)
            n = static_cast<long long>(INT_MIN) - 1;
    }
    if (!negative)
        n = -n;
    if (n > INT_MAX)
        return INT_MAX;
    if (n < INT_MIN)
        return INT_MIN;
    return static_cast<int>(n);
}

CaptureSection ReadCaptureSection()
{
    const std::string desktop = DesktopFolder();
    CaptureSection s;
    // The Desktop folder is the default for both folders when their keys are missing.
    s.saveFolder = Read(kCapture, "SAVE_FOLDER", desktop, kPathBuffer);
    s.compFolder = Read(kCapture, "COMP_FOLDER", desktop, kPathBuffer);
    s.titleBar = ReadBool("TITLE_BAR") ? 1 : 0;
    s.dontAsk = ReadBool("DONT_ASK") ? 1 : 0;
    s.keepAspect = ReadBool("KEEP_ASPECT") ? 1 : 0;
    s.showComment = ReadBool("SHOW_COMMENT") ? 1 : 0;
    return s;
}

void WriteCaptureSection(const CaptureSection& s)
{
    Write(kCapture, "SAVE_FOLDER", s.saveFolder);
    Write(kCapture, "COMP_FOLDER", s.compFolder);
    Write(kCapture, "TITLE_BAR", BoolText(s.titleBar));
    Write(kCapture, "DONT_ASK", BoolText(s.dontAsk));
    Write(kCapture, "KEEP_ASPECT", BoolText(s.keepAspect));
    Write(kCapture, "SHOW_COMMENT", BoolText(s.showComment));
}

void ReadCameraSections()
{
    for (capture::CameraProperty& p : capture::g_cameraProperties) {
        // Each property's name doubles as its section name.
        p.value = ReadNumber(p.name, "Value", p.value);
        p.flags = ReadNumber(p.name, "Flags", p.flags);
    }
}

void WriteCameraSections()
{
    for (const capture::CameraProperty& p : capture::g_cameraProperties) {
        Write(p.name, "Value", FormatInt(p.value));
        Write(p.name, "Flags", FormatInt(p.flags));
    }
}

void ReadFormatAndDevice(int& width, int& height, std::string& deviceName)
{
    width = ReadNumber("Q9Format", "Width", kDefaultWidth);
    height = ReadNumber("Q9Format", "Height", kDefaultHeight);
    deviceName = Read("VideoDevice", "Name", kDefaultDevice, kNameBuffer);
}

void WriteFormatAndDevice(int width, int height, const std::string& deviceName)
{
    Write("Q9Format", "Width", FormatInt(width));
    Write("Q9Format", "Height", FormatInt(height));
    // Cutting to 31 bytes matches what ReadFormatAndDevice can read back through its 32-byte
    // buffer.
    Write("VideoDevice", "Name", deviceName.substr(0, kNameBuffer - 1));
}

} // namespace settings
