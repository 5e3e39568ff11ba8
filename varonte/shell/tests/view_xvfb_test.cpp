// The canvas view on a real X server (Xvfb) through the SDL2 driver, from a fresh home: every
// zoom key, pressed with the pointer over a design that fits at 1:1, up to its limits and
// back, leaves the design on the canvas where the trace says it is.
#include "varonte/shell/tests/view_trace.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int design_w = 400, design_h = 300;

// Screen pixels of the design seen along one axis of a pane: a design smaller than the pane
// shows whole, a larger one fills all of it but its margins.
int seen(int origin, int size, int pane, const ViewState &v)
{
    int64_t first = -int64_t(origin) * v.zin / v.zout, extent = int64_t(size) * v.zin / v.zout;
    return int(std::max<int64_t>(0, std::min<int64_t>(first + extent, pane) - std::max<int64_t>(first, 0)));
}

TEST(ViewXvfb, EveryZoomKeyKeepsTheDesignOnTheCanvas)
{
    TestChild server;
    std::string display = xvfb_start(&server, "1024x768x24", X11SNAP);
    if (display.empty())
        GTEST_SKIP() << "Xvfb could not start";
    char tmpl[] = "/tmp/vt-view-xvfb-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::vector<uint32_t> palette(16);
    for (uint32_t i = 0; i < 16; i++)
        palette[i] = checker_rgb(i);
    const std::string design = make_test_design(dir, "small.dzn", design_w, design_h, palette, checker_index);
    ASSERT_FALSE(design.empty());

    TestChild app;
    int out = -1;
    start_varonte(display, dir + "/home", design.c_str(), &app, &out);
    CanvasMap m;
    ASSERT_TRUE(m.read(read_until_ready(out, 300, 30000)));
    ViewState v{m.zin, m.zout, m.ox, m.oy};
    ASSERT_EQ(v.zin, 1);
    ASSERT_EQ(v.zout, 1) << "the design fits the canvas at 1:1";

    // Keys in turn, the pointer on the design's middle; a key that changes nothing traces
    // nothing, and the next key's view shows that it did not.
    struct Step {
        const char *key;
        int zin, zout; // the view after it; 0 when nothing changes
    };
    std::vector<Step> steps = {{"F9", 1, 2}, {"F9", 1, 3}, {"F9", 1, 4}, {"F9", 0, 0}, {"F10", 1, 3},
                               {"F10", 1, 2}, {"F10", 1, 1}};
    for (int zin = 2; zin <= 16; zin++)
        steps.push_back({"F10", zin, 1});
    steps.insert(steps.end(), {{"F10", 0, 0}, {"F9", 15, 1}, {"F8", 1, 1}, {"F9", 1, 2}, {"F8", 1, 1}});
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE("key " + std::to_string(++n) + " " + s.key);
        const int px = m.wx + m.cx + int((design_w / 2 - int64_t(v.ox)) * v.zin / v.zout);
        const int py = m.wy + m.cy + int((design_h / 2 - int64_t(v.oy)) * v.zin / v.zout);
        snap(display, "key " + std::to_string(px) + " " + std::to_string(py) + " " + s.key);
        if (!s.zin)
            continue;
        ASSERT_TRUE(read_view(out, &v));
        EXPECT_EQ(v.zin, s.zin);
        EXPECT_EQ(v.zout, s.zout);
        const std::string at = "view " + std::to_string(v.zin) + " " + std::to_string(v.zout) + " " +
                               std::to_string(v.ox) + " " + std::to_string(v.oy);
        EXPECT_GE(seen(v.ox, design_w, m.cw, v), std::min<int64_t>(int64_t(design_w) * v.zin / v.zout, m.cw - 100))
            << at;
        EXPECT_GE(seen(v.oy, design_h, m.ch, v), std::min<int64_t>(int64_t(design_h) * v.zin / v.zout, m.ch - 100))
            << at;
        EXPECT_EQ(view_canvas_mismatches(display, dir, m.wx + m.cx, m.wy + m.cy, m.cw, m.ch, v, design_w, design_h), 0) << at;
    }
    app.stop();
    close(out);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
