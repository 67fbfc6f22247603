#pragma once
// The comparison view: two pictures side by side. The left half (the save pane)
// shows the live video or a picture of the save folder, the right half (the
// comparison pane) a picture of the comparison folder; each pane has its own
// five-slot strip with "<" and ">" and its own folder button. The dialog keeps no
// settings of its own: folders, check-box settings and the hardware-button flag
// belong to the window that opens the view, its host (compare/CompHost.h).
#include "compare/CompHost.h"
#include "store/FolderLister.h"
#include "ui/ScaleBar.h"

#include <QDialog>
#include <QRect>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QFrame;
class QMouseEvent;
class QPainter;
class QRegion;
namespace strip {
class PagePictures;
}
class QPushButton;
class QTimer;

namespace compare {

// Control ids of the comparison dialog (each control carries its id as object name).
enum ControlId {
    IDC_RETURN = 1,
    IDC_COMPFOLDER = 1000,
    IDC_COMP_PREV = 1001,
    IDC_COMP_NEXT = 1002,
    IDC_SAVEFOLDER = 1003,
    IDC_SAVE_PREV = 1004,
    IDC_SAVE_NEXT = 1005,
    IDC_EXIT = 1006,
    IDC_DELETEIMAGE = 1007,
    IDC_CAPTURE = 1008,
    IDC_DONTASK = 1010,
    IDC_COMMENT = 1011,
};

constexpr int IDD = 129;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int kPollMs = 300; // timer 1: hardware-button poll
constexpr int kRepaintMs = 500; // timer 2: repaint after the full-screen video has gone
constexpr int kRelistMs = 1000; // timer 4: re-listing after an asynchronous still

// Geometry shared by the mouse handlers and the painting (client pixels).
constexpr int kSaveStripTop = 400;
constexpr int kCompStripTop = 500;
constexpr int kSavePaneLeft = 20;
constexpr int kCompPaneLeft = 524;
// The large picture of the pane whose left edge is left, and its comment box.
constexpr QRect LargeArea(int left) { return QRect(left, 30, 480, 360); }
constexpr QRect CommentBox(int left) { return QRect(left + 10, 350, 460, 30); }

} // namespace compare

class CCompDlg : public QDialog {
    Q_OBJECT
public:
    // pictures: the decoded pictures it draws (the main window's).
    explicit CCompDlg(store::PictureCache& pictures);

    // Initialises the dialog for this showing and runs it modally (through the
    // prompt service, so that tests can drive it). Returns IDOK (RETURN, Enter) or
    // IDCANCEL (EXIT, Esc).
    int DoModal();

    // --- state ---
    compare::CompHost* m_pHost = nullptr; // set by the host window before each showing
    store::PictureCache& m_pictures;
    QRect m_rcCaption; // the band of the two captions
    std::vector<std::string> m_listComp;
    int m_nCompTop = 0;
    int m_nCompSelected = 0;
    std::vector<std::string> m_listSave;
    int m_nSaveTop = 0;
    int m_nSaveSelected = -1;
    int m_bLiveView = 0;
    // The folders are listed on the lister's thread (the save folder is the host's
    // listing on opening); a pane waits for the listing it asked for last and drops
    // any other (0: it waits for none). A pane whose list is not yet of its folder
    // (opened or switched to a folder not listed yet) shows an empty strip and keeps
    // its selection until the listing comes.
    store::FolderLister m_lister;
    std::uint64_t m_nSaveListing = 0;
    std::uint64_t m_nCompListing = 0;
    bool m_bSaveUnlisted = false;
    bool m_bCompUnlisted = false;
    bool ListingPending() const { return m_nSaveListing != 0 || m_nCompListing != 0; }
    QFrame* m_wndVideoPane = nullptr; // host of the live video inside the save pane
    int m_bDontAskCheck = 0;
    int m_bCommentCheck = 0;
    int m_nRepaintCount = 0;

    // --- operations ---
    void DoDataExchange(bool save);
    void UpdateData(bool save) { DoDataExchange(save); }
    bool OnInitDialog();
    // Asks for both folders' listings; opening: the host's listing where it holds
    // one of the folder, and a pane's list emptied until its listing comes.
    void ListFolders(bool opening = false);
    // A listing arrived: applied to the panes waiting for it.
    void OnListed(store::FolderLister::Listing& listing);
    void RepaintRequest();

    // Command handlers.
    void OnOK();
    void OnCancel();
    void OnCompFolder();
    void OnSaveFolder();
    void OnCompPrev();
    void OnCompNext();
    void OnSavePrev();
    void OnSaveNext();
    void OnExit();
    void OnDeleteImage();
    void OnCapture();
    void OnDontAsk();
    void OnComment();
    void OnLButtonDown(const QPoint& point);
    void OnRButtonDown(const QPoint& point);
    void OnTimer(int id);
    // A left press on target: true when it was handled here (a click on the live
    // video switches it to full screen).
    bool PreTranslateMessage(QWidget* target);

    // The painting of both panes; also corrects the pane state and sets the
    // controls that depend on it.
    void DrawPanes(QPainter& dc, const QRegion& region);

    // A control by its id (tests find them the same way, by object name).
    QWidget* Control(int id) const;
    QTimer* Timer(int id) const;
    void StartTimer(int id, int ms);

    void setVisible(bool visible) override;
    void accept() override; // Enter on the default button's behalf: RETURN
    void reject() override; // Esc and close requests: IDCANCEL

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The fields of one pane, which most operations treat alike.
    struct Pane {
        std::vector<std::string>& list;
        int& top;
        int& selected;
        const std::string& folder;
        int stripTop;
        int left; // of the large picture
        QPushButton* prev;
        QPushButton* next;
        bool save;
        ui::StoredScaleCache& scale; // what its large picture measures
        std::uint64_t& listing; // the listing it waits for (0: none)
        bool& unlisted; // its list is not yet of its folder
    };
    Pane SavePane();
    Pane CompPane();

    void CreateControls();
    void ApplyTexts();
    void ApplyLayout();
    void MovePrev(Pane pane);
    void MoveNext(Pane pane);
    void ChooseFolder(bool save);
    void ApplyPaneState();
    // The selected picture a pane shows large, or "" for none.
    std::string LargeName(const Pane& pane) const;
    void DrawPane(QPainter& dc, const strip::PagePictures& pictures, const Pane& pane);
    // The bar of the scale the pane's large picture carries, in the bottom-right
    // corner of area (the picture is stretched across its width).
    void DrawPaneScaleBar(QPainter& dc, const Pane& pane, const std::string& path, const QRect& area);

    QPushButton* m_btnReturn = nullptr;
    QPushButton* m_btnCompFolder = nullptr;
    QPushButton* m_btnCompPrev = nullptr;
    QPushButton* m_btnCompNext = nullptr;
    QPushButton* m_btnSaveFolder = nullptr;
    QPushButton* m_btnSavePrev = nullptr;
    QPushButton* m_btnSaveNext = nullptr;
    QPushButton* m_btnExit = nullptr;
    QPushButton* m_btnDelete = nullptr;
    QCheckBox* m_chkDontAsk = nullptr;
    QCheckBox* m_chkComment = nullptr;
    QPushButton* m_btnCapture = nullptr;
    QTimer* m_timer1 = nullptr;
    QTimer* m_timer2 = nullptr;
    QTimer* m_timer4 = nullptr;

    // Captures into a shared folder whose picture was not yet on disk when the
    // comparison pane should have advanced (stills that arrive later).
    int m_nPendingAdvance = 0;
    std::size_t m_nCompCountAtCapture = 0;

    ui::StoredScaleCache m_saveScale;
    ui::StoredScaleCache m_compScale;
};
