// Painting: the picture strip, the selection frame, the large picture and its
// comment box, and the controls that depend on the selection.
#include "mainwnd/TrelvixDlg.h"

#include "store/Comments.h"
#include "ui/PictureStrip.h"

#include <QCheckBox>
#include <QFrame>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>

using namespace mainwnd;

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
    PaintPictureArea(dc, event->region());
}

void CTrelvixDlg::PaintPictureArea(QPainter& dc, const QRegion& region)
{
    dc.setBackgroundMode(Qt::TransparentMode);
    dc.setPen(QPen(Qt::black, 1));
    dc.setBrush(Qt::white);

    // The selection-dependent controls start every paint disabled. Their state is
    // worked out first and set once at the end: switching a control off and on
    // again would cancel a press in progress and make it repaint this window
    // over and over.
    m_strCommentFile.clear();
    m_strCommentPicture.clear();

    const int count = static_cast<int>(m_listImages.size());
    // A selection past the end of the list turns into live view.
    if (m_nSelected != -1 && m_nTopIndex + m_nSelected >= count) {
        m_nSelected = -1;
        ResumeLiveView();
        m_bLive = 1;
        UpdateData(false);
    }
    if (m_nSelected != -1 && m_nViewState == kLiveVideo)
        LeaveLiveView();

    const bool deleteEnabled = m_nSelected >= 0 && m_nSelected < strip::kSlotCount;
    const int index = m_nTopIndex + m_nSelected;
    const bool large = deleteEnabled && index >= 0 && index < count;
    const std::string largePath
        = large ? m_strSaveFolder + "/" + m_listImages[static_cast<std::size_t>(index)] : std::string();

    // The large picture first: it is what the user looks at.
    strip::PagePictures pictures(region, dc.device() ? dc.device()->devicePixelRatioF() : 1.0);
    if (large)
        pictures.Want(largePath, kPictureArea);
    pictures.WantStrip(kStripTop, m_strSaveFolder, m_listImages, m_nTopIndex);
    if (large && pictures.Covers(kPictureArea))
        pictures.WantNeighbours(
            kStripTop, m_strSaveFolder, m_listImages, m_nTopIndex, m_nSelected, kPictureArea);
    pictures.Fetch(m_pictures, this);

    strip::PaintStrip(dc, pictures, kStripTop, m_strSaveFolder, m_listImages, m_nTopIndex, m_nSelected);
    if (large) {
        const std::string& name = m_listImages[static_cast<std::size_t>(index)];
        // A picture that fails to load leaves the large area as it was.
        pictures.Draw(dc, largePath, kPictureArea);
        ShownPicture shown;
        if (PictureShown(shown) && shown.path == largePath)
            PaintMeasuring(dc, shown);
        store::MakeCommentPath(m_strSaveFolder, name, &m_strCommentFile);
        m_strCommentPicture = largePath;
        if (m_bShowComment == 1 && pictures.Covers(kCommentBox))
            strip::PaintComment(dc, kCommentBox, m_strCommentFile);
    }

    m_btnDelete->setEnabled(deleteEnabled);
    m_chkDontAsk->setEnabled(deleteEnabled);
    m_btnPrev->setEnabled(m_nSelected >= 0 && (m_nSelected > 0 || m_nTopIndex > 0));
    m_btnNext->setEnabled(m_nSelected >= 0 && m_nTopIndex + m_nSelected < count - 1);

    if (m_bLive == 1) {
        ResumeLiveView();
        m_btnCapture->setEnabled(true);
    }
    FollowCaptureSize();
}
