// Opening the comparison view (CompView) on a save folder and a comparison folder
// of 100 000 pictures each (empty files named as stills): the time on the window's
// thread from the click to the view on show, and from the click to the comparison
// pane's listing in place; beside them the listing's own cost, ListImages of one
// folder, and its floor, the folder's names read and sorted by their bytes (as
// bench_store takes it). Rounds interleave the openings with the listings.
// bench_compview [rounds] [pictures]
#include "bench/BenchSupport.h"
#include "compare/CompDlg.h"
#include "mainwnd/TrelvixDlg.h"
#include "platform/Ini.h"
#include "platform/Memory.h"
#include "platform/media/Devices.h"
#include "store/ImageList.h"
#include "store/PictureCache.h"

#include <QAbstractButton>
#include <QApplication>

#include <cstring>

namespace {

void MakeFolder(const std::string& folder, int count)
{
    QDir().mkpath(QString::fromStdString(folder));
    for (int i = 0; i < count; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "/2024%010d.jpg", (i * 7919) % count);
        if (std::FILE* f = std::fopen((folder + name).c_str(), "wb"))
            std::fclose(f);
    }
}

struct Opening {
    double shownMs = -1; // click to the view on show
    double listedMs = -1; // click to the comparison pane's listing in place
};

Opening Open(CTrelvixDlg& dlg, std::size_t pictures)
{
    Opening o;
    QElapsedTimer sinceClick;
    prompts::SetScript([&](const prompts::Prompt& p, QString*) {
        if (p.kind != prompts::Kind::Dialog)
            return int(prompts::Ok);
        o.shownMs = sinceClick.nsecsElapsed() / 1e6;
        auto* comp = static_cast<CCompDlg*>(p.dialog);
        QElapsedTimer limit;
        limit.start();
        while (comp->m_listComp.size() != pictures && limit.elapsed() < 20000)
            bench::Pump(1); // waits for events without spinning
        o.listedMs = sinceClick.nsecsElapsed() / 1e6;
        return int(compare::IDOK);
    });
    sinceClick.start();
    qobject_cast<QAbstractButton*>(dlg.Control(mainwnd::IDC_COMPVIEW))->click();
    prompts::SetScript([](const prompts::Prompt&, QString*) { return int(prompts::Ok); });
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    platform::SetUpMemory(); // as the program starts
    QApplication app(argc, argv);
    bench::Session session;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;

    const std::string work = session.WorkPath().toStdString();
    const std::string save = work + "/pictures", comp = work + "/Scope";
    MakeFolder(save, count);
    MakeFolder(comp, count);
    const std::string ini = work + "/Trelvix.ini";
    platform::WritePrivateProfileString("CAPTURE", "SAVE_FOLDER", save, ini);
    platform::WritePrivateProfileString("CAPTURE", "COMP_FOLDER", comp, ini);

    media::VirtualMicroscope microscope;
    microscope.friendlyName = "Korvix Q9";
    media::UseVirtualDevices({ microscope });
    store::PictureCache pictures;
    CTrelvixDlg dlg(pictures);
    if (!dlg.Initialise()) {
        std::fprintf(stderr, "start-up failed\n");
        return 1;
    }
    bench::Pump(1500); // the banner has gone, video runs

    std::vector<double> shown, listed, listing, floor;
    for (int i = 0; i < rounds; ++i) {
        const Opening o = Open(dlg, static_cast<std::size_t>(count));
        shown.push_back(o.shownMs);
        listed.push_back(o.listedMs);
        bench::Pump(300);
        listing.push_back(bench::TimeMs([&] { store::ListImages(comp); }));
        floor.push_back(bench::TimeMs([&] { bench::ReaddirAndByteSort(comp); }));
    }
    const double f = bench::Median(floor);
    std::printf("CompView open, two folders of %d pictures, %d rounds, medians\n", count, rounds);
    std::printf("  window's thread, click to view on show : %7.1f ms (%.2fx one listing's floor)\n",
        bench::Median(shown), bench::Median(shown) / f);
    std::printf("  click to comparison listing in place   : %7.1f ms\n", bench::Median(listed));
    std::printf("  ListImages of one folder               : %7.1f ms (%.2fx its floor)\n",
        bench::Median(listing), bench::Median(listing) / f);
    std::printf("  floor, readdir + byte sort of the names: %7.1f ms\n", f);
    dlg.OnDestroy();
    return 0;
}
