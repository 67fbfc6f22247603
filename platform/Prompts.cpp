#include "platform/Prompts.h"

#include "platform/WindowProbe.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>

// Each message box's text, for whoever watches the program from outside (silent
// unless QT_LOGGING_RULES="trelvix.prompts.debug=true").
Q_LOGGING_CATEGORY(lcPrompts, "trelvix.prompts", QtWarningMsg)

namespace prompts {

namespace {

    // Set and used on the user-interface thread only.
    Script& CurrentScript()
    {
        static Script script;
        return script;
    }

    // A copy is called, so that a script may replace or clear itself while it runs.
    int Ask(const Prompt& prompt, QString* chosenFolder)
    {
        const Script script = CurrentScript();
        return script(prompt, chosenFolder);
    }

    // A message box closes right after the click on its button has repainted it.
    class SettledMessageBox : public QMessageBox {
    public:
        using QMessageBox::QMessageBox;
        void setVisible(bool visible) override
        {
            if (!visible)
                platform::SettleFrameBeforeHide(this);
            QMessageBox::setVisible(visible);
        }
    };

} // namespace

int MessageBox(const QString& text, Buttons buttons, Icon icon, const QString& caption, QWidget* owner)
{
    const QString title = caption.isEmpty() ? QCoreApplication::applicationName() : caption;
    if (HasScript()) {
        Prompt prompt;
        prompt.kind = Kind::MessageBox;
        prompt.text = text;
        prompt.caption = title;
        prompt.buttons = buttons;
        return Ask(prompt, nullptr);
    }

    const QMessageBox::StandardButtons standard
        = buttons == Buttons::OkCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok;
    SettledMessageBox box(
        icon == Icon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, title, text, standard, owner);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(buttons == Buttons::OkCancel ? QMessageBox::Cancel : QMessageBox::Ok);
    qCDebug(lcPrompts).noquote() << "message box:" << text;
    return box.exec() == QMessageBox::Ok ? Ok : Cancel;
}

std::optional<QString> BrowseForFolder(QWidget* owner, const QString& title, const QString& startFolder)
{
    if (HasScript()) {
        Prompt prompt;
        prompt.kind = Kind::FolderBrowser;
        prompt.text = title;
        prompt.folder = startFolder;
        QString chosen;
        if (Ask(prompt, &chosen) != Ok)
            return std::nullopt;
        return chosen;
    }

    const QString chosen = QFileDialog::getExistingDirectory(owner, title, startFolder);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

int RunModal(QDialog* dialog)
{
    if (!dialog)
        return QDialog::Rejected;
    if (!HasScript())
        return dialog->exec();

    // Scripted: the dialog is shown without a nested loop and laid out, then the
    // script drives it and decides its result.
    QPointer<QDialog> guard(dialog);
    dialog->show();
    QCoreApplication::processEvents();
    Prompt prompt;
    prompt.kind = Kind::Dialog;
    prompt.text = dialog->windowTitle();
    prompt.dialog = dialog;
    const int result = Ask(prompt, nullptr);
    if (guard) {
        if (guard->isVisible())
            guard->done(result);
        guard->hide();
    }
    return result;
}

void SetScript(Script script) { CurrentScript() = std::move(script); }

void ClearScript() { CurrentScript() = nullptr; }

bool HasScript() { return static_cast<bool>(CurrentScript()); }

} // namespace prompts
