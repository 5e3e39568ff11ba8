// Designs and views made by the redraw tests, and the reference they are checked
// against: one pixel at a time through line_get and the tile-wrap rule.
#pragma once
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/shell/app.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

inline uint32_t table_colour(uint32_t i) { return (i * 2654435761u >> 5) & 0xFFFFFF; }

inline uint32_t table_len() { return (1u << cur_doc.index_bits) + 20; }

// The display table gets a distinct colour per entry.
inline void fill_table()
{
    for (uint32_t i = 0; i < table_len(); i++)
        cur_doc.display_table[i] = table_colour(i);
}

// Tiling of the design: none (no repeat), plain repeat, brick, drop.
enum Tiling { NONE, REPEAT, BRICK, DROP };

inline void set_tiling(Tiling t)
{
    Document &d = cur_doc;
    d.repeat_mode = t == NONE ? 0 : 2;
    d.repeat_width = t == NONE ? 0 : d.width * 5 / 2;
    d.repeat_height = t == NONE ? 0 : d.height * 7 / 2;
    d.step_x = t == BRICK ? d.width / 3 : 0;
    d.step_y = t == DROP ? d.height * 2 / 5 : 0;
}

inline int64_t ref_floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
inline int64_t ref_floor_mod(int64_t a, int64_t b) { return a - b * ref_floor_div(a, b); }

// The design pixel of a view point, one pixel at a time.
inline uint32_t brute(int64_t x, int64_t y)
{
    const Document &d = cur_doc;
    if (d.repeat_mode) {
        if (d.step_y)
            y += (d.height - d.step_y) * ref_floor_div(x, d.width);
        else if (d.step_x)
            x += (d.width - d.step_x) * ref_floor_div(y, d.height);
        x = ref_floor_mod(x, d.width);
        y = ref_floor_mod(y, d.height);
    }
    uint32_t v = 0xDEADBEEF;
    line_get(&v, int(y), int(x), 1);
    return v;
}

struct Shot {
    int zin, zout, ox, oy;
};

// The design value shown at a canvas point, or -1 where the view shows no image.
inline int64_t ref_index(int px, int py)
{
    const UiState &u = ui_state;
    int W = view_canvas_w, H = view_canvas_h, zin = u.zoom_in, zout = u.zoom_out;
    int pw = W / u.panes_across, ph = H / u.panes_down;
    if (px >= pw * u.panes_across || py >= ph * u.panes_down)
        return -1;
    int i = px % pw / zin, j = py % ph / zin;
    if (i >= pw / zin || j >= ph / zin)
        return -1;
    int64_t ox = ref_floor_div(u.origin_x, zout) * zout, oy = ref_floor_div(u.origin_y, zout) * zout;
    int64_t vx = ox + int64_t(i) * zout, vy = oy + int64_t(j) * zout;
    if (vx < 0 || vy < 0 || vx >= u.view_w / zout * zout || vy >= u.view_h / zout * zout)
        return -1;
    return brute(vx, vy);
}

inline uint32_t ref_pixel(int px, int py)
{
    int64_t v = ref_index(px, py);
    if (v < 0)
        return VIEW_GREY;
    uint32_t i = uint32_t(v) & 0xFFFFFF;
    return table_colour(std::min(i, table_len() - 1));
}

// Compares the shown store with the reference; the first mismatch only.
inline ::testing::AssertionResult store_matches()
{
    const uint32_t *s = view_shown_store();
    for (int y = 0; y < view_canvas_h; y++)
        for (int x = 0; x < view_canvas_w; x++) {
            uint32_t want = ref_pixel(x, y), got = s[size_t(y) * view_canvas_w + x];
            if (want != got)
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex << got
                                                     << ", expected " << want;
        }
    return ::testing::AssertionSuccess();
}

inline void set_view(int zin, int zout, int ox, int oy)
{
    ui_state.zoom_in = uint8_t(zin);
    ui_state.zoom_out = uint8_t(zout);
    view_update_limits(); // the size first: a changed size re-clamps the origin
    ui_state.origin_x = ox;
    ui_state.origin_y = oy;
}

// A 1100 x 70 design (crossing a segment boundary) on a 161 x 123 canvas: fit stays
// above 3 for every tiling, so no zoom is lowered by the limits.
inline void make_scene(std::mt19937 &rng, int colours = 300)
{
    make_doc(1100, 70, colours);
    fill_random(rng);
    fill_table();
    ui_state = UiState{};
    ui_state.panes_across = ui_state.panes_down = 1;
    ASSERT_EQ(view_resize(161, 123), 0);
}

inline const Shot shots[] = {
    {1, 1, 0, 0},    {1, 1, -13, -7}, {1, 1, 1000, 20}, {2, 1, 7, 5},     {2, 1, -9, 40},   {8, 1, 1010, 61},
    {8, 1, -3, -2},  {1, 2, 0, 0},    {1, 2, 7, -5},    {1, 2, 903, 33},  {1, 3, 7, 7},     {1, 3, -31, -1},
    {1, 3, 850, 2},  {2, 1, 2500, 200}, {1, 3, 2400, 180},
};

