// The prompt service: scripted answers in place of the user, real widgets throughout.
#include "platform/Prompts.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <vector>

namespace {

// Shared fixture: TearDown clears any script, so a script set by one test cannot answer the
// prompts of the next, and seen collects, in order, each prompt a script was handed.
class Prompts : public ::testing::Test {
protected:
    // TearDown runs even when an assertion ended the test early, so a failed test still leaves no
    // script behind.
    void TearDown() override { prompts::ClearScript(); }
    std::vector<prompts::Prompt> seen;
};

// HasScript starts false only because the previous test's TearDown cleared it.
TEST_F(Prompts, ScriptIsSetAndCleared)
{
    EXPECT_FALSE(prompts::HasScript());
    prompts::SetScript([](const prompts::Prompt&, QString*) { return prompts::Ok; });
    EXPECT_TRUE(prompts::HasScript());
    prompts::ClearScript();
    EXPECT_FALSE(prompts::HasScript());
}

// One scripted message box: the buttons and caption passed in, the answer the script gives, and
// the caption the prompt should carry. An empty caption is expected to become the program's name,
// as the first three rows show.
struct MessageBoxCase {
    const char* name;
    prompts::Buttons buttons;
    QString caption;
    int answer;
    QString expectedCaption;
};

class PromptsMessageBox : public Prompts, public ::testing::WithParamInterface<MessageBoxCase> { };

TEST_P(PromptsMessageBox, ScriptAnswers)
{
    const MessageBoxCase& c = GetParam();
    // c stays valid inside the script because GetParam returns a reference held for the test's
    // life. A message box has no folder to fill in, so the folder pointer is expected to be null.
    prompts::SetScript([this, &c](const prompts::Prompt& p, QString* folder) {
        seen.push_back(p);
        EXPECT_EQ(folder, nullptr);
        return c.answer;
    });
    // MessageBox returns the script's answer unchanged, so the Cancel row shows that an answer
    // other than Ok also passes straight through.
    EXPECT_EQ(prompts::MessageBox(
                  QStringLiteral("Delete this picture?"), c.buttons, prompts::Icon::Warning, c.caption),
        c.answer);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, prompts::Kind::MessageBox);
    EXPECT_EQ(seen[0].text, QStringLiteral("Delete this picture?"));
    EXPECT_EQ(seen[0].caption, c.expectedCaption);
    EXPECT_EQ(seen[0].buttons, c.buttons);
}

const MessageBoxCase kMessageBoxCases[] = {
    { "OkWithProgramName", prompts::Buttons::Ok, QString(), prompts::Ok, QStringLiteral("Trelvix") },
    { "OkCancelAnsweredOk", prompts::Buttons::OkCancel, QString(), prompts::Ok, QStringLiteral("Trelvix") },
    { "OkCancelAnsweredCancel", prompts::Buttons::OkCancel, QString(), prompts::Cancel,
        QStringLiteral("Trelvix") },
    { "OwnCaption", prompts::Buttons::Ok, QStringLiteral("Capture"), prompts::Ok, QStringLiteral("Capture") },
};

INSTANTIATE_TEST_SUITE_P(Table, PromptsMessageBox, ::testing::ValuesIn(kMessageBoxCases),
    [](const ::testing::TestParamInfo<MessageBoxCase>& info) { return std::string(info.param.name); });

TEST_F(Prompts, FolderBrowserChosen)
{
    // The script writes the chosen folder through the pointer, and with Ok that path becomes the
    // returned value.
    prompts::SetScript([this](const prompts::Prompt& p, QString* folder) {
        seen.push_back(p);
        *folder = QStringLiteral("/tmp/pictures");
        return prompts::Ok;
    });
    const auto chosen
        = prompts::BrowseForFolder(nullptr, QStringLiteral("Save folder"), QStringLiteral("/home/me"));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, QStringLiteral("/tmp/pictures"));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, prompts::Kind::FolderBrowser);
    EXPECT_EQ(seen[0].text, QStringLiteral("Save folder"));
    EXPECT_EQ(seen[0].folder, QStringLiteral("/home/me"));
}

TEST_F(Prompts, FolderBrowserCancelled)
{
    // Cancel makes BrowseForFolder return no value, so the path the script wrote is dropped.
    prompts::SetScript([](const prompts::Prompt&, QString* folder) {
        *folder = QStringLiteral("/ignored");
        return prompts::Cancel;
    });
    EXPECT_FALSE(prompts::BrowseForFolder(nullptr, QStringLiteral("Save folder"), QString()).has_value());
}

// A small real dialog with a line edit and an OK button.
class InputDialog : public QDialog {
public:
    // The edit and button are parented to the dialog and are deleted with it. Clicking OK calls
    // accept, which finishes the dialog with QDialog::Accepted.
    InputDialog()
    {
        setWindowTitle(QStringLiteral("Comment"));
        auto* layout = new QVBoxLayout(this);
        edit = new QLineEdit(this);
        ok = new QPushButton(QStringLiteral("OK"), this);
        layout->addWidget(edit);
        layout->addWidget(ok);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    }
    QLineEdit* edit;
    QPushButton* ok;
};

TEST_F(Prompts, RunModalReturnsTheScriptsResultAndHidesTheDialog)
{
    InputDialog dialog;
    int finishedWith = -1;
    QObject::connect(&dialog, &QDialog::finished, [&finishedWith](int r) { finishedWith = r; });
    // The script runs while the dialog is shown and laid out, hence the checks on visibility and
    // width. Setting the edit's text shows it was handed this very dialog. Returning Cancel
    // without touching any button shows the answer comes from the script alone.
    prompts::SetScript([this](const prompts::Prompt& p, QString*) {
        seen.push_back(p);
        EXPECT_TRUE(p.dialog->isVisible());
        EXPECT_GT(p.dialog->width(), 0);
        static_cast<InputDialog*>(p.dialog)->edit->setText(QStringLiteral("a note"));
        return prompts::Cancel;
    });
    EXPECT_EQ(prompts::RunModal(&dialog), prompts::Cancel);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, prompts::Kind::Dialog);
    EXPECT_EQ(seen[0].dialog, &dialog);
    EXPECT_EQ(seen[0].text, QStringLiteral("Comment"));
    // Afterwards RunModal has hidden the dialog and emitted finished with the script's answer, and
    // what the script typed is still there.
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(finishedWith, prompts::Cancel);
    EXPECT_EQ(dialog.edit->text(), QStringLiteral("a note"));
}

TEST_F(Prompts, RunModalScriptClicksTheDialogsOwnButton)
{
    InputDialog dialog;
    // The click calls accept and sets result() to Accepted, so the script's answer equals the
    // dialog's own result.
    prompts::SetScript([](const prompts::Prompt& p, QString*) {
        static_cast<InputDialog*>(p.dialog)->ok->click();
        return p.dialog->result();
    });
    EXPECT_EQ(prompts::RunModal(&dialog), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(Prompts, RunModalSurvivesADialogDeletedByTheScript)
{
    // The dialog is on the heap because the script deletes it. The test passes only if RunModal
    // still returns the script's answer once the dialog is gone.
    auto* dialog = new InputDialog;
    prompts::SetScript([](const prompts::Prompt& p, QString*) {
        delete p.dialog;
        return prompts::Ok;
    });
    EXPECT_EQ(prompts::RunModal(dialog), prompts::Ok);
}

TEST_F(Prompts, ScriptMayClearItselfWhileRunning)
{
    // Clearing the script from inside it keeps the running call's answer and leaves no script
    // afterwards.
    prompts::SetScript([](const prompts::Prompt&, QString*) {
        prompts::ClearScript();
        return prompts::Cancel;
    });
    EXPECT_EQ(prompts::MessageBox(QStringLiteral("text"), prompts::Buttons::OkCancel), prompts::Cancel);
    EXPECT_FALSE(prompts::HasScript());
}

// Without a script the real widgets run; a timer answers them as a user would.
struct RealBoxCase {
    const char* name;
    prompts::Buttons buttons;
    prompts::Icon icon;
    // press is the button the timer clicks; expected is the value MessageBox should return for it.
    QMessageBox::StandardButton press;
    int expected;
};

class PromptsRealMessageBox : public Prompts, public ::testing::WithParamInterface<RealBoxCase> { };

TEST_P(PromptsRealMessageBox, ShowsTheProgramsBox)
{
    const RealBoxCase& c = GetParam();
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttonCount = 0;
    // A zero timeout fires once the box's own event loop is running, when the box is the active
    // modal widget. Title, icon and button count are copied out before the click closes it.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        icon = box->icon();
        buttonCount = static_cast<int>(box->buttons().size());
        box->button(c.press)->click();
    });
    EXPECT_EQ(prompts::MessageBox(QStringLiteral("No video device"), c.buttons, c.icon), c.expected);
    EXPECT_EQ(title, QStringLiteral("Trelvix"));
    // Warning maps to QMessageBox::Warning and None to NoIcon. OkCancel yields two buttons, Ok
    // yields one.
    EXPECT_EQ(icon, c.icon == prompts::Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon);
    EXPECT_EQ(buttonCount, c.buttons == prompts::Buttons::OkCancel ? 2 : 1);
}

const RealBoxCase kRealBoxCases[] = {
    { "OkOnly", prompts::Buttons::Ok, prompts::Icon::Warning, QMessageBox::Ok, prompts::Ok },
    { "OkCancelOk", prompts::Buttons::OkCancel, prompts::Icon::Warning, QMessageBox::Ok, prompts::Ok },
    { "OkCancelCancel", prompts::Buttons::OkCancel, prompts::Icon::None, QMessageBox::Cancel,
        prompts::Cancel },
};

INSTANTIATE_TEST_SUITE_P(Table, PromptsRealMessageBox, ::testing::ValuesIn(kRealBoxCases),
    [](const ::testing::TestParamInfo<RealBoxCase>& info) { return std::string(info.param.name); });

TEST_F(Prompts, RunModalWithoutScriptRunsTheDialog)
{
    InputDialog dialog;
    bool wasModal = false;
    // The timer fires inside RunModal's event loop, with the dialog already shown as modal, and
    // clicking OK ends that loop with Accepted.
    QTimer::singleShot(0, [&] {
        wasModal = dialog.isModal() && dialog.isVisible();
        dialog.ok->click();
    });
    EXPECT_EQ(prompts::RunModal(&dialog), QDialog::Accepted);
    EXPECT_TRUE(wasModal);
    EXPECT_FALSE(dialog.isVisible());
}

// A null dialog is answered with Rejected.
TEST_F(Prompts, RunModalOfNoDialog) { EXPECT_EQ(prompts::RunModal(nullptr), QDialog::Rejected); }

} // namespace
