#pragma once
// The main window on a save folder of solid-colour pictures, with clicks and
// presses that repaint as a user's do.
#include "tests/mainwnd/MainWindowFixture.h"
#include "tests/store/JpegTestKit.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <cstdio>

inline storetest::Rgb PictureColour(int i)
{
    static const storetest::Rgb colours[] = { { 220, 30, 30 }, { 30, 200, 30 }, { 30, 30, 220 },
        { 220, 220, 30 }, { 30, 220, 220 }, { 220, 30, 220 }, { 240, 140, 20 }, { 90, 90, 90 } };
    return colours[i % 8];
}

// Counts the paints one widget receives while it lives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget)
        : m_widget(widget)
    {
        m_widget->installEventFilter(this);
    }
    ~PaintCounter() override { m_widget->removeEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        paints += e->type() == QEvent::Paint;
        return false;
    }

private:
    QWidget* m_widget;
};

class PicturesTest : public PicturesFolderTest {
protected:
    // Pictures named in listing order, each one solid colour.
    void MakePictures(int count)
    {
        for (int i = 0; i < count; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "2026121510000%d.jpg", i);
            storetest::EncodeJpegFile(
                saveFolder + "/" + name, 320, 240, [i](int, int) { return PictureColour(i); },
                storetest::Encoding::Baseline);
        }
    }

    bool StartWindow()
    {
        if (!Start({ Device("Korvix Q9", false) })) {
            ADD_FAILURE() << messages.join("|").toStdString();
            return false;
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        dlg->repaint();
        return true;
    }

    QAbstractButton* Button(int id) { return qobject_cast<QAbstractButton*>(dlg->Control(id)); }
    void Click(QPoint p)
    {
        QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, p);
        dlg->repaint();
    }
    void Press(int id)
    {
        Button(id)->click();
        dlg->repaint();
    }
    static QPoint Slot(int i) { return { 250 + 130 * i, 540 }; }
    QColor PixelOnScreen(QPoint p) { return dlg->grab().toImage().pixelColor(p); }
    // The window as the window system shows it, read back from the X server:
    // unlike grab(), this paints nothing, so it shows only what the window drew
    // by itself.
    QImage OnScreen() const { return dlg->windowHandle()->screen()->grabWindow(dlg->winId()).toImage(); }
};

// The same, with paints that wait for their pictures only as long as the program's
// own paints do: what is not decoded by then is drawn later, when it arrives.
class PicturesAtTheProgramsPaintWaitTest : public PicturesTest {
protected:
    PicturesAtTheProgramsPaintWaitTest() { paintWait = store::kDefaultPaintWait; }
};
