// Every panel of the Windows menu on a real X server (Xvfb), chosen with real input: as
// the program starts from a home, then closed and opened again (or opened and closed) by its
// menu entry. Open, a panel shows its controls, docked in its place or floating; closed,
// nothing of it is left on the screen; none ever covers the menu bar or the toolbar.
#include "varonte/editing/tests/xvfb_shot.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/prefs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool has(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
    bool meets(const Rect &o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

struct Panel {
    const char *name;
    int entry;     // in the Windows menu
    int command;   // its menu command
    int slot;      // panel slot of the preferences, as the "docked" trace names it
    const char *title; // of its window when it floats
};

// The Windows menu, entry by entry.
const Panel panels[] = {
    {"measuring", 0, 107, 4, "Measuring"},
    {"colour atlas", 1, 487, 5, "Colour atlas"},
    {"colour library", 2, 109, 6, "Colour library"},
    {"colour information", 3, 110, 7, "Colour information"},
    {"navigator", 4, 111, 8, "Navigator"},
    {"halftone screens", 5, 112, 9, "Halftone screens"},
    {"colour list", 6, 113, 10, "Colours"},
    {"paint options", 7, 114, 11, "Pressure"},
};

const std::vector<uint32_t> palette = {0xC81E1E, 0x1E64C8, 0xE6D250};
const int WINDOWS_TITLE = 6; // File, Image, Tools, Transform, Objects, Colours, Windows
const uint32_t GROUND = 0xD4D0C8, CANVAS = 0x808080;

struct Session {
    TestChild server, app;
    std::string display, dir, home;
    int out = -1;
    int wx = 0, wy = 0, mw = 0, mh = 0, T = 0, K = 0;
    Rect canvas;                  // in the main window
    std::map<int, Rect> docked;   // by slot, in the main window
    MenuBar menu;
    Shot strip;                   // the menu bar and the toolbar as the program started

    // The main window's menu bar and toolbar on the screen.
    Rect strip_rect() const { return {wx, menu.y, mw, wy + T - menu.y}; }

    void take(const std::string &l)
    {
        int cx, cy, cw, ch;
        if (sscanf(l.c_str(), "layout %d %d %d %d canvas %d %d %d %d", &mw, &mh, &T, &K, &cx, &cy, &cw, &ch) == 8)
            canvas = {cx, cy, cw, ch};
        if (l.compare(0, 6, "docked") == 0) {
            docked.clear();
            const char *s = l.c_str() + 6;
            int k, n;
            Rect r;
            while (sscanf(s, " %d %d %d %d %d%n", &k, &r.x, &r.y, &r.w, &r.h, &n) == 5) {
                docked[k] = r;
                s += n;
            }
        }
    }
    // The trace the last step wrote.
    void drain()
    {
        for (std::string l; !(l = test_read_line(out, 1500)).empty();)
            take(l);
    }

    // Starts the program on a design under home, whose preferences edit changes first
    // (none: a fresh home).
    bool start(const std::function<void(uint8_t *)> &edit)
    {
        display = xvfb_start(&server, "1024x768x24", X11SNAP);
        if (display.empty())
            return false;
        char tmpl[] = "/tmp/vt-panels-xvfb-XXXXXX";
        dir = mkdtemp(tmpl);
        const std::string design = make_test_design(dir, "motif.dzn", 200, 150, palette,
                                                    [](int x, int y) { return uint32_t((x / 20 + y / 30) % 3); });
        home = dir + "/home";
        if (edit)
            write_main_prefs(home, edit);
        start_varonte(display, home, design.c_str(), &app, &out, VARONTE, dir.c_str());
        if (app.pid <= 0 || design.empty())
            return false;
        for (int i = 0; i < 300; i++) {
            const std::string l = test_read_line(out, 30000);
            if (l.empty())
                return false;
            if (sscanf(l.c_str(), "ready %d %d", &wx, &wy) == 2)
                break;
            take(l);
        }
        menu = MenuBar{display, dir};
        if (!menu.read(expect_line(out, "menu ")))
            return false;
        drain();
        const Rect s = strip_rect();
        // The toolbar is built once the window shows: the strip settles when two shots agree.
        strip = shoot_settled_until(display, dir, s.x, s.y, s.w, s.h, [](const Shot &) { return true; });
        return strip.w == s.w;
    }

    // Shown top-level windows whose title starts with title, on the screen.
    std::vector<Rect> windows(const char *title) const
    {
        std::vector<Rect> found;
        const std::string list = capture(std::string(X11SNAP) + " " + display + " windows");
        size_t at = 0;
        for (size_t end; (end = list.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = list.substr(at, end - at);
            Rect r;
            int n = 0;
            if (sscanf(line.c_str(), "%d %d %d %d %n", &r.x, &r.y, &r.w, &r.h, &n) == 4 &&
                line.compare(size_t(n), strlen(title), title) == 0)
                found.push_back(r);
        }
        return found;
    }

    // Pixels of the menu bar and the toolbar that differ from the start, once they agree
    // or the wait ends.
    int strip_changed() const
    {
        const Rect s = strip_rect();
        auto differ = [&](const Shot &n) {
            int d = 0;
            for (size_t i = 0; i < n.px.size() && i < strip.px.size(); i++)
                d += n.px[i] != strip.px[i];
            return n.w == strip.w ? d : s.w * s.h;
        };
        return differ(shoot_until(display, dir, s.x, s.y, s.w, s.h, [&](const Shot &n) { return differ(n) == 0; }));
    }

    // Pixels of a screen part (a panel's former place) that show something other than what
    // the main window has there now: inside the canvas its ground or the design, in a
    // docked panel's place that panel, elsewhere the window's ground. The menu bar and the
    // toolbar are the strip's, the status bar's texts change as the pointer moves.
    int leftovers(const Rect &r) const
    {
        auto wrong = [&](const Shot &n) {
            int bad = 0;
            for (int y = 0; y < n.h; y++)
                for (int x = 0; x < n.w; x++) {
                    const int cx = r.x + x - wx, cy = r.y + y - wy; // in the main window
                    if (cx < 0 || cy < T || cx >= mw || cy >= mh - MAINWIN_STATUS_H)
                        continue;
                    bool in_panel = false;
                    for (const auto &d : docked)
                        in_panel = in_panel || d.second.has(cx, cy);
                    if (in_panel)
                        continue;
                    const uint32_t p = n.at(x, y);
                    if (canvas.has(cx, cy))
                        bad += p != CANVAS && std::find(palette.begin(), palette.end(), p) == palette.end();
                    else
                        bad += p != GROUND;
                }
            return bad;
        };
        return wrong(shoot_until(display, dir, r.x, r.y, r.w, r.h, [&](const Shot &n) { return wrong(n) == 0; }));
    }

    ~Session()
    {
        app.stop();
        if (out >= 0)
            close(out);
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }
};

// A panel's place shows controls: more than a ground of one colour.
bool shows_controls(const Shot &s)
{
    if (s.px.empty())
        return false;
    std::map<uint32_t, int> n;
    for (uint32_t p : s.px)
        n[p]++;
    int most = 0;
    for (const auto &c : n)
        most = std::max(most, c.second);
    return n.size() >= 3 && int(s.px.size()) - most >= int(s.px.size()) / 50;
}

// Each panel in turn, from the state the program started in: its menu entry chosen twice,
// so that each panel is seen closed and open and ends as it started. `docked` holds the
// slots of the panels that dock in this home; `open` those open at the start.
void walk(Session &s, const std::set<int> &docked, const std::set<int> &open)
{
    for (const Panel &p : panels) {
        SCOPED_TRACE(p.name);
        const bool docks = docked.count(p.slot) != 0;
        bool shown = open.count(p.slot) != 0;
        Rect place; // where it was last seen, on the screen
        for (int step = 0; step < 3; step++) {
            SCOPED_TRACE(step == 0 ? "as it starts" : shown ? "opened by its menu entry" : "closed by its menu entry");
            if (step == 0 || shown)
                place = {}; // found again below
            const std::vector<Rect> wins = s.windows(p.title);
            if (shown && docks && !s.docked.count(p.slot)) {
                ADD_FAILURE() << "not laid out in its dock";
            } else if (shown && docks) {
                const Rect r = s.docked[p.slot];
                if (p.slot == 10) {
                    EXPECT_EQ(r.x + r.w, s.mw); // at the right edge
                } else {
                    EXPECT_EQ(r.y, s.mh - MAINWIN_STATUS_H - s.K); // in the bottom band
                    EXPECT_LE(r.y + r.h, s.mh - MAINWIN_STATUS_H);
                }
                EXPECT_GE(r.y, s.T) << "over the toolbar";
                place = {s.wx + r.x, s.wy + r.y, r.w, r.h};
                EXPECT_TRUE(wins.empty()) << "docked, yet a window of its own";
            } else if (shown) {
                std::vector<Rect> w = wins;
                for (int i = 0; i < 100 && w.size() != 1; i++) {
                    usleep(200000);
                    w = s.windows(p.title);
                }
                EXPECT_EQ(w.size(), 1u) << "no window of its own";
                place = w.empty() ? Rect{} : w[0];
                EXPECT_FALSE(place.meets(s.strip_rect())) << "over the menu bar or the toolbar at " << place.x << ", "
                                                           << place.y;
                EXPECT_FALSE(s.docked.count(p.slot)) << "floating, yet laid out in a dock";
            } else {
                EXPECT_FALSE(s.docked.count(p.slot)) << "closed, yet laid out";
                std::vector<Rect> w = wins;
                for (int i = 0; i < 100 && !w.empty(); i++) {
                    usleep(200000);
                    w = s.windows(p.title);
                }
                EXPECT_TRUE(w.empty()) << "closed, yet its window shows";
            }
            if (shown && place.w > 0) {
                const Shot look = shoot_until(s.display, s.dir, place.x, place.y, place.w, place.h, shows_controls);
                EXPECT_TRUE(shows_controls(look)) << "its place at " << place.x << ", " << place.y << " shows no controls";
            } else if (!shown && place.w > 0) {
                EXPECT_EQ(s.leftovers(place), 0) << "pixels of it left at " << place.x << ", " << place.y;
            }
            EXPECT_EQ(s.strip_changed(), 0) << "the menu bar or the toolbar changed";
            if (step == 2)
                break;
            ASSERT_TRUE(s.menu.choose(WINDOWS_TITLE, {p.entry}));
            ASSERT_EQ(expect_line(s.out, "menu "), "menu " + std::to_string(p.command));
            s.drain();
            shown = !shown;
        }
    }
}

// A fresh home: the paint options, measuring and colour information panels open docked in
// the bottom band, in that order; the others float where the defaults put them.
TEST(PanelsXvfb, EveryWindowsMenuPanelFromAFreshHome)
{
    Session s;
    if (!s.start(nullptr))
        GTEST_SKIP() << "Xvfb or Varonte could not start";
    // in the band, in this order
    if (s.docked.count(11) && s.docked.count(4) && s.docked.count(7)) {
        EXPECT_EQ(s.docked[4].x, s.docked[11].x + s.docked[11].w);
        EXPECT_EQ(s.docked[7].x, s.docked[4].x + s.docked[4].w);
    }
    walk(s, {4, 7, 11}, {4, 7, 11});
}

// Every panel that can dock docked: the colour library takes the rest of the band and the
// colour list the right edge when their menu entries open them.
TEST(PanelsXvfb, EveryWindowsMenuPanelDocked)
{
    Session s;
    if (!s.start([](uint8_t *p) {
            p[MP_PANELS + 6 * PANEL_SIZE + PANEL_FLAGS] |= 1;
            p[MP_PANELS + 10 * PANEL_SIZE + PANEL_FLAGS] |= 4;
        }))
        GTEST_SKIP() << "Xvfb or Varonte could not start";
    walk(s, {4, 6, 7, 10, 11}, {4, 7, 11});
}

} // namespace
