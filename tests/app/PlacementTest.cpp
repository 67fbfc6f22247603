// Where the program's pop-ups open, as a user sees them: the program started again
// and again on an X display of the test's own, under the openbox window manager
// (which reparents every window into a frame of its own) and on the bare display.
// Real clicks (XTEST) open the device list's drop-down, the property and format
// frames, the delete question, the comment input, the folder browser and the
// comparison view with its own pop-ups; where each one opens is read from the X
// server and compared with where its owner really is.
#include "tests/support/TestSupport.h"
#include "tests/support/XWindows.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using testsupport::WaitFor;

namespace {

const char* const kMainTitle = "Trelvix - v1.05";

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// A program run in the background, ended with the object.
class Child {
public:
    Child(const QString& program, const QStringList& args, const QProcessEnvironment& env,
        const std::string& folder = {})
    {
        m_process.setProcessEnvironment(env);
        if (!folder.empty())
            m_process.setWorkingDirectory(QString::fromStdString(folder));
        m_process.start(program, args);
    }
    ~Child()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

// An X display of the test's own (Xvfb), with openbox as its window manager when
// asked for, and a connection to it for looking and clicking.
class Display {
public:
    explicit Display(bool windowManager)
    {
        home_ = std::make_unique<testsupport::TempDir>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Xvfb names the display it found free on its standard output.
        m_server = std::make_unique<Child>(QStringLiteral("Xvfb"),
            QStringList { "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp" }, env);
        QByteArray number;
        WaitFor(
            [&] {
                number += m_server->process().readAllStandardOutput();
                return number.contains('\n') || m_server->process().state() == QProcess::NotRunning;
            },
            20000);
        if (!number.contains('\n'))
            return;
        m_name = ":" + number.trimmed().toStdString();
        m_windows = std::make_unique<testsupport::XWindows>(m_name.c_str());
        if (!m_windows->Connected())
            return;
        m_c = m_windows->Connection();
        m_root = m_windows->Root();
        if (windowManager) {
            env.insert("DISPLAY", QString::fromStdString(m_name));
            env.insert("HOME", QString::fromStdString(home_->path())); // the stock settings
            m_wm = std::make_unique<Child>(QStringLiteral("openbox"), QStringList { "--sm-disable" }, env);
            // Up once it names its check window on the root, and the window itself.
            if (!WaitFor([&] { return WindowManagerUp(); }, 20000))
                return;
        }
        m_ready = true;
    }
    ~Display() = default;
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool Ready() const { return m_ready; }
    const std::string& Name() const { return m_name; }

    using Window = testsupport::XWindows::Window;

    // The process's viewable windows, pop-ups and clients inside the window
    // manager's frames.
    std::vector<Window> WindowsOf(qint64 pid)
    {
        std::vector<Window> windows = m_windows->WindowsOf(pid);
        windows.erase(
            std::remove_if(windows.begin(), windows.end(), [](const Window& w) { return !w.viewable; }),
            windows.end());
        return windows;
    }
    std::optional<Window> Find(qint64 pid, const char* title) { return m_windows->Find(pid, title); }
    void AskToClose(xcb_window_t w) { m_windows->AskToClose(w); }

    // Whether the window shows something drawn (dark text on lighter controls) in r.
    bool Drawn(xcb_window_t w, QRect r)
    {
        Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(m_c,
            xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, static_cast<int16_t>(r.x()),
                static_cast<int16_t>(r.y()), static_cast<uint16_t>(r.width()),
                static_cast<uint16_t>(r.height()), ~0u),
            nullptr));
        if (!image || image->depth != 24)
            return false;
        const auto* pixels = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image.get()));
        const int count = xcb_get_image_data_length(image.get()) / 4;
        bool dark = false, light = false;
        for (int i = 0; i < count; ++i) {
            const uint32_t p = pixels[i];
            const int luma = (((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3;
            dark = dark || luma < 80;
            light = light || luma > 160;
        }
        return dark && light;
    }

    void Click(QPoint at, int button = 1)
    {
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, static_cast<int16_t>(at.x()),
            static_cast<int16_t>(at.y()), 0);
        xcb_test_fake_input(
            m_c, XCB_BUTTON_PRESS, static_cast<uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(
            m_c, XCB_BUTTON_RELEASE, static_cast<uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(m_c);
    }

    // To the pop-up that holds the keyboard (the drop-down).
    void PressEscape()
    {
        const uint8_t key = KeyCode(0xff1b); // XK_Escape
        xcb_test_fake_input(m_c, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_c, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(m_c);
    }

private:
    bool WindowManagerUp()
    {
        testsupport::XWindows& x = *m_windows;
        const xcb_atom_t property = x.Atom("_NET_SUPPORTING_WM_CHECK");
        const uint32_t check = x.Cardinal(m_root, property, XCB_ATOM_WINDOW);
        return check != 0 && x.Cardinal(check, property, XCB_ATOM_WINDOW) == check;
    }

    uint8_t KeyCode(uint32_t keysym)
    {
        const xcb_setup_t* setup = xcb_get_setup(m_c);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        Reply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
            m_c, xcb_get_keyboard_mapping(m_c, setup->min_keycode, static_cast<uint8_t>(count)), nullptr));
        if (!map)
            return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        const int per = map->keysyms_per_keycode;
        for (int i = 0; i < count * per; ++i)
            if (syms[i] == keysym)
                return static_cast<uint8_t>(setup->min_keycode + i / per);
        return 0;
    }

    std::unique_ptr<testsupport::TempDir> home_;
    std::unique_ptr<Child> m_server;
    std::unique_ptr<Child> m_wm;
    std::string m_name;
    std::unique_ptr<testsupport::XWindows> m_windows;
    xcb_connection_t* m_c = nullptr; // m_windows's
    xcb_window_t m_root = 0;
    bool m_ready = false;
};

// Where a pop-up is to open, from its owner's place on the screen.
enum class Anchor {
    OverTheDeviceBox, // the drop-down: at the device box (850, 120), 130 x 24
    AtCorner30, // a property frame: its frame's corner at the owner's (30, 30)
    Centred, // a message box, the comment input, the folder browser
    SameCorner, // the comparison view: over its owner
};

struct PopUp {
    const char* name;
    QPoint click; // in the owner
    int button;
    Anchor anchor;
    bool grabs; // a pop-up list that Escape closes; else a window that the close box closes
};

// From the main window, then from the comparison view (opened by kComparisonView).
// The delete question and the comment input need a stored picture on show: the
// ones after kPictureSelected come once a picture is taken and chosen.
const PopUp kMainPopUps[] = {
    { "device drop-down", { 915, 132 }, 1, Anchor::OverTheDeviceBox, true },
    { "property frame", { 915, 175 }, 1, Anchor::AtCorner30, false },
    { "format frame", { 915, 215 }, 1, Anchor::AtCorner30, false },
    { "folder browser", { 80, 515 }, 1, Anchor::Centred, false },
    { "delete question", { 80, 555 }, 1, Anchor::Centred, false },
    { "comment input", { 500, 250 }, 3, Anchor::Centred, false },
};
const std::size_t kPictureSelected = 4;
const QPoint kCaptureButton(105, 45);
const QPoint kFirstStripSlot(250, 543);
const QRect kDeleteButton(20, 540, 120, 30);
const PopUp kComparisonView = { "comparison view", { 940, 515 }, 1, Anchor::SameCorner, false };
const PopUp kComparisonPopUps[] = {
    { "comparison: delete question", { 80, 455 }, 1, Anchor::Centred, false },
    { "comparison: folder browser", { 80, 415 }, 1, Anchor::Centred, false },
};

// Where the pop-up's top-left is to be, and whether `actual` is there (the
// drop-down may open over the box or below it; a centred window may be off by the
// window manager's frame).
struct Expectation {
    QPoint topLeft;
    bool met;
};

Expectation Expect(Anchor anchor, const QRect& owner, const Display::Window& popUp)
{
    const QRect outer = popUp.outer;
    switch (anchor) {
    case Anchor::OverTheDeviceBox: {
        const QRect box(owner.topLeft() + QPoint(850, 120), QSize(130, 24));
        const bool met = std::abs(outer.left() - box.left()) <= 2 && outer.top() <= box.bottom() + 1
            && outer.bottom() >= box.top() - 1;
        return { box.topLeft(), met };
    }
    case Anchor::AtCorner30: {
        const QPoint corner = owner.topLeft() + QPoint(30, 30);
        return { corner, (outer.topLeft() - corner).manhattanLength() <= 2 };
    }
    case Anchor::Centred: {
        // Qt centres the window, then a dialog may still grow a little (the folder
        // browser does).
        const QPoint topLeft = owner.center() - QPoint(outer.width() / 2, outer.height() / 2);
        const QPoint off = outer.center() - owner.center();
        return { topLeft, std::abs(off.x()) <= 60 && std::abs(off.y()) <= 60 };
    }
    case Anchor::SameCorner:
        return { owner.topLeft(), (outer.topLeft() - owner.topLeft()).manhattanLength() <= 2 };
    }
    return { {}, false };
}

struct PlacementCase {
    const char* name;
    bool windowManager;
    int starts;
};

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {
protected:
    void SetUp() override
    {
        for (const char* program : { "Xvfb", "openbox" })
            ASSERT_TRUE(testsupport::HaveProgram(program))
                << program << " is not installed (scripts/install-deps.sh installs it)";
    }

    // Opens a pop-up from the owner, checks where it shows and closes it again.
    // Returns the line of the measurement.
    std::string Open(Display& display, qint64 pid, const Display::Window& owner, const PopUp& popUp,
        std::optional<Display::Window>* opened = nullptr)
    {
        std::set<xcb_window_t> before;
        for (const Display::Window& w : display.WindowsOf(pid))
            before.insert(w.id);
        display.Click(owner.client.topLeft() + popUp.click, popUp.button);
        std::optional<Display::Window> shown;
        // Its final place: the same twice in a row.
        QRect last;
        WaitFor(
            [&] {
                for (const Display::Window& w : display.WindowsOf(pid))
                    if (!before.count(w.id)) {
                        const bool settled = shown && shown->id == w.id && w.outer == last;
                        shown = w;
                        last = w.outer;
                        return settled;
                    }
                return false;
            },
            15000);
        std::ostringstream line;
        line << popUp.name << ": ";
        if (!shown) {
            ADD_FAILURE() << popUp.name << " did not open";
            return line.str() + "did not open";
        }
        const Expectation e = Expect(popUp.anchor, owner.client, *shown);
        line << "expected (" << e.topLeft.x() << ", " << e.topLeft.y() << ") actual (" << shown->outer.x()
             << ", " << shown->outer.y() << ")" << (e.met ? "" : "  WRONG");
        EXPECT_TRUE(e.met) << line.str() << " [owner at (" << owner.client.x() << ", " << owner.client.y()
                           << ")]";
        if (opened) {
            *opened = shown;
            return line.str();
        }
        if (popUp.grabs)
            display.PressEscape();
        else
            display.AskToClose(shown->id);
        const xcb_window_t id = shown->id;
        EXPECT_TRUE(WaitFor(
            [&] {
                for (const Display::Window& w : display.WindowsOf(pid))
                    if (w.id == id)
                        return false;
                return true;
            },
            15000))
            << popUp.name << " did not close";
        return line.str();
    }
};

TEST_P(PlacementTest, PopUpsOpenAtTheirOwner)
{
    const PlacementCase& c = GetParam();
    Display display(c.windowManager);
    ASSERT_TRUE(display.Ready()) << "no display of our own" << (c.windowManager ? " with openbox" : "");
    // TRELVIX_PLACEMENT_STARTS: as many starts as a measurement needs.
    const char* wanted = std::getenv("TRELVIX_PLACEMENT_STARTS");
    const int starts = wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : c.starts;
    for (int start = 1; start <= starts; ++start) {
        testsupport::TempDir work;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(display.Name()));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("HOME", QString::fromStdString(work.path()));
        env.remove("WAYLAND_DISPLAY");
        Child program(QStringLiteral(TRELVIX_EXE), { "--virtual-camera" }, env, work.path());
        ASSERT_TRUE(program.process().waitForStarted(10000));
        const qint64 pid = program.process().processId();

        // The main window once it is drawn (the user sees it: its EXIT button).
        std::optional<Display::Window> main;
        ASSERT_TRUE(WaitFor(
            [&] {
                main = display.Find(pid, kMainTitle);
                return main && display.Drawn(main->id, QRect(880, 540, 120, 30));
            },
            30000))
            << "start " << start << ": the main window does not show";

        std::cout << "[" << c.name << "] start " << start << ": main window at (" << main->client.x() << ", "
                  << main->client.y() << ")\n";
        for (std::size_t i = 0; i < std::size(kMainPopUps); ++i) {
            if (i == kPictureSelected) {
                // A picture taken (its file written) and chosen in the strip.
                display.Click(main->client.topLeft() + kCaptureButton);
                ASSERT_TRUE(WaitFor(
                    [&] {
                        const std::vector<std::string> files
                            = testsupport::FolderEntries(work.file("Desktop"));
                        return std::any_of(files.begin(), files.end(), [](const std::string& f) {
                            return f.size() > 4 && f.substr(f.size() - 4) == ".jpg";
                        });
                    },
                    15000))
                    << "no picture taken";
                // Chosen once the strip shows it: DeleteImage is then enabled (drawn dark).
                ASSERT_TRUE(WaitFor(
                    [&] {
                        display.Click(main->client.topLeft() + kFirstStripSlot);
                        return WaitFor([&] { return display.Drawn(main->id, kDeleteButton); }, 1000);
                    },
                    15000))
                    << "the picture is not chosen";
            }
            std::cout << "  " << Open(display, pid, *main, kMainPopUps[i]) << "\n";
        }

        std::optional<Display::Window> comparison;
        std::cout << "  " << Open(display, pid, *main, kComparisonView, &comparison) << "\n";
        ASSERT_TRUE(comparison);
        ASSERT_TRUE(WaitFor([&] { return display.Drawn(comparison->id, QRect(880, 540, 120, 30)); }, 10000));
        for (const PopUp& popUp : kComparisonPopUps)
            std::cout << "  " << Open(display, pid, *comparison, popUp) << "\n";
        std::cout.flush();
    }
}

INSTANTIATE_TEST_SUITE_P(Program, PlacementTest,
    ::testing::Values(PlacementCase { "UnderOpenbox", true, 6 }, PlacementCase { "BareDisplay", false, 2 }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
