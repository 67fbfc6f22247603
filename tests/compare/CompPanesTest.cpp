// The two panes: strips, paging, clicks, the painting, comments, deletion and
// folders that hold nothing usable.
#include "tests/compare/CompFixture.h"

#include "store/ImageList.h"

#include <QFile>
#include <QLineEdit>

#include <exiv2/exiv2.hpp>

#include <cstdlib>

using namespace compare;
using testsupport::HasDarkPixel;
using testsupport::WaitFor;

namespace {

// Looks for a strong red pixel (red above 200, green and blue below 60) in the row just inside a
// slot's top edge, across the slot's 120 pixel width. That is how a selected slot's frame shows.
bool HasRedFrame(const QImage& image, int slotLeft, int slotTop)
{
    for (int x = slotLeft; x < slotLeft + 120; ++x) {
        const QColor c = image.pixelColor(x, slotTop + 1);
        if (c.red() > 200 && c.green() < 60 && c.blue() < 60)
            return true;
    }
    return false;
}

} // namespace

// --- paging and the enabling of "<" and ">" ------------------------------------------

struct PagingCase {
    // pictures are made in both folders. save says whether the checks apply to the save pane or
    // the comparison pane. top and selected are that pane's strip start and slot, and prev and
    // next are the expected enabling of its "<" and ">".
    const char* name;
    int pictures; // in each folder
    std::vector<std::function<void(CCompDlg&)>> steps;
    bool save; // which pane is checked
    int top, selected;
    bool prev, next;
};

class PagingTest : public CompTest, public ::testing::WithParamInterface<PagingCase> { };

TEST_P(PagingTest, EventsMoveThePaneAndEnableItsButtons)
{
    const PagingCase& c = GetParam();
    MakePictures(saveFolder, c.pictures, SaveColour);
    MakePictures(compFolder, c.pictures, CompColour);
    ASSERT_TRUE(StartWindow());
    RunComparison([&](CCompDlg& comp) {
        for (const auto& step : c.steps)
            step(comp);
        comp.repaint();
        // Strips hold five slots. With 7 pictures, 6 presses of ">" reach picture 6 as top 2, slot
        // 4. Then 5 presses of "<" reach picture 1 as top 1, slot 0, so the strip scrolls back
        // only once the selection passes its first slot.
        EXPECT_EQ(c.save ? comp.m_nSaveTop : comp.m_nCompTop, c.top);
        EXPECT_EQ(c.save ? comp.m_nSaveSelected : comp.m_nCompSelected, c.selected);
        EXPECT_EQ(Button(comp, c.save ? IDC_SAVE_PREV : IDC_COMP_PREV)->isEnabled(), c.prev);
        EXPECT_EQ(Button(comp, c.save ? IDC_SAVE_NEXT : IDC_COMP_NEXT)->isEnabled(), c.next);
        // No selection: the pane's empty large frame.
        const QColor large = comp.grab().toImage().pixelColor(c.save ? 260 : 764, 200);
        // The save pane's large frame is white only when live view is off. With live view on, the
        // video covers it and nothing is asserted.
        if (c.selected < 0 && (!c.save || comp.m_bLiveView == 0)) {
            EXPECT_EQ(large, QColor(Qt::white));
        } else if (c.selected >= 0) {
            EXPECT_NE(large, QColor(Qt::white));
        }
    });
}

// Builds a step that presses a button several times. Each Press waits for pending listings and
// repaints.
auto PressTimes(int id, int times)
{
    return [id, times](CCompDlg& comp) {
        for (int i = 0; i < times; ++i)
            Press(comp, id);
    };
}

// CompEmptySlotIsDropped: a click on slot 4 with only 3 pictures clears the selection and disables
// both buttons. SaveLargeAreaReturnsToLive: after slot 2 and three presses of ">" (picture 5, top
// 1), a click on the large area returns to live and resets top to 0.
INSTANTIATE_TEST_SUITE_P(Compare, PagingTest,
    ::testing::Values(PagingCase { "CompStart", 7, {}, false, 0, 0, false, true },
        PagingCase { "CompNextInsideTheStrip", 7, { PressTimes(IDC_COMP_NEXT, 4) }, false, 0, 4, true, true },
        PagingCase { "CompNextScrolls", 7, { PressTimes(IDC_COMP_NEXT, 6) }, false, 2, 4, true, false },
        PagingCase { "CompNextStopsAtTheEnd", 7, { PressTimes(IDC_COMP_NEXT, 9) }, false, 2, 4, true, false },
        PagingCase { "CompPrevScrollsBack", 7, { PressTimes(IDC_COMP_NEXT, 6), PressTimes(IDC_COMP_PREV, 5) },
            false, 1, 0, true, true },
        PagingCase { "CompEmptySlotIsDropped", 3, { [](CCompDlg& c) { Click(c, CompSlot(4)); } }, false, 0,
            -1, false, false },
        PagingCase {
            "CompSlot2", 3, { [](CCompDlg& c) { Click(c, CompSlot(2)); } }, false, 0, 2, true, false },
        PagingCase { "SaveLiveHasNoSelection", 7, {}, true, 0, -1, false, false },
        PagingCase { "SaveSlot2", 7, { [](CCompDlg& c) { Click(c, SaveSlot(2)); } }, true, 0, 2, true, true },
        PagingCase { "SaveNextScrolls", 7,
            { [](CCompDlg& c) { Click(c, SaveSlot(4)); }, PressTimes(IDC_SAVE_NEXT, 2) }, true, 2, 4, true,
            false },
        PagingCase { "SaveEmptySlotKeepsLiveOff", 3, { [](CCompDlg& c) { Click(c, SaveSlot(3)); } }, true, 0,
            -1, false, false },
        PagingCase { "SaveLargeAreaReturnsToLive", 7,
            { [](CCompDlg& c) { Click(c, SaveSlot(2)); }, PressTimes(IDC_SAVE_NEXT, 3),
                [](CCompDlg& c) { Click(c, QPoint(260, 200)); } },
            true, 0, -1, false, false }),
    [](const auto& info) { return std::string(info.param.name); });

// Slot i spans x 190+130i to 310+130i and y 400 to 490 (save strip) or 500 to 590 (comparison
// strip), with the right and bottom edges inclusive. The large pictures span x 20 to 500 and 524
// to 1004, y 30 to 390.
TEST_F(CompTest, SlotHitsIncludeTheRightAndBottomEdges)
{
    MakePictures(saveFolder, 5, SaveColour);
    MakePictures(compFolder, 5, CompColour);
    ASSERT_TRUE(StartWindow());
    RunComparison([&](CCompDlg& comp) {
        // The bottom-right corner of comparison slot 0.
        Click(comp, QPoint(310, 590));
        EXPECT_EQ(comp.m_nCompSelected, 0);
        // The top-left corner of comparison slot 1.
        Click(comp, QPoint(320, 500));
        EXPECT_EQ(comp.m_nCompSelected, 1);
        Click(comp, QPoint(315, 545)); // between two slots
        EXPECT_EQ(comp.m_nCompSelected, 1);
        EXPECT_EQ(comp.m_bLiveView, 1);
        // The bottom-right corner of save slot 4. Selecting a save picture turns live view off,
        // which hides both the video pane and Capture.
        Click(comp, QPoint(710, 490));
        EXPECT_EQ(comp.m_nSaveSelected, 4);
        EXPECT_EQ(comp.m_bLiveView, 0);
        EXPECT_FALSE(comp.m_wndVideoPane->isVisible());
        EXPECT_FALSE(Button(comp, IDC_CAPTURE)->isVisible());
        Click(comp, QPoint(600, 200)); // the comparison picture: nothing
        EXPECT_EQ(comp.m_bLiveView, 0);
        // The save large picture's bottom-right corner counts as inside, so the click turns live
        // view back on and drops the save selection.
        Click(comp, QPoint(500, 390)); // the save picture's corner: live again
        EXPECT_EQ(comp.m_bLiveView, 1);
        EXPECT_TRUE(comp.m_wndVideoPane->isVisible());
        EXPECT_EQ(comp.m_nSaveSelected, -1);
    });
}

// --- the painting -------------------------------------------------------------------

TEST_F(CompTest, TheScreenShowsBothPicturesTheirStripsCaptionsAndTheComment)
{
    // SHOW_COMMENT on makes the comparison picture's comment box appear without pressing anything.
    SetSetting("SHOW_COMMENT", "TRUE");
    // Pictures of four coloured quarters, so that a stretch gone wrong shows.
    auto quarters = [](storetest::Rgb a, storetest::Rgb b, storetest::Rgb c, storetest::Rgb d) {
        // Each picture is 640 x 480 in four solid quarters split at x 320 and y 240. A wrong
        // stretch or offset moves the colour boundary.
        return [=](int x, int y) { return x < 320 ? (y < 240 ? a : c) : (y < 240 ? b : d); };
    };
    const std::string saveName = PictureName(1);
    const std::string compName = PictureName(0);
    // Picture 0 in the save folder fills strip slot 0. Picture 1, saveName, is the one selected.
    storetest::EncodeJpegFile(saveFolder + "/" + PictureName(0), 640, 480,
        quarters({ 250, 250, 250 }, { 10, 10, 10 }, { 128, 128, 128 }, { 60, 60, 60 }),
        storetest::Encoding::Baseline);
    storetest::EncodeJpegFile(saveFolder + "/" + saveName, 640, 480,
        quarters({ 40, 200, 40 }, { 40, 40, 220 }, { 220, 40, 40 }, { 230, 200, 40 }),
        storetest::Encoding::Baseline);
    storetest::EncodeJpegFile(compFolder + "/" + compName, 640, 480,
        quarters({ 40, 200, 200 }, { 200, 40, 200 }, { 240, 140, 20 }, { 120, 60, 20 }),
        storetest::Encoding::Baseline);
    // The comment file is named by the picture name's first 14 characters plus ".txt". Its text
    // "abc" ends in a NUL byte.
    testsupport::WriteFileBytes(compFolder + "/" + compName.substr(0, 14) + ".txt", std::string("abc\0", 4));
    ASSERT_TRUE(StartWindow());
    // A click on main window slot 1 selects picture 1. The comparison view opens on that
    // selection, which the red frame on save slot 1 confirms below.
    QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, QPoint(250 + 130, 540)); // the main window's slot 1
    dlg->repaint();

    RunComparison([&](CCompDlg& comp) {
        const QImage screen = comp.grab().toImage().convertToFormat(QImage::Format_RGB32);
        testsupport::KeepScreenshot(screen, "compare-panes.png");
        ASSERT_EQ(screen.size(), QSize(1024, 600));

        // The large pictures against the files, stretched to 480 x 360.
        struct Large {
            std::string path;
            int left;
            bool comment;
        };
        // The save picture sits at x 20 and the comparison picture at x 524, both at y 30. Only
        // the comparison one carries a comment box.
        for (const Large& large : { Large { saveFolder + "/" + saveName, 20, false },
                 Large { compFolder + "/" + compName, 524, true } }) {
            const storetest::Decoded file = storetest::DecodeJpegFile(large.path);
            ASSERT_TRUE(file.ok);
            long long total = 0, count = 0;
            int worst = 0;
            for (int y = 0; y < 360; ++y) {
                for (int x = 0; x < 480; ++x) {
                    // Skips the comment box, x 10 to 470 and y 320 to 350 within the picture,
                    // where the screen shows text instead of the file.
                    if (large.comment && x >= 10 && x < 470 && y >= 320 && y < 350)
                        continue; // the comment box
                    // Nearest sample of the file: for 640 x 480, screen x 240 maps to file x 320,
                    // the quarter boundary.
                    const storetest::Rgb e = file.At(x * file.width / 480, y * file.height / 360);
                    const QColor s = screen.pixelColor(large.left + x, 30 + y);
                    const int d
                        = std::abs(s.red() - e.r) + std::abs(s.green() - e.g) + std::abs(s.blue() - e.b);
                    total += d;
                    ++count;
                    // Within 10 pixels of the quarter boundaries, scaling and JPEG blur are
                    // expected. Those pixels count toward the average but not toward the worst
                    // difference.
                    const bool nearEdge = std::abs(x - 240) < 10 || std::abs(y - 180) < 10;
                    if (!nearEdge)
                        worst = std::max(worst, d);
                }
            }
            // d sums three channel differences, so the average must stay below 6 and the worst
            // pixel away from the boundaries below 30.
            EXPECT_LT(static_cast<double>(total) / count, 6.0) << large.path;
            EXPECT_LT(worst, 30) << large.path;
        }

        // The strips: the save strip from its first picture, slot 1 framed; the
        // comparison strip with its one picture, slot 0 framed, the rest empty.
        EXPECT_TRUE(Near(screen.pixelColor(200, 410), { 250, 250, 250 }));
        // The green top-left quarter of picture 1 in save slot 1, whose frame is red because it is
        // selected. Slot 0 at x 190 has no frame.
        EXPECT_TRUE(Near(screen.pixelColor(330, 410), { 40, 200, 40 }));
        EXPECT_TRUE(HasRedFrame(screen, 320, 400));
        EXPECT_FALSE(HasRedFrame(screen, 190, 400));
        EXPECT_TRUE(Near(screen.pixelColor(200, 510), { 40, 200, 200 }));
        EXPECT_TRUE(HasRedFrame(screen, 190, 500));
        // Comparison slot 1 is empty: its interior is white and its left edge at x 320 is the
        // black outline.
        EXPECT_EQ(screen.pixelColor(380, 545), QColor(Qt::white));
        EXPECT_EQ(screen.pixelColor(320, 545), QColor(Qt::black)) << "the empty slot's outline";

        // Captions in the band, the comment box with its text.
        EXPECT_TRUE(HasDarkPixel(screen, QRect(20, 10, 200, 15)));
        EXPECT_TRUE(HasDarkPixel(screen, QRect(524, 10, 200, 15)));
        // The comment box is white at its top. "abc" is drawn centred, so the dark pixels fall in
        // the middle and none at the left.
        EXPECT_EQ(screen.pixelColor(540, 352), QColor(Qt::white));
        EXPECT_TRUE(HasDarkPixel(screen, QRect(700, 356, 120, 20))) << "abc, centred";
        EXPECT_FALSE(HasDarkPixel(screen, QRect(540, 356, 100, 20)));
        EXPECT_NE(screen.pixelColor(40, 360), QColor(Qt::white)) << "no comment on the save picture";

        // "comment" off: no box.
        Press(comp, IDC_COMMENT);
        // Pressing the comment check box toggles the box off, so the same pixel is no longer
        // white.
        EXPECT_NE(comp.grab().toImage().pixelColor(540, 352), QColor(Qt::white));
    });
}

// An undecodable file is still listed and selected. Only its strip slot shows the load error text;
// the caption is still drawn and there is no empty frame.
TEST_F(CompTest, APictureThatCannotBeDecodedShowsLoadErrorInItsSlotOnly)
{
    testsupport::WriteFileBytes(compFolder + "/" + PictureName(0), "not a picture");
    ASSERT_TRUE(StartWindow());
    RunComparison([&](CCompDlg& comp) {
        const QImage screen = comp.grab().toImage();
        EXPECT_EQ(comp.m_nCompSelected, 0) << "the name is listed, so it stays selected";
        EXPECT_TRUE(HasDarkPixel(screen, QRect(200, 540, 80, 14))) << "Load ERROR";
        EXPECT_TRUE(HasDarkPixel(screen, QRect(524, 10, 200, 15))) << "the caption is still drawn";
        EXPECT_NE(screen.pixelColor(764, 200), QColor(Qt::white)) << "no empty frame: a selection exists";
    });
}

// --- comments ----------------------------------------------------------------------

namespace {

// The picture's description (XMP dc:description, default language) as Exiv2
// reads it, "(none)" when it has none.
std::string DescriptionOf(const std::string& path)
{
    // Reads the picture's metadata through Exiv2. The x-default entry of the LangAlt value is the
    // description checked after a comment is written or removed.
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    const Exiv2::XmpData::const_iterator it = image->xmpData().findKey(Exiv2::XmpKey("Xmp.dc.description"));
    if (it == image->xmpData().end())
        return "(none)";
    const auto* value = dynamic_cast<const Exiv2::LangAltValue*>(&it->value());
    // A description without an x-default entry gives its own marker, so it cannot be mistaken for
    // "(none)".
    return value && value->value_.count("x-default") ? value->value_.at("x-default")
                                                     : "(no default language)";
}

} // namespace

// click is the right-click point: the large picture's centre or one of its corners. (500, 390) is
// the save picture's bottom-right and (524, 30) the comparison picture's top-left, both inclusive.
struct CommentCase {
    const char* name;
    bool savePane;
    QPoint click;
};

class CommentTest : public CompTest, public ::testing::WithParamInterface<CommentCase> { };

TEST_P(CommentTest, ARightClickOnALargePictureEditsItsComment)
{
    const CommentCase& c = GetParam();
    MakePictures(saveFolder, 2, SaveColour);
    MakePictures(compFolder, 2, CompColour);
    ASSERT_TRUE(StartWindow());
    // The comment file belongs to picture 1 in the pane under test.
    const std::string commentFile
        = (c.savePane ? saveFolder : compFolder) + "/" + PictureName(1).substr(0, 14) + ".txt";
    const std::string picture = (c.savePane ? saveFolder : compFolder) + "/" + PictureName(1);
    RunComparison([&](CCompDlg& comp) {
        // Picture 1 is selected first, because the right click edits only the selected picture.
        Click(comp, c.savePane ? SaveSlot(1) : CompSlot(1));
        QString prompt;
        inner = [&](const prompts::Prompt& p, QString*) {
            if (p.kind != prompts::Kind::Dialog)
                return int(prompts::Ok);
            // The input dialog's label is the child named "1020" and its line edit "1021".
            // Returning 1 accepts the input and returning 2 cancels it.
            prompt = p.dialog->findChild<QWidget*>("1020")->property("text").toString();
            p.dialog->findChild<QLineEdit*>("1021")->setText("abc");
            return 1;
        };
        Click(comp, c.click, Qt::RightButton);
        EXPECT_EQ(prompt, "Input Comment on this image.");
        // Accepting writes the text with a trailing NUL to the .txt file and also as the picture's
        // XMP description. It turns comment display on in the view and the main window and saves
        // SHOW_COMMENT=TRUE.
        EXPECT_EQ(testsupport::ReadFileBytes(commentFile), std::string("abc\0", 4));
        EXPECT_EQ(DescriptionOf(picture), "abc");
        EXPECT_EQ(comp.m_bCommentCheck, 1);
        EXPECT_EQ(dlg->m_bShowComment, 1);
        EXPECT_NE(SettingsText().find("SHOW_COMMENT=TRUE"), std::string::npos);

        // The input starts with the stored text; cancelling keeps it.
        QString shown;
        inner = [&](const prompts::Prompt& p, QString*) {
            shown = p.dialog->findChild<QLineEdit*>("1021")->text();
            // Cancelling leaves the stored file unchanged; the edit was only pre-filled with the
            // stored text.
            return 2;
        };
        Click(comp, c.click, Qt::RightButton);
        EXPECT_EQ(shown, "abc");
        EXPECT_EQ(testsupport::ReadFileBytes(commentFile), std::string("abc\0", 4));

        // An empty text deletes the file.
        inner = [&](const prompts::Prompt& p, QString*) {
            p.dialog->findChild<QLineEdit*>("1021")->clear();
            return 1;
        };
        // An accepted empty text deletes the .txt file and removes the description from the
        // picture.
        Click(comp, c.click, Qt::RightButton);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(commentFile)));
        EXPECT_EQ(DescriptionOf(picture), "(none)");
    });
}

INSTANTIATE_TEST_SUITE_P(Compare, CommentTest,
    ::testing::Values(CommentCase { "SavePane", true, { 260, 200 } },
        CommentCase { "SavePaneCorner", true, { 500, 390 } },
        CommentCase { "ComparisonPane", false, { 764, 200 } },
        CommentCase { "ComparisonPaneCorner", false, { 524, 30 } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompTest, NoCommentInputWithoutAPictureOrOutsideTheLargeAreas)
{
    MakePictures(compFolder, 2, CompColour);
    ASSERT_TRUE(StartWindow());
    RunComparison([&](CCompDlg& comp) {
        // With the video pane hidden, the right click on the save area reaches the dialog. Even
        // so, nothing is asked, because live view means no save picture.
        comp.m_wndVideoPane->hide(); // the right click reaches the dialog only where no video is
        Click(comp, QPoint(260, 200), Qt::RightButton); // live: no save picture
        Click(comp, QPoint(512, 200), Qt::RightButton); // between the panes
        Click(comp, QPoint(764, 395), Qt::RightButton); // below the comparison picture
        // With 2 pictures, slot 3 is empty, so the click drops the comparison selection. The right
        // click on the picture area that follows then has nothing to edit.
        Click(comp, CompSlot(3), Qt::LeftButton); // an empty slot: no selection
        Click(comp, QPoint(764, 200), Qt::RightButton);
    });
    // No prompt of any kind may open, the comment input included.
    EXPECT_TRUE(innerPrompts.isEmpty()) << innerPrompts.join("|").toStdString();
}

TEST_F(CompTest, ACommentThatCannotBeWrittenShowsTheFailureAndChangesNothing)
{
    // A folder with the comment file's name makes the write fail.
    MakePictures(compFolder, 1, CompColour);
    // The comment file's name is taken by a folder.
    ::mkdir((compFolder + "/" + PictureName(0).substr(0, 14) + ".txt").c_str(), 0755);
    ASSERT_TRUE(StartWindow());
    RunComparison([&](CCompDlg& comp) {
        inner = [&](const prompts::Prompt& p, QString*) {
            if (p.kind == prompts::Kind::Dialog)
                p.dialog->findChild<QLineEdit*>("1021")->setText("note");
            return 1;
        };
        Click(comp, QPoint(764, 200), Qt::RightButton);
        // After the failure, comment display stays off in both the view and the main window.
        EXPECT_EQ(comp.m_bCommentCheck, 0);
        EXPECT_EQ(dlg->m_bShowComment, 0);
    });
    EXPECT_TRUE(innerPrompts.contains("ERROR: Comment File don't saved.."))
        << innerPrompts.join("|").toStdString();
}

// --- deletion ------------------------------------------------------------------------

TEST_F(CompTest, DeleteImageAsksUnlessDontAskAndDeletesOnlyFromTheSaveFolder)
{
    // DONT_ASK FALSE makes each delete ask first. The fixture's SetUp had set it to TRUE.
    SetSetting("DONT_ASK", "FALSE");
    MakePictures(saveFolder, 3, SaveColour);
    MakePictures(compFolder, 3, CompColour);
    testsupport::WriteFileBytes(
        saveFolder + "/" + PictureName(2).substr(0, 14) + ".txt", std::string("x\0", 2));
    ASSERT_TRUE(StartWindow());
    RunComparison([&](CCompDlg& comp) {
        Click(comp, SaveSlot(2));
        // A Cancel answer keeps all three pictures.
        inner = [](const prompts::Prompt&, QString*) { return int(prompts::Cancel); };
        Press(comp, IDC_DELETEIMAGE);
        EXPECT_EQ(store::ListImages(saveFolder).size(), 3u);

        // Clearing inner lets the view's other prompts default to Ok, so the next press confirms
        // the deletion.
        inner = nullptr;
        Press(comp, IDC_DELETEIMAGE);
        EXPECT_EQ(store::ListImages(saveFolder).size(), 2u);
        // The picture's comment file goes with it.
        EXPECT_FALSE(
            QFile::exists(QString::fromStdString(saveFolder + "/" + PictureName(2).substr(0, 14) + ".txt")));
        EXPECT_EQ(comp.m_listSave.size(), 2u);
        // Picture 2 was the selection and the last in the list. With two pictures left, the index
        // no longer fits and the selection falls to -1. Live view stays off.
        EXPECT_EQ(comp.m_nSaveSelected, -1) << "the last picture went; the paint drops the selection";
        EXPECT_EQ(comp.m_bLiveView, 0);
        EXPECT_EQ(store::ListImages(compFolder).size(), 3u);

        // No picture selected: it still asks, then deletes nothing.
        Press(comp, IDC_DELETEIMAGE);
        // The third press asks again but has nothing to delete, which the three identical prompts
        // below confirm.
        EXPECT_EQ(store::ListImages(saveFolder).size(), 2u);
    });
    EXPECT_EQ(
        innerPrompts, (QStringList { "Delete this image ?", "Delete this image ?", "Delete this image ?" }));
}

// --- folders that hold nothing usable ------------------------------------------------

struct BadFolderCase {
    // folder builds the bad path under the work directory, creating an empty folder or a plain
    // file where the case needs one.
    const char* name;
    std::function<std::string(const std::string& work)> folder;
};

class BadFolderTest : public CompTest,
                      public ::testing::WithParamInterface<std::tuple<BadFolderCase, bool>> { };

TEST_P(BadFolderTest, GivesAnEmptyStripAndAnEmptyLargeFrameWithoutAnError)
{
    // Each folder case runs for both panes: the bad path goes to one pane's setting and three
    // pictures to the other pane's folder.
    const auto& [c, savePane] = GetParam();
    const std::string bad = c.folder(work.path());
    SetSetting(savePane ? "SAVE_FOLDER" : "COMP_FOLDER", bad);
    MakePictures(savePane ? compFolder : saveFolder, 3, CompColour);
    ASSERT_TRUE(StartWindow());
    RunComparison([&](CCompDlg& comp) {
        // Only in the save pane does a click on slot 0 leave live view. It does so even though the
        // strip is empty, so m_bLiveView ends at 0 for the save pane and 1 for the comparison
        // pane.
        if (savePane)
            Click(comp, SaveSlot(0));
        EXPECT_TRUE((savePane ? comp.m_listSave : comp.m_listComp).empty());
        EXPECT_EQ(savePane ? comp.m_nSaveSelected : comp.m_nCompSelected, -1);
        EXPECT_EQ(comp.m_bLiveView, savePane ? 0 : 1);
        EXPECT_FALSE(Button(comp, savePane ? IDC_SAVE_PREV : IDC_COMP_PREV)->isEnabled());
        EXPECT_FALSE(Button(comp, savePane ? IDC_SAVE_NEXT : IDC_COMP_NEXT)->isEnabled());
        const QImage screen = comp.grab().toImage();
        const int top = savePane ? 400 : 500;
        // All five slots of the bad pane's strip are empty: white at the centre, x 250+130i, and
        // black on the left outline at x 190+130i.
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(screen.pixelColor(250 + 130 * i, top + 45), QColor(Qt::white)) << i;
            EXPECT_EQ(screen.pixelColor(190 + 130 * i, top + 45), QColor(Qt::black)) << i;
        }
        EXPECT_EQ(screen.pixelColor(savePane ? 260 : 764, 200), QColor(Qt::white));
        // The empty frame is white and the caption band above it shows no text.
        EXPECT_FALSE(HasDarkPixel(screen, QRect(savePane ? 20 : 524, 10, 200, 15))) << "no caption";
        // The other pane is untouched.
        EXPECT_EQ((savePane ? comp.m_listComp : comp.m_listSave).size(), 3u);
    });
    messages.removeAll(QString());
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
    // A bad folder is shown as empty without any message or prompt.
    EXPECT_TRUE(innerPrompts.isEmpty()) << innerPrompts.join("|").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Compare, BadFolderTest,
    ::testing::Combine(
        ::testing::Values(BadFolderCase { "Missing", [](const std::string& w) { return w + "/missing"; } },
            BadFolderCase { "Empty",
                [](const std::string& w) {
                    ::mkdir((w + "/empty").c_str(), 0755);
                    return w + "/empty";
                } },
            BadFolderCase { "AFileNotAFolder",
                [](const std::string& w) {
                    testsupport::WriteFileBytes(w + "/file.jpg", "x");
                    return w + "/file.jpg";
                } },
            BadFolderCase { "EmptyPath", [](const std::string&) { return std::string(); } }),
        ::testing::Bool()),
    [](const auto& info) {
        // Names read, for example, "MissingSave" or "EmptyPathComparison".
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Save" : "Comparison");
    });

// --- listing happens on events, never on paints --------------------------------------------

TEST_F(CompTest, PagingThroughThreeThousandPicturesListsTheFolderOnlyOnTheNamedEvents)
{
    // One small JPEG is encoded and its bytes copied to the other 2999 names, which is quicker
    // than encoding each.
    storetest::EncodeJpegFile(
        compFolder + "/" + PictureName(0), 32, 24,
        [](int, int) {
            return storetest::Rgb { 20, 20, 200 };
        },
        storetest::Encoding::Baseline);
    const std::string bytes = testsupport::ReadFileBytes(compFolder + "/" + PictureName(0));
    for (int i = 1; i < 3000; ++i)
        testsupport::WriteFileBytes(compFolder + "/" + PictureName(i), bytes);
    ASSERT_TRUE(StartWindow());
    RunComparison([&](CCompDlg& comp) {
        ASSERT_EQ(comp.m_listComp.size(), 3000u);
        // A picture arrives behind the dialog's back: paints and paging do not see it.
        testsupport::WriteFileBytes(compFolder + "/" + PictureName(5000), bytes);
        for (int i = 0; i < 200; ++i)
            Press(comp, IDC_COMP_NEXT);
        // 200 presses of ">" from picture 0 reach picture 200. In a five-slot strip that is top
        // 196, slot 4.
        EXPECT_EQ(comp.m_nCompTop, 196);
        EXPECT_EQ(comp.m_nCompSelected, 4);
        EXPECT_EQ(comp.m_listComp.size(), 3000u);
        // Two ticks of the button poll pass without a listing, so the count stays at 3000.
        ASSERT_TRUE(WaitForTicks(comp.Timer(1), 2)); // the button poll ticks on
        EXPECT_EQ(comp.m_listComp.size(), 3000u);

        // Timer 4 (after a capture) lists both folders again.
        comp.StartTimer(4, 10);
        // Starting timer 4 lists both folders again and picks up the file written earlier. The
        // strip keeps top 196 through the new listing.
        ASSERT_TRUE(WaitFor([&] { return comp.m_listComp.size() == 3001u; }, 2000));
        EXPECT_EQ(comp.m_nCompTop, 196) << "listing keeps the strip position";
    });
}
