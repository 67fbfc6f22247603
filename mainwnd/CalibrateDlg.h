#pragma once
// Asks what a calibration's line spans: its length (a number with an optional
// unit; the field has the focus) and a name for the magnification. Enter accepts,
// Esc cancels.
#include <QDialog>

class QLineEdit;

namespace mainwnd {

class CCalibrateDlg : public QDialog {
    Q_OBJECT
public:
    CCalibrateDlg(const QString& defaultName, QWidget* parent);

    QString Length() const;
    QString Name() const;
    QLineEdit* LengthEdit() const { return m_length; }
    QLineEdit* NameEdit() const { return m_name; }

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* m_length;
    QLineEdit* m_name;
};

} // namespace mainwnd
