#pragma once
// What the X server says about the program's windows: the single-instance probe (is
// there a top-level client window on the X display whose title, _NET_WM_NAME else
// WM_NAME, is exactly the given text?) and where a window really is on the screen.
#include <string>

class QWidget;

namespace platform {

// False when there is no X display (pure Wayland, offscreen) or no such window.
bool FindTopLevelWindowByTitle(const std::string& title);

// Where our pop-ups are placed from. Qt knows a top-level window's place from the
// ConfigureNotify events of its X window. A reparenting window manager (openbox,
// say) puts the window into a frame of its own: the X server then sends no
// ConfigureNotify for the window at all, and the window manager sends its own
// (synthetic) one only when it moves the window away from where it asked to be.
// So when Qt asked the server where the window is (it does so for an event from
// before the reparenting) while the new frame still stood at the screen's corner,
// Qt keeps (0, 0) for the window for good, and every pop-up placed from it (the
// device list's drop-down, dialogs centred on their owner, the property frames)
// opens at the screen's corner.
//
// KeepTruePosition(window) asks the server where the top-level window really is
// each time the window has become visible on the screen (the window manager has
// placed it by then) and, when Qt's idea differs, hands Qt the server's answer as
// the window manager would have: as a synthetic ConfigureNotify to the window
// itself. Qt then learns the place through its own path and everything built on
// mapToGlobal() is right again. Only on X11 (elsewhere nothing is done); the object
// ends with the widget.
void KeepTruePosition(QWidget* window);

// Qt 6.4's Wayland client (before 6.5) destroys a window's pending frame callback
// twice when the window is hidden at the instant the compositor's "frame done"
// for it is being handled on Qt's frame-event thread, and libwayland then aborts
// the program. Every repaint asks for such a callback, so a window that shows live
// video always has one pending, and one closed right after a click has one too.
//
// SettleFrameBeforeHide(window), called right before a visible top-level window is
// hidden, holds its painting, asks Qt for an update and waits (handling no user
// input, at most a little over Qt's own frame timeout each) until Qt delivers it,
// twice: the second is delivered only once the pending callback is done with.
// Nothing repaints before the hide, so none is pending when Qt takes the surface
// down. It costs a frame or two of the compositor's. Elsewhere (X11, a later
// Qt, a hidden or nested window, a call while the same window already waits)
// nothing is done.
void SettleFrameBeforeHide(QWidget* window);

// Whether SettleFrameBeforeHide waits in this process (Wayland under Qt before 6.5).
bool FrameSettleNeeded();

} // namespace platform
