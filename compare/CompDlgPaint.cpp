// Painting of both panes: the strips, the selection frames, the captions, the large
// pictures and their comment boxes; and the pane state the painting corrects and
// the controls that follow it. Nothing is cached: every paint reads the files again.
#include "compare/CompDlg.h"

#include "compare/CompCaption.h"
#include "mainwnd/PictureStrip.h"
#include "store/Comments.h"
#include "store/StoredPicture.h"

#include <QCheckBox>
#include <QFrame>
#include <QPainter>
#include <QPushButton>

using namespace compare;

namespace {

// Text with its top-left corner at (x, y), as a text-out at that point draws it.
void DrawTextAt(QPainter& dc, int x, int y, const QString& text)
{
    dc.drawText(
        QRect(x, y, 1, 1), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine, text);
}

} // namespace

void CCompDlg::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    if (!m_pMainDlg)
        return;
    QPainter dc(this);
    // Without a caption the dialog draws its own thin border.
    dc.setPen(QColor(100, 100, 100));
    dc.drawRect(rect().adjusted(0, 0, -1, -1));
    DrawPanes(dc);
}

void CCompDlg::DrawPanes(QPainter& dc)
{
    // The state first, in its order; then the drawing, which depends on it.
    ApplyPaneState();
    dc.setBackgroundMode(Qt::TransparentMode);
    dc.setPen(QPen(Qt::black, 1));
    dc.setBrush(Qt::white);
    DrawPane(dc, SavePane());
    DrawPane(dc, CompPane());
}

void CCompDlg::ApplyPaneState()
{
    // Live-state controls.
    if (m_wndVideoPane)
        m_wndVideoPane->setVisible(m_bLiveView == 1);
    m_btnDelete->setEnabled(m_bLiveView == 0);
    m_chkDontAsk->setEnabled(m_bLiveView == 0);
    m_btnCapture->setVisible(m_bLiveView == 1);

    // Live video in the save pane: no save picture selected, strip at the start.
    if (m_bLiveView == 1) {
        m_nSaveSelected = -1;
        m_nSaveTop = 0;
    }

    for (Pane pane : { SavePane(), CompPane() }) {
        const int count = static_cast<int>(pane.list.size());
        // A selection past the end of the list becomes none.
        if (pane.selected != -1 && pane.top + pane.selected >= count)
            pane.selected = -1;
        // The selection moves inside the five slots; the strip scrolls at either end.
        const bool selected = pane.selected >= 0;
        pane.prev->setEnabled(selected && (pane.selected > 0 || pane.top > 0));
        pane.next->setEnabled(selected && pane.top + pane.selected < count - 1);
    }
}

void CCompDlg::DrawPane(QPainter& dc, Pane pane)
{
    strip::PaintStrip(dc, pane.stripTop, pane.folder, pane.list, pane.top, pane.selected);
    // No picture selected: the empty large frame.
    if (pane.selected < 0) {
        strip::DrawBox(dc, LargeArea(pane.left));
        return;
    }
    // The selected picture large, unless the live video has the save pane.
    const int index = pane.top + pane.selected;
    if (pane.selected >= strip::kSlotCount || index < 0 || index >= static_cast<int>(pane.list.size())
        || (pane.save && m_bLiveView != 0))
        return;
    const std::string& name = pane.list[static_cast<std::size_t>(index)];
    const std::string caption = pane.save ? name : compare::CompCaption(pane.folder, name);
    DrawTextAt(dc, pane.left, 10, QString::fromLocal8Bit(caption.c_str(), static_cast<int>(caption.size())));
    // A picture that fails to load leaves the large area as it was.
    store::DrawStoredPicture(dc, pane.folder, name, LargeArea(pane.left));
    if (m_bCommentCheck == 1) {
        std::string path;
        store::MakeCommentPath(pane.folder, name, &path);
        strip::PaintComment(dc, CommentBox(pane.left), path);
    }
}
