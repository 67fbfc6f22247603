/*
 * Queries an X server over XCB for the windows a given process owns, and sends them close
 * requests. WindowsOf walks the root's children and their children, so it also finds clients
 * reparented into window-manager frames, keeps those whose _NET_WM_PID matches, and reads each
 * one's title, map state and place through the helper queries below. Each helper sends one request
 * and waits for its reply, so every call is a synchronous round trip.
 */
#include "tests/support/XWindows.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace testsupport {

namespace {

    // XCB hands out replies allocated with malloc, which the caller releases with free.
    struct FreeDeleter {
        void operator()(void* p) const { std::free(p); }
    };
    template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

} // namespace

// xcb_connect returns a connection object even when it fails, so Connected checks its error state
// before the first screen's root is read.
XWindows::XWindows(const char* display)
    : m_c(xcb_connect(display, nullptr))
{
    if (Connected())
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
}

XWindows::~XWindows()
{
    if (m_c)
        xcb_disconnect(m_c);
}

std::vector<XWindows::Window> XWindows::WindowsOf(qint64 pid)
{
    std::vector<Window> windows;
    for (const xcb_window_t top : Children(m_root)) {
        // Only two levels are searched: a top-level window and its direct children, where a
        // frame's client sits.
        std::vector<xcb_window_t> candidates { top };
        for (const xcb_window_t inner : Children(top))
            candidates.push_back(inner);
        for (const xcb_window_t w : candidates) {
            if (Cardinal(w, Atom("_NET_WM_PID")) != static_cast<std::uint32_t>(pid))
                continue;
            std::string title = Text(w, Atom("_NET_WM_NAME"));
            // Falls back to the older WM_NAME when _NET_WM_NAME is absent or not 8-bit text.
            if (title.empty())
                title = Text(w, XCB_ATOM_WM_NAME);
            // The outer rect is the top-level's place: the frame when w sits inside one, else w
            // itself, since then top is w.
            windows.push_back({ w, title, Viewable(w), Place(w), Place(top) });
        }
    }
    return windows;
}

bool XWindows::HasWindow(qint64 pid, const char* title, bool viewable)
{
    // A fresh query on every call, so repeated calls see windows appear, map and move.
    for (const Window& w : WindowsOf(pid))
        if ((!title || w.title == title) && w.viewable == viewable)
            return true;
    return false;
}

std::optional<XWindows::Window> XWindows::Find(qint64 pid, const char* title)
{
    for (const Window& w : WindowsOf(pid))
        if (w.viewable && w.title == title)
            return w;
    return std::nullopt;
}

void XWindows::AskToClose(xcb_window_t w)
{
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    // A WM_PROTOCOLS client message whose first data word is WM_DELETE_WINDOW, as the ICCCM
    // defines a polite close.
    event.format = 32;
    event.window = w;
    event.type = Atom("WM_PROTOCOLS");
    event.data.data32[0] = Atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the event goes to the client that created the window; the flush
    // sends it at once.
    xcb_send_event(m_c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(m_c);
}

xcb_atom_t XWindows::Atom(const char* name)
{
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        m_c, xcb_intern_atom(m_c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::vector<xcb_window_t> XWindows::Children(xcb_window_t w)
{
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(m_c, xcb_query_tree(m_c, w), nullptr));
    if (!tree)
        return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

bool XWindows::Viewable(xcb_window_t w)
{
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr));
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::uint32_t XWindows::Cardinal(xcb_window_t w, xcb_atom_t property, xcb_atom_t type)
{
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, property, type, 0, 1), nullptr));
    if (!r || r->type != type || r->format != 32 || xcb_get_property_value_length(r.get()) < 4)
        return 0;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
}

std::string XWindows::Text(xcb_window_t w, xcb_atom_t property)
{
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr));
    if (!r || r->format != 8)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
        static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
}

QRect XWindows::Place(xcb_window_t w)
{
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr));
    // Geometry gives the size; translating the origin to the root gives the absolute position,
    // since geometry's own x and y are relative to the parent.
    Reply<xcb_translate_coordinates_reply_t> t(
        xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, w, m_root, 0, 0), nullptr));
    if (!g || !t)
        return {};
    return QRect(t->dst_x, t->dst_y, g->width, g->height);
}

} // namespace testsupport
