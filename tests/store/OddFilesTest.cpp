// Settings and side files as people's tools leave them: a FIFO where a file should
// be, a read-only file, a symbolic link, a byte-order mark, temporary files of ours
// that a killed run left behind, a comment longer than an edit takes by default.
// Each row leaves a folder so, then does what the program does with it (through
// the settings file, comment and listing code, all over platform/Files.h) and
// checks that nothing waited, nothing of the user's was clobbered and what had to
// be written was.
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Prompts.h"
#include "store/Comments.h"
#include "store/ImageList.h"
#include "store/InputDlg.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::GetPrivateProfileString;
using platform::WritePrivateProfileString;
using testsupport::ChildUser;
using testsupport::FolderEntries;
using testsupport::ReadFileBytes;
using testsupport::RunInChild;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

struct Folder {
    TempDir dir;
    mutable platform::UniqueFd writing; // a lock held as a writer holds it
    std::string ini() const { return dir.file("Trelvix.ini"); }
    std::string comment() const { return dir.file("20240101120000.txt"); }
};

mode_t ModeOf(const std::string& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

std::string LinkTarget(const std::string& path)
{
    char target[256] = {};
    return ::readlink(path.c_str(), target, sizeof target - 1) < 0 ? std::string() : std::string(target);
}

// Sets the time of path (not of a link's target) to hours ago.
void MakeOld(const std::string& path, int hours)
{
    const timespec times[2]
        = { { std::time(nullptr) - hours * 3600, 0 }, { std::time(nullptr) - hours * 3600, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Temporary files of ours that a run killed two hours ago or just now left, one
// of a write going on now (locked, as its writer holds it), and names, links and
// folders that only look like ours. Returns what must be left of them.
std::vector<std::string> LeaveTempFiles(const Folder& f, const std::vector<std::string>& stale)
{
    for (const std::string& name : stale) {
        WriteFileBytes(f.dir.file(name), "half");
        MakeOld(f.dir.file(name), 2);
    }
    // Killed a moment ago: nobody holds it, young as it is.
    WriteFileBytes(f.dir.file(".20240101120000.jpg.Jst9Kd.part"), "half a picture");
    const std::vector<std::string> kept = {
        ".Trelvix.ini.Qq11Ww.part", // a write going on now
        ".20240101120000.txt.Ab12C.part", // five characters
        ".20240101120000.txt.Ab-2Cd.part", // not a letter or digit
        "20240101120000.txt.Ab12Cd.part", // not hidden
        ".notes.Ab12Cd", // the earlier naming, but of another file
        ".folder.Ab12Cd.part",
        ".link.Ab12Cd.part",
        "Trelvix.ini",
        "notes",
    };
    WriteFileBytes(f.dir.file(".Trelvix.ini.Qq11Ww.part"), "half");
    MakeOld(f.dir.file(".Trelvix.ini.Qq11Ww.part"), 2); // a write held up for hours is still going on
    f.writing.reset(::open(f.dir.file(".Trelvix.ini.Qq11Ww.part").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(::flock(f.writing.get(), LOCK_EX | LOCK_NB), 0);
    for (const char* name : { ".20240101120000.txt.Ab12C.part", ".20240101120000.txt.Ab-2Cd.part",
             "20240101120000.txt.Ab12Cd.part", ".notes.Ab12Cd", "notes" }) {
        WriteFileBytes(f.dir.file(name), "the user's");
        MakeOld(f.dir.file(name), 2);
    }
    EXPECT_EQ(::mkdir(f.dir.file(".folder.Ab12Cd.part").c_str(), 0777), 0);
    MakeOld(f.dir.file(".folder.Ab12Cd.part"), 2);
    EXPECT_EQ(::symlink("notes", f.dir.file(".link.Ab12Cd.part").c_str()), 0);
    MakeOld(f.dir.file(".link.Ab12Cd.part"), 2);
    WriteFileBytes(f.ini(), "[CAPTURE]\nSAVE_FOLDER=/a\n");
    return kept;
}

std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

struct OddFileCase {
    const char* name;
    std::function<void(const Folder&)> leave; // how a person's tool left the folder
    std::function<void(const Folder&)> program; // what the program does with it, and what must hold
};

void PrintTo(const OddFileCase& c, std::ostream* os) { *os << c.name; }

class OddFiles : public ::testing::TestWithParam<OddFileCase> {
protected:
    void TearDown() override { prompts::ClearScript(); }
};

TEST_P(OddFiles, AreNeverWaitedOnOrClobbered)
{
    Folder folder;
    GetParam().leave(folder);
    GetParam().program(folder);
}

const std::string kBom = "\xEF\xBB\xBF";

const OddFileCase kCases[] = {
    // A FIFO where the settings file should be: reading at start-up would wait for
    // a writer for ever. It reads as missing, and is not replaced.
    { "SettingsFileIsAFifo", [](const Folder& f) { ASSERT_EQ(::mkfifo(f.ini().c_str(), 0644), 0); },
        [](const Folder& f) {
            const std::string path = f.ini();
            EXPECT_EQ(RunInChild([path] {
                return GetPrivateProfileString("CAPTURE", "SAVE_FOLDER", "default", 1024, path) == "default"
                    && !WritePrivateProfileString("CAPTURE", "SAVE_FOLDER", "/b", path);
            }),
                true);
            EXPECT_TRUE(S_ISFIFO(ModeOf(path)));
            EXPECT_EQ(FolderEntries(f.dir.path()), std::vector<std::string> { "Trelvix.ini" });
        } },
    { "CommentFileIsAFifo", [](const Folder& f) { ASSERT_EQ(::mkfifo(f.comment().c_str(), 0644), 0); },
        [](const Folder& f) {
            const std::string path = f.comment();
            EXPECT_EQ(RunInChild([path] {
                return !store::ReadCommentForDisplay(path) && !store::ReadCommentForInput(path)
                    && !store::WriteCommentFile(path, "text");
            }),
                true);
            EXPECT_TRUE(S_ISFIFO(ModeOf(path)));
        } },

    // A read-only file: the rename that replaces a file needs no write permission
    // on it, but the user said no. Refused for root by its mode bits, and for an
    // ordinary user by the permission check, even in a folder anyone may write.
    { "SettingsFileIsReadOnly",
        [](const Folder& f) {
            WriteFileBytes(f.ini(), "[CAPTURE]\nSAVE_FOLDER=/a\n");
            ASSERT_EQ(::chmod(f.ini().c_str(), 0444), 0);
        },
        [](const Folder& f) {
            const std::string path = f.ini();
            EXPECT_FALSE(WritePrivateProfileString("CAPTURE", "SAVE_FOLDER", "/b", path));
            ASSERT_EQ(::chmod(f.dir.path().c_str(), 0777), 0);
            EXPECT_EQ(
                RunInChild([path] { return WritePrivateProfileString("CAPTURE", "SAVE_FOLDER", "/b", path); },
                    ChildUser::Ordinary),
                false);
            EXPECT_EQ(ReadFileBytes(path), "[CAPTURE]\nSAVE_FOLDER=/a\n");
            EXPECT_EQ(ModeOf(path) & 07777, 0444u);
            EXPECT_EQ(FolderEntries(f.dir.path()), std::vector<std::string> { "Trelvix.ini" });
            // Writable again, it is written.
            ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
            EXPECT_TRUE(WritePrivateProfileString("CAPTURE", "SAVE_FOLDER", "/b", path));
            EXPECT_EQ(ReadFileBytes(path), "[CAPTURE]\nSAVE_FOLDER=/b\n");
        } },
    { "CommentFileIsReadOnly",
        [](const Folder& f) {
            WriteFileBytes(f.comment(), std::string("kept\0", 5));
            ASSERT_EQ(::chmod(f.comment().c_str(), 0400), 0);
        },
        [](const Folder& f) {
            EXPECT_EQ(store::ReadCommentForInput(f.comment()), "kept");
            EXPECT_FALSE(store::WriteCommentFile(f.comment(), "changed"));
            EXPECT_EQ(ReadFileBytes(f.comment()), std::string("kept\0", 5));
            EXPECT_EQ(ModeOf(f.comment()) & 07777, 0400u);
        } },

    // A symbolic link to a file in another folder: the target is replaced, in its
    // own folder and with its own mode, and the link stays as the user made it.
    { "SettingsFileIsALink",
        [](const Folder& f) {
            ASSERT_EQ(::mkdir(f.dir.file("conf").c_str(), 0755), 0);
            WriteFileBytes(f.dir.file("conf/real.ini"), "[CAPTURE]\nSAVE_FOLDER=/a\n");
            ASSERT_EQ(::chmod(f.dir.file("conf/real.ini").c_str(), 0640), 0);
            ASSERT_EQ(::symlink("conf/real.ini", f.ini().c_str()), 0);
        },
        [](const Folder& f) {
            EXPECT_EQ(GetPrivateProfileString("CAPTURE", "SAVE_FOLDER", "", 1024, f.ini()), "/a");
            EXPECT_TRUE(WritePrivateProfileString("CAPTURE", "SAVE_FOLDER", "/b", f.ini()));
            EXPECT_TRUE(S_ISLNK(ModeOf(f.ini())));
            EXPECT_EQ(LinkTarget(f.ini()), "conf/real.ini");
            EXPECT_EQ(ReadFileBytes(f.dir.file("conf/real.ini")), "[CAPTURE]\nSAVE_FOLDER=/b\n");
            EXPECT_EQ(ModeOf(f.dir.file("conf/real.ini")) & 07777, 0640u);
            EXPECT_EQ(FolderEntries(f.dir.file("conf")), std::vector<std::string> { "real.ini" });
            EXPECT_EQ(FolderEntries(f.dir.path()), (std::vector<std::string> { "Trelvix.ini", "conf" }));
        } },
    { "CommentFileIsALinkToALinkInAFolderAbove",
        [](const Folder& f) {
            ASSERT_EQ(::mkdir(f.dir.file("pictures").c_str(), 0755), 0);
            WriteFileBytes(f.dir.file("notes.txt"), std::string("old\0", 4));
            ASSERT_EQ(::symlink("notes.txt", f.dir.file("latest.txt").c_str()), 0);
            ASSERT_EQ(::symlink("../latest.txt", f.dir.file("pictures/S.txt").c_str()), 0);
        },
        [](const Folder& f) {
            const std::string path = f.dir.file("pictures/S.txt");
            EXPECT_TRUE(store::WriteCommentFile(path, "new"));
            EXPECT_EQ(store::ReadCommentForInput(path), "new");
            EXPECT_EQ(LinkTarget(path), "../latest.txt");
            EXPECT_EQ(LinkTarget(f.dir.file("latest.txt")), "notes.txt");
            EXPECT_EQ(ReadFileBytes(f.dir.file("notes.txt")), std::string("new\0", 4));
            EXPECT_EQ(FolderEntries(f.dir.path()),
                (std::vector<std::string> { "latest.txt", "notes.txt", "pictures" }));
        } },
    { "LinkToNothingGetsItsTargetMade",
        [](const Folder& f) { ASSERT_EQ(::symlink("made-later.ini", f.ini().c_str()), 0); },
        [](const Folder& f) {
            EXPECT_TRUE(WritePrivateProfileString("CAPTURE", "TITLE_BAR", "TRUE", f.ini()));
            EXPECT_TRUE(S_ISLNK(ModeOf(f.ini())));
            EXPECT_EQ(ReadFileBytes(f.dir.file("made-later.ini")), "[CAPTURE]\nTITLE_BAR=TRUE\n");
        } },

    // A UTF-8 byte-order mark in front of the first section (Notepad writes one):
    // the section is found, and a write neither adds a second one nor drops the mark.
    { "ByteOrderMarkBeforeTheFirstSection",
        [](const Folder& f) { WriteFileBytes(f.ini(), kBom + "[CAPTURE]\r\nSAVE_FOLDER=/a\r\n"); },
        [](const Folder& f) {
            EXPECT_EQ(GetPrivateProfileString("CAPTURE", "SAVE_FOLDER", "", 1024, f.ini()), "/a");
            EXPECT_TRUE(WritePrivateProfileString("CAPTURE", "SAVE_FOLDER", "/b", f.ini()));
            EXPECT_TRUE(WritePrivateProfileString("CAPTURE", "TITLE_BAR", "TRUE", f.ini()));
            EXPECT_EQ(ReadFileBytes(f.ini()), kBom + "[CAPTURE]\r\nSAVE_FOLDER=/b\r\nTITLE_BAR=TRUE\r\n");
        } },
    { "ByteOrderMarkAlone", [](const Folder& f) { WriteFileBytes(f.ini(), kBom); },
        [](const Folder& f) {
            EXPECT_TRUE(WritePrivateProfileString("CAPTURE", "TITLE_BAR", "TRUE", f.ini()));
            EXPECT_EQ(ReadFileBytes(f.ini()), kBom + "[CAPTURE]\nTITLE_BAR=TRUE\n");
        } },

    // Temporary files of ours left by a run that was killed while writing: the
    // stale ones go when the settings are next written (also those of the
    // settings writer's earlier naming) or the folder is next listed; nothing
    // else does.
    { "StaleTemporaryFilesWhenTheSettingsAreWritten", [](const Folder&) {},
        [](const Folder& f) {
            const std::vector<std::string> kept = LeaveTempFiles(
                f, { ".Trelvix.ini.Ab12Cd.part", ".Trelvix.ini.x1Y2z3", ".20240101120000.txt.Zz99Yy.part" });
            EXPECT_TRUE(WritePrivateProfileString("CAPTURE", "SAVE_FOLDER", "/b", f.ini()));
            EXPECT_EQ(FolderEntries(f.dir.path()), Sorted(kept));
        } },
    { "StaleTemporaryFilesWhenTheFolderIsListed", [](const Folder&) {},
        [](const Folder& f) {
            std::vector<std::string> kept = LeaveTempFiles(f,
                { ".20240101120000.jpg.Ab12Cd.part", ".trelvix.Zz99Yy.part",
                    ".20240101120000.txt.Zz99Yy.part" });
            kept.push_back(".Trelvix.ini.x1Y2z3"); // only the settings writer knows its earlier naming
            WriteFileBytes(f.dir.file(".Trelvix.ini.x1Y2z3"), "half");
            MakeOld(f.dir.file(".Trelvix.ini.x1Y2z3"), 2);
            WriteFileBytes(f.dir.file("20240101120000.jpg"), "picture");
            kept.push_back("20240101120000.jpg");
            EXPECT_EQ(store::ListImages(f.dir.path()), std::vector<std::string> { "20240101120000.jpg" });
            EXPECT_EQ(FolderEntries(f.dir.path()), Sorted(kept));
        } },

    // A write under way while the folder is listed and the settings written:
    // its temporary file stays, young or old, and is put in place after.
    { "TemporaryFileOfAWriteUnderWay", [](const Folder&) {},
        [](const Folder& f) {
            platform::AtomicFile file(f.dir.file("20240101120000.jpg"), platform::Publish::NoClobber);
            ASSERT_TRUE(file.Open());
            ASSERT_EQ(std::fputs("picture", file.Stream()), 1);
            MakeOld(file.TempPath(), 2);
            EXPECT_EQ(store::ListImages(f.dir.path()), std::vector<std::string> {});
            EXPECT_TRUE(WritePrivateProfileString("CAPTURE", "SAVE_FOLDER", "/b", f.ini()));
            ASSERT_TRUE(file.Commit()) << std::strerror(errno);
            EXPECT_EQ(ReadFileBytes(f.dir.file("20240101120000.jpg")), "picture");
            EXPECT_EQ(FolderEntries(f.dir.path()), Sorted({ "20240101120000.jpg", "Trelvix.ini" }));
        } },

    // A comment longer than a single-line edit takes by default (32767
    // characters), confirmed unchanged: written back byte for byte.
    { "CommentLongerThanTheEditsDefaultLimit",
        [](const Folder& f) {
            std::string text;
            for (int i = 0; i < 40000; ++i)
                text += (i % 7 == 0) ? "\xC3\xBC" : "w";
            WriteFileBytes(f.comment(), text + std::string(1, '\0'));
        },
        [](const Folder& f) {
            const std::string before = ReadFileBytes(f.comment());
            const std::optional<std::string> text = store::ReadCommentForInput(f.comment());
            ASSERT_TRUE(text);
            CInputDlg dlg;
            dlg.m_comment = QString::fromLocal8Bit(text->c_str(), static_cast<int>(text->size()));
            ASSERT_EQ(dlg.m_comment.size(), 40000);
            prompts::SetScript([](const prompts::Prompt& prompt, QString*) {
                QTest::mouseClick(prompt.dialog->findChild<QPushButton*>("1"), Qt::LeftButton);
                return prompt.dialog->result();
            });
            ASSERT_EQ(dlg.DoModal(), 1);
            EXPECT_EQ(dlg.m_comment.size(), 40000);
            ASSERT_TRUE(store::WriteCommentFile(f.comment(), dlg.m_comment.toLocal8Bit().toStdString()));
            const std::string after = ReadFileBytes(f.comment());
            EXPECT_EQ(after.size(), before.size());
            EXPECT_TRUE(after == before) << "the comment file changed";
        } },
};

INSTANTIATE_TEST_SUITE_P(AsToolsLeaveThem, OddFiles, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<OddFileCase>& info) { return std::string(info.param.name); });

} // namespace
