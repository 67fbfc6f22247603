// The private-profile layer: lookups and rewrites of settings files, as tables.
#include "platform/Ini.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::GetPrivateProfileString;
using platform::WritePrivateProfileString;
using testsupport::FolderEntries;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// A string literal with its NUL bytes (less the terminating one).
template <std::size_t N> std::string Bytes(const char (&literal)[N]) { return std::string(literal, N - 1); }

// ---- reading -----------------------------------------------------------------

struct ReadCase {
    const char* name;
    // nullopt means the test writes no file, so the lookup runs against a path where nothing
    // exists.
    std::optional<std::string> file; // nullopt: no file
    const char* section;
    const char* key;
    const char* def;
    // The buffer has room for the value plus its terminator, so the result is cut to bufferSize −
    // 1 bytes: 32 gives at most 31, and 0 or 1 give an empty string.
    std::size_t bufferSize;
    std::string expected;
};

// One sample covers blanks around names and values, both kinds of quotes, an unmatched pair, an
// empty value, a line without '=' and a value longer than 31 characters.
const std::string kSample = "; settings\n"
                            "[CAPTURE]\n"
                            "SAVE_FOLDER=/home/me/Pictures\n"
                            "TITLE_BAR=TRUE\n"
                            "  DONT_ASK  =   true  \n"
                            "quoted=\"  spaced value \"\n"
                            "single='x'\n"
                            "mixed=\"x'\n"
                            "empty=\n"
                            "no equals sign here\n"
                            "[Exposure]\n"
                            "Value=-5\n"
                            "Flags=abc\n"
                            "[VideoDevice]\n"
                            "Name=0123456789012345678901234567890123456789\n";

// Lines ending in a CR alone, as old Mac editors save them.
const std::string kCrOnly = "; settings\r"
                            "[CAPTURE]\r"
                            "SAVE_FOLDER=/home/me/Pictures\r"
                            "TITLE_BAR = TRUE \r"
                            "[Exposure]\r"
                            "Value=-5\r";

// CR LF, CR and LF endings in one file.
const std::string kMixedEndings = "[A]\r\n"
                                  "x=1\r"
                                  "y=2\n"
                                  "[B]\r"
                                  "z=3\r\n"
                                  "[C]\n"
                                  "w=4";

class IniRead : public ::testing::TestWithParam<ReadCase> { };

TEST_P(IniRead, GivesTheValueOrTheDefault)
{
    const ReadCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("Trelvix.ini");
    // Nothing is written for nullopt, so those cases read a path with no file.
    if (c.file)
        WriteFileBytes(path, *c.file);
    EXPECT_EQ(GetPrivateProfileString(c.section, c.key, c.def, c.bufferSize, path), c.expected);
}

// LongNameCutTo31 keeps 31 of the 40 characters with a buffer of 32.
// DefaultBlanksDroppedBeforeTheCut trims "ab    " to "ab" first, so the cut to 3 bytes leaves "ab"
// and not "ab ". Section and key names match in any case, but values come back exactly as written.
// Within a repeated section, or for a repeated key, only the first occurrence is seen.
const ReadCase kReadCases[] = {
    { "MissingFile", std::nullopt, "CAPTURE", "TITLE_BAR", "FALSE", 1024, "FALSE" },
    { "MissingFileDefaultCut", std::nullopt, "VideoDevice", "Name", "abcdef", 4, "abc" },
    { "MissingKey", kSample, "CAPTURE", "KEEP_ASPECT", "FALSE", 1024, "FALSE" },
    { "MissingSection", kSample, "Brightness", "Value", "70", 32, "70" },
    { "PlainValue", kSample, "CAPTURE", "SAVE_FOLDER", "", 1024, "/home/me/Pictures" },
    { "UpperCaseTrue", kSample, "CAPTURE", "TITLE_BAR", "FALSE", 1024, "TRUE" },
    { "LowerCaseTrueAsWritten", kSample, "CAPTURE", "DONT_ASK", "FALSE", 1024, "true" },
    { "SectionNameAnyCase", kSample, "capture", "save_folder", "", 1024, "/home/me/Pictures" },
    { "KeyNameAnyCase", kSample, "exposure", "VALUE", "0", 32, "-5" },
    { "NonNumericKeptAsText", kSample, "Exposure", "Flags", "2", 32, "abc" },
    { "QuotesRemovedBlanksInsideKept", kSample, "CAPTURE", "quoted", "", 1024, "  spaced value " },
    { "SingleQuotesRemoved", kSample, "CAPTURE", "single", "", 1024, "x" },
    { "UnmatchedQuotesKept", kSample, "CAPTURE", "mixed", "", 1024, "\"x'" },
    { "EmptyValueIsNotMissing", kSample, "CAPTURE", "empty", "dflt", 1024, "" },
    { "LineWithoutEqualsIsNoKey", kSample, "CAPTURE", "no equals sign here", "dflt", 1024, "dflt" },
    { "KeyOfAnotherSection", kSample, "CAPTURE", "Value", "dflt", 32, "dflt" },
    { "LongNameCutTo31", kSample, "VideoDevice", "Name", "Korvix Q9", 32, "0123456789012345678901234567890" },
    { "BufferOfOne", kSample, "CAPTURE", "TITLE_BAR", "FALSE", 1, "" },
    { "BufferOfZero", kSample, "CAPTURE", "TITLE_BAR", "FALSE", 0, "" },
    { "CrLfFile", std::string("[CAPTURE]\r\nTITLE_BAR=TRUE\r\nDONT_ASK = x \r\n"), "CAPTURE", "DONT_ASK", "",
        1024, "x" },
    { "LastLineWithoutEnding", std::string("[CAPTURE]\nTITLE_BAR=TRUE"), "CAPTURE", "TITLE_BAR", "", 1024,
        "TRUE" },
    { "BlanksAroundSectionName", std::string("  [ CAPTURE ]  \nA=1\n"), "CAPTURE", "A", "", 32, "1" },
    { "DuplicateSectionFirstWins", std::string("[S]\nA=first\n[S]\nA=second\nB=only-in-second\n"), "S", "A",
        "", 32, "first" },
    { "DuplicateSectionSecondIsIgnored", std::string("[S]\nA=first\n[S]\nB=only-in-second\n"), "S", "B",
        "dflt", 32, "dflt" },
    { "DuplicateKeyFirstWins", std::string("[S]\nA=first\na=second\n"), "S", "A", "", 32, "first" },
    { "KeyBeforeAnySectionIgnored", std::string("A=loose\n[S]\nB=1\n"), "S", "A", "dflt", 32, "dflt" },
    { "CommentLineIsNoKey", std::string("[S]\n;A=commented\nA=real\n"), "S", "A", "", 32, "real" },
    { "ValueWithEqualsSign", std::string("[S]\nA=b=c\n"), "S", "A", "", 32, "b=c" },
    { "ValueEndsAtNulByte", Bytes("[S]\nA=ab\0cd\n"), "S", "A", "", 32, "ab" },
    { "EmptyFile", std::string(), "S", "A", "dflt", 32, "dflt" },
    { "DefaultTrailingSpacesDropped", std::nullopt, "CAPTURE", "TITLE_BAR", "FALSE   ", 1024, "FALSE" },
    { "DefaultTrailingTabsAndSpacesDropped", kSample, "Brightness", "Value", "70\t \t", 32, "70" },
    { "DefaultLeadingBlanksKept", kSample, "CAPTURE", "KEEP_ASPECT", " \tx \t", 32, " \tx" },
    { "DefaultAllBlanksIsEmpty", std::nullopt, "CAPTURE", "TITLE_BAR", " \t \t ", 1024, "" },
    { "DefaultBlanksDroppedBeforeTheCut", std::nullopt, "S", "A", "ab    ", 4, "ab" },
    { "CrOnlyFileFirstSection", kCrOnly, "CAPTURE", "SAVE_FOLDER", "", 1024, "/home/me/Pictures" },
    { "CrOnlyFileBlanksTrimmed", kCrOnly, "capture", "title_bar", "", 1024, "TRUE" },
    { "CrOnlyFileLaterSection", kCrOnly, "Exposure", "Value", "0", 32, "-5" },
    { "CrOnlyFileKeyOfAnotherSection", kCrOnly, "CAPTURE", "Value", "dflt", 32, "dflt" },
    { "CrOnlyFileCommentIsNoSection", kCrOnly, "settings", "SAVE_FOLDER", "dflt", 32, "dflt" },
    { "MixedEndingsCrLfThenCr", kMixedEndings, "A", "x", "", 32, "1" },
    { "MixedEndingsCrThenLf", kMixedEndings, "A", "y", "", 32, "2" },
    { "MixedEndingsSectionAfterLf", kMixedEndings, "B", "z", "", 32, "3" },
    { "MixedEndingsSectionsStayApart", kMixedEndings, "A", "z", "dflt", 32, "dflt" },
    { "MixedEndingsLastLineWithoutEnding", kMixedEndings, "C", "w", "", 32, "4" },
};

// Each case's name becomes its test name, so names must stay unique and contain only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, IniRead, ::testing::ValuesIn(kReadCases),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// ---- writing -----------------------------------------------------------------

struct WriteCase {
    const char* name;
    std::optional<std::string> before; // nullopt: no file
    const char* section;
    const char* key;
    std::string value;
    // These are the exact bytes expected afterwards, line endings included.
    std::string after;
};

class IniWrite : public ::testing::TestWithParam<WriteCase> { };

TEST_P(IniWrite, RewritesOnlyItsLine)
{
    const WriteCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("Trelvix.ini");
    if (c.before)
        WriteFileBytes(path, *c.before);
    // The write must succeed, leave exactly the expected bytes and read back as the same value, so
    // any quoting added on write has to be undone on read.
    ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, path));
    EXPECT_EQ(ReadFileBytes(path), c.after);
    // What was written reads back as itself.
    EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "<missing>", 4096, path), c.value);
}

// A new key goes straight after the last key line of its section, ahead of comments and blank
// lines, and a new section goes at the end. Only the first occurrence of a key or section is
// rewritten. A new line takes the file's first line ending (CR LF in the mixed case), and a last
// line without an ending gets one before anything is added. A value with blanks at either end, or
// already wrapped in quotes, is put in double quotes so that reading returns it unchanged.
const WriteCase kWriteCases[] = {
    { "FileCreatedOnFirstWrite", std::nullopt, "CAPTURE", "TITLE_BAR", "FALSE",
        "[CAPTURE]\nTITLE_BAR=FALSE\n" },
    { "ReplaceValue", std::string("[CAPTURE]\nTITLE_BAR=true\nDONT_ASK=TRUE\n"), "CAPTURE", "TITLE_BAR",
        "FALSE", "[CAPTURE]\nTITLE_BAR=FALSE\nDONT_ASK=TRUE\n" },
    { "ReplaceKeepsNameAsFound", std::string("[capture]\n  Title_Bar =  x \n"), "CAPTURE", "TITLE_BAR",
        "TRUE", "[capture]\nTitle_Bar=TRUE\n" },
    { "CrLfKept", std::string("[CAPTURE]\r\nTITLE_BAR=TRUE\r\n"), "CAPTURE", "DONT_ASK", "FALSE",
        "[CAPTURE]\r\nTITLE_BAR=TRUE\r\nDONT_ASK=FALSE\r\n" },
    { "CrLfKeptForNewSection", std::string("[CAPTURE]\r\nTITLE_BAR=TRUE\r\n"), "Exposure", "Value", "-3",
        "[CAPTURE]\r\nTITLE_BAR=TRUE\r\n[Exposure]\r\nValue=-3\r\n" },
    { "NewKeyAfterLastKeyOfItsSection", std::string("[A]\nx=1\n; note\n\n[B]\ny=2\n"), "a", "z", "3",
        "[A]\nx=1\nz=3\n; note\n\n[B]\ny=2\n" },
    { "NewKeyInEmptySection", std::string("[A]\n[B]\ny=2\n"), "A", "z", "3", "[A]\nz=3\n[B]\ny=2\n" },
    { "NewSectionAtEnd", std::string("; top comment\n[A]\nx=1\n\n"), "B", "y", "2",
        "; top comment\n[A]\nx=1\n\n[B]\ny=2\n" },
    { "NewSectionAfterLastLineWithoutEnding", std::string("[A]\nx=1"), "B", "y", "2",
        "[A]\nx=1\n[B]\ny=2\n" },
    { "NewKeyAfterLastLineWithoutEnding", std::string("[A]\nx=1"), "A", "y", "2", "[A]\nx=1\ny=2\n" },
    { "UnrelatedSectionsAndCommentsKept",
        std::string(
            "# hash comment\n[Other]\nfoo = bar \nnot a key\n[CAPTURE]\nSAVE_FOLDER=/a\n[Tail]\nz=9\n"),
        "CAPTURE", "SAVE_FOLDER", "/b",
        "# hash comment\n[Other]\nfoo = bar \nnot a key\n[CAPTURE]\nSAVE_FOLDER=/b\n[Tail]\nz=9\n" },
    { "DuplicateSectionFirstIsWritten", std::string("[S]\nA=1\n[S]\nA=2\n"), "S", "A", "3",
        "[S]\nA=3\n[S]\nA=2\n" },
    { "DuplicateKeyFirstIsWritten", std::string("[S]\nA=1\nA=2\n"), "S", "A", "3", "[S]\nA=3\nA=2\n" },
    { "NegativeNumber", std::nullopt, "Exposure", "Value", "-7", "[Exposure]\nValue=-7\n" },
    { "EmptyValue", std::string("[S]\nA=1\n"), "S", "A", "", "[S]\nA=\n" },
    { "PathWithSpacesInside", std::nullopt, "CAPTURE", "SAVE_FOLDER", "/home/me/My Pictures",
        "[CAPTURE]\nSAVE_FOLDER=/home/me/My Pictures\n" },
    { "BlanksAtTheEndsAreQuoted", std::nullopt, "CAPTURE", "SAVE_FOLDER", " /tmp/x ",
        "[CAPTURE]\nSAVE_FOLDER=\" /tmp/x \"\n" },
    { "QuotedValueIsQuotedAgain", std::nullopt, "S", "A", "'q'", "[S]\nA=\"'q'\"\n" },
    { "NonUtf8BytesKept", std::nullopt, "CAPTURE", "SAVE_FOLDER", "/tmp/\xff\xfe",
        "[CAPTURE]\nSAVE_FOLDER=/tmp/\xff\xfe\n" },
    { "CrOnlyReplaceValue", std::string("[A]\rx=1\ry=2\r"), "A", "x", "5", "[A]\rx=5\ry=2\r" },
    { "CrOnlyNewKeyInItsSection", std::string("[A]\rx=1\r[B]\ry=2\r"), "A", "z", "3",
        "[A]\rx=1\rz=3\r[B]\ry=2\r" },
    { "CrOnlyNewSectionAfterLastLineWithoutEnding", std::string("[A]\rx=1"), "B", "y", "2",
        "[A]\rx=1\r[B]\ry=2\r" },
    { "MixedEndingsKeptNewLineGetsTheFirstOnes", std::string("[A]\r\nx=1\ry=2\n[B]\rz=3\n"), "A", "w", "4",
        "[A]\r\nx=1\ry=2\nw=4\r\n[B]\rz=3\n" },
};

// Names each test after its case, as in the read table.
INSTANTIATE_TEST_SUITE_P(Table, IniWrite, ::testing::ValuesIn(kWriteCases),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// Values and names that would not fit on one line of their own are refused.
struct RefusedCase {
    const char* name;
    const char* section;
    std::string key;
    // The key is a std::string so an empty key can be passed.
    std::string value;
};

class IniWriteRefused : public ::testing::TestWithParam<RefusedCase> { };

TEST_P(IniWriteRefused, LeavesTheFileAlone)
{
    const RefusedCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("Trelvix.ini");
    // Fixed content, compared byte for byte after each refused write.
    const std::string before = "[CAPTURE]\nSAVE_FOLDER=/a\n";
    WriteFileBytes(path, before);
    // A refused write returns false and must not touch the file at all.
    EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, path));
    EXPECT_EQ(ReadFileBytes(path), before);
}

// Each of these would break the line or the name: written as it is, the first value would add its
// own [CAPTURE] section and TITLE_BAR line.
const RefusedCase kRefusedCases[] = {
    { "NewlineInValue", "CAPTURE", "SAVE_FOLDER", "/tmp/a\n[CAPTURE]\nTITLE_BAR=TRUE" },
    { "CarriageReturnInValue", "CAPTURE", "SAVE_FOLDER", "/tmp/a\rb" },
    { "NulInValue", "CAPTURE", "SAVE_FOLDER", Bytes("/tmp/a\0b") },
    { "EqualsInKey", "CAPTURE", "A=B", "1" },
    { "EmptyKey", "CAPTURE", "", "1" },
    { "BracketInSection", "CAP]TURE", "A", "1" },
    { "EmptySection", "", "A", "1" },
};

INSTANTIATE_TEST_SUITE_P(Table, IniWriteRefused, ::testing::ValuesIn(kRefusedCases),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// ---- several writes, odd files -------------------------------------------------

TEST(IniFile, SuccessiveWritesBuildTheSections)
{
    TempDir dir;
    const std::string path = dir.file("Trelvix.ini");
    // The first write creates the file, and each later write reads the result of the one before.
    ASSERT_TRUE(WritePrivateProfileString("CAPTURE", "SAVE_FOLDER", "/a", path));
    ASSERT_TRUE(WritePrivateProfileString("Brightness", "Value", "70", path));
    ASSERT_TRUE(WritePrivateProfileString("CAPTURE", "COMP_FOLDER", "/b", path));
    // The lower-case name matches the existing [Brightness], so Flags joins that section instead
    // of starting a new one.
    ASSERT_TRUE(WritePrivateProfileString("brightness", "Flags", "2", path));
    // COMP_FOLDER lands after SAVE_FOLDER but ahead of [Brightness], because new keys go after the
    // last key of their own section.
    EXPECT_EQ(
        ReadFileBytes(path), "[CAPTURE]\nSAVE_FOLDER=/a\nCOMP_FOLDER=/b\n[Brightness]\nValue=70\nFlags=2\n");
}

// Each write into a file of CR-only lines keeps every other key readable with its
// value.
TEST(IniFile, WritesIntoACrOnlyFileKeepEveryOtherKey)
{
    TempDir dir;
    const std::string path = dir.file("Trelvix.ini");
    WriteFileBytes(path, kCrOnly);
    struct Entry {
        const char* section;
        const char* key;
        std::string value;
    };
    // A model of every key the file should hold, updated after each write and then checked in
    // full.
    std::vector<Entry> expected = {
        { "CAPTURE", "SAVE_FOLDER", "/home/me/Pictures" },
        { "CAPTURE", "TITLE_BAR", "TRUE" },
        { "Exposure", "Value", "-5" },
    };
    const Entry writes[] = {
        { "CAPTURE", "TITLE_BAR", "FALSE" }, // replaces a key
        { "CAPTURE", "DONT_ASK", "TRUE" }, // a new key in a section that has others after it
        { "Brightness", "Value", "70" }, // a new section
        { "Exposure", "Flags", "2" }, // a new key in a section that is not the last
    };
    for (const Entry& write : writes) {
        SCOPED_TRACE(std::string(write.section) + "/" + write.key);
        ASSERT_TRUE(WritePrivateProfileString(write.section, write.key, write.value, path));
        bool replaced = false;
        // A write to a key the model already has replaces its value; any other write adds an
        // entry.
        for (Entry& entry : expected) {
            if (std::string(entry.section) == write.section && std::string(entry.key) == write.key) {
                entry.value = write.value;
                replaced = true;
            }
        }
        if (!replaced)
            expected.push_back(write);
        for (const Entry& entry : expected)
            EXPECT_EQ(GetPrivateProfileString(entry.section, entry.key, "<missing>", 1024, path), entry.value)
                << entry.section << "/" << entry.key;
        const std::string bytes = ReadFileBytes(path);
        // No LF may appear, because each added line must take the CR ending of the file's first
        // line.
        EXPECT_EQ(bytes.find('\n'), std::string::npos) << "the file keeps its CR-only lines";
        // The first 11 bytes are the comment line, ten characters plus its CR.
        EXPECT_EQ(bytes.compare(0, 11, "; settings\r"), 0) << "the comment line is kept";
    }
}

TEST(IniFile, BinaryGarbageDoesNotBreakReadOrWrite)
{
    TempDir dir;
    const std::string path = dir.file("Trelvix.ini");
    std::string garbage;
    // A fixed seed gives the same 200000 bytes on every run, so a failure can be repeated.
    unsigned seed = 12345;
    for (int i = 0; i < 200000; ++i) {
        seed = seed * 1103515245u + 12345u;
        garbage += static_cast<char>((seed >> 16) & 0xff);
    }
    // 1 << 20 gives 1048576 bytes with no line ending between them.
    garbage += std::string(1 << 20, 'x'); // one very long line
    // After the noise come a real section whose value holds a NUL, then a bracket followed by a
    // NUL, a lone '=', and stray brackets.
    garbage += Bytes("\n[S]\nA=va\0lue\n[\0\n=\n[\n]\n");
    WriteFileBytes(path, garbage);

    // The value stops at the NUL, so A reads as "va".
    EXPECT_EQ(GetPrivateProfileString("S", "A", "", 1024, path), "va");
    EXPECT_EQ(GetPrivateProfileString("CAPTURE", "TITLE_BAR", "FALSE", 1024, path), "FALSE");
    // No CAPTURE section is found, so the write has to add one.
    ASSERT_TRUE(WritePrivateProfileString("CAPTURE", "TITLE_BAR", "TRUE", path));
    EXPECT_EQ(GetPrivateProfileString("CAPTURE", "TITLE_BAR", "FALSE", 1024, path), "TRUE");
    const std::string after = ReadFileBytes(path);
    ASSERT_GE(after.size(), garbage.size());
    // The write only adds at the end, so the whole garbage prefix must keep exactly its bytes.
    EXPECT_EQ(after.compare(0, garbage.size(), garbage), 0) << "the old bytes are kept in front";
}

TEST(IniFile, UnreadableTargetIsNotReplaced)
{
    TempDir dir;
    const std::string path = dir.file("Trelvix.ini");
    // A folder stands where the file should be: the write fails and reading falls back to the
    // default.
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); // a folder where the file should be
    EXPECT_FALSE(WritePrivateProfileString("S", "A", "1", path));
    EXPECT_EQ(GetPrivateProfileString("S", "A", "dflt", 32, path), "dflt");
}

TEST(IniFile, MissingFolderFails)
{
    TempDir dir;
    EXPECT_FALSE(WritePrivateProfileString("S", "A", "1", dir.file("no-such-folder/Trelvix.ini")));
    // A failed write into a missing folder must leave nothing, not even a temporary file, in the
    // parent.
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>());
}

TEST(IniFile, KeepsTheFileMode)
{
    TempDir dir;
    const std::string path = dir.file("Trelvix.ini");
    WriteFileBytes(path, "[S]\nA=1\n");
    // A mode other than the usual default shows whether the rewritten file takes over the old
    // file's permissions.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(WritePrivateProfileString("S", "A", "2", path));
    struct stat st { };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Masking with 07777 drops the file type bits and keeps the permission and special bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// ---- atomic replacement --------------------------------------------------------

class IniAtomicWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file("Trelvix.ini");
        // Each test starts from a CR LF file with a comment line, so a failed write can be checked
        // against exact bytes.
        WriteFileBytes(path, before);
    }

    void ExpectUntouched()
    {
        EXPECT_EQ(ReadFileBytes(path), before);
        // Only the file itself may remain: any temporary file written beside it must be removed on
        // failure.
        EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string> { "Trelvix.ini" })
            << "no temporary file left";
    }

    TempDir dir;
    std::string path;
    // CR LF endings and a comment line, so a successful rewrite can be checked to keep both.
    const std::string before = "[CAPTURE]\r\nSAVE_FOLDER=/a\r\n; keep me\r\n";
};

// Runs fn in a child process without root's right to write anywhere; true when fn
// returned true there.
bool RunWithoutPrivileges(const std::function<bool()>& fn)
{
    // The child drops to an unprivileged user and group only when running as root, since root
    // could write into a read-only folder anyway. Exit code 2 reports that the drop failed, while
    // 1 and 0 carry fn's result.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        ::_exit(fn() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WIFEXITED is false when the child was ended by a signal, which is reported here instead of
    // being read as a plain false.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "could not drop privileges";
    // Only a normal exit with code 1 counts as true; a crash or a signal counts as false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST_F(IniAtomicWrite, ReadOnlyFolderFailsAndKeepsTheOldFile)
{
    // The file keeps a writable mode while its folder becomes read-only, so any failure comes from
    // being unable to create a file in the folder, not from the file's own mode.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    const std::string target = path;
    const bool written = RunWithoutPrivileges(
        [target] { return WritePrivateProfileString("CAPTURE", "SAVE_FOLDER", "/b", target); });
    ::chmod(dir.path().c_str(), 0700);
    // The folder's mode is given back before the checks, so a failed expectation still lets
    // TempDir remove it.
    EXPECT_FALSE(written);
    ExpectUntouched();
    // The value still reads as before.
    EXPECT_EQ(GetPrivateProfileString("CAPTURE", "SAVE_FOLDER", "", 1024, path), "/a");
}

TEST_F(IniAtomicWrite, FailureWhileWritingKeepsTheOldFile)
{
    // A file size limit makes the write of the temporary file fail half-way.
    struct rlimit old { };
    // The current limit is read first so it can be put back exactly afterwards.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // A 500-byte value cannot fit under the 64-byte limit, so writing the temporary file fails
    // part of the way through.
    const bool written = WritePrivateProfileString("CAPTURE", "SAVE_FOLDER", std::string(500, 'p'), path);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The limit and the handler are restored before any check, so a failed expectation cannot
    // leave them set for later tests.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    ExpectUntouched();
}

TEST_F(IniAtomicWrite, SuccessLeavesOnlyTheFile)
{
    ASSERT_TRUE(WritePrivateProfileString("CAPTURE", "SAVE_FOLDER", "/b", path));
    // Only the value changes: the CR LF endings and the comment line stay as they were.
    EXPECT_EQ(ReadFileBytes(path), "[CAPTURE]\r\nSAVE_FOLDER=/b\r\n; keep me\r\n");
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string> { "Trelvix.ini" });
}

TEST(IniFile, RelativePathInWorkingFolder)
{
    TempDir dir;
    // Holds the current folder so it can be given back afterwards and later tests run where they
    // started.
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    // With the working folder moved, the bare name resolves inside the temp folder, and the read
    // through "./" must find the same file.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const bool written = WritePrivateProfileString("S", "A", "1", "Trelvix.ini");
    const std::string value = GetPrivateProfileString("S", "A", "", 32, "./Trelvix.ini");
    // The folder is restored before the checks, so a failed expectation does not leave the process
    // inside a folder TempDir removes.
    ASSERT_EQ(::chdir(old), 0);
    EXPECT_TRUE(written);
    EXPECT_EQ(value, "1");
    // A relative name must produce only the file itself, with no temporary file left in the
    // working folder.
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string> { "Trelvix.ini" });
}

} // namespace
