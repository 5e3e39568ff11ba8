// The text tool in Varonte on a real X server (Xvfb): after the baseline's two clicks the
// Fonts window opens and typed letters show over the design in the current colour, at the
// view's scale, before anything is drawn into it.
#include "varonte/editing/tests/xvfb_shot.h"
#include "varonte/shell/prefs.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

constexpr int design_w = 300, design_h = 200;
constexpr uint32_t paint_rgb = 0xC81E1E, ground_rgb = 0xB4DCF0;

// An indexed design of two colours: all ground (entry 1), the paint colour in entry 0.
std::string make_design(const std::string &dir)
{
    return make_test_design(dir, "plain.dzn", design_w, design_h, {paint_rgb, ground_rgb}, [](int, int) { return 1u; });
}

// A font catalogue that holds the Liberation fonts alone, written as dir/fonts.conf: its path.
std::string write_fonts_conf(const std::string &dir)
{
    std::ofstream(dir + "/fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig><dir>"
                                          "/usr/share/fonts/truetype/liberation</dir><cachedir>"
                                       << dir << "/cache</cachedir></fontconfig>\n";
    return dir + "/fonts.conf";
}

// Pixels of the paint colour where two tall letters typed at the default size stand (design
// x 12 to 59, y 60 to 144); at(s, x, y) is the shot's pixel of design pixel (x, y).
template <class At> int letters_inked(const Shot &s, const At &at)
{
    int n = 0;
    for (int y = 60; y < 145; y++)
        for (int x = 12; x < 60; x++)
            n += at(s, x, y) == paint_rgb;
    return n;
}

TEST(TextXvfb, FontsWindowAndPreview)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-text-xvfb-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string design = make_design(dir);
    ASSERT_FALSE(design.empty());
    write_main_prefs(dir + "/home", [&](uint8_t *prefs) { prefs[MP_VIEW] |= VIEW_TOOLBAR; });
    setenv("FONTCONFIG_FILE", write_fonts_conf(dir).c_str(), 1);
    TestChild app;
    int out = -1;
    start_varonte(display, dir + "/home", design.c_str(), &app, &out);
    unsetenv("FONTCONFIG_FILE");
    ASSERT_GT(app.pid, 0);

    const ReadyTrace t = read_until_ready(out, 200, 30000);
    const std::string layout = t.layout, view = t.view, line = t.ready;
    int wx, wy, ww, wh;
    ASSERT_EQ(sscanf(line.c_str(), "ready %d %d %d %d", &wx, &wy, &ww, &wh), 4) << line;
    int mw, mh, T, K, cx, cy, cw, ch;
    ASSERT_EQ(sscanf(layout.c_str(), "layout %d %d %d %d canvas %d %d %d %d", &mw, &mh, &T, &K, &cx, &cy, &cw, &ch),
              8)
        << layout;
    int zin, zout, ox, oy;
    ASSERT_EQ(sscanf(view.c_str(), "view %d %d %d %d", &zin, &zout, &ox, &oy), 4) << view;
    ASSERT_GT(T, 0);
    auto screen_x = [&](int ix) { return wx + cx + (ix - ox) / zout * zin + zin / 2; };
    auto screen_y = [&](int iy) { return wy + cy + (iy - oy) / zout * zin + zin / 2; };
    auto click = [&](int ix, int iy) { snap(display, "click " + std::to_string(screen_x(ix)) + " " + std::to_string(screen_y(iy))); };
    // The letters' part of the design: left of the Fonts window.
    const int left = screen_x(0) - zin / 2, top = screen_y(0) - zin / 2;
    const int width = screen_x(60) - left, height = screen_y(design_h) - zin / 2 - top;
    ASSERT_GT(width, 20);
    auto at = [&](const Shot &s, int ix, int iy) { return s.at(screen_x(ix) - left, screen_y(iy) - top); };
    Shot before = shoot_until(display, dir, left, top, width, height, [](const Shot &s) {
        return pixels_of(s, ground_rgb) == int(s.px.size());
    });
    ASSERT_EQ(before.w, width) << "the design never showed";

    // The text tool, the tenth of the drawing tools (28 pixels each).
    snap(display, "click " + std::to_string(wx + 339 + 9 * 28 + 13) + " " + std::to_string(wy + T / 2));
    ASSERT_EQ(expect_line(out, "run 501"), "run 501");
    click(10, 150);
    click(280, 150);
    // The Fonts window at its first place: two white lists (families and styles).
    const int fx = 1024 - 365, fy = 768 - 280;
    Shot fonts = shoot_until(display, dir, fx, fy, 345, 260, [](const Shot &s) {
        int white = 0;
        for (uint32_t p : s.px)
            white += p == 0xFFFFFF;
        return white > 20000;
    });
    int white = 0;
    for (uint32_t p : fonts.px)
        white += p == 0xFFFFFF;
    EXPECT_GT(white, 20000) << "the Fonts window never showed";

    // Two tall letters at the default size of 100 pixels stand on the baseline.
    snap(display, "move " + std::to_string(screen_x(40)) + " " + std::to_string(screen_y(190)));
    snap(display, "type ll");
    auto inked = [&](const Shot &s) { return letters_inked(s, at); };
    Shot preview = shoot_until(display, dir, left, top, width, height, [&](const Shot &s) { return inked(s) > 100; });
    EXPECT_GT(inked(preview), 100);
    EXPECT_EQ(at(preview, 30, 20), ground_rgb);  // above the letters
    EXPECT_EQ(at(preview, 30, 180), ground_rgb); // below the baseline

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// After a click in the Fonts window's family list the letters typed go into the text, not
// into the list; applied and saved, the design read back is what the canvas shows, and
// the Fonts window stays above the main window after the file dialog, taking clicks.
TEST(TextXvfb, LettersAfterAFontChosenInTheList)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-text-list-xvfb-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    const std::string home = dir + "/home", designs = home + "/documents/(Varonte)";
    fs::create_directories(designs);
    std::string design = make_design(designs);
    ASSERT_FALSE(design.empty());
    write_main_prefs(home, [&](uint8_t *prefs) { prefs[MP_VIEW] |= VIEW_TOOLBAR; });
    setenv("FONTCONFIG_FILE", write_fonts_conf(dir).c_str(), 1);
    TestChild app;
    int out = -1;
    start_varonte(display, home, design.c_str(), &app, &out, VARONTE, (home + "/documents").c_str());
    unsetenv("FONTCONFIG_FILE");
    ASSERT_GT(app.pid, 0);
    CanvasMap map;
    ASSERT_TRUE(map.read(read_until_ready(out, 200, 30000)));
    MenuBar menu{display, dir};
    ASSERT_TRUE(menu.read(expect_line(out, "menu")));
    const int left = map.screen_x(0) - map.zin / 2, top = map.screen_y(0) - map.zin / 2;
    const int width = map.screen_x(60) - left, height = map.screen_y(design_h) - map.zin / 2 - top;
    auto at = [&](const Shot &s, int ix, int iy) { return s.at(map.screen_x(ix) - left, map.screen_y(iy) - top); };
    ASSERT_EQ(shoot_until(display, dir, left, top, width, height, [](const Shot &s) {
                  return pixels_of(s, ground_rgb) == int(s.px.size());
              }).w,
              width)
        << "the design never showed";

    snap(display, "click " + std::to_string(map.tool_x(9)) + " " + std::to_string(map.tool_y()));
    ASSERT_EQ(expect_line(out, "run 501"), "run 501");
    click(display, map.screen_x(10), map.screen_y(150));
    click(display, map.screen_x(280), map.screen_y(150));
    const int fx = 1024 - 365, fy = 768 - 280;
    Shot fonts = shoot_until(display, dir, fx, fy, 345, 260, [](const Shot &s) { return white_in(s) > 20000; });
    ASSERT_GT(white_in(fonts), 20000) << "the Fonts window never showed";
    // The second family of the list: the list holds the keyboard from now on.
    const Shot list_before = shoot_settled(display, dir, fx + 5, fy + 5, 165, 60);
    click(display, fx + 40, fy + 30);
    shoot_until(display, dir, fx + 5, fy + 5, 165, 60, [&](const Shot &s) { return s.px != list_before.px; });
    snap(display, "type ll"); // the pointer still over the list, as after a choice
    auto inked = [&](const Shot &s) { return letters_inked(s, at); };
    Shot preview = shoot_until(display, dir, left, top, width, height, [&](const Shot &s) { return inked(s) > 100; });
    ASSERT_GT(inked(preview), 100) << "the letters typed after the list did not reach the text";
    click(display, fx + 345 - 95 + 45, fy + 260 - 30 + 12); // OK: the letters go into the design
    ASSERT_TRUE(menu.pick(0, {4}));
    ASSERT_EQ(expect_line(out, "menu "), "menu 25");
    ASSERT_TRUE(type_into_file_dialog(display, dir, map.wx + 512, map.wy + 384, "lettered.dzn"));
    const std::string path = designs + "/lettered.dzn";
    ASSERT_TRUE(wait_for_file(path)) << "the design was never saved";
    const SavedDesign saved = read_design(dir, path);
    ASSERT_EQ(saved.width, design_w);
    EXPECT_GT(saved.count(paint_rgb, 12, 60, 60, 145), 100);
    // The canvas shows the saved design, letter for letter, above the baseline's marks of
    // the tool, which runs on.
    const int marks = 146;
    Shot now = shoot_until(display, dir, left, top, width, height, [&](const Shot &s) {
        for (int y = 0; y < marks; y += 2)
            for (int x = 0; x < 60; x++)
                if (at(s, x, y) != saved.at(x, y))
                    return false;
        return true;
    });
    int differ = 0;
    for (int y = 0; y < marks; y += 2)
        for (int x = 0; x < 60; x++)
            differ += at(now, x, y) != saved.at(x, y);
    EXPECT_EQ(differ, 0);
    // The Fonts window is still above the main window after the file dialog, and a click
    // on its list (the third family) reaches it.
    const Shot after_save = shoot_until(display, dir, fx, fy, 345, 260, [](const Shot &s) { return white_in(s) > 20000; });
    EXPECT_GT(white_in(after_save), 20000) << "the Fonts window went under the main window";
    const Shot list_now = shoot(display, dir, fx + 5, fy + 5, 165, 60);
    click(display, fx + 40, fy + 46);
    const Shot chosen = shoot_until(display, dir, fx + 5, fy + 5, 165, 60, [&](const Shot &s) { return s.px != list_now.px; });
    EXPECT_NE(chosen.px, list_now.px) << "the Fonts window took no click";

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
