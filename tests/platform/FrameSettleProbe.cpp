// A window that repaints all the time, as one showing live video does, hidden and
// shown again a number of times: right after a repaint, each time through
// SettleFrameBeforeHide with --settle, else directly. The test reads the Wayland
// requests and events it makes (WAYLAND_DEBUG=client) to see what was pending at
// each hide. Prints "settle needed: 0|1" for the test.
#include "platform/WindowProbe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

namespace {

class Busy : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromHsv(m_hue, 200, 200));
        m_hue = (m_hue + 7) % 360;
    }

private:
    int m_hue = 0;
};

void RunFor(int ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const bool settle = argc > 1 && std::strcmp(argv[1], "--settle") == 0;
    std::printf("settle needed: %d\n", platform::FrameSettleNeeded() ? 1 : 0);
    std::fflush(stdout);

    Busy window;
    window.resize(320, 240);
    window.show();
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, &window, [&window] { window.repaint(); });
    repaint.start(4);

    for (int round = 0; round < 40; ++round) {
        RunFor(30);
        window.repaint();
        if (settle)
            platform::SettleFrameBeforeHide(&window);
        window.hide();
        QCoreApplication::processEvents();
        window.show();
    }
    // And hidden before it ends, as the program's windows are.
    RunFor(30);
    window.repaint();
    if (settle)
        platform::SettleFrameBeforeHide(&window);
    window.hide();
    return 0;
}
