#pragma once
// The main window started on a virtual microscope with a save folder and a
// comparison folder, and the comparison view opened from it with CompView.
//
// CompView runs the comparison dialog through the prompt service, so the test's
// prompt script receives it (Kind::Dialog) shown and ready: RunComparison hands it
// to a body that drives it, and returns its result. Prompts that open inside the
// comparison view (message boxes, the folder browser, the comment input) go to
// `inner`.
#include "tests/mainwnd/MainWindowFixture.h"
#include "tests/store/JpegTestKit.h"

#include "compare/CompDlg.h"
#include "platform/Ini.h"

#include <QAbstractButton>
#include <QFrame>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace comptest {

inline QAbstractButton* Button(QWidget& window, int id)
{
    QWidget* control = window.findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
    return qobject_cast<QAbstractButton*>(control);
}
// The comparison view's folder listings asked for so far have arrived.
inline bool Listed(QWidget& window)
{
    auto* comp = qobject_cast<CCompDlg*>(&window);
    return !comp || testsupport::WaitFor([comp] { return !comp->ListingPending(); }, 10000);
}
inline void Click(QWidget& comp, QPoint p, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseClick(&comp, button, {}, p);
    EXPECT_TRUE(Listed(comp));
    comp.repaint();
}
inline void Press(QWidget& comp, int id)
{
    Button(comp, id)->click();
    EXPECT_TRUE(Listed(comp));
    comp.repaint();
}
// Centre of a strip slot.
inline QPoint SaveSlot(int i) { return { 250 + 130 * i, 445 }; }
inline QPoint CompSlot(int i) { return { 250 + 130 * i, 545 }; }

inline bool Near(const QColor& c, storetest::Rgb e, int tolerance = 16)
{
    return std::abs(c.red() - e.r) <= tolerance && std::abs(c.green() - e.g) <= tolerance
        && std::abs(c.blue() - e.b) <= tolerance;
}

} // namespace comptest

using namespace comptest;

class CompTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        saveFolder = work.path() + "/pictures";
        compFolder = work.path() + "/Scope";
        ::mkdir(saveFolder.c_str(), 0755);
        ::mkdir(compFolder.c_str(), 0755);
        SetSetting("SAVE_FOLDER", saveFolder);
        SetSetting("COMP_FOLDER", compFolder);
        SetSetting("DONT_ASK", "TRUE");
    }

    void SetSetting(const char* key, const std::string& value)
    {
        platform::WritePrivateProfileString("CAPTURE", key, value, work.file("Trelvix.ini"));
    }

    static std::string PictureName(int i)
    {
        char name[64];
        std::snprintf(name, sizeof name, "20000101%06d.jpg", i);
        return name;
    }

    // count solid pictures named in listing order; colour(i) gives picture i's.
    static void MakePictures(const std::string& folder, int count,
        const std::function<storetest::Rgb(int)>& colour, int width = 160, int height = 120)
    {
        for (int i = 0; i < count; ++i) {
            const storetest::Rgb c = colour(i);
            storetest::EncodeJpegFile(
                folder + "/" + PictureName(i), width, height, [c](int, int) { return c; },
                storetest::Encoding::Baseline);
        }
    }
    static storetest::Rgb SaveColour(int i) { return { 200, 20 + 25 * (i % 8), 20 }; }
    static storetest::Rgb CompColour(int i) { return { 20, 20 + 25 * (i % 8), 200 }; }

    bool StartWindow(bool still = false)
    {
        if (!Start({ Device("Korvix Q9", still) })) {
            ADD_FAILURE() << messages.join("|").toStdString();
            return false;
        }
        if (!QTest::qWaitForWindowExposed(dlg.get()))
            return false;
        dlg->repaint();
        return true;
    }

    // Opens the comparison view with CompView, runs body inside it and returns the
    // dialog's result; a body that leaves the dialog open ends it with RETURN.
    int RunComparison(const std::function<void(CCompDlg&)>& body)
    {
        bool ran = false;
        onPrompt = [this, &body, &ran](const prompts::Prompt& p, QString* folder) -> int {
            if (p.kind == prompts::Kind::Dialog && p.dialog == &dlg->m_dlgComp) {
                ran = true;
                CCompDlg& comp = dlg->m_dlgComp;
                EXPECT_TRUE(QTest::qWaitForWindowExposed(&comp));
                if (waitForListings) {
                    EXPECT_TRUE(Listed(comp));
                }
                comp.repaint();
                body(comp);
                if (comp.isVisible())
                    Button(comp, compare::IDC_RETURN)->click();
                return comp.result();
            }
            innerPrompts << p.text;
            return inner ? inner(p, folder) : int(prompts::Ok);
        };
        Button(*dlg, mainwnd::IDC_COMPVIEW)->click();
        onPrompt = nullptr;
        EXPECT_TRUE(ran) << "the comparison view did not run";
        return dlg->m_dlgComp.result();
    }

    std::string saveFolder;
    std::string compFolder;
    // RunComparison hands the view to its body once the folders' listings are in.
    bool waitForListings = true;
    QStringList innerPrompts;
    std::function<int(const prompts::Prompt&, QString*)> inner;
};
