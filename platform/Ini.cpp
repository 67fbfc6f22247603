#include "platform/Ini.h"

#include "platform/Files.h"

#include <vector>

namespace platform {

namespace {

    // ---- bytes and names ---------------------------------------------------

    bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

    std::string Trim(const std::string& s)
    {
        std::size_t begin = 0;
        std::size_t end = s.size();
        while (begin < end && IsBlank(s[begin]))
            ++begin;
        while (end > begin && IsBlank(s[end - 1]))
            --end;
        return s.substr(begin, end - begin);
    }

    char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

    bool SameName(const std::string& a, const std::string& b)
    {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (LowerAscii(a[i]) != LowerAscii(b[i]))
                return false;
        }
        return true;
    }

    bool IsQuote(char c) { return c == '"' || c == '\''; }

    // One pair of matching quotes around a value is not part of it.
    std::string Unquote(const std::string& value)
    {
        if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front())
            return value.substr(1, value.size() - 2);
        return value;
    }

    // A value that would not read back as itself (blanks at its ends, or a pair of
    // matching quotes around it) is written inside double quotes, which reading removes.
    std::string QuoteForWrite(const std::string& value)
    {
        if (value.empty())
            return value;
        const bool blankEnds = IsBlank(value.front()) || IsBlank(value.back());
        const bool quoted = value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front();
        return (blankEnds || quoted) ? "\"" + value + "\"" : value;
    }

    // ---- lines -------------------------------------------------------------

    struct Line {
        std::string text; // without its line ending
        std::string eol; // "\r\n", "\n" or "" (last line without an ending)
    };

    struct IniText {
        std::string bom; // a UTF-8 byte-order mark in front of the first line, kept as found
        std::vector<Line> lines;
        std::string eol = "\n"; // the ending used for new lines
    };

    const char kUtf8Bom[] = "\xEF\xBB\xBF";

    IniText SplitLines(const std::string& text)
    {
        IniText ini;
        // Editors on Windows start a UTF-8 file with a byte-order mark; it is not
        // part of the first line.
        const std::size_t bomLength = sizeof kUtf8Bom - 1;
        if (text.compare(0, bomLength, kUtf8Bom) == 0)
            ini.bom = kUtf8Bom;
        const std::string bytes = text.substr(ini.bom.size());
        // A line ends at CR LF, LF, or a CR alone (files saved by old Mac
        // editors); new lines get the ending the first line has.
        bool firstEnding = true;
        std::size_t pos = 0;
        while (pos < bytes.size()) {
            const std::size_t end = bytes.find_first_of("\r\n", pos);
            if (end == std::string::npos) {
                ini.lines.push_back({ bytes.substr(pos), "" });
                break;
            }
            const bool crLf = bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n';
            const std::string eol = crLf ? "\r\n" : std::string(1, bytes[end]);
            ini.lines.push_back({ bytes.substr(pos, end - pos), eol });
            if (firstEnding)
                ini.eol = eol;
            firstEnding = false;
            pos = end + eol.size();
        }
        return ini;
    }

    std::string JoinLines(const IniText& ini)
    {
        std::string out = ini.bom;
        for (const Line& line : ini.lines) {
            out += line.text;
            out += line.eol;
        }
        return out;
    }

    // "[name]" (blanks around and inside the brackets ignored).
    bool ParseSection(const std::string& text, std::string* name)
    {
        const std::string t = Trim(text);
        if (t.empty() || t.front() != '[')
            return false;
        const std::size_t close = t.find(']', 1);
        *name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        return true;
    }

    // "name = value"; lines without '=', comments and section lines are not keys.
    bool ParseKey(const std::string& text, std::string* name, std::string* value)
    {
        const std::string t = Trim(text);
        if (t.empty() || t.front() == '[' || t.front() == ';')
            return false;
        const std::size_t eq = t.find('=');
        if (eq == std::string::npos)
            return false;
        *name = Trim(t.substr(0, eq));
        if (value)
            *value = Trim(t.substr(eq + 1));
        return true;
    }

    // The section's header line and the end of its body (the next header or the end).
    bool FindSection(const IniText& ini, const std::string& section, std::size_t* header, std::size_t* end)
    {
        std::string name;
        for (std::size_t i = 0; i < ini.lines.size(); ++i) {
            if (!ParseSection(ini.lines[i].text, &name) || !SameName(name, section))
                continue;
            std::size_t j = i + 1;
            while (j < ini.lines.size() && !ParseSection(ini.lines[j].text, &name))
                ++j;
            *header = i;
            *end = j;
            return true;
        }
        return false;
    }

    // ---- files -------------------------------------------------------------

    // Far beyond any settings file; a larger file is not one of ours to rewrite.
    constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;

    // Replaces the file in one step (see platform/Files.h): through a link onto its
    // target, keeping its mode, never over a read-only file. Temporary files that
    // an earlier run left behind when it was ended half-way are removed first,
    // those of the settings file's earlier naming included.
    bool ReplaceFile(const std::string& path, const std::string& bytes)
    {
        RemoveStaleTempFiles(FolderOf(path), NameOf(path));
        const std::string target = FinalTarget(path);
        if (!target.empty() && FolderOf(target) != FolderOf(path))
            RemoveStaleTempFiles(FolderOf(target));
        return WriteFileAtomically(path, bytes, Publish::Replace);
    }

    bool HasLineBreakOrNul(const std::string& s)
    {
        return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
    }

} // namespace

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
    const std::string& def, std::size_t bufferSize, const std::string& path)
{
    if (bufferSize == 0)
        return std::string();
    // Blanks at the end of the default are not part of it (those at its start are).
    std::string result = def.substr(0, def.find('\0'));
    while (!result.empty() && IsBlank(result.back()))
        result.pop_back();

    const FileContents file = ReadWholeFile(path, kMaxFileSize);
    if (file.status == ReadStatus::Ok) {
        const IniText ini = SplitLines(file.bytes);
        const std::string wantedSection = Trim(section);
        const std::string wantedKey = Trim(key);
        std::size_t header = 0;
        std::size_t end = 0;
        if (FindSection(ini, wantedSection, &header, &end)) {
            std::string name;
            std::string value;
            for (std::size_t i = header + 1; i < end; ++i) {
                if (ParseKey(ini.lines[i].text, &name, &value) && SameName(name, wantedKey)) {
                    result = Unquote(value);
                    break;
                }
            }
        }
    }

    // The value is a C string to its readers: it ends at the first NUL byte.
    const std::size_t nul = result.find('\0');
    if (nul != std::string::npos)
        result.resize(nul);
    if (result.size() > bufferSize - 1)
        result.resize(bufferSize - 1);
    return result;
}

bool WritePrivateProfileString(
    const std::string& section, const std::string& key, const std::string& value, const std::string& path)
{
    const std::string sectionName = Trim(section);
    const std::string keyName = Trim(key);
    // Names and values that cannot be written as one line of their own would
    // change other entries of the file.
    if (sectionName.empty() || keyName.empty() || HasLineBreakOrNul(sectionName) || HasLineBreakOrNul(keyName)
        || HasLineBreakOrNul(value) || sectionName.find(']') != std::string::npos
        || keyName.find('=') != std::string::npos || keyName.front() == '[' || keyName.front() == ';')
        return false;

    // A missing file is made; one that is there but cannot be read whole is not
    // replaced by what little could be read. Not a regular file (a FIFO, say):
    // read as missing, and the replacement refuses it.
    const FileContents file = ReadWholeFile(path, kMaxFileSize);
    if (file.status == ReadStatus::Failed || file.status == ReadStatus::TooLarge)
        return false;
    IniText ini = SplitLines(file.bytes);
    const std::string stored = QuoteForWrite(value);

    std::size_t header = 0;
    std::size_t end = 0;
    if (FindSection(ini, sectionName, &header, &end)) {
        std::size_t insertAfter = header;
        std::string name;
        bool replaced = false;
        for (std::size_t i = header + 1; i < end; ++i) {
            if (!ParseKey(ini.lines[i].text, &name, nullptr))
                continue;
            if (SameName(name, keyName)) {
                ini.lines[i].text = name + "=" + stored;
                replaced = true;
                break;
            }
            insertAfter = i;
        }
        if (!replaced) {
            if (ini.lines[insertAfter].eol.empty())
                ini.lines[insertAfter].eol = ini.eol;
            ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(insertAfter) + 1,
                Line { keyName + "=" + stored, ini.eol });
        }
    } else {
        if (!ini.lines.empty() && ini.lines.back().eol.empty())
            ini.lines.back().eol = ini.eol;
        ini.lines.push_back({ "[" + sectionName + "]", ini.eol });
        ini.lines.push_back({ keyName + "=" + stored, ini.eol });
    }
    return ReplaceFile(path, JoinLines(ini));
}

} // namespace platform
