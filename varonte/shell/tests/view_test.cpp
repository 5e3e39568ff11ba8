// Canvas view geometry: mapping and grid snap, clamps, zoom keys, the page walk, the
// repeat wrap against a tile model, ruler marks, the repeat frame and the pivot marker.
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/shell/app.h"
#include "varonte/shell/view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

// Scripted events of the zoom box: type and pointer.
namespace {
struct ScriptedEvent {
    int type, x, y;
};
std::deque<ScriptedEvent> script;
} // namespace

int input_next_event()
{
    if (script.empty())
        return EV_CANCEL;
    ScriptedEvent e = script.front();
    script.pop_front();
    XwCurrentEvent.type = e.type;
    XwCurrentEvent.x = e.x;
    XwCurrentEvent.y = e.y;
    return e.type;
}

namespace {

class ViewEnv : public ::testing::Environment {
  public:
    void SetUp() override
    {
        setenv("VARONTE_DISPLAY", "headless", 1);
        dpy_headless_set_screen(1280, 1024);
        XwInit("viewtest", "", XW_INIT_NOREG);
    }
};
[[maybe_unused]] auto *env = ::testing::AddGlobalTestEnvironment(new ViewEnv);

SelectionRecord sel;

// A design of w x h (no raster: the geometry reads only the header) on a canvas of
// cw x ch at 1:1 with the origin at 0, 0.
void setup(int w, int h, int cw = 1000, int ch = 800)
{
    cur_doc = Document{};
    cur_doc.width = w;
    cur_doc.height = h;
    cur_doc.x_res = cur_doc.y_res = 10;
    memset(static_cast<void *>(&sel), 0, sizeof sel);
    cur_doc.selection = &sel;
    memset(static_cast<void *>(&ui_state), 0, sizeof ui_state);
    ui_state.zoom_in = ui_state.zoom_out = 1;
    ui_state.panes_across = ui_state.panes_down = 1;
    view_canvas_w = cw;
    view_canvas_h = ch;
    view_update_limits();
    ui_state.origin_x = ui_state.origin_y = 0; // the tests' own place, not the clamp's
    XwCurrentEvent = XwEvent{};
    script.clear();
}

struct Teardown {
    ~Teardown() { cur_doc.selection = nullptr; }
};

void pointer(int x, int y, int state = 0)
{
    XwCurrentEvent.x = x;
    XwCurrentEvent.y = y;
    XwCurrentEvent.state = state;
}

int image_x(int x)
{
    int y = 0;
    view_to_image(&x, &y);
    return x;
}

} // namespace

TEST(ViewMapping, CanvasToImageAndBack)
{
    Teardown t;
    setup(5000, 5000);
    struct Case {
        int zin, zout, origin, canvas, image;
    };
    for (Case c : {Case{1, 1, 0, 7, 7}, Case{1, 1, -50, 7, -43}, Case{4, 1, 10, 7, 11}, Case{4, 1, 10, -7, 9},
                   Case{1, 3, 100, 7, 121}, Case{1, 3, 100, -7, 79}, Case{16, 1, -3, 31, -2}}) {
        SCOPED_TRACE(testing::Message() << c.zin << ":" << c.zout << " origin " << c.origin << " x " << c.canvas);
        ui_state.zoom_in = c.zin;
        ui_state.zoom_out = c.zout;
        ui_state.origin_x = ui_state.origin_y = c.origin;
        int x = c.canvas, y = c.canvas;
        view_to_image(&x, &y);
        EXPECT_EQ(x, c.image);
        EXPECT_EQ(y, c.image);
    }
    // Image -> canvas gives the first canvas pixel of a cell at zoom in, and the cell of a
    // block at zoom out; mapping back lands in the same image pixel (zoom in) or block.
    for (int zin : {1, 2, 5, 16})
        for (int zout : {1, 2, 7}) {
            if (zin > 1 && zout > 1)
                continue;
            ui_state.zoom_in = zin;
            ui_state.zoom_out = zout;
            ui_state.origin_x = ui_state.origin_y = 40;
            for (int p = 40; p < 300; p += 13) {
                int x = p, y = p;
                view_from_image(&x, &y);
                EXPECT_EQ(x, (p - 40) * zin / zout);
                view_to_image_nowrap(&x, &y);
                EXPECT_EQ(x, p - (p - 40) % zout) << zin << ":" << zout << " " << p;
            }
        }
}

TEST(ViewMapping, GridSnapGoesToTheNearestLineEvenLeftOfTheOrigin)
{
    Teardown t;
    setup(500, 500);
    sel.grid_flags = 1;
    struct Case {
        int v, origin, step, snapped;
    };
    for (Case c : {Case{7, 3, 10, 3}, Case{8, 3, 10, 13}, Case{13, 3, 10, 13}, Case{17, 3, 10, 13},
                   Case{-4, 3, 10, -7}, Case{-2, 3, 10, 3}, Case{-12, 3, 10, -7}, Case{-13, 3, 10, -17},
                   Case{5, -27, 10, 3}, Case{9, 0, 4, 8}, Case{10, 0, 4, 12}, Case{7, 5, 0, 7}, Case{7, 5, -4, 7}}) {
        SCOPED_TRACE(testing::Message() << c.v << " origin " << c.origin << " step " << c.step);
        sel.grid_origin_x = sel.grid_origin_y = c.origin;
        sel.grid_step_x = sel.grid_step_y = c.step;
        int x = c.v, y = c.v;
        view_to_image(&x, &y);
        EXPECT_EQ(x, c.snapped);
        EXPECT_EQ(y, c.snapped);
        x = y = c.v;
        view_to_image_nowrap(&x, &y);
        EXPECT_EQ(x, c.v);
    }
    // Snap off: no change; a step on one axis only snaps that axis.
    sel.grid_step_x = 10;
    sel.grid_step_y = 0;
    sel.grid_origin_x = sel.grid_origin_y = 0;
    int x = 7, y = 7;
    view_to_image(&x, &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 7);
    sel.grid_flags = 2;
    EXPECT_EQ(image_x(7), 7);
    // Extreme values neither overflow nor trap.
    sel.grid_flags = 1;
    sel.grid_step_x = INT32_MAX;
    sel.grid_origin_x = INT32_MIN;
    image_x(INT32_MAX / 2);
}

TEST(ViewClamps, CentreMarginsAndPanes)
{
    struct Case {
        int origin, view, pane, zin, zout, expect;
    };
    for (Case c : {
             Case{0, 300, 1000, 1, 1, -350},          // a narrow image is centred
             Case{500, 300, 1000, 1, 1, -350},
             Case{0, 300, 1000, 2, 1, -100},          // 600 on the screen: (600 - 1000) / 2 / 2
             Case{0, 3000, 1000, 1, 4, -500},         // 750 on the screen
             Case{-10000000, 3000, 1000, 1, 1, -50},  // Home: 50 pixels of margin at the left
             Case{-10000000, 3000, 1000, 2, 1, -25},
             Case{-10000000, 30000, 1000, 1, 4, -200},
             Case{10000000, 3000, 1000, 1, 1, 2050},  // End: 50 pixels at the right
             Case{2500, 3000, 1000, 1, 1, 2050},
             Case{2050, 3000, 1000, 1, 1, 2050},
             Case{1000, 3000, 1000, 1, 1, 1000},      // inside: unchanged
             Case{-20, 3000, 1000, 1, 1, -20},
         }) {
        SCOPED_TRACE(testing::Message() << c.origin << " view " << c.view << " pane " << c.pane << " " << c.zin
                                        << ":" << c.zout);
        EXPECT_EQ(view_clamp_axis(c.origin, c.view, c.pane, c.zin, c.zout), c.expect);
    }
    // The canvas split in panes clamps with the pane size.
    Teardown t;
    setup(3000, 3000, 2000, 800);
    ui_state.panes_across = 2;
    ui_state.origin_x = ui_state.origin_y = 10000000;
    view_set_zoom(0);
    EXPECT_EQ(ui_state.origin_x, 3000 - 1000 + 50);
    EXPECT_EQ(ui_state.origin_y, 3000 - 800 + 50);
    // After Home the origin is zout x -50 / zin unless the image is centred.
    ui_state.zoom_out = 3;
    EXPECT_EQ(view_set_zoom(KEY_HOME), 1);
    EXPECT_EQ(ui_state.origin_x, -150);
    EXPECT_EQ(ui_state.origin_y, -150);
}

TEST(ViewLimits, VisibleExtentAndScrollBars)
{
    Teardown t;
    setup(300, 3000);
    view_set_zoom(0); // centred across, 50 pixels of margin at the top
    int x, y, w, h;
    view_visible_extent(&x, &y, &w, &h);
    EXPECT_EQ(x, 350);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(h, 800);
    ui_state.zoom_in = 2;
    ui_state.origin_x = -100;
    ui_state.origin_y = 2900;
    view_visible_extent(&x, &y, &w, &h);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(w, 600);
    EXPECT_EQ(h, 200);
    ui_state.origin_x = 400; // the image lies left of the canvas
    view_visible_extent(&x, &y, &w, &h);
    EXPECT_EQ(w, 0);

    XwWin *main = XwCreateWindow(-7, 0, 0, 300, 200, nullptr);
    ui_state.hscroll = XwCreateScrollBar(main, 191, 0, 180, 280, 16, 0, 0, 10, 1, 100, 0);
    ui_state.vscroll = XwCreateScrollBar(main, 192, 280, 0, 16, 180, 0, 0, 10, 1, 100, 0);
    ui_state.zoom_in = 1;
    ui_state.zoom_out = 3;
    ui_state.origin_x = -150;
    ui_state.origin_y = 1200;
    view_update_scrollbars();
    EXPECT_EQ(XwGetValue(ui_state.hscroll), -50);
    EXPECT_EQ(XwGetValue(ui_state.vscroll), 400);
    // The canvas clip follows the visible extent; an image off the canvas clips everything.
    ui_state.canvas = XwCreateWindow(main, 0, 0, 250, 150, nullptr);
    ui_state.origin_x = -30;
    ui_state.origin_y = 100;
    view_clip_to_image(1);
    ASSERT_NE(ui_state.canvas->clip, nullptr);
    view_visible_extent(&x, &y, &w, &h);
    EXPECT_EQ(ui_state.canvas->clip->x, x);
    EXPECT_EQ(ui_state.canvas->clip->w, w);
    EXPECT_EQ(ui_state.canvas->clip->h, h);
    ui_state.origin_x = 1000;
    view_clip_to_image(1);
    ASSERT_NE(ui_state.canvas->clip, nullptr);
    EXPECT_LT(ui_state.canvas->clip->x + ui_state.canvas->clip->w, 0);
    view_clip_to_image(0);
    EXPECT_EQ(ui_state.canvas->clip, nullptr);
    XwDestroyWindow(main);
    ui_state.hscroll = ui_state.vscroll = nullptr;
    ui_state.canvas = nullptr;
}

TEST(ViewLimits, FitIsGuardedAndWide)
{
    Teardown t;
    setup(3000, 2000, 1000, 800);
    EXPECT_EQ(ui_state.fit_zoom_out, 4); // ceil(3000 / 900), ceil(2000 / 700)
    EXPECT_EQ(ui_state.view_w, 3000);
    // A view larger than a byte can hold: 120,000 pixels in a 500-pixel pane.
    setup(120000, 1000, 500, 500);
    EXPECT_EQ(ui_state.fit_zoom_out, 300);
    ui_state.zoom_out = 400;
    view_update_limits();
    EXPECT_EQ(ui_state.zoom_out, 303); // the widest the keys reach
    pointer(10, 10);
    while (view_set_zoom(KEY_F1 + 8)) {
    }
    EXPECT_EQ(ui_state.zoom_out, 303);
    // Panes of 100 pixels or less: one pixel of room, no division by zero.
    setup(1000, 1000, 400, 400);
    ui_state.panes_across = ui_state.panes_down = 8;
    EXPECT_EQ(view_update_limits(), 1000);
    // Repeat view: the repeat size.
    setup(100, 100);
    cur_doc.repeat_mode = 2;
    cur_doc.repeat_width = 900;
    cur_doc.repeat_height = 50;
    view_update_limits();
    EXPECT_EQ(ui_state.view_w, 900);
    EXPECT_EQ(ui_state.view_h, 50);
}

// The origin a design got while its size was still 0 (the top-left corner at the middle of
// the canvas): a small design is centred, a large one kept at its 50-pixel margin.
TEST(ViewLimits, ADesignSizedAfterItsOriginIsCentredOrClamped)
{
    Teardown t;
    struct Case {
        int w, h, x, y;
    };
    for (Case c : {Case{240, 160, (240 - 1000) / 2, (160 - 800) / 2}, Case{3000, 2000, -50, -50}}) {
        setup(0, 0);
        ui_state.origin_x = view_clamp_axis(0, 0, 1000, 1, 1);
        ui_state.origin_y = view_clamp_axis(0, 0, 800, 1, 1);
        ASSERT_EQ(ui_state.origin_x, -500);
        cur_doc.width = c.w;
        cur_doc.height = c.h;
        view_update_limits();
        EXPECT_EQ(ui_state.origin_x, c.x) << c.w;
        EXPECT_EQ(ui_state.origin_y, c.y) << c.w;
        // a scroll of the user's within the limits stays
        ui_state.origin_x = c.x + 7;
        view_update_limits();
        EXPECT_EQ(ui_state.origin_x, c.x + 7) << c.w;
    }
}

TEST(ViewZoom, KeysAboutThePointer)
{
    Teardown t;
    setup(3000, 2000);
    ui_state.origin_x = 100;
    ui_state.origin_y = 100;
    pointer(400, 300);
    EXPECT_EQ(view_set_zoom(KEY_F10), 1);
    EXPECT_EQ(ui_state.zoom_in, 2);
    EXPECT_EQ(ui_state.zoom_out, 1);
    EXPECT_EQ(image_x(400), 500);
    EXPECT_EQ(view_set_zoom(KEY_F1 + 8), 1);
    EXPECT_EQ(ui_state.zoom_in, 1);
    EXPECT_EQ(ui_state.origin_x, 100);
    // Zoom out up to fit + 3, then F9 does nothing.
    for (int k = 0; k < 10; k++)
        view_set_zoom(KEY_F1 + 8);
    EXPECT_EQ(ui_state.zoom_out, ui_state.fit_zoom_out + 3);
    EXPECT_EQ(view_set_zoom(KEY_F1 + 8), 0);
    // F10 with the pointer beyond the image does nothing.
    setup(300, 300);
    pointer(900, 100);
    view_set_zoom(0);
    int ox = ui_state.origin_x;
    EXPECT_EQ(view_set_zoom(KEY_F10), 0);
    EXPECT_EQ(ui_state.zoom_in, 1);
    EXPECT_EQ(ui_state.origin_x, ox);
    // Zoom in stops at 16.
    setup(3000, 2000);
    pointer(500, 400);
    for (int k = 0; k < 20; k++)
        view_set_zoom(KEY_F10);
    EXPECT_EQ(ui_state.zoom_in, 16);
}

TEST(ViewZoom, F9AndF10KeepTheImagePointUnderThePointer)
{
    Teardown t;
    std::mt19937 rng(5);
    setup(20000, 15000, 1200, 900);
    ui_state.origin_x = 8000;
    ui_state.origin_y = 6000;
    int checked = 0;
    for (int step = 0; step < 400; step++) {
        int px = int(rng() % 1200), py = int(rng() % 900);
        pointer(px, py);
        int ix = px, iy = py;
        view_to_image_nowrap(&ix, &iy);
        int key = rng() % 2 ? KEY_F10 : KEY_F1 + 8;
        int zi = ui_state.zoom_in, zo = ui_state.zoom_out;
        if (!view_set_zoom(key))
            continue;
        ASSERT_TRUE(ui_state.zoom_in == 1 || ui_state.zoom_out == 1);
        ASSERT_TRUE(ui_state.zoom_in != zi || ui_state.zoom_out != zo);
        // Unless the clamps moved the view, the same image point is under the pointer.
        int64_t ex = ix - int64_t(px) * ui_state.zoom_out / ui_state.zoom_in;
        if (view_clamp_axis(int(ex), 20000, 1200, ui_state.zoom_in, ui_state.zoom_out) != ex)
            continue;
        int64_t ey = iy - int64_t(py) * ui_state.zoom_out / ui_state.zoom_in;
        if (view_clamp_axis(int(ey), 15000, 900, ui_state.zoom_in, ui_state.zoom_out) != ey)
            continue;
        int jx = px, jy = py;
        view_to_image_nowrap(&jx, &jy);
        ASSERT_EQ(jx, ix) << "step " << step;
        ASSERT_EQ(jy, iy) << "step " << step;
        checked++;
    }
    EXPECT_GT(checked, 100);
}

TEST(ViewZoom, PlusHomeEndAndArrows)
{
    Teardown t;
    setup(50000, 40000);
    ui_state.origin_x = ui_state.origin_y = 1000;
    pointer(700, 600);
    EXPECT_EQ(view_set_zoom('+'), 1);
    EXPECT_EQ(ui_state.origin_x, 1700 - 500);
    EXPECT_EQ(ui_state.origin_y, 1600 - 400);
    view_set_zoom(KEY_HOME);
    EXPECT_EQ(ui_state.origin_x, -50);
    EXPECT_EQ(ui_state.origin_y, -50);
    view_set_zoom(KEY_END);
    EXPECT_EQ(ui_state.origin_x, 50000 - 950);
    EXPECT_EQ(ui_state.origin_y, 40000 - 750);
    // Arrows: zout x (pane / 16) / zin x 15, or x 2 with Scroll Lock.
    ui_state.origin_x = ui_state.origin_y = 5000;
    ui_state.zoom_out = 3;
    view_set_zoom(KEY_RIGHT);
    EXPECT_EQ(ui_state.origin_x, 5000 + 3 * 62 * 15);
    view_set_zoom(KEY_UP);
    EXPECT_EQ(ui_state.origin_y, 5000 - 3 * 50 * 15);
    pointer(700, 600, ST_SCROLLLOCK);
    view_set_zoom(KEY_LEFT);
    EXPECT_EQ(ui_state.origin_x, 5000 + 3 * 62 * 13);
    ui_state.zoom_out = 1;
    ui_state.zoom_in = 4;
    ui_state.origin_y = 2000;
    view_set_zoom(KEY_DOWN);
    EXPECT_EQ(ui_state.origin_y, 2000 + 50 / 4 * 2);
    // Two panes down: '+' takes the pointer into the last pane row.
    setup(5000, 4000, 1000, 800);
    ui_state.panes_down = 2;
    ui_state.origin_x = ui_state.origin_y = 1000;
    pointer(700, 100);
    view_set_zoom('+');
    EXPECT_EQ(ui_state.origin_y, 1000 + 400 + 100 - 200);
}

TEST(ViewZoom, FitAndTheZoomBox)
{
    Teardown t;
    setup(3000, 2000); // fit 4
    ui_state.origin_x = ui_state.origin_y = 700;
    // Fit, then the box: F9 makes it one step larger, a click chooses zoom out 2.
    script = {{KEY_F1 + 8, 500, 400}, {EV_MOVE, 500, 400}, {EV_SELECT, 500, 400}};
    pointer(500, 400);
    EXPECT_EQ(view_set_zoom(KEY_F1 + 7), 1);
    EXPECT_EQ(ui_state.zoom_in, 1);
    EXPECT_EQ(ui_state.zoom_out, 2);
    // The box centre (under the pointer at fit: 4 x 500 + origin) becomes the view's centre.
    int fit_origin = 4 * ((3000 / 4 - 1000) / 2);
    EXPECT_EQ(ui_state.origin_x, fit_origin + 4 * 500 - 2 * 1000 / 2);
    EXPECT_TRUE(script.empty());
    // Cancel: the zoom stays at fit and the result is 0.
    script = {{EV_CANCEL, 0, 0}};
    ui_state.zoom_out = 1;
    EXPECT_EQ(view_set_zoom(KEY_F1 + 7), 0);
    EXPECT_EQ(ui_state.zoom_out, 4);
    // F10 never makes the box smaller than one pane (n at most fit); F8 stops at n = 2.
    script = {{KEY_F10, 500, 400}, {KEY_F1 + 7, 500, 400}, {KEY_F1 + 7, 500, 400},
              {KEY_F1 + 7, 500, 400}, {EV_SELECT, 500, 400}};
    ui_state.zoom_out = 1;
    view_set_zoom(KEY_F1 + 7);
    EXPECT_EQ(ui_state.zoom_out, 3);
    // Fit 1: straight to the clamps, no box.
    setup(500, 300);
    script = {{EV_SELECT, 0, 0}};
    ui_state.zoom_in = 3;
    view_set_zoom(KEY_F1 + 7);
    EXPECT_EQ(ui_state.zoom_in, 1);
    EXPECT_EQ(script.size(), 1u);
}

TEST(ViewWalk, PagesInOrderThenBeep)
{
    Teardown t;
    setup(2700, 1400); // 3 x 2 pages of 1000 x 800 with steps of 930 and 750
    pointer(10, 10);
    int beeps = dpy_headless_beeps();
    std::vector<std::pair<int, int>> seen;
    for (int k = 0; k < 6; k++) {
        view_set_zoom(KEY_PAGEDOWN);
        seen.emplace_back(ui_state.origin_x, ui_state.origin_y);
    }
    std::vector<std::pair<int, int>> expect = {{-50, -50}, {880, -50}, {1750, -50},
                                               {-50, 650}, {880, 650}, {1750, 650}};
    EXPECT_EQ(seen, expect);
    EXPECT_EQ(dpy_headless_beeps(), beeps + 1); // the start
    EXPECT_EQ(view_set_zoom(KEY_PAGEDOWN), 0);
    EXPECT_EQ(dpy_headless_beeps(), beeps + 2); // the end
    // Back: left along the row, then the end of the row above.
    seen.clear();
    for (int k = 0; k < 3; k++) {
        view_set_zoom(KEY_PAGEUP);
        seen.emplace_back(ui_state.origin_x, ui_state.origin_y);
    }
    expect = {{820, 650}, {-50, 650}, {1750, -50}};
    EXPECT_EQ(seen, expect);
    // A move by hand; the next PageDown returns to the walk position, then goes on.
    view_set_zoom(KEY_DOWN);
    EXPECT_NE(ui_state.origin_y, -50);
    view_set_zoom(KEY_PAGEDOWN);
    EXPECT_EQ(ui_state.origin_x, 1750);
    EXPECT_EQ(ui_state.origin_y, -50);
    view_set_zoom(KEY_PAGEDOWN);
    EXPECT_EQ(ui_state.origin_x, -50);
    EXPECT_EQ(ui_state.origin_y, 650);
    // Ctrl with a key saves the position as the walk position.
    pointer(10, 10, ST_CTRL);
    view_set_zoom(KEY_RIGHT);
    EXPECT_EQ(sel.walk_origin_x, ui_state.origin_x);
    EXPECT_EQ(sel.walk_on, 1);
}

TEST(ViewWalk, WalkFieldsFromAFileAreChecked)
{
    Teardown t;
    setup(2700, 1400);
    pointer(10, 10);
    struct Case {
        int zin, zout;
    };
    for (Case c : {Case{0, 1}, Case{1, 0}, Case{17, 1}, Case{2, 2}, Case{1, 200}}) {
        SCOPED_TRACE(testing::Message() << c.zin << ":" << c.zout);
        sel.walk_on = 1;
        sel.walk_zoom_in = uint8_t(c.zin);
        sel.walk_zoom_out = uint8_t(c.zout);
        sel.walk_origin_x = sel.walk_origin_y = 300;
        ui_state.origin_x = ui_state.origin_y = 500;
        EXPECT_EQ(view_walk_restore(&sel), 0);
        view_set_zoom(KEY_PAGEDOWN); // restarts the walk at the top left
        EXPECT_GE(ui_state.zoom_in, 1);
        EXPECT_EQ(ui_state.origin_x, -50);
        EXPECT_EQ(sel.walk_zoom_in, ui_state.zoom_in);
    }
    sel.walk_zoom_in = 2;
    sel.walk_zoom_out = 1;
    sel.walk_origin_x = 300;
    EXPECT_EQ(view_walk_restore(&sel), 1);
    EXPECT_EQ(ui_state.zoom_in, 2);
    EXPECT_EQ(ui_state.origin_x, 300);
    // No design selection record: a beep, nothing else.
    view_set_zoom(0);
    cur_doc.selection = nullptr;
    EXPECT_EQ(view_set_zoom(KEY_PAGEDOWN), 0);
}

namespace {
// The tile model: tile (c, r) starts at (c w + r brick, r h) or (c w, r h + c drop); the
// tile holding a point is found by search.
bool model_wrap(int w, int h, int brick, int drop, int x, int y, int *tx, int *ty)
{
    auto hit = [&](int64_t c, int64_t r) {
        int64_t ox = c * w, oy = r * h;
        if (drop)
            oy += c * drop;
        else
            ox += r * brick;
        if (x < ox || x >= ox + w || y < oy || y >= oy + h)
            return false;
        *tx = int(x - ox);
        *ty = int(y - oy);
        return true;
    };
    // Search a few tiles around a rough guess of the tile.
    int64_t c0 = int64_t(std::floor(double(x) / w)), r0 = int64_t(std::floor(double(y) / h));
    for (int64_t a = -3; a <= 3; a++)
        for (int64_t b = -3; b <= 3; b++) {
            int64_t c = drop ? c0 + a : int64_t(std::floor(double(x - (r0 + a) * brick) / w)) + b;
            int64_t r = drop ? int64_t(std::floor(double(y - c * drop) / h)) + b : r0 + a;
            if (hit(c, r))
                return true;
        }
    return false;
}
} // namespace

TEST(ViewRepeat, WrapMatchesTheTileModel)
{
    Teardown t;
    std::mt19937 rng(11);
    struct Case {
        int w, h, brick, drop;
    };
    for (Case c : {Case{7, 5, 0, 0}, Case{7, 5, 3, 0}, Case{7, 5, 0, 2}, Case{10, 4, 0, -3}, Case{10, 4, -6, 0},
                   Case{6, 9, 13, 0}, Case{6, 9, 0, 20}, Case{1, 1, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " brick " << c.brick << " drop " << c.drop);
        setup(c.w, c.h);
        cur_doc.repeat_mode = 1;
        cur_doc.step_x = c.brick;
        cur_doc.step_y = c.drop;
        for (int k = 0; k < 3000; k++) {
            int base = k < 1500 ? 0 : -300 * c.w; // also far left of and above the origin
            int x = base + int(rng() % 200) - 100, y = (k < 1500 ? 0 : -300 * c.h) + int(rng() % 200) - 100;
            int mx, my;
            ASSERT_TRUE(model_wrap(c.w, c.h, c.brick, c.drop, x, y, &mx, &my));
            int wx = x, wy = y;
            int row = view_repeat_wrap(&wx, &wy);
            ASSERT_EQ(wx, mx) << x << "," << y;
            ASSERT_EQ(wy, my) << x << "," << y;
            if (!c.drop) { // the tile row of the point
                ASSERT_EQ(row, floor_div(y, c.h));
            }
        }
    }
    // Repeat mode 0 leaves coordinates alone, negative ones too.
    setup(7, 5);
    int x = -30, y = -40;
    EXPECT_EQ(view_repeat_wrap(&x, &y), 0);
    EXPECT_EQ(x, -30);
    EXPECT_EQ(y, -40);
    // Extreme coordinates stay inside the tile.
    cur_doc.repeat_mode = 1;
    cur_doc.step_y = 3;
    x = INT32_MIN;
    y = INT32_MIN;
    view_repeat_wrap(&x, &y);
    EXPECT_TRUE(x >= 0 && x < 7 && y >= 0 && y < 5);
}

TEST(ViewRepeat, VisibleImageRectIsTileAligned)
{
    Teardown t;
    setup(30, 20, 100, 80);
    cur_doc.repeat_mode = 2;
    ui_state.origin_x = 45;
    ui_state.origin_y = -7;
    int x0, y0, x1, y1;
    view_visible_image_rect(&x0, &y0, &x1, &y1);
    EXPECT_EQ(x0, 0);    // 45 - 30 = 15 -> tile at 0
    EXPECT_EQ(y0, -40);  // -27 -> tile at -40
    EXPECT_EQ(x1, 150);  // 145 + 30 = 175 -> 150
    EXPECT_EQ(y1, 80);   // 73 + 20 = 93 -> 80
    // With a brick the corner is the origin of its shifted tile: x0 = row x brick mod width.
    cur_doc.step_x = 7;
    view_visible_image_rect(&x0, &y0, &x1, &y1);
    EXPECT_EQ(y0, -40);
    EXPECT_EQ(x0, -14); // row -2 starts at -14 + 30 k
    EXPECT_EQ(floor_mod(x1 - (y1 / 20) * 7, 30), 0);
    cur_doc.step_x = 0;
    cur_doc.step_y = 5; // a drop: columns shifted down
    view_visible_image_rect(&x0, &y0, &x1, &y1);
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(floor_mod(y0 - (x0 / 30) * 5, 20), 0);
    EXPECT_LE(y0, -7);
    EXPECT_GT(y0, -7 - 2 * 20);
}

TEST(ViewRepeat, FrameDrawsTileEdgesInRed)
{
    Teardown t;
    setup(20, 10, 60, 40);
    cur_doc.repeat_mode = 2;
    cur_doc.step_x = 5; // brick
    ui_state.repeat_frame_on = 1;
    std::vector<uint32_t> s(60 * 40, 0x123456);
    view_draw_repeat_frame_into(s.data(), 60, 40);
    auto at = [&](int x, int y) { return s[size_t(y * 60 + x)]; };
    for (int y : {0, 10, 20, 30})
        EXPECT_EQ(at(13, y), 0xFF0000u) << y; // top edges
    EXPECT_EQ(at(13, 5), 0x123456u);
    EXPECT_EQ(at(20, 3), 0xFF0000u);  // left edges of tile row 0 at 0, 20, 40
    EXPECT_EQ(at(25, 13), 0xFF0000u); // tile row 1 shifted by the brick: 5, 25, 45
    EXPECT_EQ(at(20, 13), 0x123456u);
    EXPECT_EQ(at(30, 23), 0xFF0000u); // tile row 2: 10, 30, 50
    // Tiles below 10 screen pixels: no frame.
    std::vector<uint32_t> s2(60 * 40, 0x123456);
    ui_state.zoom_out = 2;
    view_draw_repeat_frame_into(s2.data(), 60, 40);
    EXPECT_EQ(std::count(s2.begin(), s2.end(), 0xFF0000u), 0);
    // Frame off, or not the repeat view: nothing.
    ui_state.zoom_out = 1;
    ui_state.repeat_frame_on = 0;
    view_draw_repeat_frame_into(s2.data(), 60, 40);
    EXPECT_EQ(std::count(s2.begin(), s2.end(), 0xFF0000u), 0);
}

TEST(ViewRulers, TicksAndLabels)
{
    ViewRulerTick ticks[512];
    auto labelled = [&](int n) {
        std::vector<std::pair<int, int>> v;
        for (int i = 0; i < n; i++)
            if (ticks[i].labelled)
                v.emplace_back(ticks[i].pos, ticks[i].label);
        return v;
    };
    // 10 px/mm at 1:1: a mark a millimetre, a labelled one every centimetre.
    int n = view_ruler_ticks(1000, 0, 10, 0, 1, 1, 25, ticks, 512);
    ASSERT_EQ(n, 100);
    EXPECT_EQ(ticks[0].len, 18);
    EXPECT_EQ(ticks[1].pos, 10);
    EXPECT_EQ(ticks[1].len, 5);
    EXPECT_EQ(ticks[5].len, 10);
    std::vector<std::pair<int, int>> cm;
    for (int k = 0; k < 10; k++)
        cm.emplace_back(100 * k, k);
    EXPECT_EQ(labelled(n), cm);
    // Scrolled by 35 image pixels: the first mark at 5, the "1" at 65.
    n = view_ruler_ticks(200, 35, 10, 0, 1, 1, 25, ticks, 512);
    EXPECT_EQ(ticks[0].pos, 5);
    EXPECT_EQ(labelled(n), (std::vector<std::pair<int, int>>{{65, 1}, {165, 2}}));
    // Left of the image: negative labels.
    n = view_ruler_ticks(200, -150, 10, 0, 1, 1, 25, ticks, 512);
    EXPECT_EQ(labelled(n), (std::vector<std::pair<int, int>>{{50, -1}, {150, 0}}));
    // Inches: tenths of an inch, a label every inch (254 pixels at 10 px/mm).
    n = view_ruler_ticks(800, 0, 10, 1, 1, 1, 25, ticks, 512);
    EXPECT_EQ(labelled(n), (std::vector<std::pair<int, int>>{{0, 0}, {254, 1}, {508, 2}, {762, 3}}));
    // The label threshold: 3 px/mm labels the horizontal ruler (30 > 25), not the vertical.
    n = view_ruler_ticks(400, 0, 3, 0, 1, 1, 25, ticks, 512);
    EXPECT_EQ(labelled(n).size(), 14u); // every 30 pixels
    n = view_ruler_ticks(400, 0, 3, 0, 1, 1, 35, ticks, 512);
    EXPECT_EQ(labelled(n).size(), 0u);
    // Every mark sits where its unit maps, at each zoom (t = 2: marks every 5 units).
    for (int origin : {0, 15, 37, -23}) {
        n = view_ruler_ticks(300, origin, 2, 0, 1, 1, 10, ticks, 512);
        for (int i = 0; i < n; i++) {
            SCOPED_TRACE(testing::Message() << "origin " << origin << " mark " << ticks[i].pos);
            int unit_px = ticks[i].pos + origin; // image pixel of the mark
            EXPECT_EQ(unit_px % 10, 0);           // 2 px/mm: marks every 5 mm = 10 pixels
            if (ticks[i].len == 18) {
                EXPECT_EQ(unit_px % 20, 0);
                if (ticks[i].labelled) {
                    EXPECT_EQ(ticks[i].label * 20, unit_px);
                }
            }
        }
    }
    // Zoomed far out marks stay apart; resolution 0 or not a number draws none.
    n = view_ruler_ticks(2560, 0, 0.01, 0, 1, 1, 25, ticks, 512);
    for (int i = 1; i < n; i++)
        EXPECT_GE(ticks[i].pos - ticks[i - 1].pos, 2);
    EXPECT_EQ(view_ruler_ticks(2560, 0, 0, 0, 1, 1, 25, ticks, 512), 0);
    EXPECT_EQ(view_ruler_ticks(2560, 0, NAN, 0, 1, 1, 25, ticks, 512), 0);
    EXPECT_EQ(view_ruler_ticks(2560, 0, -3, 0, 1, 1, 25, ticks, 512), 0);
    // The capacity is respected.
    EXPECT_EQ(view_ruler_ticks(2560, 0, 10, 0, 1, 1, 25, ticks, 7), 7);
}

TEST(ViewRulers, DrawnOnTheWindow)
{
    Teardown t;
    setup(3000, 2000);
    XwWin *main = XwCreateWindow(-7, 0, 0, 600, 400, nullptr);
    ui_state.hruler = XwCreateWindow(main, 24, 0, 500, 24, view_rulers_proc);
    ui_state.vruler = XwCreateWindow(main, 0, 24, 24, 300, view_rulers_proc);
    XwShowWindow(main, 1);
    XwShowWindow(ui_state.hruler, 1);
    XwShowWindow(ui_state.vruler, 1);
    view_rulers_proc(5);
    DpyWindow h = ui_state.hruler->native, v = ui_state.vruler->native;
    EXPECT_EQ(dpy_read_pixel(h, 100, 5) & 0xFFFFFF, 0x000000u); // the 1 cm mark from y = 5
    EXPECT_EQ(dpy_read_pixel(h, 100, 4) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(dpy_read_pixel(h, 110, 18) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(dpy_read_pixel(h, 110, 17) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(dpy_read_pixel(h, 150, 13) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(dpy_read_pixel(v, 5, 100) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(dpy_read_pixel(v, 18, 110) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(dpy_read_pixel(v, 17, 110) & 0xFFFFFF, 0xFFFFFFu);
    int label = 0; // the "1" beside the first centimetre
    for (int y = 3; y < 16; y++)
        for (int x = 103; x < 112; x++)
            label += (dpy_read_pixel(h, x, y) & 0xFFFFFF) != 0xFFFFFF;
    EXPECT_GT(label, 0);
    // Without a design: white.
    cur_doc.width = 0;
    view_rulers_proc(EV_EXPOSE);
    EXPECT_EQ(dpy_read_pixel(h, 100, 5) & 0xFFFFFF, 0xFFFFFFu);
    XwDestroyWindow(main);
    ui_state.hruler = ui_state.vruler = nullptr;
}

TEST(ViewPivot, MarkerGoldenAndClipped)
{
    static const char *const golden[15] = {
        ".......o.......", ".....#ooo#.....", "....#ooo#o#....", "...#oooo##o#...", "..#ooooo###o#..",
        ".#oooooo####o#.", ".#oooooo#####o.", "ooooooooooooooo", ".#o####ooooooo.", ".#o####oooooo#.",
        "..#o###ooooo#..", "...#o##oooo#...", "....#ooooo#....", ".....##o##.....", ".......o.......",
    };
    Teardown t;
    setup(100, 100, 40, 30);
    ui_state.pivot_marker_on = 1;
    const uint32_t bg = 0x336699;
    auto check = [&](const std::vector<uint32_t> &s, int left, int top) {
        for (int y = 0; y < 30; y++)
            for (int x = 0; x < 40; x++) {
                int r = y - top, c = x - left;
                char p = r >= 0 && r < 15 && c >= 0 && c < 15 ? golden[r][c] : '.';
                uint32_t want = p == '#' ? 0xFFFFFF : p == 'o' ? 0x000000 : bg;
                ASSERT_EQ(s[size_t(y * 40 + x)], want) << x << "," << y;
            }
    };
    struct Case {
        int zin, px, py, ox, oy, left, top;
    };
    for (Case c : {Case{1, 10, 12, 0, 0, 2, 4}, Case{4, 5, 5, 2, 2, 6, 6}, Case{1, 1, 1, 0, 0, -7, -7},
                   Case{1, 45, 30, 0, 0, 37, 22}, Case{2, 0, 9, 0, 0, -7, 11}}) {
        SCOPED_TRACE(testing::Message() << "zin " << c.zin << " pivot " << c.px << "," << c.py);
        std::vector<uint32_t> s(40 * 30, bg);
        ui_state.zoom_in = c.zin;
        ui_state.origin_x = c.ox;
        ui_state.origin_y = c.oy;
        cur_doc.pivot_x = c.px;
        cur_doc.pivot_y = c.py;
        view_draw_pivot_into(s.data(), 40, 30);
        check(s, c.left, c.top);
    }
    // Pivot (0, 0) or the marker off: nothing.
    std::vector<uint32_t> s(40 * 30, bg);
    cur_doc.pivot_x = cur_doc.pivot_y = 0;
    view_draw_pivot_into(s.data(), 40, 30);
    cur_doc.pivot_x = 10;
    ui_state.pivot_marker_on = 0;
    view_draw_pivot_into(s.data(), 40, 30);
    EXPECT_EQ(std::count(s.begin(), s.end(), bg), 40 * 30);
}
