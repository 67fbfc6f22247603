/*
 * Finds the system locale name by reading one locale file and parsing its shell-style KEY=value
 * lines for LANG, then LC_MESSAGES. The file is the one named by TRELVIX_SYSTEM_LOCALE_FILE when
 * that is set, else the first readable of two system paths. The Japanese check then looks only at
 * the name's language part.
 */
#include "platform/SystemLocale.h"

#include "platform/Files.h"

#include <cstdlib>
#include <sstream>

namespace platform {

namespace {

    std::string Trim(const std::string& s)
    {
        const char* blanks = " \t\r\n";
        const std::size_t begin = s.find_first_not_of(blanks);
        if (begin == std::string::npos)
            return std::string();
        const std::size_t end = s.find_last_not_of(blanks);
        // With " ja ", begin is 1 and end is 2, so a length of 2 gives "ja".
        return s.substr(begin, end - begin + 1);
    }

    // Far more than any locale file holds.
    constexpr std::size_t kMaxLocaleFile = 1024 * 1024;

    bool ReadFile(const std::string& path, std::string* text)
    {
        // Any status other than Ok counts as no file, so the caller moves on to the next path.
        FileContents file = ReadWholeFile(path, kMaxLocaleFile);
        if (file.status != ReadStatus::Ok)
            return false;
        *text = std::move(file.bytes);
        return true;
    }

    // The system locale file: KEY=value lines, values optionally quoted, '#' comments.
    // A later assignment of the same key wins, as when the shell reads the file.
    std::string ValueOf(const std::string& text, const std::string& key)
    {
        std::istringstream lines(text);
        std::string line;
        std::string result;
        while (std::getline(lines, line)) {
            line = Trim(line);
            if (line.empty() || line.front() == '#')
                continue;
            if (line.compare(0, 7, "export ") == 0)
                line = Trim(line.substr(7));
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos || Trim(line.substr(0, eq)) != key)
                continue;
            std::string value = Trim(line.substr(eq + 1));
            // Quotes are stripped only in matching pairs: 'C' becomes C, while 'C" is kept whole.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')
                && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            // Overwritten on every match, even by an empty value, so the last assignment wins.
            result = value;
        }
        return result;
    }

    bool LocaleFileText(std::string* text)
    {
        const char* overridePath = std::getenv("TRELVIX_SYSTEM_LOCALE_FILE");
        // An override that is set but unreadable gives no name; the system files are not tried.
        if (overridePath && *overridePath)
            return ReadFile(overridePath, text);
        return ReadFile("/etc/default/locale", text) || ReadFile("/etc/locale.conf", text);
    }

} // namespace

std::string SystemLocaleName()
{
    std::string text;
    if (!LocaleFileText(&text))
        return std::string();
    const std::string lang = ValueOf(text, "LANG");
    // An empty LANG, whether absent or assigned nothing, falls back to LC_MESSAGES.
    return lang.empty() ? ValueOf(text, "LC_MESSAGES") : lang;
}

bool SystemLocaleIsJapanese()
{
    const std::string name = SystemLocaleName();
    if (name.compare(0, 2, "ja") != 0)
        return false;
    // The third character must end the language code: ja_JP and ja.UTF-8 pass, jav does not.
    return name.size() == 2 || name[2] == '_' || name[2] == '.' || name[2] == '@';
}

} // namespace platform
