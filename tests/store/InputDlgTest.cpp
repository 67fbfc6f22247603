// The comment input dialog: its template, data exchange and modal run.
#include "store/InputDlg.h"

#include "platform/Prompts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Finds a dialog child by its object name, which is the control's numeric id as text. It returns
// null when no child of type T has that name, so TemplateInPixels asserts non-null before it uses
// the result.
template <typename T> T* Control(QDialog* dialog, const char* id)
{
    return dialog->findChild<T*>(QString::fromLatin1(id));
}

class InputDlgTest : public ::testing::Test {
protected:
    // Clears the scripted prompt handler after each test, so a later test's DoModal never runs an
    // earlier test's lambda.
    void TearDown() override { prompts::ClearScript(); }
};

} // namespace

TEST_F(InputDlgTest, TemplateInPixels)
{
    CInputDlg dlg;
    EXPECT_EQ(dlg.size(), QSize(426, 106));
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
    // Each control's id with its expected geometry in dialog pixels. The loop below checks only
    // that the control exists and where it sits; texts and button roles are checked one by one
    // after it.
    const struct {
        const char* id;
        QRect geometry;
        QString text;
    } controls[] = {
        { "1", QRect(110, 72, 75, 23), QStringLiteral("OK") },
        { "2", QRect(237, 70, 75, 23), QStringLiteral("CANCEL") },
        { "1020", QRect(11, 11, 405, 13), QStringLiteral("Input  Comment on this image.") },
        { "1021", QRect(11, 36, 405, 23), QString() },
    };
    for (const auto& c : controls) {
        QWidget* widget = Control<QWidget>(&dlg, c.id);
        ASSERT_NE(widget, nullptr) << c.id;
        EXPECT_EQ(widget->geometry(), c.geometry) << c.id;
    }
    EXPECT_EQ(Control<QPushButton>(&dlg, "1")->text(), "OK");
    EXPECT_TRUE(Control<QPushButton>(&dlg, "1")->isDefault());
    EXPECT_EQ(Control<QPushButton>(&dlg, "2")->text(), "CANCEL");
    EXPECT_EQ(Control<QLabel>(&dlg, "1020")->text(), "Input  Comment on this image.");
    EXPECT_TRUE(Control<QLabel>(&dlg, "1020")->alignment() & Qt::AlignHCenter);

    // No caption; a one-pixel border drawn by the dialog itself.
    const QImage image = dlg.grab().toImage();
    // The outline must be in the palette's window-text colour at the middle of each outer edge (x
    // 0 and 425, y 0 and 105 for the 426 x 106 dialog). The pixel two in from the left edge must
    // differ, so the line is one pixel wide and not a filled band.
    const QColor line = dlg.palette().color(QPalette::WindowText);
    for (const QPoint& edge : { QPoint(0, 50), QPoint(425, 50), QPoint(200, 0), QPoint(200, 105) })
        EXPECT_EQ(image.pixelColor(edge), line) << edge.x() << "," << edge.y();
    EXPECT_NE(image.pixelColor(2, 50), line);
}

// DoDataExchange(false) pushes m_label and m_comment into the label and edit; DoDataExchange(true)
// pulls the edit's text back into m_comment.
TEST_F(InputDlgTest, DataExchangeBothWays)
{
    CInputDlg dlg;
    dlg.m_label = QStringLiteral("Input Comment on this image.");
    dlg.m_comment = QStringLiteral("old");
    dlg.DoDataExchange(false);
    EXPECT_EQ(Control<QLabel>(&dlg, "1020")->text(), "Input Comment on this image.");
    EXPECT_EQ(Control<QLineEdit>(&dlg, "1021")->text(), "old");
    Control<QLineEdit>(&dlg, "1021")->setText(QStringLiteral("new"));
    dlg.DoDataExchange(true);
    EXPECT_EQ(dlg.m_comment, "new");
}

TEST_F(InputDlgTest, TypedTextConfirmedWithOk)
{
    CInputDlg dlg;
    dlg.m_label = QStringLiteral("Input Comment on this image.");
    dlg.m_comment = QStringLiteral("old");
    QString shownLabel;
    bool editHadFocus = false;
    // The script runs while DoModal shows the dialog. It checks that the dialog is visible and the
    // edit has focus, types over the selected text, and clicks OK. It then returns the dialog's
    // result, which DoModal hands back.
    prompts::SetScript([&](const prompts::Prompt& prompt, QString*) {
        EXPECT_EQ(prompt.kind, prompts::Kind::Dialog);
        QDialog* d = prompt.dialog;
        EXPECT_TRUE(d->isVisible());
        shownLabel = Control<QLabel>(d, "1020")->text();
        auto* edit = Control<QLineEdit>(d, "1021");
        editHadFocus = d->focusWidget() == edit;
        EXPECT_EQ(edit->selectedText(), "old"); // focus selects the text: typing replaces it
        QTest::keyClicks(edit, QStringLiteral("Zelle "));
        // The umlaut goes in as a raw key event that carries UTF-8 text, so the edit has to take a
        // non-ASCII character from the event's text and not from a key code.
        QKeyEvent umlaut(QEvent::KeyPress, Qt::Key_Adiaeresis, Qt::NoModifier, QString::fromUtf8("\xC3\xA4"));
        QCoreApplication::sendEvent(edit, &umlaut);
        QTest::keyClicks(edit, QStringLiteral(" 42"));
        QTest::mouseClick(Control<QPushButton>(d, "1"), Qt::LeftButton);
        return d->result();
    });
    // OK gives 1. Afterwards m_comment holds the typed text, including the umlaut, and the dialog
    // is hidden again.
    EXPECT_EQ(dlg.DoModal(), 1);
    EXPECT_EQ(shownLabel, "Input Comment on this image.");
    EXPECT_TRUE(editHadFocus);
    EXPECT_EQ(dlg.m_comment, QString::fromUtf8("Zelle \xC3\xA4 42"));
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(InputDlgTest, CancelKeepsTheComment)
{
    CInputDlg dlg;
    dlg.m_comment = QStringLiteral("keep");
    prompts::SetScript([&](const prompts::Prompt& prompt, QString*) {
        QDialog* d = prompt.dialog;
        QTest::keyClicks(Control<QLineEdit>(d, "1021"), QStringLiteral("changed"));
        QTest::mouseClick(Control<QPushButton>(d, "2"), Qt::LeftButton);
        return d->result();
    });
    // Cancel gives 2 and leaves m_comment as it was, although the edit was typed into, so the
    // edit's text is pulled back only on OK.
    EXPECT_EQ(dlg.DoModal(), 2);
    EXPECT_EQ(dlg.m_comment, "keep");
}

TEST_F(InputDlgTest, ReturnKeyIsOkAndEscapeIsCancel)
{
    const struct {
        Qt::Key key;
        int expected;
    } cases[] = { { Qt::Key_Return, 1 }, { Qt::Key_Escape, 2 } };
    for (const auto& c : cases) {
        // A fresh dialog on each pass, so one key's outcome cannot carry over into the other.
        CInputDlg dlg;
        prompts::SetScript([&](const prompts::Prompt& prompt, QString*) {
            QDialog* d = prompt.dialog;
            QTest::keyClicks(Control<QLineEdit>(d, "1021"), QStringLiteral("typed"));
            QTest::keyClick(Control<QLineEdit>(d, "1021"), c.key);
            return d->result();
        });
        EXPECT_EQ(dlg.DoModal(), c.expected) << c.key;
        EXPECT_EQ(dlg.m_comment, c.expected == 1 ? QStringLiteral("typed") : QString());
    }
}
