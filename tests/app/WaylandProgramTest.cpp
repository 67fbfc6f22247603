// The program on a Wayland compositor. This test program is itself a client of a
// headless weston of its own (its main starts one, see tests/support/Weston.h),
// and every program it starts inherits that session and no X display. What the
// program does on the compositor is read from the Wayland requests it makes
// (WAYLAND_DEBUG=client): its windows' titles and the frames it hands over.
#include "tests/support/ProgramRun.h"
#include "tests/support/TestSupport.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

using testsupport::ErrorLog;
using testsupport::WaitFor;

namespace {

const char* const kMainTitle = "Trelvix - v1.05";
const char* const kAlreadyRunning = "message box: The program has already been running!";

// The program's Wayland requests, from its protocol log: which surface is the
// top-level window of a title, and how many times a surface has handed the
// compositor a new picture (a commit).
class SurfaceLog {
public:
    explicit SurfaceLog(ErrorLog& log)
        : m_log(log)
    {
    }

    // The surface of the last top-level window titled title; empty when none.
    std::string SurfaceTitled(const char* title)
    {
        Parse();
        auto found = m_titled.find(title);
        return found == m_titled.end() ? std::string() : found->second;
    }
    // Whether any window has been drawn (the banner is the first).
    bool AnyDrawn()
    {
        Parse();
        return !m_commits.empty();
    }
    int Commits(const std::string& surface)
    {
        Parse();
        auto found = m_commits.find(surface);
        return found == m_commits.end() ? 0 : found->second;
    }

private:
    void Parse()
    {
        static const QRegularExpression xdgSurface(QStringLiteral(
            R"re(-> xdg_wm_base@\d+\.get_xdg_surface\(new id xdg_surface@(\d+), wl_surface@(\d+)\))re"));
        static const QRegularExpression toplevel(
            QStringLiteral(R"re(-> xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\))re"));
        static const QRegularExpression setTitle(
            QStringLiteral(R"re(-> xdg_toplevel@(\d+)\.set_title\("(.*)"\))re"));
        static const QRegularExpression commit(QStringLiteral(R"re(-> wl_surface@(\d+)\.commit\(\))re"));

        const QByteArray& text = m_log.Text();
        while (m_parsed < text.size()) {
            const qsizetype end = text.indexOf('\n', m_parsed);
            if (end < 0)
                break;
            const QString line = QString::fromUtf8(text.mid(m_parsed, end - m_parsed));
            m_parsed = end + 1;
            QRegularExpressionMatch m;
            if ((m = commit.match(line)).hasMatch())
                ++m_commits[m.captured(1).toStdString()];
            else if ((m = xdgSurface.match(line)).hasMatch())
                m_surfaceOf[m.captured(1).toStdString()] = m.captured(2).toStdString();
            else if ((m = toplevel.match(line)).hasMatch())
                m_xdgSurfaceOf[m.captured(2).toStdString()] = m.captured(1).toStdString();
            else if ((m = setTitle.match(line)).hasMatch())
                m_titled[m.captured(2).toStdString()]
                    = m_surfaceOf[m_xdgSurfaceOf[m.captured(1).toStdString()]];
        }
    }

    ErrorLog& m_log;
    qsizetype m_parsed = 0;
    std::map<std::string, std::string> m_surfaceOf; // xdg_surface -> wl_surface
    std::map<std::string, std::string> m_xdgSurfaceOf; // xdg_toplevel -> xdg_surface
    std::map<std::string, std::string> m_titled; // title -> wl_surface
    std::map<std::string, int> m_commits; // wl_surface -> commits
};

// A start of the program built here on the test's compositor, with its log.
struct WaylandRun {
    explicit WaylandRun(const QStringList& args = { "--virtual-camera" })
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("WAYLAND_DEBUG", "client");
        program.reset(testsupport::StartProgram(TRELVIX_EXE, work, args, env));
        log = std::make_unique<ErrorLog>(*program);
        surfaces = std::make_unique<SurfaceLog>(*log);
    }

    // The main window shows and new frames of live video keep reaching the
    // compositor.
    bool ShowsLiveVideo()
    {
        std::string surface;
        if (!WaitFor([&] { return !(surface = surfaces->SurfaceTitled(kMainTitle)).empty(); }, 30000))
            return false;
        const int before = surfaces->Commits(surface);
        return WaitFor([&] { return surfaces->Commits(surface) > before + 10; }, 10000);
    }

    std::string Messages()
    {
        std::string out;
        for (const QByteArray& line : log->Text().split('\n'))
            if (const qsizetype at = line.indexOf("message box:"); at >= 0)
                out += line.mid(at).toStdString() + "\n";
        return out;
    }

    // A logout: the program ends through its shutdown sequence.
    void Logout()
    {
        program->terminate();
        ASSERT_TRUE(program->waitForFinished(20000)) << "the program does not end";
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), 0);
    }

    std::string Settings() const { return testsupport::ReadFileBytes(work.file("Trelvix.ini")); }

    testsupport::TempDir work;
    std::unique_ptr<QProcess> program;
    std::unique_ptr<ErrorLog> log;
    std::unique_ptr<SurfaceLog> surfaces;
};

class WaylandProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("wayland"))
            << "this test runs as a Wayland client: start it through ctest, whose settings make its "
               "main start weston";
        ASSERT_EQ(std::getenv("DISPLAY"), nullptr) << "no X display to fall back to";
    }
};

} // namespace

TEST_F(WaylandProgramTest, RunsAsAWaylandClientToLiveVideoAndALogoutKeepsTheSettings)
{
    WaylandRun run;
    ASSERT_TRUE(run.program->waitForStarted(10000));
    ASSERT_TRUE(run.log->WaitFor("window system: wayland", 20000)) << run.log->Text().data();
    ASSERT_TRUE(run.ShowsLiveVideo()) << run.log->Text().right(4000).data();
    EXPECT_EQ(run.Messages(), "");
    EXPECT_EQ(run.program->state(), QProcess::Running);

    run.Logout();
    const std::string ini = run.Settings();
    EXPECT_NE(ini.find("Name=Korvix Q9"), std::string::npos) << ini;
    EXPECT_NE(ini.find("[Brightness]"), std::string::npos) << ini;
}

// A second start while the first one runs (still in its banner, or with its main
// window up) says so and ends; the first goes on with its live video, untouched.
// The compositor has no pointer to press the message's OK with: the second one is
// ended by a logout, which ends a start-up message the same way.
struct SecondStartCase {
    const char* name;
    bool afterTheBanner;
};

class SecondStartTest : public WaylandProgramTest, public ::testing::WithParamInterface<SecondStartCase> { };

TEST_P(SecondStartTest, TheSecondSaysSoAndEndsWhileTheFirstRunsOn)
{
    WaylandRun first;
    ASSERT_TRUE(first.program->waitForStarted(10000));
    ASSERT_TRUE(first.log->WaitFor("window system: wayland", 20000)) << first.log->Text().data();
    if (GetParam().afterTheBanner) {
        ASSERT_TRUE(first.ShowsLiveVideo()) << first.log->Text().right(4000).data();
    } else {
        ASSERT_TRUE(WaitFor([&] { return first.surfaces->AnyDrawn(); }, 30000)) << "the banner shows";
        ASSERT_TRUE(first.surfaces->SurfaceTitled(kMainTitle).empty()) << "still in the banner";
    }

    WaylandRun second;
    ASSERT_TRUE(second.program->waitForStarted(10000));
    ASSERT_TRUE(second.log->WaitFor(kAlreadyRunning, 30000)) << second.Messages();
    EXPECT_EQ(second.Messages(), std::string(kAlreadyRunning) + "\n");
    EXPECT_TRUE(second.surfaces->SurfaceTitled(kMainTitle).empty()) << "its main window never shows";
    second.Logout();
    EXPECT_NE(second.Settings().find("Name=Korvix Q9"), std::string::npos)
        << "it had started its device before it said so";

    EXPECT_EQ(first.program->state(), QProcess::Running);
    ASSERT_TRUE(first.ShowsLiveVideo()) << first.log->Text().right(4000).data();
    EXPECT_EQ(first.Messages(), "") << "the first start does not find itself";

    // Once the first has ended, a start is the first again.
    first.Logout();
    WaylandRun third;
    ASSERT_TRUE(third.program->waitForStarted(10000));
    ASSERT_TRUE(third.ShowsLiveVideo()) << third.log->Text().right(4000).data();
    EXPECT_EQ(third.Messages(), "");
    third.Logout();
}

INSTANTIATE_TEST_SUITE_P(Program, SecondStartTest,
    ::testing::Values(
        SecondStartCase { "DuringTheBanner", false }, SecondStartCase { "AfterTheBanner", true }),
    [](const auto& info) { return std::string(info.param.name); });
