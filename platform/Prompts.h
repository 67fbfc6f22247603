#pragma once
// Every modal prompt of the program (message boxes, the folder browser, the comment
// input, property frames) runs through this service, so that tests can script the
// answer instead of blocking on a modal window.
#include <QString>
#include <functional>
#include <optional>

class QWidget;
class QDialog;

namespace prompts {

enum Result { Ok = 1, Cancel = 2 };
enum class Buttons { Ok, OkCancel };
enum class Icon { Warning, None };
enum class Kind { MessageBox, FolderBrowser, Dialog };

struct Prompt {
    Kind kind = Kind::MessageBox;
    QString text; // message text, or the folder browser's title
    QString caption; // message box caption
    QString folder; // folder browser: the folder it opens at
    Buttons buttons = Buttons::Ok;
    QDialog* dialog = nullptr; // Kind::Dialog: the dialog, shown and ready to be driven
};

// Message box with the program's name as caption (or the given caption).
// Returns Ok or Cancel.
int MessageBox(const QString& text, Buttons buttons = Buttons::Ok, Icon icon = Icon::Warning,
    const QString& caption = QString(), QWidget* owner = nullptr);

// Folder browser opened at startFolder. nullopt when cancelled.
std::optional<QString> BrowseForFolder(QWidget* owner, const QString& title, const QString& startFolder);

// Runs a dialog modally (QDialog::exec) and returns its result code.
int RunModal(QDialog* dialog);

// Tests. A script answers every prompt instead of the user. For Kind::Dialog the
// dialog is already shown when the script runs; the script may drive its widgets and
// returns the result code (it may also call dialog->done()). For FolderBrowser the
// script returns Ok and sets *chosenFolder, or returns Cancel.
using Script = std::function<int(const Prompt&, QString* chosenFolder)>;
void SetScript(Script script);
void ClearScript();
bool HasScript();

} // namespace prompts
