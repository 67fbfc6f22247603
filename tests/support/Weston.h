#pragma once
// A headless Wayland compositor (weston) of a test's own: its own private
// runtime folder and socket, so that nothing of the caller's session is used and
// other runs on the same machine are not met. Stopped with the object.
#include "tests/support/TestSupport.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace testsupport {

class Weston {
public:
    // Starts weston and waits until its socket takes clients. Running() tells
    // whether it does; Why() says why not (weston missing, say).
    Weston();
    ~Weston();
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    bool Running() const { return m_pid > 0 && m_why.empty(); }
    const std::string& Why() const { return m_why; }
    // What a client's environment needs: the runtime folder and the socket's name.
    const std::string& RuntimeDir() const { return m_runtime.path(); }
    const std::string& Socket() const { return m_socket; }
    // This process's environment made that of a Wayland client of this weston
    // only: QT_QPA_PLATFORM=wayland, and no DISPLAY to fall back to X11 with
    // (and an input method that needs no seat, see Weston.cpp).
    void MakeThisProcessAClient() const;
    // The compositor's log so far.
    std::string Log() const;

private:
    TempDir m_runtime; // 0700, ours
    std::string m_socket;
    pid_t m_pid = -1;
    std::string m_why;
};

// Set in a test program's environment (any value), the shared main starts a
// Weston and runs the whole program as its client (see tests/TrelvixTest.cmake).
constexpr const char* kWaylandTestVariable = "TRELVIX_TEST_WAYLAND";

} // namespace testsupport
