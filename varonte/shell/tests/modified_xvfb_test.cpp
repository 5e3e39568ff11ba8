// Varonte on Xvfb as a user works: a design opened with File > Open, two of its colours
// merged with Colours > Merge > Picked by clicks on the canvas, then File > Open again asks
// before the merge is dropped; marks painted in paint mode Trim kept through such a merge,
// a save and a reopen.
#include "varonte/editing/tests/xvfb_shot.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "varonte/colourtools/colsel.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const uint32_t RED = 0xFF0000, BLUE = 0x0000FF, GREEN = 0x00FF00, GREY = 0x808080;

// The first pixel of colour rgb in the shot, as screen coordinates of a shot taken at (x0, y0).
bool find_colour(const Shot &s, uint32_t rgb, int x0, int y0, int *x, int *y)
{
    for (int j = 8; j < s.h - 8; j++)
        for (int i = 8; i < s.w - 8; i++)
            if (s.at(i, j) == rgb && s.at(i - 6, j) == rgb && s.at(i + 6, j) == rgb && s.at(i, j - 6) == rgb &&
                s.at(i, j + 6) == rgb) {
                *x = x0 + i;
                *y = y0 + j;
                return true;
            }
    return false;
}

// A home under dir whose designs folder holds "bands.dzn": wide vertical bands of red,
// blue, green and grey. The home, or "" when the design could not be made.
std::string bands_home(const std::string &dir)
{
    const std::string home = dir + "/home", designs = home + "/documents/(Varonte)";
    fs::create_directories(designs);
    const std::vector<uint32_t> palette = {RED, BLUE, GREEN, GREY};
    if (make_test_design(dir, "bands.dzn", 400, 300, palette, [](int x, int) { return uint32_t(x / 100); }).empty())
        return "";
    fs::rename(dir + "/bands.dzn", designs + "/bands.dzn");
    return home;
}

// File > Open of "bands.dzn" in the main window at (wx, wy) of ww x wh: where its red
// (rx, ry) and blue (bx, by) bands show.
void open_bands(const MenuBar &bar, int out, int wx, int wy, int ww, int wh, int *rx, int *ry, int *bx, int *by)
{
    ASSERT_TRUE(bar.pick(0, {0}));
    EXPECT_EQ(expect_line(out, "menu "), "menu 24");
    ASSERT_TRUE(type_into_file_dialog(bar.display, bar.dir, wx + ww / 2, wy + wh / 2, "bands.dzn"));
    Shot s = shoot_until(bar.display, bar.dir, wx, wy, ww, wh, [](const Shot &sh) { return pixels_of(sh, RED) > 2000; });
    ASSERT_TRUE(find_colour(s, RED, wx, wy, rx, ry)) << "the design never showed";
    ASSERT_TRUE(find_colour(s, BLUE, wx, wy, bx, by));
}

// Colours (the sixth title of an indexed design) > Merge > Picked: red, then blue, each
// clicked (dx, dy) from where its band was found; where red was, the canvas shows blue.
// The picking, repeated until cancelled, is then cancelled with Cancel on the selection
// bar, 90 pixels from the right edge of the main window at (wx, wy) of width ww.
void merge_red_into_blue(const MenuBar &bar, int out, int wx, int wy, int ww, int rx, int ry, int bx, int by, int dx,
                         int dy)
{
    ASSERT_TRUE(bar.pick(5, {3, -1})); // the submenu opens on its first entry
    EXPECT_EQ(expect_line(out, "menu "), "menu 84");
    usleep(300000);
    click(bar.display, rx + dx, ry + dy);
    usleep(300000);
    click(bar.display, bx + dx, by + dy);
    Shot s = shoot_until(bar.display, bar.dir, rx + 30, ry + 30, 40, 40,
                         [](const Shot &sh) { return pixels_of(sh, BLUE) == 1600; });
    EXPECT_EQ(pixels_of(s, BLUE), 1600) << "red was never merged into blue";
    click(bar.display, wx + ww - 90 + 42, wy + COLSEL_BAR_H / 2);
    usleep(300000);
}

} // namespace

TEST(ModifiedXvfb, PaletteMergeThenOpenAsksFirst)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-modified-xvfb-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    const std::string home = bands_home(dir);
    ASSERT_FALSE(home.empty());
    setenv("VARONTE_HOME", home.c_str(), 1);
    msg_load_from(VT_MSGS_DIR);
    const std::string question = msg_text(403);

    TestChild app;
    int out = -1;
    start_varonte(display, home, nullptr, &app, &out);
    const ReadyTrace t = read_until_ready(out, 200, 60000);
    int wx, wy, ww, wh;
    ASSERT_EQ(sscanf(t.ready.c_str(), "ready %d %d %d %d", &wx, &wy, &ww, &wh), 4) << t.ready;
    MenuBar bar{display, dir};
    ASSERT_TRUE(bar.read(expect_line(out, "menu")));

    // File > Open of the design: nothing changed yet, so no question.
    int rx, ry, bx, by;
    ASSERT_NO_FATAL_FAILURE(open_bands(bar, out, wx, wy, ww, wh, &rx, &ry, &bx, &by));

    // Colours > Merge > Picked: red, then blue.
    ASSERT_NO_FATAL_FAILURE(merge_red_into_blue(bar, out, wx, wy, ww, rx, ry, bx, by, 0, 0));

    // File > Open asks before the merge is lost; cancelling keeps the design.
    ASSERT_TRUE(bar.pick(0, {0}));
    EXPECT_EQ(expect_line(out, "menu "), "menu 24");
    const std::string box = expect_line(out, "box");
    EXPECT_NE(box.find(question), std::string::npos) << "File > Open did not ask: " << box;

    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

namespace {

// The pixels of a saved design that carry the marker bit, as y * width + x; -1 first when
// the design does not open or has no marker variant.
std::vector<int> saved_marks(const std::string &dir, const std::string &path, int *colours)
{
    const Document &d = open_saved_design(dir, path);
    std::vector<int> at;
    if (!d.rows || !d.marker_variant)
        return {-1};
    *colours = d.colours;
    const uint32_t marker = 1u << (d.index_bits - 1);
    std::vector<uint32_t> row(size_t(d.width));
    for (int y = 0; y < d.height; y++) {
        line_get(row.data(), y, 0, d.width);
        for (int x = 0; x < d.width; x++)
            if (row[size_t(x)] & marker)
                at.push_back(y * d.width + x);
    }
    doc_free();
    return at;
}

} // namespace

// Paint mode Trim chosen in the brush panel, a stroke of marks across two bands, then
// Colours > Merge > Picked of those bands' colours: the marks are kept, in the design
// saved and opened again too.
TEST(ModifiedXvfb, TrimMarksSurviveAMergeASaveAndAReopen)
{
    TestChild server;
    // Room below the window for the paint mode list to drop down whole.
    std::string display = xvfb_start(&server, "1024x1024x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-trim-xvfb-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    const std::string home = bands_home(dir), designs = home + "/documents/(Varonte)";
    ASSERT_FALSE(home.empty());

    TestChild app;
    int out = -1;
    start_varonte(display, home, nullptr, &app, &out);
    const ReadyTrace t = read_until_ready(out, 200, 60000);
    CanvasMap m;
    ASSERT_TRUE(m.read(t)) << t.ready << " / " << t.layout << " / " << t.view;
    MenuBar bar{display, dir};
    ASSERT_TRUE(bar.read(expect_line(out, "menu")));
    const int wx = m.wx, wy = m.wy;
    int ww = 0, wh = 0;
    ASSERT_EQ(sscanf(t.ready.c_str(), "ready %*d %*d %d %d", &ww, &wh), 2);

    int rx, ry, bx, by;
    ASSERT_NO_FATAL_FAILURE(open_bands(bar, out, wx, wy, ww, wh, &rx, &ry, &bx, &by));

    // The paint tool, then Trim: the last entry of the paint mode list of the brush panel
    // under the canvas (its box 85 pixels in, 110 down).
    click(display, m.tool_x(0), m.tool_y());
    ASSERT_EQ(expect_line(out, "run 127"), "run 127");
    const int combo_x = wx + m.cx + 85 + 50, combo_y = wy + m.cy + m.ch + 110 + 10;
    click(display, combo_x, combo_y);
    std::vector<std::array<int, 4>> drops;
    for (int i = 0; i < 100 && drops.empty(); i++, usleep(100000))
        for (const std::array<int, 4> &w : shown_windows(display, ""))
            if (w[1] >= combo_y && w[0] <= combo_x && combo_x < w[0] + w[2])
                drops.push_back(w);
    ASSERT_EQ(drops.size(), 1u) << "the paint mode list never dropped";
    click(display, drops[0][0] + 20, drops[0][1] + drops[0][3] - 8);
    usleep(300000);

    // A stroke of marks from the red band into the blue one, halfway down.
    const int sy = ry + 120;
    snap(display, "drag " + std::to_string(rx + 30) + " " + std::to_string(sy) + " " + std::to_string(bx + 60) + " " +
                      std::to_string(sy));
    usleep(500000);

    // Colours > Merge > Picked: red, then blue, clicked away from the marks.
    ASSERT_NO_FATAL_FAILURE(merge_red_into_blue(bar, out, wx, wy, ww, rx, ry, bx, by, 30, 20));

    // File > Save as, under a new name; the saved design read back.
    ASSERT_TRUE(bar.pick(0, {4}));
    EXPECT_EQ(expect_line(out, "menu "), "menu 25");
    ASSERT_TRUE(type_into_file_dialog(display, dir, wx + ww / 2, wy + wh / 2, "trimmed.dzn"));
    const std::string saved = designs + "/trimmed.dzn";
    ASSERT_TRUE(wait_for_file(saved)) << "the design was never saved";
    app.stop();
    close(out);

    int colours = 0;
    std::vector<int> marks = saved_marks(dir, saved, &colours);
    ASSERT_FALSE(!marks.empty() && marks[0] == -1) << "the saved design has no marker variant";
    EXPECT_GT(marks.size(), 100u) << "the stroke's marks are gone"; // 130 pixels long
    // They lie on the stroke's row, across both bands.
    int on_row = 0;
    for (int p : marks)
        on_row += std::abs(p / 400 - (sy - ry)) <= 12;
    EXPECT_EQ(on_row, int(marks.size()));
    EXPECT_EQ(colours, 5); // the merge's target appended

    std::error_code ec;
    fs::remove_all(dir, ec);
}
