/*
 * Builds the calibration form: a length field with a "1 mm" placeholder, a name field seeded from
 * the given default, and OK/Cancel buttons wired to accept and reject. The caller reads Length()
 * as typed and Name() trimmed. Before hiding, the dialog passes through
 * platform::SettleFrameBeforeHide, and each showing puts the focus on the length field.
 */
#include "mainwnd/CalibrateDlg.h"

#include "platform/WindowProbe.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

namespace mainwnd {

CCalibrateDlg::CCalibrateDlg(const QString& defaultName, QWidget* parent)
    : QDialog(parent)
    , m_length(new QLineEdit(this))
    , m_name(new QLineEdit(defaultName, this))
{
    setWindowTitle(QStringLiteral("Calibrate"));
    m_length->setObjectName(QStringLiteral("length"));
    m_length->setPlaceholderText(QStringLiteral("1 mm"));
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setMaxLength(64);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // As the default button, OK is pressed by Enter in either field.
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Length of the line:"), m_length);
    form->addRow(QStringLiteral("Name:"), m_name);
    form->addRow(buttons);
}

QString CCalibrateDlg::Length() const { return m_length->text(); }

// Surrounding spaces are dropped: "  x40 " gives "x40", and a name of only spaces gives an empty
// string.
QString CCalibrateDlg::Name() const { return m_name->text().trimmed(); }

void CCalibrateDlg::setVisible(bool visible)
{
    if (!visible)
        platform::SettleFrameBeforeHide(this);
    QDialog::setVisible(visible);
}

void CCalibrateDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Focus is set after the base show handling, so it lands on the length field at every showing.
    m_length->setFocus(Qt::OtherFocusReason);
}

} // namespace mainwnd
