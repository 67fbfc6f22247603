// The program itself, as a user starts it: --help, and a run on the virtual
// microscope that a logout (SIGTERM) ends with the shutdown sequence.
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

QProcess* StartProgram(const testsupport::TempDir& work, const QStringList& args,
                       QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
{
    auto* program = new QProcess;
    program->setWorkingDirectory(QString::fromStdString(work.path()));
    env.insert("HOME", QString::fromStdString(work.path()));
    program->setProcessEnvironment(env);
    program->start(QStringLiteral(TRELVIX_EXE), args);
    return program;
}

} // namespace

TEST(ProgramTest, HelpNeedsNoDisplayAndEnds)
{
    testsupport::TempDir work;
    QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
    noDisplay.remove("DISPLAY");
    noDisplay.remove("WAYLAND_DISPLAY");
    std::unique_ptr<QProcess> program(StartProgram(work, {"--help"}, noDisplay));
    ASSERT_TRUE(program->waitForFinished(10000));
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_TRUE(program->readAllStandardOutput().contains("--virtual-camera[=LIST]"));
    EXPECT_TRUE(testsupport::FolderEntries(work.path()).empty()) << "no settings file for --help";
}

TEST(ProgramTest, AnUnknownArgumentIsRefused)
{
    testsupport::TempDir work;
    std::unique_ptr<QProcess> program(StartProgram(work, {"--camera=1"}));
    ASSERT_TRUE(program->waitForFinished(10000));
    EXPECT_EQ(program->exitCode(), 2);
    EXPECT_TRUE(program->readAllStandardError().contains("unknown argument"));
}

TEST(ProgramTest, ALogoutEndsItWithTheShutdownSequence)
{
    testsupport::TempDir work;
    std::unique_ptr<QProcess> program(StartProgram(work, {"--virtual-camera"}));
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
