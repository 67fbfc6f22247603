// The program itself, as a user starts it: --help, a run on the virtual
// microscope that a logout (SIGTERM) ends with the shutdown sequence, a logout
// during start-up, and a second start while the first one shows its banner.
#include "tests/support/ProgramRun.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XWindows.h"

#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <utility>

using testsupport::WaitFor;

namespace {

const char* const kMainTitle = "Trelvix - v1.05";

// The program built here, started as ProgramRun.h says.
QProcess* StartProgram(const testsupport::TempDir& work, const QStringList& args,
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment(), const std::string& home = {})
{
    return testsupport::StartProgram(TRELVIX_EXE, work, args, std::move(env), home);
}

using testsupport::ErrorLog;

// The program's top-level windows on the test's X display.
using ScreenWindows = testsupport::XWindows;

class ProgramOnDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }
};

} // namespace

namespace {

// The program started with one option and no display at all.
std::unique_ptr<QProcess> StartWithoutDisplay(const testsupport::TempDir& work, const char* option)
{
    QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
    noDisplay.remove("DISPLAY");
    noDisplay.remove("WAYLAND_DISPLAY");
    return std::unique_ptr<QProcess>(StartProgram(work, { option }, noDisplay));
}

} // namespace

TEST(ProgramTest, HelpNeedsNoDisplayAndEnds)
{
    testsupport::TempDir work;
    std::unique_ptr<QProcess> program = StartWithoutDisplay(work, "--help");
    ASSERT_TRUE(program->waitForFinished(10000));
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_TRUE(program->readAllStandardOutput().contains("--virtual-camera[=LIST]"));
    EXPECT_TRUE(testsupport::FolderEntries(work.path()).empty()) << "no settings file for --help";
}

TEST(ProgramTest, VersionNeedsNoDisplayAndEnds)
{
    testsupport::TempDir work;
    std::unique_ptr<QProcess> program = StartWithoutDisplay(work, "--version");
    ASSERT_TRUE(program->waitForFinished(10000));
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_EQ(
        program->readAllStandardOutput().toStdString(), std::string("trelvix ") + TRELVIX_VERSION + "\n");
    EXPECT_TRUE(testsupport::FolderEntries(work.path()).empty()) << "no settings file for --version";
}

// A menu start (--in-config-folder) keeps Trelvix.ini in the settings folder,
// made with its parents when missing; a start from a terminal keeps the working
// folder.
struct SettingsFolderCase {
    const char* name;
    QStringList args;
    bool xdgConfigHome; // XDG_CONFIG_HOME set to <home>/xdg, else unset
    const char* iniFolder; // under the home folder; nullptr: the working folder
};

class SettingsFolderTest : public ::testing::TestWithParam<SettingsFolderCase> { };

TEST_P(SettingsFolderTest, TheSettingsFileGoesThere)
{
    const SettingsFolderCase& c = GetParam();
    testsupport::TempDir work;
    testsupport::TempDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("XDG_CONFIG_HOME");
    if (c.xdgConfigHome)
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.file("xdg")));
    std::unique_ptr<QProcess> program(StartProgram(work, c.args, env, home.path()));
    ASSERT_TRUE(program->waitForStarted(10000));
    EXPECT_FALSE(program->waitForFinished(5000)) << program->readAllStandardError().toStdString();
    program->terminate();
    ASSERT_TRUE(program->waitForFinished(10000));
    EXPECT_EQ(program->exitCode(), 0);

    const std::string folder = c.iniFolder ? home.file(c.iniFolder) : work.path();
    const std::string ini = testsupport::ReadFileBytes(folder + "/Trelvix.ini");
    EXPECT_NE(ini.find("Name=Korvix Q9"), std::string::npos) << folder;
    if (c.iniFolder) {
        EXPECT_TRUE(testsupport::FolderEntries(work.path()).empty()) << "nothing in the working folder";
    }
}

INSTANTIATE_TEST_SUITE_P(Program, SettingsFolderTest,
    ::testing::Values(SettingsFolderCase { "XdgConfigHome", { "--virtual-camera", "--in-config-folder" },
                          true, "xdg/trelvix" },
        SettingsFolderCase {
            "HomeConfig", { "--in-config-folder", "--virtual-camera" }, false, ".config/trelvix" },
        SettingsFolderCase { "WorkingFolder", { "--virtual-camera" }, true, nullptr }),
    [](const ::testing::TestParamInfo<SettingsFolderCase>& info) { return std::string(info.param.name); });

TEST(ProgramTest, AnUnknownArgumentIsRefused)
{
    testsupport::TempDir work;
    std::unique_ptr<QProcess> program(StartProgram(work, { "--camera=1" }));
    ASSERT_TRUE(program->waitForFinished(10000));
    EXPECT_EQ(program->exitCode(), 2);
    EXPECT_TRUE(program->readAllStandardError().contains("unknown argument"));
}

TEST(ProgramTest, ALogoutEndsItWithTheShutdownSequence)
{
    testsupport::TempDir work;
    std::unique_ptr<QProcess> program(StartProgram(work, { "--virtual-camera" }));
    ASSERT_TRUE(program->waitForStarted(10000));
    // Past the three-second banner, the video runs.
    EXPECT_FALSE(program->waitForFinished(5000)) << program->readAllStandardError().toStdString();
    program->terminate();
    ASSERT_TRUE(program->waitForFinished(10000));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
    const std::string ini = testsupport::ReadFileBytes(work.file("Trelvix.ini"));
    EXPECT_NE(ini.find("Name=Korvix Q9"), std::string::npos) << ini;
    EXPECT_NE(ini.find("[Brightness]"), std::string::npos) << ini;
}

// A logout while start-up still waits for the user (the banner, a start-up
// message) ends the program there, through the shutdown sequence.
struct EndDuringStartupCase {
    const char* name;
    bool otherInstance; // a window with the program's title is already there
    bool keepsSettings; // the default microscope had been started
};

class EndDuringStartupTest : public ProgramOnDisplayTest,
                             public ::testing::WithParamInterface<EndDuringStartupCase> { };

TEST_P(EndDuringStartupTest, ALogoutEndsTheProgram)
{
    // Another "instance": the program starts its device, then says so and waits.
    QWidget other;
    if (GetParam().otherInstance) {
        other.setWindowTitle(QString::fromUtf8(kMainTitle));
        other.show();
        ASSERT_TRUE(WaitFor([&] { return other.isVisible(); }));
    }
    testsupport::TempDir work;
    std::unique_ptr<QProcess> program(StartProgram(work, { "--virtual-camera" }));
    ASSERT_TRUE(program->waitForStarted(10000));
    ErrorLog log(*program);
    ScreenWindows display;
    if (GetParam().otherInstance) {
        ASSERT_TRUE(log.WaitFor("message box: The program has already been running!", 30000))
            << log.Text().data();
    } else {
        ASSERT_TRUE(WaitFor([&] { return display.HasWindow(program->processId(), nullptr, true); }, 30000))
            << "the banner shows";
        ASSERT_FALSE(display.HasWindow(program->processId(), kMainTitle, true)) << "still in the banner";
    }

    program->terminate();
    ASSERT_TRUE(program->waitForFinished(20000)) << "the program does not end: " << log.Text().data();
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
    if (!GetParam().otherInstance) {
        EXPECT_FALSE(log.Has("message box:")) << log.Text().data();
    }
    const std::string ini = testsupport::ReadFileBytes(work.file("Trelvix.ini"));
    if (GetParam().keepsSettings) {
        EXPECT_NE(ini.find("Name=Korvix Q9"), std::string::npos) << ini;
    } else {
        EXPECT_TRUE(ini.empty()) << "no device was started, nothing is written:\n" << ini;
    }
}

INSTANTIATE_TEST_SUITE_P(Program, EndDuringStartupTest,
    ::testing::Values(EndDuringStartupCase { "DuringTheBanner", false, false },
        EndDuringStartupCase { "DuringAStartupMessage", true, true }),
    [](const auto& info) { return std::string(info.param.name); });

// A double click on the launcher: the second start comes while the first one still
// shows its banner. The second finds the first (its main window exists, hidden and
// titled, from start-up on), says so and ends; the first goes on.
TEST_F(ProgramOnDisplayTest, ASecondStartDuringTheBannerSaysSoAndEnds)
{
    testsupport::TempDir work;
    std::unique_ptr<QProcess> first(StartProgram(work, { "--virtual-camera" }));
    ASSERT_TRUE(first->waitForStarted(10000));
    ErrorLog firstLog(*first);
    ScreenWindows display;
    ASSERT_TRUE(WaitFor([&] { return display.HasWindow(first->processId(), nullptr, true); }, 30000))
        << "the first start shows its banner: " << firstLog.Text().data();
    EXPECT_TRUE(display.HasWindow(first->processId(), kMainTitle, false)) << "the main window exists, hidden";
    EXPECT_FALSE(display.HasWindow(first->processId(), kMainTitle, true))
        << "and does not show before the banner ends";

    testsupport::TempDir secondWork;
    std::unique_ptr<QProcess> second(StartProgram(secondWork, { "--virtual-camera" }));
    ASSERT_TRUE(second->waitForStarted(10000));
    ErrorLog secondLog(*second);
    ASSERT_TRUE(secondLog.WaitFor("message box: The program has already been running!", 30000))
        << secondLog.Text().data();
    EXPECT_EQ(secondLog.Text().count("message box:"), 1) << secondLog.Text().data();

    // OK (the close box) ends the second start.
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const ScreenWindows::Window& w : display.WindowsOf(second->processId()))
                if (w.viewable)
                    display.AskToClose(w.id);
            return second->waitForFinished(200);
        },
        20000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);

    // The first shows its main window after the banner and runs until a logout.
    ASSERT_TRUE(WaitFor([&] { return display.HasWindow(first->processId(), kMainTitle, true); }, 30000))
        << firstLog.Text().data();
    EXPECT_FALSE(firstLog.Has("message box:"))
        << "the first start does not find itself: " << firstLog.Text().data();
    EXPECT_EQ(first->state(), QProcess::Running);
    first->terminate();
    ASSERT_TRUE(first->waitForFinished(20000));
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_NE(testsupport::ReadFileBytes(work.file("Trelvix.ini")).find("Name=Korvix Q9"), std::string::npos);
}
