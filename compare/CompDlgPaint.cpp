// Painting of both panes: the strips, the selection frames, the captions, the large
// pictures, their comment boxes and scale bars; and the pane state the painting
// corrects and the controls that follow it. The pictures come from the shared
// decoded-picture cache; the comments are read at every paint.
#include "compare/CompDlg.h"

#include "compare/CompCaption.h"
#include "store/Comments.h"
#include "ui/PictureStrip.h"
#include "ui/ScaleBar.h"

#include <QCheckBox>
#include <QFrame>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>

using namespace compare;

void CCompDlg::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    if (!m_pHost)
        return;
    QPainter dc(this);
    // Without a caption the dialog draws its own thin border.
    dc.setPen(QColor(100, 100, 100));
    dc.drawRect(rect().adjusted(0, 0, -1, -1));
    DrawPanes(dc, event->region());
}

void CCompDlg::DrawPanes(QPainter& dc, const QRegion& region)
{
    // The state first, in its order; then the drawing, which depends on it.
    ApplyPaneState();
    dc.setBackgroundMode(Qt::TransparentMode);
    dc.setPen(QPen(Qt::black, 1));
    dc.setBrush(Qt::white);
    // Both panes' pictures are decoded together, the large ones first.
    strip::PagePictures pictures(region, dc.device() ? dc.device()->devicePixelRatioF() : 1.0);
    for (const Pane& pane : { SavePane(), CompPane() }) {
        const std::string name = LargeName(pane);
        if (!name.empty())
            pictures.Want(pane.folder + "/" + name, LargeArea(pane.left));
    }
    for (const Pane& pane : { SavePane(), CompPane() })
        pictures.WantStrip(pane.stripTop, pane.folder, pane.list, pane.top);
    for (const Pane& pane : { SavePane(), CompPane() }) {
        if (!LargeName(pane).empty() && pictures.Covers(LargeArea(pane.left)))
            pictures.WantNeighbours(
                pane.stripTop, pane.folder, pane.list, pane.top, pane.selected, LargeArea(pane.left));
    }
    pictures.Fetch(m_pictures, this);
    DrawPane(dc, pictures, SavePane());
    DrawPane(dc, pictures, CompPane());
}

std::string CCompDlg::LargeName(const Pane& pane) const
{
    const int index = pane.top + pane.selected;
    if (pane.selected < 0 || pane.selected >= strip::kSlotCount || index < 0
        || index >= static_cast<int>(pane.list.size()) || (pane.save && m_bLiveView != 0))
        return std::string();
    return pane.list[static_cast<std::size_t>(index)];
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
        // A selection past the end of the list becomes none (a list still to come
        // keeps it; nothing is shown meanwhile, and "<" and ">" wait).
        if (pane.unlisted) {
            pane.prev->setEnabled(false);
            pane.next->setEnabled(false);
            continue;
        }
        if (pane.selected != -1 && pane.top + pane.selected >= count)
            pane.selected = -1;
        // The selection moves inside the five slots; the strip scrolls at either end.
        const bool selected = pane.selected >= 0;
        pane.prev->setEnabled(selected && (pane.selected > 0 || pane.top > 0));
        pane.next->setEnabled(selected && pane.top + pane.selected < count - 1);
    }
}

void CCompDlg::DrawPane(QPainter& dc, const strip::PagePictures& pictures, const Pane& pane)
{
    strip::PaintStrip(dc, pictures, pane.stripTop, pane.folder, pane.list, pane.top, pane.selected);
    // No picture selected, or the list still to come: the empty large frame.
    if (pane.selected < 0 || pane.unlisted) {
        strip::DrawBox(dc, LargeArea(pane.left));
        return;
    }
    // The selected picture large, unless the live video has the save pane.
    const std::string name = LargeName(pane);
    if (name.empty())
        return;
    const std::string caption = pane.save ? name : compare::CompCaption(pane.folder, name);
    strip::DrawTextAt(
        dc, pane.left, 10, QString::fromLocal8Bit(caption.c_str(), static_cast<int>(caption.size())));
    // A picture that fails to load leaves the large area as it was.
    const std::string path = pane.folder + "/" + name;
    const bool drawn = pictures.Draw(dc, path, LargeArea(pane.left)) == store::PictureCache::Status::Ready;
    std::string commentPath;
    store::MakeCommentPath(pane.folder, name, &commentPath);
    if (m_bCommentCheck == 1 && pictures.Covers(CommentBox(pane.left)))
        strip::PaintComment(dc, CommentBox(pane.left), commentPath);
    if (drawn && m_pHost->ScaleBarShown()) {
        // Above the comment box when there is one, whether or not this paint
        // covers the box; the bar keeps the picture's width, so its length.
        QRect area = LargeArea(pane.left);
        if (m_bCommentCheck == 1 && store::ReadCommentForDisplay(commentPath))
            area.setBottom(CommentBox(pane.left).top() - 1);
        DrawPaneScaleBar(dc, pane, path, area);
    }
}

void CCompDlg::DrawPaneScaleBar(QPainter& dc, const Pane& pane, const std::string& path, const QRect& area)
{
    // The picture's own scale, not the active calibration's: pictures taken at
    // different magnifications compare by their own bars.
    const ui::StoredScale& scale = pane.scale.Get(path);
    // The picture is stretched across the area's width.
    ui::DrawScaleBar(dc, QRectF(area), scale.width, scale.micronsPerPixelX);
}
