// The single-instance probe finds top-level windows on the X display by title.
#include "platform/WindowProbe.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Every probe test uses this fixture; the probe reads the X display, so a test runs only where Qt
// itself draws through the xcb platform plugin.
class WindowProbe : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Under any other platform plugin the widgets get no X windows, so every lookup would
        // fail; the test is skipped instead.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    }
};

// The probe matches the whole title exactly: a prefix, a trailing space or another case is not the
// same title.
TEST_F(WindowProbe, FindsAShownWindowByItsExactTitle)
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Trelvix - v1.05"));
    window.resize(200, 100);
    window.show();
    // Creating, naming and mapping the window reach the X server asynchronously, so the first
    // lookup is polled with WaitFor instead of checked once.
    EXPECT_TRUE(testsupport::WaitFor([] { return platform::FindTopLevelWindowByTitle("Trelvix - v1.05"); }));

    // Differs from the shown title only in its last character.
    EXPECT_FALSE(platform::FindTopLevelWindowByTitle("Trelvix - v1.06"));
    EXPECT_FALSE(platform::FindTopLevelWindowByTitle("Trelvix - v1.0")) << "a prefix is no match";
    EXPECT_FALSE(platform::FindTopLevelWindowByTitle("Trelvix - v1.05 ")) << "a longer title is no match";
    EXPECT_FALSE(platform::FindTopLevelWindowByTitle("trelvix - v1.05")) << "case matters";
}

// A window that has its native window but was never shown (the main window during
// start-up) is found as well, as long as it has its title.
TEST_F(WindowProbe, FindsAHiddenWindowOnceItsNativeWindowExists)
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Trelvix hidden"));
    // Before winId() Qt has made no X window for the widget, so no window on the display carries
    // the title yet.
    EXPECT_FALSE(platform::FindTopLevelWindowByTitle("Trelvix hidden")) << "no native window yet";
    // winId() makes Qt create the native window without showing it, and the title set above is
    // applied to that window.
    window.winId();
    EXPECT_TRUE(testsupport::WaitFor([] { return platform::FindTopLevelWindowByTitle("Trelvix hidden"); }));
    // Shows the match came from an unmapped window, not from one shown along the way.
    EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowProbe, NonAsciiTitle)
{
    QWidget window;
    // The title reaches the server as UTF-8, so the probe has to compare these multibyte bytes
    // exactly.
    window.setWindowTitle(QStringLiteral("顕微鏡 Trelvix"));
    window.show();
    EXPECT_TRUE(testsupport::WaitFor([] { return platform::FindTopLevelWindowByTitle("顕微鏡 Trelvix"); }));
}

TEST_F(WindowProbe, ClosedWindowIsGone)
{
    {
        // The widget lives only inside this block and is destroyed at its closing brace.
        QWidget window;
        window.setWindowTitle(QStringLiteral("Trelvix probe closing"));
        window.show();
        ASSERT_TRUE(testsupport::WaitFor(
            [] { return platform::FindTopLevelWindowByTitle("Trelvix probe closing"); }));
    }
    // Destruction also reaches the server asynchronously, so the window's absence is polled; a
    // lookup right after the block could still see it.
    EXPECT_TRUE(
        testsupport::WaitFor([] { return !platform::FindTopLevelWindowByTitle("Trelvix probe closing"); }));
}

TEST_F(WindowProbe, NoWindowWithoutTitle)
{
    // With no window of that title on the display the probe returns false.
    EXPECT_FALSE(platform::FindTopLevelWindowByTitle("No window has this title"));
}

// What a reparenting window manager leaves on the display: a frame window under the
// root holding the client window, and the clients listed in _NET_CLIENT_LIST.
class FakeWindowManager {
public:
    // Opens a connection of its own, separate from Qt's, on the display DISPLAY names, so its
    // windows look to the probe like another client's.
    FakeWindowManager()
        : c(xcb_connect(nullptr, nullptr))
    {
        // The root window of the connection's first screen; frames and the client list hang from
        // it.
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        // Interned once and kept, because the destructor deletes this property.
        clientList = Atom("_NET_CLIENT_LIST");
    }
    ~FakeWindowManager()
    {
        // The root and its properties outlive this object and are seen by later tests on the same
        // display, so the fake client list is removed first.
        xcb_delete_property(c, root, clientList);
        // Newest first, so children go before their parents; destroying a parent already destroys
        // its children, and a later request would name a window that is gone.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it)
            xcb_destroy_window(c, *it);
        // xcb buffers requests; the flush sends them before the connection closes.
        xcb_flush(c);
        xcb_disconnect(c);
    }
    FakeWindowManager(const FakeWindowManager&) = delete;
    FakeWindowManager& operator=(const FakeWindowManager&) = delete;

    // Creates a 100x50 input-output window under parent, maps it and records it so the destructor
    // can destroy it.
    xcb_window_t Create(xcb_window_t parent)
    {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, parent, 0, 0, 100, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(c, w);
        windows.push_back(w);
        return w;
    }
    // The length is strlen, so no terminating zero is stored; the UTF8_STRING type marks the bytes
    // as UTF-8.
    void SetNetName(xcb_window_t w, const char* title)
    {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), 8,
            static_cast<uint32_t>(std::strlen(title)), title);
    }
    // The older WM_NAME of type STRING, whose bytes are Latin-1 under the X conventions.
    void SetWmName(xcb_window_t w, const char* title)
    {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
            static_cast<uint32_t>(std::strlen(title)), title);
    }
    // Replaces _NET_CLIENT_LIST on the root with these windows as 32-bit items; an empty vector
    // leaves an empty list.
    void ListClients(const std::vector<xcb_window_t>& clients)
    {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, clientList, XCB_ATOM_WINDOW, 32,
            static_cast<uint32_t>(clients.size()), clients.data());
    }
    // A request with a reply is a round trip: once the reply is back, the server has handled every
    // request sent before it, so the probe's own connection sees the finished windows.
    void Sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    xcb_connection_t* c;
    xcb_window_t root;

private:
    // Interns the name, creating the atom if it does not exist yet (only_if_exists is 0); a
    // missing reply gives XCB_ATOM_NONE.
    xcb_atom_t Atom(const char* name)
    {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return atom;
    }
    xcb_atom_t clientList;
    std::vector<xcb_window_t> windows;
};

// A frame directly under the root holds the client and has a title of its own; the probe has to
// look one level below the root's children to find the client's title.
TEST_F(WindowProbe, ClientInsideAFrame)
{
    FakeWindowManager wm;
    const xcb_window_t frame = wm.Create(wm.root);
    wm.SetNetName(frame, "frame decoration");
    const xcb_window_t client = wm.Create(frame);
    wm.SetNetName(client, "Framed Trelvix");
    wm.Sync();
    EXPECT_TRUE(platform::FindTopLevelWindowByTitle("Framed Trelvix"));
}

TEST_F(WindowProbe, WmNameWhenThereIsNoNetName)
{
    FakeWindowManager wm;
    const xcb_window_t window = wm.Create(wm.root);
    // The stored bytes are Latin-1 and the search string is UTF-8, so this matches only if the
    // probe converts STRING titles before comparing.
    wm.SetWmName(window, "Old style \xe9t\xe9"); // Latin-1
    wm.Sync();
    EXPECT_TRUE(platform::FindTopLevelWindowByTitle("Old style \u00e9t\u00e9"));
}

// Both names are set; the probe compares the _NET_WM_NAME title and ignores WM_NAME, even though
// WM_NAME also matches a title searched for.
TEST_F(WindowProbe, NetNameWinsOverWmName)
{
    FakeWindowManager wm;
    const xcb_window_t window = wm.Create(wm.root);
    wm.SetWmName(window, "legacy title");
    wm.SetNetName(window, "current title");
    wm.Sync();
    EXPECT_TRUE(platform::FindTopLevelWindowByTitle("current title"));
    EXPECT_FALSE(platform::FindTopLevelWindowByTitle("legacy title"));
}

// Three levels below the root is deeper than the probe looks on its own; only the manager's client
// list makes the window findable.
TEST_F(WindowProbe, ClientListedByTheWindowManager)
{
    FakeWindowManager wm;
    const xcb_window_t outer = wm.Create(wm.root);
    const xcb_window_t middle = wm.Create(outer);
    const xcb_window_t deep = wm.Create(middle);
    wm.SetNetName(deep, "Deeply framed Trelvix");
    wm.Sync();
    EXPECT_FALSE(platform::FindTopLevelWindowByTitle("Deeply framed Trelvix")) << "not a top-level window";
    wm.ListClients({ deep });
    wm.Sync();
    EXPECT_TRUE(platform::FindTopLevelWindowByTitle("Deeply framed Trelvix"));
}

// In a child process, so that the rest of the program keeps its display. The
// window is there; only the way to the display is gone.
int ProbeWithDisplay(const char* display)
{
    // Returns 2 when the window never turned up, 1 when it is still found after DISPLAY changed,
    // and 0 when it is not.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Trelvix - v1.05"));
    window.show();
    if (!testsupport::WaitFor([] { return platform::FindTopLevelWindowByTitle("Trelvix - v1.05"); }))
        return 2;
    // Qt keeps its open connection, so only connections opened from now on follow the changed
    // DISPLAY; an exit code of 0 shows the probe connects anew and then finds nothing.
    if (display)
        ::setenv("DISPLAY", display, 1);
    else
        ::unsetenv("DISPLAY");
    return platform::FindTopLevelWindowByTitle("Trelvix - v1.05") ? 1 : 0;
}

TEST_F(WindowProbe, NoDisplayFindsNothing)
{
    // The threadsafe style runs each death-test child by executing the test binary again, instead
    // of forking a process that already has Qt's threads and display connection.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // DISPLAY unset, then set to an empty name, then a display number the test expects no server
    // behind; each must make the probe report no window.
    EXPECT_EXIT(std::exit(ProbeWithDisplay(nullptr)), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(ProbeWithDisplay("")), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(ProbeWithDisplay(":4711")), ::testing::ExitedWithCode(0), "");
}

} // namespace
