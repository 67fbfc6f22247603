// The picture strip on its own: where the slots are in both windows, which slot a
// click hits (edges, gaps, outside), and what a paint of the strip leaves where.
#include "ui/PictureStrip.h"
#include "tests/store/JpegTestKit.h"
#include "tests/support/TestSupport.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// The strip tops of the two windows: the main window's strip, and the comparison
// dialog's save and comparison strips.
constexpr int kMainStrip = 498;
constexpr int kSaveStrip = 400;
constexpr int kCompStrip = 500;

const QColor kGrey(160, 160, 160);

// --- slot rectangles ------------------------------------------------------------

struct SlotCase {
    const char* name;
    int stripTop, slot;
    QRect expected;
};

void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

class SlotRectTest : public ::testing::TestWithParam<SlotCase> { };

TEST_P(SlotRectTest, SitsWhereTheWindowsDrawIt)
{
    const SlotCase& c = GetParam();
    EXPECT_EQ(strip::SlotRect(c.stripTop, c.slot), c.expected);
}

INSTANTIATE_TEST_SUITE_P(PictureStrip, SlotRectTest,
    ::testing::Values(SlotCase { "Main0", kMainStrip, 0, QRect(190, 498, 120, 90) },
        SlotCase { "Main1", kMainStrip, 1, QRect(320, 498, 120, 90) },
        SlotCase { "Main2", kMainStrip, 2, QRect(450, 498, 120, 90) },
        SlotCase { "Main3", kMainStrip, 3, QRect(580, 498, 120, 90) },
        SlotCase { "Main4", kMainStrip, 4, QRect(710, 498, 120, 90) },
        SlotCase { "Save0", kSaveStrip, 0, QRect(190, 400, 120, 90) },
        SlotCase { "Save4", kSaveStrip, 4, QRect(710, 400, 120, 90) },
        SlotCase { "Comp0", kCompStrip, 0, QRect(190, 500, 120, 90) },
        SlotCase { "Comp3", kCompStrip, 3, QRect(580, 500, 120, 90) }),
    [](const auto& info) { return std::string(info.param.name); });

// --- hit test -------------------------------------------------------------------

struct HitCase {
    const char* name;
    int stripTop;
    QPoint at;
    int slot; // -1: none
};

void PrintTo(const HitCase& c, std::ostream* os) { *os << c.name; }

class SlotAtTest : public ::testing::TestWithParam<HitCase> { };

TEST_P(SlotAtTest, FindsTheSlotUnderAClick)
{
    const HitCase& c = GetParam();
    EXPECT_EQ(strip::SlotAt(c.stripTop, c.at), c.slot);
}

INSTANTIATE_TEST_SUITE_P(PictureStrip, SlotAtTest,
    ::testing::Values(
        // The main window: both corners of a slot hit, right and bottom edges included.
        HitCase { "MainTopLeftCorner", kMainStrip, { 190, 498 }, 0 },
        HitCase { "MainRightAndBottomEdges", kMainStrip, { 310, 588 }, 0 },
        HitCase { "MainMiddle", kMainStrip, { 515, 543 }, 2 },
        HitCase { "MainGapAfterTheRightEdge", kMainStrip, { 311, 540 }, -1 },
        HitCase { "MainGapBeforeTheNextSlot", kMainStrip, { 319, 540 }, -1 },
        HitCase { "MainNextSlotsLeftEdge", kMainStrip, { 320, 540 }, 1 },
        HitCase { "MainLastSlotsRightEdge", kMainStrip, { 830, 588 }, 4 },
        HitCase { "MainPastTheLastSlot", kMainStrip, { 831, 540 }, -1 },
        HitCase { "MainLeftOfTheStrip", kMainStrip, { 189, 540 }, -1 },
        HitCase { "MainAboveTheStrip", kMainStrip, { 250, 497 }, -1 },
        HitCase { "MainBelowTheStrip", kMainStrip, { 250, 589 }, -1 },
        HitCase { "MainLargePictureAbove", kMainStrip, { 250, 490 }, -1 },
        // The comparison dialog: its two strips one above the other.
        HitCase { "SaveBottomEdge", kSaveStrip, { 710, 490 }, 4 },
        HitCase { "SaveBelowItsBottomEdge", kSaveStrip, { 710, 491 }, -1 },
        HitCase { "SaveAtTheComparisonStrip", kSaveStrip, { 250, 545 }, -1 },
        HitCase { "CompTopEdge", kCompStrip, { 320, 500 }, 1 },
        HitCase { "CompAboveItsTopEdge", kCompStrip, { 320, 499 }, -1 },
        HitCase { "CompRightAndBottomEdges", kCompStrip, { 310, 590 }, 0 },
        HitCase { "CompGap", kCompStrip, { 315, 545 }, -1 },
        HitCase { "CompAtTheSaveStrip", kCompStrip, { 250, 445 }, -1 },
        HitCase { "CompBelowTheWindow", kCompStrip, { 250, 600 }, -1 }),
    [](const auto& info) { return std::string(info.param.name); });

// The large picture areas take clicks on all four edges, like the slots.
TEST(PictureStripHits, AreasIncludeTheirRightAndBottomEdges)
{
    const struct {
        QRect area;
        QPoint at;
        bool hit;
    } cases[] = {
        { QRect(190, 10, 640, 480), { 190, 10 }, true },
        { QRect(190, 10, 640, 480), { 830, 490 }, true },
        { QRect(190, 10, 640, 480), { 831, 250 }, false },
        { QRect(190, 10, 640, 480), { 500, 491 }, false },
        { QRect(190, 10, 640, 480), { 189, 250 }, false },
        { QRect(190, 10, 640, 480), { 500, 9 }, false },
        { QRect(524, 30, 480, 360), { 1004, 390 }, true },
        { QRect(524, 30, 480, 360), { 523, 200 }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(strip::HitsWithEdges(c.area, c.at), c.hit) << c.at.x() << "," << c.at.y();
}

// --- painting -------------------------------------------------------------------

// A strip painted on a grey canvas with the windows' pen and brush, from a folder of
// two pictures (red, then green) and a file that is no picture.
class PaintStripTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const auto& [name, colour] :
            { std::pair { "a.jpg", storetest::Rgb { 220, 20, 20 } }, { "b.jpg", { 20, 200, 20 } } })
            storetest::EncodeJpegFile(
                dir.file(name), 160, 120, [c = colour](int, int) { return c; },
                storetest::Encoding::Baseline);
        testsupport::WriteFileBytes(dir.file("bad.jpg"), "not a picture");
        canvas.fill(kGrey);
    }

    // draw(dc) with the pen and brush the windows paint with.
    template <typename Draw> void Paint(Draw draw)
    {
        QPainter dc(&canvas);
        dc.setPen(QPen(Qt::black, 1));
        dc.setBrush(Qt::white);
        draw(dc);
    }
    void PaintStrip(int first, int selected)
    {
        const std::vector<std::string> list { "a.jpg", "b.jpg", "bad.jpg" };
        Paint([&](QPainter& dc) {
            strip::PagePictures pictures(QRegion(canvas.rect()), 1.0);
            pictures.WantStrip(kMainStrip, dir.path(), list, first);
            store::SetPaintWait(std::chrono::seconds(20));
            pictures.Fetch(cache, this);
            store::SetPaintWait(store::kDefaultPaintWait);
            strip::PaintStrip(dc, pictures, kMainStrip, dir.path(), list, first, selected);
        });
    }

    bool Near(QPoint at, QColor expected) const
    {
        const QColor c = canvas.pixelColor(at);
        return std::abs(c.red() - expected.red()) < 40 && std::abs(c.green() - expected.green()) < 40
            && std::abs(c.blue() - expected.blue()) < 40;
    }
    bool HasDarkPixel(const QRect& r) const { return testsupport::HasDarkPixel(canvas, r); }

    testsupport::TempDir dir;
    store::PictureCache cache;
    QImage canvas { 1024, 600, QImage::Format_RGB32 };
};

TEST_F(PaintStripTest, PicturesLoadErrorAndEmptyBoxesInTheirSlots)
{
    PaintStrip(0, -1);
    EXPECT_TRUE(Near({ 250, 540 }, { 220, 20, 20 }));
    EXPECT_TRUE(Near({ 380, 540 }, { 20, 200, 20 }));
    // The file that does not decode: the text in its slot, the canvas around it.
    EXPECT_TRUE(HasDarkPixel(QRect(460, 538, 90, 16))) << "Load ERROR";
    EXPECT_EQ(canvas.pixelColor(455, 510), kGrey);
    // Empty slots: white inside a black outline on exactly the slot's pixels.
    for (int left : { 580, 710 }) {
        EXPECT_EQ(canvas.pixelColor(left + 60, 540), QColor(Qt::white)) << left;
        EXPECT_EQ(canvas.pixelColor(left, 540), QColor(Qt::black)) << left;
        EXPECT_EQ(canvas.pixelColor(left + 119, 587), QColor(Qt::black)) << left;
        EXPECT_EQ(canvas.pixelColor(left + 120, 540), kGrey) << left;
        EXPECT_EQ(canvas.pixelColor(left + 60, 588), kGrey) << left;
    }
    // Outside the strip nothing is touched.
    EXPECT_EQ(canvas.pixelColor(189, 540), kGrey);
    EXPECT_EQ(canvas.pixelColor(315, 540), kGrey);
    EXPECT_EQ(canvas.pixelColor(250, 497), kGrey);
}

TEST_F(PaintStripTest, TheSelectionFrameLiesOnePixelInsideTheSelectedSlotOnly)
{
    PaintStrip(1, 1); // "b.jpg", "bad.jpg", then three empty slots; slot 1 selected
    auto red = [this](QPoint at) {
        const QColor c = canvas.pixelColor(at);
        return c.red() > 200 && c.green() < 60 && c.blue() < 60;
    };
    auto redOnRow = [&](int y, int left) {
        for (int x = left; x < left + 120; ++x)
            if (red({ x, y }))
                return true;
        return false;
    };
    EXPECT_TRUE(Near({ 250, 540 }, { 20, 200, 20 })) << "the list starts at the first index";
    EXPECT_TRUE(redOnRow(499, 320));
    EXPECT_TRUE(redOnRow(587, 320));
    EXPECT_FALSE(redOnRow(497, 320));
    for (int left : { 190, 450, 580, 710 })
        EXPECT_FALSE(redOnRow(499, left)) << left;
}

TEST_F(PaintStripTest, TheCommentBoxNeedsACommentFile)
{
    const QRect box(280, 430, 460, 30);
    Paint([&](QPainter& dc) { strip::PaintComment(dc, box, dir.file("missing.txt")); });
    EXPECT_EQ(canvas.pixelColor(282, 432), kGrey) << "no file, no box";

    testsupport::WriteFileBytes(dir.file("a.txt"), std::string("centred\0", 8));
    Paint([&](QPainter& dc) { strip::PaintComment(dc, box, dir.file("a.txt")); });
    EXPECT_EQ(canvas.pixelColor(280, 430), QColor(Qt::black));
    EXPECT_EQ(canvas.pixelColor(739, 459), QColor(Qt::black));
    EXPECT_EQ(canvas.pixelColor(740, 445), kGrey);
    EXPECT_EQ(canvas.pixelColor(282, 432), QColor(Qt::white));
    EXPECT_TRUE(HasDarkPixel(QRect(470, 436, 80, 20))) << "the text, centred";
    EXPECT_FALSE(HasDarkPixel(QRect(285, 436, 120, 20)));
}

} // namespace
