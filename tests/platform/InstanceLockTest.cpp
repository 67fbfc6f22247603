// The per-user, per-session instance lock: one holder at a time, given up when its
// holder ends (also by a crash), never through a link or onto what is not a file of
// the user's, in a folder nobody else may write.
#include "platform/InstanceLock.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::InstanceLock;
using testsupport::TempDir;
using State = InstanceLock::State;

namespace {

// Sets an environment variable (nullptr: unsets it) for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

platform::UniqueFd OpenFolder(const std::string& path)
{
    return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Whether two descriptors are the same file.
bool SameFile(int a, const std::string& path)
{
    struct stat sa { };
    struct stat sb { };
    return ::fstat(a, &sa) == 0 && ::stat(path.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev
        && sa.st_ino == sb.st_ino;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

bool Exists(const std::string& path) { return ModeOf(path) != 0; }

// A child process that takes the lock and holds it until killed.
class ChildHolder {
public:
    ChildHolder(const std::string& folder, const std::string& name)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            const platform::UniqueFd dir = OpenFolder(folder);
            const InstanceLock lock = InstanceLock::TakeAt(dir.get(), name);
            const char held = lock.state() == State::Held ? 'y' : 'n';
            if (::write(ready[1], &held, 1) != 1)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char held = 'n';
        m_held = m_pid > 0 && ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    ~ChildHolder() { Crash(); }
    ChildHolder(const ChildHolder&) = delete;
    ChildHolder& operator=(const ChildHolder&) = delete;

    bool Held() const { return m_held; }
    // Ends the child as a crash would: no code of its own runs.
    void Crash()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_held = false;
};

} // namespace

// ---- the name ------------------------------------------------------------------

struct NameCase {
    const char* label;
    const char* wayland;
    const char* display;
    const char* session; // the name's part after the user's id, "" for none
};

class InstanceLockNameTest : public ::testing::TestWithParam<NameCase> { };

TEST_P(InstanceLockNameTest, NamesTheUserAndTheSession)
{
    const NameCase& c = GetParam();
    const ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    const ScopedEnv display("DISPLAY", c.display);
    std::string expected = "trelvix-" + std::to_string(::geteuid());
    if (*c.session)
        expected += std::string("-") + c.session;
    EXPECT_EQ(platform::InstanceLockName(), expected + ".lock");
}

INSTANTIATE_TEST_SUITE_P(Sessions, InstanceLockNameTest,
    ::testing::Values(NameCase { "X11", nullptr, ":0", "_0" },
        NameCase { "Wayland", "wayland-1", nullptr, "wayland-1" },
        // Xwayland's programs of a Wayland session belong to that session.
        NameCase { "WaylandWithXwayland", "wayland-0", ":1", "wayland-0" },
        NameCase { "EmptyWaylandDisplay", "", ":2.0", "_2.0" },
        NameCase { "SocketPath", "/run/user/5/wayland-3", nullptr, "_run_user_5_wayland-3" },
        NameCase { "Dots", "..", nullptr, ".." }, NameCase { "NoDisplay", nullptr, nullptr, "" }),
    [](const auto& info) { return std::string(info.param.label); });

// ---- holding ---------------------------------------------------------------------

TEST(InstanceLockTest, OneHolderAtATimeInTheSameProcessToo)
{
    TempDir dir;
    const platform::UniqueFd folder = OpenFolder(dir.path());
    InstanceLock first = InstanceLock::TakeAt(folder.get(), "session.lock");
    ASSERT_EQ(first.state(), State::Held) << std::strerror(first.error());
    EXPECT_EQ(ModeOf(dir.file("session.lock")) & 07777, 0600u);

    EXPECT_EQ(InstanceLock::TakeAt(folder.get(), "session.lock").state(), State::HeldElsewhere);
    EXPECT_EQ(InstanceLock::TakeAt(folder.get(), "other-session.lock").state(), State::Held)
        << "another session has a lock of its own";

    // A move hands the lock on; only the end of the last owner gives it up.
    InstanceLock moved = std::move(first);
    EXPECT_EQ(first.state(), State::Unavailable);
    EXPECT_EQ(InstanceLock::TakeAt(folder.get(), "session.lock").state(), State::HeldElsewhere);
    moved.Release();
    EXPECT_EQ(InstanceLock::TakeAt(folder.get(), "session.lock").state(), State::Held);
    EXPECT_TRUE(Exists(dir.file("session.lock"))) << "the file stays";
}

TEST(InstanceLockTest, AnotherProcessHoldsItUntilItEndsEvenByACrash)
{
    TempDir dir;
    const platform::UniqueFd folder = OpenFolder(dir.path());
    ChildHolder child(dir.path(), "session.lock");
    ASSERT_TRUE(child.Held());

    const InstanceLock refused = InstanceLock::TakeAt(folder.get(), "session.lock");
    EXPECT_EQ(refused.state(), State::HeldElsewhere);

    child.Crash();
    EXPECT_EQ(InstanceLock::TakeAt(folder.get(), "session.lock").state(), State::Held)
        << "a crashed holder leaves nothing behind that blocks a start";
}

TEST(InstanceLockTest, TheLockIsNotHandedToProgramsTheHolderStarts)
{
    TempDir dir;
    const platform::UniqueFd folder = OpenFolder(dir.path());
    const InstanceLock lock = InstanceLock::TakeAt(folder.get(), "session.lock");
    ASSERT_EQ(lock.state(), State::Held);
    // A program started by the holder has no descriptor of the lock file, so it
    // cannot keep the lock alive after the holder has ended.
    const std::string fds = testsupport::CommandOutput("sh -c 'ls -l /proc/$$/fd' 2>/dev/null");
    EXPECT_NE(fds.find("/dev/null"), std::string::npos) << "the listing works: " << fds;
    EXPECT_EQ(fds.find(dir.file("session.lock")), std::string::npos) << fds;
}

// What holds the lock file's name beforehand, and how a take answers.
struct HolderCase {
    const char* label;
    std::function<void(const TempDir&)> make;
    State state;
    int error;
};

class InstanceLockNameHeldTest : public ::testing::TestWithParam<HolderCase> { };

TEST_P(InstanceLockNameHeldTest, OnlyARegularFileOfTheUsersIsLocked)
{
    const HolderCase& c = GetParam();
    TempDir dir;
    c.make(dir);
    if (::testing::Test::IsSkipped())
        return;
    const mode_t before = ModeOf(dir.file("session.lock"));
    const std::string targetBefore = testsupport::ReadFileBytes(dir.file("target"));
    const platform::UniqueFd folder = OpenFolder(dir.path());

    // A FIFO at the name would block an open without O_NONBLOCK: a child keeps a
    // hang from taking the test with it.
    std::optional<bool> answered = testsupport::RunInChild([&] {
        const InstanceLock lock = InstanceLock::TakeAt(folder.get(), "session.lock");
        return lock.state() == c.state && (c.state != State::Unavailable || lock.error() == c.error);
    });
    ASSERT_TRUE(answered.has_value()) << "the take did not come back";
    EXPECT_TRUE(*answered);
    if (before != 0) {
        EXPECT_EQ(ModeOf(dir.file("session.lock")), before) << "what held the name is as it was";
    }
    EXPECT_EQ(testsupport::ReadFileBytes(dir.file("target")), targetBefore);
    EXPECT_EQ(Exists(dir.file("missing")), false) << "no link was followed to make a file";
}

INSTANTIATE_TEST_SUITE_P(Holders, InstanceLockNameHeldTest,
    ::testing::Values(HolderCase { "Nothing", [](const TempDir&) {}, State::Held, 0 },
        HolderCase { "AFileOfOurs",
            [](const TempDir& d) { testsupport::WriteFileBytes(d.file("session.lock"), "kept"); },
            State::Held, 0 },
        HolderCase { "ALinkToAFile",
            [](const TempDir& d) {
                testsupport::WriteFileBytes(d.file("target"), "the user's");
                ASSERT_EQ(::symlink("target", d.file("session.lock").c_str()), 0);
            },
            State::Unavailable, ELOOP },
        HolderCase { "ALinkToNothing",
            [](const TempDir& d) { ASSERT_EQ(::symlink("missing", d.file("session.lock").c_str()), 0); },
            State::Unavailable, ELOOP },
        HolderCase { "AFifo",
            [](const TempDir& d) { ASSERT_EQ(::mkfifo(d.file("session.lock").c_str(), 0600), 0); },
            State::Unavailable, EINVAL },
        HolderCase { "AFolder",
            [](const TempDir& d) { ASSERT_EQ(::mkdir(d.file("session.lock").c_str(), 0700), 0); },
            State::Unavailable, EINVAL },
        HolderCase { "AnotherUsersFile",
            [](const TempDir& d) {
                testsupport::WriteFileBytes(d.file("session.lock"), "");
                if (::chown(d.file("session.lock").c_str(), 65534, 65534) != 0)
                    GTEST_SKIP() << "giving a file away needs root";
            },
            State::Unavailable, EPERM }),
    [](const auto& info) { return std::string(info.param.label); });

// ---- the folder --------------------------------------------------------------------

// XDG_RUNTIME_DIR as a session may (mis)set it, and which folder is used.
struct FolderCase {
    const char* label;
    // Makes what XDG_RUNTIME_DIR names under the test's folder; returns its value
    // (nullopt: unset).
    std::function<std::optional<std::string>(const TempDir&)> runtime;
    bool usesRuntime; // else the fallback folder
    bool needsRoot = false; // to give a folder to another user
};

class InstanceLockFolderTest : public ::testing::TestWithParam<FolderCase> { };

TEST_P(InstanceLockFolderTest, TheRuntimeFolderOnlyWhenItIsTheUsersAlone)
{
    const FolderCase& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "giving a folder away needs root";
    TempDir dir;
    const std::string base = dir.file("tmp");
    ASSERT_EQ(::mkdir(base.c_str(), 01777), 0);
    const std::optional<std::string> value = c.runtime(dir);
    const ScopedEnv runtime("XDG_RUNTIME_DIR", value ? value->c_str() : nullptr);
    const std::string fallback = base + "/trelvix-" + std::to_string(::geteuid());

    const platform::UniqueFd folder = platform::OpenInstanceLockFolder(base);
    ASSERT_TRUE(folder.valid()) << std::strerror(errno);
    if (c.usesRuntime) {
        EXPECT_TRUE(SameFile(folder.get(), *value));
        EXPECT_FALSE(Exists(fallback));
    } else {
        EXPECT_TRUE(SameFile(folder.get(), fallback));
        EXPECT_EQ(ModeOf(fallback), S_IFDIR | 0700);
    }

    // Two takes through the folder meet at one lock.
    const InstanceLock first = InstanceLock::Take(base);
    ASSERT_EQ(first.state(), State::Held) << std::strerror(first.error());
    EXPECT_EQ(InstanceLock::Take(base).state(), State::HeldElsewhere);
}

std::optional<std::string> Folder(const TempDir& d, mode_t mode, bool giveAway = false)
{
    const std::string path = d.file("run");
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    if (giveAway) {
        EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    return path;
}

INSTANTIATE_TEST_SUITE_P(RuntimeFolders, InstanceLockFolderTest,
    ::testing::Values(FolderCase { "Private", [](const TempDir& d) { return Folder(d, 0700); }, true },
        FolderCase { "ReadableByOthers", [](const TempDir& d) { return Folder(d, 0755); }, true },
        FolderCase { "Unset", [](const TempDir&) { return std::nullopt; }, false },
        FolderCase { "Empty", [](const TempDir&) { return std::string(); }, false },
        FolderCase { "Relative", [](const TempDir&) { return std::string("run"); }, false },
        FolderCase { "Missing", [](const TempDir& d) { return d.file("gone"); }, false },
        FolderCase { "AFile",
            [](const TempDir& d) {
                testsupport::WriteFileBytes(d.file("run"), "");
                return d.file("run");
            },
            false },
        FolderCase { "WritableByOthers", [](const TempDir& d) { return Folder(d, 0777); }, false },
        FolderCase { "AnotherUsers", [](const TempDir& d) { return Folder(d, 0700, true); }, false, true }),
    [](const auto& info) { return std::string(info.param.label); });

TEST(InstanceLockFallbackTest, OnlyTheUsersOwnRealFolderIsUsed)
{
    TempDir dir;
    const ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const std::string base = dir.path();
    const std::string fallback = base + "/trelvix-" + std::to_string(::geteuid());

    // A link put there by someone else is not followed into its target.
    ASSERT_EQ(::mkdir(dir.file("elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("elsewhere", fallback.c_str()), 0);
    EXPECT_FALSE(platform::OpenInstanceLockFolder(base).valid());
    EXPECT_EQ(InstanceLock::Take(base).state(), State::Unavailable);
    EXPECT_TRUE(testsupport::FolderEntries(dir.file("elsewhere")).empty());
    ASSERT_EQ(::unlink(fallback.c_str()), 0);

    // Our own folder that others could enter is closed to them.
    ASSERT_EQ(::mkdir(fallback.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(fallback.c_str(), 0777), 0);
    EXPECT_TRUE(platform::OpenInstanceLockFolder(base).valid());
    EXPECT_EQ(ModeOf(fallback), S_IFDIR | 0700);

    // Another user's folder is not used.
    if (::chown(fallback.c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "giving a folder away needs root";
    errno = 0;
    EXPECT_FALSE(platform::OpenInstanceLockFolder(base).valid());
    EXPECT_EQ(errno, EPERM);
}
