// Start-up and shutdown of the main window on real windows.
#include "tests/mainwnd/MainWindowFixture.h"

#include "app/splash/SplashDlg.h"
#include "platform/media/GstFilter.h"
#include "platform/media/VideoWindow.h"

#include <gst/gst.h>

#include <cstring>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>

using namespace mainwnd;
using testsupport::WaitFor;

namespace {

// Notes whether a splash banner was shown.
class SplashSpy : public QObject {
public:
    // Installs the spy on the application object so the Show event of every object passes through
    // eventFilter; the destructor removes it again, so the filter never outlives the spy.
    SplashSpy() { qApp->installEventFilter(this); }
    ~SplashSpy() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // Any object that casts to CNullDlg and gets a Show event sets the flag; once set it stays
        // set for the spy's lifetime.
        if (e->type() == QEvent::Show && qobject_cast<CNullDlg*>(o))
            shown = true;
        // Returning false passes every event on to its target, so watching changes nothing in the
        // window under test.
        return false;
    }
    bool shown = false;
};

} // namespace

TEST_F(MainWindowTest, NoDeviceShowsTheBannerThenTheMessageAndEnds)
{
    // The spy must exist before Start, or the banner's Show event would pass unseen.
    SplashSpy splash;
    // An empty device list makes Start return false, after the banner and the message have both
    // run.
    EXPECT_FALSE(Start({}));
    EXPECT_TRUE(splash.shown);
    // The comparison is exact, leading space included, and requires that this is the only message.
    EXPECT_EQ(messages, QStringList { " Video Device not found !" });
    EXPECT_TRUE(dlg->Ended());
    EXPECT_EQ(dlg->m_bMainView, 0);
    EXPECT_FALSE(dlg->Timer(1)->isActive());
    EXPECT_TRUE(SettingsText().empty()) << "nothing is written without a device";
}

TEST_F(MainWindowTest, TheFirstNameWithTheMakerPrefixIsOpened)
{
    // Only the second and third names begin with "Korvix"; the first match in list order, index 1,
    // is opened, not the later "Korvix Q9".
    ASSERT_TRUE(Start({ Device("Acme Scope"), Device("Korvix Lite"), Device("Korvix Q9") }));
    auto* combo = qobject_cast<QComboBox*>(dlg->Control(IDC_DEVICE));
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), "Acme Scope");
    EXPECT_EQ(combo->itemText(2), "Korvix Q9");
    // The combo box, m_nDevice and m_strDevice must all agree on the same entry.
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(dlg->m_nDevice, 1);
    EXPECT_EQ(dlg->m_strDevice, "Korvix Lite");
    // The flag stays 0 for "Korvix Lite"; FirstRunTest shows that only the exact name "Korvix Q9"
    // writes camera sections.
    EXPECT_EQ(dlg->m_bSaveCameraSettings, 0);
    EXPECT_EQ(dlg->m_nViewState, 1);
    EXPECT_EQ(dlg->m_bMainView, 1);
    EXPECT_TRUE(dlg->Timer(1)->isActive());
    EXPECT_EQ(dlg->Timer(1)->interval(), 300);
    EXPECT_EQ(qobject_cast<QLabel*>(dlg->Control(IDC_FORMAT))->text(), "640 x 480");
    EXPECT_TRUE(messages.isEmpty()) << messages.join("|").toStdString();

    // Live video in the pane's client area, 640 x 480 inside its border.
    ASSERT_TRUE(dlg->m_wndVideo->isVisible());
    // The pane is the 640 x 480 video plus a one-pixel border on each side: 640 + 2 = 642 wide and
    // 480 + 2 = 482 high, so the video sits at (1, 1).
    EXPECT_EQ(dlg->m_wndVideo->geometry(), QRect(190, 10, 642, 482));
    media::VideoWindow* video = capture::Engine().pVideoWindow->Widget();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->parentWidget(), dlg->m_wndVideo);
    EXPECT_EQ(video->geometry(), QRect(1, 1, 640, 480));
    // WaitFor polls for up to 10000 ms until more than three frames have been drawn, showing that
    // frames really flow.
    EXPECT_TRUE(WaitFor([&] { return video->FramesShown() > 3; }, 10000));
}

TEST_F(MainWindowTest, ThePrefixIsCaseSensitive)
{
    // Neither the lower-case nor the upper-case spelling matches the prefix, so the start falls
    // back to index 0 and keeps the first name as written.
    ASSERT_TRUE(Start({ Device("korvix Q9"), Device("KORVIX Q9") }));
    EXPECT_EQ(dlg->m_nDevice, 0);
    EXPECT_EQ(dlg->m_strDevice, "korvix Q9");
    EXPECT_EQ(dlg->m_bSaveCameraSettings, 0);
}

// Another instance, as a start finds it: the session's instance lock taken (on
// every window system), or a window with the program's title (X11 only).
struct OtherInstanceCase {
    // Also used as the test name's suffix by the name generator below.
    const char* name;
    bool titledWindow; // else the lock
};

class OtherInstanceTest : public MainWindowTest, public ::testing::WithParamInterface<OtherInstanceCase> { };

TEST_P(OtherInstanceTest, ASecondInstanceStartsItsDeviceThenSaysSoAndEnds)
{
    // Both the window and the lock are declared outside the branch so they stay alive through the
    // whole Start call.
    QWidget other;
    platform::InstanceLock otherLock;
    if (GetParam().titledWindow) {
        // Qt names the X11 platform plugin "xcb"; on any other window system this case is skipped.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "only X11 lets one program see another's windows";
        other.setWindowTitle(QString::fromUtf8(kWindowTitle));
        other.show();
        ASSERT_TRUE(WaitFor([&] { return other.isVisible(); }));
        // A further 200 ms lets the shown window settle before the start looks for it.
        QTest::qWait(200);
    } else {
        // The test takes the lock itself first, so the window under test finds it held by another
        // owner.
        otherLock = platform::InstanceLock::Take();
        // On failure the message shows the system error text for the lock's error code.
        ASSERT_EQ(otherLock.state(), platform::InstanceLock::State::Held) << std::strerror(otherLock.error());
    }

    SplashSpy splash;
    bool graphRanAtMessage = false;
    // Answers the message with Ok and records whether the capture graph already existed when it
    // appeared, proving the device was started before the second instance reported.
    onPrompt = [&](const prompts::Prompt&, QString*) {
        graphRanAtMessage = capture::Engine().pGraph != nullptr;
        return int(prompts::Ok);
    };
    EXPECT_FALSE(Start({ Device("Korvix Q9") }));
    EXPECT_EQ(messages, QStringList { "The program has already been running!" });
    EXPECT_TRUE(graphRanAtMessage);
    // A second instance ends before the banner is ever shown.
    EXPECT_FALSE(splash.shown);
    EXPECT_TRUE(dlg->Ended());
    EXPECT_EQ(capture::Engine().pGraph, nullptr) << "shutdown tore the graph down";
    // The window must not have taken the lock away from its current holder.
    EXPECT_NE(dlg->m_instanceLock.state(), platform::InstanceLock::State::Held)
        << "a second instance holds no lock";
    if (!GetParam().titledWindow) {
        // Only in the lock case does the test hold a lock whose state can be checked.
        EXPECT_EQ(otherLock.state(), platform::InstanceLock::State::Held) << "the first keeps its lock";
    }
}

// The generator gives the cases the names "SessionLock" and "TitledWindow".
INSTANTIATE_TEST_SUITE_P(MainWindow, OtherInstanceTest,
    ::testing::Values(OtherInstanceCase { "SessionLock", false }, OtherInstanceCase { "TitledWindow", true }),
    [](const auto& info) { return std::string(info.param.name); });

// The first instance holds the session's lock for as long as its window lives,
// through the whole run and its shutdown; a start after it is first again.
TEST_F(MainWindowTest, TheFirstInstanceHoldsTheLockUntilItsWindowGoes)
{
    ASSERT_TRUE(Start({ Device("Korvix Q9") }));
    // While the window lives, its own lock reports Held and a fresh Take from elsewhere reports
    // HeldElsewhere.
    EXPECT_EQ(dlg->m_instanceLock.state(), platform::InstanceLock::State::Held);
    EXPECT_EQ(platform::InstanceLock::Take().state(), platform::InstanceLock::State::HeldElsewhere);
    // OnDestroy runs the shutdown, which writes the settings, yet the lock stays taken.
    dlg->OnDestroy();
    EXPECT_EQ(platform::InstanceLock::Take().state(), platform::InstanceLock::State::HeldElsewhere)
        << "held while the settings are being written";
    // Only destroying the window object releases the lock, after which a new Take becomes the
    // holder.
    dlg.reset();
    EXPECT_EQ(platform::InstanceLock::Take().state(), platform::InstanceLock::State::Held);
}

TEST_F(MainWindowTest, AJapaneseSystemLocaleGivesJapaneseCaptions)
{
    // Must come before Start, because the language is chosen while the window starts.
    UseJapaneseLocale();
    ASSERT_TRUE(Start({ Device("Korvix Q9") }));
    // Language index 1 goes with the Japanese captions checked below.
    EXPECT_EQ(dlg->m_nLanguage, 1);
    auto text = [&](int id) { return qobject_cast<QAbstractButton*>(dlg->Control(id))->text(); };
    EXPECT_EQ(text(IDC_CAPTURE), QString::fromUtf8("静止画撮影"));
    EXPECT_EQ(text(IDC_EXIT), QString::fromUtf8("終了"));
    EXPECT_EQ(text(IDC_TITLEBAR), QString::fromUtf8("タスクバー"));
    // Some captions, and the window title, are the same in both languages.
    EXPECT_EQ(text(IDC_PREV), "<");
    EXPECT_EQ(text(IDC_COMMENT), "comment");
    EXPECT_EQ(dlg->windowTitle(), "Trelvix - v1.05");
}

struct FirstRunCase {
    const char* device;
    bool writesCameraSettings;
};

class FirstRunTest : public MainWindowTest, public ::testing::WithParamInterface<FirstRunCase> { };

TEST_P(FirstRunTest, CameraSectionsAreWrittenAtExitOnlyForTheDefaultMicroscope)
{
    ASSERT_TRUE(Start({ Device(GetParam().device) }));
    // Settings are only written at shutdown, so the file stays empty until OnDestroy.
    EXPECT_TRUE(SettingsText().empty()) << "nothing is written while the program runs";
    dlg->OnDestroy();
    const std::string ini = SettingsText();
    // "Korvix Q9 Pro" shares the start of the default name but is not equal to it, so, like "Acme
    // Scope", it writes nothing at exit.
    if (!GetParam().writesCameraSettings) {
        EXPECT_TRUE(ini.empty()) << ini;
        return;
    }
    // Each expected section header and key=value pair must appear somewhere in the file; the
    // failure message prints the whole file.
    for (const char* line : { "[Brightness]", "Value=70", "[Exposure]", "Value=-1", "Flags=2", "[Q9Format]",
             "Width=640", "Height=480", "[VideoDevice]", "Name=Korvix Q9" })
        EXPECT_NE(ini.find(line), std::string::npos) << line << " in\n" << ini;
    EXPECT_EQ(ini.find("[CAPTURE]"), std::string::npos) << "section CAPTURE is not written at exit";
}

INSTANTIATE_TEST_SUITE_P(MainWindow, FirstRunTest,
    ::testing::Values(FirstRunCase { "Korvix Q9", true }, FirstRunCase { "Korvix Q9 Pro", false },
        FirstRunCase { "Acme Scope", false }),
    [](const auto& info) {
        // Two cases share "Other", so the index is appended to keep the names unique: "Default0",
        // "Other1", "Other2".
        return std::string(info.param.writesCameraSettings ? "Default" : "Other")
            + std::to_string(info.index);
    });

struct EndCase {
    const char* name;
    std::function<void(CTrelvixDlg&)> end;
};

class EndTest : public MainWindowTest, public ::testing::WithParamInterface<EndCase> { };

TEST_P(EndTest, EveryWayOfEndingRunsTheShutdownOnce)
{
    // RunWindow starts the window with this one device, runs the ending action and gives the
    // window up to 1500 ms to end; going by the failure message, 99 is the result when it did not
    // end in time.
    const int result = RunWindow(
        { Device("Korvix Q9") }, [this] { GetParam().end(*dlg); }, 1500);
    EXPECT_NE(result, 99) << "the window did not end by " << GetParam().name;
    EXPECT_TRUE(dlg->Ended());
    EXPECT_EQ(capture::Engine().pGraph, nullptr);
    // The device name in the file proves the shutdown's settings write ran on this path.
    EXPECT_NE(SettingsText().find("Name=Korvix Q9"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(MainWindow, EndTest,
    ::testing::Values(
        EndCase {
            "Exit", [](CTrelvixDlg& d) { qobject_cast<QAbstractButton*>(d.Control(IDC_EXIT))->click(); } },
        EndCase { "Escape", [](CTrelvixDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); } },
        EndCase { "EnterOnACheckBox",
            [](CTrelvixDlg& d) {
                // With focus on a check box, Return must still end the window, the same as Escape
                // and the exit button.
                QWidget* box = d.Control(IDC_KEEPASPECT);
                box->setFocus();
                QTest::keyClick(box, Qt::Key_Return);
            } },
        EndCase { "CloseBox", [](CTrelvixDlg& d) { d.close(); } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, ASettingsFileOfAnyBytesStartsWithDefaults)
{
    std::string junk;
    // Builds 4096 bytes from a fixed formula, so every run reads the same non-text data.
    for (int i = 0; i < 4096; ++i)
        junk.push_back(static_cast<char>((i * 131 + 7) % 256));
    // Readable sections with unparsable values ("maybe", "abc") come after the junk, so the reader
    // reaches them as well.
    junk += "\n[CAPTURE]\nTITLE_BAR=maybe\n[Brightness]\nValue=abc\n";
    testsupport::WriteFileBytes(work.file("Trelvix.ini"), junk);
    ASSERT_TRUE(Start({ Device("Korvix Q9") }));
    // All three values stay at their defaults despite the file: title bar 0, first camera property
    // 0, view state 1.
    EXPECT_EQ(dlg->m_bTitleBar, 0);
    EXPECT_EQ(capture::g_cameraProperties[0].value, 0);
    EXPECT_EQ(dlg->m_nViewState, 1);
}

// The camera is unplugged while live video runs: the stream stops with an error,
// which the window drains; the window keeps working and a capture loses nothing.
TEST_F(PicturesFolderTest, ACameraThatGoesAwayLeavesAWorkingWindow)
{
    ASSERT_TRUE(Start({ Device("Korvix Q9", true), Device("Acme Scope", false) }));
    media::VideoWindow* video = capture::Engine().pVideoWindow->Widget();
    // Waits for up to 10000 ms until the pane holds a frame, so the loss below happens during live
    // video.
    ASSERT_TRUE(WaitFor([&] { return !video->CurrentFrame().isNull(); }, 10000));

    // The cast yields null if the device filter is not a GStreamer filter; the assertion then
    // stops the test before Bin() is used.
    auto* filter = dynamic_cast<media::GstFilter*>(capture::Engine().pDeviceFilter.get());
    ASSERT_NE(filter, nullptr);
    // Posts a resource read error on the device bin, as a camera that disappears would; the
    // message keeps its own copy of the GError, so the local one is freed right after.
    GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, "the camera went away");
    gst_element_post_message(filter->Bin(), gst_message_new_error(GST_OBJECT(filter->Bin()), error, "test"));
    g_error_free(error);
    EXPECT_TRUE(WaitFor([&] { return video->CurrentFrame().isNull(); }, 5000)) << "the pane shows nothing";
    // StreamFailed must become true within 5000 ms, showing the window has drained the error.
    ASSERT_TRUE(WaitFor([] { return capture::StreamFailed(); }, 5000));

    // A capture now finds no frame: it says so, no file is made, and the window
    // goes on.
    ASSERT_EQ(dlg->m_strSaveFolder, saveFolder);
    qobject_cast<QAbstractButton*>(dlg->Control(IDC_CAPTURE))->click();
    ASSERT_TRUE(WaitFor([&] { return !messages.isEmpty(); }, 5000));
    EXPECT_TRUE(messages[0].startsWith("ERROR: No picture was taken")) << messages.join("|").toStdString();
    // Hidden entries are listed too, so not even a partial or temporary file may remain.
    EXPECT_TRUE(QDir(QString::fromStdString(saveFolder))
                    .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden)
                    .isEmpty());
    EXPECT_TRUE(dlg->m_listImages.empty());
    EXPECT_TRUE(dlg->isVisible());
    // Another device can be chosen and runs.
    auto* combo = qobject_cast<QComboBox*>(dlg->Control(IDC_DEVICE));
    // Qt emits activated only on user interaction, so the test sets the index and emits the signal
    // itself.
    combo->setCurrentIndex(1);
    emit combo->activated(1);
    EXPECT_EQ(dlg->m_nDevice, 1);
    EXPECT_EQ(dlg->m_nViewState, 1);
    // The widget is fetched again after the switch, because the earlier pointer may belong to the
    // lost device's video.
    video = capture::Engine().pVideoWindow->Widget();
    EXPECT_TRUE(WaitFor([&] { return !video->CurrentFrame().isNull(); }, 10000));
    // The chosen device is not taken for the lost one coming back: its video goes
    // on undisturbed through several of the lost camera's polls.
    const QPointer<media::VideoWindow> running(video);
    const quint64 shown = video->FramesShown();
    QTest::qWait(2500);
    ASSERT_FALSE(running.isNull()) << "the chosen device was started again";
    // More than 10 new frames in 2500 ms shows the video was never interrupted.
    EXPECT_GT(running->FramesShown(), shown + 10);
    EXPECT_EQ(dlg->m_bCameraLost, 0);
}

// The caption switch re-creates the window's frame while the window runs: the run
// goes on, the client area stays 1024 x 600 and the setting is kept.
TEST_F(MainWindowTest, TheCaptionSwitchKeepsTheWindowRunning)
{
    bool stillRunning = false;
    const int result = RunWindow({ Device("Korvix Q9") }, [this, &stillRunning] {
        auto* titleBar = qobject_cast<QAbstractButton*>(dlg->Control(IDC_TITLEBAR));
        titleBar->click();
        // Waits 300 ms for the frame to be re-created before the checks.
        QTest::qWait(300);
        EXPECT_EQ(dlg->m_bTitleBar, 1);
        // The first click turns the caption on: m_bTitleBar becomes 1 and the frameless flag
        // clears, while the size stays 1024 x 600.
        EXPECT_FALSE(dlg->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(dlg->size(), QSize(1024, 600));
        titleBar->click();
        QTest::qWait(300);
        EXPECT_TRUE(dlg->windowFlags() & Qt::FramelessWindowHint);
        // Recorded before the exit click, since afterwards the window has ended.
        stillRunning = dlg->isVisible() && !dlg->Ended();
        qobject_cast<QAbstractButton*>(dlg->Control(IDC_EXIT))->click();
    });
    // IDCANCEL is what the exit button returns, so neither caption switch ended the run.
    EXPECT_EQ(result, IDCANCEL) << "ended by EXIT, not by the caption switch";
    EXPECT_TRUE(stillRunning);
    // Two clicks bring the caption back off, and that final state is what is saved.
    EXPECT_NE(SettingsText().find("TITLE_BAR=FALSE"), std::string::npos);
}

// The full-screen video is a window of its own: after the window has been shown
// again (a caption switch, a return from the comparison view) a click through the
// window system still brings the video back.
struct ReshowCase {
    const char* name;
    std::function<void(CTrelvixDlg&)> reshow;
};

class FullScreenAfterReshowTest : public MainWindowTest, public ::testing::WithParamInterface<ReshowCase> { };

TEST_P(FullScreenAfterReshowTest, AClickOnTheFullScreenVideoBringsItBack)
{
    bool entered = false, left = false;
    const int result = RunWindow({ Device("Korvix Q9") }, [&] {
        GetParam().reshow(*dlg);
        QTest::qWait(300);
        media::VideoWindow* video = capture::Engine().pVideoWindow->Widget();
        // Clicks at (100, 100) in the video's own coordinates, delivered through the window system
        // rather than straight to the widget.
        auto clickVideo = [video] { ClickThroughWindowSystem(video, QPoint(100, 100)); };
        clickVideo();
        // On the first click the video becomes a top-level window of its own and is shown.
        entered = WaitFor([&] { return video->isWindow() && video->isVisible(); }, 2000);
        QTest::qWait(200);
        clickVideo();
        // On the second click it must stop being a window, that is, return into the pane.
        left = WaitFor([&] { return !video->isWindow(); }, 2000);
        qobject_cast<QAbstractButton*>(dlg->Control(IDC_EXIT))->click();
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(entered);
    EXPECT_TRUE(left);
}

INSTANTIATE_TEST_SUITE_P(MainWindow, FullScreenAfterReshowTest,
    ::testing::Values(ReshowCase { "Nothing", [](CTrelvixDlg&) {} },
        ReshowCase { "CaptionSwitch",
            [](CTrelvixDlg& d) {
                auto* titleBar = qobject_cast<QAbstractButton*>(d.Control(IDC_TITLEBAR));
                titleBar->click();
                // Two clicks switch the caption on and off again, re-creating the frame twice.
                titleBar->click();
            } },
        ReshowCase { "ComparisonView",
            [](CTrelvixDlg& d) {
                // The timer is armed before the click because the click runs the comparison view's
                // modal loop; after 500 ms the timer closes that view from inside the loop.
                QTimer::singleShot(500, &d.m_dlgComp, [&d] { d.m_dlgComp.done(IDOK); });
                qobject_cast<QAbstractButton*>(d.Control(IDC_COMPVIEW))->click();
            } }),
    [](const auto& info) { return std::string(info.param.name); });

// A logout (the end signals call OnExit) while a nested modal window is open: that
// window ends first, then the program, through the shutdown sequence.
struct NestedCase {
    const char* name;
    int button; // opens the nested window
    std::function<bool()> nestedOpen;
};

class EndWhileNestedTest : public MainWindowTest, public ::testing::WithParamInterface<NestedCase> { };

TEST_P(EndWhileNestedTest, TheNestedWindowEndsFirstThenTheProgram)
{
    // With no scripted answers, the nested windows run their real modal loops.
    prompts::ClearScript(); // the nested windows run their real modal loops
    bool wasOpen = false;
    const int result = RunWindow({ Device("Korvix Q9") }, [&] {
        // Armed before the click, because the click blocks in the nested loop; after 800 ms the
        // timer fires inside that loop, checks that the nested window is open, then calls OnExit.
        QTimer::singleShot(800, dlg.get(), [&] {
            wasOpen = GetParam().nestedOpen();
            dlg->OnExit();
        });
        qobject_cast<QAbstractButton*>(dlg->Control(GetParam().button))->click();
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(wasOpen);
    EXPECT_TRUE(dlg->Ended());
    // No modal widget may be left behind once the program has ended.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(dlg->m_dlgComp.isVisible());
    EXPECT_NE(SettingsText().find("Name=Korvix Q9"), std::string::npos) << "the shutdown kept the settings";
}

INSTANTIATE_TEST_SUITE_P(MainWindow, EndWhileNestedTest,
    ::testing::Values(NestedCase { "ComparisonView", IDC_COMPVIEW,
                          [] {
                              // The comparison view counts as open when a visible CCompDlg is
                              // among the top-level widgets.
                              for (QWidget* w : QApplication::topLevelWidgets())
                                  if (qobject_cast<CCompDlg*>(w) && w->isVisible())
                                      return true;
                              return false;
                          } },
        NestedCase { "PropertyFrame", IDC_VIDEOPROPERTY,
            [] { return QApplication::activeModalWidget() != nullptr; } }),
    [](const auto& info) { return std::string(info.param.name); });
