#pragma once
// The program itself as a child process, started as a user starts it, and what it
// writes to its error stream (each message box it shows is named there).
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <string>

namespace testsupport {

class TempDir;

// Starts the program exe in the folder work, which is also its home folder unless
// home names another one. The program names each message box it shows ("message
// box: <text>") and writes its debug channel on its error stream.
QProcess* StartProgram(const std::string& exe, const TempDir& work, const QStringList& args,
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment(), const std::string& home = {});

// Everything the program has written to its error stream so far.
class ErrorLog {
public:
    explicit ErrorLog(QProcess& program)
        : m_program(program)
    {
    }
    const QByteArray& Text()
    {
        m_text += m_program.readAllStandardError();
        return m_text;
    }
    bool Has(const char* line) { return Text().contains(line); }
    bool WaitFor(const char* line, int timeoutMs);

private:
    QProcess& m_program;
    QByteArray m_text;
};

} // namespace testsupport
