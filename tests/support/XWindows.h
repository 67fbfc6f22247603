#pragma once
// The windows of an X display as a window manager sees them: a process's
// top-level windows (found by _NET_WM_PID) with their titles, whether they show
// and where they stand on the screen, also inside a window manager's frames; and
// what a window manager's close box sends.
#include <QRect>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class XWindows {
public:
    struct Window {
        xcb_window_t id;
        std::string title;
        bool viewable;
        QRect client; // on the root window
        QRect outer; // the window manager's frame around it, else the client itself
    };

    // Connects to the display named (null: $DISPLAY).
    explicit XWindows(const char* display = nullptr);
    ~XWindows();
    XWindows(const XWindows&) = delete;
    XWindows& operator=(const XWindows&) = delete;

    bool Connected() const { return m_c && !xcb_connection_has_error(m_c); }
    xcb_connection_t* Connection() const { return m_c; }
    xcb_window_t Root() const { return m_root; }

    // The process's windows, shown or not: children of the root (pop-ups, and
    // clients on a bare display) and the clients inside a window manager's frames.
    std::vector<Window> WindowsOf(qint64 pid);
    // Whether the process has a window titled title (any title for null) that
    // shows (viewable) or not.
    bool HasWindow(qint64 pid, const char* title, bool viewable);
    // The process's window titled title that shows.
    std::optional<Window> Find(qint64 pid, const char* title);
    // What a window manager's close box sends.
    void AskToClose(xcb_window_t w);

    xcb_atom_t Atom(const char* name);
    std::vector<xcb_window_t> Children(xcb_window_t w);
    bool Viewable(xcb_window_t w);
    // A 32-bit property's first value, 0 when there is none of that type.
    std::uint32_t Cardinal(xcb_window_t w, xcb_atom_t property, xcb_atom_t type = XCB_ATOM_CARDINAL);
    // An 8-bit (text) property of any type, empty when there is none.
    std::string Text(xcb_window_t w, xcb_atom_t property);
    // The window's place on the root window.
    QRect Place(xcb_window_t w);

private:
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = 0;
};

} // namespace testsupport
