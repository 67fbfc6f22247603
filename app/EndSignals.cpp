/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call of onSignal on the user-interface thread. The
 * handler writes one byte into a non-blocking pipe, and a socket notifier on the read end drains
 * the pipe and calls onSignal.
 */
#include "app/EndSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Self-pipe: the handler only writes a byte; the notifier reads it on the
// user-interface thread.
int g_signalPipe[2] = { -1, -1 };

void OnEndSignal(int)
{
    const char byte = 1;
    // write is async-signal-safe. With O_NONBLOCK, a full pipe drops the byte instead of blocking
    // the handler, and the unread bytes still wake the notifier.
    const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    (void)written;
}

} // namespace

void InstallEndSignalHandlers(QObject* owner, std::function<void()> onSignal)
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [onSignal = std::move(onSignal)] {
        char bytes[16];
        // Reads until the pipe is empty, so several signals before one wakeup lead to a single
        // call of onSignal.
        while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) { }
        onSignal();
    });
    struct sigaction action { };
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : { SIGTERM, SIGINT, SIGHUP })
        ::sigaction(signal, &action, nullptr);
}
