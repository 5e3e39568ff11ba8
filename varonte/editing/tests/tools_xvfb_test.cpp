// The tools as a user drives them, in Varonte on a real X server (Xvfb): with the brush
// panel floating over the canvas, clicks on its background under the fill and the
// rectangle tools leave the design as it was; every entry of the Tools sub-menus starts
// its tool; a band's width typed after Return inserts that many columns; Tab leaves the
// traced region for the next sub-mode.
#include "varonte/editing/tests/xvfb_shot.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t paint_rgb = 0xC81E1E, ground_rgb = 0xB4DCF0, patch_rgb = 0x28A028;

struct Session {
    TestChild server, app;
    std::string display, dir;
    int out = -1;
    CanvasMap map;
    MenuBar menu;
    ~Session()
    {
        app.stop();
        if (out >= 0)
            close(out);
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }
    // Varonte on a design of w x h: ground, the paint colour (entry 0, current) and a
    // patch at (px0, py0)-(px1, py1); the brush panel's slot floating at (panel_x, panel_y).
    bool start(int w, int h, int px0, int py0, int px1, int py1, int panel_x, int panel_y)
    {
        display = xvfb_start(&server, "1024x768x24", X11SNAP);
        if (display.empty())
            return false;
        char tmpl[] = "/tmp/vt-tools-xvfb-XXXXXX";
        dir = mkdtemp(tmpl);
        std::string design = make_test_design(dir, "plain.dzn", w, h, {paint_rgb, ground_rgb, patch_rgb},
                                              [=](int x, int y) {
                                                  return x >= px0 && x <= px1 && y >= py0 && y <= py1 ? 2u : 1u;
                                              });
        write_main_prefs(dir + "/home", [&](uint8_t *prefs) {
            prefs[MP_VIEW] |= VIEW_TOOLBAR;
            uint8_t *slot = prefs + MP_PANELS + 11 * PANEL_SIZE;
            slot[0] = uint8_t(panel_x), slot[1] = uint8_t(panel_x >> 8);
            slot[2] = uint8_t(panel_y), slot[3] = uint8_t(panel_y >> 8);
            slot[PANEL_OPEN] = 0;
            slot[PANEL_FLAGS] = 0;
        });
        start_varonte(display, dir + "/home", design.c_str(), &app, &out);
        if (app.pid <= 0)
            return false;
        const ReadyTrace t = read_until_ready(out, 300, 30000);
        menu.display = display;
        menu.dir = dir;
        return map.read(t) && menu.read(expect_line(out, "menu"));
    }
    // Varonte on a plain ground design of w x h, the panel's slot at (40, 40), once the
    // design shows: "" then, else what went wrong.
    std::string start_plain(int w, int h)
    {
        if (!start(w, h, 0, 0, -1, -1, 40, 40))
            return display.empty() ? "Xvfb could not start" : "Varonte did not start";
        Shot shown = design_shot(w, h, [&](const Shot &sh) { return at(sh, 10, 10) == ground_rgb; });
        return at(shown, 10, 10) == ground_rgb ? "" : "the design never showed";
    }
    int sx(int ix) const { return map.screen_x(ix); }
    int sy(int iy) const { return map.screen_y(iy); }
    void click(int x, int y) const { snap(display, "click " + std::to_string(x) + " " + std::to_string(y)); }
    void move(int x, int y) const { snap(display, "move " + std::to_string(x) + " " + std::to_string(y)); }
    // The design as shown, w x h image pixels from the design's corner.
    Shot design_shot(int w, int h, const std::function<bool(const Shot &)> &ok) const
    {
        const int left = sx(0) - map.zin / 2, top = sy(0) - map.zin / 2;
        return shoot_until(display, dir, left, top, sx(w) - map.zin / 2 - left, sy(h) - map.zin / 2 - top, ok);
    }
    uint32_t at(const Shot &s, int ix, int iy) const
    {
        return s.at(sx(ix) - (sx(0) - map.zin / 2), sy(iy) - (sy(0) - map.zin / 2));
    }
};

// The brush panel's 80 x 80 preview: its white top-left corner inside the sunken frame.
bool find_preview(const Shot &s, int *px, int *py)
{
    for (int y = 1; y + 12 < s.h; y++)
        for (int x = 1; x + 78 < s.w; x++) {
            if (s.at(x, y) != 0xFFFFFF || s.at(x - 1, y) == 0xFFFFFF || s.at(x, y - 1) == 0xFFFFFF)
                continue;
            bool white = true;
            for (int yy = y; yy < y + 12 && white; yy++)
                for (int xx = x; xx < x + 78 && white; xx += 3)
                    white = s.at(xx, yy) == 0xFFFFFF;
            if (white) {
                *px = x;
                *py = y;
                return true;
            }
        }
    return false;
}

TEST(ToolsXvfb, PanelBackgroundLeavesTheDesign)
{
    constexpr int W = 600, H = 420;
    Session s;
    if (!s.start(W, H, 520, 20, 580, 60, 150, 300)) {
        if (s.display.empty())
            GTEST_SKIP() << "Xvfb could not start";
        FAIL() << "Varonte did not start";
    }
    ASSERT_EQ(s.map.zin, 1);
    ASSERT_EQ(s.map.zout, 1);
    Shot shown = s.design_shot(W, H, [&](const Shot &sh) { return s.at(sh, 550, 40) == patch_rgb; });
    ASSERT_EQ(s.at(shown, 550, 40), patch_rgb) << "the design never showed";

    // The brush panel floating over the canvas (F12), found by its preview.
    snap(s.display, "key " + std::to_string(s.sx(300)) + " " + std::to_string(s.sy(200)) + " F12");
    int px = 0, py = 0;
    Shot screen = shoot_until(s.display, s.dir, 0, 0, 1024, 768, [&](const Shot &sh) { return find_preview(sh, &px, &py); });
    ASSERT_TRUE(find_preview(screen, &px, &py)) << "the brush panel never showed";
    // A point of its background, between its controls, that lies over the design; the
    // same point taken as a canvas point lies on the design too.
    const int bx = px - 23 + 150, by = py - 7 + 134;
    const int ix = (bx - s.map.wx - s.map.cx) * s.map.zout / s.map.zin + s.map.ox;
    const int iy = (by - s.map.wy - s.map.cy) * s.map.zout / s.map.zin + s.map.oy;
    ASSERT_TRUE(ix >= 0 && ix < W && iy >= 0 && iy < H) << ix << "," << iy;

    // The fill tool: the panel's background, then the patch; the patch fills, nothing else.
    s.click(s.map.tool_x(8), s.map.tool_y());
    ASSERT_EQ(expect_line(s.out, "run 135"), "run 135");
    s.click(bx, by);
    s.click(s.sx(550), s.sy(40));
    // The rectangle tool: the panel's background twice, then a rectangle on the design.
    s.click(s.map.tool_x(2), s.map.tool_y());
    ASSERT_EQ(expect_line(s.out, "run 129"), "run 129");
    s.click(bx, by);
    s.click(bx, by);
    s.click(s.sx(20), s.sy(20));
    s.move(s.sx(100), s.sy(80));
    s.click(s.sx(100), s.sy(80));
    // The fill tool again (no guide lines through the pointer), the panel closed with F12
    // over the toolbar: the whole design shows.
    s.click(s.map.tool_x(8), s.map.tool_y());
    ASSERT_EQ(expect_line(s.out, "run 135"), "run 135");
    snap(s.display, "key " + std::to_string(s.map.tool_x(8)) + " " + std::to_string(s.map.tool_y()) + " F12");
    auto done = [&](const Shot &sh) {
        return s.at(sh, 550, 40) == paint_rgb && s.at(sh, 60, 20) == paint_rgb && s.at(sh, 60, 80) == paint_rgb &&
               s.at(sh, ix, iy) == ground_rgb;
    };
    Shot after = s.design_shot(W, H, done);
    ASSERT_TRUE(done(after)) << "the fill and the rectangle never showed";
    int changed = 0;
    for (int y = 0; y < H; y += 2)
        for (int x = 0; x < W; x += 2) {
            const bool patch = x >= 520 && x <= 580 && y >= 20 && y <= 60;
            const bool outline = x >= 16 && x <= 104 && y >= 16 && y <= 84 && !(x > 24 && x < 96 && y > 24 && y < 76);
            const uint32_t want = patch ? paint_rgb : ground_rgb;
            if (!outline && s.at(after, x, y) != want)
                changed++;
        }
    EXPECT_EQ(changed, 0) << "pixels of the design changed outside the patch and the rectangle";
}

// The Tools menu's sub-menus in order, with their entries and their tool.
struct ToolsSub {
    int tool;
    std::vector<int> ids;
};
const ToolsSub tools_subs[] = {
    {127, {141, 142, 143}},
    {128, {144, 145, 146, 147, 148}},
    {129, {149, 150, 151}},
    {130, {152, 153, 154, 155, 156, 157, 307}},
    {131, {158, 159, 160}},
    {132, {161, 162, 163, 164}},
    {133, {165, 166}},
    {134, {308, 168, 167, 309, 169}},
    {135, {170, 171}},
};

// One Varonte per sub-menu: each case a test of its own, so a busy machine's slow menus add
// up within one sub-menu, not across the whole menu.
class ToolsEntries : public ::testing::TestWithParam<int> {};

TEST_P(ToolsEntries, EveryToolsEntryStartsItsTool)
{
    const int sub = GetParam();
    Session s;
    const std::string why = s.start_plain(300, 200);
    if (s.display.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    for (size_t e = 0; e < tools_subs[sub].ids.size(); e++) {
        const int id = tools_subs[sub].ids[e];
        SCOPED_TRACE(id);
        ASSERT_TRUE(s.menu.choose(2, {sub, int(e) - 1}));
        ASSERT_EQ(expect_line(s.out, "menu "), "menu " + std::to_string(id));
        ASSERT_EQ(expect_line(s.out, "run "), "run " + std::to_string(tools_subs[sub].tool));
    }
}

INSTANTIATE_TEST_SUITE_P(ToolsXvfb, ToolsEntries, ::testing::Range(0, int(std::size(tools_subs))),
                         [](const ::testing::TestParamInfo<int> &i) { return "SubMenu" + std::to_string(i.param + 1); });

TEST(ToolsXvfb, TypedBandWidth)
{
    constexpr int W = 300, H = 200;
    Session s;
    const std::string why = s.start_plain(W, H);
    if (s.display.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    // Transform > Insert band > Columns; the line at column 100; Return, 25 typed, Return.
    ASSERT_TRUE(s.menu.pick(3, {6, 0}));
    ASSERT_EQ(expect_line(s.out, "run 40"), "run 40");
    s.move(s.sx(100), s.sy(100));
    s.click(s.sx(100), s.sy(100));
    s.move(s.sx(150), s.sy(120));
    const Shot before = shoot_settled(s.display, s.dir, s.sx(150) - 60, s.sy(120) - 40, 120, 80);
    snap(s.display, "key " + std::to_string(s.sx(150)) + " " + std::to_string(s.sy(120)) + " Return");
    Shot dialog = shoot_until(s.display, s.dir, s.sx(150) - 60, s.sy(120) - 40, 120, 80,
                              [&](const Shot &sh) { return sh.px != before.px; });
    ASSERT_NE(dialog.px, before.px) << "the width dialog never showed";
    snap(s.display, "type 25");
    snap(s.display, "key Return");
    // The band in the current colour, 25 columns wide, on every row.
    auto widest_run = [&](const Shot &sh) {
        int best = 0;
        for (int y = 0; y < sh.h; y += 7) {
            int run = 0;
            for (int x = 0; x < sh.w; x++) {
                run = sh.at(x, y) == paint_rgb ? run + 1 : 0;
                best = std::max(best, run);
            }
        }
        return best;
    };
    const int cl = s.map.wx + s.map.cx, ct = s.map.wy + s.map.cy;
    Shot band = shoot_until(s.display, s.dir, cl, ct, s.map.cw, s.map.ch, [&](const Shot &sh) { return widest_run(sh) >= 25; });
    EXPECT_EQ(widest_run(band), 25 * s.map.zin / s.map.zout);
}

// Tab while the traced region waits for its click moves on to the regular polygon, as in
// every other sub-mode: the next two clicks draw a polygon, not the traced outline of
// the ground.
TEST(ToolsXvfb, TabLeavesTheTracedRegion)
{
    constexpr int W = 300, H = 200;
    Session s;
    const std::string why = s.start_plain(W, H);
    if (s.display.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    ASSERT_TRUE(s.menu.choose(2, {3, 5}));
    ASSERT_EQ(expect_line(s.out, "menu "), "menu 307");
    ASSERT_EQ(expect_line(s.out, "run "), "run 130");
    snap(s.display, "focus"); // the keyboard back to the canvas after the menu
    snap(s.display, "key " + std::to_string(s.sx(150)) + " " + std::to_string(s.sy(100)) + " Tab");
    s.click(s.sx(150), s.sy(100));
    s.move(s.sx(200), s.sy(100));
    s.click(s.sx(200), s.sy(100));
    auto drawn = [&](const Shot &sh) { return s.at(sh, 200, 100) == paint_rgb; };
    Shot after = s.design_shot(W, H, drawn);
    EXPECT_TRUE(drawn(after)) << "no polygon corner at the second click";
    EXPECT_EQ(s.at(after, 0, 0), ground_rgb) << "the ground's outline was traced";
}

} // namespace
