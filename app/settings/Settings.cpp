#include "app/settings/Settings.h"

#include "capture/CameraProperties.h"
#include "platform/Ini.h"

#include <QFile>
#include <QStandardPaths>

#include <cctype>
#include <climits>
#include <cstdio>

namespace settings {

namespace {

    constexpr std::size_t kPathBuffer = 1024;
    constexpr std::size_t kNumberBuffer = 32;
    constexpr std::size_t kNameBuffer = 32;
    constexpr int kDefaultWidth = 640;
    constexpr int kDefaultHeight = 480;
    const char* const kDefaultDevice = "Korvix Q9";
    const char* const kCapture = "CAPTURE";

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
        return ParseInt(Read(section, key, FormatInt(current), kNumberBuffer));
    }

    bool ReadBool(const char* key) { return ParseBool(Read(kCapture, key, "FALSE", kPathBuffer)); }

    const char* BoolText(int field) { return field ? "TRUE" : "FALSE"; }

} // namespace

std::string SettingsPath() { return PathOverride().empty() ? std::string("./Trelvix.ini") : PathOverride(); }

void SetSettingsPathForTesting(const std::string& path) { PathOverride() = path; }

std::string DesktopFolder()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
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
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 - (text[i] - '0');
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
    Write("VideoDevice", "Name", deviceName.substr(0, kNameBuffer - 1));
}

} // namespace settings
