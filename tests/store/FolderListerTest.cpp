// The folder lister: listings made on its thread arrive on the owner's thread with
// their tickets, a request for a folder still queued replaces the queued one, and
// a lister destroyed while it lists waits for that listing and hands over nothing.
#include "store/FolderLister.h"
#include "store/ImageList.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

using testsupport::WaitFor;

namespace {

void Touch(const std::string& path)
{
    if (std::FILE* f = std::fopen(path.c_str(), "wb"))
        std::fclose(f);
}

// A listing function that holds every listing until it is let go.
struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::vector<std::string> started;

    store::FolderLister::ListFunction Function()
    {
        return [this](const std::string& folder) {
            std::unique_lock<std::mutex> lock(mutex);
            started.push_back(folder);
            changed.notify_all();
            changed.wait(lock, [this] { return open; });
            return store::ListImages(folder);
        };
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    std::size_t Started()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return started.size();
    }
};

} // namespace

TEST(FolderLister, ListingsArriveOnTheOwnersThreadWithTheirTickets)
{
    QTemporaryDir dir;
    const std::string a = dir.path().toStdString() + "/a", b = dir.path().toStdString() + "/b";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(a)));
    Touch(a + "/2.jpg");
    Touch(a + "/1.JPG");
    Touch(a + "/notes.txt");
    std::vector<store::FolderLister::Listing> got;
    std::vector<QThread*> threads;
    store::FolderLister lister([&](store::FolderLister::Listing& l) {
        got.push_back(l);
        threads.push_back(QThread::currentThread());
    });
    const std::uint64_t first = lister.List(a);
    const std::uint64_t second = lister.List(b); // no such folder
    EXPECT_LT(first, second);
    ASSERT_TRUE(WaitFor([&] { return got.size() == 2; }, 5000));
    EXPECT_EQ(got[0].ticket, first);
    EXPECT_EQ(got[0].folder, a);
    EXPECT_EQ(got[0].names, (std::vector<std::string> { "1.JPG", "2.jpg" }));
    EXPECT_EQ(got[1].ticket, second);
    EXPECT_TRUE(got[1].names.empty());
    for (QThread* thread : threads)
        EXPECT_EQ(thread, QThread::currentThread());
}

TEST(FolderLister, AQueuedRequestForTheSameFolderIsReplaced)
{
    QTemporaryDir dir;
    const std::string a = dir.path().toStdString();
    Hold hold;
    std::vector<std::uint64_t> tickets;
    store::FolderLister lister([&](store::FolderLister::Listing& l) { tickets.push_back(l.ticket); });
    lister.SetListFunction(hold.Function());
    const std::uint64_t busy = lister.List(a + "/busy");
    ASSERT_TRUE(WaitFor([&] { return hold.Started() == 1; }, 5000));
    lister.List(a);
    const std::uint64_t last = lister.List(a);
    hold.Open();
    ASSERT_TRUE(WaitFor([&] { return tickets.size() == 2; }, 5000));
    EXPECT_EQ(tickets, (std::vector<std::uint64_t> { busy, last }));
    EXPECT_EQ(hold.Started(), 2u);
}

TEST(FolderLister, DestroyedWhileListingHandsOverNothing)
{
    QTemporaryDir dir;
    Hold hold;
    std::atomic<int> handed { 0 };
    {
        store::FolderLister lister([&](store::FolderLister::Listing&) { ++handed; });
        lister.SetListFunction(hold.Function());
        lister.List(dir.path().toStdString());
        lister.List(dir.path().toStdString() + "/queued");
        ASSERT_TRUE(WaitFor([&] { return hold.Started() == 1; }, 5000));
        hold.Open(); // the listing under way ends while the lister goes
    }
    QCoreApplication::processEvents(); // a result posted before the end would run here
    EXPECT_EQ(handed, 0);
}
