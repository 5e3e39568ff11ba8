// The colour tools in Varonte on a real X server (Xvfb), used as a designer uses them:
// the colourway editor's toggles, its closing and opening again; the curve editor's mode,
// Save and Load; a library colour read in the colour information panel; a saved library
// in the Open submenu and a library opened by a double click and by a second click; a library
// colour made current shown at once in the paint options; the library of the next start
// and its colours found first by the colour entry dialog.
#include "varonte/editing/tests/xvfb_shot.h"
#include "libs/base/bytes.h"
#include "libs/base/cfd.h"
#include "varonte/colourtools/clib.h"
#include "varonte/shell/prefs.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string at(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    std::string middle() const { return at(x + w / 2, y + h / 2); }
    std::string low() const { return at(x + w / 2, y + h - 4); } // clear of a window above the top
};

// A toolbar's widgets on the screen by id, from a trace line "toolbar id x y w h ...".
std::map<int, Rect> toolbar_of(const std::string &line)
{
    std::map<int, Rect> items;
    std::istringstream in(line.substr(line.find(' ') + 1));
    int id;
    Rect r;
    while (in >> id >> r.x >> r.y >> r.w >> r.h)
        items[id] = r;
    return items;
}

// The frame of the shown top-level window titled `title` (or, with `part`, whose title
// holds it), polled until it shows; false when it never does.
bool wait_window(const std::string &display, const std::string &title, int g[4] = nullptr, bool part = false)
{
    for (int tries = 0; tries < 100; tries++) {
        std::string list;
        if (FILE *p = popen((std::string(X11SNAP) + " " + display + " windows").c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, p))
                list += buf;
            pclose(p);
        }
        std::istringstream in(list);
        for (std::string line; std::getline(in, line);) {
            int f[4], n = 0;
            if (sscanf(line.c_str(), "%d %d %d %d %n", &f[0], &f[1], &f[2], &f[3], &n) == 4 &&
                (part ? line.find(title, size_t(n)) != std::string::npos : line.substr(size_t(n)) == title)) {
                if (g)
                    std::copy(f, f + 4, g);
                return true;
            }
        }
        usleep(100000);
    }
    return false;
}

// Clicks a popup button and waits until its menu shows at the pointer.
bool open_menu(const std::string &display, const std::string &dir, const Rect &button)
{
    const int x = button.x + button.w / 2 + 8, y = button.y + button.h / 2 + 8;
    return click_until_changed(display, dir, button.x + button.w / 2, button.y + button.h / 2, x, y, 30, 12);
}

// Waits until the point (x, y) of the screen shows white: a field or list drawn.
bool wait_white(const std::string &display, const std::string &dir, int x, int y)
{
    return shoot_until(display, dir, x, y, 1, 1, [](const Shot &n) { return n.px[0] == 0xFFFFFFu; }).px ==
           std::vector<uint32_t>{0xFFFFFFu};
}

struct Session {
    TestChild server, app;
    std::string display, dir, home, design, ready;
    int out = -1;
    CanvasMap map;
    MenuBar menu;
    bool start(const char *name, int w, int h, const std::vector<uint32_t> &palette,
               const std::function<uint32_t(int, int)> &pixel, const std::function<void(uint8_t *)> &prefs)
    {
        display = xvfb_start(&server, "1024x768x24", X11SNAP);
        if (display.empty())
            return false;
        char tmpl[] = "/tmp/vt-colourtools-xvfb-XXXXXX";
        dir = mkdtemp(tmpl);
        design = make_test_design(dir, name, w, h, palette, pixel);
        home = dir + "/home";
        write_main_prefs(home, [&](uint8_t *p) {
            p[MP_VIEW] |= VIEW_TOOLBAR;
            prefs(p);
        });
        start_varonte(display, home, design.c_str(), &app, &out, VARONTE, dir.c_str());
        if (app.pid <= 0)
            return false;
        const ReadyTrace t = read_until_ready(out);
        ready = t.ready;
        if (!map.read(t))
            return false;
        menu = MenuBar{display, dir};
        return menu.read(expect_line(out, "menu "));
    }
    // The trace up to the colourway editor's window: its toolbar, and in *m where the
    // design shows while it runs (its panels closed, the main window laid out anew).
    std::map<int, Rect> editor_opened(CanvasMap *m) const
    {
        ReadyTrace t{ready, "", ""};
        std::string bar;
        for (int i = 0; i < 300; i++) {
            const std::string line = test_read_line(out, 30000);
            if (line.empty() || line.compare(0, 16, "colourway window") == 0)
                break;
            for (auto [prefix, to] : {std::pair{"layout ", &t.layout}, {"view ", &t.view}, {"toolbar ", &bar}})
                if (line.compare(0, strlen(prefix), prefix) == 0)
                    *to = line;
        }
        *m = map;
        if (!t.layout.empty() && !t.view.empty())
            m->read(t);
        return bar.empty() ? std::map<int, Rect>{} : toolbar_of(bar);
    }
    // File > Save as into the test's folder; the design read back, width 0 where it failed.
    SavedDesign save_as() const
    {
        const std::string saved = dir + "/saved.dzn";
        if (!menu.pick(0, {4}) || expect_line(out, "menu ") != "menu 25" ||
            !type_into_file_dialog(display, dir, map.wx + map.mw / 2, map.wy + map.mh / 2, saved) ||
            !wait_for_file(saved))
            return SavedDesign{};
        return read_design(dir, saved);
    }
    // File > Quit, the design of the command line discarded, and Varonte started again on
    // the same home: true once its main window and menu bar are ready.
    bool restart()
    {
        if (!menu.pick(0, {11}) || expect_line(out, "menu ") != "menu 32")
            return false;
        int bx, by;
        if (sscanf(expect_line(out, "box ").c_str(), "box %d %d", &bx, &by) != 2 ||
            !wait_window(display, "Warning", nullptr, true))
            return false;
        snap(display, "click " + at(bx, by)); // Yes
        if (expect_line(out, "quit") != "quit" || sys_process_wait(app.pid, 20000) != 0)
            return false;
        app.pid = -1;
        close(out);
        out = -1;
        start_varonte(display, home, design.c_str(), &app, &out, VARONTE, dir.c_str());
        if (app.pid <= 0)
            return false;
        const ReadyTrace t = read_until_ready(out);
        ready = t.ready;
        return map.read(t) && menu.read(expect_line(out, "menu "));
    }
    // Windows > Colour library, then the second library of its Open submenu: true once the
    // window shows a library of two pages.
    bool open_second_library() const
    {
        if (!menu.pick(6, {2}))
            return false;
        auto bar = toolbar_of(expect_line(out, "toolbar "));
        if (!bar.count(584) || !wait_window(display, "Colour library: ", nullptr, true) ||
            !open_menu(display, dir, bar[584]))
            return false;
        for (const char *k : {"Down", "Down", "Right", "Down", "Down", "Return"})
            snap(display, std::string("key ") + k);
        return wait_window(display, " - Page 1 of 2", nullptr, true);
    }
    // Pixels of the design's place on the screen that differ from the design d, once they
    // all match or the wait ends.
    int unlike(const SavedDesign &d) const { return unlike(d, map); }
    int unlike(const SavedDesign &d, const CanvasMap &map) const
    {
        const int left = map.screen_x(0) - map.zin / 2, top = map.screen_y(0) - map.zin / 2;
        auto wrong = [&](const Shot &shot) {
            int n = 0;
            for (int y = 0; y < d.height; y++)
                for (int x = 0; x < d.width; x++)
                    n += shot.at(map.screen_x(x) - left, map.screen_y(y) - top) != d.at(x, y);
            return n;
        };
        const int w = map.screen_x(d.width - 1) - left + 1, h = map.screen_y(d.height - 1) - top + 1;
        return wrong(shoot_until(display, dir, left, top, w, h, [&](const Shot &n) { return wrong(n) == 0; }));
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

TEST(ColourToolsXvfb, ColourwayEditorTogglesClosesAndOpensAgain)
{
    Session s;
    const std::vector<uint32_t> palette = {0xC81E1E, 0x1E64C8, 0xE6D250};
    // The colour list docked at the right: the editor closes it, and opens it again when it
    // ends, laying the main window out anew.
    auto docked_list = [](uint8_t *p) {
        p[MP_PANELS + 10 * PANEL_SIZE + PANEL_OPEN] = 1;
        p[MP_PANELS + 10 * PANEL_SIZE + PANEL_FLAGS] |= 4;
    };
    if (!s.start("ways.dzn", 120, 90, palette, [](int x, int) { return uint32_t(x / 40); }, docked_list))
        GTEST_SKIP() << "Xvfb or Varonte could not start";
    // Colours > Colourways.
    ASSERT_TRUE(s.menu.pick(5, {0}));
    ASSERT_EQ(expect_line(s.out, "run "), "run 90");
    auto bar = toolbar_of(expect_line(s.out, "toolbar "));
    ASSERT_NE(expect_line(s.out, "colourway window"), "");
    ASSERT_TRUE(bar.count(568) && bar.count(318) && bar.count(186));
    // Picker and next colourway: each button shows pressed once clicked.
    for (int id : {568, 318}) {
        SCOPED_TRACE(id);
        const Rect b = bar[id];
        EXPECT_TRUE(click_until_changed(s.display, s.dir, b.x + b.w / 2, b.y + b.h / 2, b.x, b.y, b.w, b.h))
            << "the button did not change";
    }
    EXPECT_TRUE(wait_window(s.display, "Colour picker"));
    // Close: the canvas shows the design again, pixel for pixel.
    snap(s.display, "click " + bar[186].middle());
    const SavedDesign d = read_design(s.dir, s.design);
    ASSERT_EQ(d.width, 120);
    EXPECT_EQ(s.unlike(d), 0);
    // Colours > Colourways again: the editor opens.
    ASSERT_TRUE(s.menu.pick(5, {0}));
    EXPECT_EQ(expect_line(s.out, "run "), "run 90");
    EXPECT_NE(expect_line(s.out, "colourway window"), "");
}

TEST(ColourToolsXvfb, CurveEditorSavesAndLoadsCurveFiles)
{
    Session s;
    if (!s.start("tone.dzn", 60, 40, {0x202020, 0x808080, 0xE0E0E0}, [](int x, int) { return uint32_t(x / 20); },
                 [](uint8_t *) {}))
        GTEST_SKIP() << "Xvfb or Varonte could not start";
    // Colours > Colour correction: the curve editor with its toolbar.
    ASSERT_TRUE(s.menu.pick(5, {1}));
    auto bar = toolbar_of(expect_line(s.out, "toolbar "));
    ASSERT_TRUE(bar.count(453) && bar.count(25) && bar.count(24) && bar.count(270));
    // The window's client area: its first toolbar button (Load) sits at (4, 5); the graph
    // is 301 pixels square at (25, 59).
    const int ox = bar[24].x - 4, oy = bar[24].y - 5, gx = ox + 25, gy = oy + 59;
    auto graph = [&] { return shoot_settled(s.display, s.dir, gx, gy, 301, 301); };
    const Shot straight = graph();
    ASSERT_EQ(straight.w, 301);
    // Mode: its menu opens; an entry with points, and the button shows pressed.
    const Rect mode = bar[453];
    const Shot free_hand = shoot_settled(s.display, s.dir, mode.x, mode.y, mode.w, mode.h);
    ASSERT_TRUE(open_menu(s.display, s.dir, mode));
    snap(s.display, "keys Down 3");
    snap(s.display, "key Return");
    const Shot pointed = shoot_until(s.display, s.dir, mode.x, mode.y, mode.w, mode.h,
                                     [&](const Shot &n) { return n.px != free_hand.px; });
    EXPECT_NE(pointed.px, free_hand.px) << "the mode button did not change";
    // A point dragged up bends the curve.
    snap(s.display, "drag " + at(gx + 150, gy + 150) + " " + at(gx + 150, gy + 60));
    // The first change seen may be a step of the drag on a busy machine: the curve is taken
    // once it stands still.
    ASSERT_NE(shoot_until(s.display, s.dir, gx, gy, 301, 301, [&](const Shot &n) { return n.px != straight.px; }).px,
              straight.px)
        << "the curve did not change";
    const Shot bent = graph();
    // Save: the dialog asks for a curve file; the name typed is written as it stands.
    const std::string file = s.dir + "/tone.crv";
    snap(s.display, "click " + bar[25].low());
    int f[4];
    ASSERT_TRUE(wait_window(s.display, "Save curve", f));
    ASSERT_TRUE(type_into_file_dialog(s.display, s.dir, f[0] + f[2] / 2, f[1] + f[3] / 2, file));
    ASSERT_TRUE(wait_for_file(file));
    EXPECT_FALSE(fs::exists(file + ".tif"));
    // Reset straightens it; Load brings the saved curve back.
    snap(s.display, "click " + bar[270].low());
    const Shot reset = shoot_until(s.display, s.dir, gx, gy, 301, 301, [&](const Shot &n) { return n.px != bent.px; });
    ASSERT_NE(reset.px, bent.px) << "Reset did not straighten the curve";
    snap(s.display, "click " + bar[24].low());
    ASSERT_TRUE(wait_window(s.display, "Open curve", f));
    ASSERT_TRUE(type_into_file_dialog(s.display, s.dir, f[0] + f[2] / 2, f[1] + f[3] / 2, file));
    const Shot loaded = shoot_until(s.display, s.dir, gx, gy, 301, 301, [&](const Shot &n) { return n.px == bent.px; });
    EXPECT_EQ(loaded.px, bent.px) << "the loaded curve is not the saved one";
}

// Pixels of colour rgb in a screen part.
int count_of(const std::string &display, const std::string &dir, int x, int y, int w, int h, uint32_t rgb)
{
    return pixels_of(shoot(display, dir, x, y, w, h), rgb);
}

TEST(ColourToolsXvfb, LibraryColourInfoSaveOpenAndDoubleClick)
{
    Session s;
    if (!s.start("lib.dzn", 60, 40, {0x202020, 0x808080, 0xE0E0E0}, [](int x, int) { return uint32_t(x / 20); },
                 [](uint8_t *) {}))
        GTEST_SKIP() << "Xvfb or Varonte could not start";
    // Windows > Colour library.
    ASSERT_TRUE(s.menu.pick(6, {2}));
    auto bar = toolbar_of(expect_line(s.out, "toolbar "));
    ASSERT_TRUE(bar.count(584));
    const int ox = bar[584].x - 4, oy = bar[584].y - 5; // the window's client area
    ASSERT_TRUE(wait_window(s.display, "Colour library: ", nullptr, true));
    // A patch picked: the colour information panel shows it on its left half.
    const int px = ox + 40, py = oy + 34 + 40;
    const Shot patch = shoot_settled(s.display, s.dir, px, py, 1, 1);
    ASSERT_EQ(patch.w, 1);
    const uint32_t rgb = patch.px[0];
    const int before = count_of(s.display, s.dir, 12, 578, 1000, 140, rgb);
    snap(s.display, "click " + at(px, py));
    snap(s.display, "move " + at(800, 450)); // off the library and the design: the right half clears
    shoot_until(s.display, s.dir, 12, 578, 1000, 140, [&](const Shot &n) { return pixels_of(n, rgb) > before + 2000; });
    EXPECT_GT(count_of(s.display, s.dir, 12, 578, 1000, 140, rgb), before + 2000) << std::hex << rgb;

    // Save as "Mine": the library menu's third entry, its file dialog, a typed name.
    auto library_menu = [&](const std::string &keys) {
        ASSERT_TRUE(open_menu(s.display, s.dir, bar[584]));
        std::istringstream in(keys);
        for (std::string k; in >> k;)
            snap(s.display, "key " + k);
    };
    library_menu("Down Down Down Return");
    int f[4];
    ASSERT_TRUE(wait_window(s.display, "Save colour library", f));
    ASSERT_TRUE(wait_white(s.display, s.dir, f[0] + 150, f[1] + 237 + 12));
    snap(s.display, "click " + at(f[0] + 150, f[1] + 237 + 12)); // the name field
    snap(s.display, "type Mine");
    snap(s.display, "key Return");
    ASSERT_TRUE(wait_for_file(s.home + "/documents/(Varonte)/Colors/Mine.cfd"));
    // Open > Mine: the saved library is in the submenu.
    library_menu("Down Down Right");
    snap(s.display, "key Down"); // past "RGB Palette" and the separator
    snap(s.display, "key Return");
    ASSERT_TRUE(wait_window(s.display, "Colour library: Mine - Page 1 of 1", nullptr, true)) << "not in the Open submenu";

    // Append library: its file dialog lists Mine.cfd; a double click on the row appends it.
    library_menu("Down Down Down Down Return");
    ASSERT_TRUE(wait_window(s.display, "Open colour library", f));
    ASSERT_TRUE(wait_white(s.display, s.dir, f[0] + 150, f[1] + 150)); // the list
    snap(s.display, "dclick " + at(f[0] + 60, f[1] + 5 + 1 + 8)); // the first row
    EXPECT_TRUE(wait_window(s.display, "Colour library: Mine - Page 1 of 2", nullptr, true)) << "not opened";

    // Append again, the changes discarded: a click names the row, a second click after a
    // pause appends it.
    library_menu("Down Down Down Down Return");
    const std::string box = expect_line(s.out, "box ");
    int bx, by;
    ASSERT_EQ(sscanf(box.c_str(), "box %d %d", &bx, &by), 2) << box;
    ASSERT_TRUE(wait_window(s.display, "Warning", nullptr, true));
    snap(s.display, "click " + at(bx, by)); // Yes
    ASSERT_TRUE(wait_window(s.display, "Open colour library", f));
    ASSERT_TRUE(wait_white(s.display, s.dir, f[0] + 150, f[1] + 150));
    const Shot field = shoot_settled(s.display, s.dir, f[0] + 10, f[1] + 240, 200, 18);
    snap(s.display, "click " + at(f[0] + 60, f[1] + 5 + 1 + 8));
    EXPECT_NE(shoot_until(s.display, s.dir, f[0] + 10, f[1] + 240, 200, 18, [&](const Shot &n) { return n.px != field.px; })
                  .px,
              field.px)
        << "the row's name not in the field";
    usleep(500000); // the user's pace: no double click
    EXPECT_TRUE(wait_window(s.display, "Open colour library")) << "a first click closed the dialog";
    snap(s.display, "click " + at(f[0] + 60, f[1] + 5 + 1 + 8));
    EXPECT_TRUE(wait_window(s.display, "Colour library: Mine - Page 1 of 3", nullptr, true)) << "not opened";
}

// In an indexed design of one colour, a click on a library colour: the docked paint options'
// colour field (73 x 22 at 333, 110 of the panel, under the canvas) shows it before any stroke.
TEST(ColourToolsXvfb, ALibraryColourMadeCurrentShowsAtOnceInThePaintOptions)
{
    Session s;
    if (!s.start("one.dzn", 60, 40, {0xB0B0B0}, [](int, int) { return 0u; }, [](uint8_t *) {}))
        GTEST_SKIP() << "Xvfb or Varonte could not start";
    const int fx = s.map.wx + 333, fy = s.map.wy + s.map.cy + s.map.ch, fw = 73, fh = s.map.wy + s.map.mh - fy;
    ASSERT_GT(fh, 110) << "no band under the canvas";
    ASSERT_TRUE(s.menu.pick(6, {2})); // Windows > Colour library
    auto bar = toolbar_of(expect_line(s.out, "toolbar "));
    ASSERT_TRUE(bar.count(584));
    const int ox = bar[584].x - 4, oy = bar[584].y - 5;
    ASSERT_TRUE(wait_window(s.display, "Colour library: ", nullptr, true));
    const int px = ox + 40, py = oy + 34 + 40;
    const uint32_t rgb = shoot_settled(s.display, s.dir, px, py, 1, 1).px.at(0);
    ASSERT_NE(rgb, 0xB0B0B0u);
    ASSERT_LT(count_of(s.display, s.dir, fx, fy, fw, fh, rgb), 100);
    snap(s.display, "click " + at(px, py));
    snap(s.display, "move " + at(800, 450));
    auto field_shows = [&](const Shot &n) { return pixels_of(n, rgb) > fw * 22 / 2; };
    EXPECT_TRUE(field_shows(shoot_until(s.display, s.dir, fx, fy, fw, fh, field_shows))) << std::hex << rgb;
}

// Library > Import text: the dialog lists a colour list's ".txt" file among the folder's files,
// and the imported list shows at once in the library window under the file's name.
TEST(ColourToolsXvfb, AnImportedColourListShowsAtOnce)
{
    Session s;
    if (!s.start("lib.dzn", 60, 40, {0x202020, 0x808080, 0xE0E0E0}, [](int x, int) { return uint32_t(x / 20); },
                 [](uint8_t *) {}))
        GTEST_SKIP() << "Xvfb or Varonte could not start";
    const std::string lists = s.dir + "/lists";
    fs::create_directories(lists);
    std::ofstream(lists + "/greens.txt") << "G1,50,-60,40\nG2,70,-50,30\n";
    // Windows > Colour library.
    ASSERT_TRUE(s.menu.pick(6, {2}));
    auto bar = toolbar_of(expect_line(s.out, "toolbar "));
    ASSERT_TRUE(bar.count(584));
    const int ox = bar[584].x - 4, oy = bar[584].y - 5; // the window's client area
    ASSERT_TRUE(wait_window(s.display, "Colour library: ", nullptr, true));
    ASSERT_TRUE(open_menu(s.display, s.dir, bar[584]));
    for (const char *k : {"Down", "Down", "Down", "Down", "Down", "Return"})
        snap(s.display, std::string("key ") + k);
    int f[4];
    ASSERT_TRUE(wait_window(s.display, "Import text", f));
    // Into the folder of the one list: the files list's first row is the list, opened by a double click.
    ASSERT_TRUE(type_into_file_dialog(s.display, s.dir, f[0] + f[2] / 2, f[1] + f[3] / 2, lists));
    ASSERT_TRUE(wait_white(s.display, s.dir, f[0] + 450, f[1] + 200)); // the files list
    usleep(300000); // the user's pace: the list read anew
    snap(s.display, "dclick " + at(f[0] + 400, f[1] + 64)); // its first row
    EXPECT_TRUE(wait_window(s.display, "Colour library: greens - Page 1 of 1", nullptr, true))
        << "the list not listed or not shown under its name";
    // The list's first colour, green, in the first patch of the two, without a click on the window.
    const int px = ox + 7, py = oy + 34 + 6;
    const Shot after = shoot_until(s.display, s.dir, px, py, 1, 1, [](const Shot &n) {
        const uint32_t c = n.px[0];
        return (c >> 8 & 255) > (c >> 16 & 255) + 40;
    });
    ASSERT_EQ(after.w, 1);
    EXPECT_GT(int(after.px[0] >> 8 & 255), int(after.px[0] >> 16 & 255) + 40) << std::hex << after.px[0];
}

// With the default layout (paint options and the measuring panel docked under the canvas)
// the design shows while the editor runs, after its thumbnails dialog, and after Close,
// each time as File > Save as writes it afterwards.
TEST(ColourToolsXvfb, TheDesignShowsAroundTheColourwayEditorInTheDefaultLayout)
{
    Session s;
    const std::vector<uint32_t> palette = {0xC81E1E, 0x1E64C8, 0xE6D250};
    if (!s.start("plain.dzn", 120, 90, palette, [](int x, int y) { return uint32_t((x / 30 + y / 30) % 3); },
                 [](uint8_t *) {}))
        GTEST_SKIP() << "Xvfb or Varonte could not start";
    // File > Save as: the design the screen is compared with.
    const SavedDesign d = s.save_as();
    ASSERT_EQ(d.width, 120);
    ASSERT_EQ(s.unlike(d), 0);
    // Colours > Colourways.
    ASSERT_TRUE(s.menu.pick(5, {0}));
    CanvasMap editing;
    auto bar = s.editor_opened(&editing);
    ASSERT_TRUE(bar.count(25) && bar.count(186));
    EXPECT_EQ(s.unlike(d, editing), 0) << "while the editor runs";
    // File > Colourways: the thumbnails dialog, OK; the thumbnails go to the current folder.
    ASSERT_TRUE(open_menu(s.display, s.dir, bar[25]));
    snap(s.display, "keys Down 2");
    snap(s.display, "key Return");
    const std::string l = expect_line(s.out, "thumbnails dialog ");
    int dx = 0, dy = 0;
    ASSERT_EQ(sscanf(l.c_str(), "thumbnails dialog %d %d", &dx, &dy), 2) << l;
    ASSERT_TRUE(wait_white(s.display, s.dir, dx + 110, dy + 10)); // its name field drawn
    snap(s.display, "click " + at(dx + 415 - 175 + 40, dy + 155 - 30 + 12)); // OK
    bool written = false;
    for (int tries = 0; tries < 100 && !written; tries++, usleep(100000)) {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(s.dir, ec))
            written |= e.path().filename().string().find("-# 1") != std::string::npos;
    }
    ASSERT_TRUE(written) << "no thumbnail written";
    EXPECT_EQ(s.unlike(d, editing), 0) << "after the thumbnails";
    // Close: the panels come back, and the design shows as before.
    snap(s.display, "click " + bar[186].middle());
    EXPECT_EQ(s.unlike(d), 0) << "after Close";
}

// In the colourway editor's picker, RGB ticked, a blue typed over the entry's: the design
// saved afterwards holds the colour as typed.
TEST(ColourToolsXvfb, AColourTypedInThePickerIsSavedAsTyped)
{
    Session s;
    const std::vector<uint32_t> palette = {0xE6D250, 0x1E64C8, 0xC81E1E};
    if (!s.start("typed.dzn", 120, 90, palette, [](int x, int) { return uint32_t(x / 40); }, [](uint8_t *) {}))
        GTEST_SKIP() << "Xvfb or Varonte could not start";
    ASSERT_TRUE(s.menu.pick(5, {0}));
    CanvasMap editing;
    auto bar = s.editor_opened(&editing);
    ASSERT_TRUE(bar.count(568) && bar.count(186));
    // Picker: it shows the first entry, (230, 210, 80), in HSV.
    snap(s.display, "click " + bar[568].middle());
    const std::string l = expect_line(s.out, "picker window ");
    int px = 0, py = 0;
    ASSERT_EQ(sscanf(l.c_str(), "picker window %d %d", &px, &py), 2) << l;
    ASSERT_TRUE(wait_white(s.display, s.dir, px + 290, py + 60)); // the third field drawn
    snap(s.display, "click " + at(px + 350 - 55 + 6, py + 85 + 8)); // RGB
    usleep(300000); // the user's pace between two clicks: no double click
    snap(s.display, "click " + at(px + 285 + 30, py + 55 + 12)); // the B field
    snap(s.display, "type 200");
    snap(s.display, "key Return");
    // The canvas shows the typed colour where the first entry is.
    const SavedDesign before = read_design(s.dir, s.design);
    SavedDesign typed = before;
    for (uint32_t &c : typed.rgb)
        if (c == 0xE6D250)
            c = 0xE6D2C8;
    EXPECT_EQ(s.unlike(typed, editing), 0) << "the typed colour not shown";
    // Close; File > Save as; read back.
    snap(s.display, "click " + bar[186].middle());
    const SavedDesign d = s.save_as();
    ASSERT_EQ(d.width, 120);
    EXPECT_EQ(d.at(0, 0), 0xE6D2C8u) << std::hex << d.at(0, 0);
    EXPECT_EQ(d.at(60, 0), 0x1E64C8u) << std::hex << d.at(60, 0);
}

// The open menu: its place as the window system shows it (x, y, w, h), once exactly one
// menu shows; empty when none does.
std::vector<int> open_menu_frame(const std::string &display)
{
    for (int tries = 0; tries < 100; tries++) {
        const auto menus = xvfb_windows_titled(X11SNAP, display, "");
        if (menus.size() == 1)
            return {menus[0][0], menus[0][1], menus[0][2], menus[0][3]};
        usleep(100000);
    }
    return {};
}

// The Colour library window lying where Colours drops down and the main window active: the
// menu walked to from Objects with the keys shows every entry over the library as it shows
// with nothing under it. (The keyboard going back to the main window as Objects closed made
// the main window lift the windows it owns, the library over the new menu.)
TEST(ColourToolsXvfb, AMenuWalkedToOverTheColourLibraryShowsEveryEntry)
{
    Session s;
    if (!s.start("walk.dzn", 60, 40, {0x202020, 0x808080, 0xE0E0E0}, [](int x, int) { return uint32_t(x / 20); },
                 [](uint8_t *p) { // the library window's place: under the Colours menu
                     put_u16le(p + MP_PANELS + 6 * PANEL_SIZE, 240);
                     put_u16le(p + MP_PANELS + 6 * PANEL_SIZE + 2, 60);
                 }))
        GTEST_SKIP() << "Xvfb or Varonte could not start";
    // From the File menu to Colours with Right, as the user walks the bar.
    const std::string walk = std::string(X11SNAP) + " " + s.display + " menu " + at(s.menu.x + 10, s.menu.y + 10) +
                             " " + at(s.menu.x + 30, s.menu.y + 20 + 3 + s.menu.line / 2) +
                             " Right Right Right Right Right >/dev/null 2>&1";
    auto walk_to_colours = [&](Shot *shown) {
        if (system(walk.c_str()) != 0)
            return std::vector<int>{};
        const std::vector<int> r = open_menu_frame(s.display);
        if (r.size() == 4)
            *shown = shoot_settled(s.display, s.dir, r[0], r[1], r[2], r[3]);
        snap(s.display, "key Escape");
        for (int tries = 0; tries < 100 && !xvfb_windows_titled(X11SNAP, s.display, "").empty(); tries++)
            usleep(100000);
        return r;
    };
    Shot alone, over;
    const std::vector<int> colours = walk_to_colours(&alone);
    ASSERT_EQ(colours.size(), 4u) << "Colours did not open";
    // Windows > Colour library; the main window active again, as a click on it makes it
    // with a window manager.
    ASSERT_TRUE(s.menu.pick(6, {2}));
    int lib[4];
    ASSERT_TRUE(wait_window(s.display, "Colour library: ", lib, true));
    ASSERT_TRUE(lib[0] < colours[0] + colours[2] && colours[0] < lib[0] + lib[2] && lib[1] < colours[1] + colours[3] &&
                colours[1] < lib[1] + lib[3])
        << "the library is not where Colours drops";
    int wx = 0, wy = 0, ww = 0, wh = 0;
    ASSERT_EQ(sscanf(s.ready.c_str(), "ready %d %d %d %d", &wx, &wy, &ww, &wh), 4) << s.ready;
    snap(s.display, "focus " + at(wx + ww - 20, wy + wh - 20));
    ASSERT_EQ(walk_to_colours(&over), colours);
    ASSERT_EQ(over.w, alone.w);
    int differ = 0;
    for (size_t i = 0; i < alone.px.size(); i++)
        differ += over.px[i] != alone.px[i];
    EXPECT_EQ(differ, 0) << differ << " of " << alone.px.size() << " pixels of the menu not shown";
}

// Two library files whose names show alike ("????": Cyrillic names) each load their own file
// from the Open submenu, the first and then the second; Save onto the second row of its
// dialog, answered Replace, writes that file and leaves the other byte for byte, the
// question naming the file as the list shows it.
TEST(ColourToolsXvfb, LibrariesWhoseNamesShowAlikeLoadAndSaveTheirOwnFiles)
{
    Session s;
    if (!s.start("alike.dzn", 60, 40, {0x202020, 0x808080, 0xE0E0E0}, [](int x, int) { return uint32_t(x / 20); },
                 [](uint8_t *) {}))
        GTEST_SKIP() << "Xvfb or Varonte could not start";
    // In the order of their bytes: "Leto" (one page), then "Roza" (two pages).
    const std::string colours = s.home + "/documents/(Varonte)/Colors";
    const std::string summer = colours + "/\xD0\x9B\xD0\xB5\xD1\x82\xD0\xBE.cfd";
    const std::string rose = colours + "/\xD0\xA0\xD0\xBE\xD0\xB7\xD0\xB0.cfd";
    auto library = [](const std::string &path, int n) {
        ColorLibrary *lib = clib_alloc(n);
        lib->columns = lib->rows = 2;
        lib->flags = 1;
        for (int i = 0; i < n; i++) {
            ColorEntry &e = clib_entries(lib)[i];
            e.r = uint8_t(40 * i), e.g = 90, e.b = 200;
            e.flags = CE_PRESENT;
        }
        const int r = cfd_write(path.c_str(), lib);
        free(lib);
        return r == 0;
    };
    ASSERT_TRUE(fs::is_directory(colours));
    ASSERT_TRUE(library(summer, 4) && library(rose, 8));
    auto bytes = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string summer_bytes = bytes(summer);
    auto inode = [](const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t summer_inode = inode(summer), rose_inode = inode(rose);

    // Windows > Colour library.
    ASSERT_TRUE(s.menu.pick(6, {2}));
    auto bar = toolbar_of(expect_line(s.out, "toolbar "));
    ASSERT_TRUE(bar.count(584));
    ASSERT_TRUE(wait_window(s.display, "Colour library: ", nullptr, true));
    auto library_menu = [&](const std::string &keys) {
        ASSERT_TRUE(open_menu(s.display, s.dir, bar[584]));
        std::istringstream in(keys);
        for (std::string k; in >> k;)
            snap(s.display, "key " + k);
    };
    // Open > the first "????", then the second: past "RGB Palette" and the separator.
    library_menu("Down Down Right Down Return");
    EXPECT_TRUE(wait_window(s.display, "Colour library: ???? - Page 1 of 1", nullptr, true)) << "not the first file";
    library_menu("Down Down Right Down Down Return");
    EXPECT_TRUE(wait_window(s.display, "Colour library: ???? - Page 1 of 2", nullptr, true)) << "not the second file";

    // Save: the second row of the dialog, OK, then Yes to the question.
    library_menu("Down Down Down Return");
    int f[4];
    ASSERT_TRUE(wait_window(s.display, "Save colour library", f));
    ASSERT_TRUE(wait_white(s.display, s.dir, f[0] + 150, f[1] + 150)); // the list
    const int row = f[1] + 5 + 1 + 16;
    const Shot unpicked = shoot_settled(s.display, s.dir, f[0] + 10, row, 200, 16);
    snap(s.display, "click " + at(f[0] + 60, row + 8));
    ASSERT_NE(shoot_until(s.display, s.dir, f[0] + 10, row, 200, 16, [&](const Shot &n) { return n.px != unpicked.px; })
                  .px,
              unpicked.px)
        << "the row did not show picked";
    snap(s.display, "click " + at(f[0] + 180, f[1] + 280)); // OK
    const std::string box = expect_line(s.out, "box ");
    EXPECT_NE(box.find(" ????.cfd "), std::string::npos) << box;
    int bx, by;
    ASSERT_EQ(sscanf(box.c_str(), "box %d %d", &bx, &by), 2) << box;
    ASSERT_TRUE(wait_window(s.display, "Varonte III Request"));
    snap(s.display, "click " + at(bx, by)); // Yes
    // The file is written to a new file renamed over it.
    for (int tries = 0; tries < 300 && inode(rose) == rose_inode; tries++)
        usleep(100000);
    EXPECT_NE(inode(rose), rose_inode) << "the second file was not written";
    ColorLibrary *saved = cfd_read(rose.c_str());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->count, 8);
    free(saved);
    EXPECT_EQ(inode(summer), summer_inode);
    EXPECT_TRUE(bytes(summer) == summer_bytes) << "the other file changed";
}

// A library in 8-bit bytes beside its UTF-8 twin, both "\xE9t\xE9" as text: the 8-bit one
// picked from the Open submenu is the library the next start loads.
TEST(ColourToolsXvfb, TheTwinPickedIsTheLibraryOfTheNextStart)
{
    Session s;
    if (!s.start("twin.dzn", 60, 40, {0x202020, 0x808080}, [](int x, int) { return uint32_t(x / 30); },
                 [](uint8_t *) {}))
        GTEST_SKIP() << "Xvfb or Varonte could not start";
    // In the order of their bytes: the UTF-8 name (one page), then the 8-bit one (two pages).
    const std::string colours = s.home + "/documents/(Varonte)/Colors";
    ASSERT_TRUE(fs::is_directory(colours));
    for (const auto &[name, n] : {std::pair{"\xC3\xA9t\xC3\xA9.cfd", 4}, std::pair{"\xE9t\xE9.cfd", 8}}) {
        ColorLibrary *lib = clib_alloc(n);
        lib->columns = lib->rows = 2;
        lib->flags = 1;
        const int r = cfd_write((colours + "/" + name).c_str(), lib);
        free(lib);
        ASSERT_EQ(r, 0);
    }

    // Windows > Colour library, Open > the second "\xE9t\xE9".
    ASSERT_TRUE(s.open_second_library()) << "not the 8-bit file";

    // The next start opens the library window again, with the 8-bit file's library.
    ASSERT_TRUE(s.restart());
    EXPECT_TRUE(wait_window(s.display, " - Page 1 of 2", nullptr, true)) << "another library loaded";
}

// "Gr\xFCn.cfd" (a name in 8-bit bytes, alone) beside "Alpha.cfd", both with colours named
// "Rot": picked from the Open submenu, Gr\xFCn is the library of the next start, and there the
// colour entry dialog of the colourway editor shows Gr\xFCn's colours first for "Rot".
TEST(ColourToolsXvfb, AfterARestartTheCurrentLibrarysColoursAreFoundFirst)
{
    Session s;
    const std::vector<uint32_t> palette = {0xE6D250, 0x1E64C8, 0xC81E1E};
    if (!s.start("rot.dzn", 120, 90, palette, [](int x, int) { return uint32_t(x / 40); }, [](uint8_t *) {}))
        GTEST_SKIP() << "Xvfb or Varonte could not start";
    // Alpha (one page) is listed and searched before Gr\xFCn (two pages) by its bytes.
    const std::string colours = s.home + "/documents/(Varonte)/Colors";
    ASSERT_TRUE(fs::is_directory(colours));
    const uint32_t alpha_red = 0xA01010, grun_red = 0xF04020;
    for (const auto &[name, n, red] : {std::tuple{"Alpha.cfd", 4, alpha_red}, std::tuple{"Gr\xFCn.cfd", 8, grun_red}}) {
        ColorLibrary *lib = clib_alloc(n);
        lib->columns = lib->rows = 2;
        lib->flags = 1;
        for (int i = 0; i < n; i++) {
            ColorEntry &e = clib_entries(lib)[i];
            snprintf(e.name, sizeof e.name, "%s %c%d", i < 2 ? "Rot" : "Blau", name[0], i + 1);
            e.r = uint8_t((i < 2 ? red : 0x2020C0u) >> 16), e.g = uint8_t((i < 2 ? red : 0x2020C0u) >> 8);
            e.b = uint8_t(i < 2 ? red : 0x2020C0u);
            e.flags = CE_PRESENT;
        }
        const int r = cfd_write((colours + "/" + name).c_str(), lib);
        free(lib);
        ASSERT_EQ(r, 0);
    }

    // Windows > Colour library, Open > Gr\xFCn; then the next start.
    ASSERT_TRUE(s.open_second_library()) << "not Gr\xFCn";
    ASSERT_TRUE(s.restart());
    ASSERT_TRUE(wait_window(s.display, " - Page 1 of 2", nullptr, true)) << "another library loaded";

    // Colours > Colourways; Return opens the colour entry dialog. "Rot" typed in its name
    // field (275 - label wide from the label's end, at y 35) and Return: the first result's
    // colour shows on its colour button (at 300, 5, 54 high).
    ASSERT_TRUE(s.menu.pick(5, {0}));
    CanvasMap editing;
    ASSERT_TRUE(s.editor_opened(&editing).count(186));
    snap(s.display, "key Return");
    int g[4];
    ASSERT_TRUE(wait_window(s.display, "Colour entry", g));
    ASSERT_TRUE(wait_white(s.display, s.dir, g[0] + 250, g[1] + 47));
    snap(s.display, "click " + at(g[0] + 250, g[1] + 47));
    snap(s.display, "type Rot");
    snap(s.display, "key Return");
    const Shot first = shoot_until(s.display, s.dir, g[0] + 310, g[1] + 12, 1, 1, [&](const Shot &n) {
        return n.px[0] == grun_red || n.px[0] == alpha_red;
    });
    ASSERT_EQ(first.w, 1);
    EXPECT_EQ(first.px[0], grun_red) << "Alpha's colours first";
}

} // namespace
