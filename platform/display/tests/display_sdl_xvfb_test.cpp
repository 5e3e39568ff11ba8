// The SDL driver on a real X server (Xvfb): popups shown and closed at once while another
// thread posts leave no request on a window that is gone, and the posts wake the wait; the
// keyboard goes back to the window that opened a box, a dialog or a popup when it closes,
// with no moment in between where a typed key is lost;
// open menus show above a floating window whatever opened them.
#include "platform/display/display.h"
#include "platform/display/tests/xvfb_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// SDL's D-Bus client keeps a buffer for the life of the process.
extern "C" const char *__lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

std::atomic<int> posted_seen{0};

intptr_t proc(DpyWindow w, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    if (msg == DPY_APP + 1) {
        posted_seen++;
        return 0;
    }
    return dpy_default_proc(w, msg, wp, lp);
}

DpyWindow make(int kind, int x, int y, int w, int h)
{
    DpyCreate c;
    c.kind = kind;
    c.style = kind == DPY_FRAME_POPUP ? uint32_t(DPY_WS_TOPMOST) : 0u;
    c.x = x, c.y = y, c.w = w, c.h = h;
    c.proc = proc;
    DpyWindow win = dpy_create_window(&c);
    dpy_show_window(win, DPY_SW_SHOW);
    return win;
}

TEST(SdlXvfb, PopupsClosedAtOnceWhileAThreadPostsLeaveNoErrors)
{
    TestChild server;
    const std::string display = xvfb_start(&server, "640x480x24");
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    setenv("DISPLAY", display.c_str(), 1);
    // The X errors the driver passes over go to the standard error: into a file here.
    char log[] = "/tmp/vt-sdl-xvfb-XXXXXX";
    const int fd = mkstemp(log), saved = dup(2);
    ASSERT_GE(fd, 0);
    fflush(stderr);
    dup2(fd, 2);
    ASSERT_EQ(dpy_init("sdl"), 1);
    const DpyWindow main = make(DPY_FRAME_CAPTION, 10, 30, 300, 200);
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop.load()) {
            dpy_post(main, DPY_APP + 1, 0, 0);
            usleep(100);
        }
    });
    // A menu's life: shown, a message or two, gone.
    for (int i = 0; i < 150; i++) {
        DpyWindow popup = make(DPY_FRAME_POPUP, 40 + i % 100, 60, 60, 40);
        dpy_flush();
        DpyMsg m;
        for (int k = 0; k < 2 && dpy_get_message(&m); k++)
            dpy_dispatch(&m);
        dpy_destroy_window(popup);
    }
    stop = true;
    poster.join();
    dpy_quit(); // closing the connections reads the errors still on the way
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    unlink(log);
    EXPECT_GT(posted_seen.load(), 0);
    EXPECT_EQ(text.str().find("on a window that is gone"), std::string::npos) << text.str();
    unsetenv("DISPLAY");
}

// Key messages the driver delivered, as they came.
struct Got {
    DpyWindow win;
    uint32_t msg;
};

// Messages dispatched until one of `msg` comes or about 5 seconds have passed; the key
// messages seen meanwhile.
std::vector<Got> pump_until(uint32_t msg)
{
    std::vector<Got> got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        DpyMsg m;
        if (!dpy_peek_message(&m)) {
            usleep(10000);
            continue;
        }
        if (m.message >= DPY_KEYDOWN && m.message <= DPY_SYSKEYUP)
            got.push_back({m.window, m.message});
        dpy_dispatch(&m);
        if (m.message == msg)
            break;
    }
    return got;
}

void snap(const std::string &display, const std::string &args)
{
    (void)!system((std::string(X11SNAP) + " " + display + " " + args + " >/dev/null 2>&1").c_str());
}

class SdlXvfbInput : public ::testing::Test {
  protected:
    TestChild server;
    std::string display;
    void SetUp() override
    {
        display = xvfb_start(&server, "640x480x24", X11SNAP);
        if (display.empty())
            GTEST_SKIP() << "Xvfb could not start";
        setenv("DISPLAY", display.c_str(), 1);
        ASSERT_EQ(dpy_init("sdl"), 1);
    }
    void TearDown() override
    {
        if (display.empty())
            return;
        dpy_quit();
        unsetenv("DISPLAY");
    }
    // A top-level window shown and raised, its pixels on the screen.
    DpyWindow open(int kind, int x, int y, int w, int h, DpyWindow owner = 0)
    {
        DpyCreate c;
        c.kind = kind;
        c.style = kind == DPY_FRAME_POPUP ? uint32_t(DPY_WS_TOPMOST) : 0u;
        c.x = x, c.y = y, c.w = w, c.h = h;
        c.owner = owner;
        c.proc = proc;
        DpyWindow win = dpy_create_window(&c);
        dpy_show_window(win, DPY_SW_SHOW);
        if (kind != DPY_FRAME_POPUP)
            dpy_raise(win);
        dpy_flush();
        return win;
    }
    // The window a typed key reaches, 0 when none does.
    DpyWindow key_goes_to()
    {
        snap(display, "key a");
        for (const Got &g : pump_until(DPY_KEYUP))
            if (g.msg == DPY_KEYDOWN)
                return g.win;
        return 0;
    }
};

// Without a window manager the X server gives the keyboard to every window shown: when
// that window goes, the window that was active when it opened takes the keys again.
TEST_F(SdlXvfbInput, KeyboardGoesBackToTheOpenerWhenAWindowCloses)
{
    const DpyWindow main = open(DPY_FRAME_CAPTION, 0, 20, 400, 300);
    ASSERT_EQ(key_goes_to(), main);

    // A box over the main window, closed.
    DpyWindow box = open(DPY_FRAME_CAPTION, 100, 100, 200, 80, main);
    EXPECT_EQ(key_goes_to(), box);
    dpy_destroy_window(box);
    EXPECT_EQ(key_goes_to(), main) << "a box";
    EXPECT_EQ(dpy_get_foreground(), main);

    // A box opened from a dialog gives the keys back to the dialog, the dialog to the main window.
    const DpyWindow dialog = open(DPY_FRAME_DIALOG, 50, 60, 300, 200, main);
    box = open(DPY_FRAME_CAPTION, 120, 120, 200, 80, main);
    dpy_destroy_window(box);
    EXPECT_EQ(key_goes_to(), dialog) << "a box over a dialog";
    EXPECT_EQ(dpy_get_foreground(), dialog);
    dpy_show_window(dialog, DPY_SW_HIDE);
    EXPECT_EQ(key_goes_to(), main) << "a dialog hidden";
    dpy_destroy_window(dialog);

    // A menu: never the active window, yet it takes the keyboard while it shows.
    const DpyWindow menu = open(DPY_FRAME_POPUP, 30, 40, 120, 100, main);
    dpy_destroy_window(menu);
    EXPECT_EQ(key_goes_to(), main) << "a menu";
}

// Nor is the keyboard ever nowhere while a window that holds it closes or hides: a key typed
// in between (the next key of a walk through the menus, typed as one menu goes and the next
// opens) would be lost. A second client sees every move of the keyboard on the server.
TEST_F(SdlXvfbInput, TheKeyboardIsNeverNowhereWhileAWindowThatHoldsItGoes)
{
    const DpyWindow main = open(DPY_FRAME_CAPTION, 0, 20, 400, 300);
    ASSERT_EQ(key_goes_to(), main);
    Display *watch = XOpenDisplay(display.c_str());
    ASSERT_NE(watch, nullptr);
    XSelectInput(watch, DefaultRootWindow(watch), FocusChangeMask);
    XSync(watch, False);
    auto nowhere = [&] { // times the keyboard went to no window since the last look
        XSync(watch, False);
        int n = 0;
        while (XPending(watch)) {
            XEvent e;
            XNextEvent(watch, &e);
            n += e.type == FocusIn && (e.xfocus.detail == NotifyDetailNone || e.xfocus.detail == NotifyPointerRoot);
        }
        return n;
    };
    const struct {
        const char *what;
        std::function<void()> act;
    } cases[] = {
        {"one menu replaced by the next",
         [&] {
             const DpyWindow a = open(DPY_FRAME_POPUP, 30, 40, 120, 100, main);
             dpy_destroy_window(a);
             const DpyWindow b = open(DPY_FRAME_POPUP, 90, 40, 120, 100, main);
             dpy_destroy_window(b);
         }},
        {"a box closed", [&] { dpy_destroy_window(open(DPY_FRAME_CAPTION, 100, 100, 200, 80, main)); }},
        {"a dialog hidden",
         [&] {
             const DpyWindow dialog = open(DPY_FRAME_DIALOG, 50, 60, 300, 200, main);
             dpy_show_window(dialog, DPY_SW_HIDE);
             dpy_flush();
             dpy_destroy_window(dialog);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        EXPECT_EQ(key_goes_to(), main);
        EXPECT_EQ(nowhere(), 0);
    }
    XCloseDisplay(watch);
}

} // namespace

namespace {

// Menus over a floating window: the main window (its menu bar) owns a tool window that
// lies where the menus drop down. The test's thread runs the program's loop; a second
// thread types and clicks through XTest, as a user does, and reads the screen back.

enum : uint32_t {
    MSG_SYNC = DPY_APP + 10, // the pointer came to rest: answered after what was queued before
    MSG_FLOAT,               // the tool window as wparam (Float) says
    MSG_DONE,
};
// What the tool window does: hidden or shown, and the main window then raised and active;
// shown, or raised (while a menu is open: a program's timer).
enum Float { FLOAT_HIDDEN, FLOAT_UNDER, FLOAT_SHOWN, FLOAT_RAISED };

struct Stage {
    DpyWindow main = 0, floating = 0;
    DpyMenu context = 0;
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::mutex lock; // the fields below
    int want_x = -1, want_y = -1;
    std::vector<DpyRect> rects;              // to read back from the layer at the next answer
    std::vector<std::vector<uint32_t>> drawn; // each rect's pixels as its popup drew them, empty: no popup there
} stage;

// Where the pointer rests between steps, in turn: on the main window, clear of menus and the tool window.
const int REST_X = 600, REST_Y = 440;

intptr_t stage_proc(DpyWindow w, uint32_t msg, uintptr_t wp, intptr_t lp)
{
    switch (msg) {
    case DPY_SETCURSOR: {
        // The pointer reached the resting point: every event before the move is handled
        // or queued; the answer waits behind what is queued.
        int x, y;
        dpy_get_cursor_pos(&x, &y);
        std::lock_guard<std::mutex> g(stage.lock);
        if (x == stage.want_x && y == stage.want_y) {
            stage.want_x = stage.want_y = -1;
            dpy_post(w, MSG_SYNC, 0, 0);
        }
        return 0;
    }
    case MSG_SYNC: {
        dpy_flush();
        std::lock_guard<std::mutex> g(stage.lock);
        stage.drawn.clear();
        for (const DpyRect &r : stage.rects) {
            std::vector<uint32_t> px;
            DpyWindow popup = dpy_window_from_point(r.x + 1, r.y + 1);
            DpyRect s = dpy_get_screen_client(popup);
            if ((dpy_style(popup) & DPY_WS_TOPMOST) && s.x == r.x && s.y == r.y && s.w == r.w && s.h == r.h)
                for (int y = 0; y < r.h; y++)
                    for (int x = 0; x < r.w; x++)
                        px.push_back(dpy_read_pixel(popup, x, y) & 0xFFFFFF);
            stage.drawn.push_back(px);
        }
        stage.rects.clear();
        stage.answered++;
        return 0;
    }
    case MSG_FLOAT:
        if (wp == FLOAT_RAISED) {
            dpy_raise(stage.floating);
        } else {
            dpy_show_window(stage.floating, wp == FLOAT_HIDDEN ? DPY_SW_HIDE : DPY_SW_SHOW);
            if (wp != FLOAT_SHOWN)
                dpy_raise(stage.main);
        }
        return 0;
    case MSG_DONE:
        stage.done = true;
        return 0;
    case DPY_RBUTTONDOWN: { // at the press (the pointer may have moved on since)
        const DpyRect c = dpy_get_screen_client(w);
        dpy_track_popup(stage.context, DPY_TPM_RETURNCMD, c.x + dpy_lo_word(lp), c.y + dpy_hi_word(lp), w);
        return 0;
    }
    default:
        return dpy_default_proc(w, msg, wp, lp);
    }
}

// One path to an open menu: the user's inputs (XUser::act; "%0" to "%2" the middle of
// a title of the bar, "%M" the middle of Colours' entry More), what happens to the tool
// window while the menu is open, and the levels open then.
struct MenuPath {
    const char *name;
    Float before;   // the tool window before the inputs
    std::vector<std::string> steps;
    int while_open; // a Float while the menu is open, -1 nothing
    size_t levels;
};

struct PathResult {
    std::string error;
    std::vector<int> covered; // per level: screen pixels that differ from the popup's own drawing
    std::vector<int> sizes;   // per level: its pixels
};

// A user at the X server, on a connection of its own: the pointer and keys through XTest,
// the shown windows and the screen's pixels read back.
struct XUser {
    Display *d = nullptr;
    explicit XUser(const std::string &display) : d(XOpenDisplay(display.c_str())) {}
    ~XUser()
    {
        if (d)
            XCloseDisplay(d);
    }
    void move(int x, int y)
    {
        XTestFakeMotionEvent(d, -1, x, y, 0);
        XSync(d, False);
    }
    // "click X Y [BUTTON]", "move X Y", "key KEYSYM [TIMES]".
    void act(const std::string &step)
    {
        char what[16] = "", name[32] = "";
        int x = 0, y = 0, n = 1;
        if (sscanf(step.c_str(), "%15s %d %d %d", what, &x, &y, &n) >= 3 && strcmp(what, "click") == 0) {
            move(x, y);
            XTestFakeButtonEvent(d, unsigned(n), True, 0);
            XTestFakeButtonEvent(d, unsigned(n), False, 0);
        } else if (strcmp(what, "move") == 0) {
            move(x, y);
        } else if (sscanf(step.c_str(), "key %31s %d", name, &n) >= 1) {
            const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(name));
            for (int i = 0; i < n && code; i++) {
                XTestFakeKeyEvent(d, code, True, 0);
                XTestFakeKeyEvent(d, code, False, 0);
            }
        }
        XSync(d, False);
    }
    // The shown top-level windows without a title (menus), back to front.
    std::vector<DpyRect> menus()
    {
        std::vector<DpyRect> found;
        Window root = DefaultRootWindow(d), parent, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, root, &root, &parent, &children, &n))
            return found;
        for (unsigned i = 0; i < n; i++) {
            XWindowAttributes a;
            char *name = nullptr;
            if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable)
                continue;
            XFetchName(d, children[i], &name);
            if (!name || !*name)
                found.push_back({a.x, a.y, a.width, a.height});
            if (name)
                XFree(name);
        }
        if (children)
            XFree(children);
        return found;
    }
    // A part of the screen as 0xRRGGBB pixels.
    std::vector<uint32_t> screen(const DpyRect &r)
    {
        std::vector<uint32_t> px;
        XImage *img = XGetImage(d, DefaultRootWindow(d), r.x, r.y, unsigned(r.w), unsigned(r.h), AllPlanes, ZPixmap);
        if (!img)
            return px;
        for (int y = 0; y < r.h; y++)
            for (int x = 0; x < r.w; x++)
                px.push_back(uint32_t(XGetPixel(img, x, y) & 0xFFFFFF));
        XDestroyImage(img);
        return px;
    }
};

// A user over a floating window walks the menu bar with the keys, opens a submenu, a
// context menu: every entry of every open menu shows on the screen as the menu drew it,
// also when the tool window is shown or raised while a menu is open (a program's timer).
// The window system reports the main window active again when a menu walked from closes
// (the keyboard goes back to it), which lifts the windows it owns over the new menu.
TEST_F(SdlXvfbInput, MenusShowAboveAFloatingWindowOnEveryPath)
{
    stage.done = false;
    DpyMenu bar = dpy_menu_create(), objects = dpy_menu_create(), colours = dpy_menu_create(),
            more = dpy_menu_create(), help = dpy_menu_create();
    for (const char *t : {"Move", "Copy", "Delete"})
        dpy_menu_append(objects, 0, 100, t);
    for (const char *t : {"Red", "Green", "Blue"})
        dpy_menu_append(colours, 0, 200, t);
    dpy_menu_append(colours, DPY_MF_SEPARATOR, 0, "");
    dpy_menu_append(colours, DPY_MF_POPUP, more, "More");
    dpy_menu_append(colours, 0, 210, "Mix colours...");
    for (const char *t : {"Cyan", "Magenta", "Yellow", "Black"})
        dpy_menu_append(more, 0, 300, t);
    dpy_menu_append(help, 0, 400, "About");
    const char *titles[] = {"Objects", "Colours", "Help"};
    dpy_menu_append(bar, DPY_MF_POPUP, objects, titles[0]);
    dpy_menu_append(bar, DPY_MF_POPUP, colours, titles[1]);
    dpy_menu_append(bar, DPY_MF_POPUP, help, titles[2]);
    stage.context = dpy_menu_create();
    for (const char *t : {"Cut", "Copy", "Paste", "Select all", "Properties..."})
        dpy_menu_append(stage.context, 0, 500, t);

    // The main window with its menu bar; the tool window it owns lies where Colours, More
    // and the context menu open.
    DpyCreate c;
    c.kind = DPY_FRAME_CAPTION;
    c.style = DPY_WS_MENU;
    c.x = 0, c.y = 40, c.w = 620, c.h = 420;
    c.title = "Stack";
    c.proc = stage_proc;
    stage.main = dpy_create_window(&c);
    dpy_set_menu(stage.main, bar);
    c.kind = DPY_FRAME_TOOL;
    c.style = 0;
    c.owner = stage.main;
    c.x = 20, c.y = 50, c.w = 360, c.h = 330;
    c.title = "Library";
    c.background = 0x3060A0;
    stage.floating = dpy_create_window(&c);
    dpy_show_window(stage.main, DPY_SW_SHOW);
    dpy_raise(stage.main);
    dpy_flush();
    std::map<std::string, std::string> at;
    int colours_x = 0;
    for (int i = 0, x = 0; i < 3; i++) {
        const int w = dpy_text_width(dpy_default_font(), titles[i], int(strlen(titles[i]))) + 16;
        at["%" + std::to_string(i)] = std::to_string(x + w / 2) + " 30";
        if (i == 1)
            colours_x = x;
        x += w;
    }
    int ascent, descent, avg;
    dpy_font_metrics(dpy_default_font(), &ascent, &descent, &avg);
    const int line = ascent + descent + 6;
    at["%M"] = std::to_string(colours_x + 30) + " " + std::to_string(40 + 3 + 3 * line + 9 + line / 2);

    const MenuPath paths[] = {
        {"a click on Colours", FLOAT_UNDER, {"click %1"}, -1, 1},
        {"Right from Objects", FLOAT_UNDER, {"click %0", "key Right"}, -1, 1},
        {"Left from Help", FLOAT_UNDER, {"click %2", "key Left"}, -1, 1},
        {"a submenu of a menu walked to", FLOAT_UNDER, {"click %0", "key Right", "key Down 4", "key Right"}, -1, 2},
        {"a submenu opened by the pointer", FLOAT_UNDER, {"click %1", "move %M"}, -1, 2},
        {"the tool window shown while a context menu is open", FLOAT_HIDDEN, {"click 200 150 3"}, FLOAT_SHOWN, 1},
        {"the tool window raised while a menu is open", FLOAT_UNDER, {"click %1"}, FLOAT_RAISED, 1},
        {"the tool window raised while a walked menu is open", FLOAT_UNDER, {"click %0", "key Right"}, FLOAT_RAISED, 1},
    };
    std::vector<PathResult> results(std::size(paths));

    std::thread user_thread([&] {
        XUser user(display);
        if (!user.d) {
            results[0].error = "no connection to the X server";
            dpy_post(stage.main, MSG_DONE, 0, 0);
            return;
        }
        int rests = 0;
        // Until the program has handled the input so far: the pointer moves to rest and the
        // program answers. Each further round also waits for what the window system reported
        // of the program's answer to the round before (the keyboard moved, parts of windows
        // uncovered and drawn again): three leave nothing on the way. The last answer reads
        // `read_back` from the layer.
        auto settle = [&](int rounds, const std::vector<DpyRect> &read_back = {}) {
            for (int round = 0; round < rounds; round++) {
                const int before = stage.answered.load(), x = REST_X + (rests++ % 2) * 3;
                {
                    std::lock_guard<std::mutex> g(stage.lock);
                    stage.want_x = x, stage.want_y = REST_Y;
                    if (round == rounds - 1)
                        stage.rects = read_back;
                }
                user.move(x, REST_Y);
                for (int i = 0; i < 500 && stage.answered.load() == before; i++)
                    usleep(20000);
                if (stage.answered.load() == before)
                    return false;
            }
            return true;
        };
        for (size_t k = 0; k < std::size(paths); k++) {
            const MenuPath &p = paths[k];
            PathResult &r = results[k];
            dpy_post(stage.main, MSG_FLOAT, uintptr_t(p.before), 0);
            if (!settle(3)) {
                r.error = "the program did not answer";
                break;
            }
            for (std::string step : p.steps) {
                for (const auto &[key, value] : at)
                    if (size_t i = step.find(key); i != std::string::npos)
                        step.replace(i, key.size(), value);
                user.act(step);
                settle(1);
            }
            if (p.while_open >= 0) {
                dpy_post(stage.main, MSG_FLOAT, uintptr_t(p.while_open), 0);
                settle(1);
            }
            settle(3);
            const std::vector<DpyRect> open_menus = user.menus();
            if (open_menus.size() != p.levels)
                r.error = std::to_string(open_menus.size()) + " menus open";
            else if (!settle(1, open_menus))
                r.error = "the program did not answer";
            std::vector<std::vector<uint32_t>> drawn;
            {
                std::lock_guard<std::mutex> g(stage.lock);
                drawn = stage.drawn;
            }
            for (size_t i = 0; r.error.empty() && i < open_menus.size(); i++) {
                const std::vector<uint32_t> shown = user.screen(open_menus[i]);
                if (drawn.size() != open_menus.size() || drawn[i].size() != shown.size() || shown.empty()) {
                    r.error = "no menu of the program where the window system shows one";
                    break;
                }
                // A cascade covers the edge of the level it opened from.
                const DpyRect &o = open_menus[i];
                auto under_later = [&](int x, int y) {
                    for (size_t j = i + 1; j < open_menus.size(); j++) {
                        const DpyRect &l = open_menus[j];
                        if (x >= l.x && y >= l.y && x < l.x + l.w && y < l.y + l.h)
                            return true;
                    }
                    return false;
                };
                int differ = 0;
                for (size_t j = 0; j < shown.size(); j++)
                    differ += shown[j] != drawn[i][j] && !under_later(o.x + int(j) % o.w, o.y + int(j) / o.w);
                r.covered.push_back(differ);
                r.sizes.push_back(int(shown.size()));
            }
            // Closed with Escape, a level at a time.
            for (int i = 0; i < 4 && !user.menus().empty(); i++) {
                user.act("key Escape");
                settle(2);
            }
            if (!user.menus().empty() && r.error.empty())
                r.error = "the menus do not close";
        }
        user.act("key Escape 3"); // a menu left open would hold the loop
        dpy_post(stage.main, MSG_DONE, 0, 0);
    });
    DpyMsg m;
    while (!stage.done.load() && dpy_get_message(&m))
        dpy_dispatch(&m);
    user_thread.join();

    for (size_t k = 0; k < std::size(paths); k++) {
        SCOPED_TRACE(paths[k].name);
        const PathResult &r = results[k];
        EXPECT_EQ(r.error, "");
        for (size_t i = 0; i < r.covered.size(); i++)
            EXPECT_EQ(r.covered[i], 0) << "level " << i << ": " << r.covered[i] << " of " << r.sizes[i]
                                       << " menu pixels not as the menu drew them";
    }
    dpy_destroy_window(stage.floating);
    dpy_destroy_window(stage.main);
    dpy_menu_destroy(bar);
    dpy_menu_destroy(stage.context);
}

// A click made before the program read the release of the click before it (a busy program):
// SDL holds the pointer for the window of a press from the moment it reads the press until
// it reads the release, so the window system sends the new click to that window; the click
// goes all the same to the window where it was made, at the point where it was made.
TEST_F(SdlXvfbInput, AClickMadeBeforeTheReleaseBeforeItWasReadGoesWhereItWasMade)
{
    const DpyWindow right = open(DPY_FRAME_CAPTION, 320, 40, 200, 150);
    const DpyWindow left = open(DPY_FRAME_CAPTION, 20, 40, 200, 150); // raised last: it has the keyboard
    XUser user(display);
    ASSERT_NE(user.d, nullptr);
    struct Took {
        DpyWindow win;
        uint32_t msg;
        int x, y; // on the screen
    };
    // Messages dispatched until `msg` comes (30 s without it fail); the presses and releases.
    auto take_until = [](uint32_t msg, std::function<bool(const DpyMsg &)> done) {
        std::vector<Took> took;
        for (int idle = 0; idle < 3000;) {
            DpyMsg m;
            if (!dpy_peek_message(&m)) {
                usleep(10000);
                idle++;
                continue;
            }
            if (m.message >= DPY_LBUTTONDOWN && m.message <= DPY_LBUTTONUP) {
                const DpyRect c = dpy_get_screen_client(m.window);
                took.push_back({m.window, m.message, c.x + dpy_lo_word(m.lparam), c.y + dpy_hi_word(m.lparam)});
            }
            dpy_dispatch(&m);
            if (m.message == msg && done(m))
                break;
        }
        return took;
    };
    // The window system gave the left window the keyboard (SDL captures the pointer for that window).
    int activated = 0;
    take_until(DPY_ACTIVATE, [&](const DpyMsg &m) { return m.window == left && m.wparam && ++activated == 2; });
    ASSERT_EQ(activated, 2);

    user.move(120, 115);
    XTestFakeButtonEvent(user.d, 1, True, 0);
    XSync(user.d, False);
    ASSERT_EQ(take_until(DPY_LBUTTONDOWN, [](const DpyMsg &) { return true; }).size(), 1u);
    XTestFakeButtonEvent(user.d, 1, False, 0);
    user.act("click 400 100");
    int ups = 0;
    const std::vector<Took> took = take_until(DPY_LBUTTONUP, [&](const DpyMsg &) { return ++ups == 2; });
    ASSERT_EQ(took.size(), 3u);
    EXPECT_EQ(took[0].win, left);
    EXPECT_EQ(took[0].msg, uint32_t(DPY_LBUTTONUP));
    for (int i = 1; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(took[i].win, right);
        EXPECT_EQ(took[i].x, 400);
        EXPECT_EQ(took[i].y, 100);
    }
    dpy_destroy_window(left);
    dpy_destroy_window(right);
}

} // namespace
