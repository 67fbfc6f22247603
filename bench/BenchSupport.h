#pragma once
// Small helpers shared by the benchmark programs.
#include "platform/Prompts.h"
#include "res/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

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

// What a benchmark of the program's windows runs in: the program's name and
// resources, an empty working folder (the settings file goes there) and every
// prompt answered with OK. Made after the QApplication.
class Session {
public:
    Session()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Trelvix"));
        InitTrelvixResources();
        QDir::setCurrent(m_work.path());
        prompts::SetScript([](const prompts::Prompt& p, QString*) {
            std::fprintf(stderr, "prompt: %s\n", p.text.toUtf8().constData());
            return int(prompts::Ok);
        });
    }
    QString WorkPath() const { return m_work.path(); }

private:
    QTemporaryDir m_work;
};

} // namespace bench
