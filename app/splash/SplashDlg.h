#pragma once
// The start-up banner: a caption-less window with a one-pixel border that shows the
// banner bitmap for three seconds, or until Enter, Esc or a close request ends it.
#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QTimer>

class QPushButton;

class CNullDlg : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 132, IDB_BANNER = 134, IDC_BUTTON1 = 1000 };
    enum { kTimerClose = 1 };
    static constexpr int kBorderWidth = 1;

    explicit CNullDlg(QWidget* parent = nullptr);

    // Runs the banner modally; returns when it closes (Accepted after the timer or
    // Enter, Rejected after Esc or a close request).
    int DoModal();

    // Time until the banner closes by itself.
    int m_nTimeoutMs = 3000;

    QImage m_hBitmap; // banner bitmap, loaded at initialisation
    QPixmap m_hMemDC; // the bitmap prepared for drawing; null until the first paint
    int m_nWidth = 0; // bitmap size in pixels
    int m_nHeight = 0;

    // The area inside the border, in widget coordinates.
    QRect ClientRect() const;

    void setVisible(bool visible) override;

protected:
    void OnInitDialog(); // before every showing
    void OnDestroy(); // after every hiding
    void OnTimer(int id);

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QTimer m_timer1;
    QPushButton* m_button1; // template leftover, always hidden
};
