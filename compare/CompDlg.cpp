// The comparison dialog's controls, layout, data exchange, initialisation at each
// showing, modal run, folder listing and the mouse pre-filter.
#include "compare/CompDlg.h"

#include "capture/CaptureEngine.h"
#include "platform/Prompts.h"
#include "platform/WindowProbe.h"
#include "store/ImageList.h"
#include "store/PictureCache.h"
#include "ui/Controls.h"
#include "ui/Texts.h"
#include "ui/VideoHost.h"

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

using namespace compare;

namespace {

struct ControlLayout {
    int id;
    const char* text;
    const char* japanese; // nullptr: the English text in both languages
    QRect rect;
};

// Template order (the tab order) with the pixel layout.
const ControlLayout kLayout[] = {
    { IDC_RETURN, "RETURN", "戻る", { 880, 500, 120, 30 } },
    { IDC_COMPFOLDER, "CompFolder", "比較フォルダー", { 20, 500, 120, 30 } },
    { IDC_COMP_PREV, "<", nullptr, { 150, 500, 30, 90 } },
    { IDC_COMP_NEXT, ">", nullptr, { 840, 500, 30, 90 } },
    { IDC_SAVEFOLDER, "SaveFolder", "保存フォルダー", { 20, 400, 120, 30 } },
    { IDC_SAVE_PREV, "<", nullptr, { 150, 400, 30, 90 } },
    { IDC_SAVE_NEXT, ">", nullptr, { 840, 400, 30, 90 } },
    { IDC_EXIT, "EXIT", "終了", { 880, 540, 120, 30 } },
    { IDC_DELETEIMAGE, "DeleteImage", "イメージ削除", { 20, 440, 120, 30 } },
    { IDC_DONTASK, "don't ask", nullptr, { 50, 470, 100, 20 } },
    { IDC_COMMENT, "comment", nullptr, { 910, 470, 100, 20 } },
    { IDC_CAPTURE, "Capture", "静止画撮影", { 20, 5, 120, 20 } },
};

// The live video's host inside the save pane: (20, 30)-(502, 392) with a
// one-pixel border, so the video fills 480 x 360.
const QRect kVideoPaneRect(QPoint(20, 30), QPoint(501, 391));

template <typename T> T* MakeControl(QWidget* parent, const ControlLayout& layout)
{
    return ui::MakeControl<T>(parent, layout.id, layout.text, layout.rect);
}

} // namespace

CCompDlg::CCompDlg(store::PictureCache& pictures)
    : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint)
    , m_pictures(pictures)
    , m_lister([this](store::FolderLister::Listing& listing) { OnListed(listing); })
{
    setObjectName(QString::number(IDD));
    // The pop-ups open at this window, also under a reparenting window manager.
    platform::KeepTruePosition(this);
    m_bDontAskCheck = 0;
    m_bCommentCheck = 0;
    CreateControls();
    // A picture a paint could not wait for is drawn when it is ready.
    connect(&m_pictures, &store::PictureCache::PictureDecoded, this, [this] { update(); });
}

void CCompDlg::CreateControls()
{
    QPushButton** buttons[]
        = { &m_btnReturn, &m_btnCompFolder, &m_btnCompPrev, &m_btnCompNext, &m_btnSaveFolder, &m_btnSavePrev,
              &m_btnSaveNext, &m_btnExit, &m_btnDelete, nullptr, nullptr, &m_btnCapture };
    for (std::size_t i = 0; i < std::size(kLayout); ++i) {
        if (kLayout[i].id == IDC_DONTASK)
            m_chkDontAsk = MakeControl<QCheckBox>(this, kLayout[i]);
        else if (kLayout[i].id == IDC_COMMENT)
            m_chkComment = MakeControl<QCheckBox>(this, kLayout[i]);
        else
            *buttons[i] = MakeControl<QPushButton>(this, kLayout[i]);
    }
    // RETURN is the default push button: Enter presses it unless another push
    // button has the focus (push buttons of a dialog take Enter when focused).
    m_btnReturn->setDefault(true);

    connect(m_btnReturn, &QPushButton::clicked, this, &CCompDlg::OnOK);
    connect(m_btnCompFolder, &QPushButton::clicked, this, &CCompDlg::OnCompFolder);
    connect(m_btnCompPrev, &QPushButton::clicked, this, &CCompDlg::OnCompPrev);
    connect(m_btnCompNext, &QPushButton::clicked, this, &CCompDlg::OnCompNext);
    connect(m_btnSaveFolder, &QPushButton::clicked, this, &CCompDlg::OnSaveFolder);
    connect(m_btnSavePrev, &QPushButton::clicked, this, &CCompDlg::OnSavePrev);
    connect(m_btnSaveNext, &QPushButton::clicked, this, &CCompDlg::OnSaveNext);
    connect(m_btnExit, &QPushButton::clicked, this, &CCompDlg::OnExit);
    connect(m_btnDelete, &QPushButton::clicked, this, &CCompDlg::OnDeleteImage);
    connect(m_btnCapture, &QPushButton::clicked, this, &CCompDlg::OnCapture);
    connect(m_chkDontAsk, &QCheckBox::clicked, this, &CCompDlg::OnDontAsk);
    connect(m_chkComment, &QCheckBox::clicked, this, &CCompDlg::OnComment);

    m_timer1 = ui::MakeSingleShotTimer(this);
    m_timer2 = ui::MakeSingleShotTimer(this);
    m_timer4 = ui::MakeSingleShotTimer(this);
    connect(m_timer1, &QTimer::timeout, this, [this] { OnTimer(1); });
    connect(m_timer2, &QTimer::timeout, this, [this] { OnTimer(2); });
    connect(m_timer4, &QTimer::timeout, this, [this] { OnTimer(4); });
}

void CCompDlg::ApplyTexts()
{
    const bool japanese = m_pHost && m_pHost->Language() == ui::kJapanese;
    for (const ControlLayout& layout : kLayout) {
        if (auto* button = qobject_cast<QAbstractButton*>(Control(layout.id)))
            button->setText(QString::fromUtf8(japanese && layout.japanese ? layout.japanese : layout.text));
    }
}

void CCompDlg::ApplyLayout()
{
    for (const ControlLayout& layout : kLayout) {
        if (QWidget* control = Control(layout.id))
            control->setGeometry(layout.rect);
    }
}

void CCompDlg::DoDataExchange(bool save)
{
    if (save) {
        m_bDontAskCheck = m_chkDontAsk->isChecked() ? 1 : 0;
        m_bCommentCheck = m_chkComment->isChecked() ? 1 : 0;
    } else {
        m_chkDontAsk->setChecked(m_bDontAskCheck != 0);
        m_chkComment->setChecked(m_bCommentCheck != 0);
    }
}

bool CCompDlg::OnInitDialog()
{
    ApplyTexts();

    // The check boxes start from the host's settings.
    m_bDontAskCheck = m_pHost->DontAsk();
    m_bCommentCheck = m_pHost->ShowComment();

    // Over the host's top-left corner, 1024 x 600.
    const QPoint corner = m_pHost->FrameCorner();
    setFixedSize(1024, 600);
    move(corner);

    ApplyLayout();

    // The save pane takes over the host's strip position and live state.
    m_nSaveTop = m_pHost->StripTop();
    m_nSaveSelected = m_pHost->StripSelected();
    if (m_nSaveSelected == -1) {
        m_bLiveView = 1;
        m_nSaveTop = 0;
    } else {
        m_bLiveView = 0;
    }

    // The comparison pane starts at its first picture.
    m_nCompTop = 0;
    m_nCompSelected = 0;
    m_nPendingAdvance = 0;
    ListFolders(true);

    // The caption band and the live video's host. The host stays with the
    // dialog between showings: the video may still be inside it when the dialog
    // ends by EXIT, until the main window takes it back.
    m_rcCaption = QRect(0, 0, 1024, 30);
    if (!m_wndVideoPane) {
        m_wndVideoPane = new VideoHost(this);
        m_wndVideoPane->setObjectName(QStringLiteral("0"));
    }
    m_wndVideoPane->setGeometry(kVideoPaneRect);

    // The live video moves into the pane, shown when the pane is live.
    capture::AttachVideoWindow(m_wndVideoPane);
    m_wndVideoPane->setVisible(m_bLiveView == 1);

    // The hardware-button poll.
    m_nRepaintCount = 0;
    StartTimer(1, kPollMs);

    UpdateData(false);
    return true;
}

int CCompDlg::DoModal()
{
    if (!m_pHost)
        return IDCANCEL;
    OnInitDialog();
    qApp->installEventFilter(this);
    // Modal to its own window only: an application-modal run would also block the
    // full-screen video, a window of its own, and the click that brings it back
    // would never arrive. The main window is hidden meanwhile.
    setWindowModality(Qt::WindowModal);
    const int result = prompts::RunModal(this);
    qApp->removeEventFilter(this);
    // The dialog's timers end with its showing, and the listings it waits for.
    m_timer1->stop();
    m_timer2->stop();
    m_timer4->stop();
    m_nSaveListing = m_nCompListing = 0;
    return result == IDOK ? IDOK : IDCANCEL;
}

void CCompDlg::ListFolders(bool opening)
{
    std::uint64_t asked = 0; // a folder both panes show is listed once
    const std::string* askedFolder = nullptr;
    for (Pane pane : { SavePane(), CompPane() }) {
        if (const std::vector<std::string>* held = opening ? m_pHost->HeldListing(pane.folder) : nullptr) {
            pane.list = *held;
            pane.listing = 0;
            pane.unlisted = false;
            continue;
        }
        if (opening) {
            pane.list.clear();
            pane.unlisted = true;
        }
        if (!askedFolder || *askedFolder != pane.folder) {
            asked = m_lister.List(pane.folder);
            askedFolder = &pane.folder;
        }
        pane.listing = asked;
    }
}

void CCompDlg::OnListed(store::FolderLister::Listing& listing)
{
    bool applied = false;
    for (Pane pane : { SavePane(), CompPane() }) {
        if (pane.listing == 0 || pane.listing != listing.ticket || pane.folder != listing.folder)
            continue; // an older listing, or one of a folder the pane has left
        pane.list = listing.names;
        pane.listing = 0;
        pane.unlisted = false;
        applied = true;
    }
    if (!applied)
        return;
    // Captures into a shared folder whose pictures have now arrived.
    if (m_nPendingAdvance > 0 && m_pHost->CompFolder() == m_pHost->SaveFolder()
        && m_listComp.size() > m_nCompCountAtCapture) {
        const int arrived = static_cast<int>(m_listComp.size() - m_nCompCountAtCapture);
        const int moves = std::min(m_nPendingAdvance, arrived);
        for (int i = 0; i < moves; ++i)
            MoveNext(CompPane());
        m_nPendingAdvance -= moves;
        m_nCompCountAtCapture += static_cast<std::size_t>(moves);
    }
    RepaintRequest();
}

void CCompDlg::RepaintRequest()
{
    // The painting covers the whole dialog, so the whole dialog is repainted.
    update();
}

void CCompDlg::OnOK()
{
    // RETURN: the live video goes back to the main window first.
    capture::AttachVideoWindow(m_pHost->VideoHome());
    UpdateData(true);
    done(IDOK);
}

void CCompDlg::OnCancel()
{
    // EXIT's posted IDCANCEL finds the dialog already ended when Esc came first.
    if (!isVisible())
        return;
    done(IDCANCEL);
}

void CCompDlg::setVisible(bool visible)
{
    if (!visible)
        platform::SettleFrameBeforeHide(this); // the save pane's live video repaints it all the time
    QDialog::setVisible(visible);
}

void CCompDlg::accept() { OnOK(); }

void CCompDlg::reject() { OnCancel(); }

QWidget* CCompDlg::Control(int id) const { return ui::FindControl(this, id); }

QTimer* CCompDlg::Timer(int id) const
{
    return id == 1 ? m_timer1 : id == 2 ? m_timer2 : id == 4 ? m_timer4 : nullptr;
}

void CCompDlg::StartTimer(int id, int ms)
{
    if (QTimer* timer = Timer(id))
        timer->start(ms);
}

bool CCompDlg::eventFilter(QObject* watched, QEvent* e)
{
    if (QWidget* target = ui::LeftPressTarget(watched, e)) {
        if (PreTranslateMessage(target))
            return true;
    }
    return QDialog::eventFilter(watched, e);
}

bool CCompDlg::PreTranslateMessage(QWidget* target)
{
    if (!m_pHost || !m_wndVideoPane || !isVisible())
        return false;
    if (target->parentWidget() != m_wndVideoPane)
        return false;
    // A click on the live video: full screen. The main window's pre-filter brings
    // it back on the next click and then starts timer 2 here.
    capture::SetFullScreen(1, m_pHost->KeepAspect());
    m_nRepaintCount = 1;
    return true;
}

CCompDlg::Pane CCompDlg::SavePane()
{
    return { m_listSave, m_nSaveTop, m_nSaveSelected, m_pHost->SaveFolder(), kSaveStripTop, kSavePaneLeft,
        m_btnSavePrev, m_btnSaveNext, true, m_saveScale, m_nSaveListing, m_bSaveUnlisted };
}

CCompDlg::Pane CCompDlg::CompPane()
{
    return { m_listComp, m_nCompTop, m_nCompSelected, m_pHost->CompFolder(), kCompStripTop, kCompPaneLeft,
        m_btnCompPrev, m_btnCompNext, false, m_compScale, m_nCompListing, m_bCompUnlisted };
}
