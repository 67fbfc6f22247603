#pragma once
// The comment input dialog: a prompt, a single-line edit, OK and CANCEL.
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

class CInputDlg : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 137, IDC_LABEL = 1020, IDC_COMMENT = 1021 };
    explicit CInputDlg(QWidget* parent = nullptr);

    QString m_label;
    QString m_comment; // shown whole, however long: confirming it unchanged gives it back as it was

    void DoDataExchange(bool save);
    int DoModal(); // through the prompt service; 1 = OK

protected:
    void setVisible(bool visible) override;
    void showEvent(QShowEvent* event) override; // focus to the edit

private:
    QLabel* m_labelCtrl;
    QLineEdit* m_edit;
};
