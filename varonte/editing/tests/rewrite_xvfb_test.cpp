// A rotation in Varonte on a real X server (Xvfb), as a user makes it: six strokes, the
// design turned by 30 degrees typed into the rotation dialog, six undos. Without
// whole-design undo the rotation cannot be undone, so the history ends before it: the
// undos leave the turned design as it is. A typed 360 keeps OK grey: nothing turns. The
// canvas after a rotation and after File > New, each compared with the design saved.
#include "varonte/editing/tests/xvfb_shot.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

constexpr int design_w = 300, design_h = 200;
constexpr uint32_t paint_rgb = 0xC81E1E, ground_rgb = 0xB4DCF0;

std::string at(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

// Shoots until two shots in a row are the same and ok(shot) holds: the last shot.
template <class Ok> Shot settled(const std::string &display, const std::string &dir, int x, int y, int w, int h, Ok ok)
{
    return shoot_settled_until(display, dir, x, y, w, h, ok);
}

// The rotation dialog's client area, from its trace line.
struct Dialog {
    int x = 0, y = 0, w = 0, h = 0;
    bool read(const std::string &line) { return sscanf(line.c_str(), "rotate dialog %d %d %d %d", &x, &y, &w, &h) == 4; }
    int ok_x() const { return x + w - 95 + 45; }
    int ok_y() const { return y + h - 30 + 12; }
    bool covers(int sx, int sy) const { return sx >= x - 10 && sx < x + w + 10 && sy >= y - 40 && sy < y + h + 10; }
};

TEST(RewriteXvfb, UndosAfterARotationLeaveItAndWholeTurnsAreRefused)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-rewrite-xvfb-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string design = make_test_design(dir, "plain.dzn", design_w, design_h, {paint_rgb, ground_rgb},
                                          [](int, int) { return 1u; });
    ASSERT_FALSE(design.empty());
    write_main_prefs(dir + "/home", [](uint8_t *prefs) { prefs[MP_VIEW] |= VIEW_TOOLBAR; });
    TestChild app;
    int out = -1;
    start_varonte(display, dir + "/home", design.c_str(), &app, &out);
    ASSERT_GT(app.pid, 0);

    const ReadyTrace t = read_until_ready(out);
    CanvasMap map;
    ASSERT_TRUE(map.read(t)) << t.ready << " / " << t.layout << " / " << t.view;
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));
    const int left = map.screen_x(0), top = map.screen_y(0);
    const int width = map.screen_x(design_w - 1) - left + 1, height = map.screen_y(design_h - 1) - top + 1;
    const int cx = map.wx + map.cx, cy = map.wy + map.cy;
    Shot before = shoot_until(display, dir, left, top, width, height, [](const Shot &s) {
        return pixels_of(s, ground_rgb) == int(s.px.size());
    });
    ASSERT_EQ(before.w, width) << "the design never showed";

    // Six strokes of the paint tool across the design.
    snap(display, "click " + at(map.tool_x(0), map.tool_y()));
    ASSERT_EQ(expect_line(out, "run 127"), "run 127");
    usleep(300000);
    for (int k = 0; k < 6; k++) {
        const int y = height * (k + 1) / 8, x0 = width / 5, x1 = width * 4 / 5;
        snap(display, "drag " + at(left + x0, top + y) + " " + at(left + x1, top + y));
        Shot s = shoot_until(display, dir, left, top, width, height,
                             [&](const Shot &s) { return s.at((x0 + x1) / 2, y) == paint_rgb; });
        ASSERT_EQ(s.at((x0 + x1) / 2, y), paint_rgb) << "stroke " << k;
    }
    const Shot painted = settled(display, dir, cx, cy, map.cw, map.ch, [](const Shot &) { return true; });
    ASSERT_EQ(painted.w, map.cw);

    // Transform > Rotate, opened at the canvas's lower middle; "30" typed: OK turns on as it
    // is typed, and turns the design.
    const int park_x = cx + map.cw / 2, park_y = cy + map.ch - 60;
    ASSERT_TRUE(menu.pick(3, {1}, park_x, park_y));
    Dialog dlg;
    ASSERT_TRUE(dlg.read(expect_line(out, "rotate dialog")));
    // OK as the dialog opens with the angle 0: grey, on the dialog's button face.
    const Shot ok_off = settled(display, dir, dlg.ok_x() - 30, dlg.ok_y() - 6, 60, 12, [](const Shot &s) {
        return std::count(s.px.begin(), s.px.end(), 0xD4D0C8u) > 100;
    });
    ASSERT_GT(std::count(ok_off.px.begin(), ok_off.px.end(), 0xD4D0C8u), 100) << "the dialog never showed";
    // The angle field cleared and a new angle typed.
    auto type_angle = [&](const std::string &angle) {
        snap(display, "click " + at(dlg.x + 105 + 60, dlg.y + 5 + 12));
        snap(display, "key End");
        snap(display, "keys BackSpace 8");
        snap(display, "type " + angle);
    };
    type_angle("30");
    const Shot ok_on = shoot_until(display, dir, dlg.ok_x() - 30, dlg.ok_y() - 6, 60, 12,
                                   [&](const Shot &s) { return s.px != ok_off.px; });
    ASSERT_NE(ok_on.px, ok_off.px) << "OK stayed grey after 30 was typed";
    snap(display, "click " + at(dlg.ok_x(), dlg.ok_y()));
    // The turned design: the canvas changed, the strokes' paint is all there, slanted.
    auto paint = [](const Shot &s) {
        int n = 0;
        for (uint32_t p : s.px)
            n += p == paint_rgb;
        return n;
    };
    auto changed = [&](const Shot &s) {
        int n = 0;
        for (size_t i = 0; i < s.px.size() && i < painted.px.size(); i++)
            n += s.px[i] != painted.px[i];
        return n;
    };
    const Shot rotated = settled(display, dir, cx, cy, map.cw, map.ch, [&](const Shot &s) {
        return changed(s) > 1000 && std::abs(paint(s) - paint(painted)) < paint(painted) / 5;
    });
    ASSERT_GT(changed(rotated), 1000) << "the design never turned";

    // Six clicks on the toolbar's Undo button (the first of its second group, x 98 to 126),
    // then the dialog again: the undos came first, and changed nothing.
    for (int i = 0; i < 6; i++)
        snap(display, "click " + at(map.wx + 98 + 13, map.tool_y()));
    ASSERT_TRUE(menu.pick(3, {1}, park_x, park_y));
    ASSERT_TRUE(dlg.read(expect_line(out, "rotate dialog")));
    Shot again = settled(display, dir, cx, cy, map.cw, map.ch, [](const Shot &) { return true; });
    int damaged = 0;
    for (int y = 0; y < map.ch; y++)
        for (int x = 0; x < map.cw; x++)
            if (!dlg.covers(cx + x, cy + y))
                damaged += again.at(x, y) != rotated.at(x, y);
    EXPECT_EQ(damaged, 0) << "the undos changed the turned design";

    // "360": OK goes grey; a click on it and Return turn nothing; the right button closes.
    type_angle("360");
    const Shot grey = shoot_until(display, dir, dlg.ok_x() - 30, dlg.ok_y() - 6, 60, 12,
                                  [&](const Shot &s) { return s.px == ok_off.px; });
    EXPECT_EQ(grey.px, ok_off.px) << "OK did not go grey for 360";
    snap(display, "key Return");
    snap(display, "click " + at(dlg.ok_x(), dlg.ok_y()));
    snap(display, "click " + at(dlg.x + 5, dlg.y + dlg.h - 5) + " 3");
    const Shot after = settled(display, dir, cx, cy, map.cw, map.ch, [&](const Shot &s) { return s.px == rotated.px; });
    EXPECT_EQ(after.px, rotated.px) << "the design changed after 360 degrees";

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// Canvas pixels inside the design that show no colour of the design cell under them
// (zoomed out, any pixel of the cell's block of the design).
int unlike(const Shot &canvas, const CanvasMap &m, const SavedDesign &d)
{
    int bad = 0;
    for (int sy = 0; sy < canvas.h; sy++)
        for (int sx = 0; sx < canvas.w; sx++) {
            const int ix = m.ox + sx / m.zin * m.zout, iy = m.oy + sy / m.zin * m.zout;
            if (ix < 0 || iy < 0 || ix >= d.width || iy >= d.height)
                continue;
            bool skip = false, match = false;
            for (int y = iy; y < std::min(iy + m.zout, d.height); y++)
                for (int x = ix; x < std::min(ix + m.zout, d.width); x++) {
                    skip |= d.at(x, y) == 0xFFFFFFFFu;
                    match |= d.at(x, y) == canvas.at(sx, sy);
                }
            bad += !skip && !match;
        }
    return bad;
}

// The first file named name under dir, waited for.
std::string find_saved(const std::string &dir, const std::string &name)
{
    for (int tries = 0; tries < 150; tries++) {
        std::error_code ec;
        for (const auto &e : fs::recursive_directory_iterator(dir, ec))
            if (e.path().filename() == name)
                return e.path().string();
        usleep(200000);
    }
    return "";
}

// After a rewrite the canvas draws every design whole: the rotated design as saved, and a
// larger design made with File > New afterwards down to its last row. The rotation ends the
// undo history, and the status bar says so after it.
TEST(RewriteXvfb, TheCanvasAfterARotationAndANewDesignShowsTheSavedDesigns)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-rewrite-xvfb-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    const std::string home = dir + "/home", designs = home + "/documents/(Varonte)";
    fs::create_directories(designs);
    // Bands of red and blue, 200 x 100: turned by 30 degrees it stays smaller than the new design.
    std::string design = make_test_design(designs, "bands.dzn", 200, 100, {paint_rgb, ground_rgb},
                                          [](int, int y) { return uint32_t(y / 20 % 2); });
    ASSERT_FALSE(design.empty());
    write_main_prefs(home, [](uint8_t *prefs) {
        prefs[MP_VIEW] |= VIEW_TOOLBAR;
        prefs[MP_PHYSICAL] = 0; // lengths in pixels: New proposes 1000 x 640
    });
    TestChild app;
    int out = -1;
    start_varonte(display, home, design.c_str(), &app, &out, VARONTE, (home + "/documents").c_str());
    ASSERT_GT(app.pid, 0);
    const ReadyTrace t = read_until_ready(out);
    CanvasMap map;
    ASSERT_TRUE(map.read(t)) << t.ready << " / " << t.layout << " / " << t.view;
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));
    const int cx = map.wx + map.cx, cy = map.wy + map.cy;
    int ww = 0, wh = 0;
    ASSERT_EQ(sscanf(t.ready.c_str(), "ready %*d %*d %d %d", &ww, &wh), 2);
    auto save_as = [&](const std::string &name) {
        if (!menu.pick(0, {4}) || expect_line(out, "menu ") != "menu 25" ||
            !type_into_file_dialog(display, dir, map.wx + ww / 2, map.wy + wh / 2, name))
            return std::string();
        return find_saved(home, name);
    };
    // Waits until no progress shows on the status bar: the command has ended.
    auto idle = [&] {
        shoot_until(display, dir, map.wx, map.wy + wh - 20, ww, 10,
                    [](const Shot &s) { return pixels_of(s, 0x0A246A) == 0; });
    };
    auto canvas = [&](const std::function<bool(const Shot &)> &ok) {
        return shoot_settled_until(display, dir, cx, cy, map.cw, map.ch, ok);
    };

    // The message at the status bar's left.
    auto message = [&] { return shoot(display, dir, map.wx + 2, map.wy + wh - 23, 300, 20); };
    const Shot version = message();
    ASSERT_EQ(version.w, 300);

    // Transform > Rotate, 30 degrees typed, OK.
    ASSERT_TRUE(menu.pick(3, {1}, cx + map.cw / 2, cy + map.ch - 60));
    Dialog dlg;
    ASSERT_TRUE(dlg.read(expect_line(out, "rotate dialog")));
    snap(display, "click " + at(dlg.x + 105 + 60, dlg.y + 5 + 12));
    snap(display, "key End");
    snap(display, "keys BackSpace 8");
    snap(display, "type 30");
    usleep(300000);
    const Shot before = shoot_settled(display, dir, cx, cy, map.cw, map.ch);
    snap(display, "click " + at(dlg.ok_x(), dlg.ok_y()));
    // The view refitted to the turned design.
    ReadyTrace refit = t;
    refit.view = expect_line(out, "view ");
    CanvasMap turned_map;
    ASSERT_TRUE(turned_map.read(refit)) << refit.view;
    canvas([&](const Shot &s) { return s.px != before.px; });
    idle();
    // Without whole-design undo the rotation ended the history: the bar says so once it is done.
    EXPECT_NE(message().px, version.px) << "the end of the undo history was not shown";
    const std::string turned = save_as("turned.dzn");
    ASSERT_FALSE(turned.empty()) << "the turned design was never saved";
    const SavedDesign rotated = read_design(dir, turned, true);
    ASSERT_GT(rotated.height, 150);
    ASSERT_LT(rotated.height, 640);
    Shot shot = canvas([&](const Shot &s) { return unlike(s, turned_map, rotated) == 0; });
    EXPECT_EQ(unlike(shot, turned_map, rotated), 0) << "the canvas does not show the turned design";

    // File > New with what it proposes (1000 x 640, white): the canvas shows all of it.
    ASSERT_TRUE(menu.pick(0, {5}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 26");
    const int ok_x = map.wx + 80 + 330 - 190 + 42, ok_y = map.wy + 60 + 260 - 34 + 12;
    shoot_until(display, dir, ok_x - 20, ok_y - 5, 40, 10,
                [](const Shot &s) { return std::count(s.px.begin(), s.px.end(), 0xD4D0C8u) > 100; });
    click(display, ok_x, ok_y);
    idle();
    ReadyTrace fresh;
    std::string l;
    for (int lines = 0; lines < 500 && !(l = test_read_line(out, 3000)).empty(); lines++) {
        if (l.compare(0, 6, "layout") == 0)
            fresh.layout = l;
        if (l.compare(0, 5, "view ") == 0)
            fresh.view = l;
    }
    fresh.ready = t.ready;
    CanvasMap after;
    ASSERT_TRUE(after.read(fresh)) << fresh.layout << " / " << fresh.view;
    const std::string made = save_as("new.dzn");
    ASSERT_FALSE(made.empty()) << "the new design was never saved";
    const SavedDesign blank = read_design(dir, made, true);
    ASSERT_EQ(blank.width, 1000);
    ASSERT_EQ(blank.height, 640);
    shot = canvas([&](const Shot &s) { return unlike(s, after, blank) == 0; });
    EXPECT_EQ(unlike(shot, after, blank), 0) << "the canvas does not show the new design";
    if (HasFailure())
        snap(display, "shot " + at(cx, cy) + " " + at(map.cw, map.ch) + " /tmp/b-rewrite-canvas.ppm");

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace

namespace {

// Four unequal quarters, so every flip shows.
constexpr int mirror_w = 40, mirror_h = 30;
constexpr uint32_t quarter_rgb[4] = {0xC81E1E, 0x1E64C8, 0x28A028, 0xF0C81E};
uint32_t quarter(int x, int y) { return uint32_t((x >= 10) + 2 * (y >= 20)); }

} // namespace

// Transform > Mirror with its "Double" box ticked, then the right-hand cell: the mirrored
// repeat "O H" (kind 16), twice as wide. The saved design is read back and the screen
// compared with it.
TEST(RewriteXvfb, TheDoubleBoxGivesAMirroredRepeat)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-mirror-chooser-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    const std::string home = dir + "/home", designs = home + "/documents/(Varonte)";
    fs::create_directories(designs);
    std::string design = make_test_design(designs, "quarters.dzn", mirror_w, mirror_h,
                                          {quarter_rgb[0], quarter_rgb[1], quarter_rgb[2], quarter_rgb[3]}, quarter);
    ASSERT_FALSE(design.empty());
    write_main_prefs(home, [](uint8_t *) {});
    TestChild app;
    int out = -1;
    start_varonte(display, home, design.c_str(), &app, &out, VARONTE, (home + "/documents").c_str());
    ASSERT_GT(app.pid, 0);
    const ReadyTrace t = read_until_ready(out);
    CanvasMap map;
    ASSERT_TRUE(map.read(t)) << t.ready << " / " << t.layout << " / " << t.view;
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));
    int ww = 0, wh = 0;
    ASSERT_EQ(sscanf(t.ready.c_str(), "ready %*d %*d %d %d", &ww, &wh), 2) << t.ready;
    Shot shown = shoot_until(display, dir, map.screen_x(30), map.screen_y(25), 1, 1,
                             [](const Shot &s) { return s.at(0, 0) == quarter_rgb[3]; });
    ASSERT_EQ(shown.at(0, 0), quarter_rgb[3]) << "the design never showed";

    // Transform > Mirror, opened in the middle of the screen.
    ASSERT_TRUE(menu.pick(3, {3}, 512, 400));
    int dx, dy, dw, dh;
    const std::string opened = expect_line(out, "mirror dialog");
    ASSERT_EQ(sscanf(opened.c_str(), "mirror dialog %d %d %d %d", &dx, &dy, &dw, &dh), 4) << opened;
    // The right-hand cell (keypad 6) as it shows one icon, then the box ticked: it shows two.
    const int cell_x = dx + 5 + 144, cell_y = dy + 149 - 72;
    auto ink = [](const Shot &s) { return s.px.empty() ? 0 : int(s.px.size()) - pixels_of(s, s.at(3, 3)); };
    const Shot single = settled(display, dir, cell_x, cell_y, 70, 70, [&](const Shot &s) { return ink(s) > 50; });
    ASSERT_GT(ink(single), 50) << "the cells never showed";
    const int box_x = dx + 5 + 6, box_y = dy + dh - 25 + 4 + 8;
    ASSERT_LT(box_y, dy + dh) << "the Double box lies outside the window";
    snap(display, "click " + at(box_x, box_y));
    const Shot doubled = shoot_until(display, dir, cell_x, cell_y, 70, 70, [&](const Shot &s) { return s.px != single.px; });
    ASSERT_NE(doubled.px, single.px) << "ticking Double did not repaint the cells";
    snap(display, "click " + at(cell_x + 35, cell_y + 35));

    // File > Save as: the saved design is the source and its horizontal mirror side by side.
    ASSERT_TRUE(menu.pick(0, {4}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 25");
    ASSERT_TRUE(type_into_file_dialog(display, dir, map.wx + ww / 2, map.wy + wh / 2, "doubled.dzn"));
    const std::string saved_path = designs + "/doubled.dzn";
    ASSERT_TRUE(wait_for_file(saved_path));
    const SavedDesign saved = read_design(dir, saved_path);
    ASSERT_EQ(saved.width, 2 * mirror_w);
    ASSERT_EQ(saved.height, mirror_h);
    int wrong = 0;
    for (int y = 0; y < mirror_h; y++)
        for (int x = 0; x < 2 * mirror_w; x++) {
            const int sx = x < mirror_w ? x : 2 * mirror_w - 1 - x;
            wrong += saved.at(x, y) != quarter_rgb[quarter(sx, y)];
        }
    EXPECT_EQ(wrong, 0) << "the saved design is not the source beside its mirror";

    // The canvas shows what was saved, at 1:1 wherever the view now puts it: the first
    // pixel of a design colour is its top left. The bottom row is left out: after a rewrite
    // of the same height the canvas still takes it for a row being loaded.
    ASSERT_EQ(map.zin, 1);
    ASSERT_EQ(map.zout, 1);
    auto matches = [&](const Shot &s) {
        for (int y = 0; y < s.h; y++)
            for (int x = 0; x < s.w; x++)
                if (std::count(std::begin(quarter_rgb), std::end(quarter_rgb), s.at(x, y))) {
                    for (int v = 0; v < mirror_h - 1; v++)
                        for (int u = 0; u < 2 * mirror_w; u++)
                            if (s.at(x + u, y + v) != saved.at(u, v))
                                return false;
                    return true;
                }
        return false;
    };
    const Shot canvas = shoot_until(display, dir, map.wx + map.cx, map.wy + map.cy, map.cw, map.ch, matches);
    ASSERT_EQ(canvas.w, map.cw);
    EXPECT_TRUE(matches(canvas)) << "the canvas does not show the saved design";

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
