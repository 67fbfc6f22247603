// The scale bars of the two large pictures: each stored picture's own scale, as
// the still writer put it into the file, whatever calibration is active.
#include "tests/compare/CompFixture.h"

#include "store/StillCapture.h"
#include "ui/ScaleBar.h"

#include <QLineEdit>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

using namespace compare;
using testsupport::WaitFor;

namespace {

// A 640 x 480 still of one colour by the program's still writer, with the
// scale given (none for 0).
void WriteStill(const std::string& path, storetest::Rgb colour, double micronsPerPixel)
{
    constexpr int kWidth = 640, kHeight = 480;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (std::size_t i = 0; i < frame.size(); i += 3) {
        frame[i] = colour.b;
        frame[i + 1] = colour.g;
        frame[i + 2] = colour.r;
    }
    store::StillMetadata metadata;
    metadata.taken = 946684800;
    metadata.camera = "Korvix Q9";
    if (micronsPerPixel > 0)
        metadata.scale = store::PictureScale { micronsPerPixel, micronsPerPixel, "objective" };
    ASSERT_EQ(store::WriteJpegFile(path, kWidth, kHeight, frame.data(), &metadata), 0) << path;
}

constexpr storetest::Rgb kLight { 215, 215, 200 };
constexpr storetest::Rgb kDark { 30, 30, 45 };

// The white bar found on the row through the middle of where ScaleBarRect puts
// it in a pane: the white run that ends nearest the picture's right edge, as
// [first, last] screen columns; {-1, -1} when the pane's bottom band has no white
// run of 10 pixels or more at all.
struct WhiteRun {
    int first = -1;
    int last = -1;
    int Length() const { return first < 0 ? 0 : last - first + 1; }
};

bool IsWhite(const QColor& c) { return c.red() >= 248 && c.green() >= 248 && c.blue() >= 248; }

WhiteRun WhiteRunOnRow(const QImage& screen, const QRect& area, int y)
{
    WhiteRun found;
    int start = -1;
    for (int x = area.left(); x <= area.right() + 1; ++x) {
        const bool white = x <= area.right() && IsWhite(screen.pixelColor(x, y));
        if (white && start < 0)
            start = x;
        if (!white && start >= 0) {
            if (x - start >= 10)
                found = WhiteRun { start, x - 1 };
            start = -1;
        }
    }
    return found;
}

// Any white run of 10 pixels in the bottom 60 rows of the pane (where a bar and
// its label would be).
bool HasWhiteRunInCorner(const QImage& screen, const QRect& area)
{
    for (int y = area.bottom() - 60; y <= area.bottom(); ++y)
        if (WhiteRunOnRow(screen, area, y).Length() > 0)
            return true;
    return false;
}

// The bar a 640 x 480 picture of a scale gets in a 480 x 360 pane: at 2.5 µm
// per pixel a fifth of its 1600 µm is 320 µm, whose round length is 500 µm, 200
// picture pixels, 150 pane pixels; at 1.25 µm 160 µm -> 200 µm, 160 picture
// pixels, 120 pane pixels.
struct Bar {
    double micronsPerPixel;
    int panePixels; // 0: no bar
};
constexpr Bar kLightBar { 2.5, 150 };
constexpr Bar kDarkBar { 1.25, 120 };
constexpr Bar kNoBar { 0, 0 };

// The row through the middle of a bar in a pane.
int BarRow(const QRect& area)
{
    return static_cast<int>(ui::ScaleBarRect(QRectF(area), 640, 1.0).center().y());
}

void ExpectBar(const QImage& screen, const QRect& area, Bar expected, const char* what)
{
    SCOPED_TRACE(what);
    if (expected.panePixels == 0) {
        EXPECT_FALSE(HasWhiteRunInCorner(screen, area)) << "a bar where none belongs";
        return;
    }
    // ScaleBarRect tells the place; the length is the one worked out above.
    const QRectF bar = ui::ScaleBarRect(QRectF(area), 640, expected.micronsPerPixel);
    ASSERT_FALSE(bar.isEmpty());
    ASSERT_NEAR(bar.width(), expected.panePixels, 0.01);
    const int middle = static_cast<int>(bar.center().y());
    const WhiteRun run = WhiteRunOnRow(screen, area, middle);
    ASSERT_GT(run.Length(), 0) << "no white bar on row " << middle;
    // The outline's antialiased edge takes a pixel or two at either end.
    EXPECT_NEAR(run.first, bar.left(), 2.5);
    EXPECT_NEAR(run.last + 1, bar.right(), 2.5);
    EXPECT_NEAR(run.Length(), expected.panePixels, 4);
    // A dark outline above and below its middle, whatever the picture's colour.
    const int x = static_cast<int>(bar.center().x());
    EXPECT_LT(qGray(screen.pixel(x, static_cast<int>(bar.top()) - 1)), 130);
    EXPECT_LT(qGray(screen.pixel(x, static_cast<int>(bar.bottom()))), 130);
    // Its length written above it.
    EXPECT_TRUE(testsupport::HasDarkPixel(screen,
        QRect(static_cast<int>(bar.left()), static_cast<int>(bar.top()) - 22, expected.panePixels, 18)));
}

QImage Screen(CCompDlg& comp)
{
    comp.repaint();
    return comp.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class CompScaleBarTest : public CompTest {
protected:
    void SetUp() override
    {
        CompTest::SetUp();
        // A light picture at 2.5 µm per pixel, a dark one at 1.25 µm, a light
        // one without a scale.
        for (const std::string& folder : { saveFolder, compFolder }) {
            WriteStill(folder + "/" + PictureName(0), kLight, 2.5);
            WriteStill(folder + "/" + PictureName(1), kDark, 1.25);
            WriteStill(folder + "/" + PictureName(2), kLight, 0);
        }
    }
    static constexpr QRect kSaveArea = LargeArea(kSavePaneLeft);
    static constexpr QRect kCompArea = LargeArea(kCompPaneLeft);
};

TEST_F(CompScaleBarTest, EachPaneShowsItsOwnPicturesBarWhenTheScaleBarIsOn)
{
    ASSERT_TRUE(StartWindow());
    RunComparison([&](CCompDlg& comp) {
        // The save pane shows the live video (its bar is the video window's), the
        // comparison pane the light picture at 2.5 µm.
        dlg->m_bScaleBar = 1;
        ExpectBar(Screen(comp), kCompArea, kLightBar, "light picture at 2.5 um/px");

        // Both panes on stored pictures of different scales, side by side.
        Click(comp, SaveSlot(1));
        ASSERT_EQ(comp.m_bLiveView, 0);
        QImage screen = Screen(comp);
        testsupport::KeepScreenshot(screen, "compare-scale-bars.png");
        ExpectBar(screen, kSaveArea, kDarkBar, "save pane: dark picture at 1.25 um/px");
        ExpectBar(screen, kCompArea, kLightBar, "comparison pane: light picture at 2.5 um/px");

        // Paging changes the bar; the picture without a scale has none.
        Press(comp, IDC_COMP_NEXT);
        ExpectBar(Screen(comp), kCompArea, kDarkBar, "comparison pane paged to the dark picture");
        Press(comp, IDC_COMP_NEXT);
        ExpectBar(Screen(comp), kCompArea, kNoBar, "comparison pane paged to the picture without a scale");
        Press(comp, IDC_SAVE_PREV);
        ExpectBar(Screen(comp), kSaveArea, kLightBar, "save pane paged back to the light picture");

        // The check box off: no bar on either pane.
        dlg->m_bScaleBar = 0;
        screen = Screen(comp);
        ExpectBar(screen, kSaveArea, kNoBar, "scale bar off, save pane");
        Press(comp, IDC_COMP_PREV);
        ExpectBar(Screen(comp), kCompArea, kNoBar, "scale bar off, comparison pane");
    });
}

TEST_F(CompScaleBarTest, APictureReplacedUnderItsNameShowsTheNewPicturesBar)
{
    ASSERT_TRUE(StartWindow());
    RunComparison([&](CCompDlg& comp) {
        dlg->m_bScaleBar = 1;
        ExpectBar(Screen(comp), kCompArea, kLightBar, "before");
        // Another program puts a picture of another scale under the same name, and
        // then one without a scale: the pane follows the file, not its name.
        const std::string path = compFolder + "/" + PictureName(0);
        ASSERT_EQ(::unlink(path.c_str()), 0);
        WriteStill(path, kDark, 1.25);
        EXPECT_TRUE(WaitFor([&] {
            const WhiteRun run = WhiteRunOnRow(Screen(comp), kCompArea, BarRow(kCompArea));
            return std::abs(run.Length() - kDarkBar.panePixels) <= 4;
        }));
        ExpectBar(Screen(comp), kCompArea, kDarkBar, "replaced by a picture at 1.25 um/px");
        ASSERT_EQ(::unlink(path.c_str()), 0);
        WriteStill(path, kLight, 0);
        // The new picture drawn (light), then no bar over it.
        EXPECT_TRUE(WaitFor([&] { return Near(Screen(comp).pixelColor(kCompArea.center()), kLight); }));
        ExpectBar(Screen(comp), kCompArea, kNoBar, "replaced by a picture without a scale");
    });
}

TEST_F(CompScaleBarTest, TheBarFollowsDeletionsACommentAndAnotherFolder)
{
    SetSetting("DONT_ASK", "TRUE");
    const std::string other = work.path() + "/other";
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    WriteStill(other + "/" + PictureName(0), kDark, 1.25); // the name the comparison pane shows
    ASSERT_TRUE(StartWindow());
    RunComparison([&](CCompDlg& comp) {
        dlg->m_bScaleBar = 1;
        Click(comp, SaveSlot(0));
        ExpectBar(Screen(comp), kSaveArea, kLightBar, "save pane on the light picture");
        // A deletion brings the next picture into the slot: its bar, then none.
        Press(comp, IDC_DELETEIMAGE);
        ASSERT_EQ(comp.m_listSave.size(), 2u);
        ExpectBar(Screen(comp), kSaveArea, kDarkBar, "after the first deletion");
        Press(comp, IDC_DELETEIMAGE);
        ASSERT_EQ(comp.m_listSave.size(), 1u);
        ExpectBar(Screen(comp), kSaveArea, kNoBar, "after the second deletion");

        // A comment rewrites the picture with its description; the scale stays.
        const std::string picture = compFolder + "/" + PictureName(0);
        struct stat before { };
        ASSERT_EQ(::stat(picture.c_str(), &before), 0);
        inner = [](const prompts::Prompt& p, QString*) {
            if (p.kind == prompts::Kind::Dialog)
                p.dialog->findChild<QLineEdit*>("1021")->setText("pollen");
            return 1;
        };
        Click(comp, kCompArea.center(), Qt::RightButton);
        struct stat after { };
        ASSERT_EQ(::stat(picture.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "the picture was not rewritten";
        ASSERT_EQ(comp.m_bCommentCheck, 1);
        // The bar stands above the comment box, which takes the pane's bottom.
        const QRect aboveComment(kCompArea.left(), kCompArea.top(), kCompArea.width(),
            CommentBox(kCompPaneLeft).top() - kCompArea.top());
        const QImage commented = Screen(comp);
        testsupport::KeepScreenshot(commented, "compare-scale-bar-comment.png");
        ExpectBar(commented, aboveComment, kLightBar, "after the comment, above the comment box");
        // Comments hidden: back in the corner.
        Press(comp, IDC_COMMENT);
        ASSERT_EQ(comp.m_bCommentCheck, 0);
        ExpectBar(Screen(comp), kCompArea, kLightBar, "after the comment, comments hidden");

        // Another comparison folder with a picture of the same name at another scale.
        inner = [&](const prompts::Prompt&, QString* chosen) {
            *chosen = QString::fromStdString(other);
            return int(prompts::Ok);
        };
        Press(comp, IDC_COMPFOLDER);
        ASSERT_EQ(dlg->m_strCompFolder, other);
        ExpectBar(Screen(comp), kCompArea, kDarkBar, "in the other folder");
    });
}
