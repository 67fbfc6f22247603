// The file toolkit: a new file put under a free name without ever replacing what
// holds the name, by each of the ways file systems allow; reading a whole file
// within its limit.
#include "platform/Files.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sys/stat.h>

using testsupport::FolderEntries;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// What stands at a path, to compare before and after.
std::string Describe(const std::string& path)
{
    // lstat is used rather than stat, so a link is described as itself, and a link to nothing
    // still counts as something standing at the path.
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0)
        return "nothing";
    if (S_ISLNK(info.st_mode)) {
        // readlink adds no NUL, so the buffer is zeroed and one byte is held back from it, which
        // keeps the target text terminated.
        char target[256] = {};
        return ::readlink(path.c_str(), target, sizeof target - 1) < 0 ? "unreadable link"
                                                                       : std::string("link to ") + target;
    }
    if (S_ISDIR(info.st_mode))
        return "folder";
    // Including the contents makes a file replaced by another under the same name show up as a
    // change.
    return "file: " + ReadFileBytes(path);
}

// ---- moving under a name without replacing -----------------------------------------

class NoReplaceMoveTest : public ::testing::TestWithParam<platform::NoReplaceMove> { };

// Each holder puts something at the target name before the move, and every holder gets a fresh
// TempDir so no case leaks into the next.
TEST_P(NoReplaceMoveTest, TakesOnlyAFreeName)
{
    const struct {
        const char* label;
        std::function<void(const TempDir& dir, const std::string& name)> hold;
    } holders[] = {
        { "nothing", [](const TempDir&, const std::string&) {} },
        { "a file",
            [](const TempDir&, const std::string& name) { WriteFileBytes(name, "the user's picture"); } },
        { "a folder",
            [](const TempDir&, const std::string& name) { ASSERT_EQ(::mkdir(name.c_str(), 0777), 0); } },
        { "a link to a file",
            [](const TempDir& dir, const std::string& name) {
                WriteFileBytes(dir.file("elsewhere.jpg"), "linked picture");
                // The relative target resolves inside the temp folder; elsewhere.jpg is described
                // before and after the move to show the move never wrote through the link.
                ASSERT_EQ(::symlink("elsewhere.jpg", name.c_str()), 0);
            } },
        { "a link to nothing",
            [](const TempDir&, const std::string& name) {
                ASSERT_EQ(::symlink("nowhere", name.c_str()), 0);
            } },
    };
    for (const auto& h : holders) {
        SCOPED_TRACE(h.label);
        TempDir dir;
        // After a successful move only S.jpg may remain, so the source name must be gone rather
        // than copied.
        const std::string from = dir.file(".S.jpg.Ab12Cd.part");
        const std::string to = dir.file("S.jpg");
        WriteFileBytes(from, "new picture");
        h.hold(dir, to);
        const std::string before = Describe(to);
        const std::vector<std::string> entries = FolderEntries(dir.path());
        const std::string elsewhere = Describe(dir.file("elsewhere.jpg"));

        // The result is 0 on success or an errno value; any occupant, even a folder or a link to
        // nothing, must give EEXIST.
        const int result = platform::MoveWithoutReplacing(from, to, GetParam());
        if (before == "nothing") {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(Describe(to), "file: new picture");
            EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string> { "S.jpg" });
        } else {
            EXPECT_EQ(result, EEXIST);
            EXPECT_EQ(Describe(to), before);
            EXPECT_EQ(Describe(from), "file: new picture") << "the new file is the caller's to remove";
            // Equal folder listings show that no placeholder or extra link was left behind after
            // the refusal.
            EXPECT_EQ(FolderEntries(dir.path()), entries);
        }
        EXPECT_EQ(Describe(dir.file("elsewhere.jpg")), elsewhere);
    }
}

// The same checks run once for each of the three ways, each named by the switch below.
INSTANTIATE_TEST_SUITE_P(Ways, NoReplaceMoveTest,
    ::testing::Values(platform::NoReplaceMove::RenameNoReplace, platform::NoReplaceMove::Link,
        platform::NoReplaceMove::Placeholder),
    [](const ::testing::TestParamInfo<platform::NoReplaceMove>& info) {
        switch (info.param) {
        case platform::NoReplaceMove::RenameNoReplace:
            return "RenameNoReplace";
        case platform::NoReplaceMove::Link:
            return "LinkAndUnlink";
        case platform::NoReplaceMove::Placeholder:
            return "Placeholder";
        }
        // Reached only for a value outside the three listed.
        return "Unknown";
    });

// Another writer takes the name after Open and before Commit; Commit must refuse with EEXIST, keep
// that writer's file and leave no temporary file of its own.
TEST(NoClobberFile, ANameTakenWhileWritingFailsAndLeavesNothingOfOurs)
{
    TempDir dir;
    const std::string path = dir.file("S.jpg");
    platform::AtomicFile file(path, platform::Publish::NoClobber);
    ASSERT_TRUE(file.Open());
    ASSERT_EQ(std::fputs("new picture", file.Stream()), 1);
    WriteFileBytes(path, "another program's picture");
    // errno is cleared first, so an EEXIST seen afterwards can only have been set by Commit.
    errno = 0;
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFileBytes(path), "another program's picture");
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string> { "S.jpg" });
}

// ---- reading ---------------------------------------------------------------------

TEST(ReadWholeFile, WithinTheLimit)
{
    TempDir dir;
    WriteFileBytes(dir.file("empty"), "");
    WriteFileBytes(dir.file("eight"), "12345678");
    WriteFileBytes(dir.file("nine"), "123456789");
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0777), 0);
    ASSERT_EQ(::symlink("nine", dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", dir.file("dangling").c_str()), 0);
    // With a limit of 8 bytes, a longer file yields its first 8 bytes together with TooLarge, so
    // the caller can tell that it was cut.
    const struct {
        const char* name;
        platform::ReadStatus status;
        std::string bytes;
    } cases[] = {
        { "missing", platform::ReadStatus::Missing, "" },
        { "empty", platform::ReadStatus::Ok, "" },
        { "eight", platform::ReadStatus::Ok, "12345678" }, // exactly the limit
        { "nine", platform::ReadStatus::TooLarge, "12345678" }, // one byte more: cut, and said so
        { "link", platform::ReadStatus::TooLarge, "12345678" },
        { "folder", platform::ReadStatus::Missing, "" },
        { "dangling", platform::ReadStatus::Missing, "" },
        { "eight/below-a-file", platform::ReadStatus::Failed, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::FileContents contents = platform::ReadWholeFile(dir.file(c.name), 8);
        EXPECT_EQ(contents.status, c.status);
        EXPECT_EQ(contents.bytes, c.bytes);
    }
}

} // namespace
