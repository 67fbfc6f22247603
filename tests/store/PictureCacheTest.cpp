// The decoded-picture cache: one decode per file state and size, the memory bound,
// the pictures a paint does not wait for, and the queue a window's later paint
// makes stale.
#include "store/PictureCache.h"
#include "tests/store/JpegTestKit.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace std::chrono_literals;
using store::PictureCache;
using storetest::Encoding;
using storetest::Rgb;
using testsupport::TempDir;

namespace {

using Status = PictureCache::Status;

class PictureCacheTest : public ::testing::Test {
protected:
    // count solid pictures p0.jpg ... of the given size; their paths.
    std::vector<std::string> MakePictures(int count, int width = 320, int height = 240, int first = 0)
    {
        std::vector<std::string> paths;
        for (int i = first; i < first + count; ++i) {
            const std::string path = dir.file("p" + std::to_string(i) + ".jpg");
            const Rgb c { 40 + 20 * (i % 10), 200 - 15 * (i % 10), 90 };
            storetest::EncodeJpegFile(
                path, width, height, [c](int, int) { return c; }, Encoding::Baseline);
            paths.push_back(path);
        }
        return paths;
    }
    static std::vector<PictureCache::Request> Requests(
        const std::vector<std::string>& paths, bool ahead = false)
    {
        std::vector<PictureCache::Request> requests;
        for (const std::string& path : paths)
            requests.push_back({ path, QSize(120, 90), ahead });
        return requests;
    }
    // Pictures that take a while to decode (noise, large).
    std::vector<std::string> MakeSlowPictures(int count)
    {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            const std::string path = dir.file("slow" + std::to_string(i) + ".jpg");
            storetest::EncodeJpegFile(
                path, 2000, 1500,
                [i](int x, int y) {
                    const int n = ((x * 7919) ^ (y * 104729) ^ i) & 255;
                    return Rgb { n, 255 - n, (n * 3) & 255 };
                },
                Encoding::Baseline, 98);
            paths.push_back(path);
        }
        return paths;
    }

    TempDir dir;
    const int client = 0; // a window
};

} // namespace

TEST_F(PictureCacheTest, EachFileStateAndSizeIsDecodedOnce)
{
    PictureCache cache;
    const auto paths = MakePictures(2);
    testsupport::WriteFileBytes(dir.file("bad.jpg"), "not a picture");
    std::vector<PictureCache::Request> requests = Requests(paths);
    requests.push_back({ dir.file("bad.jpg"), QSize(120, 90) });
    requests.push_back({ dir.file("missing.jpg"), QSize(120, 90) });
    requests.push_back({ paths[0], QSize(640, 480) }); // the same file larger

    const auto first = cache.Fetch(&client, requests, 20s);
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(first[0].status, Status::Ready);
    EXPECT_EQ(first[0].image.size(), QSize(120, 90)); // 3/8, the smallest scale covering the slot
    EXPECT_EQ(first[2].status, Status::Failed);
    EXPECT_EQ(first[3].status, Status::Failed);
    EXPECT_EQ(first[4].image.size(), QSize(320, 240));
    EXPECT_EQ(cache.DecodeCount(), 4u); // no decode for a missing file

    const auto again = cache.Fetch(&client, requests, 20s);
    EXPECT_EQ(cache.DecodeCount(), 4u);
    EXPECT_EQ(again[2].status, Status::Failed);
    EXPECT_EQ(again[0].image.cacheKey(), first[0].image.cacheKey()); // the very same picture

    // The program's own change of a file (capture, delete) forgets every size of it.
    cache.Forget(paths[0]);
    cache.Fetch(&client, requests, 20s);
    EXPECT_EQ(cache.DecodeCount(), 6u);
}

// What the program writes or deletes is forgotten by every cache there is (the
// writers know no cache), and only while that cache lives.
TEST_F(PictureCacheTest, EveryLiveCacheForgetsAPictureTheProgramChanged)
{
    const auto paths = MakePictures(2);
    PictureCache one;
    auto other = std::make_unique<PictureCache>();
    for (PictureCache* cache : { &one, other.get() })
        cache->Fetch(&client, Requests(paths), 20s);
    ASSERT_EQ(one.DecodeCount(), 2u);
    ASSERT_EQ(other->DecodeCount(), 2u);

    store::ForgetInEveryCache(paths[1]);
    for (PictureCache* cache : { &one, other.get() }) {
        const auto results = cache->Fetch(&client, Requests(paths), 20s);
        EXPECT_EQ(cache->DecodeCount(), 3u) << "only the forgotten picture is decoded again";
        EXPECT_EQ(results[1].status, Status::Ready);
    }

    other.reset(); // a cache gone is no longer told
    store::ForgetInEveryCache(paths[0]);
    one.Fetch(&client, Requests(paths), 20s);
    EXPECT_EQ(one.DecodeCount(), 4u);
}

TEST_F(PictureCacheTest, TheLeastRecentlyDrawnMakeRoomWithinTheMemoryBound)
{
    const auto paths = MakePictures(6);
    // 120 x 90 x 4 bytes each: room for three.
    const std::size_t one = 120 * 90 * 4;
    PictureCache cache(3 * one + one / 2);
    for (const std::string& path : paths)
        ASSERT_EQ(cache.Fetch(&client, Requests({ path }), 20s)[0].status, Status::Ready);
    EXPECT_LE(cache.DecodedBytes(), 3 * one + one / 2);
    EXPECT_EQ(cache.DecodeCount(), 6u);

    // The last three drawn are kept; drawing one again makes it the newest.
    cache.Fetch(&client, Requests({ paths[3], paths[4], paths[5] }), 20s);
    EXPECT_EQ(cache.DecodeCount(), 6u);
    cache.Fetch(&client, Requests({ paths[3] }), 20s);
    cache.Fetch(&client, Requests({ paths[0] }), 20s); // pushes out paths[4]
    EXPECT_EQ(cache.DecodeCount(), 7u);
    cache.Fetch(&client, Requests({ paths[3] }), 20s);
    EXPECT_EQ(cache.DecodeCount(), 7u);
    cache.Fetch(&client, Requests({ paths[4] }), 20s);
    EXPECT_EQ(cache.DecodeCount(), 8u);
}

TEST_F(PictureCacheTest, APictureNotWaitedForIsAnnouncedWhenReadyAndOneAskedForAheadIsNot)
{
    PictureCache cache;
    const auto slow = MakeSlowPictures(2);
    int ready = 0; // counted on this thread, as a window would see it
    QObject window;
    QObject::connect(&cache, &PictureCache::PictureDecoded, &window, [&] { ++ready; });

    const auto now = cache.Fetch(&client, Requests({ slow[0] }), 0ms);
    EXPECT_EQ(now[0].status, Status::Pending);
    EXPECT_TRUE(testsupport::WaitFor([&] { return ready == 1; }));
    EXPECT_EQ(cache.Fetch(&client, Requests({ slow[0] }), 0ms)[0].status, Status::Ready);

    // Ahead: decoded, silently; the paint that then draws it decodes nothing.
    cache.Fetch(&client, Requests({ slow[1] }, true), 0ms);
    ASSERT_TRUE(cache.WaitIdle(60s));
    QCoreApplication::processEvents();
    EXPECT_EQ(ready, 1);
    const auto later = cache.Fetch(&client, Requests({ slow[1] }), 0ms);
    EXPECT_EQ(later[0].status, Status::Ready);
    EXPECT_EQ(cache.DecodeCount(), 2u);
}

TEST_F(PictureCacheTest, AWindowsNextPaintDropsWhatItQueuedBeforeButNotAnotherWindowsWishes)
{
    PictureCache cache(PictureCache::kDefaultMaxBytes, 1);
    const auto slow = MakeSlowPictures(8);
    const auto quick = MakePictures(1);
    const int other = 0;

    cache.Fetch(&client, Requests({ slow.begin(), slow.begin() + 6 }), 0ms); // a page paged past
    cache.Fetch(&other, Requests({ slow[6], slow[7] }), 0ms); // the other window's page
    const auto page = cache.Fetch(&client, Requests(quick), 20s);
    EXPECT_EQ(page[0].status, Status::Ready);
    ASSERT_TRUE(cache.WaitIdle(60s));
    // The first page's decodes never began, but for the one under way when the
    // page changed; the other window's pictures were all decoded.
    EXPECT_LE(cache.DecodeCount(), 1u + 1u + 2u);
    EXPECT_EQ(cache.Fetch(&other, Requests({ slow[6], slow[7] }), 0ms)[1].status, Status::Ready);
}
