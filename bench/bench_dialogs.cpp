// The camera dialogs and live video on the virtual microscope: each dialog (the
// property pages of button 1008, the format page of button 1009) is opened and
// closed with OK several times; printed are the time from the click that opens it
// to the dialog on show, and the time from OK to the next frame shown in the
// video pane (the format page rebuilds the graph, so that frame comes from a new
// graph and a new video window).
// bench_dialogs [rounds]
#include "bench/BenchSupport.h"
#include "capture/CaptureEngine.h"
#include "mainwnd/TrelvixDlg.h"
#include "platform/Prompts.h"
#include "platform/media/Devices.h"
#include "platform/media/VideoWindow.h"
#include "res/Resources.h"
#include "store/PictureCache.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

media::VideoWindow* Video()
{
    capture::CaptureEngine& e = capture::Engine();
    return e.pVideoWindow ? e.pVideoWindow->Widget() : nullptr;
}

struct Round {
    double openMs = -1; // click to dialog on show
    double closeToFrameMs = -1; // OK to the next frame painted
};

// Clicks the button; the script drives the dialog, notes the moment of OK and
// the frame count of the window then on show.
Round Measure(CTrelvixDlg& dlg, int buttonId, const std::function<void(QDialog*)>& drive)
{
    Round r;
    QElapsedTimer sinceClick, sinceOk;
    QPointer<media::VideoWindow> oldWindow;
    quint64 framesAtOk = 0;
    prompts::SetScript([&](const prompts::Prompt& p, QString*) {
        if (p.kind != prompts::Kind::Dialog) {
            std::fprintf(stderr, "prompt: %s\n", p.text.toUtf8().constData());
            return int(prompts::Ok);
        }
        r.openMs = sinceClick.nsecsElapsed() / 1e6;
        drive(p.dialog);
        oldWindow = Video();
        framesAtOk = oldWindow ? oldWindow->FramesShown() : 0;
        sinceOk.start();
        p.dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttons"))
            ->button(QDialogButtonBox::Ok)
            ->click();
        return int(QDialog::Accepted);
    });
    sinceClick.start();
    qobject_cast<QAbstractButton*>(dlg.Control(buttonId))->click();
    media::VideoWindow* window = Video();
    if (!window || !sinceOk.isValid())
        return r;
    const quint64 base = window == oldWindow.data() ? framesAtOk : 0;
    while (window->FramesShown() <= base && sinceOk.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (window->FramesShown() > base)
        r.closeToFrameMs = sinceOk.nsecsElapsed() / 1e6;
    return r;
}

void Report(const char* name, std::vector<Round> rounds)
{
    std::printf("%s\n", name);
    for (std::size_t i = 0; i < rounds.size(); ++i)
        std::printf("  round %zu: open %.1f ms, OK to next frame %.1f ms\n", i + 1, rounds[i].openMs,
            rounds[i].closeToFrameMs);
    std::sort(rounds.begin(), rounds.end(),
        [](const Round& a, const Round& b) { return a.closeToFrameMs < b.closeToFrameMs; });
    if (!rounds.empty())
        std::printf("  OK to next frame: min %.1f ms, median %.1f ms, max %.1f ms\n",
            rounds.front().closeToFrameMs, rounds[rounds.size() / 2].closeToFrameMs,
            rounds.back().closeToFrameMs);
}

} // namespace

using bench::Pump;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    bench::Session session;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    media::VirtualMicroscope microscope;
    microscope.friendlyName = "Korvix Q9";
    media::UseVirtualDevices({ microscope });

    store::PictureCache pictures;
    CTrelvixDlg dlg(pictures);
    if (!dlg.Initialise()) {
        std::fprintf(stderr, "start-up failed\n");
        return 1;
    }
    Pump(1500); // the banner has gone, video runs

    std::vector<Round> properties;
    for (int i = 0; i < rounds; ++i) {
        properties.push_back(Measure(dlg, mainwnd::IDC_VIDEOPROPERTY, [i](QDialog* d) {
            if (auto* slider = d->findChild<QSlider*>(QStringLiteral("slider.Brightness")))
                slider->setValue(70 + (i % 2) * 20);
        }));
        Pump(300);
    }

    // Alternating between two sizes, so that every round changes the format.
    const char* formats[] = { "YUY2  1280 x 960  30 fps", "YUY2  640 x 480  30 fps" };
    std::vector<Round> format;
    for (int i = 0; i < rounds; ++i) {
        format.push_back(Measure(dlg, mainwnd::IDC_VIDEOFORMAT, [&formats, i](QDialog* d) {
            if (auto* list = d->findChild<QListWidget*>(QStringLiteral("formats"))) {
                const auto items = list->findItems(QString::fromLatin1(formats[i % 2]), Qt::MatchExactly);
                if (!items.isEmpty())
                    list->setCurrentItem(items[0]);
            }
        }));
        Pump(300);
    }

    Report("property pages (button 1008)", properties);
    Report("format page (button 1009, graph rebuilt)", format);
    std::printf("capture format at the end  : %s\n", dlg.m_strFormat.toUtf8().constData());
    dlg.OnDestroy();
    return 0;
}
