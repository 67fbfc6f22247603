// Painting of both panes: the strips, the selection frames, the captions, the large
// pictures and their comment boxes; and the pane state the painting corrects and
// the controls that follow it. Nothing is cached: every paint reads the files again.
#include "compare/CompDlg.h"

#include "compare/CompCaption.h"
#include "mainwnd/TrelvixDlg.h"
#include "store/Comments.h"

#include <QCheckBox>
#include <QFrame>
#include <QPainter>
#include <QPushButton>

using namespace compare;

namespace {

// A GDI-style rectangle (x1, y1)-(x2, y2): outline with the current pen, filled
// with the current brush, right and bottom edges excluded.
void DrawBox(QPainter& dc, int x1, int y1, int x2, int y2)
{
    dc.drawRect(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1));
}

// The red dotted frame one pixel inside the slot at (x, y).
void DrawSelectionFrame(QPainter& dc, int x, int y)
{
    const QPen previous = dc.pen();
    dc.setPen(QPen(QColor(255, 0, 0), 2, Qt::DotLine));
    const QPoint points[]
        = { { x + 1, y + 1 }, { x + 119, y + 1 }, { x + 119, y + 89 }, { x + 1, y + 89 }, { x + 1, y + 1 } };
    dc.drawPolyline(points, 5);
    dc.setPen(previous);
}

// Text with its top-left corner at (x, y), as a text-out at that point draws it.
void DrawTextAt(QPainter& dc, int x, int y, const QString& text)
{
    dc.drawText(
        QRect(x, y, 1, 1), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine, text);
}

QString FromBytes(const std::string& bytes)
{
    return QString::fromLocal8Bit(bytes.c_str(), static_cast<int>(bytes.size()));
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
    const int count = static_cast<int>(pane.list.size());
    for (int i = 0; i < 5; ++i) {
        const int x = 190 + 130 * i;
        const int y = pane.stripTop;
        const int index = pane.top + i;
        const bool exists = index >= 0 && index < count;
        if (exists) {
            if (!m_pMainDlg->DrawStoredPicture(
                    dc, pane.list[static_cast<std::size_t>(index)], x, y, 120, 90, &pane.folder))
                DrawTextAt(dc, x + 10, y + 40, QStringLiteral("Load ERROR"));
        } else {
            DrawBox(dc, x, y, x + 120, y + 90);
        }
        if (i != pane.selected)
            continue;

        DrawSelectionFrame(dc, x, y);
        if (!exists || (pane.save && m_bLiveView != 0))
            continue;
        const std::string& name = pane.list[static_cast<std::size_t>(index)];
        const int x0 = pane.left;
        DrawTextAt(dc, x0, 10, FromBytes(pane.save ? name : compare::CompCaption(pane.folder, name)));
        // A picture that fails to load leaves the large area as it was.
        m_pMainDlg->DrawStoredPicture(dc, name, x0, 30, 480, 360, &pane.folder);

        if (m_bCommentCheck == 1) {
            std::string path;
            store::MakeCommentPath(pane.folder, name, &path);
            if (std::optional<std::string> text = store::ReadCommentForDisplay(path)) {
                DrawBox(dc, x0 + 10, 350, x0 + 470, 380);
                // Centred across the box, from the top of the text rectangle.
                const QRect textRect(x0 + 10, 355, 460, 25);
                dc.save();
                dc.setClipRect(textRect);
                dc.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, FromBytes(*text));
                dc.restore();
            }
        }
    }
    // No picture selected: the empty large frame.
    if (pane.selected < 0)
        DrawBox(dc, pane.left, 30, pane.left + 480, 390);
}
