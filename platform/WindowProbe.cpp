#include "platform/WindowProbe.h"

#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVersionNumber>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

namespace {

    struct ConnectionCloser {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };
    using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

    struct FreeDeleter {
        void operator()(void* p) const { std::free(p); }
    };
    template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

    xcb_atom_t InternAtom(xcb_connection_t* c, const char* name, bool onlyIfExists)
    {
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(
            c, onlyIfExists ? 1 : 0, static_cast<uint16_t>(std::char_traits<char>::length(name)), name);
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    std::vector<xcb_window_t> Children(xcb_connection_t* c, xcb_window_t window)
    {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree)
            return {};
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
    }

    std::vector<xcb_window_t> ClientList(xcb_connection_t* c, xcb_window_t root, xcb_atom_t clientList)
    {
        if (clientList == XCB_ATOM_NONE)
            return {};
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, clientList, XCB_ATOM_WINDOW, 0, 65536), nullptr));
        if (!reply || reply->format != 32 || reply->type != XCB_ATOM_WINDOW)
            return {};
        const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        return std::vector<xcb_window_t>(windows, windows + count);
    }

    std::string Latin1ToUtf8(const std::string& latin1)
    {
        std::string out;
        for (const char ch : latin1) {
            const auto u = static_cast<unsigned char>(ch);
            if (u < 0x80) {
                out += ch;
            } else {
                out += static_cast<char>(0xC0 | (u >> 6));
                out += static_cast<char>(0x80 | (u & 0x3F));
            }
        }
        return out;
    }

    // The title property as text, or false when the window has no such property or
    // it is longer than maxBytes (a longer title cannot match).
    // wantedType XCB_ATOM_NONE takes any text type.
    bool TitleFrom(xcb_connection_t* c, xcb_get_property_cookie_t cookie, std::size_t maxBytes,
        xcb_atom_t wantedType, std::string* title)
    {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
        if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8)
            return false;
        if (wantedType != XCB_ATOM_NONE && reply->type != wantedType)
            return false;
        const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
        if (reply->bytes_after > 0 || length > maxBytes) {
            title->assign(maxBytes + 1, '?'); // longer than anything we compare with
            return true;
        }
        title->assign(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
        if (reply->type == XCB_ATOM_STRING)
            *title = Latin1ToUtf8(*title);
        return true;
    }

    // Qt's own connection to the X server, so that what is asked and sent here keeps
    // its order with Qt's requests; null off X11.
    xcb_connection_t* QtConnection()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return nullptr;
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        return x11 ? x11->connection() : nullptr;
    }

    struct ServerPlace {
        xcb_window_t root;
        QPoint origin; // the window's (0, 0) on the root window, in device pixels
        uint16_t width, height, borderWidth;
    };

    std::optional<ServerPlace> PlaceOnServer(xcb_connection_t* c, xcb_window_t window)
    {
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
        if (!geometry)
            return std::nullopt;
        Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, window, geometry->root, 0, 0), nullptr));
        if (!origin)
            return std::nullopt;
        return ServerPlace { geometry->root, QPoint(origin->dst_x, origin->dst_y), geometry->width,
            geometry->height, geometry->border_width };
    }

    QPoint ToDevicePixels(QPoint p, qreal ratio)
    {
        return QPoint(
            static_cast<int>(std::lround(p.x() * ratio)), static_cast<int>(std::lround(p.y() * ratio)));
    }

    // Tells Qt where the top-level window is when its idea is not the X server's.
    void SyncTruePosition(QWidget* widget)
    {
        xcb_connection_t* c = QtConnection();
        if (!c || !widget)
            return;
        QWidget* window = widget->window();
        if (!window->isVisible() || !window->testAttribute(Qt::WA_WState_Created))
            return;
        const auto id = static_cast<xcb_window_t>(window->winId());
        const std::optional<ServerPlace> place = PlaceOnServer(c, id);
        if (!place)
            return;
        const QPoint believed
            = ToDevicePixels(window->mapToGlobal(QPoint(0, 0)), window->devicePixelRatioF());
        if (believed == place->origin)
            return;

        // What a window manager sends when it has moved a window in its frame: the
        // window's place on the root window, its size unchanged. xcb_send_event sends
        // 32 bytes, more than the event's own structure.
        char buffer[32] = {};
        auto* event = reinterpret_cast<xcb_configure_notify_event_t*>(buffer);
        event->response_type = XCB_CONFIGURE_NOTIFY;
        event->event = id;
        event->window = id;
        event->above_sibling = XCB_WINDOW_NONE;
        event->x = static_cast<int16_t>(place->origin.x());
        event->y = static_cast<int16_t>(place->origin.y());
        event->width = place->width;
        event->height = place->height;
        event->border_width = place->borderWidth;
        event->override_redirect = 0;
        xcb_send_event(c, 0, id, XCB_EVENT_MASK_STRUCTURE_NOTIFY, buffer);
        xcb_flush(c);
    }

    // Follows a top-level widget's native window (a new one after a change of its
    // frame) and checks its place each time it is exposed.
    class PositionKeeper : public QObject {
    public:
        explicit PositionKeeper(QWidget* window)
            : QObject(window)
            , m_window(window)
        {
            window->installEventFilter(this);
            Follow();
        }

        bool eventFilter(QObject* watched, QEvent* e) override
        {
            if (watched == m_window && (e->type() == QEvent::Show || e->type() == QEvent::WinIdChange))
                Follow();
            else if (watched == m_handle && e->type() == QEvent::Expose && m_handle->isExposed())
                SyncTruePosition(m_window);
            return false;
        }

    private:
        void Follow()
        {
            QWindow* handle = m_window->windowHandle();
            if (handle == m_handle)
                return;
            if (m_handle)
                m_handle->removeEventFilter(this);
            m_handle = handle;
            if (m_handle)
                m_handle->installEventFilter(this);
        }

        QWidget* m_window;
        QPointer<QWindow> m_handle;
    };

    // Waits for the next update Qt delivers to a window: a nested loop that the
    // window's UpdateRequest ends, or the time limit.
    class UpdateWaiter : public QObject {
    public:
        explicit UpdateWaiter(QWindow* handle)
            : m_handle(handle)
        {
            m_handle->installEventFilter(this);
        }
        ~UpdateWaiter() override
        {
            if (m_handle)
                m_handle->removeEventFilter(this);
        }

        void Wait(int limitMs)
        {
            m_delivered = false;
            QTimer limit;
            limit.setSingleShot(true);
            QObject::connect(&limit, &QTimer::timeout, &m_loop, &QEventLoop::quit);
            limit.start(limitMs);
            m_handle->requestUpdate();
            if (!m_delivered)
                m_loop.exec(QEventLoop::ExcludeUserInputEvents);
        }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched == m_handle && event->type() == QEvent::UpdateRequest) {
                m_delivered = true;
                m_loop.quit();
                return true; // nothing is to be painted any more
            }
            return false;
        }

    private:
        QPointer<QWindow> m_handle;
        QEventLoop m_loop;
        bool m_delivered = false;
    };

    // Qt gives up on a frame callback after 100 ms and carries on without it.
    constexpr int kFrameSettleLimitMs = 150;

} // namespace

bool FrameSettleNeeded()
{
    static const bool needed = QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
        && QLibraryInfo::version() < QVersionNumber(6, 5, 0);
    return needed;
}

void SettleFrameBeforeHide(QWidget* window)
{
    static QSet<QWidget*> settling;
    if (!window || !window->isWindow() || !window->isVisible() || !FrameSettleNeeded())
        return;
    QWindow* handle = window->windowHandle();
    if (!handle || settling.contains(window))
        return;
    settling.insert(window);
    QPointer<QWidget> guard(window);
    const bool updatesWereEnabled = window->updatesEnabled();
    window->setUpdatesEnabled(false);
    {
        // Qt may still have the delivery of an earlier frame's "done" queued, and
        // it hands out an update then without looking whether a later repaint has
        // asked for a frame callback since. The second update comes only once
        // that callback is done with, and nothing is painted meanwhile.
        UpdateWaiter waiter(handle);
        waiter.Wait(kFrameSettleLimitMs);
        if (guard)
            waiter.Wait(kFrameSettleLimitMs);
    }
    settling.remove(window);
    // Updates come back on without a repaint before the hide: the widget only
    // marks itself dirty, and a hidden widget is not painted.
    if (guard && updatesWereEnabled)
        guard->setUpdatesEnabled(true);
}

void KeepTruePosition(QWidget* window)
{
    if (!window || !QtConnection())
        return;
    new PositionKeeper(window->window());
}

bool FindTopLevelWindowByTitle(const std::string& title)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    Connection connection(xcb_connect(display, nullptr));
    xcb_connection_t* c = connection.get();
    if (!c || xcb_connection_has_error(c))
        return false;

    const xcb_atom_t netWmName = InternAtom(c, "_NET_WM_NAME", true);
    const xcb_atom_t utf8String = InternAtom(c, "UTF8_STRING", true);
    const xcb_atom_t netClientList = InternAtom(c, "_NET_CLIENT_LIST", true);

    // Candidates: the children of each root, their children (the client windows
    // inside a window manager's frames) and the window manager's client list.
    std::vector<xcb_window_t> candidates;
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem;
         xcb_screen_next(&it)) {
        const xcb_window_t root = it.data->root;
        for (const xcb_window_t top : Children(c, root)) {
            candidates.push_back(top);
            for (const xcb_window_t inner : Children(c, top))
                candidates.push_back(inner);
        }
        for (const xcb_window_t client : ClientList(c, root, netClientList))
            candidates.push_back(client);
    }

    // Ask for every title at once, then look at the answers.
    const uint32_t words = static_cast<uint32_t>(title.size() / 4 + 2);
    struct Pending {
        xcb_get_property_cookie_t netName;
        bool hasNetName;
        xcb_get_property_cookie_t wmName;
    };
    std::vector<Pending> pending;
    pending.reserve(candidates.size());
    for (const xcb_window_t window : candidates) {
        Pending p {};
        p.hasNetName = netWmName != XCB_ATOM_NONE && utf8String != XCB_ATOM_NONE;
        if (p.hasNetName)
            p.netName = xcb_get_property(c, 0, window, netWmName, utf8String, 0, words);
        p.wmName = xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, words);
        pending.push_back(p);
    }

    bool found = false;
    for (const Pending& p : pending) {
        // Every reply is collected, also after a match, so that none is left queued.
        std::string name;
        const bool hasNetName = p.hasNetName && TitleFrom(c, p.netName, title.size(), utf8String, &name);
        std::string wmName;
        const bool hasWmName = TitleFrom(c, p.wmName, title.size(), XCB_ATOM_NONE, &wmName);
        if (found)
            continue;
        if (hasNetName)
            found = name == title;
        else if (hasWmName)
            found = wmName == title;
    }
    return found;
}

} // namespace platform
