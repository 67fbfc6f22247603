// The main window's Record button: captions and state, the time and size under
// it, stills and the strip during a recording, and every way a recording ends
// (Stop, the comparison view, EXIT, a full disk) leaving a clip that plays.
#include "tests/mainwnd/MainWindowFixture.h"
#include "tests/support/ClipProbe.h"

#include "compare/CompDlg.h"

#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>

#include <sys/resource.h>
#include <unistd.h>

using namespace mainwnd;
using testsupport::ProbeClip;
using testsupport::WaitFor;

namespace {

// True when s ends with tail. The size check comes first because s.size() - tail.size() is
// unsigned and would wrap if tail were longer. For example, "a.mkv" and ".mkv" give 5 >= 4, then
// compare(1, 4, ".mkv") == 0. An empty tail matches any string.
bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

class RecordingWindowTest : public PicturesFolderTest {
protected:
    // The id must name a button control: qobject_cast gives null for any other widget, and callers
    // use the result without checking.
    QAbstractButton* Button(int id) const { return qobject_cast<QAbstractButton*>(dlg->Control(id)); }
    QString RecordCaption() const { return Button(IDC_RECORD)->text(); }
    // The label under the Record button; the tests treat empty text as "no recording shown".
    QString TimeText() const { return qobject_cast<QLabel*>(dlg->Control(IDC_RECORDTIME))->text(); }
    // Names in the save folder with the given suffix, in the order FolderEntries returns them. The
    // tests use it to count clips (".mkv") and stills (".jpg").
    std::vector<std::string> Entries(const std::string& extension) const
    {
        std::vector<std::string> found;
        for (const std::string& name : testsupport::FolderEntries(saveFolder))
            if (EndsWith(name, extension))
                found.push_back(name);
        return found;
    }
};

TEST_F(RecordingWindowTest, RecordThenStopLeavesAClipBesideThePictures)
{
    struct Case {
        const char* name;
        bool japanese;
        const char* record;
        const char* stop;
    };
    const Case cases[] = {
        { "English", false, "Record", "Stop" },
        { "Japanese", true, "録画", "停止" },
    };
    // Both locales run in one test, so each case must tear the window down and empty the folder
    // (the steps at the end of the loop) before the next Start.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The locale is switched before Start so that the window is built with the Japanese
        // captions.
        if (c.japanese)
            UseJapaneseLocale();
        ASSERT_TRUE(Start({ Device("Korvix Q9") }));
        ASSERT_TRUE(VideoRuns());
        QAbstractButton* record = Button(IDC_RECORD);
        // This pins the button at y 200 with height 30, so the strip checked for the drawn time
        // starts at 234, just below the button's bottom edge at 230.
        EXPECT_EQ(record->geometry(), QRect(40, 200, 120, 30));
        EXPECT_EQ(RecordCaption(), QString::fromUtf8(c.record));
        EXPECT_TRUE(record->isEnabled());

        record->click();
        EXPECT_EQ(RecordCaption(), QString::fromUtf8(c.stop));
        // The clip file exists as soon as Record is clicked, before any frame time has passed.
        ASSERT_EQ(Entries(".mkv").size(), 1u);
        // The time and the size once a second.
        ASSERT_TRUE(WaitFor([&] { return TimeText().startsWith(QStringLiteral("00:02")); }, 4000))
            << TimeText().toStdString();
        // After two seconds the label reads e.g. "00:02  1.4 MB": the time, two spaces, then a
        // size in KB or MB.
        EXPECT_TRUE(TimeText().contains(QRegularExpression(QStringLiteral("^00:02  [0-9.]+ (KB|MB)$"))))
            << TimeText().toStdString();
        const QImage shot = dlg->grab().toImage();
        testsupport::KeepScreenshot(shot, std::string("recording-") + c.name + ".png");
        EXPECT_TRUE(testsupport::HasDarkPixel(shot, QRect(40, 234, 130, 20))) << "the time is drawn";

        // A still during the recording is a picture of the strip; the clip is not.
        Button(IDC_CAPTURE)->click();
        ASSERT_TRUE(WaitFor([&] { return Entries(".jpg").size() == 1; }, 5000));
        EXPECT_TRUE(VideoRuns()) << "live video goes on while recording";
        EXPECT_TRUE(capture::IsRecording());

        // The second click is Stop. IsRecording drops at once, but the caption stays on the Stop
        // text until the background completion finishes, for up to 5000 ms.
        record->click();
        EXPECT_FALSE(capture::IsRecording());
        // The clip is completed in the background.
        EXPECT_EQ(RecordCaption(), QString::fromUtf8(c.stop));
        ASSERT_TRUE(WaitFor([&] { return RecordCaption() == QString::fromUtf8(c.record); }, 5000));
        EXPECT_TRUE(TimeText().isEmpty());
        const std::vector<std::string> clips = Entries(".mkv");
        ASSERT_EQ(clips.size(), 1u);
        // Clip names are 14 digits, optionally followed by "-" and a number.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{14}(-[0-9]+)?\\.mkv$"))
                        .match(QString::fromStdString(clips[0]))
                        .hasMatch())
            << clips[0];
        const testsupport::ClipInfo info = ProbeClip(saveFolder + "/" + clips[0]);
        EXPECT_FALSE(info.decodeError);
        // At least 2.0 s, since the recording ran past "00:02" before Stop.
        EXPECT_GE(info.durationS, 2.0);
        EXPECT_EQ(info.width, 640);
        // Relisting after the clip exists must show only the still, so clips are never listed as
        // pictures.
        dlg->ListImages();
        ASSERT_EQ(dlg->m_listImages.size(), 1u);
        EXPECT_TRUE(EndsWith(dlg->m_listImages[0], ".jpg"));
        EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();

        // Close the window, wait until it is gone, and delete everything in the folder, so the
        // next case's Entries counts start from zero.
        dlg->OnDestroy();
        dlg.reset();
        WaitFor([] { return !platform::FindTopLevelWindowByTitle(mainwnd::kWindowTitle); }, 3000);
        for (const std::string& name : testsupport::FolderEntries(saveFolder))
            ::unlink((saveFolder + "/" + name).c_str());
    }
}

// A still that does not fit on the disk (a real one, full) says so in the
// window's language, leaves nothing behind, and the live video goes on.
TEST_F(RecordingWindowTest, AStillOnAFullDiskSaysTheDiskIsFull)
{
    // A 1 MB disk is mounted over the save folder. Without one the test is skipped rather than
    // failed.
    testsupport::SmallDisk disk(saveFolder, "size=1m");
    if (!disk.Mounted())
        GTEST_SKIP() << "a small disk cannot be mounted here (" << disk.Why() << "): the test needs root";
    // The disk is filled so that a still cannot fit. The entry check below expects "other" to be
    // the only name left, so a failed still must leave no partial file.
    ASSERT_TRUE(disk.FillUpTo(4096));
    struct Case {
        const char* name;
        bool japanese;
        const char* text;
    };
    const Case cases[] = {
        { "English", false, "ERROR: The disk is full. The picture could not be saved." },
        { "Japanese", true, "ディスクがいっぱいのため、静止画を保存できませんでした。" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.japanese)
            UseJapaneseLocale();
        ASSERT_TRUE(Start({ Device("Korvix Q9") }));
        ASSERT_TRUE(VideoRuns());
        Button(IDC_CAPTURE)->click();
        ASSERT_TRUE(WaitFor([&] { return !messages.isEmpty(); }, 5000));
        // Exactly one message per failed still, not one per failed write.
        ASSERT_EQ(messages.size(), 1) << messages.join("|").toStdString();
        EXPECT_EQ(messages[0], QString::fromUtf8(c.text));
        EXPECT_EQ(testsupport::FolderEntries(saveFolder), std::vector<std::string> { "other" });
        EXPECT_TRUE(VideoRuns());
        // Messages are cleared so the next locale's case starts counting from zero. Nothing else
        // was written, so the folder needs no cleanup.
        messages.clear();
        dlg->OnDestroy();
        dlg.reset();
        WaitFor([] { return !platform::FindTopLevelWindowByTitle(mainwnd::kWindowTitle); }, 3000);
    }
}

TEST_F(RecordingWindowTest, RecordIsOnlyForLiveVideo)
{
    // A stored picture on show instead of the live video.
    ASSERT_TRUE(Start({ Device("Korvix Q9") }));
    ASSERT_TRUE(VideoRuns());
    Button(IDC_CAPTURE)->click();
    ASSERT_TRUE(WaitFor([&] { return Entries(".jpg").size() == 1; }, 5000));
    dlg->ListImages();
    // Once a still is listed, this click puts the window in view state 2. There Record is
    // disabled, and clicking it starts nothing.
    QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, QPoint(250, 540));
    ASSERT_EQ(dlg->m_nViewState, 2);
    EXPECT_FALSE(Button(IDC_RECORD)->isEnabled());
    Button(IDC_RECORD)->click();
    EXPECT_FALSE(capture::IsRecording());

    // A recording goes on behind a stored picture, and can be stopped there.
    QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, QPoint(400, 200));
    ASSERT_TRUE(WaitFor([&] { return dlg->m_nViewState == 1 && Button(IDC_RECORD)->isEnabled(); }, 3000));
    Button(IDC_RECORD)->click();
    ASSERT_TRUE(capture::IsRecording());
    // A recording started in state 1 keeps running in state 2, and the button stays enabled as
    // "Stop" so it can be ended from there.
    QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, QPoint(250, 540));
    ASSERT_EQ(dlg->m_nViewState, 2);
    EXPECT_TRUE(Button(IDC_RECORD)->isEnabled());
    EXPECT_EQ(RecordCaption(), QStringLiteral("Stop"));
    Button(IDC_RECORD)->click();
    EXPECT_FALSE(capture::IsRecording());
    // Once the clip is completed, the caption returns to "Record", but the button is disabled
    // because the window is still in state 2.
    ASSERT_TRUE(WaitFor([] { return !capture::IsRecordingFinishing(); }, 5000));
    EXPECT_EQ(RecordCaption(), QStringLiteral("Record"));
    EXPECT_FALSE(Button(IDC_RECORD)->isEnabled());
}

// Stop returns at once and the clip is completed in the background: until it
// is, the button stays "Stop", disabled, and no new recording starts; the window
// shows the recording as ended only once the clip is complete, and it plays to
// its end.
TEST_F(RecordingWindowTest, TheWindowShowsTheRecordingEndedOnceTheClipIsComplete)
{
    ASSERT_TRUE(Start({ Device("Korvix Q9") }));
    ASSERT_TRUE(VideoRuns());
    QAbstractButton* record = Button(IDC_RECORD);
    record->click();
    ASSERT_TRUE(capture::IsRecording());
    ASSERT_EQ(Entries(".mkv").size(), 1u);
    const std::string clip = saveFolder + "/" + Entries(".mkv")[0];
    // The clip is about 1.5 s long, which is why the duration checks below allow 1.5 ± 0.5.
    QTest::qWait(1500);

    bool completeWhenShown = false;
    // This handler records whether the clip already had its index at the moment the window is told
    // the recording ended, then forwards to OnRecordingEnded. A true flag therefore shows the
    // window updates only after the clip is complete.
    capture::SetRecordingEndedHandler([&, window = dlg.get()](const capture::RecordingEnd& end) {
        completeWhenShown = testsupport::ClipHasIndex(clip);
        window->OnRecordingEnded(end);
    });
    record->click();
    EXPECT_EQ(RecordCaption(), QStringLiteral("Stop"));
    EXPECT_FALSE(record->isEnabled());
    EXPECT_FALSE(TimeText().isEmpty()) << "the clip's time and size stay while it is completed";
    // Calling OnRecord directly gets past the disabled button. It must neither start a second clip
    // nor show a message.
    dlg->OnRecord(); // the Record command again, before the clip is complete
    EXPECT_EQ(Entries(".mkv").size(), 1u);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();

    ASSERT_TRUE(WaitFor([&] { return RecordCaption() == QStringLiteral("Record"); }, 5000));
    EXPECT_TRUE(completeWhenShown) << "the muxer had completed the clip";
    EXPECT_TRUE(record->isEnabled());
    EXPECT_TRUE(TimeText().isEmpty());
    const testsupport::ClipInfo info = ProbeClip(clip);
    EXPECT_FALSE(info.decodeError);
    EXPECT_NEAR(info.durationS, 1.5, 0.5);
    // The last frame plus one frame at 30 fps must reach the duration within 0.1 s. For example, a
    // last frame at 1.467 s plus 0.033 s gives 1.500 s.
    EXPECT_NEAR(info.lastFrameS + 1.0 / 30, info.durationS, 0.1) << "the clip plays to its end";
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();
}

TEST_F(RecordingWindowTest, TheComparisonViewEndsTheRecording)
{
    ASSERT_TRUE(Start({ Device("Korvix Q9") }));
    ASSERT_TRUE(VideoRuns());
    Button(IDC_RECORD)->click();
    ASSERT_TRUE(capture::IsRecording());
    QTest::qWait(1500);
    bool endedBefore = false;
    // When the comparison dialog comes up, this notes whether the recording had already ended,
    // clicks Return and hands back the dialog's result. Any other prompt is answered Ok. It is
    // cleared after the click so later prompts are not intercepted.
    onPrompt = [&](const prompts::Prompt& p, QString*) {
        if (p.kind == prompts::Kind::Dialog && p.dialog == &dlg->m_dlgComp) {
            endedBefore = !capture::IsRecording();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&dlg->m_dlgComp));
            qobject_cast<QAbstractButton*>(
                dlg->m_dlgComp.findChild<QWidget*>(QString::number(compare::IDC_RETURN)))
                ->click();
            return dlg->m_dlgComp.result();
        }
        return int(prompts::Ok);
    };
    Button(IDC_COMPVIEW)->click();
    onPrompt = nullptr;
    EXPECT_TRUE(endedBefore);
    EXPECT_EQ(RecordCaption(), QStringLiteral("Record"));
    const std::vector<std::string> clips = Entries(".mkv");
    ASSERT_EQ(clips.size(), 1u);
    const testsupport::ClipInfo info = ProbeClip(saveFolder + "/" + clips[0]);
    EXPECT_FALSE(info.decodeError);
    EXPECT_NEAR(info.durationS, 1.5, 0.5);
    // Back in the main window, a new recording can start.
    EXPECT_TRUE(WaitFor([&] { return Button(IDC_RECORD)->isEnabled(); }, 3000));
}

TEST_F(RecordingWindowTest, EndingTheProgramCompletesTheClip)
{
    struct Case {
        const char* name;
        std::function<void()> end;
    };
    // Every way of ending must close the window with IDCANCEL and still leave one complete,
    // indexed clip.
    const Case cases[] = {
        { "EXIT", [this] { Button(IDC_EXIT)->click(); } },
        { "Esc", [this] { QTest::keyClick(dlg.get(), Qt::Key_Escape); } },
        // What the end signals of a logout do.
        { "logout", [this] { dlg->OnExit(); } },
        // The window closes while the clip is being completed.
        { "Stop, then EXIT at once",
            [this] {
                // Stop and EXIT come back to back, so the window closes while the clip is still
                // being completed.
                Button(IDC_RECORD)->click();
                Button(IDC_EXIT)->click();
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int result = RunWindow(
            { Device("Korvix Q9") },
            [&] {
                Button(IDC_RECORD)->click();
                // The timer is parented to the window, so it does not fire if the window is
                // already gone.
                QTimer::singleShot(1500, dlg.get(), [&] { c.end(); });
            },
            1000);
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_FALSE(capture::IsRecording());
        const std::vector<std::string> clips = Entries(".mkv");
        ASSERT_EQ(clips.size(), 1u);
        const testsupport::ClipInfo info = ProbeClip(saveFolder + "/" + clips[0]);
        EXPECT_TRUE(info.discovered);
        EXPECT_FALSE(info.decodeError);
        EXPECT_NEAR(info.durationS, 1.5, 0.5);
        EXPECT_TRUE(testsupport::ClipHasIndex(saveFolder + "/" + clips[0])) << "the muxer completed the clip";
        // Each case ends by dropping the window, waiting for it to vanish and deleting its clip,
        // so the next case again finds exactly one ".mkv".
        dlg.reset();
        WaitFor([] { return !platform::FindTopLevelWindowByTitle(mainwnd::kWindowTitle); }, 3000);
        ::unlink((saveFolder + "/" + clips[0]).c_str());
    }
}

TEST_F(RecordingWindowTest, FailuresAreToldOnceAndLiveVideoGoesOn)
{
    ASSERT_TRUE(Start({ Device("Korvix Q9") }));
    ASSERT_TRUE(VideoRuns());

    // The disk fills up during the recording.
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // RLIMIT_FSIZE caps the size of files this process may write. 300 × 1024 = 307200 bytes makes
    // the clip's writes fail partway through, like a full disk.
    small.rlim_cur = 300 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Button(IDC_RECORD)->click();
    const bool told = WaitFor([&] { return !messages.isEmpty(); }, 20000);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(told);
    ASSERT_EQ(messages.size(), 1) << messages.join("|").toStdString();
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("ERROR: The disk is full. The recording has stopped.")))
        << messages[0].toStdString();
    const std::vector<std::string> clips = Entries(".mkv");
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_TRUE(messages[0].contains(QString::fromStdString(clips[0]))) << "the kept clip is named";
    // The clip kept up to the failure must still decode, with more than 5 frames.
    EXPECT_GT(ProbeClip(saveFolder + "/" + clips[0]).framesDecoded, 5);
    EXPECT_EQ(RecordCaption(), QStringLiteral("Record"));
    EXPECT_TRUE(VideoRuns());

    // The save folder is gone: nothing starts, and the user is told why.
    messages.clear();
    // Moving the save folder away makes starting a recording fail. The message then carries the
    // system error text for the missing folder.
    ASSERT_EQ(::rename(saveFolder.c_str(), (saveFolder + "-moved").c_str()), 0);
    Button(IDC_RECORD)->click();
    EXPECT_FALSE(capture::IsRecording());
    ASSERT_EQ(messages.size(), 1) << messages.join("|").toStdString();
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral(
        "ERROR: The recording could not be started: the save folder cannot be written (No such file or "
        "directory).")))
        << messages[0].toStdString();
    EXPECT_EQ(RecordCaption(), QStringLiteral("Record"));
    EXPECT_TRUE(VideoRuns());
}
