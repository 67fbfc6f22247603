// The comparison dialog's commands, mouse clicks, comments and timers.
#include "compare/CompDlg.h"

#include "platform/Prompts.h"
#include "store/Comments.h"
#include "store/InputDlg.h"
#include "store/PictureMetadata.h"
#include "ui/Controls.h"
#include "ui/PictureStrip.h"
#include "ui/Texts.h"

#include <QCheckBox>
#include <QFile>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

#include <sys/stat.h>

using namespace compare;

// --- "<" and ">" ---------------------------------------------------------------

void CCompDlg::MovePrev(Pane pane)
{
    if (pane.selected != 0)
        --pane.selected;
    else
        --pane.top;
    if (pane.top < 0)
        pane.top = 0; // the button is disabled there; keep the index valid anyway
    RepaintRequest();
}

void CCompDlg::MoveNext(Pane pane)
{
    if (pane.selected < 4)
        ++pane.selected;
    else
        ++pane.top;
    RepaintRequest();
}

void CCompDlg::OnCompPrev() { MovePrev(CompPane()); }
void CCompDlg::OnCompNext() { MoveNext(CompPane()); }
void CCompDlg::OnSavePrev() { MovePrev(SavePane()); }
void CCompDlg::OnSaveNext() { MoveNext(SavePane()); }

// --- folders --------------------------------------------------------------------

void CCompDlg::ChooseFolder(bool save)
{
    const QString title
        = ui::Text(save ? ui::TextId::SelectSaveFolder : ui::TextId::SelectCompFolder, m_pHost->Language());
    const std::string& folder = save ? m_pHost->SaveFolder() : m_pHost->CompFolder();
    const std::optional<QString> chosen
        = prompts::BrowseForFolder(this, title, QFile::decodeName(QByteArray::fromStdString(folder)));
    if (!chosen || chosen->isEmpty())
        return;
    if (save)
        m_pHost->SetSaveFolder(QFile::encodeName(*chosen).toStdString());
    else
        m_pHost->SetCompFolder(QFile::encodeName(*chosen).toStdString());
    m_pHost->WriteCaptureSettings();

    // The first picture of the new folder is selected; an empty folder turns this
    // into no selection at the next paint.
    // Its list is of the old folder: nothing is shown until the new one's comes.
    Pane pane = save ? SavePane() : CompPane();
    pane.top = 0;
    pane.selected = 0;
    pane.list.clear();
    pane.unlisted = true;
    m_nPendingAdvance = 0;
    ListFolders();
    RepaintRequest();
}

void CCompDlg::OnCompFolder() { ChooseFolder(false); }
void CCompDlg::OnSaveFolder() { ChooseFolder(true); }

// --- EXIT, DeleteImage, Capture, check boxes ----------------------------------------

void CCompDlg::OnExit()
{
    // IDCANCEL posted to the dialog itself; the main window then ends the program.
    QMetaObject::invokeMethod(this, &CCompDlg::OnCancel, Qt::QueuedConnection);
}

void CCompDlg::OnDeleteImage()
{
    const QString question = ui::Text(ui::TextId::DeleteQuestion, m_pHost->Language());
    UpdateData(true);
    if (m_bDontAskCheck != 1) {
        if (prompts::MessageBox(question, prompts::Buttons::OkCancel, prompts::Icon::None, QString(), this)
            != prompts::Ok)
            return;
    }
    const int index = m_nSaveSelected + m_nSaveTop;
    if (m_nSaveSelected == -1 || index < 0 || index >= static_cast<int>(m_listSave.size()))
        return;
    const std::string name = m_listSave[static_cast<std::size_t>(index)];
    store::DeleteStoredPicture(m_pHost->SaveFolder(), name);
    // The picture leaves the lists at once (both, when they are of one folder);
    // the folder is listed again, and a listing begun before the deletion is
    // dropped. The selection stays; the paint drops it when it now points past
    // the end.
    struct stat gone { };
    if (::lstat((m_pHost->SaveFolder() + "/" + name).c_str(), &gone) != 0) {
        for (Pane pane : { SavePane(), CompPane() }) {
            if (pane.folder != m_pHost->SaveFolder())
                continue;
            const auto at = std::find(pane.list.begin(), pane.list.end(), name);
            if (at != pane.list.end())
                pane.list.erase(at);
        }
    }
    m_nPendingAdvance = 0;
    ListFolders();
    RepaintRequest();
}

void CCompDlg::OnCapture()
{
    // A capture posted by the button poll may arrive after the dialog has ended.
    if (!isVisible())
        return;
    const std::size_t compCount = m_listComp.size();
    m_pHost->CaptureStill();
    // A shared folder: the new picture also joins the comparison list, and the
    // comparison pane moves one picture further once the listing has it. A camera
    // with a still output writes the file only later (timer 4 then lists it): the
    // move waits for the picture, so that it never points past the end and loses
    // the selection.
    if (m_pHost->CompFolder() == m_pHost->SaveFolder()) {
        if (m_nPendingAdvance == 0)
            m_nCompCountAtCapture = compCount;
        ++m_nPendingAdvance;
    }
    ListFolders();
    RepaintRequest();
}

void CCompDlg::OnDontAsk()
{
    UpdateData(true);
    m_pHost->SetDontAsk(m_bDontAskCheck);
    m_pHost->WriteCaptureSettings();
}

void CCompDlg::OnComment()
{
    UpdateData(true);
    m_pHost->SetShowComment(m_bCommentCheck);
    m_pHost->WriteCaptureSettings();
    RepaintRequest();
}

// --- mouse ------------------------------------------------------------------------

void CCompDlg::mousePressEvent(QMouseEvent* e)
{
    ui::DispatchPress(
        *e, [this](const QPoint& pt) { OnLButtonDown(pt); }, [this](const QPoint& pt) { OnRButtonDown(pt); });
    QDialog::mousePressEvent(e);
}

void CCompDlg::OnLButtonDown(const QPoint& pt)
{
    for (Pane pane : { SavePane(), CompPane() }) {
        const int slot = strip::SlotAt(pane.stripTop, pt);
        if (slot < 0)
            continue;
        pane.selected = slot; // also an empty slot: the paint drops it
        if (pane.save)
            m_bLiveView = 0;
        RepaintRequest();
        return;
    }
    // The save pane's large picture (the live video, when on, takes its own clicks).
    if (strip::HitsWithEdges(LargeArea(kSavePaneLeft), pt)) {
        m_bLiveView = 1;
        RepaintRequest();
    }
}

void CCompDlg::OnRButtonDown(const QPoint& pt)
{
    const bool save = strip::HitsWithEdges(LargeArea(kSavePaneLeft), pt);
    if (!save && !strip::HitsWithEdges(LargeArea(kCompPaneLeft), pt))
        return;
    Pane pane = save ? SavePane() : CompPane();
    const int index = pane.top + pane.selected;
    if (pane.selected == -1 || index < 0 || index >= static_cast<int>(pane.list.size()))
        return;

    std::string path;
    store::MakeCommentPath(pane.folder, pane.list[static_cast<std::size_t>(index)], &path);
    const std::string picture = pane.folder + "/" + pane.list[static_cast<std::size_t>(index)];
    CInputDlg dlg(this);
    if (std::optional<std::string> text = store::ReadCommentForInput(path))
        dlg.m_comment = QString::fromLocal8Bit(text->c_str(), static_cast<int>(text->size()));
    // The description the picture got from this comment, if any, is ours to replace.
    const std::string previous = dlg.m_comment.toUtf8().toStdString();
    dlg.m_label = ui::Text(ui::TextId::CommentPrompt, m_pHost->Language());
    if (dlg.DoModal() != IDOK)
        return;

    if (!dlg.m_comment.isEmpty()) {
        if (!store::WriteCommentFile(path, dlg.m_comment.toLocal8Bit().toStdString())) {
            prompts::MessageBox(ui::Text(ui::TextId::CommentNotSaved, m_pHost->Language()),
                prompts::Buttons::Ok, prompts::Icon::Warning, QString(), this);
            return;
        }
    } else {
        store::DeleteCommentFile(path);
    }
    // Photo tools see the comment as the picture's description; the side file
    // stays what the program reads, whatever becomes of the picture.
    if (!path.empty())
        store::SetPictureDescription(picture, dlg.m_comment.toUtf8().toStdString(), previous);
    // Comments are shown from now on, in both windows.
    if (m_bCommentCheck == 0) {
        m_bCommentCheck = 1;
        m_pHost->SetShowComment(1);
        UpdateData(false);
        m_pHost->WriteCaptureSettings();
    }
    update();
}

// --- timers ----------------------------------------------------------------------------

void CCompDlg::OnTimer(int id)
{
    // Single-shot timers: the one that fired has stopped. They belong to a showing.
    if (!isVisible())
        return;

    if (id == 4) {
        // The pending moves are made when the listing arrives (OnListed).
        ListFolders();
        RepaintRequest();
    }

    // The hardware button, at every tick: the first press returns to live video,
    // the next one captures.
    if (m_pHost->TakeButtonPress()) {
        if (m_bLiveView == 1) {
            QMetaObject::invokeMethod(this, &CCompDlg::OnCapture, Qt::QueuedConnection);
        } else {
            m_bLiveView = 1;
            RepaintRequest();
        }
    }

    if (id == 2) {
        --m_nRepaintCount;
        update();
        if (m_nRepaintCount >= 1)
            StartTimer(2, kRepaintMs);
        return;
    }
    StartTimer(1, kPollMs);
}
