#pragma once
// A main window started on virtual microscopes in an empty working folder, with
// every prompt answered and recorded.
#include "mainwnd/TrelvixDlg.h"
#include "tests/support/TestSupport.h"

#include "capture/CameraProperties.h"
#include "capture/CaptureEngine.h"
#include "platform/Ini.h"
#include "platform/Prompts.h"
#include "platform/WindowProbe.h"
#include "platform/media/Devices.h"
#include "platform/media/VideoWindow.h"
#include "res/Resources.h"
#include "store/PictureCache.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

// Waits until a window's timer has ticked `count` more times, and delivers what the
// last tick queued: everything those ticks could start (a capture for a press of
// the button, say) has then run.
inline bool WaitForTicks(QTimer* timer, int count)
{
    int ticks = 0;
    const QMetaObject::Connection counting
        = QObject::connect(timer, &QTimer::timeout, timer, [&ticks] { ++ticks; });
    const bool ticked = testsupport::WaitFor([&] { return ticks >= count; }, 2000 + 400 * count);
    QObject::disconnect(counting);
    QCoreApplication::sendPostedEvents();
    return ticked;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitTrelvixResources();
        previousDir = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(work.path()));
        ::setenv("TRELVIX_SYSTEM_LOCALE_FILE", work.file("no-locale").c_str(), 1);
        capture::ResetCameraProperties();
        store::SetPaintWait(paintWait);
        prompts::SetScript([this](const prompts::Prompt& p, QString* folder) {
            messages << p.text;
            if (onPrompt)
                return onPrompt(p, folder);
            return int(prompts::Ok);
        });
    }

    void TearDown() override
    {
        if (dlg && !dlg->Ended())
            dlg->OnDestroy();
        dlg.reset();
        // The X server forgets a window a moment after it is destroyed; the next
        // start must not take it for another instance.
        testsupport::WaitFor(
            [] { return !platform::FindTopLevelWindowByTitle(mainwnd::kWindowTitle); }, 3000);
        prompts::ClearScript();
        store::SetPaintWait(store::kDefaultPaintWait);
        media::UseSystemDevices();
        ::unsetenv("TRELVIX_SYSTEM_LOCALE_FILE");
        QDir::setCurrent(previousDir);
    }

    // The system's locale Japanese for the next start.
    void UseJapaneseLocale()
    {
        testsupport::WriteFileBytes(work.file("locale"), "LANG=ja_JP.UTF-8\n");
        ::setenv("TRELVIX_SYSTEM_LOCALE_FILE", work.file("locale").c_str(), 1);
    }

    static media::VirtualMicroscope Device(const std::string& name, bool still = true)
    {
        media::VirtualMicroscope microscope;
        microscope.friendlyName = name;
        microscope.hasStillOutput = still;
        return microscope;
    }

    // Starts the window; false when start-up ended the program.
    bool Start(const std::vector<media::VirtualMicroscope>& devices)
    {
        MakeWindow(devices);
        return dlg->Initialise();
    }

    // Runs the window in its own modal loop (DoModal) and returns its result;
    // `during` runs afterMs after the run has begun. A safety net ends a run
    // that would hang, with the result 99.
    int RunWindow(
        const std::vector<media::VirtualMicroscope>& devices, std::function<void()> during, int afterMs = 800)
    {
        MakeWindow(devices);
        QTimer::singleShot(afterMs, dlg.get(), std::move(during));
        QTimer::singleShot(20000, dlg.get(), [this] { dlg->done(99); });
        return dlg->DoModal();
    }

    // A click delivered through the window system's input path, where a modal
    // window blocks the others (QTest on a widget would bypass that).
    static void ClickThroughWindowSystem(QWidget* widget, QPoint at)
    {
        QWidget* top = widget->window();
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, at));
    }

    void MakeWindow(const std::vector<media::VirtualMicroscope>& devices)
    {
        media::UseVirtualDevices(devices);
        dlg = std::make_unique<CTrelvixDlg>(pictures);
        dlg->m_dlgSplash.m_nTimeoutMs = 100;
    }

    // Waits until timer 1, the button poll, has ticked `count` more times (see
    // WaitForTicks).
    bool WaitForPolls(int count) { return WaitForTicks(dlg->Timer(1), count); }

    std::string SettingsText() const { return testsupport::ReadFileBytes(work.file("Trelvix.ini")); }

    // How long a paint waits for its pictures. Long, so that every paint draws all
    // its pictures and what a test grabs is complete; the tests of paints as the
    // program makes them set the program's own wait (kDefaultPaintWait) before
    // SetUp, and wait for what the window draws later by itself.
    std::chrono::milliseconds paintWait { std::chrono::seconds(20) };
    testsupport::TempDir work;
    QString previousDir;
    QStringList messages;
    std::function<int(const prompts::Prompt&, QString*)> onPrompt;
    store::PictureCache pictures; // the windows' decoded pictures, as the application owns them
    std::unique_ptr<CTrelvixDlg> dlg;
};

// The same, with an empty save folder "pictures" named in the settings file and
// deletion without a question.
class PicturesFolderTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        saveFolder = work.path() + "/pictures";
        QDir().mkpath(QString::fromStdString(saveFolder));
        platform::WritePrivateProfileString("CAPTURE", "SAVE_FOLDER", saveFolder, work.file("Trelvix.ini"));
        platform::WritePrivateProfileString("CAPTURE", "DONT_ASK", "TRUE", work.file("Trelvix.ini"));
    }

    std::string saveFolder;
};

// The running graph's video window, if any.
inline media::VideoWindow* Video()
{
    capture::CaptureEngine& e = capture::Engine();
    return e.pVideoWindow ? e.pVideoWindow->Widget() : nullptr;
}

// New frames keep arriving in the running graph's video window (from camera
// frames of the given size, when one is given).
inline bool VideoRuns(const QSize& size = QSize())
{
    media::VideoWindow* video = Video();
    if (!video)
        return false;
    const quint64 before = video->FramesShown();
    return testsupport::WaitFor(
        [&] { return video->FramesShown() > before + 3 && (size.isEmpty() || video->SourceSize() == size); },
        10000);
}

// Drives a format page: chooses the entry text names (exactly, or the first one
// that matches as match says).
inline std::function<void(QDialog*)> ChooseFormat(
    const QString& text, Qt::MatchFlags match = Qt::MatchExactly)
{
    return [text, match](QDialog* d) {
        auto* list = d->findChild<QListWidget*>(QStringLiteral("formats"));
        ASSERT_NE(list, nullptr);
        const auto items = list->findItems(text, match);
        ASSERT_FALSE(items.isEmpty()) << text.toStdString();
        if (match == Qt::MatchExactly) {
            ASSERT_EQ(items.size(), 1) << text.toStdString();
        }
        list->setCurrentItem(items[0]);
    };
}
