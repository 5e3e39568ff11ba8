// Varonte on a real X server (Xvfb) through the SDL2 driver: it opens a design given on
// its command line, shows its main window and menu bar, answers menu commands chosen with
// the pointer (XTest), tells in a message box that no printer is set up, raises itself when
// started again, and saves its preferences when it quits; its canvas sits between the
// rulers and the scroll bars. A start-up that fails shows its box before any main window.
#include "varonte/editing/tests/xvfb_shot.h"
#include "varonte/shell/tests/view_trace.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/document/newdoc.h"
#include "varonte/document/tests/layer_fixture.h"
#include "libs/base/prru.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/mainwin.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace {

using Child = TestChild;

std::string start_server(Child *server) { return xvfb_start(server, "1024x768x24", X11SNAP); }

namespace fs = std::filesystem;

// Waits until the screen pixel has the colour (RRGGBB).
bool wait_pixel(const std::string &display, int x, int y, const char *rgb)
{
    std::string cmd = std::string(X11SNAP) + " " + display + " pixel " + std::to_string(x) + " " + std::to_string(y);
    for (int i = 0; i < 150; i++) {
        if (capture(cmd) == std::string(rgb) + "\n")
            return true;
        usleep(100000);
    }
    return false;
}

std::string make_design(const std::string &dir)
{
    setenv("VARONTE_HOME", (dir + "/maker").c_str(), 1);
    setenv("VARONTE_DISPLAY", "headless", 1);
    sys_folder_cache_clear();
    mem_init();
    DocNewSettings s;
    doc_new_defaults(&s);
    doc_new_set_type(&s, NEWDOC_INDEXED);
    if (doc_new_create(&s) != 0)
        return "";
    std::string path = dir + "/motif.dzn";
    if (dzn_save(path.c_str(), DZN_SAVE) != 0)
        return "";
    doc_free();
    return path;
}

TEST(Xvfb, MainWindowMenusMessageSecondStartAndQuit)
{
    Child server;
    std::string display = start_server(&server);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-varonte-xvfb-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string design = make_design(dir);
    ASSERT_FALSE(design.empty());
    std::string home = dir + "/home";

    Child app;
    int out = -1;
    start_varonte(display, home, design.c_str(), &app, &out);
    const ReadyTrace t = read_until_ready(out, 200, 60000);
    int wx, wy, ww, wh;
    ASSERT_EQ(sscanf(t.ready.c_str(), "ready %d %d %d %d", &wx, &wy, &ww, &wh), 4) << t.ready;
    int mw, mh, T, K, cx, cy, cw, ch, pw, ph, zin, zout, ox, oy;
    ASSERT_EQ(sscanf(t.layout.c_str(), "layout %d %d %d %d canvas %d %d %d %d compare %d %d", &mw, &mh, &T, &K, &cx,
                     &cy, &cw, &ch, &pw, &ph),
              10)
        << t.layout;
    ASSERT_EQ(sscanf(t.view.c_str(), "view %d %d %d %d", &zin, &zout, &ox, &oy), 4) << t.view;
    ASSERT_LT(ox, 0) << "the design opens centred or at its margin";
    ASSERT_LT(oy, 0);
    std::string menu = expect_line(out, "menu");
    int mx, my, line;
    ASSERT_EQ(sscanf(menu.c_str(), "menu %d %d %d", &mx, &my, &line), 3) << menu;
    EXPECT_GT(ww, 0);
    auto at = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
    // File menu rows: item k after s separators
    auto row = [&](int k, int s) { return my + 20 + 3 + k * line + s * 9 + line / 2; };
    EXPECT_TRUE(wait_pixel(display, mx + 600, my + 10, "D4D0C8")); // the menu bar is drawn
    EXPECT_TRUE(wait_pixel(display, wx + cx + 2, wy + cy + 2, "808080")); // and the ground left of the design

    // a second start of the same mode raises the first and ends
    Child second;
    int out2 = -1;
    start_varonte(display, home, nullptr, &second, &out2);
    EXPECT_EQ(sys_process_wait(second.pid, 20000), 0);
    second.pid = -1;
    EXPECT_EQ(test_read_line(out2, 500), ""); // it never got as far as a window
    close(out2);

    // Opens the File menu and waits until it shows over its first entry.
    auto open_file_menu = [&] {
        EXPECT_TRUE(click_until_changed(display, dir, mx + 10, my + 10, mx + 30, row(0, 0), 1, 1));
        usleep(200000);
    };
    // File > Print: no printer is set up, so the print dialog does not open; a box says so
    open_file_menu();
    snap(display, "click " + at(mx + 30, row(8, 2)));
    EXPECT_EQ(expect_line(out, "menu "), "menu 29");
    std::string box = expect_line(out, "box");
    int bx, by;
    ASSERT_EQ(sscanf(box.c_str(), "box %d %d", &bx, &by), 2) << box;
    EXPECT_NE(box.find("No printer is set up"), std::string::npos) << box;
    usleep(500000);
    snap(display, "click " + at(bx, by)); // OK
    usleep(300000);

    // File > Open: the design is held as modified, so the handler asks first; Cancel
    open_file_menu();
    snap(display, "click " + at(mx + 30, row(0, 0)));
    EXPECT_EQ(expect_line(out, "menu "), "menu 24");
    box = expect_line(out, "box");
    ASSERT_EQ(sscanf(box.c_str(), "box %d %d", &bx, &by), 2) << box;
    usleep(500000);
    snap(display, "click " + at(bx + 90, by)); // the second button: Cancel
    usleep(300000);

    // File > Preferences: the dialog opens; a right click in it closes it and saves
    std::error_code ec;
    fs::remove(home + "/data/Varonte/MainPrefs-979", ec);
    open_file_menu();
    snap(display, "click " + at(mx + 30, row(10, 3)));
    EXPECT_EQ(expect_line(out, "menu "), "menu 11");
    std::string prefs = expect_line(out, "prefs dialog");
    int px, py;
    ASSERT_EQ(sscanf(prefs.c_str(), "prefs dialog %d %d", &px, &py), 2) << prefs;
    EXPECT_TRUE(wait_pixel(display, px + 100, py + 220, "D4D0C8")); // the dialog's ground
    snap(display, "click " + at(px + 100, py + 220) + " 3");
    for (int i = 0; i < 100 && !fs::exists(home + "/data/Varonte/MainPrefs-979"); i++)
        usleep(100000);
    EXPECT_TRUE(fs::exists(home + "/data/Varonte/MainPrefs-979"));

    // File > Quit: the question again, Yes; the preferences are written
    open_file_menu();
    snap(display, "click " + at(mx + 30, row(11, 4)));
    EXPECT_EQ(expect_line(out, "menu "), "menu 32");
    box = expect_line(out, "box");
    ASSERT_EQ(sscanf(box.c_str(), "box %d %d", &bx, &by), 2) << box;
    usleep(500000);
    snap(display, "click " + at(bx, by));
    EXPECT_EQ(expect_line(out, "quit"), "quit");
    EXPECT_EQ(sys_process_wait(app.pid, 20000), 0);
    app.pid = -1;
    close(out);
    EXPECT_EQ(fs::file_size(home + "/data/Varonte/MainPrefs-979", ec), 22376u);
    EXPECT_EQ(fs::file_size(home + "/data/Varonte/RecentLoaded", ec), 2560u);
    int left = 0; // the process's temporary folder went with it
    for (const auto &e : fs::directory_iterator(home + "/temp/Mirelon", ec))
        left += e.path().filename().string()[0] == 'p';
    EXPECT_EQ(left, 0);

    // the order station makes its folders and waits for orders until it is stopped; an
    // order whose archive holds a file of the name of the user's notes beside it is refused
    // and the notes stay as they were
    const std::string inkjet = home + "/documents/inkjet";
    fs::create_directories(inkjet + "/source", ec);
    {
        int zerr = 0;
        zip_t *za = zip_open((inkjet + "/source/NOTES.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
        ASSERT_NE(za, nullptr);
        static const char theirs[] = "the archive's notes", layer[] = "not read";
        zip_file_add(za, "notes.txt", zip_source_buffer(za, theirs, sizeof theirs - 1, 0), ZIP_FL_ENC_RAW);
        zip_file_add(za, "NOTES001.tif", zip_source_buffer(za, layer, sizeof layer - 1, 0), ZIP_FL_ENC_RAW);
        ASSERT_EQ(zip_close(za), 0);
    }
    std::ofstream(inkjet + "/notes.txt") << "mine";
    std::ofstream(inkjet + "/ORD-N1") << "3KEY00001NOTES001T01\n";
    Child corv;
    start_varonte(display, home, "-corv", &corv, &out);
    EXPECT_EQ(expect_line(out, "mode"), "mode corv");
    bool folders = false;
    for (int i = 0; i < 400 && !folders; i++) {
        folders = fs::is_directory(home + "/documents/inkjet/source", ec) &&
                  fs::is_directory(home + "/documents/inkjet/errors", ec);
        if (!folders)
            usleep(50000);
    }
    EXPECT_TRUE(folders);
    for (int i = 0; i < 400 && !fs::exists(inkjet + "/errors/ORD-N1", ec); i++)
        usleep(50000);
    EXPECT_TRUE(fs::exists(inkjet + "/errors/ORD-N1", ec));
    std::ifstream notes(inkjet + "/notes.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "mine");
    EXPECT_FALSE(fs::exists(inkjet + "/NOTES001.tif", ec));
    EXPECT_LT(sys_process_wait(corv.pid, 0), 0); // still running
    corv.stop();
    close(out);

    // started under the name VaronteDW it is the drop-watcher station
    fs::create_symlink(VARONTE, dir + "/VaronteDW", ec);
    Child dw;
    start_varonte(display, home, nullptr, &dw, &out, (dir + "/VaronteDW").c_str());
    EXPECT_EQ(expect_line(out, "mode"), "mode dw");
    EXPECT_NE(expect_line(out, "ready"), "");
    close(out);
    fs::remove_all(dir, ec);
}

// The title of the top-level window shown on top of the display's others.
std::string top_window_title(const std::string &display)
{
    const std::vector<XvfbWindow> shown = xvfb_windows(X11SNAP, display);
    return shown.empty() ? "" : shown.back().title;
}

// The same user starting Varonte again from another home, or on another display, where its
// lock says one runs already: the start says so on its standard error and ends with 0; on the
// display the running one shows on, that one comes to the front over the other windows.
TEST(Xvfb, ASecondStartFromAnotherHomeOrDisplaySaysVaronteRuns)
{
    Child server, other_server;
    const std::string display = start_server(&server), other = start_server(&other_server);
    if (display.empty() || other.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-second-start-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    // Homes of the system's kind: no VARONTE_HOME, the lock in the user's runtime folder.
    for (const char *d : {"/run", "/tmp", "/home1", "/home2"})
        ASSERT_EQ(mkdir((dir + d).c_str(), 0700), 0);
    std::vector<std::pair<const char *, std::optional<std::string>>> own;
    for (const char *v : {"XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "XDG_RUNTIME_DIR", "TMPDIR", "HOME"}) {
        const char *was = getenv(v);
        own.emplace_back(v, was ? std::optional<std::string>(was) : std::nullopt);
        unsetenv(v);
    }
    setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
    setenv("HOME", (dir + "/home1").c_str(), 1);
    Child first;
    int out = -1;
    start_varonte(display, "", nullptr, &first, &out);
    ASSERT_NE(read_until_ready(out, 300, 30000).ready, "");
    // Another program's window over it.
    Child print;
    const std::string print_home = dir + "/printhome";
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    print.pid = test_spawn_on_display(display, print_home, (std::string(getenv("VARONTE_BIN")) + "/VarontePrint").c_str(),
                                      nullptr, devnull, devnull);
    close(devnull);
    const char varonte_title[] = "Varonte III  Version";
    std::string top;
    for (int i = 0; i < 300 && (top = top_window_title(display)).find("Printer Manager") == std::string::npos; i++)
        usleep(100000);
    ASSERT_NE(top.find("Printer Manager"), std::string::npos) << top;

    struct Case { const std::string &display; const char *home; std::string says; bool raised; };
    const Case cases[] = {
        {other, "/home1", "on display " + display, false},
        {display, "/home2", "brought to the front", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.display + " " + c.home);
        setenv("HOME", (dir + c.home).c_str(), 1);
        int err[2];
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        Child second;
        second.pid = test_spawn_on_display(c.display, "", VARONTE, nullptr, -1, err[1]);
        close(err[1]);
        std::string said;
        for (std::string line; !(line = test_read_line(err[0], 30000)).empty();)
            said += line + "\n";
        close(err[0]);
        EXPECT_EQ(sys_process_wait(second.pid, 30000), 0);
        second.pid = -1;
        EXPECT_NE(said.find("Varonte already runs"), std::string::npos) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        // Watched as long either way: a raise that came late must fail the case that wants none.
        auto raised = [&] { return (top = top_window_title(display)).find(varonte_title) != std::string::npos; };
        EXPECT_EQ(sys_wait_while([&] { return !raised(); }, 10000), c.raised) << top;
    }
    EXPECT_LT(sys_process_wait(first.pid, 0), 0) << "the first start runs on";
    print.stop();
    first.stop();
    close(out);
    for (const auto &[v, was] : own)
        if (was)
            setenv(v, was->c_str(), 1);
        else
            unsetenv(v);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// A design whose pixel (x, y) has index (x / 8 + y / 8) mod 16 and palette entry i the
// colour checker_rgb(i): squares of 8 x 8 that show where every image pixel lands.
constexpr int checker_w = 1500, checker_h = 1000;

std::string make_checker(const std::string &dir)
{
    std::vector<uint32_t> palette(16);
    for (uint32_t i = 0; i < 16; i++)
        palette[i] = checker_rgb(i);
    return make_test_design(dir, "checker.dzn", checker_w, checker_h, palette, checker_index);
}

TEST(Xvfb, CanvasBetweenRulersAndScrollBarsFollowsZoomAndScroll)
{
    Child server;
    std::string display = start_server(&server);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-varonte-canvas-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string design = make_checker(dir);
    ASSERT_FALSE(design.empty());
    // preferences with the toolbar, the scroll bars and the rulers on
    fs::create_directories(dir + "/home/data/Varonte");
    static uint8_t prefs[PREFS_SIZE];
    prefs_defaults(prefs, 1024, 768);
    prefs[MP_VIEW] |= VIEW_TOOLBAR | VIEW_SCROLLBARS | VIEW_RULERS;
    std::ofstream(dir + "/home/data/Varonte/MainPrefs-979", std::ios::binary)
        .write(reinterpret_cast<const char *>(prefs), sizeof prefs);

    Child app;
    int out = -1;
    start_varonte(display, dir + "/home", design.c_str(), &app, &out);
    // the layouts and views until the window is ready; the last ones count
    const ReadyTrace t = read_until_ready(out, 200, 60000);
    const std::string layout = t.layout, view = t.view, line = t.ready;
    int wx, wy, ww, wh;
    ASSERT_EQ(sscanf(line.c_str(), "ready %d %d %d %d", &wx, &wy, &ww, &wh), 4) << line;
    int mw, mh, T, K, cx, cy, cw, ch, pw, ph;
    ASSERT_EQ(sscanf(layout.c_str(), "layout %d %d %d %d canvas %d %d %d %d compare %d %d", &mw, &mh, &T, &K, &cx, &cy,
                     &cw, &ch, &pw, &ph),
              10)
        << layout;
    EXPECT_EQ(mw, ww);
    EXPECT_EQ(mh, wh);
    EXPECT_EQ(cx, 24); // the vertical ruler at the left
    EXPECT_EQ(cy, T + 24);
    EXPECT_EQ(cw, mw - 24 - 16);
    EXPECT_EQ(ch, mh - T - 24 - 16 - 25 - K);
    ViewState v;
    ASSERT_EQ(sscanf(view.c_str(), "view %d %d %d %d", &v.zin, &v.zout, &v.ox, &v.oy), 4) << view;
    // a design larger than the canvas opens with its top-left corner at the 50-pixel margin
    EXPECT_EQ(v.ox, v.zout * -50 / v.zin);
    EXPECT_EQ(v.oy, v.zout * -50 / v.zin);

    // the design as the sampler says, at the zoom the window opened with
    EXPECT_EQ(view_canvas_mismatches(display, dir, wx + cx, wy + cy, cw, ch, v, checker_w, checker_h), 0)
        << v.zin << " " << v.zout << " " << v.ox << " " << v.oy;

    Shot s = shoot(display, dir, wx, wy, mw, mh);
    ASSERT_EQ(s.w, mw);
    // rulers: white inside, along the top and the left of the canvas
    EXPECT_EQ(s.at(cx + 2, T + 2), 0xFFFFFFu);
    EXPECT_EQ(s.at(2, cy + 2), 0xFFFFFFu);
    int black = 0; // their frame and ticks
    for (int x = cx; x < cx + cw; x++)
        black += s.at(x, T + 20) == 0;
    EXPECT_GT(black, 10);
    // scroll bars: drawn controls below and right of the canvas
    auto control = [&](int x0, int y0, int x1, int y1) {
        int drawn = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                drawn += s.at(x, y) != 0x808080u && s.at(x, y) != 0xFFFFFFFFu;
        return drawn;
    };
    EXPECT_GT(control(cx, cy + ch, cx + cw, cy + ch + 16), cw * 16 * 95 / 100);
    EXPECT_GT(control(cx + cw, cy, cx + cw + 16, cy + ch), ch * 16 * 95 / 100);

    // F10 over the canvas zooms in; the screen follows the new view
    auto key = [&](int x, int y, const char *sym) {
        snap(display, "key " + std::to_string(wx + x) + " " + std::to_string(wy + y) + " " + sym);
    };
    ViewState before = v;
    key(cx + cw / 2, cy + ch / 2, "F10");
    ASSERT_TRUE(read_view(out, &v));
    EXPECT_TRUE(v.zin > before.zin || v.zout < before.zout);
    EXPECT_EQ(view_canvas_mismatches(display, dir, wx + cx, wy + cy, cw, ch, v, checker_w, checker_h), 0)
        << v.zin << " " << v.zout << " " << v.ox << " " << v.oy;

    // an arrow key scrolls
    before = v;
    key(cx + cw / 2, cy + ch / 2, "Right");
    ASSERT_TRUE(read_view(out, &v));
    EXPECT_GT(v.ox, before.ox);
    EXPECT_EQ(view_canvas_mismatches(display, dir, wx + cx, wy + cy, cw, ch, v, checker_w, checker_h), 0)
        << v.zin << " " << v.zout << " " << v.ox << " " << v.oy;

    // the mouse on the horizontal bar's left arrow scrolls back a line
    before = v;
    snap(display, "click " + std::to_string(wx + cx + 8) + " " + std::to_string(wy + cy + ch + 8));
    ASSERT_TRUE(read_view(out, &v));
    EXPECT_LT(v.ox, before.ox);
    EXPECT_EQ(v.oy, before.oy);
    EXPECT_EQ(view_canvas_mismatches(display, dir, wx + cx, wy + cy, cw, ch, v, checker_w, checker_h), 0)
        << v.zin << " " << v.zout << " " << v.ox << " " << v.oy;

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// Pixels of a shot that differ from the sampler within r pixels of the segment (x0, y0)-(x1, y1).
int changed_near_segment(const Shot &s, const ViewState &v, int x0, int y0, int x1, int y1, int r)
{
    int n = 0;
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++) {
            double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
            double t = len2 > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / len2, 0.0, 1.0) : 0.0;
            double ex = x0 + t * dx - x, ey = y0 + t * dy - y;
            if (ex * ex + ey * ey <= double(r) * r && s.at(x, y) != view_expected_pixel(v, checker_w, checker_h, s.w, s.h, x, y))
                n++;
        }
    return n;
}

// The shown top-level window whose title is `title`: its frame, polled until it shows.
bool wait_window(const std::string &display, const std::string &title, int *x, int *y, int *w, int *h)
{
    for (int i = 0; i < 100; i++) {
        std::vector<std::array<int, 4>> found = shown_windows(display, title);
        if (!found.empty()) {
            *x = found[0][0], *y = found[0][1], *w = found[0][2], *h = found[0][3];
            return true;
        }
        usleep(100000);
    }
    return false;
}

// Presses the first button of the shown message box titled `title`, where the trace line `box`
// ("box X Y text") puts it: true when the box closed; false when no such box shows, the point
// is not on it or it stays.
bool press_box_button(const std::string &display, const std::string &title, const std::string &box)
{
    int x, y, w, h, bx, by;
    if (!wait_window(display, title, &x, &y, &w, &h) || sscanf(box.c_str(), "box %d %d", &bx, &by) != 2)
        return false;
    // 85 x 24, 30 pixels above the bottom edge
    if (by < y + h - 30 || by >= y + h - 6 || bx < x || bx >= x + w)
        return false;
    // The box clicked is known by its frame: the next box may have the same title.
    const std::array<int, 4> frame{x, y, w, h};
    auto gone = [&] {
        const std::vector<std::array<int, 4>> found = shown_windows(display, title);
        return std::find(found.begin(), found.end(), frame) == found.end();
    };
    return xvfb_click_until(
        [] { return true; }, [&] { snap(display, "click " + std::to_string(bx) + " " + std::to_string(by)); },
        gone);
}

// Clicks (x, y), a button of a box the trace announced, once a window narrower than `main_w`
// (the box, not the main window) shows on top over that point: true when it closed.
bool click_box_at(const std::string &display, int x, int y, int main_w)
{
    std::array<int, 4> box{}, shown{};
    auto box_on_top = [&] {
        const std::vector<XvfbWindow> windows = xvfb_windows(X11SNAP, display);
        if (windows.empty())
            return false;
        box = windows.back().frame;
        return box[2] < main_w && x >= box[0] && x < box[0] + box[2] && y >= box[1] && y < box[1] + box[3];
    };
    auto ready = [&] {
        if (!box_on_top())
            return false;
        shown = box;
        return true;
    };
    return xvfb_click_until(
        ready, [&] { snap(display, "click " + std::to_string(x) + " " + std::to_string(y)); },
        [&] { return !box_on_top() || box != shown; });
}

// A start-up that fails before the main window exists: the box is a window of its own on
// the screen, naming the folder and the reason, and the program waits for the answer, then
// ends with exit code 1.
TEST(Xvfb, StartUpFailureShowsItsBoxUntilAnswered)
{
    Child server;
    std::string display = start_server(&server);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-varonte-xvfb-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    struct Case {
        const char *what;
        bool read_only; // else the home is a file
    };
    for (const Case c : {Case{"a file for a home", false}, Case{"a read-only home", true}}) {
        SCOPED_TRACE(c.what);
        // The box opens at the pointer: in the corner, it is moved onto the screen.
        snap(display, "move 0 0");
        std::string home = dir + (c.read_only ? "/readonly" : "/file");
        Child app;
        int out = -1;
        std::string reason;
        if (c.read_only) {
            fs::create_directories(home);
            reason = start_varonte_read_only(display, home, home, nullptr, &app, &out);
            ASSERT_FALSE(reason.empty());
        } else {
            std::ofstream(home) << "a file, not a folder";
            start_varonte(display, home, nullptr, &app, &out);
            reason = strerror(ENOTDIR);
        }
        std::string box = expect_line(out, "box");
        int status = sys_process_wait(app.pid, 0);
        if (c.read_only && status == 99) {
            std::error_code ec;
            fs::remove_all(dir, ec);
            GTEST_SKIP() << "no mount namespace for a read-only home here (root ignores a read-only mode)";
        }
        ASSERT_EQ(box.compare(0, 4, "box "), 0) << box;
        EXPECT_NE(box.find("Varonte cannot make its temporary files in " + home + "/temp"), std::string::npos) << box;
        EXPECT_NE(box.find(reason), std::string::npos) << box;
        // The box is on the screen under its title, its message drawn, the program waiting.
        int x, y, w, h;
        ASSERT_TRUE(wait_window(display, "Varonte III Warning", &x, &y, &w, &h)) << "no box on the screen";
        EXPECT_LT(sys_process_wait(app.pid, 0), 0) << "the program did not wait for the answer";
        auto inked = [](const Shot &s) { return pixels_of(s, 0) > 100; };
        EXPECT_TRUE(inked(shoot_until(display, dir, x + 60, y + 10, w - 60, 30, inked))) << "no message in the box";
        ASSERT_TRUE(press_box_button(display, "Varonte III Warning", box)) << box; // OK
        const int code = sys_process_wait(app.pid, 20000);
        if (code >= 0)
            app.pid = -1; // ended; else stopped on the way out
        EXPECT_EQ(code, 1);
        close(out);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// A home of 243 characters, as a newcomer's may be: Varonte opens a design given on its
// command line. With its temporary folder then taken away, File > Open cannot make the
// design's temporary file: the box names the folder and the reason the system gave, fits a
// 1280-pixel screen with its OK button on it, and OK (a click) leads to the save-and-exit box.
TEST(Xvfb, ALongHomeOpensADesignAndItsBoxesFitTheScreen)
{
    Child server;
    std::string display = xvfb_start(&server, "1280x1024x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-varonte-longhome-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string design = make_checker(dir);
    ASSERT_FALSE(design.empty());
    std::string home = dir;
    while (home.size() < 243)
        home += "/" + std::string(std::min<size_t>(200, 243 - home.size() - 1), 'h');

    Child app;
    int out = -1;
    start_varonte(display, home, design.c_str(), &app, &out);
    const ReadyTrace t = read_until_ready(out, 300, 30000);
    CanvasMap map;
    ASSERT_TRUE(map.read(t)) << "the design did not open under the long home: " << t.ready;
    EXPECT_TRUE(shown_windows(display, "Memory Manager Error").empty());
    // The canvas shows the design.
    auto designed = [&](const Shot &s) {
        int n = 0;
        for (uint32_t i = 0; i < 16; i++)
            n += pixels_of(s, checker_rgb(i));
        return n > map.cw * map.ch / 4;
    };
    EXPECT_TRUE(designed(shoot_until(display, dir, map.wx + map.cx, map.wy + map.cy, map.cw, map.ch, designed)));
    MenuBar bar{display, dir};
    ASSERT_TRUE(bar.read(expect_line(out, "menu")));

    // The process's temporary folder goes; File > Open (after the question about the design
    // held as modified) opens the design again.
    const std::string temp = home + "/temp/Mirelon/p" + std::to_string(app.pid);
    std::error_code ec;
    ASSERT_TRUE(fs::is_directory(temp));
    fs::remove_all(temp, ec);
    ASSERT_TRUE(bar.pick(0, {0}));
    EXPECT_EQ(expect_line(out, "menu "), "menu 24");
    ASSERT_TRUE(press_box_button(display, "Varonte III Warning", expect_line(out, "box")));
    ASSERT_TRUE(type_into_file_dialog(display, dir, map.wx + map.mw / 2, map.wy + map.mh / 2, design));
    std::string box = expect_line(out, "box");
    EXPECT_NE(box.find(" No temporary file can be made in " + temp + ": " + strerror(ENOENT)), std::string::npos)
        << box;
    int x, y, w, h, bx, by;
    ASSERT_TRUE(wait_window(display, "Memory Manager Error", &x, &y, &w, &h));
    ASSERT_EQ(sscanf(box.c_str(), "box %d %d", &bx, &by), 2) << box;
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + w, 1280) << "the box is wider than the screen";
    EXPECT_LE(y + h, 1024);
    EXPECT_LT(bx, 1280) << "the OK button is off the screen";
    // Its message drawn over more than one line.
    auto inked = [](const Shot &s) { return pixels_of(s, 0) > 100; };
    EXPECT_TRUE(inked(shoot_until(display, dir, x + 60, y + 10, w - 60, 20, inked)));
    EXPECT_TRUE(inked(shoot_until(display, dir, x + 60, y + 10 + 20, w - 60, 20, inked)));
    ASSERT_TRUE(press_box_button(display, "Memory Manager Error", box)); // OK

    // The save-and-exit box says in words why, and what its button does (the design being
    // opened has replaced the one shown, so there is none to save); then the end.
    box = expect_line(out, "box");
    EXPECT_NE(box.find(" No temporary file can be made in " + temp + ": " + strerror(ENOENT) +
                       ". The design cannot be held without it: Save & Exit ends the program (no design is open to save)."),
              std::string::npos)
        << box;
    ASSERT_TRUE(press_box_button(display, "Memory Manager Error", box));
    const int code = sys_process_wait(app.pid, 30000);
    if (code >= 0)
        app.pid = -1;
    EXPECT_EQ(code, 0);
    close(out);
    fs::remove_all(dir, ec);
}

// A layered design of one layer, saved and then cut short: its end, directory and all, is gone.
std::string make_cut_layered(const std::string &dir, const std::string &folder)
{
    setenv("VARONTE_HOME", (dir + "/maker").c_str(), 1);
    setenv("VARONTE_DISPLAY", "headless", 1);
    sys_folder_cache_clear();
    mem_init();
    std::mt19937 rng(5);
    make_layered(rng, 1, 300, 40);
    cur_doc.state = DOC_MODIFIED;
    std::string path = folder + "/cut.dzn";
    fs::create_directories(folder);
    if (cur_doc.image_mode != MODE_LAYERS || dzn_save(path.c_str(), DZN_SAVE) != 0)
        return "";
    doc_free();
    std::error_code ec;
    fs::resize_file(path, fs::file_size(path, ec) - 1, ec);
    return ec ? "" : path;
}

// A design cut short: File > Open says it is damaged and that File recovery reads it;
// Programs > File recovery opens it with the whole menu bar of a layered design, whose
// Layers menu sets the mix mode, which Save as keeps in the file.
TEST(Xvfb, FileRecoveryGivesTheMenuBarAndTheMixModeIsSaved)
{
    Child server;
    std::string display = start_server(&server);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-varonte-recover-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string home = dir + "/home", designs = home + "/documents/(Varonte)";
    ASSERT_FALSE(make_cut_layered(dir, designs).empty());

    Child app;
    int out = -1;
    start_varonte(display, home, nullptr, &app, &out);
    const ReadyTrace t = read_until_ready(out, 200, 60000);
    int wx, wy, ww, wh;
    ASSERT_EQ(sscanf(t.ready.c_str(), "ready %d %d %d %d", &wx, &wy, &ww, &wh), 4) << t.ready;
    MenuBar bar{display, dir};
    ASSERT_TRUE(bar.read(expect_line(out, "menu")));
    // The box's text from the trace; its one button pressed on the screen.
    auto answer_box = [&](const char *title) {
        std::string box = expect_line(out, "box");
        EXPECT_TRUE(press_box_button(display, title, box)) << title << ": " << box;
        return box;
    };

    // File > Open: the damaged design is named so, with what reads it.
    ASSERT_TRUE(bar.pick(0, {0}));
    EXPECT_EQ(expect_line(out, "menu "), "menu 24");
    ASSERT_TRUE(type_into_file_dialog(display, dir, wx + ww / 2, wy + wh / 2, "cut.dzn"));
    EXPECT_NE(answer_box("Varonte III Error").find("Damaged or incomplete design: File recovery reads what it can"),
              std::string::npos);

    // Programs (the fifth title without a design) > File recovery: the rows it read.
    ASSERT_TRUE(bar.pick(4, {2}));
    EXPECT_EQ(expect_line(out, "menu "), "menu 567");
    ASSERT_TRUE(type_into_file_dialog(display, dir, wx + ww / 2, wy + wh / 2, "cut.dzn"));
    answer_box("Varonte III Info");

    // Layers, the sixth title after File, Image, Tools, Transform and Objects: its eighth
    // entry (below one separator) is the mix submenu, whose fourth entry is mode 3.
    ASSERT_TRUE(bar.pick(5, {}));
    std::vector<std::array<int, 4>> menus;
    for (int i = 0; i < 100 && menus.size() != 1; i++, usleep(100000))
        menus = shown_windows(display, "");
    ASSERT_EQ(menus.size(), 1u);
    const int line = bar.line;
    auto entry_y = [&](const std::array<int, 4> &m, int k, int seps) { return m[1] + 3 + k * line + seps * 9 + line / 2; };
    snap(display, "click " + std::to_string(menus[0][0] + 30) + " " + std::to_string(entry_y(menus[0], 7, 1)));
    for (int i = 0; i < 100 && menus.size() != 2; i++, usleep(100000))
        menus = shown_windows(display, "");
    ASSERT_EQ(menus.size(), 2u);
    const std::array<int, 4> mix = menus[0][0] > menus[1][0] ? menus[0] : menus[1];
    snap(display, "click " + std::to_string(mix[0] + 30) + " " + std::to_string(entry_y(mix, 3, 0)));
    EXPECT_EQ(expect_line(out, "menu "), "menu 537") << "no mix mode from the Layers menu";

    // File > Save as keeps the mode.
    ASSERT_TRUE(bar.pick(0, {4}));
    EXPECT_EQ(expect_line(out, "menu "), "menu 25");
    ASSERT_TRUE(type_into_file_dialog(display, dir, wx + ww / 2, wy + wh / 2, "mixed.dzn"));
    const std::string mixed = designs + "/mixed.dzn";
    for (int i = 0; i < 150 && !fs::exists(mixed); i++)
        usleep(200000);
    PrruFile *f = prru_open(mixed.c_str(), "r");
    ASSERT_NE(f, nullptr) << "the design was never saved";
    PrruInfo *info = nullptr;
    ASSERT_EQ(prru_read_tag(f, PRRU_TAG_INFO, &info), 1);
    EXPECT_EQ(info->mix_mode, 3);
    EXPECT_EQ(info->image_mode, MODE_LAYERS);
    EXPECT_EQ(prru_tag_count(f, PRRU_TAG_LAYERS), 1);
    free(info);
    prru_close(f);

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST(Xvfb, MenuOpenAndRubberBandScreenshots)
{
    Child server;
    std::string display = start_server(&server);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-varonte-band-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string design = make_checker(dir);
    ASSERT_FALSE(design.empty());

    Child app;
    int out = -1;
    start_varonte(display, dir + "/home", design.c_str(), &app, &out);
    const ReadyTrace t = read_until_ready(out, 200, 60000);
    const std::string layout = t.layout, view = t.view, line = t.ready;
    int wx, wy, ww, wh;
    ASSERT_EQ(sscanf(line.c_str(), "ready %d %d %d %d", &wx, &wy, &ww, &wh), 4) << line;
    std::string menu = expect_line(out, "menu");
    int mx, my, mline;
    ASSERT_EQ(sscanf(menu.c_str(), "menu %d %d %d", &mx, &my, &mline), 3) << menu;
    int mw, mh, T, K, cx, cy, cw, ch, pw, ph;
    ASSERT_EQ(sscanf(layout.c_str(), "layout %d %d %d %d canvas %d %d %d %d compare %d %d", &mw, &mh, &T, &K, &cx, &cy,
                     &cw, &ch, &pw, &ph),
              10)
        << layout;
    ViewState v;
    ASSERT_EQ(sscanf(view.c_str(), "view %d %d %d %d", &v.zin, &v.zout, &v.ox, &v.oy), 4) << view;
    ASSERT_EQ(view_canvas_mismatches(display, dir, wx + cx, wy + cy, cw, ch, v, checker_w, checker_h), 0);
    auto at = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };

    // The File menu, then three to the right: Transform, drawn over the canvas.
    ASSERT_TRUE(click_until_changed(display, dir, mx + 10, my + 10, mx + 30, my + 20 + 3 + mline / 2, 1, 1));
    for (int i = 0; i < 3; i++) {
        snap(display, "key Right");
        usleep(150000);
    }
    int open = 0;
    for (int tries = 0; tries < 100 && open < 2000; tries++) {
        usleep(150000);
        Shot s = shoot(display, dir, wx + cx, wy + cy, cw, ch);
        open = 0;
        for (int y = 0; y < s.h; y++)
            for (int x = 0; x < s.w; x++)
                open += s.at(x, y) != view_expected_pixel(v, checker_w, checker_h, cw, ch, x, y);
    }
    EXPECT_GE(open, 2000) << "no menu over the canvas";
    snap(display, "shot " + at(wx, wy) + " " + at(ww, wh) + " varonte_menu_open.ppm");

    // Its last entry (the repeat submenu), that submenu's last entry: three points.
    snap(display, "key Up");
    usleep(150000);
    snap(display, "key Right");
    usleep(300000);
    snap(display, "key Up");
    usleep(150000);
    snap(display, "key Return");
    ASSERT_EQ(expect_line(out, "menu "), "menu 56");

    // Two points fixed, the pointer at the third: the band runs through them (the tool's
    // guide lines cross at the pointer, off both segments but their ends).
    int x0 = cw / 4, y0 = ch / 4, x1 = cw / 2, y1 = ch / 4, x2 = cw * 5 / 8, y2 = ch / 2;
    snap(display, "click " + at(wx + cx + x0, wy + cy + y0));
    usleep(200000);
    snap(display, "click " + at(wx + cx + x1, wy + cy + y1));
    usleep(200000);
    snap(display, "move " + at(wx + cx + x2, wy + cy + y2));
    int first = 0, second = 0;
    for (int tries = 0; tries < 100 && (first < 40 || second < 40); tries++) {
        usleep(150000);
        Shot s = shoot(display, dir, wx + cx, wy + cy, cw, ch);
        first = changed_near_segment(s, v, x0, y0, x1, y1, 2);
        second = changed_near_segment(s, v, x1, y1, x2, y2, 2);
    }
    EXPECT_GE(first, 40) << "no band between the fixed points";
    EXPECT_GE(second, 40) << "no band to the pointer";
    snap(display, "shot " + at(wx, wy) + " " + at(ww, wh) + " varonte_rubber_band.ppm");
    // Right clicks take the points back and end the tool; the design is untouched.
    for (int i = 0; i < 3; i++) {
        snap(display, "click " + at(wx + cx + x2, wy + cy + y2) + " 3");
        usleep(200000);
    }
    snap(display, "move " + at(mx + 10, my + 10));
    EXPECT_EQ(view_canvas_mismatches(display, dir, wx + cx, wy + cy, cw, ch, v, checker_w, checker_h), 0);

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// A design named with accents (UTF-8 on disk) shows its name as written in the status bar and
// in File > Recent documents. The reference is a copy named in Windows-1252 bytes: a name that
// is not UTF-8 shows as its bytes, so both must be drawn alike.
TEST(Xvfb, AccentedNamesShowAsWrittenInTheStatusBarAndRecentDocuments)
{
    Child server;
    std::string display = start_server(&server);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-varonte-names-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    const std::string utf8 = make_test_design(dir, "Ros\xC3\xA9 d'\xC3\xA9t\xC3\xA9.dzn", 200, 150, {0xC81E1E, 0xB4DCF0},
                                              [](int x, int) { return uint32_t(x / 20 % 2); });
    ASSERT_FALSE(utf8.empty());
    const std::string bytes = dir + "/Ros\xE9 d'\xE9t\xE9.dzn";
    fs::copy_file(utf8, bytes);
    const std::string home = dir + "/home";
    write_main_prefs(home, [](uint8_t *) {});
    std::vector<char> recent(RECENT_COUNT * RECENT_SLOT, 0);
    bytes.copy(recent.data(), RECENT_SLOT - 1);
    std::ofstream(home + "/data/Varonte/RecentLoaded", std::ios::binary).write(recent.data(), std::streamsize(recent.size()));

    Child app;
    int out = -1;
    start_varonte(display, home, utf8.c_str(), &app, &out);
    const ReadyTrace t = read_until_ready(out, 300, 60000);
    int wx, wy, ww, wh;
    ASSERT_EQ(sscanf(t.ready.c_str(), "ready %d %d %d %d", &wx, &wy, &ww, &wh), 4) << t.ready;
    MenuBar bar{display, dir};
    ASSERT_TRUE(bar.read(expect_line(out, "menu")));
    // The status bar's fields (the right part, where the file's name ends it), the pointer
    // parked on the menu bar.
    const int fields_w = 400, bar_y = wy + wh - MAINWIN_STATUS_H;
    auto status_bar = [&](const std::function<bool(const Shot &)> &ok) {
        snap(display, "move " + std::to_string(bar.x + 600) + " " + std::to_string(bar.y + 10));
        return shoot_until(display, dir, wx + ww - fields_w, bar_y, fields_w, MAINWIN_STATUS_H, ok);
    };
    // The UTF-8 name's bar, once two shots agree.
    Shot named;
    status_bar([&](const Shot &s) {
        const bool same = s.px == named.px && pixels_of(s, 0) > 100;
        named = s;
        return same;
    });
    ASSERT_GT(pixels_of(named, 0), 100) << "the status bar never showed";

    // File > Recent documents: the design just opened, then the other name. The two rows'
    // ink (what differs from the row's ground) is the same: both read the same name.
    ASSERT_TRUE(bar.pick(0, {}));
    std::vector<std::array<int, 4>> menus;
    for (int i = 0; i < 100 && menus.size() != 1; i++, usleep(100000))
        menus = shown_windows(display, "");
    ASSERT_EQ(menus.size(), 1u);
    const int line = bar.line;
    auto entry_y = [&](const std::array<int, 4> &m, int k) { return m[1] + 3 + k * line + line / 2; };
    snap(display, "click " + std::to_string(menus[0][0] + 30) + " " + std::to_string(entry_y(menus[0], 1)));
    for (int i = 0; i < 100 && menus.size() != 2; i++, usleep(100000))
        menus = shown_windows(display, "");
    ASSERT_EQ(menus.size(), 2u);
    const std::array<int, 4> sub = menus[0][0] > menus[1][0] ? menus[0] : menus[1];
    // Inside the menu's frame: from 8 pixels in, a row less its top and bottom pixel.
    auto ink = [&](const Shot &s, int k) {
        const int top = 3 + k * line + 1, bottom = 3 + (k + 1) * line - 1;
        std::map<uint32_t, int> seen;
        for (int y = top; y < bottom; y++)
            for (int x = 8; x < s.w - 8; x++)
                seen[s.at(x, y)]++;
        uint32_t ground = 0;
        for (const auto &[colour, n] : seen)
            if (n > seen[ground])
                ground = colour;
        std::vector<bool> mask;
        for (int y = top; y < bottom; y++)
            for (int x = 8; x < s.w - 8; x++)
                mask.push_back(s.at(x, y) != ground);
        return mask;
    };
    const Shot rows = shoot_until(display, dir, sub[0], sub[1], sub[2], 3 + 2 * line, [&](const Shot &s) {
        const std::vector<bool> a = ink(s, 0);
        return std::count(a.begin(), a.end(), true) > 20;
    });
    const std::vector<bool> first = ink(rows, 0), second = ink(rows, 1);
    EXPECT_GT(std::count(first.begin(), first.end(), true), 20) << "the entries never showed";
    EXPECT_EQ(first, second) << "the two entries read differently";

    // The second entry opens that design (it reopens by its name on disk); its bar reads as
    // the first's did.
    snap(display, "click " + std::to_string(sub[0] + 30) + " " + std::to_string(entry_y(sub, 1)));
    EXPECT_EQ(expect_line(out, "menu "), "menu 643");
    // A design opened from the command line is held as changed: the question first; discard.
    const std::string box = expect_line(out, "box");
    int bx, by;
    ASSERT_EQ(sscanf(box.c_str(), "box %d %d", &bx, &by), 2) << box;
    ASSERT_TRUE(click_box_at(display, bx, by, ww)) << box;
    EXPECT_EQ(expect_line(out, bytes), bytes);
    const Shot reopened = status_bar([&](const Shot &s) { return s.px == named.px; });
    EXPECT_TRUE(reopened.px == named.px) << "the status bar reads another name";

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// A file's bytes, whole.
std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The design file dialog (600 pixels wide: the files list 220 x 240 at 370, 56; OK 90 x 24 at
// 500, 306), titled `title`, once its files list shows `rows` rows: its client area's corner.
bool wait_file_dialog(const std::string &display, const std::string &dir, const std::string &title, int rows, int *x,
                      int *y)
{
    int w, h;
    if (!wait_window(display, title, x, y, &w, &h))
        return false;
    auto inked = [](const Shot &s) { return s.w > 0 && white_in(s) < s.w * s.h - 10; };
    return inked(shoot_until(display, dir, *x + 372, *y + 57 + 16 * (rows - 1), 200, 16, inked));
}

// Clicks row i of the dialog's files list, waits until the row shows selected, then OK.
bool pick_file_row(const std::string &display, const std::string &dir, int x, int y, int i)
{
    const int top = y + 57 + 16 * i;
    const Shot before = shoot_settled(display, dir, x + 372, top, 200, 16);
    snap(display, "click " + std::to_string(x + 390) + " " + std::to_string(top + 8));
    const Shot after = shoot_until(display, dir, x + 372, top, 200, 16, [&](const Shot &s) { return s.px != before.px; });
    if (after.px == before.px)
        return false;
    snap(display, "click " + std::to_string(x + 545) + " " + std::to_string(y + 318));
    return true;
}

// Two designs whose names show alike ("??.dzn": Chinese and Japanese names) beside a third:
// File > Open reaches the file of the row clicked, each in turn, and File > Save as onto the
// second row, answered Replace, writes that file and leaves the other byte for byte; the
// question names the file as the list shows it.
TEST(Xvfb, NamesThatShowAlikeOpenAndSaveTheirOwnFiles)
{
    Child server;
    std::string display = start_server(&server);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-varonte-alike-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    auto plain = [&](const std::string &name, uint32_t rgb) {
        return make_test_design(dir, name, 200, 150, {rgb}, [](int, int) { return 0u; });
    };
    const std::string china = plain("\xE4\xB8\xAD\xE5\x9B\xBD.dzn", 0xC81E1E);
    const std::string japan = plain("\xE6\x97\xA5\xE6\x9C\xAC.dzn", 0x1E1EC8);
    const std::string start = plain("start.dzn", 0x20A020);
    ASSERT_FALSE(china.empty() || japan.empty() || start.empty());
    const std::string china_bytes = file_bytes(china), japan_bytes = file_bytes(japan);
    const std::string home = dir + "/home";
    write_main_prefs(home, [](uint8_t *) {});

    Child app;
    int out = -1;
    start_varonte(display, home, start.c_str(), &app, &out);
    const ReadyTrace t = read_until_ready(out, 200, 60000);
    CanvasMap map;
    ASSERT_TRUE(map.read(t)) << t.ready;
    MenuBar bar{display, dir};
    ASSERT_TRUE(bar.read(expect_line(out, "menu")));
    const int mx = map.screen_x(100), my = map.screen_y(75);
    ASSERT_TRUE(wait_pixel(display, mx, my, "20A020"));

    // The rows: the two "??.dzn" in the order of their bytes (Chinese first), then start.dzn.
    struct Open {
        int row;
        const char *shows;
    };
    bool held = true; // the design of the command line is held as changed: the question first
    for (const Open o : {Open{0, "C81E1E"}, Open{1, "1E1EC8"}}) {
        SCOPED_TRACE(o.row);
        ASSERT_TRUE(bar.pick(0, {0}));
        ASSERT_EQ(expect_line(out, "menu "), "menu 24");
        if (held) {
            ASSERT_TRUE(press_box_button(display, "Varonte III Warning", expect_line(out, "box")));
            held = false;
        }
        int x, y;
        ASSERT_TRUE(wait_file_dialog(display, dir, "Open design", 3, &x, &y));
        ASSERT_TRUE(pick_file_row(display, dir, x, y, o.row));
        EXPECT_TRUE(wait_pixel(display, mx, my, o.shows)) << "another design opened";
    }

    ASSERT_TRUE(bar.pick(0, {4}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 25");
    int x, y;
    ASSERT_TRUE(wait_file_dialog(display, dir, "Save design as", 3, &x, &y));
    ASSERT_TRUE(pick_file_row(display, dir, x, y, 1));
    const std::string box = expect_line(out, "box");
    EXPECT_NE(box.find(" ??.dzn "), std::string::npos) << box;
    ASSERT_TRUE(press_box_button(display, "Varonte III Request", box)); // Yes
    // The file replaced becomes the folder's last save; the design is written in its place.
    ASSERT_TRUE(wait_for_file(dir + "/LastSave.dzn"));
    ASSERT_TRUE(wait_for_file(japan));
    EXPECT_TRUE(file_bytes(dir + "/LastSave.dzn") == japan_bytes) << "another file was replaced";
    EXPECT_TRUE(file_bytes(china) == china_bytes) << "the other file changed";
    const SavedDesign saved = read_design(dir, japan);
    ASSERT_EQ(saved.width, 200);
    EXPECT_EQ(saved.at(100, 75), 0x1E1EC8u);

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// A design opened from the command line by a name in 8-bit bytes, beside the same name in
// UTF-8: File > Save as proposes the design's own file, and OK with Replace writes it, the
// twin left byte for byte.
TEST(Xvfb, ADesignIsSavedAsToTheFileItWasOpenedFrom)
{
    Child server;
    std::string display = start_server(&server);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-varonte-twin-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string raw = make_test_design(dir, "\xE9t\xE9.dzn", 200, 150, {0x20A020}, [](int, int) { return 0u; });
    const std::string twin =
        make_test_design(dir, "\xC3\xA9t\xC3\xA9.dzn", 200, 150, {0xC81E1E}, [](int, int) { return 0u; });
    ASSERT_FALSE(raw.empty() || twin.empty());
    const std::string raw_bytes = file_bytes(raw), twin_bytes = file_bytes(twin);
    const std::string home = dir + "/home";
    write_main_prefs(home, [](uint8_t *) {});

    Child app;
    int out = -1;
    start_varonte(display, home, raw.c_str(), &app, &out);
    const ReadyTrace t = read_until_ready(out, 200, 60000);
    CanvasMap map;
    ASSERT_TRUE(map.read(t)) << t.ready;
    MenuBar bar{display, dir};
    ASSERT_TRUE(bar.read(expect_line(out, "menu")));
    ASSERT_TRUE(wait_pixel(display, map.screen_x(100), map.screen_y(75), "20A020"));

    ASSERT_TRUE(bar.pick(0, {4}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 25");
    int x, y;
    ASSERT_TRUE(wait_file_dialog(display, dir, "Save design as", 2, &x, &y));
    snap(display, "click " + std::to_string(x + 545) + " " + std::to_string(y + 318)); // OK
    const std::string box = expect_line(out, "box");
    EXPECT_NE(box.find(" \xE9t\xE9.dzn "), std::string::npos) << box;
    ASSERT_TRUE(press_box_button(display, "Varonte III Request", box)); // Yes
    ASSERT_TRUE(wait_for_file(dir + "/LastSave.dzn"));
    ASSERT_TRUE(wait_for_file(raw));
    EXPECT_TRUE(file_bytes(dir + "/LastSave.dzn") == raw_bytes) << "another file was replaced";
    EXPECT_TRUE(file_bytes(twin) == twin_bytes) << "the twin changed";

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// A design whose name shows as "??" (Japanese), saved as into another folder with the
// proposed name left as it is: the design is written there under its own name, and nothing
// else; the file it came from stays byte for byte.
TEST(Xvfb, SaveAsIntoAnotherFolderKeepsTheProposedName)
{
    Child server;
    std::string display = start_server(&server);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-varonte-elsewhere-XXXXXX";
    const std::string dir = mkdtemp(tmpl), work = dir + "/work", other = work + "/other";
    fs::create_directories(other);
    const std::string name = "\xE6\x97\xA5\xE6\x9C\xAC.dzn";
    const std::string japan =
        make_test_design(dir, "work/" + name, 200, 150, {0x1E1EC8}, [](int, int) { return 0u; });
    ASSERT_FALSE(japan.empty());
    const std::string japan_bytes = file_bytes(japan);
    const std::string home = dir + "/home";
    write_main_prefs(home, [](uint8_t *) {});

    Child app;
    int out = -1;
    start_varonte(display, home, japan.c_str(), &app, &out);
    const ReadyTrace t = read_until_ready(out, 200, 60000);
    CanvasMap map;
    ASSERT_TRUE(map.read(t)) << t.ready;
    MenuBar bar{display, dir};
    ASSERT_TRUE(bar.read(expect_line(out, "menu")));
    ASSERT_TRUE(wait_pixel(display, map.screen_x(100), map.screen_y(75), "1E1EC8"));

    ASSERT_TRUE(bar.pick(0, {4}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 25");
    int x, y;
    ASSERT_TRUE(wait_file_dialog(display, dir, "Save design as", 1, &x, &y));
    // The folders list (200 wide at 160, 56): "..", then "other"; its files list is empty.
    snap(display, "click " + std::to_string(x + 200) + " " + std::to_string(y + 57 + 16 + 8));
    const Shot files = shoot_until(display, dir, x + 372, y + 57, 200, 16,
                                   [](const Shot &s) { return s.w > 0 && white_in(s) == s.w * s.h; });
    ASSERT_EQ(white_in(files), files.w * files.h) << "the folder did not open";
    snap(display, "click " + std::to_string(x + 545) + " " + std::to_string(y + 318)); // OK
    ASSERT_TRUE(wait_for_file(other + "/" + name));
    const SavedDesign saved = read_design(dir, other + "/" + name);
    ASSERT_EQ(saved.width, 200);
    EXPECT_EQ(saved.at(100, 75), 0x1E1EC8u);
    std::vector<std::string> there;
    for (const auto &e : fs::directory_iterator(other))
        there.push_back(e.path().filename().string());
    EXPECT_EQ(there, std::vector<std::string>{name});
    EXPECT_TRUE(file_bytes(japan) == japan_bytes) << "the design's own file changed";

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// "M\xFCller.dzn" in UTF-8 in folder A and only in 8-bit bytes in folder B: a click on A's
// file carried into B reaches B's file. File > Open opens it, and File > Save as asks
// before replacing it and makes no second file that shows alike; A's file stays byte for byte.
TEST(Xvfb, APickCarriedIntoAFolderOfItsLookAlikeReachesThatFile)
{
    Child server;
    std::string display = start_server(&server);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-varonte-lookalike-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    fs::create_directories(dir + "/A");
    fs::create_directories(dir + "/B");
    auto plain = [&](const std::string &name, uint32_t rgb) {
        return make_test_design(dir, name, 200, 150, {rgb}, [](int, int) { return 0u; });
    };
    const std::string utf8 = plain("A/M\xC3\xBCller.dzn", 0xC81E1E);
    const std::string raw = plain("B/M\xFCller.dzn", 0x1E1EC8);
    const std::string start = plain("start.dzn", 0x20A020);
    ASSERT_FALSE(utf8.empty() || raw.empty() || start.empty());
    const std::string utf8_bytes = file_bytes(utf8), raw_bytes = file_bytes(raw);
    auto inode = [](const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t raw_inode = inode(raw);
    const std::string home = dir + "/home";
    write_main_prefs(home, [](uint8_t *) {});

    Child app;
    int out = -1;
    start_varonte(display, home, start.c_str(), &app, &out);
    const ReadyTrace t = read_until_ready(out, 200, 60000);
    CanvasMap map;
    ASSERT_TRUE(map.read(t)) << t.ready;
    MenuBar bar{display, dir};
    ASSERT_TRUE(bar.read(expect_line(out, "menu")));
    const int mx = map.screen_x(100), my = map.screen_y(75);
    ASSERT_TRUE(wait_pixel(display, mx, my, "20A020"));

    // In the dialog at (x, y): row i of the folders list ("..", "A", "B", "home" in the test's
    // folder) opens it, once the files list shows another first row; a click on the first
    // file shows it picked.
    int x = 0, y = 0;
    auto folder_row = [&](int i) {
        return click_until_changed(display, dir, x + 200, y + 57 + 16 * i + 8, x + 372, y + 57, 200, 16);
    };
    auto first_file = [&] { return click_until_changed(display, dir, x + 390, y + 57 + 8, x + 372, y + 57, 200, 16); };
    auto ok = [&] { snap(display, "click " + std::to_string(x + 545) + " " + std::to_string(y + 318)); };

    // File > Open (the design of the command line is held as changed: the question first):
    // A's file clicked, then "..", then B.
    ASSERT_TRUE(bar.pick(0, {0}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 24");
    ASSERT_TRUE(press_box_button(display, "Varonte III Warning", expect_line(out, "box")));
    ASSERT_TRUE(wait_file_dialog(display, dir, "Open design", 1, &x, &y));
    ASSERT_TRUE(folder_row(1));
    ASSERT_TRUE(first_file());
    ASSERT_TRUE(folder_row(0));
    ASSERT_TRUE(folder_row(2));
    ok();
    ASSERT_TRUE(wait_pixel(display, mx, my, "1E1EC8")) << "B's design did not open";

    // File > Save as from B's design: "..", A, A's file clicked, "..", B, OK; Yes to the question.
    ASSERT_TRUE(bar.pick(0, {4}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 25");
    ASSERT_TRUE(wait_file_dialog(display, dir, "Save design as", 1, &x, &y));
    ASSERT_TRUE(folder_row(0));
    ASSERT_TRUE(folder_row(1));
    ASSERT_TRUE(first_file());
    ASSERT_TRUE(folder_row(0));
    ASSERT_TRUE(folder_row(2));
    ok();
    const std::string box = expect_line(out, "box");
    EXPECT_NE(box.find(" M\xFCller.dzn "), std::string::npos) << box;
    ASSERT_TRUE(press_box_button(display, "Varonte III Request", box)); // Yes
    // B's file is written to a new file renamed over it, the one replaced kept as B's last
    // save; nothing else is written there.
    for (int tries = 0; tries < 300 && inode(raw) == raw_inode; tries++)
        usleep(100000);
    ASSERT_NE(inode(raw), raw_inode) << "B's file was not written";
    EXPECT_TRUE(file_bytes(dir + "/B/LastSave.dzn") == raw_bytes) << "another file was replaced";
    std::vector<std::string> there;
    for (const auto &e : fs::directory_iterator(dir + "/B"))
        there.push_back(e.path().filename().string());
    std::sort(there.begin(), there.end());
    EXPECT_EQ(there, (std::vector<std::string>{"LastSave.dzn", "M\xFCller.dzn"}));
    const SavedDesign saved = read_design(dir, raw);
    ASSERT_EQ(saved.width, 200);
    EXPECT_EQ(saved.at(100, 75), 0x1E1EC8u);
    EXPECT_TRUE(file_bytes(utf8) == utf8_bytes) << "A's file changed";

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The ink of rows a and b of a list shot (rows `line` pixels high from `top`, 8 pixels in
// from each side): what differs from the row's commonest colour.
std::pair<std::vector<bool>, std::vector<bool>> ink_of_rows(const Shot &s, int top, int line, int a, int b)
{
    auto ink = [&](int k) {
        std::map<uint32_t, int> seen;
        for (int y = top + line * k + 1; y < top + line * (k + 1) - 1; y++)
            for (int x = 8; x < s.w - 8; x++)
                seen[s.at(x, y)]++;
        uint32_t ground = seen.begin()->first;
        for (const auto &[colour, n] : seen)
            if (n > seen[ground])
                ground = colour;
        std::vector<bool> mask;
        for (int y = top + line * k + 1; y < top + line * (k + 1) - 1; y++)
            for (int x = 8; x < s.w - 8; x++)
                mask.push_back(s.at(x, y) != ground);
        return mask;
    };
    return {ink(a), ink(b)};
}

// The screen files "\xE9t\xE9.efx" in UTF-8 and in 8-bit bytes: the screen dialog's list and
// its name dialog's list show the two alike; a typed "\xE9t\xE9" saves over the UTF-8 file
// after the Replace question, and the 8-bit one stays byte for byte.
TEST(Xvfb, ATypedScreenNameReachesItsUtf8FileAndTheListsShowItAsText)
{
    Child server;
    std::string display = start_server(&server);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-varonte-screens-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string design = make_test_design(dir, "plain.dzn", 200, 150, {0x20A020}, [](int, int) { return 0u; });
    ASSERT_FALSE(design.empty());
    const std::string home = dir + "/home", rasters = home + "/documents/(Varonte)/Rasters";
    write_main_prefs(home, [](uint8_t *) {});
    fs::create_directories(rasters);
    const std::string utf8 = rasters + "/\xC3\xA9t\xC3\xA9.efx", raw = rasters + "/\xE9t\xE9.efx";
    std::ofstream(utf8, std::ios::binary) << "the UTF-8 file";
    std::ofstream(raw, std::ios::binary) << "the 8-bit file";

    Child app;
    int out = -1;
    start_varonte(display, home, design.c_str(), &app, &out);
    const ReadyTrace t = read_until_ready(out, 200, 60000);
    CanvasMap map;
    ASSERT_TRUE(map.read(t)) << t.ready;
    MenuBar bar{display, dir};
    ASSERT_TRUE(bar.read(expect_line(out, "menu")));
    ASSERT_TRUE(wait_pixel(display, map.screen_x(100), map.screen_y(75), "20A020"));
    // The two files' rows, in the order of the names' bytes after the folder's other files.
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(rasters))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    const int first = int(std::find(names.begin(), names.end(), "\xC3\xA9t\xC3\xA9.efx") - names.begin());
    ASSERT_EQ(names[size_t(first) + 1], "\xE9t\xE9.efx");

    // Windows > Screen: the list of screen files (a blank entry first) dropped down.
    ASSERT_TRUE(bar.pick(6, {5}));
    int dx, dy;
    ASSERT_EQ(sscanf(expect_line(out, "screen dialog").c_str(), "screen dialog %d %d", &dx, &dy), 2);
    std::istringstream tools(expect_line(out, "toolbar "));
    std::string word;
    int id = 0, sx = 0, sy = 0, sw = 0, sh = 0;
    tools >> word;
    while (tools >> id >> sx >> sy >> sw >> sh && id != 901) {
    }
    ASSERT_EQ(id, 901) << "no save button";
    ASSERT_TRUE(wait_pixel(display, dx + 200, dy + 52, "FFFFFF")); // the list's field
    const Shot closed = shoot_settled(display, dir, dx + 80, dy + 64, 337, 16 * (first + 3) + 4);
    snap(display, "click " + std::to_string(dx + 200) + " " + std::to_string(dy + 52));
    // Under the field, rows 16 high: the blank entry, then the files.
    auto both_inked = [&](int line, int a) {
        return [=](const Shot &s) {
            const auto [ia, ib] = ink_of_rows(s, 1, line, a, a + 1);
            return std::count(ia.begin(), ia.end(), true) > 20 && std::count(ib.begin(), ib.end(), true) > 20;
        };
    };
    const Shot dropped =
        shoot_until(display, dir, dx + 80, dy + 64, 337, 16 * (first + 3) + 4, both_inked(16, first + 1));
    const auto [combo_a, combo_b] = ink_of_rows(dropped, 1, 16, first + 1, first + 2);
    EXPECT_GT(std::count(combo_a.begin(), combo_a.end(), true), 20) << "no name shown";
    EXPECT_EQ(combo_a, combo_b) << "the screen dialog's list shows the two names differently";
    snap(display, "key Escape");
    const Shot gone = shoot_until(display, dir, dx + 80, dy + 64, 337, 16 * (first + 3) + 4,
                                  [&](const Shot &s) { return s.px == closed.px; });
    ASSERT_EQ(gone.px, closed.px) << "the list stayed down";

    // Save: the name dialog lists the two alike; "\xE9t\xE9" typed, Return, the question, Yes.
    snap(display, "click " + std::to_string(sx + sw / 2) + " " + std::to_string(sy + sh / 2));
    int nx, ny;
    ASSERT_EQ(sscanf(expect_line(out, "screen name dialog").c_str(), "screen name dialog %d %d", &nx, &ny), 2);
    // The list (300 wide at 5, 5, rows 15 high) left of its scroll bar.
    const Shot list = shoot_until(display, dir, nx + 5, ny + 5, 270, 15 * (first + 2) + 2, both_inked(15, first));
    const auto [list_a, list_b] = ink_of_rows(list, 1, 15, first, first + 1);
    EXPECT_GT(std::count(list_a.begin(), list_a.end(), true), 20) << "no name shown";
    EXPECT_EQ(list_a, list_b) << "the name dialog's list shows the two names differently";
    snap(display, "click " + std::to_string(nx + 150) + " " + std::to_string(ny + 247)); // the name field
    for (int i = 0; i < 24; i++)
        snap(display, "key BackSpace");
    snap(display, "type \xC3\xA9t\xC3\xA9");
    snap(display, "key Return");
    const std::string box = expect_line(out, "box");
    EXPECT_NE(box.find(" \xE9t\xE9.efx"), std::string::npos) << box;
    ASSERT_TRUE(press_box_button(display, "Varonte III Request", box)); // Yes
    ASSERT_TRUE(sys_wait_while([&] { return file_bytes(utf8) == "the UTF-8 file"; }, 30000))
        << "the UTF-8 file was not written";
    EXPECT_EQ(file_bytes(raw), "the 8-bit file");
    std::vector<std::string> after;
    for (const auto &e : fs::directory_iterator(rasters))
        after.push_back(e.path().filename().string());
    std::sort(after.begin(), after.end(), [](const std::string &a, const std::string &b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    EXPECT_EQ(after, names) << "another file was written";

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
