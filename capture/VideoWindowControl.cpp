// Moving the live video between host windows and to full screen.
#include "capture/CaptureEngine.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace capture {

namespace {

    void PlaceInOwner(IVideoWindow& window, QWidget* owner)
    {
        // A null owner gives an empty rectangle, so the video is placed at (0, 0) with size 0 x 0.
        const QRect client = owner ? owner->contentsRect() : QRect();
        // The client area is at (0, 0): the video fills it.
        window.SetWindowPosition(client.left(), client.top(), client.width(), client.height());
    }

} // namespace

void AttachVideoWindow(QWidget* host)
{
    CaptureEngine& e = Engine();
    if (!e.pVideoWindow)
        return;
    // The window is hidden while its owner, style and position change, and shown again only at the
    // end.
    e.pVideoWindow->put_Visible(OAFALSE);
    // This host is where SetFullScreen puts the video back when full screen ends.
    e.buildParams.owner = host;
    e.pVideoWindow->put_Owner(host);
    e.pVideoWindow->put_WindowStyle(WS_CHILD_CLIPSIBLINGS);
    e.pVideoWindow->put_WindowStyleEx(0);
    PlaceInOwner(*e.pVideoWindow, host);
    e.pVideoWindow->SetWindowForeground(OATRUE);
    e.pVideoWindow->put_Visible(OATRUE);
    e.pVideoWindow->put_AutoShow(OATRUE);
    RunVideo();
}

void SetFullScreen(int on, int keepAspect)
{
    CaptureEngine& e = Engine();
    if (!e.pVideoWindow)
        return;
    // With keepAspect 1 the window's own full-screen mode is switched, leaving owner and style as
    // they are; any other value restyles it as a top-most window covering the screen.
    if (keepAspect == 1) {
        e.pVideoWindow->put_FullScreenMode(on ? OATRUE : OAFALSE);
        return;
    }
    e.pVideoWindow->put_Visible(OAFALSE);
    if (on) {
        e.pVideoWindow->put_Owner(nullptr);
        e.pVideoWindow->put_WindowStyle(0);
        e.pVideoWindow->put_WindowStyleEx(WS_EX_TOPMOST_FULLSCREEN);
        QScreen* screen = QGuiApplication::primaryScreen();
        // Without a primary screen, 640 x 480 is assumed.
        const QRect desktop = screen ? screen->geometry() : QRect(0, 0, 640, 480);
        // right() and bottom() are one less than the extent: for a 1920 x 1080 screen at (0, 0),
        // right() is 1919, so the width is 1920.
        e.pVideoWindow->SetWindowPosition(0, 0, desktop.right() + 1, desktop.bottom() + 1);
    } else {
        QWidget* owner = e.buildParams.owner.data();
        e.pVideoWindow->put_Owner(owner);
        e.pVideoWindow->put_WindowStyle(WS_CHILD_CLIPSIBLINGS);
        e.pVideoWindow->put_WindowStyleEx(0);
        PlaceInOwner(*e.pVideoWindow, owner);
    }
    e.pVideoWindow->put_Visible(OATRUE);
}

} // namespace capture
