// The main window's paints of stored pictures, each beside its floor measured in
// the same run:
//  - a page of five 2592 x 1944 pictures and one large, decoded for the first time,
//    beside decoding the same six pictures at the drawn sizes one after another;
//  - the same page painted again (from decoded pictures);
//  - a ">" step that brings one new picture into the strip and a new one large,
//    click to repaint; and its processor time on the window's thread and the
//    decoding threads, with the decodes it starts ahead, beside plain_jpeg (plain
//    libjpeg-turbo as a process of its own) decoding its two new pictures at the
//    same DCT scales, in turn step by step;
//  - odd and hostile files (and the pictures named on the command line, say huge
//    genuine ones), click to repaint, beside the 50 ms that one may take;
//  - the program's peak memory over all of it, beside a 150 MB ceiling.
#include "bench/BenchSupport.h"
#include "mainwnd/TrelvixDlg.h"
#include "platform/Ini.h"
#include "platform/Memory.h"
#include "platform/media/Devices.h"
#include "store/PictureCache.h"
#include "store/StillCapture.h"
#include "store/StoredPicture.h"
#include "ui/PictureStrip.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Camera-sized pictures with some detail in them, named in listing order.
void WritePictures(const std::string& folder, int count)
{
    const int w = 2592, h = 1944;
    const int stride = (w * 3 + 3) / 4 * 4;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(stride) * h);
    for (int i = 0; i < count; ++i) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = &frame[static_cast<std::size_t>(y) * stride + x * 3];
                p[0] = static_cast<std::uint8_t>((x * 7 + y * 3 + i * 40) & 0xFF);
                p[1] = static_cast<std::uint8_t>(((x ^ y) + i * 17) & 0xFF);
                p[2] = static_cast<std::uint8_t>((y * 5 - x + i * 90) & 0xFF);
            }
        char name[64];
        std::snprintf(name, sizeof name, "/202612151200%02d.jpg", i);
        store::WriteJpegFile(folder + name, w, h, frame.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    platform::SetUpMemory(); // as the program starts
    QApplication app(argc, argv);
    bench::Session session;
    const std::string work = QFile::encodeName(session.WorkPath()).toStdString();
    const std::string folder = work + "/pictures";
    QDir().mkpath(QString::fromStdString(folder));
    const int pictures = 10;
    WritePictures(folder, pictures);

    // Odd and hostile files after the pictures in the listing.
    const std::string first = bench::ReadBytes(folder + "/20261215120000.jpg");
    {
        std::string absurd = first;
        const std::size_t sof = absurd.find("\xFF\xC0");
        absurd[sof + 5] = absurd[sof + 7] = static_cast<char>(0xEA); // 60000 x 60000
        absurd[sof + 6] = absurd[sof + 8] = static_cast<char>(0x60);
        WriteBytes(folder + "/h1-absurd-size.jpg", absurd.substr(0, 22000));
        std::string bomb = bench::ReadBytes(folder + "/20261215120001.jpg");
        bomb = bomb.substr(0, bomb.size() / 4);
        for (int i = 0; i < 20000; ++i)
            bomb += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x10", 10);
        WriteBytes(folder + "/h2-twenty-thousand-scans.jpg", bomb + "\xFF\xD9");
        WriteBytes(folder + "/h3-comment.jpg", first);
        WriteBytes(folder + "/h3-comment.txt", std::string(10 << 20, 'W'));
        ::mkfifo((folder + "/h4-fifo.jpg").c_str(), 0644);
    }
    // Pictures named on the command line come last, side by side in the strip.
    for (int i = 1; i < argc; ++i)
        QFile::copy(QString::fromLocal8Bit(argv[i]),
            QString::fromStdString(
                folder + "/h5-" + std::to_string(i) + "-" + QFileInfo(argv[i]).fileName().toStdString()));

    // Floors: the decodes a page needs, one after another on this thread.
    const std::string a = folder + "/20261215120000.jpg";
    std::vector<double> slotDecode, largeDecode;
    for (int i = 0; i < 10; ++i) {
        slotDecode.push_back(bench::TimeMs([&] { store::LoadStoredPicture(a, QSize(120, 90)); }));
        largeDecode.push_back(bench::TimeMs([&] { store::LoadStoredPicture(a, QSize(640, 480)); }));
    }
    const double slotMs = bench::Median(slotDecode), largeMs = bench::Median(largeDecode);

    platform::WritePrivateProfileString("CAPTURE", "SAVE_FOLDER", folder, "Trelvix.ini");
    media::UseVirtualDevices({ media::VirtualMicroscope() });
    // The cache's decoding threads are the ones it starts.
    const std::vector<std::string> before = bench::ThreadIds();
    store::PictureCache cache;
    std::vector<std::string> stepThreads { std::to_string(::getpid()) }; // the window's thread
    for (const std::string& tid : bench::ThreadIds())
        if (std::find(before.begin(), before.end(), tid) == before.end())
            stepThreads.push_back(tid);
    const auto stepCpuMs = [&] {
        double ms = 0;
        for (const std::string& tid : stepThreads)
            ms += bench::ThreadCpuMs(tid);
        return ms;
    };
    const auto windowCpuMs = [&] { return bench::ThreadCpuMs(stepThreads.front()); };
    CTrelvixDlg dlg(cache);
    dlg.m_dlgSplash.m_nTimeoutMs = 10;
    if (!dlg.Initialise() || !QTest::qWaitForWindowExposed(&dlg))
        return 1;
    // Each paint here waits for all its pictures, so that a paint is a whole page.
    store::SetPaintWait(std::chrono::seconds(60));
    const QPoint slot0 = strip::SlotRect(mainwnd::kStripTop, 0).center();
    const QPoint slot4 = strip::SlotRect(mainwnd::kStripTop, 4).center();
    QTest::mouseClick(&dlg, Qt::LeftButton, {}, slot0); // slot 0 shown large
    dlg.repaint();

    std::vector<double> cold, warm, step, stepNow;
    for (int run = 0; run < 7; ++run) {
        cache.Clear();
        cold.push_back(bench::TimeMs([&] { dlg.repaint(); }));
        for (int i = 0; i < 5; ++i)
            warm.push_back(bench::TimeMs([&] { dlg.repaint(); }));
    }
    const std::vector<std::string>& list = dlg.m_listImages;
    auto* next = dlg.findChild<QPushButton*>(QString::number(mainwnd::IDC_NEXT));
    if (auto* comment = dlg.findChild<QAbstractButton*>(QString::number(mainwnd::IDC_COMMENT)))
        comment->click(); // comments shown from here on
    // ">" with the last slot selected: one new picture in the strip, another large.
    // At a user's pace, what lies ahead is decoded between two clicks; clicked
    // right after another, a step waits for its decodes.
    // Processor time: a step, its paint and the decodes it starts ahead (all done
    // before it ends), on the window's thread and the decoding threads; in turn
    // with plain_jpeg decoding the step's two new pictures (the new strip slot
    // and the new large picture) at their drawn sizes, as a process of its own.
    std::vector<double> stepCpu, windowCpu, plainCpu, stepDecodes;
    for (int run = 0; run < 3 && next; ++run) {
        cache.Clear();
        dlg.m_nTopIndex = 0;
        QTest::mouseClick(&dlg, Qt::LeftButton, {}, slot4);
        dlg.repaint();
        cache.WaitIdle(std::chrono::seconds(60));
        for (int i = 0; i < pictures - 5; ++i) {
            bench::Pump(50);
            const std::uint64_t decodes = cache.DecodeCount();
            const double cpu = stepCpuMs(), window = windowCpuMs();
            next->click();
            dlg.repaint();
            cache.WaitIdle(std::chrono::seconds(60));
            QCoreApplication::processEvents();
            stepCpu.push_back(stepCpuMs() - cpu);
            windowCpu.push_back(windowCpuMs() - window);
            stepDecodes.push_back(static_cast<double>(cache.DecodeCount() - decodes));
            const std::string added = folder + "/" + list[static_cast<std::size_t>(dlg.m_nTopIndex + 4)];
            std::map<std::string, std::string> values;
            if (bench::RunForValues(std::string(TRELVIX_PLAIN_JPEG) + " decode 120 90 '" + added
                        + "' 640 480 '" + added + "'",
                    values))
                plainCpu.push_back(std::strtod(values["cpu_ms"].c_str(), nullptr));
        }
    }
    for (const int pause : { 300, 0 }) {
        for (int run = 0; run < 5 && next; ++run) {
            cache.Clear();
            dlg.m_nTopIndex = 0;
            QTest::mouseClick(&dlg, Qt::LeftButton, {}, slot4);
            dlg.repaint();
            for (int i = 0; i < pictures - 5; ++i) {
                if (pause > 0)
                    bench::Pump(pause);
                (pause > 0 ? step : stepNow).push_back(bench::TimeMs([&] {
                    next->click();
                    dlg.repaint();
                }));
            }
        }
    }
    std::printf("decode of one 2592 x 1944 picture: %.1f ms for a slot, %.1f ms large\n", slotMs, largeMs);
    std::printf(
        "page painted the first time: %.1f ms   floor (its six decodes in a row) %.1f ms   ratio %.2f\n",
        bench::Median(cold), 5 * slotMs + largeMs, bench::Median(cold) / (5 * slotMs + largeMs));
    std::printf("page painted again: %.2f ms (target under 3 ms)\n", bench::Median(warm));
    const double stepFloor = std::max(slotMs, largeMs);
    std::printf("\">\" step, click to repaint: %.1f ms at a user's pace, %.1f ms right after another   (the "
                "program's own decoder here, one of its two decodes: %.1f ms)\n",
        bench::Median(step), bench::Median(stepNow), stepFloor);
    std::printf("\">\" step, processor time of the window's thread and the decoding threads: %.1f ms (%.0f "
                "decodes; the window's thread %.1f ms)   floor (plain_jpeg's decodes of the step's two new "
                "pictures, a "
                "process of its own) %.1f ms   ratio %.2f (goal <= 1.2)\n",
        bench::Median(stepCpu), bench::Median(stepDecodes), bench::Median(windowCpu), bench::Median(plainCpu),
        bench::Median(stepCpu) / bench::Median(plainCpu));

    // The odd files: each one's decode for the large view (what a paint would
    // wait for), then a click on it to the repaint, at the program's own paint
    // wait and from a fresh cache, so with its neighbours in the strip.
    store::SetPaintWait(store::kDefaultPaintWait);
    for (std::size_t i = pictures; i < list.size(); ++i) {
        if (list[i].rfind("h", 0) != 0)
            continue;
        const double decode
            = bench::TimeMs([&] { store::LoadStoredPicture(folder + "/" + list[i], QSize(640, 480)); });
        cache.Clear();
        dlg.m_nTopIndex = static_cast<int>(i);
        dlg.m_nSelected = -1;
        const double click = bench::TimeMs([&] {
            QTest::mouseClick(&dlg, Qt::LeftButton, {}, slot0);
            dlg.repaint();
        });
        cache.WaitIdle(std::chrono::seconds(60));
        std::printf("%-32s decode %7.1f ms (bound 50 ms)   click to repaint %6.1f ms (paint wait %lld ms)\n",
            list[i].c_str(), decode, click, static_cast<long long>(store::kDefaultPaintWait.count()));
    }
    std::printf("peak memory of the program: %.0f MiB   (ceiling 150 MB = %.0f MiB)\n", bench::PeakRssMiB(),
        150e6 / 1048576.0);
    dlg.OnDestroy();
    return 0;
}
