#include "tests/support/Weston.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

    bool Exited(pid_t pid, int* status)
    {
        const pid_t done = ::waitpid(pid, status, WNOHANG);
        return done == pid;
    }

} // namespace

Weston::Weston()
{
    if (!HaveProgram("weston")) {
        m_why = "weston is not installed: the Wayland tests need it (apt-get install weston qt6-wayland)";
        return;
    }
    m_socket = "trelvix-test-" + std::to_string(::getpid());
    const std::string log = m_runtime.file("weston.log");
    std::vector<std::string> args = { "weston", "--backend=headless-backend.so", "--socket=" + m_socket,
        "--idle-time=0", "--no-config", "--use-pixman", "--width=1920", "--height=1080", "--log=" + log };
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    m_pid = ::fork();
    if (m_pid == 0) {
        ::setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("WAYLAND_SOCKET");
        // weston's headless output needs no display; without this it would take
        // the X display as something to connect to for its own clients.
        ::unsetenv("DISPLAY");
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execvp("weston", argv.data());
        ::_exit(127);
    }
    if (m_pid < 0) {
        m_why = std::string("cannot start weston: ") + std::strerror(errno);
        return;
    }

    // Ready once its socket is there; a weston that ends meanwhile failed.
    const std::string socketPath = m_runtime.file(m_socket);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        struct stat st { };
        if (::stat(socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return;
        int status = 0;
        if (Exited(m_pid, &status)) {
            m_pid = -1;
            m_why = "weston ended at start-up (status " + std::to_string(status) + "):\n" + Log();
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            m_why = "weston did not open its socket within 20 s:\n" + Log();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Weston::~Weston()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (!Exited(m_pid, &status)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Weston::MakeThisProcessAClient() const
{
    ::setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", m_socket.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_SOCKET");
    // The headless compositor has no seat (no keyboard, no pointer). Qt 6.4's
    // Wayland input method then crashes as soon as a line edit draws its cursor
    // (it asks a missing input device for its text input); a desktop always has a
    // seat. The plain compose input method takes its place here.
    ::setenv("QT_IM_MODULE", "compose", 1);
}

std::string Weston::Log() const { return ReadFileBytes(m_runtime.file("weston.log")); }

} // namespace testsupport
