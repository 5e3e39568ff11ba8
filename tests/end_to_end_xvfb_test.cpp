// The suite end to end, as a newcomer follows the README's first steps, on a real X server
// (Xvfb) with the pointer and the keyboard (XTest): the print host of this machine gets its
// printer in a Varonte of its own home (File > Preferences > Printers > New: a file printer
// writing into the user's documents folder) and its kvtnetd starts. The user's Varonte makes a
// new indexed design with File > New; a second colour is picked in Windows > Colour library
// and drawn with: a stroke, a rectangle filled; Tools > Text writes two letters; Objects > Open
// > Into the design places a design over it and Objects > Merge > All merges it; Image > Repeat
// area turns the repeat on; File > Save as saves it under a typed name without an extension.
// File > Preferences > Printers > Remote adds the host's printer and File > Print sends the
// design there: the job waits in the host's queue, which Varonte's print queue window and
// VarontePrint show; VarontePrint holds and releases it and the host writes the page. Image >
// Image mode > Layers turns the design into one layer per colour and File > Screens separates
// it through vt-outputd; the Files Manager shows the results. What was drawn is checked on the
// screen, in the saved design, the printed page and the separations.
#include "varonte/editing/tests/xvfb_shot.h"
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"
#include "libs/base/tests/test_util.h"
#include "platform/ufx/ufx.h"
#include "varonte/printing/ui/tests/printers_driver.h"
#include "vt-printd/printd.h"
#include "vt-printd/tests/printd_fixtures.h"
#include "vt-printd/tests/program_util.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t object_rgb = 0x2A8C3C;
constexpr int object_w = 80, object_h = 60;

// A toolbar's items on the screen by id (x, y, w, h), from a trace line "toolbar id x y w h ...".
std::map<int, std::array<int, 4>> toolbar_items(const std::string &line)
{
    std::map<int, std::array<int, 4>> items;
    std::istringstream in(line.substr(line.find(' ') + 1));
    int id;
    std::array<int, 4> r;
    while (in >> id >> r[0] >> r[1] >> r[2] >> r[3])
        items[id] = r;
    return items;
}

// Opens the File menu with a click and chooses the entry `ups` steps up from its end (the
// entries wrap round; those greyed without a design are passed over).
bool file_menu_from_end(const std::string &display, const std::string &dir, const MenuBar &menu, int ups)
{
    const int px = menu.x + 30, py = menu.y + 20 + 3 + menu.line / 2; // the first entry
    if (!click_until_changed(display, dir, menu.x + 10, menu.y + 10, px, py, 1, 1))
        return false;
    for (int i = 0; i < ups; i++)
        snap(display, "key Up");
    snap(display, "key Return");
    return true;
}

// File > Preferences > Printers > New: the first printer offered, "Generic File Output",
// writing into folder; OK; the dialogs closed with right clicks. True when it was added.
bool add_file_printer(const std::string &display, const std::string &dir, int fd, const MenuBar &menu,
                      const std::string &folder)
{
    auto shows = [&](int x, int y, uint32_t rgb) {
        return shoot_until(display, dir, x, y, 1, 1, [&](const Shot &s) { return s.px[0] == rgb; }).at(0, 0) == rgb;
    };
    auto fail = [](const char *step) {
        fprintf(stderr, "add_file_printer: %s\n", step);
        return false;
    };
    if (!file_menu_from_end(display, dir, menu, 2))
        return fail("no File menu");
    int px, py, lx, ly, sx, sy;
    std::string l = expect_line(fd, "prefs dialog");
    if (sscanf(l.c_str(), "prefs dialog %d %d", &px, &py) != 2 || !shows(px + 100, py + 220, 0xD4D0C8))
        return fail("preferences not shown");
    click(display, px + 80, py + 242); // Printers
    l = expect_line(fd, "printers dialog");
    if (sscanf(l.c_str(), "printers dialog %d %d", &lx, &ly) != 2 || !shows(lx + 300, ly + 30, 0xFFFFFF))
        return fail("printers dialog not shown");
    click(display, lx + 65, ly + 269); // New
    l = expect_line(fd, "printer setup");
    if (sscanf(l.c_str(), "printer setup %d %d", &sx, &sy) != 2 || !shows(sx + 230, sy + 101, 0xFFFFFF))
        return fail("printer setup not shown");
    click(display, sx + 230, sy + 101); // Dir
    snap(display, "type " + folder);
    click(display, sx + 265, sy + 143); // OK
    const Shot tick = shoot_until(display, dir, lx + 28, ly + 34, 2, 1,
                                  [](const Shot &s) { return s.px[0] == 0 || s.px[1] == 0; });
    if (tick.px.empty() || (tick.px[0] != 0 && tick.px[1] != 0))
        return fail("new printer not in the list");
    click(display, lx + 300, ly + 200, 3);
    if (expect_line(fd, "printers dialog closed") != "printers dialog closed")
        return fail("printers dialog not closed");
    if (!shows(px + 100, py + 220, 0xD4D0C8))
        return fail("preferences not back");
    for (int attempt = 0; attempt < 3; attempt++) {
        click(display, px + 100, py + 220, 3);
        if (shoot_until(display, dir, px + 100, py + 220, 1, 1, [](const Shot &s) { return s.px[0] != 0xD4D0C8; })
                .at(0, 0) != 0xD4D0C8)
            return true;
    }
    return fail("preferences not closed");
}

// The jobs of the print server at 127.0.0.1 (empty when it does not answer).
std::vector<PrintJobRecord> host_jobs()
{
    std::vector<PrintJobRecord> jobs;
    int s = printsrv_connect("127.0.0.1");
    if (s < 0)
        return jobs;
    std::vector<uint8_t> buf(size_t(64) * JOB_RECORD_SIZE);
    long n = printsrv_get_job_list(s, buf.data(), buf.size());
    net_close(s);
    for (long k = 0; k + JOB_RECORD_SIZE <= n; k += JOB_RECORD_SIZE) {
        PrintJobRecord r;
        if (job_record_read(buf.data() + k, JOB_RECORD_SIZE, &r))
            jobs.push_back(r);
    }
    return jobs;
}

// Dark pixels of a shot: text.
int dark_in(const Shot &s)
{
    return int(std::count_if(s.px.begin(), s.px.end(), [](uint32_t p) { return (p & 0xFF) < 0x60; }));
}

TEST(EndToEnd, FromANewDesignToItsPrintAndSeparations)
{
    Reaper reaper;
    TestChild server;
    const std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-e2e-XXXXXX"; // short: the plotter's folder fits its record's 40 bytes
    const std::string dir = mkdtemp(tmpl);
    const std::string home = dir + "/home", docs = home + "/documents", designs = docs + "/(Varonte)";
    fs::create_directories(designs);

    // The user's things before the first start: an image to place as an object, in the
    // folder the file dialogs open; preferences with the toolbar on and lengths in pixels.
    ASSERT_FALSE(make_test_design(designs, "motif.dzn", object_w, object_h, {object_rgb, 0xFFFFFF},
                                  [](int, int) { return 0u; })
                     .empty());
    write_main_prefs(home, [](uint8_t *prefs) {
        prefs[MP_VIEW] |= VIEW_TOOLBAR;
        prefs[MP_PHYSICAL] = 0;
    });
    // A font catalogue of the Liberation fonts alone.
    std::ofstream(dir + "/fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig><dir>"
                                          "/usr/share/fonts/truetype/liberation</dir><cachedir>"
                                       << dir << "/cache</cachedir></fontconfig>\n";

    // The print host of this machine, in a home of its own: its kvtnetd.conf (this test's
    // port, loopback only); its Varonte adds the file printer, writing into the user's
    // documents folder, and quits; then its kvtnetd starts. The programs share the port.
    const int port = test_free_port();
    setenv("VARONTE_PRINTSRV_PORT", std::to_string(port).c_str(), 1);
    PrintHostHome host("127.0.0.1", port, (dir + "/host-XXXXXX").c_str());
    {
        TestChild host_app;
        int hout = -1;
        start_varonte(display, host.path, nullptr, &host_app, &hout);
        ASSERT_GT(host_app.pid, 0);
        ASSERT_NE(read_until_ready(hout).ready, "");
        MenuBar host_menu{display, dir};
        ASSERT_TRUE(host_menu.read(expect_line(hout, "menu")));
        ASSERT_TRUE(add_file_printer(display, dir, hout, host_menu, docs));
        ASSERT_TRUE(file_menu_from_end(display, dir, host_menu, 1)); // Quit
        EXPECT_EQ(sys_process_wait(host_app.pid, 30000), 0) << "the host's Varonte did not quit";
        host_app.pid = -1;
        close(hout);
    }
    ASSERT_NE(read_file_bytes(host.varonte + "/PrinterList").find(docs), std::string::npos)
        << "the host's file printer was saved without the folder typed into it";
    const std::string printer = "Generic File Output", key = printer + ",Image File-tif";
    ASSERT_TRUE(access((host.varonte + "/gamut/" + key + "/Default.cfg").c_str(), F_OK) == 0);
    PrintHostDaemon netd(host);
    ASSERT_GT(netd.pid, 0);
    ASSERT_TRUE(print_host_serving("127.0.0.1", 30000)) << read_file_bytes(host.path + "/kvtnetd.err");

    setenv("FONTCONFIG_FILE", (dir + "/fonts.conf").c_str(), 1);
    TestChild app;
    int out = -1;
    start_varonte(display, home, nullptr, &app, &out, VARONTE, docs.c_str());
    unsetenv("FONTCONFIG_FILE");
    ASSERT_GT(app.pid, 0);
    ReadyTrace t = read_until_ready(out);
    ASSERT_NE(t.ready, "");
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));
    CanvasMap map;
    int ww = 0, wh = 0;
    ASSERT_EQ(sscanf(t.ready.c_str(), "ready %d %d %d %d", &map.wx, &map.wy, &ww, &wh), 4) << t.ready;
    // A file dialog, centred on the main window.
    auto file_dialog = [&](const std::string &name) {
        return type_into_file_dialog(display, dir, map.wx + ww / 2, map.wy + wh / 2, name);
    };

    // File > New: an indexed design of 400 x 300 pixels.
    ASSERT_TRUE(menu.pick(0, {5}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 26");
    const int nx = map.wx + 80, ny = map.wy + 60; // the New image dialog
    Shot types = shoot_until(display, dir, nx + 20, ny + 110, 150, 80, [](const Shot &s) { return white_in(s) > 6000; });
    ASSERT_GT(white_in(types), 6000) << "the New image dialog never showed";
    click(display, nx + 60, ny + 104 + 1 + 2 * 16 + 8); // "Indexed colours"
    for (int field = 0; field < 2; field++) {          // width, height
        click(display, nx + 180, ny + 23 + 30 * field);
        for (int i = 0; i < 6; i++)
            snap(display, "key BackSpace");
        snap(display, field ? "type 300" : "type 400");
    }
    click(display, nx + 330 - 190 + 42, ny + 260 - 34 + 12); // OK

    // Windows > Colour library, once the menu bar is the one for a design (the New image
    // dialog closed: its window refuses the click on the bar while it is open). The new
    // design's layout and view come before that menu command: the whole design shows inside
    // the canvas. The library's toolbar tells where its window is.
    t = {t.ready, "", ""};
    std::map<int, std::array<int, 4>> library_bar;
    std::string said;
    bool picked = false;
    for (int i = 0; i < 300 && !library_bar.count(584); i++) {
        std::string l = test_read_line(out, 30000);
        if (l.empty())
            break;
        if (l.compare(0, 7, "layout ") == 0)
            t.layout = l;
        if (l.compare(0, 5, "view ") == 0)
            t.view = l;
        if (l.compare(0, 8, "toolbar ") == 0)
            library_bar = toolbar_items(l);
        if (l.compare(0, 5, "menu ") == 0 || l.compare(0, 4, "box ") == 0)
            said += l + "; ";
        if (l == "bar 1" && !picked) {
            ASSERT_TRUE(menu.pick(6, {2})) << "Windows never opened";
            picked = true;
        }
    }
    ASSERT_TRUE(picked) << "the menu bar was never set for the new design";
    ASSERT_TRUE(map.read(t)) << t.layout << " / " << t.view;
    ASSERT_TRUE(library_bar.count(584)) << "Windows > Colour library: the library never opened; " << said;
    constexpr int W = 400, H = 300;
    auto sx = [&](int ix) { return map.screen_x(ix); };
    auto sy = [&](int iy) { return map.screen_y(iy); };
    const int left = sx(0), top = sy(0), width = sx(W - 1) - left + 1, height = sy(H - 1) - top + 1;
    ASSERT_EQ(width, W * map.zin / map.zout);
    ASSERT_GE(left, map.wx + map.cx);
    ASSERT_LE(left + width, map.wx + map.cx + map.cw);
    auto on_screen = [&](const Shot &s, int ix, int iy) { return s.at(sx(ix) - left, sy(iy) - top); };
    auto in_canvas = [&](int ix, int iy) { return std::to_string(sx(ix)) + " " + std::to_string(sy(iy)); };
    // A patch of the library's first page, clicked: its colour, which the design does not
    // hold yet, becomes the current colour.
    const int lx = library_bar[584][0] - 4 + 40, ly = library_bar[584][1] - 5 + 34 + 40;
    // The page drawn and still.
    const Shot patch = shoot_settled_until(display, dir, lx, ly, 1, 1, [](const Shot &s) { return s.px[0] != 0xFFFFFF; });
    ASSERT_EQ(patch.px.size(), 1u);
    const uint32_t ink = patch.px[0];
    click(display, lx, ly);
    // Windows > Colour library again closes it, clear of the canvas: the ground shows.
    ASSERT_TRUE(menu.pick(6, {2}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 109");
    const uint32_t ground = 0xB0B0B0; // the background File > New gives an indexed design
    auto bare = [&](const Shot &s) { return on_screen(s, 0, 0) == ground && on_screen(s, W - 1, H - 1) == ground; };
    ASSERT_TRUE(bare(shoot_until(display, dir, left, top, width, height, bare))) << "the canvas never cleared";
    ASSERT_NE(ink, ground) << std::hex << ink;

    // The toolbar's paint tool: a stroke dragged across the ground shows in the new colour.
    constexpr int stroke_y = 260;
    click(display, map.tool_x(0), map.tool_y());
    ASSERT_EQ(expect_line(out, "run 127"), "run 127");
    snap(display, "move " + in_canvas(W / 2, H / 2));
    snap(display, "drag " + in_canvas(40, stroke_y) + " " + in_canvas(W - 40, stroke_y));
    auto stroke_shows = [&](const Shot &s) {
        for (int ix = 80; ix < W - 80; ix += 10)
            if (on_screen(s, ix, stroke_y) != ink)
                return false;
        return true;
    };
    const Shot stroke = shoot_until(display, dir, left, top, width, height, stroke_shows);
    ASSERT_TRUE(stroke_shows(stroke)) << "the stroke never showed in the new colour";

    // A rectangle, the toolbar's third drawing tool: two corners, the outline in the current
    // colour; the fill tool inside it fills it.
    constexpr int rx0 = 110, ry0 = 80, rx1 = 210, ry1 = 180;
    click(display, map.tool_x(2), map.tool_y());
    ASSERT_EQ(expect_line(out, "run 129"), "run 129");
    snap(display, "move " + in_canvas(W / 2, H / 2));
    click(display, sx(rx0), sy(ry0));
    snap(display, "move " + in_canvas(rx1, ry1));
    ASSERT_NE(on_screen(shoot_until(display, dir, left, top, width, height,
                                    [&](const Shot &s) { return on_screen(s, (rx0 + rx1) / 2, ry0) != ground; }),
                        (rx0 + rx1) / 2, ry0),
              ground)
        << "the rectangle's rubber band never showed";
    click(display, sx(rx1), sy(ry1));
    snap(display, "move " + in_canvas(W - 5, 5));
    auto outlined = [&](const Shot &s) {
        return on_screen(s, (rx0 + rx1) / 2, ry0) == ink && on_screen(s, rx0, (ry0 + ry1) / 2) == ink &&
               on_screen(s, (rx0 + rx1) / 2, ry1) == ink;
    };
    Shot rect = shoot_until(display, dir, left, top, width, height, outlined);
    ASSERT_TRUE(outlined(rect)) << "the rectangle never showed";
    EXPECT_EQ(on_screen(rect, (rx0 + rx1) / 2, (ry0 + ry1) / 2), ground);
    click(display, map.tool_x(8), map.tool_y());
    ASSERT_EQ(expect_line(out, "run 135"), "run 135");
    snap(display, "move " + in_canvas((rx0 + rx1) / 2, (ry0 + ry1) / 2));
    click(display, sx((rx0 + rx1) / 2), sy((ry0 + ry1) / 2));
    snap(display, "move " + in_canvas(W - 5, 5));
    auto filled = [&](const Shot &s) { return on_screen(s, (rx0 + rx1) / 2, (ry0 + ry1) / 2) == ink; };
    Shot fill = shoot_until(display, dir, left, top, width, height, filled);
    ASSERT_TRUE(filled(fill)) << "the fill never showed";
    EXPECT_EQ(on_screen(fill, rx0 + 5, ry0 + 5), ink);
    EXPECT_EQ(on_screen(fill, rx1 + 5, ry0 + 5), ground);

    // Tools > Text: a baseline's two clicks open the Fonts window; hard edges (Antialias
    // off), two letters typed show over the design; Apply draws them, Close ends.
    constexpr int bx0 = 250, bx1 = 390, base = 230;
    ASSERT_TRUE(menu.pick(2, {9}));
    ASSERT_EQ(expect_line(out, "run 501"), "run 501");
    click(display, sx(bx0), sy(base));
    click(display, sx(bx1), sy(base));
    const int fx = 1024 - 365, fy = 768 - 280; // the Fonts window, 345 x 260
    Shot fonts = shoot_until(display, dir, fx, fy, 345, 260, [](const Shot &s) { return white_in(s) > 20000; });
    ASSERT_GT(white_in(fonts), 20000) << "the Fonts window never showed";
    click(display, fx + 5 + 6, fy + 260 - 30 + 8); // Antialias
    snap(display, "move " + in_canvas(bx1, base + 30));
    snap(display, "type ll");
    auto letters = [&](const Shot &s) { // inked pixels above the baseline, every second one
        int n = 0;
        for (int iy = base - 110; iy < base; iy += 2)
            for (int ix = bx0; ix < bx1; ix += 2)
                n += on_screen(s, ix, iy) == ink;
        return n;
    };
    Shot preview = shoot_until(display, dir, left, top, width, height, [&](const Shot &s) { return letters(s) > 100; });
    ASSERT_GT(letters(preview), 100) << "the letters never showed";
    click(display, fx + 345 - 95 + 45, fy + 260 - 30 + 12);  // Apply
    click(display, fx + 345 - 190 + 45, fy + 260 - 30 + 12); // Close
    ASSERT_TRUE(shoot_until(display, dir, fx + 100, fy + 100, 1, 1, [](const Shot &s) { return s.px[0] != 0xFFFFFF; })
                    .px[0] != 0xFFFFFF)
        << "the Fonts window never closed";

    // Objects > Open > Into the design, the motif typed into the file dialog: it shows over
    // the design in its own colours, clear of what was drawn; the first pixel of its colour is
    // its top left. (A submenu opened by key starts on its first entry: one Down is the second.)
    ASSERT_TRUE(menu.pick(4, {1, 0}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 66");
    ASSERT_TRUE(file_dialog("motif.dzn")) << "the file dialog never showed";
    int obj_x = -1, obj_y = -1;
    auto find_object = [&](const Shot &s) {
        for (int iy = 0; iy < H && obj_x < 0; iy++)
            for (int ix = 0; ix < W && obj_x < 0; ix++)
                if (on_screen(s, ix, iy) == object_rgb)
                    obj_x = ix, obj_y = iy;
        return obj_x >= 0 && on_screen(s, obj_x + object_w - 1, obj_y + object_h - 1) == object_rgb;
    };
    shoot_until(display, dir, left, top, width, height, [&](const Shot &s) {
        obj_x = obj_y = -1;
        return find_object(s);
    });
    ASSERT_GE(obj_x, 0) << "the object never showed";
    ASSERT_TRUE(obj_x + object_w < 40 || obj_y + object_h < 80) << "the object lies over the drawing";
    // Objects > Merge > All, ended before the next choice (input that comes while a merge
    // runs goes to its progress).
    ASSERT_TRUE(menu.pick(4, {9, 0}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 76");
    ASSERT_EQ(expect_line(out, "merged "), "merged 0");

    // Image > Repeat area, at the pointer: the Repeat tick; a right click closes it.
    ASSERT_TRUE(menu.pick(1, {4}, 700, 500));
    ASSERT_EQ(expect_line(out, "menu "), "menu 54");
    ASSERT_EQ(expect_line(out, "repeat dialog"), "repeat dialog");
    const int rdx = 700 - 135, rdy = 500 - 77; // the dialog, 270 x 155
    click(display, rdx + 5 + 6, rdy + 125 + 8);
    click(display, rdx + 200, rdy + 140, 3);
    // The view composed again for the repeat shows the merged object, the fill and the letters.
    auto all_show = [&](const Shot &s) {
        return on_screen(s, obj_x + object_w / 2, obj_y + object_h / 2) == object_rgb &&
               on_screen(s, (rx0 + rx1) / 2, (ry0 + ry1) / 2) == ink && letters(s) > 100;
    };
    EXPECT_TRUE(all_show(shoot_until(display, dir, left, top, width, height, all_show)));

    // File > Save as, a name typed without an extension: the dialog starts on the design
    // type, so the design is saved as "final.dzn", holding every step.
    ASSERT_TRUE(menu.pick(0, {4}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 25");
    ASSERT_TRUE(file_dialog("final")) << "the Save as dialog never showed";
    const std::string final_design = designs + "/final.dzn";
    ASSERT_TRUE(wait_for_file(final_design)) << "the design was never saved as a design";
    int colours = 0;
    {
        const SavedDesign sd = read_design(dir, final_design);
        ASSERT_EQ(sd.width, W);
        ASSERT_EQ(sd.height, H);
        for (int ix = 60; ix < W - 60; ix += 20)
            EXPECT_EQ(sd.at(ix, stroke_y), ink) << "the stroke at " << ix;
        EXPECT_EQ(sd.count(ink, rx0, ry0, rx1 + 1, ry1 + 1), (rx1 - rx0 + 1) * (ry1 - ry0 + 1)) << "the filled rectangle";
        EXPECT_EQ(sd.count(ink, rx1 + 2, ry0, bx0 - 2, ry1), 0);
        EXPECT_GT(sd.count(ink, bx0, base - 110, bx1, base + 1), 300) << "the letters";
        EXPECT_EQ(sd.count(ink, bx0, base + 3, bx1, stroke_y - 5), 0) << "below the baseline";
        // The merged object is whole, where it showed (the object tool draws its outline over
        // the object's edge pixels, so the screen found it one pixel in).
        int x0 = W, y0 = H, x1 = -1, y1 = -1;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                if (sd.at(x, y) == object_rgb)
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        EXPECT_LE(std::abs(x0 - obj_x), 1) << x0 << " " << obj_x;
        EXPECT_LE(std::abs(y0 - obj_y), 1) << y0 << " " << obj_y;
        EXPECT_EQ(sd.count(object_rgb, x0, y0, x0 + object_w, y0 + object_h), object_w * object_h) << "the merged object";
        EXPECT_EQ(x1 - x0 + 1, object_w);
        EXPECT_EQ(y1 - y0 + 1, object_h);
        EXPECT_EQ(sd.at(W - 1, H - 1), ground);
        EXPECT_NE(sd.repeat_mode, 0) << "the repeat";
        colours = sd.colours;
        EXPECT_GE(colours, 3) << "the ground, the new colour and the object's";
        EXPECT_LE(colours, 4) << "hard edges add no colours";
    }

    // File > Preferences > Printers > Remote: the host's printer; its profile arrives. The
    // printer kept busy (the README's flock of its lock file), File > Print, Print: the job
    // waits at the host, which lists it; Varonte's status bar counts it and a click there
    // opens the print queue window, which shows it.
    ASSERT_TRUE(add_server_printer(display, dir, out, [&] { return menu.pick(0, {10}); }, "127.0.0.1"));
    const std::string profile = home + "/data/Varonte/gamut/" + key + "/Default.cfg";
    ASSERT_TRUE(wait_for([&] { return access(profile.c_str(), F_OK) == 0; }, 30000)) << "the profile never came";
    char lock_name[100];
    printd_lock_name(printer.c_str(), lock_name, sizeof lock_name);
    int busy = open((host.spool + "/" + lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(flock(busy, LOCK_EX), 0);
    ASSERT_TRUE(menu.pick(0, {8}));
    std::string l = expect_line(out, "print dialog");
    int px = 0, py = 0;
    ASSERT_EQ(sscanf(l.c_str(), "print dialog %d %d", &px, &py), 2) << l;
    ASSERT_EQ(expect_line(out, "print ready"), "print ready 1");
    click(display, px + 400, py + 522); // Print
    // The host is asked for the page's file, then the job is sent: the print's result, or a
    // box that says why it was not sent. Each request waits at most the host's reply
    // time-out (30 s), a few in turn.
    do
        l = test_read_line(out, 120000);
    while (!l.empty() && l.compare(0, 13, "print result ") != 0 && l.compare(0, 4, "box ") != 0);
    ASSERT_EQ(l, "print result 1") << "File > Print: " << (l.empty() ? "Varonte said nothing more" : l);
    std::vector<PrintJobRecord> jobs;
    ASSERT_TRUE(wait_for(
        [&] {
            jobs = host_jobs();
            // Sent held, it is released once the print was not given up meanwhile.
            return jobs.size() == 1 && jobs[0].state != JOB_HELD;
        },
        60000))
        << "the host never listed the job: " << jobs.size() << " jobs; " << read_file_bytes(host.path + "/kvtnetd.err");
    EXPECT_EQ(std::string(jobs[0].printer), printer);
    EXPECT_EQ(jobs[0].state, JOB_QUEUED);
    l = expect_line(out, "print jobs field 1");
    int jx = 0, jy = 0;
    ASSERT_EQ(sscanf(l.c_str(), "print jobs field 1 %d %d", &jx, &jy), 2) << "the status bar never counted the job";
    click(display, map.wx + jx, map.wy + jy);
    l = expect_line(out, "print queue");
    int qx = 0, qy = 0;
    ASSERT_EQ(sscanf(l.c_str(), "print queue %d %d", &qx, &qy), 2) << l;
    const Shot queued = shoot_until(display, dir, qx + 7, qy + 25, 600, 16, [](const Shot &s) { return dark_in(s) > 40; });
    EXPECT_GT(dark_in(queued), 40) << "the print queue window never showed the job";
    click(display, qx + 630 - 95 + 45, qy + 142 - 30 + 12); // Close
    EXPECT_NE(shoot_until(display, dir, qx + 7, qy + 25, 600, 16, [&](const Shot &s) { return s.px != queued.px; }).px,
              queued.px)
        << "the print queue window never closed";

    // VarontePrint shows the job in the host's queue; a click selects it, Hold holds it. The
    // printer free again, Release prints it: the page, a TIFF image, in the documents folder.
    TestChild manager;
    {
        int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        manager.pid = test_spawn_on_display(display, home, bin_program("VarontePrint").c_str(), nullptr, devnull, devnull);
        close(devnull);
    }
    ASSERT_GT(manager.pid, 0);
    std::vector<std::array<int, 4>> pm;
    ASSERT_TRUE(wait_for(
        [&] {
            pm = shown_windows(display, "Varonte III Printer Manager Version 9.82");
            return pm.size() == 1;
        },
        30000))
        << "VarontePrint never showed";
    // The window is 772 x 389 (a fresh home's settings) below its title bar.
    const int mh = 389, mx = pm[0][0], my = pm[0][1] + pm[0][3] - mh;
    EXPECT_TRUE(wait_for([&] { return dark_in(shoot(display, dir, mx + 7, my + 272, 460, 16)) > 40; }, 60000))
        << "VarontePrint's queue never showed the job";
    EXPECT_EQ(dark_in(shoot(display, dir, mx + 7, my + 272 + 16, 460, 16)), 0) << "a second job in the queue";
    // A button takes a click once it shows its text in black: the program greys it while its
    // job is not chosen yet or a request on the job runs.
    auto enabled = [&](int bx) {
        return wait_for([&] { return dark_in(shoot(display, dir, bx + 8, my + mh - 30 + 4, 68, 16)) > 20; }, 60000);
    };
    click(display, mx + 100, my + 280);
    ASSERT_TRUE(enabled(mx + 400)) << "Hold never offered";
    click(display, mx + 400 + 42, my + mh - 30 + 12); // Hold
    EXPECT_TRUE(wait_for(
        [&] {
            jobs = host_jobs();
            return jobs.size() == 1 && jobs[0].state == JOB_HELD;
        },
        60000))
        << "the job was never held";
    close(busy);
    ASSERT_TRUE(enabled(mx + 310)) << "Release never offered";
    click(display, mx + 310 + 42, my + mh - 30 + 12); // Release
    const std::string page_file = docs + "/final.tif";
    EXPECT_TRUE(wait_for([&] { return access(page_file.c_str(), F_OK) == 0 && host_jobs().empty(); }, 60000))
        << read_file_bytes(host.path + "/kvtnetd.err");
    manager.stop();
    {
        // The design at its own size, in its colours: the filled rectangle and the ground.
        UfxHandle page = UFX_Open(page_file.c_str(), "r");
        ASSERT_NE(page, nullptr) << page_file;
        EXPECT_EQ(page->info->width, W);
        EXPECT_EQ(page->info->height, H);
        std::vector<uint8_t> row(size_t(W) * 3);
        if (page->info->width == W && UFX_ReadRGBLine(page, (ry0 + ry1) / 2, row.data()) == 0) {
            auto rgb = [&](int x) { return uint32_t(row[3 * x]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x + 2]; };
            EXPECT_EQ(rgb((rx0 + rx1) / 2), ink) << std::hex << rgb((rx0 + rx1) / 2);
            EXPECT_EQ(rgb(W - 1), ground) << std::hex << rgb(W - 1);
        } else {
            ADD_FAILURE() << "the page's rows cannot be read";
        }
        UFX_Close(page);
    }

    // Image > Image mode > Layers, one layer per colour; File > Screens, Save and output:
    // vt-outputd writes one separation per colour beside the print. The modes this design
    // cannot take are greyed: Up reaches the last. The question opens at the pointer, parked
    // over the canvas; its icon (blue left of the "?") shows when it takes input.
    ASSERT_TRUE(menu.pick(1, {6}, sx(W / 2), sy(H / 2)));
    snap(display, "key Up");
    snap(display, "key Return");
    ASSERT_EQ(expect_line(out, "menu "), "menu 19");
    std::string box = expect_line(out, "box");
    int bx = 0, by = 0;
    ASSERT_EQ(sscanf(box.c_str(), "box %d %d", &bx, &by), 2) << box;
    auto blue = [](const Shot &s) { return !s.px.empty() && (s.px[0] & 0xFF) > ((s.px[0] >> 16) & 0xFF) + 60; };
    ASSERT_TRUE(blue(shoot_until(display, dir, bx - 31, by - 37, 1, 1, blue))) << "the question never showed";
    click(display, bx, by); // One layer per colour
    ASSERT_FALSE(blue(shoot_until(display, dir, bx - 31, by - 37, 1, 1, [&](const Shot &s) { return !blue(s); })));
    ASSERT_TRUE(menu.pick(0, {7}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 28");
    l = expect_line(out, "output dialog");
    int ox = 0, oy = 0;
    ASSERT_EQ(sscanf(l.c_str(), "output dialog %d %d", &ox, &oy), 2) << l;
    const int layers = colours + 1; // a layer per colour over the ground layer
    const int ow = std::max(layers, 9) * 29 + 265, oh = layers * 24 + 154;
    click(display, ox + ow - 255 + 50, oy + oh - 30 + 13); // Save and output
    std::vector<std::string> separations;
    auto list_separations = [&] {
        separations.clear();
        std::error_code e;
        for (const auto &f : fs::directory_iterator(docs, e)) {
            const std::string name = f.path().filename().string();
            if (name.compare(0, 6, "final_") == 0 && f.path().extension() == ".tif")
                separations.push_back(f.path().string());
        }
        std::sort(separations.begin(), separations.end());
        return int(separations.size()) == colours;
    };
    ASSERT_TRUE(wait_for(list_separations, 60000)) << separations.size() << " of " << colours << " separations";
    // Each is the design's size; the filled rectangle's and the ground's separations differ
    // between the rectangle and the ground beside it.
    int telling = 0;
    for (const std::string &f : separations) {
        UfxHandle img = UFX_Open(f.c_str(), "r");
        ASSERT_NE(img, nullptr) << f;
        EXPECT_EQ(img->info->width, W) << f;
        EXPECT_EQ(img->info->height, H) << f;
        std::vector<uint8_t> row(size_t(W) * 3);
        if (img->info->width == W && UFX_ReadRGBLine(img, (ry0 + ry1) / 2, row.data()) == 0)
            telling += memcmp(&row[3 * ((rx0 + rx1) / 2)], &row[3 * (rx1 + 20)], 3) != 0;
        UFX_Close(img);
    }
    EXPECT_EQ(telling, 2);
    EXPECT_EQ(read_design(dir, final_design).colours, colours);

    // File > Files Manager, in the documents folder: the print and the separations.
    ASSERT_TRUE(menu.pick(0, {2}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 533");
    EXPECT_EQ(expect_line(out, "fman folder"), "fman folder " + docs + " " + std::to_string(1 + colours));
    l = expect_line(out, "fman ready");
    int fmx = 0, fmy = 0, fmw = 0, fmh = 0;
    ASSERT_EQ(sscanf(l.c_str(), "fman ready %d %d %d %d", &fmx, &fmy, &fmw, &fmh), 4) << l;
    // The list's rows carry names: dark text on as many rows as files, none below.
    auto named_rows = [&](const Shot &s) {
        int rows = 0;
        for (int r = 0; r < 12; r++) {
            int dark = 0;
            for (int y = 55 + 16 * r; y < 55 + 16 * r + 16; y++)
                for (int x = 300; x < 600; x++)
                    dark += (s.at(x, y) & 0xFF) < 0x60;
            rows += dark > 10;
        }
        return rows;
    };
    const Shot files = shoot_until(display, dir, fmx, fmy, fmw, fmh, [&](const Shot &s) { return named_rows(s) == 1 + colours; });
    EXPECT_EQ(named_rows(files), 1 + colours);

    app.stop();
    netd.stop();
    unsetenv("VARONTE_PRINTSRV_PORT");
    close(out);
    server.stop(); // a child too: the wait is for the others
    reaper.collect(20000);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
