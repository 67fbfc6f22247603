#pragma once
// Small helpers shared by the benchmark programs.
#include "platform/Prompts.h"
#include "res/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace bench {

// Runs a normal event loop for ms milliseconds, as the program's own loop runs.
inline void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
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
