// The comment side file: its name, reading, atomic writing and deletion.
#include "store/Comments.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

using testsupport::FolderEntries;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// lstat does not follow a symbolic link, so a link counts as existing even when its target is
// gone.
bool Exists(const std::string& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0;
}

// Each test gets a fresh temporary folder in dir, removed when the test ends.
class CommentFiles : public ::testing::Test {
protected:
    TempDir dir;
    // The comment file path MakeCommentPath gives for this picture in the test folder, or "" when
    // it gives none.
    std::string Path(const std::string& picture) const
    {
        std::string path;
        store::MakeCommentPath(dir.path(), picture, &path);
        return path;
    }
};

} // namespace

// The rows show the rule: the last three characters of the name become "txt" whatever they are,
// and folder and name are joined with one slash without changing either, so "S.JPG" gives "S.txt",
// "abc" gives "txt" and "/f/" gives a double slash.
TEST(MakeCommentPath, Table)
{
    const struct {
        std::string folder, name, expected;
    } cases[] = {
        { "/f", "20240101120000.jpg", "/f/20240101120000.txt" },
        { "/f", "20240101120000-1.jpg", "/f/20240101120000-1.txt" },
        { "/f", "S.JPG", "/f/S.txt" },
        { "/f/", "a.jpg", "/f//a.txt" },
        { "/f", "\xFF q.jpg", "/f/\xFF q.txt" },
        { "/f", "abc", "/f/txt" },
        { "/f", "ab", "" }, // too short to carry an extension: no comment file
        { "", "", "" },
    };
    for (const auto& c : cases) {
        // Starts non-empty to show the output is always overwritten, with "" where no comment file
        // belongs to the name.
        std::string out = "previous";
        store::MakeCommentPath(c.folder, c.name, &out);
        EXPECT_EQ(out, c.expected) << c.folder << " + " << c.name;
    }
    // With a null output pointer the call returns without writing anything.
    store::MakeCommentPath("/f", "a.jpg", nullptr); // no output: nothing happens
}

TEST_F(CommentFiles, StoredAsTextAndOneZeroByte)
{
    const std::string path = Path("S.jpg");
    ASSERT_TRUE(store::WriteCommentFile(path, "abc"));
    // The file holds the text and one terminating zero byte, so "abc" is stored as 4 bytes.
    EXPECT_EQ(ReadFileBytes(path), std::string("abc\0", 4));
    EXPECT_EQ(store::ReadCommentForDisplay(path), "abc");
    EXPECT_EQ(store::ReadCommentForInput(path), "abc");
    // Only S.txt is left, so writing leaves no temporary file beside it.
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string> { "S.txt" });
}

TEST_F(CommentFiles, BytesAreKeptAsGiven)
{
    const std::string path = Path("S.jpg");
    // UTF-8, a byte that is not valid UTF-8, and a CR LF pair; none of them is converted on the
    // way to the file or back.
    const std::string text = "caf\xC3\xA9 \xFF line\r\nbreak";
    ASSERT_TRUE(store::WriteCommentFile(path, text));
    EXPECT_EQ(ReadFileBytes(path), text + std::string(1, '\0'));
    EXPECT_EQ(store::ReadCommentForInput(path), text);
}

// The rows show the two readers: for input the text ends at the first zero byte; for display the
// file's last byte is dropped and inner zeros stay, so "abc" shows as "ab" and "ab\0cd\0" as
// "ab\0cd".
TEST_F(CommentFiles, ReadingTable)
{
    const struct {
        const char* label;
        std::string bytes;
        std::string input, display;
    } cases[] = {
        { "zero bytes", "", "", "" },
        { "only the zero", std::string("\0", 1), "", "" },
        { "no zero byte", "abc", "abc", "ab" },
        { "zero inside", std::string("ab\0cd\0", 6), "ab", std::string("ab\0cd", 5) },
        // The longest comment the input box writes is drawn whole; a larger
        // foreign file is drawn from its first 128 KiB, never read whole.
        { "longest typed comment", std::string(32767 * 3, 'x') + std::string(1, '\0'),
            std::string(32767 * 3, 'x'), std::string(32767 * 3, 'x') },
        { "10 MB on one line", std::string(10 * 1000 * 1000, 'y'), std::string(10 * 1000 * 1000, 'y'),
            std::string(128 * 1024, 'y') },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Every row overwrites the same comment file.
        WriteFileBytes(Path("S.jpg"), c.bytes);
        // Compared with == inside EXPECT_TRUE so a failure does not print strings of up to ten
        // million bytes.
        EXPECT_TRUE(store::ReadCommentForInput(Path("S.jpg")) == c.input);
        EXPECT_TRUE(store::ReadCommentForDisplay(Path("S.jpg")) == c.display);
    }
}

TEST_F(CommentFiles, UnreadableMeansNoComment)
{
    // A folder under the name a comment file would have.
    ASSERT_EQ(::mkdir(dir.file("folder.txt").c_str(), 0777), 0);
    // A missing file, a folder and an empty path all read as no comment (nullopt), which differs
    // from an empty comment ("").
    for (const std::string& path : { Path("missing.jpg"), dir.file("folder.txt"), std::string() }) {
        EXPECT_EQ(store::ReadCommentForInput(path), std::nullopt) << path;
        EXPECT_EQ(store::ReadCommentForDisplay(path), std::nullopt) << path;
    }
}

TEST_F(CommentFiles, ReplacesTheOldComment)
{
    const std::string path = Path("S.jpg");
    // The old text is longer, so the new file must be shorter than the old one, not just overwrite
    // its start.
    ASSERT_TRUE(store::WriteCommentFile(path, "a much longer old comment"));
    ASSERT_TRUE(store::WriteCommentFile(path, "new"));
    EXPECT_EQ(ReadFileBytes(path), std::string("new\0", 4));
    // No temporary file is left after a replacement.
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string> { "S.txt" });
}

TEST_F(CommentFiles, ReplacingKeepsThePermissionBits)
{
    // A known umask makes the mode of a new file predictable: 0666 with 022 masked out is 0644.
    const mode_t mask = ::umask(022);
    const std::string path = Path("S.jpg");
    ASSERT_TRUE(store::WriteCommentFile(path, "first"));
    struct stat info { };
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u) << "a new comment file: 0666 less the umask";

    // Each mode differs from 0644 in owner, group or other bits; after a rewrite the file must
    // keep the mode it had, not get the new-file default.
    for (const mode_t mode : { 0600u, 0640u, 0604u }) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(store::WriteCommentFile(path, "again"));
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
    }
    ::umask(mask);
    // The umask is restored before this check, and the content is that of the last rewrite.
    EXPECT_EQ(ReadFileBytes(path), std::string("again\0", 6));
}

TEST_F(CommentFiles, FailedWriteKeepsTheOldFile)
{
    // A folder sits where the comment file D.txt would go.
    ASSERT_EQ(::mkdir(dir.file("D.txt").c_str(), 0777), 0);
    // A regular file that the next cases use as if it were a folder.
    WriteFileBytes(dir.file("plain"), "x");
    const struct {
        const char* label;
        std::string path;
    } cases[] = {
        { "no path (no picture shown)", "" },
        { "missing folder", dir.file("missing/S.txt") },
        { "folder is a regular file", dir.file("plain/S.txt") },
        { "name taken by a folder", dir.file("D.txt") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(store::WriteCommentFile(c.path, "text"));
    }
    // Only the two entries made above remain, so no failed write leaves a temporary file.
    EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string> { "D.txt", "plain" }));
}

TEST_F(CommentFiles, WriteErrorAtFlushKeepsTheOldFile)
{
    const std::string path = Path("S.jpg");
    ASSERT_TRUE(store::WriteCommentFile(path, "old"));
    // Starts true, so the later EXPECT_FALSE shows the call itself returned false.
    bool written = true;
    {
        // Files of this process may not grow past 100 bytes; SIGXFSZ ignored so
        // the write fails with EFBIG. Restored before any check.
        rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        // Without ignoring SIGXFSZ, a write past the limit would kill the test process instead of
        // failing with EFBIG.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old;
        // Only the soft limit is lowered, so the saved limits can be put back.
        limit.rlim_cur = 100;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // 1000 bytes are more than the 100-byte limit, so the write fails before the file is
        // complete.
        written = store::WriteCommentFile(path, std::string(1000, 'c'));
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
    EXPECT_FALSE(written);
    // The old comment survives the failed write byte for byte.
    EXPECT_EQ(ReadFileBytes(path), std::string("old\0", 4));
    // The partly written temporary file is gone as well.
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string> { "S.txt" });
}

// DeleteStoredPicture removes the picture and the comment file MakeCommentPath names for it, so
// B.JPG takes B.txt along.
TEST_F(CommentFiles, DeletePictureTakesItsCommentAlong)
{
    WriteFileBytes(dir.file("A.jpg"), "jpeg");
    WriteFileBytes(dir.file("B.JPG"), "jpeg");
    WriteFileBytes(dir.file("C.jpg"), "jpeg");
    ASSERT_TRUE(store::WriteCommentFile(Path("A.jpg"), "a"));
    ASSERT_TRUE(store::WriteCommentFile(Path("B.JPG"), "b"));
    ASSERT_TRUE(store::WriteCommentFile(Path("C.jpg"), "c"));

    store::DeleteStoredPicture(dir.path(), "A.jpg");
    store::DeleteStoredPicture(dir.path(), "B.JPG");
    EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string> { "C.jpg", "C.txt" }));

    // Failures are ignored: a picture without comment, one already gone, a folder.
    WriteFileBytes(dir.file("D.jpg"), "jpeg");
    // D.jpg has no comment file, yet the picture is still removed.
    store::DeleteStoredPicture(dir.path(), "D.jpg");
    // Neither the picture nor a comment exists; the call returns quietly.
    store::DeleteStoredPicture(dir.path(), "gone.jpg");
    // E.jpg is a folder, so removing it fails, yet its comment E.txt is deleted anyway.
    ASSERT_EQ(::mkdir(dir.file("E.jpg").c_str(), 0777), 0);
    ASSERT_TRUE(store::WriteCommentFile(Path("E.jpg"), "e"));
    store::DeleteStoredPicture(dir.path(), "E.jpg");
    EXPECT_TRUE(Exists(dir.file("E.jpg")));
    EXPECT_FALSE(Exists(dir.file("E.txt")));
    EXPECT_FALSE(Exists(dir.file("D.jpg")));
}

TEST_F(CommentFiles, DeleteCommentIgnoresFailures)
{
    const std::string path = Path("S.jpg");
    // A missing file and an empty path are both passed over without any error.
    store::DeleteCommentFile(path); // not there
    store::DeleteCommentFile("");
    ASSERT_TRUE(store::WriteCommentFile(path, "x"));
    store::DeleteCommentFile(path);
    EXPECT_FALSE(Exists(path));
}
