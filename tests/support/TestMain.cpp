// Shared main for every test program: one QApplication for the whole run, so that
// tests may create windows, post events and run timers. With TRELVIX_TEST_WAYLAND
// set, the program runs as the client of a headless weston of its own, with no
// way back to an X display.
#include "tests/support/Weston.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<testsupport::Weston> weston;
    if (std::getenv(testsupport::kWaylandTestVariable)) {
        weston = std::make_unique<testsupport::Weston>();
        if (!weston->Running()) {
            std::fprintf(stderr, "Wayland tests: %s\n", weston->Why().c_str());
            return 1;
        }
        weston->MakeThisProcessAClient();
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Trelvix"));
        if (weston && QGuiApplication::platformName() != QLatin1String("wayland")) {
            std::fprintf(stderr, "Wayland tests: the window system is %s, not wayland\n",
                qPrintable(QGuiApplication::platformName()));
            return 1;
        }
        if (weston)
            std::fprintf(stderr, "Wayland tests: a client of weston at %s/%s\n", weston->RuntimeDir().c_str(),
                weston->Socket().c_str());
        result = RUN_ALL_TESTS();
    }
    return result;
}
