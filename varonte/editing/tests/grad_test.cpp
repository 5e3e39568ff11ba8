// Gradients: the values of every kind against their formulas, dithered rounding, inks of
// grey and layered designs, protected colours, apply and undo, the preview; and the
// gradient tool driven headless by injected pointer, key and option-row input.
#include "libs/xw/tests/xw_fixture.h"
#include "varonte/document/tests/layer_fixture.h"
#include "varonte/document/palette.h"
#include "varonte/document/undo.h"
#include "varonte/editing/brush.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/geom.h"
#include "varonte/editing/grad.h"
#include "varonte/editing/poly.h"
#include "varonte/shell/input.h"
#include "varonte/shell/tests/canvas_fixture.h"
#include "libs/base/prru_records.h"
#include "varonte/editing/stroke_point.h"
#include "varonte/shell/view_render.h"
#include <cmath>

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CanvasEnv);

// The state of the tool each time it asks for the next event.
struct Seen {
    int n, selected, kind;
    std::vector<StrokePoint> firsts, lasts;
};
static std::vector<Seen> seen;
// The tool fetches its input through this function, so each call marks a moment between two
// events: the snapshot shows the state left by the event before. When the queue runs dry the idle
// hook supplies EV_SENTINEL, turned here into 1030, and tests that queue neither apply nor close
// depend on that to get out of the tool.
int input_next_event()
{
    Seen s{grad.n, grad.selected, grad_settings.kind, {}, {}};
    for (int k = 0; k < grad.n; k++) {
        s.firsts.push_back(grad.stops[k].points[0]);
        s.lasts.push_back(grad.stops[k].points[grad.stops[k].count - 1]);
    }
    seen.push_back(s);
    int t = XwNextEvent(0);
    return t == EV_SENTINEL ? 1030 : input_global_keys();
}

namespace {

std::vector<uint32_t> pixels()
{
    const Document &d = cur_doc;
    std::vector<uint32_t> v(size_t(d.width) * size_t(d.height));
    for (int r = 0; r < d.height; r++)
        line_get(v.data() + size_t(r) * size_t(d.width), r, 0, d.width);
    return v;
}

// Index i shows grey 255 - i, so a higher index is darker and 255 is black. The pattern only uses
// 0 to 199, for example 150 at (100, 50), so an index of 255 found later can only have been
// painted. The undo history is reset last, which lets a test count its steps from zero.
void make_grey(int w, int h)
{
    make_doc(w, h, 256);
    cur_doc.image_mode = MODE_GREY;
    for (int i = 0; i < 256; i++)
        cur_doc.palette[i] = PaletteEntry{uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i), 0};
    std::vector<uint32_t> line(static_cast<size_t>(w));
    for (int r = 0; r < h; r++) {
        for (int x = 0; x < w; x++)
            line[size_t(x)] = uint32_t((x + r) % 200);
        line_put(line.data(), r, 0, w);
    }
    undo_reset();
}

std::vector<StrokePoint> rect(int x0, int y0, int x1, int y1)
{
    return {{x0, y0, 1, 0}, {x1, y0, 1, 0}, {x1, y1, 1, 0}, {x0, y1, 1, 0}};
}

// The value is a grey level, and the ink is 255 minus it. A failed assertion in this helper leaves
// the helper but not the test calling it.
void stop(int x, int y, float v)
{
    StrokePoint p{x, y, 1, 0};
    ASSERT_GE(grad_add_stop(&p, 1, v), 0);
}

class GradTest : public CanvasTest {
  protected:
    void SetUp() override
    {
        grad_settings = GradSettings{};
        grad_free_stops();
        make_grey(200, 100);
        canvas(200, 100);
        grad.poly = rect(0, 0, 199, 99);
        grad.flags = SHAPE_CLOSED | SHAPE_FILLED;
        poly_simplify(grad.poly.data(), int(grad.poly.size()));
        grad_noise_table(256);
    }
    void TearDown() override
    {
        // Stops are freed while grad still lists them; the fresh state assigned next knows of
        // none.
        grad_free_stops();
        grad = GradState{};
        grad_settings = GradSettings{};
        CanvasTest::TearDown();
    }
    // To be called after the stops, kind and gamma are set and before grad_value; each case below
    // calls it again once it has changed them.
    void tables() { grad_tables(grad.poly.data(), int(grad.poly.size())); }
};

TEST_F(GradTest, ValuesFollowTheFormulaOfEveryKind)
{
    // Linear, gamma 1: a straight ramp from stop 0 to stop 1.
    stop(20, 50, 0);
    stop(180, 50, 255);
    tables();
    // Only the position along the line from stop to stop counts: f = 0.25 is x = 60 with value
    // 63.75, even at y = 30. One pixel is worth 255 / 160, about 1.6, which is the tolerance.
    for (double f : {0.0, 0.25, 0.5, 1.0})
        EXPECT_NEAR(grad_value(20 + int(160 * f), 30), 255 * f, 1.6) << f;
    EXPECT_NEAR(grad_value(5, 50), 0, 1e-9);
    EXPECT_NEAR(grad_value(195, 70), 255, 1.6);

    // Radial, gamma 0.5: the plain distance ratio; outside the radius stop 1's value.
    grad_free_stops();
    grad_settings.kind = GRAD_RADIAL;
    grad_settings.gamma = 0.5;
    stop(100, 50, 20);
    stop(140, 50, 220);
    tables();
    // The second stop sets the radius, 40 here: a distance of 10 gives 20 + 200 * 10 / 40 = 70.
    // The point (130, 80) below is about 42 away and so already outside.
    for (int d : {0, 10, 25, 39})
        EXPECT_NEAR(grad_value(100, 50 + d), 20 + 200.0 * d / 40, 1e-3) << d;
    EXPECT_NEAR(grad_value(100 + 30, 50 + 30), 220, 1e-6);
    EXPECT_NEAR(grad_value(0, 0), 220, 1e-6);

    // Points: inverse-distance weights (d2 + 0.1)^-gamma.
    grad_free_stops();
    grad_settings.kind = GRAD_POINTS;
    grad_settings.gamma = 1.5;
    const int sx[3] = {10, 150, 90}, sy[3] = {10, 20, 90};
    const float sv[3] = {0, 255, 100};
    for (int k = 0; k < 3; k++)
        stop(sx[k], sy[k], sv[k]);
    tables();
    // The added 0.1 keeps the weight finite on a stop itself: at (10, 10) the first weight is
    // 0.1^-1.5, about 32, and far outweighs the others.
    for (auto [x, y] : {std::pair{10, 10}, {50, 60}, {120, 30}, {199, 99}}) {
        double sw = 0, s = 0;
        for (int k = 0; k < 3; k++) {
            double d2 = double(x - sx[k]) * (x - sx[k]) + double(y - sy[k]) * (y - sy[k]);
            double w = std::pow(d2 + 0.1, -1.5);
            sw += w;
            s += w * sv[k];
        }
        EXPECT_NEAR(grad_value(x, y), s / sw, 1e-6) << x << "," << y;
    }

    // Paths: the same weights over the distance to each polyline.
    grad_free_stops();
    grad_settings.kind = GRAD_PATHS;
    grad_settings.gamma = 1;
    const StrokePoint path[3] = {{20, 20, 1, 0}, {100, 20, 1, 0}, {100, 80, 1, 0}};
    ASSERT_GE(grad_add_stop(path, 3, 200), 0);
    stop(180, 90, 40);
    tables();
    for (auto [x, y] : {std::pair{60, 40}, {150, 50}, {110, 10}}) {
        double d0 = double(geom_polyline_dist2(path, 3, x, y));
        double d1 = double(x - 180) * (x - 180) + double(y - 90) * (y - 90);
        double w0 = 1 / (d0 + 0.1), w1 = 1 / (d1 + 0.1);
        EXPECT_NEAR(grad_value(x, y), (w0 * 200 + w1 * 40) / (w0 + w1), 1e-6) << x << "," << y;
    }

    // Shape: by the distance to the outline, stop 0's value at the outline; the values
    // swap when stop 1 lies nearer to the outline.
    for (bool swapped : {false, true}) {
        grad_free_stops();
        grad_settings.kind = GRAD_SHAPE;
        grad_settings.gamma = 1;
        if (swapped) {
            stop(100, 50, 30);
            stop(100, 10, 230);
        } else {
            stop(100, 10, 230);
            stop(100, 50, 30);
        }
        tables();
        // S is the squared distance between the stops, 40 apart. At y = 5, t is 25.1 / 1600, about
        // 0.016, and the value stays near 227; at y = 45, 2025 exceeds S, so t is held at 1 and
        // the value is 30.
        const double S = 40.0 * 40.0;
        for (int y : {0, 5, 20, 45}) {
            double d2 = double(y) * y; // the top edge is nearest
            double t = std::min(S, d2 + 0.1) / S;
            EXPECT_NEAR(grad_value(100, y), (1 - t) * 230 + t * 30, 1e-4) << y << " " << swapped;
        }
    }
}

TEST_F(GradTest, DitherModesAndNoiseTable)
{
    grad_noise_table(256);
    ASSERT_EQ(grad.noise.size(), 256u);
    EXPECT_EQ(grad.noise[0], 3);
    EXPECT_EQ(grad.noise[128], 18);
    EXPECT_EQ(grad.noise[255], 3);

    grad_settings.dither = 0;
    EXPECT_EQ(poly_dither_round(127.5), 128);
    EXPECT_EQ(poly_dither_round(10.2), 10);

    // A fixed seed makes the counts below the same on each run. Mode 1 rounds up with the fraction
    // as its chance: 127.5 splits evenly, and 40.25 becomes 41 about one time in four, 2500 of
    // 10000.
    sys_srandom(3);
    grad_settings.dither = 1;
    int low = 0, high = 0;
    for (int i = 0; i < 100000; i++) {
        int r = poly_dither_round(127.5);
        low += r == 127;
        high += r == 128;
    }
    EXPECT_EQ(low + high, 100000);
    EXPECT_NEAR(low, 50000, 1000);
    int ups = 0;
    for (int i = 0; i < 10000; i++)
        ups += poly_dither_round(40.25) == 41;
    EXPECT_NEAR(ups, 2500, 300);

    for (int mode = 2; mode <= 9; mode++) {
        grad_settings.dither = mode;
        bool moved = false;
        for (double x : {0.0, 3.5, 64.0, 128.0, 200.7, 255.0}) {
            const int a = grad.noise[size_t(std::min(int(x), 255))];
            // Modes 2 to 4 spread by the noise entry at x: mode 2 at 128 reaches 18 * 1 * 2 = 36.
            // Modes 5 to 9 have a bound that does not depend on x, from 32 for mode 5 up to 96 for
            // mode 9.
            const int bound = mode <= 4 ? a * (mode - 1) * 2 : (mode - 3) * 16;
            for (int i = 0; i < 500; i++) {
                int r = poly_dither_round(x);
                ASSERT_GE(r, 0) << mode << " " << x;
                ASSERT_GE(r, int(std::floor(x - bound))) << mode << " " << x;
                ASSERT_LE(r, int(std::floor(x + bound))) << mode << " " << x;
                moved |= r != int(x);
            }
        }
        EXPECT_TRUE(moved) << mode;
    }
}

TEST_F(GradTest, InksOfGreyAndLayeredDesigns)
{
    // Grey, screen operator, full ink: every index becomes 255.
    grad_settings.op = 7;
    // The second argument is a grey level and the ink its complement: 0 is full ink, 255, and the
    // 255 - 90 further down is an ink of 90.
    for (uint32_t old : {0u, 17u, 128u, 255u})
        EXPECT_EQ(grad_ink_index(old, 0, 0), 255u) << old;
    grad_settings.op = 1;
    EXPECT_EQ(grad_ink_index(40, 255 - 90, 0), 90u); // copy: the ink's amount

    // Layered: operator 1 clears the unselected layers, operator 0 keeps them.
    std::mt19937 rng(5);
    make_layered(rng, 4, 16, 2, 8);
    for (int i = 0; i < 4; i++)
        layer_sel.selected[i] = i == 1;
    layer_sel.paint_level[1] = 255;
    // The combination has a tone on layers 2 and 3 and none on the selected layer 1, so the result
    // shows both what was added to layer 1 and what was kept elsewhere.
    std::vector<uint8_t> row(LAYER_MAX, 0);
    row[2] = 1;
    row[3] = uint8_t(cur_doc.layers[3].tones - 1);
    int old = layer_find_or_add_combo(row.data());
    ASSERT_GE(old, 0);
    grad_settings.dither = 0;
    for (int op : {0, 1}) {
        grad_settings.op = op;
        uint32_t idx = grad_ink_index(uint32_t(old), 0, 0);
        std::vector<uint8_t> got = row_of(int(idx));
        EXPECT_EQ(got[2], op == 1 ? 0 : 1) << op;
        EXPECT_EQ(got[3], op == 1 ? 0 : row[3]) << op;
        EXPECT_GT(got[1], 0) << op; // full ink on the selected layer
    }
    layer_free_all();
}

TEST_F(GradTest, ApplyIsOneUndoStepAndKeepsProtectedColours)
{
    grad_settings.kind = GRAD_RADIAL;
    grad_settings.dither = 0;
    stop(100, 50, 0);
    stop(100, 90, 255);
    const std::vector<uint32_t> before = pixels();
    // Index 7 is protected for the first apply only; the mark is cleared straight after it, so the
    // rest of the test runs without protected colours.
    cur_doc.selection->selection[7] = 1;
    ASSERT_EQ(grad_apply(), 1);
    cur_doc.selection->selection[7] = 0;
    const std::vector<uint32_t> after = pixels();
    EXPECT_EQ(undo_counts[UNDO_STACK], 1);
    int changed = 0;
    for (size_t i = 0; i < before.size(); i++) {
        if (before[i] == 7) {
            EXPECT_EQ(after[i], 7u) << i;
        }
        changed += before[i] != after[i];
    }
    // The circle covers about 5000 pixels, so passing 10000 shows that the area outside the radius
    // is painted as well, with the value of stop 1.
    EXPECT_GT(changed, 10000);
    EXPECT_EQ(after[50 * 200 + 100], 255u); // full ink at stop 0
    EXPECT_EQ(after[0], 0u);                // no ink beyond the radius
    undo_revert_step();
    EXPECT_EQ(pixels(), before);

    // Stops 0 and 1 at one point: nothing to apply.
    grad_free_stops();
    stop(60, 60, 0);
    stop(60, 60, 255);
    EXPECT_TRUE(grad_degenerate(grad.stops));
    EXPECT_EQ(grad_apply(), 0);
    EXPECT_EQ(pixels(), before);
}

TEST_F(GradTest, PreviewMatchesTheImageAndRepeats)
{
    canvas(200, 100);
    // index holds the design index of each canvas cell, with a row stride of view_canvas_w; the
    // preview takes the old colours from it, so it has to be filled first.
    for (int y = 0; y < 100; y++)
        line_get(reinterpret_cast<uint32_t *>(index) + size_t(y) * size_t(view_canvas_w), y, 0, 200);
    overlay_stack(OVERLAY_PUSH);
    grad_settings.kind = GRAD_RADIAL;
    grad_settings.gamma = 0.5;
    grad_settings.dither = 0;
    stop(100, 50, 0);
    stop(130, 50, 200);
    grad_preview();
    // Outside the radius: stop 1's value, grey 255 - q with q = 255 - 200.
    EXPECT_EQ(px(5, 5), 0xC8C8C8u);
    EXPECT_EQ(px(100, 50), 0x000000u);
    EXPECT_EQ(px(100, 65), uint32_t(std::lround(100.0)) * 0x010101u);

    // Dithered previews repeat exactly; coincident stops leave the canvas as it was.
    grad_settings.dither = 1;
    // Random dither would differ between two calls unless the preview starts its random sequence
    // afresh; equal canvases show that it does.
    grad_preview();
    std::vector<uint32_t> first(top(), top() + size_t(view_canvas_w) * size_t(view_canvas_h));
    grad_preview();
    EXPECT_TRUE(std::equal(first.begin(), first.end(), top()));
    // Both stops now coincide. The earlier previews painted (5, 5), so finding the pattern again
    // shows that a preview starts from the untouched canvas and not from the last picture.
    grad.stops[1].points[0] = grad.stops[0].points[0];
    grad_preview();
    EXPECT_EQ(px(5, 5), pattern(5, 5));
}

// At every zoom each cell is coloured from the design pixel it shows: protected colours keep
// their display colour, cells off the design stay as they were, the others take the ink of
// stop 1 (every cell lies beyond the radius), over the whole cell.
TEST_F(GradTest, PreviewReadsEachCellAtEveryZoom)
{
    grad_settings.kind = GRAD_RADIAL;
    grad_settings.dither = 0;
    stop(-60, -60, 0);
    stop(-56, -60, 200);
    for (int v = 0; v < 200; v += 3)
        cur_doc.selection->selection[v] = 1;
    const int W = 150, H = 96, dw = 200, dh = 100;
    struct Zoom {
        int zin, zout;
    };
    for (Zoom zm : {Zoom{1, 2}, Zoom{1, 1}, Zoom{2, 1}, Zoom{3, 1}}) {
        SCOPED_TRACE("zoom in " + std::to_string(zm.zin) + " out " + std::to_string(zm.zout));
        canvas(W, H, zm.zin, zm.zout);
        const int cols = W / zm.zin, rows = H / zm.zin;
        // -1 marks a cell off the design. Zoomed out by 2, 150 columns would show 300 pixels, so
        // those from column 100 on stay at -1. Rows are W entries apart even when zoomed in, where
        // fewer cells are used.
        std::fill(index, index + W * H, -1);
        for (int r = 0; r < rows; r++)
            for (int x = 0; x < cols && x * zm.zout < dw; x++)
                if (r * zm.zout < dh)
                    line_get(reinterpret_cast<uint32_t *>(index) + r * W + x, r * zm.zout, x * zm.zout, 1);
        overlay_stack(OVERLAY_PUSH);
        grad_preview();
        int painted = 0;
        for (int r = 1; r < rows; r++)
            for (int x = 1; x < cols; x++) {
                const int ix = x * zm.zout, iy = r * zm.zout;
                // Skips cells that contain the last column or row, where the outline is drawn; row
                // and column 0 are left out by the loop starts. Zoomed out by 2, cell 99 covers
                // pixels 198 and 199 and so is skipped.
                if ((ix <= dw - 1 && dw - 1 < ix + zm.zout) || (iy <= dh - 1 && dh - 1 < iy + zm.zout))
                    continue; // the shape's outline
                const int32_t idx = index[r * W + x];
                for (int j = 0; j < zm.zin; j++)
                    for (int i = 0; i < zm.zin; i++) {
                        const int px_x = x * zm.zin + i, px_y = r * zm.zin + j;
                        uint32_t want = pattern(px_x, px_y);
                        if (idx >= 0 && cur_doc.selection->selection[idx])
                            want = cur_doc.display_table[idx] & 0xFFFFFF;
                        else if (idx >= 0)
                            want = grad_ink_rgb(uint32_t(idx), 200, x);
                        ASSERT_EQ(px(px_x, px_y), want) << "cell " << x << "," << r;
                        painted += idx >= 0;
                    }
            }
        EXPECT_GT(painted, W * H / 4);
    }
    memset(cur_doc.selection->selection, 0, 200);
}

// ---- the tool --------------------------------------------------------------------------------

class GradToolTest : public GradTest {
  protected:
    void SetUp() override
    {
        GradTest::SetUp();
        make_grey(300, 200);
        canvas(300, 200);
        // With the hook set, an empty queue yields the sentinel and not an endless wait. The
        // pointer is then put to rest and seen emptied, so that the record starts with the tool's
        // own first request.
        dpy_headless_set_idle(xw_idle_sentinel);
        rest_at(5, 5);
        seen.clear();
        shape = rect(10, 10, 290, 190);
    }
    void TearDown() override
    {
        dpy_headless_set_idle(nullptr);
        XwFlushEvents(0, 0);
        GradTest::TearDown();
    }
    std::vector<StrokePoint> shape;
    void run() { grad_tool(shape.data(), int(shape.size()), SHAPE_CLOSED | SHAPE_FILLED); }
    void move_to(int x, int y)
    {
        int sx, sy;
        screen_of(x, y, &sx, &sy);
        dpy_headless_mouse_move(sx, sy);
    }
    void click(int x, int y)
    {
        move_to(x, y);
        dpy_headless_button(1, 1);
        dpy_headless_button(1, 0);
    }
    void drag(int x0, int y0, int x1, int y1)
    {
        move_to(x0, y0);
        dpy_headless_button(1, 1);
        move_to(x1, y1);
        dpy_headless_button(1, 0);
    }
    void rest_at(int x, int y)
    {
        move_to(x, y);
        XwFlushEvents(0, 1);
        XwFlushEvents();
        pointer_at(x, y);
    }
    void key(int vk)
    {
        dpy_headless_key(vk, 1);
        dpy_headless_key(vk, 0);
    }
    void option(int id, int value) { XwPostEvent(ui_state.main_window, EV_TOOLBARSELECT, id, value, 0); }
};

TEST_F(GradToolTest, KindChangeDropsStopsAndApplyIsOneStep)
{
    click(50, 50);
    click(150, 60);
    option(187, 1);
    click(100, 100);
    click(200, 100);
    option(185, 0); // apply
    const std::vector<uint32_t> before = pixels();
    run();
    ASSERT_GE(seen.size(), 5u);
    int most = 0;
    bool dropped = false;
    for (const Seen &s : seen) {
        most = std::max(most, s.n);
        // The change of kind has to show as zero stops after two were placed. Were the old stops
        // kept, the next two clicks would bring most to 4.
        dropped |= most == 2 && s.n == 0 && s.kind == 1;
    }
    EXPECT_EQ(most, 2);
    EXPECT_TRUE(dropped);
    EXPECT_EQ(seen.back().n, 0); // freed after apply
    EXPECT_EQ(undo_counts[UNDO_STACK], 1);
    EXPECT_NE(pixels(), before);
    undo_revert_step();
    EXPECT_EQ(pixels(), before);
}

TEST_F(GradToolTest, CloseWithoutApplyLeavesTheDesign)
{
    const std::vector<uint32_t> before = pixels();
    std::vector<PaletteEntry> pal(cur_doc.palette, cur_doc.palette + 256);
    click(50, 50);
    click(250, 150);
    option(186, 0);
    run();
    EXPECT_EQ(seen.back().n, 2);
    EXPECT_EQ(pixels(), before);
    EXPECT_EQ(memcmp(pal.data(), cur_doc.palette, 256 * sizeof(PaletteEntry)), 0);
    EXPECT_EQ(undo_counts[UNDO_STACK], 0);
    EXPECT_EQ(grad.n, 0);
}

TEST_F(GradToolTest, DragSnapAndTab)
{
    option(332, 0); // preview off: markers only
    click(100, 100);
    click(150, 60);
    drag(151, 61, 154, 63); // below 6 pixels: only selects
    // Pressing near stop 1 takes hold of it instead of adding a third. The stop lands on the
    // release point (171, 80), not 20 pixels from where it was.
    drag(151, 60, 171, 80); // moves stop 1
    // Shift: a new stop at a multiple of 15 degrees from the last one, at the clicked distance.
    dpy_headless_key(DPY_VK_SHIFT, 1);
    // From (171, 80) to (240, 95) is about 12 degrees and 70.6 long; the stop lands at 15 degrees
    // and the same length, near (239, 98).
    click(240, 95);
    dpy_headless_key(DPY_VK_SHIFT, 0);
    key(DPY_VK_TAB);
    key(DPY_VK_TAB);
    key(DPY_VK_TAB);
    key(DPY_VK_TAB);
    run();
    std::vector<int> sel;
    const Seen *after_small = nullptr, *after_move = nullptr;
    for (size_t i = 0; i < seen.size(); i++) {
        const Seen &s = seen[i];
        if (s.n == 2 && s.selected == 1 && !after_small)
            after_small = &s;
        if (s.n == 2 && s.selected == 1 && s.firsts[1].x != 150)
            after_move = &s;
        // Records only changes of selection. The third stop leaves stop 1 selected, and four
        // presses of Tab go 2, 0, 1, 2, wrapping after the last stop.
        if (s.n == 3 && (sel.empty() || sel.back() != s.selected))
            sel.push_back(s.selected);
    }
    ASSERT_NE(after_small, nullptr);
    EXPECT_EQ(after_small->firsts[1].x, 150);
    EXPECT_EQ(after_small->firsts[1].y, 60);
    ASSERT_NE(after_move, nullptr);
    EXPECT_EQ(after_move->firsts[1].x, 171);
    EXPECT_EQ(after_move->firsts[1].y, 80);
    const Seen &last = seen.back();
    ASSERT_EQ(last.n, 3);
    const int dx = last.firsts[2].x - 171, dy = last.firsts[2].y - 80;
    double angle = std::atan2(dy, dx) * 180 / M_PI;
    EXPECT_NEAR(std::remainder(angle, 15.0), 0, 1.0) << angle;
    EXPECT_NEAR(std::hypot(dx, dy), std::hypot(240 - 171, 95 - 80), 1.5);
    EXPECT_EQ(sel, (std::vector<int>{1, 2, 0, 1, 2}));
}

TEST_F(GradToolTest, TabWithOneStopAndTheSixtySixthStop)
{
    option(332, 0);
    click(290, 195);
    key(DPY_VK_TAB);
    // The grid puts stops at least 21 pixels apart, so that no click takes hold of an earlier one.
    // With the first click this makes 66, and a single beep means that only one was refused.
    for (int k = 1; k < 66; k++)
        click(20 + (k % 13) * 21, 20 + (k / 13) * 30);
    const int beeps = dpy_headless_beeps();
    run();
    for (const Seen &s : seen)
        if (s.n == 1) {
            EXPECT_EQ(s.selected, -1);
        }
    EXPECT_EQ(seen.back().n, GRAD_MAX_STOPS);
    EXPECT_EQ(dpy_headless_beeps(), beeps + 1);
}

} // namespace

namespace {

TEST_F(GradToolTest, PathStopsStopAtTheirCapacity)
{
    option(187, 3);
    option(332, 0);
    // A freehand path of more points than a path holds, then one click more.
    std::vector<StrokePoint> walk;
    // Rows of 94 points run back and forth, 3 pixels apart, so each move is short. Whole rows are
    // added until the limit plus 20 is reached: 43 rows, 4042 points, the last at y = 136.
    for (int y = 10; walk.size() < GRAD_PATH_POINTS + 20; y += 3)
        for (int i = 0; i < 94; i++)
            walk.push_back({(y / 3) % 2 ? 290 - 3 * i : 10 + 3 * i, y, 1, 0});
    move_to(walk[0].x, walk[0].y);
    dpy_headless_button(1, 1);
    for (size_t i = 1; i < walk.size(); i++)
        move_to(walk[i].x, walk[i].y);
    dpy_headless_button(1, 0);
    click(150, 190);
    move_to(150, 195);
    dpy_headless_char(' ');
    const int beeps = dpy_headless_beeps();
    run();
    EXPECT_EQ(dpy_headless_beeps(), beeps + 1);
    ASSERT_EQ(seen.back().n, 1);
    EXPECT_EQ(grad_settings.kind, GRAD_PATHS);
    // The kept points end within the first 4,000 of the walk.
    EXPECT_EQ(seen.back().firsts[0].x, walk[0].x);
    // The last point that fits lies in the row at y = 136, so the path may end at 133 or 136; the
    // extra click at y = 190 would show here if it had been added.
    EXPECT_LE(seen.back().lasts[0].y, walk[GRAD_PATH_POINTS - 1].y);
    EXPECT_GE(seen.back().lasts[0].y, walk[GRAD_PATH_POINTS - 1].y - 3);
}

} // namespace
