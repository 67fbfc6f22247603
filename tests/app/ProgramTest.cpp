// The program itself, as a user starts it: --help, a run on the virtual
// microscope that a logout (SIGTERM) ends with the shutdown sequence, a logout
// during start-up, and a second start while the first one shows its banner.
#include "tests/support/ProgramRun.h"
#include "tests/support/TestSupport.h"

#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QWidget>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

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

// The program's top-level windows on the X display, as a window manager sees them.
class ScreenWindows {
public:
    struct Window {
        xcb_window_t id;
        std::string title;
        bool viewable;
    };

    ScreenWindows()
        : m_c(xcb_connect(nullptr, nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    }
    ~ScreenWindows() { xcb_disconnect(m_c); }
    ScreenWindows(const ScreenWindows&) = delete;
    ScreenWindows& operator=(const ScreenWindows&) = delete;

    // The root's children whose _NET_WM_PID is the process's.
    std::vector<Window> WindowsOf(qint64 pid)
    {
        std::vector<Window> windows;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, m_root), nullptr);
        if (!tree)
            return windows;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            const xcb_window_t w = children[i];
            if (Property(w, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL) != std::to_string(pid))
                continue;
            std::string title = Property(w, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"));
            if (title.empty())
                title = Property(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
            xcb_get_window_attributes_reply_t* attributes
                = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            windows.push_back({ w, title, viewable });
        }
        std::free(tree);
        return windows;
    }

    bool HasWindow(qint64 pid, const char* title, bool viewable)
    {
        for (const Window& w : WindowsOf(pid))
            if ((!title || w.title == title) && w.viewable == viewable)
                return true;
        return false;
    }

    // What a window manager's close box sends.
    void AskToClose(xcb_window_t w)
    {
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = w;
        event.type = Atom("WM_PROTOCOLS");
        event.data.data32[0] = Atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(m_c);
    }

private:
    xcb_atom_t Atom(const char* name)
    {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            m_c, xcb_intern_atom(m_c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return atom;
    }

    // Text properties as they are; a CARDINAL as its decimal number.
    std::string Property(xcb_window_t w, xcb_atom_t property, xcb_atom_t type)
    {
        xcb_get_property_reply_t* r
            = xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, property, type, 0, 256), nullptr);
        std::string value;
        if (r && r->type == type) {
            const auto* bytes = static_cast<const char*>(xcb_get_property_value(r));
            const int length = xcb_get_property_value_length(r);
            if (r->format == 8)
                value.assign(bytes, static_cast<std::size_t>(length));
            else if (r->format == 32 && length >= 4)
                value = std::to_string(*reinterpret_cast<const uint32_t*>(bytes));
        }
        std::free(r);
        return value;
    }

    xcb_connection_t* m_c;
    xcb_window_t m_root;
};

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
