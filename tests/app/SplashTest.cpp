// The start-up banner on a real window: size, position, border, bitmap, the
// self-closing timer and the keys that end it early; and the resources it shows.
#include "app/splash/SplashDlg.h"
#include "res/Resources.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

using testsupport::WaitFor;

namespace {

// Assembles four bytes, lowest first, into one value. For example, bytes 8A 02 00 00 give 0x28A =
// 650. The caller must make sure at + 3 is inside the array.
uint32_t Le32(const QByteArray& b, int at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16
        | uint32_t(uint8_t(b[at + 3])) << 24;
}

// Same for two bytes: 18 00 gives 24.
uint16_t Le16(const QByteArray& b, int at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

// isVisible alone is set before the window system shows anything, so the native window must also
// exist and be exposed.
bool OnScreen(const CNullDlg& dlg)
{
    return dlg.isVisible() && dlg.windowHandle() && dlg.windowHandle()->isExposed();
}

class SplashTest : public ::testing::Test {
protected:
    // Registers the compiled-in resources before each test so that paths such as :/res/banner.bmp
    // resolve.
    void SetUp() override { InitTrelvixResources(); }

    // Runs the banner modally and calls `during` once it is on screen. Unless
    // `leaveOpen`, the banner is then closed if `during` did not close it.
    int Run(const std::function<void()>& during, bool leaveOpen = false)
    {
        // Set from inside the queued call; checking it after DoModal proves the call ran while the
        // dialog's own event loop was up.
        bool called = false;
        // A zero-delay single shot only fires once DoModal has entered its event loop, so the
        // banner exists when the lambda runs. The lambda captures locals by reference, which holds
        // because Run stays blocked in DoModal until it returns.
        QTimer::singleShot(0, &dlg, [&] {
            called = true;
            const bool shown = WaitFor([&] { return OnScreen(dlg); });
            EXPECT_TRUE(shown) << "the banner never appeared";
            if (shown)
                during();
            if (!leaveOpen && dlg.isVisible())
                dlg.reject();
        });
        // Blocks until the banner closes, whether by the timer, a key, reject() or close(), and
        // returns Accepted or Rejected.
        const int result = dlg.DoModal();
        EXPECT_TRUE(called);
        return result;
    }

    // gtest builds a fresh fixture per test, but a test that calls Run more than once reuses this
    // same dialog.
    CNullDlg dlg;
};

TEST_F(SplashTest, ShowsTheBitmapInsideAOnePixelBorderCentredOnTheScreen)
{
    // Pushes the self-closing timer out of the way so the checks below are not cut short.
    dlg.m_nTimeoutMs = 60000; // the test closes it
    const QImage banner(QStringLiteral(":/res/banner.bmp"));
    ASSERT_EQ(banner.size(), QSize(650, 230));

    Run([&] {
        EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(dlg.m_nWidth, 650);
        EXPECT_EQ(dlg.m_nHeight, 230);
        EXPECT_EQ(dlg.frameGeometry().size(), QSize(650, 230));
        // The client area is the window less one pixel on each side: 650 - 2 = 648 wide and 230 -
        // 2 = 228 high.
        EXPECT_EQ(dlg.ClientRect(), QRect(1, 1, 648, 228));

        const QRect area = dlg.screen()->availableGeometry();
        const QPoint offset = dlg.frameGeometry().center() - area.center();
        // Allows two pixels of rounding between the two integer centre points.
        EXPECT_LE(offset.manhattanLength(), 2) << "centre off by " << offset.x() << "," << offset.y();

        // The memory copy of the bitmap is only made on the first paint, so grabbing earlier could
        // capture an unpainted window.
        ASSERT_TRUE(WaitFor([&] { return !dlg.m_hMemDC.isNull(); })) << "never painted";
        const QImage shot = dlg.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shot.size(), QSize(650, 230));

        // The bitmap starts inside the border ...
        for (QPoint p :
            { QPoint(0, 0), QPoint(100, 50), QPoint(324, 114), QPoint(540, 115), QPoint(647, 227) })
            EXPECT_EQ(shot.pixel(p + QPoint(1, 1)), banner.pixel(p))
                << "bitmap pixel " << p.x() << "," << p.y();
        // ... and the border covers the outermost ring, hiding the last column and row.
        const QRgb border = qRgb(0, 0, 0);
        // The four corners and the midpoint of each edge are each checked for the border colour.
        for (QPoint p : { QPoint(0, 0), QPoint(649, 0), QPoint(0, 229), QPoint(649, 229), QPoint(325, 0),
                 QPoint(325, 229), QPoint(0, 115), QPoint(649, 115) })
            EXPECT_EQ(shot.pixel(p), border) << "border pixel " << p.x() << "," << p.y();
    });
}

TEST_F(SplashTest, ClosesByItselfAfterThreeSeconds)
{
    // 3000 ms is the default when the test does not change it.
    EXPECT_EQ(dlg.m_nTimeoutMs, 3000);
    QElapsedTimer clock;
    clock.start();
    bool visibleAfterOneSecond = false;
    const int result = Run(
        [&] {
            // A predicate that never holds turns WaitFor into a one-second sleep that still runs
            // events, so the banner's timer keeps counting.
            WaitFor([] { return false; }, 1000);
            visibleAfterOneSecond = dlg.isVisible();
        },
        true);
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_TRUE(visibleAfterOneSecond);
    // 2900 rather than 3000 leaves room for timer slack.
    EXPECT_GE(clock.elapsed(), 2900);
    EXPECT_FALSE(dlg.isVisible());
}

struct EarlyEnd {
    const char* name;
    std::function<void(CNullDlg&)> act;
    int result;
};

TEST_F(SplashTest, KeysAndCloseEndItAtOnce)
{
    const EarlyEnd cases[] = {
        { "Esc", [](CNullDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }, QDialog::Rejected },
        { "Return", [](CNullDlg& d) { QTest::keyClick(&d, Qt::Key_Return); }, QDialog::Accepted },
        { "keypad Enter", [](CNullDlg& d) { QTest::keyClick(&d, Qt::Key_Enter, Qt::KeypadModifier); },
            QDialog::Accepted },
        { "close request", [](CNullDlg& d) { d.close(); }, QDialog::Rejected },
    };
    for (const EarlyEnd& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset on every pass because the same dialog runs once per case.
        dlg.m_nTimeoutMs = 60000; // only the action can end it within the test
        bool closedAtOnce = false;
        const int result = Run([&] {
            c.act(dlg);
            // Read with no event loop turn in between, so the close has to happen within the key
            // or close call itself.
            closedAtOnce = !dlg.isVisible();
        });
        EXPECT_TRUE(closedAtOnce);
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(SplashTest, OtherKeysLeaveItOpen)
{
    dlg.m_nTimeoutMs = 60000;
    Run([&] {
        QTest::keyClick(&dlg, Qt::Key_Space);
        QTest::keyClick(&dlg, Qt::Key_A);
        // Return with Ctrl held is not one of the ending keys.
        QTest::keyClick(&dlg, Qt::Key_Return, Qt::ControlModifier);
        EXPECT_TRUE(dlg.isVisible());
    });
}

TEST_F(SplashTest, PreparesTheBitmapOnFirstPaintAndReleasesItOnClose)
{
    dlg.m_nTimeoutMs = 60000;
    EXPECT_TRUE(dlg.m_hMemDC.isNull());
    Run([&] {
        EXPECT_FALSE(dlg.m_hBitmap.isNull());
        EXPECT_TRUE(WaitFor([&] { return !dlg.m_hMemDC.isNull(); }));
        EXPECT_EQ(dlg.m_hMemDC.size(), QSize(650, 230));
    });
    // After DoModal returns, both the bitmap and its painted copy are released.
    EXPECT_TRUE(dlg.m_hMemDC.isNull());
    EXPECT_TRUE(dlg.m_hBitmap.isNull());

    // A second run loads and shows it again.
    Run([&] {
        EXPECT_EQ(dlg.m_nWidth, 650);
        EXPECT_TRUE(WaitFor([&] { return !dlg.m_hMemDC.isNull(); }));
    });
}

TEST_F(SplashTest, TemplateButtonStaysHidden)
{
    dlg.m_nTimeoutMs = 60000;
    Run([&] {
        // The child is found by an object name equal to the numeric id.
        auto* button = dlg.findChild<QWidget*>(QString::number(CNullDlg::IDC_BUTTON1));
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->isVisible());
    });
}

TEST(Resources, BannerIsAnUncompressed24BitBitmapOf650x230)
{
    InitTrelvixResources();
    InitTrelvixResources(); // a second call is harmless
    QFile file(QStringLiteral(":/res/banner.bmp"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bmp = file.readAll();
    // 54 bytes are a 14-byte file header plus a 40-byte info header, and they cover every offset
    // read below (up to 33).
    ASSERT_GE(bmp.size(), 54);
    EXPECT_EQ(bmp.left(2), QByteArray("BM"));
    EXPECT_EQ(Le32(bmp, 18), 650u); // width
    EXPECT_EQ(Le32(bmp, 22), 230u); // height (bottom-up)
    EXPECT_EQ(Le16(bmp, 28), 24); // bits per pixel
    EXPECT_EQ(Le32(bmp, 30), 0u); // no compression
    // Rows are padded to four bytes: 650 × 3 = 1950, rounded up to 1952.
    const int stride = (650 * 3 + 3) / 4 * 4;
    // The file is the pixel-data offset plus 1952 × 230 = 448960 bytes, so no trailing data is
    // allowed.
    EXPECT_EQ(bmp.size(), int(Le32(bmp, 10)) + stride * 230);
}

TEST(Resources, IconComesInEveryDesktopSize)
{
    const int sizes[] = { 16, 22, 24, 32, 48, 64, 128, 256 };
    for (int size : sizes) {
        SCOPED_TRACE(size);
        const QImage img(QStringLiteral(":/res/icon-%1.png").arg(size));
        EXPECT_EQ(img.size(), QSize(size, size));
        EXPECT_TRUE(img.hasAlphaChannel());
    }
    const QIcon icon = LoadTrelvixIcon();
    ASSERT_FALSE(icon.isNull());
    // The loaded icon must offer exactly one image per size listed above, eight in all.
    EXPECT_EQ(icon.availableSizes().size(), int(std::size(sizes)));
}

} // namespace
