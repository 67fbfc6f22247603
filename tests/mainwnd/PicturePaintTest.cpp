// The main window's painting of stored pictures: odd and hostile files drawn through
// the real paint, pictures that other programs change between two paints, and
// clicks while a page is still being decoded.
#include "tests/mainwnd/PicturesFixture.h"

#include "store/PictureCache.h"
#include "ui/PictureStrip.h"

#include <QElapsedTimer>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mainwnd;
using storetest::Encoding;
using storetest::Rgb;
using testsupport::HasDarkPixel;
using testsupport::ReadFileBytes;
using testsupport::WaitFor;
using testsupport::WriteFileBytes;

namespace {

bool Near(const QColor& c, const Rgb& expected, int tolerance = 45)
{
    return std::abs(c.red() - expected.r) < tolerance && std::abs(c.green() - expected.g) < tolerance
        && std::abs(c.blue() - expected.b) < tolerance;
}

std::string Encoded(const std::string& scratch, int width, int height, const Rgb& colour, Encoding encoding)
{
    storetest::EncodeJpegFile(
        scratch, width, height, [colour](int, int) { return colour; }, encoding);
    std::string bytes = ReadFileBytes(scratch);
    ::unlink(scratch.c_str());
    return bytes;
}

} // namespace

// --- odd and hostile files --------------------------------------------------------

namespace {

enum class Shows {
    Picture, // its colour in the slot and the large area
    TopRows, // its colour at the top of both (a cut-off file)
    SomePicture, // something decoded: no "Load ERROR"
    LoadError, // "Load ERROR" in the slot, the large area left empty
};

struct HostileRow {
    const char* label;
    Shows shows;
    Rgb colour;
};

} // namespace

TEST_F(PicturesTest, OddAndHostileFilesAreDrawnAsTheyShouldBeWithoutHoldingUpTheWindow)
{
    const std::string scratch = work.file("scratch.jpg");
    const Rgb red { 220, 30, 30 }, green { 30, 200, 30 }, blue { 30, 30, 220 }, yellow { 220, 220, 30 },
        cyan { 30, 220, 220 }, magenta { 220, 30, 220 }, orange { 240, 140, 20 };
    const std::string small = Encoded(scratch, 64, 48, red, Encoding::Baseline);
    const std::string large = Encoded(scratch, 640, 480, green, Encoding::Baseline);
    const std::string progressive = Encoded(scratch, 320, 240, blue, Encoding::Progressive);
    const std::size_t scanStart = large.find("\xFF\xDA");
    ASSERT_NE(scanStart, std::string::npos);

    // One file per row, named so that the rows are listed in their order.
    const struct {
        HostileRow row;
        std::function<void(const std::string& path)> make;
    } rows[] = {
        { { "a genuine picture", Shows::Picture, green }, [&](auto& p) { WriteFileBytes(p, large); } },
        { { "a header claiming 65500 x 65500", Shows::LoadError, {} },
            [&](auto& p) { WriteFileBytes(p, storetest::WithClaimedSize(small, 65500, 65500)); } },
        { { "20000 empty scans", Shows::LoadError, {} },
            [&](auto& p) { WriteFileBytes(p, storetest::WithExtraScans(progressive, 20000)); } },
        { { "cut after its start marker", Shows::LoadError, {} },
            [&](auto& p) { WriteFileBytes(p, large.substr(0, 2)); } },
        { { "cut inside its header", Shows::LoadError, {} },
            [&](auto& p) { WriteFileBytes(p, large.substr(0, scanStart / 2)); } },
        { { "cut where its picture data begins", Shows::SomePicture, {} },
            [&](auto& p) { WriteFileBytes(p, large.substr(0, scanStart + 20)); } },
        { { "cut in half", Shows::TopRows, green },
            [&](auto& p) { WriteFileBytes(p, large.substr(0, large.size() / 2)); } },
        { { "progressive", Shows::Picture, blue }, [&](auto& p) { WriteFileBytes(p, progressive); } },
        { { "arithmetic coding", Shows::Picture, yellow },
            [&](auto& p) { WriteFileBytes(p, Encoded(scratch, 320, 240, yellow, Encoding::Arithmetic)); } },
        { { "CMYK", Shows::Picture, cyan },
            [&](auto& p) { WriteFileBytes(p, Encoded(scratch, 320, 240, cyan, Encoding::Cmyk)); } },
        { { "0 bytes", Shows::LoadError, {} }, [&](auto& p) { WriteFileBytes(p, ""); } },
        { { "a folder", Shows::LoadError, {} }, [&](auto& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); } },
        { { "a FIFO", Shows::LoadError, {} }, [&](auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); } },
        { { "a 10 MB comment", Shows::Picture, magenta },
            [&](auto& p) {
                WriteFileBytes(p, Encoded(scratch, 320, 240, magenta, Encoding::Baseline));
                WriteFileBytes(p.substr(0, p.size() - 3) + "txt", std::string(10 << 20, 'W'));
            } },
        { { "a comment of binary lines", Shows::Picture, orange },
            [&](auto& p) {
                WriteFileBytes(p, Encoded(scratch, 320, 240, orange, Encoding::Baseline));
                std::string lines;
                for (int i = 0; lines.size() < (1 << 20); ++i)
                    lines += std::string(1, static_cast<char>(1 + i % 250)) + "\n";
                WriteFileBytes(p.substr(0, p.size() - 3) + "txt", lines);
            } },
    };
    const int count = static_cast<int>(std::size(rows));
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "row%02d.jpg", i);
        rows[i].make(saveFolder + "/" + name);
    }
    ASSERT_TRUE(StartWindow());
    ASSERT_EQ(static_cast<int>(dlg->m_listImages.size()), count);
    Press(IDC_COMMENT); // comments shown

    // Through the list with the strip's own buttons, each step's paint timed.
    QElapsedTimer step;
    step.start();
    Click(Slot(0));
    for (int i = 0; i < count; ++i) {
        const HostileRow& row = rows[i].row;
        SCOPED_TRACE(row.label);
        if (i > 0) {
            step.restart();
            Press(IDC_NEXT);
        }
        const QImage shot = dlg->grab().toImage();
        testsupport::KeepScreenshot(shot, "hostile-row" + std::to_string(i) + ".png");
        // Seconds, not milliseconds: this catches a file that holds the window up.
        EXPECT_LT(step.elapsed(), 5000);
        ASSERT_EQ(dlg->m_nTopIndex + dlg->m_nSelected, i);
        const QRect slot = strip::SlotRect(kStripTop, dlg->m_nSelected);
        const QRect errorText(slot.x() + 10, slot.y() + 38, 90, 16);
        const QPoint slotTop(slot.center().x(), slot.y() + 12), largeTop(kPictureArea.center().x(), 30);
        switch (row.shows) {
        case Shows::Picture:
            EXPECT_TRUE(Near(shot.pixelColor(slot.center()), row.colour));
            EXPECT_TRUE(Near(shot.pixelColor(kPictureArea.topLeft() + QPoint(100, 100)), row.colour));
            break;
        case Shows::TopRows:
            EXPECT_TRUE(Near(shot.pixelColor(slotTop), row.colour));
            EXPECT_TRUE(Near(shot.pixelColor(largeTop), row.colour));
            break;
        case Shows::SomePicture:
            EXPECT_FALSE(HasDarkPixel(shot, errorText));
            break;
        case Shows::LoadError: {
            EXPECT_TRUE(HasDarkPixel(shot, errorText));
            // The large area stays empty: nothing of the picture before.
            const QColor background = dlg->palette().window().color();
            EXPECT_EQ(shot.pixelColor(kPictureArea.topLeft() + QPoint(100, 100)), background);
            break;
        }
        }
    }
    // The comment box of the last row was drawn, from the start of its file.
    const QImage shot = dlg->grab().toImage();
    EXPECT_TRUE(HasDarkPixel(shot, QRect(kCommentBox.x(), kCommentBox.y(), kCommentBox.width(), 1)));
}

// --- files changed by other programs ------------------------------------------

struct ChangeCase {
    const char* name;
    std::function<void(const std::string& path, const std::string& other)> change;
    bool loadError; // else the slot and the large area show the other picture
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedFileTest : public PicturesTest, public ::testing::WithParamInterface<ChangeCase> { };

TEST_P(ChangedFileTest, TheNextPaintShowsTheFileAsItIsNow)
{
    MakePictures(3);
    ASSERT_TRUE(StartWindow());
    Click(Slot(1));
    const QImage before = dlg->grab().toImage();
    ASSERT_TRUE(Near(before.pixelColor(Slot(1)), PictureColour(1)));
    ASSERT_TRUE(Near(before.pixelColor(kPictureArea.center()), PictureColour(1)));
    // A repaint of an unchanged page decodes nothing (once the pictures either
    // side, decoded ahead, are done).
    ASSERT_TRUE(pictures.WaitIdle(std::chrono::seconds(30)));
    const std::uint64_t decodes = pictures.DecodeCount();
    dlg->repaint();
    EXPECT_EQ(pictures.DecodeCount(), decodes);

    // Another program changes picture 1 (to picture 6's colour, same size).
    const std::string path = saveFolder + "/" + dlg->m_listImages[1];
    const std::string other = work.file("other.jpg");
    storetest::EncodeJpegFile(
        other, 320, 240, [](int, int) { return PictureColour(6); }, Encoding::Baseline);
    GetParam().change(path, other);

    const QImage after = dlg->grab().toImage();
    const QRect slot = strip::SlotRect(kStripTop, 1);
    if (GetParam().loadError) {
        EXPECT_TRUE(HasDarkPixel(after, QRect(slot.x() + 10, slot.y() + 38, 90, 16)));
        EXPECT_EQ(after.pixelColor(kPictureArea.center()), dlg->palette().window().color());
    } else {
        EXPECT_TRUE(Near(after.pixelColor(Slot(1)), PictureColour(6)));
        EXPECT_TRUE(Near(after.pixelColor(kPictureArea.center()), PictureColour(6)));
    }
    // The neighbours are still drawn from what was decoded before.
    EXPECT_TRUE(Near(after.pixelColor(Slot(0)), PictureColour(0)));
    EXPECT_TRUE(Near(after.pixelColor(Slot(2)), PictureColour(2)));
}

namespace {

void KeepTimes(const std::string& path, const struct stat& before)
{
    const timespec times[2] = { before.st_atim, before.st_mtim };
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(ChangedFile, ChangedFileTest,
    ::testing::Values(ChangeCase { "ReplacedByRename",
                          [](const std::string& path, const std::string& other) {
                              ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
                          },
                          false },
        // Rewritten in place, same inode, and its modification time set back: the
        // change time still tells.
        ChangeCase { "RewrittenInPlaceWithItsOldTimes",
            [](const std::string& path, const std::string& other) {
                struct stat info { };
                ASSERT_EQ(::stat(path.c_str(), &info), 0);
                WriteFileBytes(path, ReadFileBytes(other));
                KeepTimes(path, info);
            },
            false },
        ChangeCase {
            "Deleted", [](const std::string& path, const std::string&) { ::unlink(path.c_str()); }, true },
        ChangeCase { "ReplacedByAFolder",
            [](const std::string& path, const std::string&) {
                ::unlink(path.c_str());
                ::mkdir(path.c_str(), 0755);
            },
            true }),
    [](const auto& info) { return std::string(info.param.name); });

// --- slow pages ----------------------------------------------------------------

namespace {

// A picture of fine noise over one colour: slow to decode, the more so the larger
// and the finer its quality.
void EncodeNoise(const std::string& path, int width, int height, const Rgb& c, int quality)
{
    storetest::EncodeJpegFile(
        path, width, height,
        [c](int x, int y) {
            const int n = ((x * 7919) ^ (y * 104729)) % 31 - 15;
            return Rgb { std::clamp(c.r + n, 0, 255), std::clamp(c.g + n, 0, 255),
                std::clamp(c.b + n, 0, 255) };
        },
        Encoding::Baseline, quality);
}

// Pictures that take a while to decode.
void MakeSlowPictures(const std::string& folder, int count)
{
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "slow%02d.jpg", i);
        EncodeNoise(folder + "/" + name, 2400, 1800, PictureColour(i), 95);
    }
}

} // namespace

TEST_F(PicturesTest, AClickWhileAPageIsDecodedLandsOnThePictureClicked)
{
    MakeSlowPictures(saveFolder, 12);
    ASSERT_TRUE(StartWindow());
    pictures.WaitIdle(std::chrono::seconds(30));
    // Paints that do not wait: what is not decoded yet is drawn later.
    store::SetPaintWait(std::chrono::milliseconds(0));

    Click(Slot(4));
    for (int i = 0; i < 5; ++i)
        Press(IDC_NEXT); // the strip now starts at picture 5
    Click(Slot(2));
    EXPECT_EQ(dlg->m_nTopIndex, 5);
    EXPECT_EQ(dlg->m_nSelected, 2);

    // Once decoded, the page clicked is what the window shows.
    QImage shown;
    const auto slotShown = [&](int i) { return Near(shown.pixelColor(Slot(i)), PictureColour(5 + i), 60); };
    EXPECT_TRUE(WaitFor(
        [&] {
            shown = OnScreen();
            for (int i = 0; i < strip::kSlotCount; ++i) {
                if (!slotShown(i))
                    return false;
            }
            return Near(shown.pixelColor(kPictureArea.center()), PictureColour(7), 60);
        },
        60000));
    for (int i = 0; i < strip::kSlotCount; ++i)
        EXPECT_TRUE(slotShown(i)) << "slot " << i;
}

// --- pictures that arrive after their paint -----------------------------------------

struct LatePageCase {
    const char* name;
    std::chrono::milliseconds paintWait;
};

void PrintTo(const LatePageCase& c, std::ostream* os) { *os << c.name; }

class LatePageTest : public PicturesTest, public ::testing::WithParamInterface<LatePageCase> { };

// Both decoders are busy with another window's long decodes when the window paints
// a page: the paint stops waiting and draws empty boxes, and the window then draws
// each picture as its decode arrives, with nothing else asking it to paint.
TEST_P(LatePageTest, TheWindowDrawsEachPictureAsItArrivesWithoutBeingAsked)
{
    MakePictures(7);
    const std::string busy[] = { work.file("busy0.jpg"), work.file("busy1.jpg") };
    for (const std::string& path : busy)
        EncodeNoise(path, 4000, 3000, { 128, 0, 128 }, 100);
    ASSERT_TRUE(StartWindow());
    Click(Slot(1));
    store::PictureCache& cache = pictures;
    ASSERT_TRUE(cache.WaitIdle(std::chrono::seconds(30)));
    // The repaint a click schedules (timer 2) is over.
    ASSERT_TRUE(WaitFor([&] { return !dlg->Timer(2)->isActive(); }, 3000));
    store::SetPaintWait(GetParam().paintWait);
    const auto pageShown = [&](const QImage& screen, int i) {
        return i < strip::kSlotCount ? Near(screen.pixelColor(Slot(i)), PictureColour(i))
                                     : Near(screen.pixelColor(kPictureArea.center()), PictureColour(1));
    };
    const int pagePictures = strip::kSlotCount + 1; // the strip and the large picture

    // The page's pictures are forgotten, and both decoders taken.
    cache.Clear();
    const std::uint64_t started = cache.DecodeCount();
    const int otherWindow = 0;
    cache.Fetch(&otherWindow, { { busy[0], QSize(1000, 750) }, { busy[1], QSize(1000, 750) } },
        std::chrono::milliseconds(0));
    ASSERT_TRUE(WaitFor([&] { return cache.DecodeCount() == started + 2; }, 5000));
    dlg->repaint();
    const QImage first = OnScreen();
    for (int i = 0; i < pagePictures; ++i)
        ASSERT_FALSE(pageShown(first, i)) << "picture " << i << " was ready for the paint";

    // From here on nothing but the window itself paints it.
    const PaintCounter counter(dlg.get());
    QImage shown;
    EXPECT_TRUE(WaitFor(
        [&] {
            shown = OnScreen();
            for (int i = 0; i < pagePictures; ++i) {
                if (!pageShown(shown, i))
                    return false;
            }
            return true;
        },
        30000));
    for (int i = 0; i < pagePictures; ++i)
        EXPECT_TRUE(pageShown(shown, i)) << "picture " << i << " is not drawn";
    EXPECT_GT(counter.paints, 0);
}

INSTANTIATE_TEST_SUITE_P(MainWindow, LatePageTest,
    ::testing::Values(LatePageCase { "PaintsThatDoNotWait", std::chrono::milliseconds(0) },
        LatePageCase { "TheProgramsOwnPaintWait", store::kDefaultPaintWait }),
    [](const auto& info) { return std::string(info.param.name); });
