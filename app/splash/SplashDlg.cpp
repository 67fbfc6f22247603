/*
 * Shows the banner bitmap in a frameless modal dialog that closes itself after m_nTimeoutMs.
 * setVisible drives the life cycle. Showing loads the bitmap, sizes and centres the window and
 * starts the timer; hiding stops the timer and frees the images, so each showing starts afresh.
 * The timer posts accept() through the event loop, and Return or Enter accept at once.
 */
#include "app/splash/SplashDlg.h"

#include "platform/WindowProbe.h"
#include "res/Resources.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

namespace {
const QColor kBorderColor(Qt::black);
}

CNullDlg::CNullDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_button1(new QPushButton(QStringLiteral("Button1"), this))
{
    setObjectName(QString::number(IDD));
    m_button1->setObjectName(QString::number(IDC_BUTTON1));
    m_button1->setAutoDefault(false);
    // Not auto-default, so Enter reaches keyPressEvent rather than this hidden button.
    m_button1->hide();

    m_timer1.setSingleShot(true);
    m_timer1.setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5% early
    connect(&m_timer1, &QTimer::timeout, this, [this] { OnTimer(kTimerClose); });
}

int CNullDlg::DoModal() { return exec(); }

QRect CNullDlg::ClientRect() const
{
    return rect().adjusted(kBorderWidth, kBorderWidth, -kBorderWidth, -kBorderWidth);
}

void CNullDlg::setVisible(bool visible)
{
    const bool wasVisible = isVisible();
    // OnInitDialog runs before QDialog shows the window, so the fixed size and position already
    // apply when it first appears.
    if (visible && !wasVisible)
        OnInitDialog();
    if (!visible)
        platform::SettleFrameBeforeHide(this);
    QDialog::setVisible(visible);
    if (!visible && wasVisible)
        OnDestroy();
}

void CNullDlg::OnInitDialog()
{
    InitTrelvixResources();
    m_hBitmap = QImage(QStringLiteral(":/res/banner.bmp"));
    m_nWidth = m_hBitmap.width();
    m_nHeight = m_hBitmap.height();
    m_hMemDC = QPixmap();

    // The outer size is the bitmap's size; the border takes one pixel of it on
    // every side, so the bitmap's last column and row stay hidden.
    setFixedSize(m_nWidth, m_nHeight);

    const QWidget* owner = parentWidget();
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        // Centres the banner on the available area of the owner's screen; a 1920x1040 area and a
        // 400x300 bitmap give (760, 370).
        move(area.x() + (area.width() - m_nWidth) / 2, area.y() + (area.height() - m_nHeight) / 2);
    }

    m_timer1.start(m_nTimeoutMs);
}

void CNullDlg::OnDestroy()
{
    m_timer1.stop();
    m_hMemDC = QPixmap();
    m_hBitmap = QImage();
}

void CNullDlg::OnTimer(int id)
{
    if (id != kTimerClose)
        return;
    m_timer1.stop();
    // Posted, as a command would be: the banner closes from the event loop.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The check skips accept() when the banner was closed before the queued call ran.
            if (isVisible())
                accept();
        },
        Qt::QueuedConnection);
}

void CNullDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_hMemDC.isNull() && !m_hBitmap.isNull())
        m_hMemDC = QPixmap::fromImage(m_hBitmap);

    const QRect client = ClientRect();
    painter.setClipRect(client);
    painter.drawPixmap(client.topLeft(), m_hMemDC, QRect(0, 0, m_nWidth, m_nHeight));
    painter.setClipping(false);

    painter.setPen(QPen(kBorderColor, kBorderWidth));
    painter.setBrush(Qt::NoBrush);
    // With a one-pixel pen, drawRect reaches one pixel past the right and bottom edges, so the
    // rectangle is shrunk by the border width to keep the frame inside.
    painter.drawRect(rect().adjusted(0, 0, -kBorderWidth, -kBorderWidth));
}

void CNullDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter works as OK even though the banner has no visible default button.
    const bool plain = event->modifiers() == Qt::NoModifier
        || (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
