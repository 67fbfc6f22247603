/*
 * Starts the program under test as a child in a work folder with its debug logging on, and waits
 * for given lines on its error stream.
 */
#include "tests/support/ProgramRun.h"

#include "tests/support/TestSupport.h"

namespace testsupport {

QProcess* StartProgram(const std::string& exe, const TempDir& work, const QStringList& args,
    QProcessEnvironment env, const std::string& home)
{
    auto* program = new QProcess;
    program->setWorkingDirectory(QString::fromStdString(work.path()));
    env.insert("HOME", QString::fromStdString(home.empty() ? work.path() : home));
    env.insert("QT_LOGGING_RULES", "trelvix.prompts.debug=true;trelvix.debug.debug=true");
    program->setProcessEnvironment(env);
    program->start(QString::fromStdString(exe), args);
    return program;
}

bool ErrorLog::WaitFor(const char* line, int timeoutMs)
{
    // Has reads the error stream again on every check, so text that arrives while the event loop
    // runs is seen.
    return testsupport::WaitFor([&] { return Has(line); }, timeoutMs);
}

} // namespace testsupport
