// Comments on the picture shown large, and deleting the selected picture.
#include "mainwnd/TrelvixDlg.h"

#include "platform/Prompts.h"
#include "store/Comments.h"
#include "store/InputDlg.h"
#include "store/PictureMetadata.h"
#include "ui/PictureStrip.h"

#include <QCheckBox>

void CTrelvixDlg::OnRButtonDown(const QPoint& pt)
{
    if (!strip::HitsWithEdges(mainwnd::kPictureArea, pt))
        return;
    CInputDlg dlg(this);
    if (!m_strCommentFile.empty()) {
        if (std::optional<std::string> text = store::ReadCommentForInput(m_strCommentFile))
            dlg.m_comment = QString::fromLocal8Bit(text->c_str(), static_cast<int>(text->size()));
    }
    // The description the picture got from this comment, if any, is ours to replace.
    const std::string previous = dlg.m_comment.toUtf8().toStdString();
    dlg.m_label = ui::Text(ui::TextId::CommentPrompt, m_nLanguage);
    if (dlg.DoModal() != mainwnd::IDOK)
        return;
    if (!dlg.m_comment.isEmpty()) {
        if (m_strCommentFile.empty()
            || !store::WriteCommentFile(m_strCommentFile, dlg.m_comment.toLocal8Bit().toStdString())) {
            prompts::MessageBox(ui::Text(ui::TextId::CommentNotSaved, m_nLanguage), prompts::Buttons::Ok,
                prompts::Icon::Warning, QString(), PromptOwner());
            return;
        }
    } else if (!m_strCommentFile.empty()) {
        store::DeleteCommentFile(m_strCommentFile);
    }
    // Photo tools see the comment as the picture's description; the side file
    // stays what the program reads, whatever becomes of the picture.
    if (!m_strCommentFile.empty())
        store::SetPictureDescription(m_strCommentPicture, dlg.m_comment.toUtf8().toStdString(), previous);
    if (m_bShowComment == 0) {
        m_bShowComment = 1;
        UpdateData(false);
        WriteCaptureSettings();
    }
    update();
}

void CTrelvixDlg::OnDeleteImage()
{
    const QString question = ui::Text(ui::TextId::DeleteQuestion, m_nLanguage);
    UpdateData(true);
    if (m_bDontAsk != 1) {
        if (prompts::MessageBox(
                question, prompts::Buttons::OkCancel, prompts::Icon::None, QString(), PromptOwner())
            != prompts::Ok)
            return;
    }
    const int index = m_nTopIndex + m_nSelected;
    if (m_nSelected == -1 || index < 0 || index >= static_cast<int>(m_listImages.size()))
        return;
    store::DeleteStoredPicture(m_strSaveFolder, m_listImages[static_cast<std::size_t>(index)]);
    ListImages();
    update();
}
