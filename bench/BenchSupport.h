#pragma once
// Small helpers shared by the benchmark programs.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace bench {

// Runs the event loop for about ms milliseconds.
inline void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

} // namespace bench
