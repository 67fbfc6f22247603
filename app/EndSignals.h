#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C in a terminal, a closed terminal)
// end the program the way EXIT does, so that the shutdown sequence runs and the
// camera settings are kept.
#include <functional>

class QObject;

// Installs the handlers; onSignal runs on the user-interface thread. Call once.
void InstallEndSignalHandlers(QObject* owner, std::function<void()> onSignal);
