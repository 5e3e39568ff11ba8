// The brush options panel in Varonte on a real X server (Xvfb), docked in the main
// window and floating: the panel opens from the preferences' panel slot, and its
// 80 x 80 preview shows on the screen (docked, the band above the canvas grows).
#include "varonte/editing/tests/xvfb_shot.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/shell/prefs.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

std::string make_design(const std::string &dir)
{
    return make_test_design(dir, "plain.dzn", 200, 150, {0xC81E1E, 0xB4DCF0}, [](int, int) { return 1u; });
}

// An 80 x 80 block of white with the brush's few dark pixels: the preview.
bool has_preview(const Shot &s)
{
    for (int y = 0; y + 80 <= s.h; y += 4)
        for (int x = 0; x + 80 <= s.w; x += 4) {
            int white = 0;
            for (int yy = y; yy < y + 80 && white >= (yy - y) / 2 * 38; yy += 2)
                for (int xx = x; xx < x + 80; xx += 2)
                    white += s.at(xx, yy) == 0xFFFFFF;
            if (white >= 40 * 38)
                return true;
        }
    return false;
}

// Starts Varonte with the panel docked or floating and waits for its preview.
void run_with_panel(bool docked, const std::string &display, const std::string &dir)
{
    write_main_prefs(dir + "/home", [&](uint8_t *prefs) {
        uint8_t *slot = prefs + MP_PANELS + 11 * PANEL_SIZE;
        slot[0] = 40, slot[1] = 0, slot[2] = 40, slot[3] = 0; // floating at (40, 40)
        // Docked it opens with the main window; floating, F12 opens it once the window shows.
        slot[PANEL_OPEN] = docked;
        slot[PANEL_FLAGS] = docked ? 1 : 0;
    });
    std::string design = make_design(dir);
    ASSERT_FALSE(design.empty());

    TestChild app;
    int out = -1;
    start_varonte(display, dir + "/home", design.c_str(), &app, &out);
    ASSERT_GT(app.pid, 0);
    const ReadyTrace t = read_until_ready(out, 300, 30000);
    const std::string layout = t.layout, line = t.ready;
    int wx, wy, ww, wh;
    ASSERT_EQ(sscanf(line.c_str(), "ready %d %d %d %d", &wx, &wy, &ww, &wh), 4) << line;
    int mw, mh, T, K;
    ASSERT_EQ(sscanf(layout.c_str(), "layout %d %d %d %d", &mw, &mh, &T, &K), 4) << layout;
    if (docked) {
        EXPECT_GE(K, 140) << layout; // the band holds the docked panel
    } else {
        snap(display, "key " + std::to_string(wx + mw / 2) + " " + std::to_string(wy + mh / 2) + " F12");
    }
    Shot s = shoot_until(display, dir, 0, 0, 1024, 768, has_preview);
    EXPECT_TRUE(has_preview(s)) << (docked ? "docked" : "floating");
    if (getenv("PANEL_SHOT"))
        snap(display, std::string("shot 0 0 1024 768 ") + getenv("PANEL_SHOT") + (docked ? "d.ppm" : "f.ppm"));
    app.stop();
    close(out);
}

TEST(BrushPanelXvfb, DockedAndFloating)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    for (bool docked : {true, false}) {
        char tmpl[] = "/tmp/vt-brush-panel-xvfb-XXXXXX";
        std::string dir = mkdtemp(tmpl);
        run_with_panel(docked, display, dir);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}

} // namespace
