// Hiding a window on Wayland under Qt 6.4 while a frame callback of it is pending
// can abort the program (Qt destroys the callback twice when its "done" is being
// handled at that instant). SettleFrameBeforeHide makes sure none is pending. The
// probe program hides a constantly repainting window many times; its Wayland
// protocol log (WAYLAND_DEBUG=client) shows, for each surface Qt takes down on a
// hide, whether a frame callback asked for on it was still waiting for "done".
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include <fstream>
#include <map>
#include <set>
#include <string>

namespace {

struct ProbeRun {
    bool ran = false;
    bool settleNeeded = false;
    int hides = 0; // surfaces taken down
    int hidesWithPendingFrame = 0;
    bool abortedInFrameCallback = false; // Qt 6.4's double destroy hit
    std::string failure;
};

// Reads the client side of the protocol: "-> wl_surface@S.frame(new id
// wl_callback@C)" asks, "wl_callback@C.done(...)" answers, "-> wl_surface@S.destroy()"
// takes the surface down. Ids are reused once freed, so the log is read in order.
void ReadProtocolLog(const std::string& path, ProbeRun& run)
{
    static const QRegularExpression frame(
        QStringLiteral(R"(-> wl_surface@(\d+)\.frame\(new id wl_callback@(\d+)\))"));
    static const QRegularExpression done(QStringLiteral(R"(\] wl_callback@(\d+)\.done\()"));
    static const QRegularExpression destroy(QStringLiteral(R"(-> wl_surface@(\d+)\.destroy\(\))"));
    std::map<int, std::set<int>> pending; // surface -> callbacks waiting for done
    std::ifstream log(path);
    std::string line;
    while (std::getline(log, line)) {
        const QString text = QString::fromStdString(line);
        if (const auto m = frame.match(text); m.hasMatch()) {
            pending[m.captured(1).toInt()].insert(m.captured(2).toInt());
        } else if (const auto m = done.match(text); m.hasMatch()) {
            for (auto& [surface, callbacks] : pending)
                callbacks.erase(m.captured(1).toInt());
        } else if (const auto m = destroy.match(text); m.hasMatch()) {
            const int surface = m.captured(1).toInt();
            ++run.hides;
            if (!pending[surface].empty())
                ++run.hidesWithPendingFrame;
            pending.erase(surface);
        }
    }
}

ProbeRun RunProbe(bool settle)
{
    ProbeRun run;
    testsupport::TempDir dir;
    const std::string logPath = dir.path() + "/protocol.log";
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
    probe.setProcessEnvironment(environment);
    probe.setStandardErrorFile(QString::fromStdString(logPath));
    probe.start(QStringLiteral(FRAME_SETTLE_PROBE),
        settle ? QStringList { QStringLiteral("--settle") } : QStringList {});
    if (!probe.waitForFinished(120000) || probe.exitStatus() != QProcess::NormalExit
        || probe.exitCode() != 0) {
        probe.kill();
        probe.waitForFinished();
        const std::string log = testsupport::ReadFileBytes(logPath);
        run.abortedInFrameCallback = log.find("wl_proxy_unref: Assertion") != std::string::npos;
        run.failure
            = "the probe did not end normally: " + log.substr(log.size() > 400 ? log.size() - 400 : 0);
        return run;
    }
    run.ran = true;
    run.settleNeeded = probe.readAllStandardOutput().contains("settle needed: 1");
    ReadProtocolLog(logPath, run);
    return run;
}

TEST(FrameSettle, NoWindowIsHiddenWhileAFrameCallbackOfItIsPending)
{
    if (qgetenv("QT_QPA_PLATFORM") != "wayland")
        GTEST_SKIP() << "a Wayland test: runs as the client of a weston of its own";

    // Without settling, the hazard is there: hides right after a repaint find a
    // frame callback pending, and now and then Qt 6.4 aborts on one.
    const ProbeRun plain = RunProbe(false);
    if (!plain.abortedInFrameCallback) {
        ASSERT_TRUE(plain.ran) << plain.failure;
        if (!plain.settleNeeded)
            GTEST_SKIP() << "this Qt handles a pending frame callback on hiding itself";
        ASSERT_GE(plain.hides, 40) << "each hide takes the window's surface down";
        EXPECT_GT(plain.hidesWithPendingFrame, 0) << "the probe's hides never met a pending frame callback";
    }

    const ProbeRun settled = RunProbe(true);
    ASSERT_TRUE(settled.ran) << settled.failure;
    ASSERT_GE(settled.hides, 40);
    EXPECT_EQ(settled.hidesWithPendingFrame, 0) << "of " << settled.hides << " hides";
}

} // namespace
