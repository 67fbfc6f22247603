// Painting: the picture strip, the selection frame, the large picture and its
// comment box, and the controls that depend on the selection.
#include "mainwnd/TrelvixDlg.h"

#include "store/Comments.h"
#include "store/StoredPicture.h"

#include <QCheckBox>
#include <QFrame>
#include <QPainter>
#include <QPushButton>

using namespace mainwnd;

namespace {

// A GDI-style rectangle (x1, y1)-(x2, y2): outline with the current pen, filled
// with the current brush, right and bottom edges excluded.
void DrawBox(QPainter& dc, int x1, int y1, int x2, int y2)
{
    dc.drawRect(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1));
}

void DrawSelectionFrame(QPainter& dc, int x, int y)
{
    QPen pen(QColor(255, 0, 0), 2, Qt::DotLine);
    const QPen previous = dc.pen();
    dc.setPen(pen);
    const QPoint points[]
        = { { x + 1, y + 1 }, { x + 119, y + 1 }, { x + 119, y + 89 }, { x + 1, y + 89 }, { x + 1, y + 1 } };
    dc.drawPolyline(points, 5);
    dc.setPen(previous);
}

} // namespace

void CTrelvixDlg::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    if (isMinimized())
        return;
    QPainter dc(this);
    if (m_bTitleBar == 0) {
        // Without a caption the window draws its own thin border.
        dc.setPen(QColor(100, 100, 100));
        dc.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    PaintPictureArea(dc);
}

bool CTrelvixDlg::DrawStoredPicture(
    QPainter& dc, const std::string& name, int x, int y, int width, int height, const std::string* folder)
{
    return store::DrawStoredPicture(dc, folder ? *folder : m_strSaveFolder, name, QRect(x, y, width, height));
}

void CTrelvixDlg::PaintPictureArea(QPainter& dc)
{
    dc.setBackgroundMode(Qt::TransparentMode);
    dc.setPen(QPen(Qt::black, 1));
    dc.setBrush(Qt::white);

    // The selection-dependent controls start every paint disabled. Their state is
    // worked out first and set once at the end: switching a control off and on
    // again would cancel a press in progress and make it repaint this window
    // over and over.
    bool deleteEnabled = false;
    m_strCommentFile.clear();

    const int count = static_cast<int>(m_listImages.size());
    // A selection past the end of the list turns into live view.
    if (m_nSelected != -1 && m_nTopIndex + m_nSelected >= count) {
        m_nSelected = -1;
        ResumeLiveView();
        m_bLive = 1;
        UpdateData(false);
    }
    if (m_nSelected != -1 && m_nViewState == 1)
        LeaveLiveView();

    for (int i = 0; i < 5; ++i) {
        const int x = 190 + 130 * i;
        const int index = m_nTopIndex + i;
        const bool exists = index >= 0 && index < count;
        if (exists) {
            if (!DrawStoredPicture(dc, m_listImages[static_cast<std::size_t>(index)], x, 498, 120, 90))
                dc.drawText(
                    QRect(x + 10, 538, 110, 20), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Load ERROR"));
        } else {
            DrawBox(dc, x, 498, x + 120, 588);
        }
        if (i != m_nSelected)
            continue;
        deleteEnabled = true;
        DrawSelectionFrame(dc, x, 498);
        if (!exists)
            continue;
        const std::string& name = m_listImages[static_cast<std::size_t>(index)];
        DrawStoredPicture(dc, name, 190, 10, 640, 480);
        store::MakeCommentPath(m_strSaveFolder, name, &m_strCommentFile);
        if (m_bShowComment == 1) {
            if (std::optional<std::string> text = store::ReadCommentForDisplay(m_strCommentFile)) {
                DrawBox(dc, 280, 430, 740, 460);
                dc.save();
                dc.setClipRect(QRect(280, 435, 460, 25));
                dc.drawText(QRect(280, 435, 460, 25), Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip,
                    QString::fromLocal8Bit(text->c_str(), static_cast<int>(text->size())));
                dc.restore();
            }
        }
    }

    m_btnDelete->setEnabled(deleteEnabled);
    m_chkDontAsk->setEnabled(deleteEnabled);
    m_btnPrev->setEnabled(m_nSelected >= 0 && (m_nSelected > 0 || m_nTopIndex > 0));
    m_btnNext->setEnabled(m_nSelected >= 0 && m_nTopIndex + m_nSelected < count - 1);

    if (m_bLive == 1) {
        ResumeLiveView();
        m_btnCapture->setEnabled(true);
    }
}
