// One paint of the main window with five 2592 x 1944 pictures in the strip and one
// of them shown large (every paint decodes the visible pictures again).
#include "bench/BenchSupport.h"
#include "mainwnd/TrelvixDlg.h"
#include "platform/Ini.h"
#include "platform/Prompts.h"
#include "platform/media/Devices.h"
#include "res/Resources.h"
#include "store/StillCapture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    bench::Session session;
    const std::string folder = QFile::encodeName(session.WorkPath()).toStdString() + "/pictures";
    QDir().mkpath(QString::fromStdString(folder));

    // Five camera-sized pictures with some detail in them.
    const int w = 2592, h = 1944;
    const int stride = (w * 3 + 3) / 4 * 4;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(stride) * h);
    for (int i = 0; i < 5; ++i) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = &frame[static_cast<std::size_t>(y) * stride + x * 3];
                p[0] = static_cast<std::uint8_t>((x * 7 + y * 3 + i * 40) & 0xFF);
                p[1] = static_cast<std::uint8_t>(((x ^ y) + i * 17) & 0xFF);
                p[2] = static_cast<std::uint8_t>((y * 5 - x + i * 90) & 0xFF);
            }
        char name[64];
        std::snprintf(name, sizeof name, "/2026121512000%d.jpg", i);
        store::WriteJpegFile(folder + name, w, h, frame.data());
    }
    platform::WritePrivateProfileString("CAPTURE", "SAVE_FOLDER", folder, "Trelvix.ini");

    media::UseVirtualDevices({ media::VirtualMicroscope() });
    CTrelvixDlg dlg;
    dlg.m_dlgSplash.m_nTimeoutMs = 10;
    if (!dlg.Initialise())
        return 1;
    if (!QTest::qWaitForWindowExposed(&dlg))
        return 1;
    QTest::mouseClick(&dlg, Qt::LeftButton, {}, QPoint(250, 540)); // slot 0 shown large

    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        dlg.repaint();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::printf(
        "main window paint, five 2592 x 1944 pictures + one large: median %.1f ms, best %.1f ms (%d runs)\n",
        ms[ms.size() / 2], ms.front(), runs);
    dlg.OnDestroy();
    return 0;
}
