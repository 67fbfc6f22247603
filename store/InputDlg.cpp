// The comment input dialog, built from its template in dialog units.
#include "store/InputDlg.h"

#include "platform/Prompts.h"
#include "platform/WindowProbe.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>

namespace {

// Dialog units to pixels for the template's 8-point dialog font: a base unit of
// 6 x 13 pixels, one horizontal unit a quarter and one vertical unit an eighth of
// it, rounded to the nearest pixel.
int DuX(int du) { return (du * 6 + 2) / 4; }

int DuY(int du) { return (du * 13 + 4) / 8; }

QRect DuRect(int x, int y, int width, int height) { return QRect(DuX(x), DuY(y), DuX(width), DuY(height)); }

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// What a single-line edit takes by default.
constexpr int kTypedLengthLimit = 32767;

} // namespace

CInputDlg::CInputDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setFixedSize(DuX(284), DuY(65));

    // A pop-up without a caption: the thin one-pixel border is the dialog's own,
    // a plain box under every control.
    auto* border = new QFrame(this);
    border->setFrameStyle(QFrame::Box | QFrame::Plain);
    border->setLineWidth(1);
    border->setGeometry(rect());

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QString::number(IDOK));
    ok->setGeometry(DuRect(73, 44, 50, 14));
    ok->setDefault(true);

    auto* cancel = new QPushButton(QStringLiteral("CANCEL"), this);
    cancel->setObjectName(QString::number(IDCANCEL));
    cancel->setGeometry(DuRect(158, 43, 50, 14));
    cancel->setAutoDefault(false);

    m_labelCtrl = new QLabel(QStringLiteral("Input  Comment on this image."), this);
    m_labelCtrl->setObjectName(QString::number(IDC_LABEL));
    m_labelCtrl->setGeometry(DuRect(7, 7, 270, 8));
    m_labelCtrl->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QString::number(IDC_COMMENT));
    m_edit->setGeometry(DuRect(7, 22, 270, 14));

    connect(ok, &QPushButton::clicked, this, [this] { done(IDOK); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(IDCANCEL); });
}

void CInputDlg::DoDataExchange(bool save)
{
    if (save) {
        m_label = m_labelCtrl->text();
        m_comment = m_edit->text();
    } else {
        m_labelCtrl->setText(m_label);
        // The edit would cut a longer stored comment to its limit, and confirming
        // it unchanged would then shorten the file: the limit grows to fit.
        m_edit->setMaxLength(std::max(kTypedLengthLimit, static_cast<int>(m_comment.size())));
        m_edit->setText(m_comment);
    }
}

int CInputDlg::DoModal()
{
    DoDataExchange(false);
    if (prompts::RunModal(this) != IDOK)
        return IDCANCEL;
    DoDataExchange(true);
    return IDOK;
}

void CInputDlg::setVisible(bool visible)
{
    if (!visible)
        platform::SettleFrameBeforeHide(this);
    QDialog::setVisible(visible);
}

void CInputDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // As the dialog manager does when it moves the focus to an edit: all selected.
    m_edit->setFocus(Qt::OtherFocusReason);
    m_edit->selectAll();
}
