// The redraw pipeline headless: stores in memory, no canvas window. Every picture is
// checked pixel by pixel against a reference sampler that reads the design one pixel at
// a time through line_get and its own tile-wrap rule.
#include "libs/colour/tests/screen_fixture.h"
#include "varonte/document/dzn.h"
#include "libs/xw/xw.h"
#include "varonte/shell/tests/view_render_fixture.h"

#include <array>
#include <cmath>

namespace {

TEST(ViewRefresh, GoldenImagesAtEveryZoomAndTiling)
{
    std::mt19937 rng(5);
    make_scene(rng);
    for (Tiling t : {NONE, REPEAT, BRICK, DROP}) {
        set_tiling(t);
        for (const Shot &s : shots) {
            SCOPED_TRACE(testing::Message() << "tiling " << t << " zin " << s.zin << " zout " << s.zout << " origin "
                                            << s.ox << ", " << s.oy);
            set_view(s.zin, s.zout, s.ox, s.oy);
            view_refresh(0);
            EXPECT_EQ(ui_state.zoom_out, s.zout);
            EXPECT_TRUE(store_matches());
        }
    }
}

// Zoom out 3 with origin 7: the origin is aligned down to 6 first.
TEST(ViewRefresh, AlignsTheOriginToZoomOut)
{
    std::mt19937 rng(6);
    make_scene(rng);
    set_view(1, 3, 7, -7);
    view_refresh(0);
    EXPECT_EQ(ui_state.origin_x, 6);
    EXPECT_EQ(ui_state.origin_y, -9);
}

// The pointer lookup names the design value under a table of canvas points, with the
// same stride rule in every pane of a 2 x 2 grid.
TEST(ViewIndex, NamesTheDesignPixelUnderTheWindowPoint)
{
    std::mt19937 rng(7);
    make_scene(rng);
    set_tiling(BRICK);
    const int points[][2] = {{0, 0}, {1, 1}, {7, 8}, {15, 3}, {16, 16}, {80, 60}, {159, 121}, {160, 122},
                             {-1, 5}, {5, -1}, {161, 0}, {0, 123}, {100, 7}, {33, 99}};
    for (int panes : {1, 2})
        for (const Shot &s : shots) {
            ui_state.panes_across = ui_state.panes_down = uint16_t(panes);
            set_view(s.zin, s.zout, s.ox, s.oy);
            view_refresh(0);
            for (auto &p : points) {
                SCOPED_TRACE(testing::Message() << "panes " << panes << " zin " << s.zin << " zout " << s.zout
                                                << " point " << p[0] << ", " << p[1]);
                bool on = p[0] >= 0 && p[1] >= 0 && p[0] < 161 && p[1] < 123;
                EXPECT_EQ(view_index_at(p[0], p[1]), on ? ref_index(p[0], p[1]) : -1);
            }
            if (panes == 2)
                EXPECT_EQ(view_index_at(80 + 10, 61 + 9), view_index_at(10, 9));
            else
                EXPECT_TRUE(store_matches());
        }
}

// A scroll by any amount gives the pixels of a fresh redraw at the new origin, and the
// pointer lookup follows it.
TEST(ViewScroll, MatchesAFreshRedraw)
{
    std::mt19937 rng(8);
    make_scene(rng);
    const int moves[][2] = {{0, 0},  {1, 0},    {0, 1},   {-5, 3},  {40, -20}, {160, 0}, {-161, 0},
                            {0, 123}, {0, -122}, {-80, 61}, {13, 17}, {-7, -9},  {2, 2},  {300, 300}};
    for (Tiling t : {NONE, DROP})
        for (const Shot &s : shots)
            for (auto &m : moves) {
                SCOPED_TRACE(testing::Message() << "tiling " << t << " zin " << s.zin << " zout " << s.zout
                                                << " move " << m[0] << ", " << m[1]);
                set_tiling(t);
                set_view(s.zin, s.zout, s.ox, s.oy);
                view_refresh(0);
                int old_x = ui_state.origin_x, old_y = ui_state.origin_y;
                ui_state.origin_x += m[0] * s.zout / s.zin;
                ui_state.origin_y += m[1] * s.zout / s.zin;
                view_scroll_by(old_x - ui_state.origin_x, old_y - ui_state.origin_y);
                ASSERT_TRUE(store_matches());
                std::vector<uint32_t> scrolled(view_stores[0], view_stores[0] + 161 * 123);
                for (int y = 0; y < 123; y += 5)
                    for (int x = 0; x < 161; x += 3)
                        ASSERT_EQ(view_index_at(x, y), ref_index(x, y)) << x << ", " << y;
                view_refresh(0);
                ASSERT_EQ(scrolled, std::vector<uint32_t>(view_stores[0], view_stores[0] + 161 * 123));
            }
}

// With the grid, the repeat frame and the pivot shown, a run of scrolls leaves the
// pixels of a fresh redraw: crosses cut by the canvas edges and the new strips are whole,
// none is drawn twice, and none whose point left the canvas stays.
TEST(ViewScroll, KeepsTheGridOfAFreshRedraw)
{
    std::mt19937 rng(9);
    make_scene(rng);
    SelectionRecord *sel = cur_doc.selection;
    ASSERT_NE(sel, nullptr);
    sel->grid_flags = 2;
    sel->grid_origin_x = 5;
    sel->grid_origin_y = -3;
    cur_doc.pivot_x = 500;
    cur_doc.pivot_y = 30;
    ui_state.repeat_frame_on = 1;
    ui_state.pivot_marker_on = 1;
    const int steps[][2] = {{1, 0}, {0, 1}, {3, -2}, {-7, 5}, {12, 9}, {-1, -1}, {40, -30}, {-25, 0}, {0, 17}};
    struct Case {
        int zin, zout, ox, oy, grid;
    };
    const Case cases[] = {{1, 1, 480, 10, 23}, {2, 1, 470, 20, 17}, {8, 1, 490, 25, 4},
                          {1, 2, 400, 0, 40},  {1, 1, -30, -20, 23}, {3, 1, 1060, 40, 11}};
    for (Tiling t : {NONE, DROP})
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "tiling " << t << " zin " << c.zin << " zout " << c.zout);
            set_tiling(t);
            sel->grid_step_x = c.grid * c.zout;
            sel->grid_step_y = (c.grid + 3) * c.zout;
            // The first n steps one after the other, against a redraw where they end.
            for (size_t n = 1; n <= std::size(steps); n++) {
                SCOPED_TRACE(testing::Message() << n << " steps");
                set_view(c.zin, c.zout, c.ox, c.oy);
                view_refresh(0);
                for (size_t k = 0; k < n; k++) {
                    int old_x = ui_state.origin_x, old_y = ui_state.origin_y;
                    ui_state.origin_x += steps[k][0] * c.zout;
                    ui_state.origin_y += steps[k][1] * c.zout;
                    view_scroll_by(old_x - ui_state.origin_x, old_y - ui_state.origin_y);
                }
                std::vector<uint32_t> scrolled(view_stores[0], view_stores[0] + 161 * 123);
                view_refresh(0);
                std::vector<uint32_t> fresh(view_stores[0], view_stores[0] + 161 * 123);
                size_t diff = 0;
                while (diff < fresh.size() && scrolled[diff] == fresh[diff])
                    diff++;
                ASSERT_EQ(diff, fresh.size()) << "first difference at (" << diff % 161 << ", " << diff / 161 << ")";
            }
        }
    sel->grid_flags = 0;
    ui_state.repeat_frame_on = ui_state.pivot_marker_on = 0;
}

// Edits through row access redraw every visible repeat copy of the span, and only the
// changed part of the window is copied.
std::vector<std::array<int, 4>> blits;
void record_blit(int x, int y, int w, int h) { blits.push_back({x, y, w, h}); }

TEST(ViewRenderRect, EditsShowInEveryRepeatCopy)
{
    std::mt19937 rng(9);
    make_scene(rng);
    for (Tiling t : {NONE, REPEAT, BRICK, DROP})
        for (const Shot &s : shots) {
            SCOPED_TRACE(testing::Message() << "tiling " << t << " zin " << s.zin << " zout " << s.zout);
            set_tiling(t);
            set_view(s.zin, s.zout, s.ox, s.oy);
            view_refresh(0);
            for (int k = 0; k < 6; k++) {
                int row = int(rng() % 70), x = int(rng() % 1100), n = int(rng() % 90) + 1;
                auto vals = random_values(rng, n, 300, false, cur_doc.index_bits);
                blits.clear();
                view_blit_observer = record_blit;
                line_put(vals.data(), row, x, std::min(n, 1100 - x));
                view_blit_observer = nullptr;
                int64_t area = 0;
                for (auto &b : blits) {
                    EXPECT_EQ(b[3], std::min(s.zin, 123 - b[1])); // one cell row a copy
                    area += int64_t(b[2]) * b[3];
                }
                EXPECT_LE(area, int64_t(161) * 123 / 2);
            }
            ASSERT_TRUE(store_matches());
        }
}

TEST(ViewRenderRect, RgbPathUpdatesTheStoreWithoutCopying)
{
    std::mt19937 rng(10);
    make_scene(rng);
    set_tiling(DROP);
    set_view(2, 1, 30, 10);
    view_refresh(0);
    uint32_t vals[40];
    for (uint32_t &v : vals)
        v = 7;
    line_write_segment(12, 0, vals, 20, 40); // the segment alone: nothing redrawn yet
    EXPECT_FALSE(store_matches());
    blits.clear();
    view_blit_observer = record_blit;
    view_render_rect_rgb(12, 20, 59);
    view_blit_observer = nullptr;
    EXPECT_TRUE(blits.empty());
    EXPECT_TRUE(store_matches());
    view_render_row_range(-1, 0, 10); // outside: nothing
    view_render_row_range(12, 1100, 1200);
    view_render_row_range(12, -50, -1);
}

// Recolouring keeps the index buffer: a new display table shows without resampling.
TEST(ViewRefresh, RecolourOnlyUsesTheIndexBuffer)
{
    std::mt19937 rng(11);
    make_scene(rng);
    set_view(2, 1, -4, 3);
    view_refresh(0);
    for (uint32_t i = 0; i < table_len(); i++)
        cur_doc.display_table[i] = 0x010203 + i;
    view_refresh(VIEW_REFRESH_RECOLOR);
    const uint32_t *s = view_shown_store();
    for (int y = 0; y < 123; y++)
        for (int x = 0; x < 161; x++) {
            int64_t v = ref_index(x, y);
            ASSERT_EQ(s[size_t(y) * 161 + x], v < 0 ? uint32_t(VIEW_GREY) : 0x010203 + uint32_t(v)) << x << ", " << y;
        }
    fill_table();
    view_recolor_visible();
    EXPECT_TRUE(store_matches());
}

// Overlay level 1: put rows land in both stores alike.
TEST(ViewPutRow, WritesTheSamePixelsIntoTheOverlayStore)
{
    std::mt19937 rng(12);
    make_scene(rng);
    set_view(3, 1, 0, 0);
    ui_state.overlay_level = 1;
    ASSERT_EQ(view_resize(161, 123), 0);
    view_refresh(0);
    ASSERT_NE(view_stores[1], nullptr);
    uint32_t idx[70];
    for (int i = 0; i < 70; i++)
        idx[i] = uint32_t(i * 3);
    view_put_row(5, -10, 70, idx);   // clipped at the left
    view_put_row(40, 50, 70, idx);   // clipped at the right
    view_put_row(41, 0, 70, idx);    // below the canvas: nothing
    EXPECT_EQ(std::vector<uint32_t>(view_stores[0], view_stores[0] + 161 * 123),
              std::vector<uint32_t>(view_stores[1], view_stores[1] + 161 * 123));
    EXPECT_EQ(view_stores[0][size_t(15) * 161 + 0], table_colour(30));
    EXPECT_EQ(view_stores[0][size_t(120) * 161 + 150], table_colour(0));
    EXPECT_EQ(view_index_buffer[5 * 161], 30);
    ui_state.overlay_level = 0;
}

// Stores follow the canvas size: a canvas wider than 4,000 pixels and rows of a design
// wider than 5,120 pixels at zoom out 1 stay inside their buffers.
TEST(ViewBuffers, AreSizedByTheCanvas)
{
    std::mt19937 rng(13);
    make_doc(6000, 30, 40);
    fill_random(rng);
    fill_table();
    ui_state = UiState{};
    ui_state.panes_across = ui_state.panes_down = 1;
    ASSERT_EQ(view_resize(4500, 20), 0);
    EXPECT_EQ(view_resize(0, -3), 0); // a collapsed layout keeps one pixel
    EXPECT_EQ(view_canvas_w, 1);
    ASSERT_EQ(view_resize(4500, 130), 0);
    set_view(1, 1, 100, 0);
    view_refresh(0);
    EXPECT_TRUE(store_matches());
    doc_loading_row = 12; // a load in progress: rows 0..10 are drawn
    view_refresh(VIEW_REFRESH_CLEAR);
    doc_loading_row = 0;
    for (int y = 0; y < 130; y++)
        ASSERT_EQ(view_stores[0][size_t(y) * 4500 + 7], y <= 10 ? ref_pixel(7, y) : uint32_t(VIEW_GREY)) << y;
    std::vector<uint32_t> row(6000, 5);
    view_render_row(20, row.data());
    view_render_row(21, nullptr);
    EXPECT_EQ(view_stores[0][size_t(20) * 4500 + 4499], table_colour(5));
    EXPECT_EQ(view_index_at(4499, 21), ref_index(4499, 21));
    set_view(1, 3, 0, 0);
    view_refresh(0);
    view_render_row(23, nullptr); // not a sampled row at zoom out 2 or 3
    EXPECT_TRUE(store_matches());
    // A smaller layout keeps the blocks, all grey and zeroed, sized as asked; one far
    // smaller lets them go.
    const uint32_t *store = view_stores[0];
    const int32_t *index = view_index_buffer;
    ASSERT_EQ(view_resize(4400, 120), 0);
    EXPECT_EQ(view_stores[0], store);
    EXPECT_EQ(view_index_buffer, index);
    EXPECT_EQ(XwImageWidth(view_stores[0]), 4400);
    EXPECT_EQ(XwImageHeight(view_stores[0]), 120);
    for (size_t k = 0; k < size_t(4400) * 120; k++) {
        ASSERT_EQ(view_stores[0][k], uint32_t(VIEW_GREY)) << k;
        ASSERT_EQ(view_index_buffer[k], 0) << k;
    }
    view_refresh(0);
    EXPECT_TRUE(store_matches());
    ASSERT_EQ(view_resize(100, 100), 0);
    EXPECT_EQ(XwImageWidth(view_stores[0]), 100);
    view_refresh(0);
    EXPECT_TRUE(store_matches());
}

// Values outside the display table show its last entry instead of reading past it.
TEST(ViewRefresh, ClampsIndicesToTheDisplayTable)
{
    make_doc(50, 20, 1000, 18);
    fill_table();
    RowSegment seg = seg_at(3, 0); // raw 3-byte values beyond 2^18, as a corrupt file gives
    ASSERT_EQ(*seg.size_word & SEG_SIZE_MASK, 150);
    memset(*seg.data, 0xFF, 150);
    ui_state = UiState{};
    ui_state.panes_across = ui_state.panes_down = 1;
    ASSERT_EQ(view_resize(300, 200), 0);
    set_view(1, 1, 0, 0);
    view_refresh(0);
    const uint32_t *s = view_shown_store();
    int64_t at = ref_index(10, 3);
    ASSERT_GE(at, 0);
    EXPECT_EQ(s[3 * 300 + 10], table_colour(table_len() - 1));
}

// Sampling over every storage kind, steps across segment boundaries.
struct Format {
    int colours, bits, variant;
};
const Format formats[] = {{20, 6, 0},        {20, 0, 2},        {500, 10, 0},    {1000, 15, 0}, {30000, 16, 0},
                          {30000, 17, 0},    {30000, 17, 2},    {100000, 18, 2}, {5000000, 24, 0}};

TEST(ViewSample, ReadsEverySegmentFormat)
{
    std::mt19937 rng(14);
    for (const Format &f : formats)
        for (int expanded = 0; expanded < 2; expanded++) {
            SCOPED_TRACE(testing::Message() << "bits " << f.bits << " variant " << f.variant << " expanded " << expanded);
            make_doc(2600, 4, f.colours, f.bits, f.variant);
            RefImage ref = fill_random(rng);
            if (expanded)
                for (int c = 0; c < cur_doc.segs_per_row; c += 2)
                    seg_decode(1, c, nullptr); // some segments held expanded, as a session does
            for (int step : {1, 3, 7})
                for (int x : {-20, 0, 5, 1000, 1023, 2047, 2590, 2700}) {
                    int n = 600;
                    std::vector<uint32_t> out(static_cast<size_t>(n), 0xABCDu);
                    view_sample_row(1, x, n, step, out.data());
                    for (int i = 0; i < n; i++) {
                        int64_t p = int64_t(x) + int64_t(i) * step;
                        uint32_t want = p >= 0 && p < 2600 ? ref.at(1, int(p)) : 0;
                        ASSERT_EQ(out[size_t(i)], want) << "x " << x << " step " << step << " i " << i;
                    }
                }
            std::vector<uint32_t> out(5, 0x77);
            view_sample_row(4, 0, 5, 1, out.data()); // below the design: untouched
            EXPECT_EQ(out[0], 0x77u);
        }
}

// A design with a marker bit whose segments still carry an older width: the sampler
// brings them up to date as row access does.
TEST(ViewSample, NormalisesStaleMarkerFormats)
{
    std::mt19937 rng(15);
    make_doc(2100, 2, 30000, 17, 2);
    fill_random(rng);
    const SegmentFormat *old = seg_format(16, 1);
    std::vector<uint32_t> want(2100);
    std::vector<uint32_t> vals(1024);
    for (int c = 0; c < cur_doc.segs_per_row; c++) {
        int w = cur_doc.seg_widths[c];
        for (int i = 0; i < w; i++) {
            uint32_t index = uint32_t(rng() % 30000), marked = rng() & 1;
            vals[size_t(i)] = index | (marked ? old->marker_bit : 0);
            want[size_t(c * 1024 + i)] = index | (marked ? seg_format_current->marker_bit : 0);
        }
        RowSegment s = seg_at(0, c);
        free_i(*s.data);
        if (c != 1) { // stored in the old raw 16-bit form
            auto *block = static_cast<uint8_t *>(malloc_i(2 * size_t(w)));
            size_t n = seg_encode_fmt(old, block, vals.data(), w);
            *s.data = block;
            *s.size_word = uint16_t(n);
        } else { // expanded with the old marker bit
            auto *block = static_cast<uint8_t *>(malloc_i(4 * size_t(w) + 10));
            memcpy(block, vals.data(), 4 * size_t(w));
            *s.data = block;
            *s.size_word = uint16_t(4 * w);
        }
        *s.format = seg_format_byte(16, 1);
    }
    std::vector<uint32_t> out(700);
    view_sample_row(0, 1, 700, 3, out.data());
    for (int i = 0; i < 700; i++)
        ASSERT_EQ(out[size_t(i)], want[size_t(1 + 3 * i)]) << i;
    std::vector<uint32_t> all(2100);
    line_get(all.data(), 0, 0, 2100);
    EXPECT_EQ(all, want);
}

// Tiled and scaled sampling against one pixel at a time through the wrap rule, far left
// of and above the origin too.
TEST(ViewSample, TiledAndScaledMatchTheWrapRule)
{
    std::mt19937 rng(16);
    make_doc(1500, 37, 300);
    fill_random(rng);
    for (Tiling t : {REPEAT, BRICK, DROP})
        for (int k = 0; k < 60; k++) {
            set_tiling(t);
            int y = int(rng() % 400) - 200, x = int(rng() % 20000) - 10000, n = int(rng() % 3000) + 1;
            int step = 1 + int(rng() % 7);
            SCOPED_TRACE(testing::Message() << "tiling " << t << " y " << y << " x " << x << " step " << step);
            std::vector<uint32_t> out(static_cast<size_t>(n));
            view_sample_row_tiled(y, x, n, step, out.data());
            for (int i = 0; i < n; i += 1 + i % 5)
                ASSERT_EQ(out[size_t(i)], brute(int64_t(x) + int64_t(i) * step, y)) << i;
            double fstep = 0.3 + double(rng() % 400) / 100.0;
            view_sample_row_scaled_tiled(y, x, n, fstep, out.data());
            for (int i = 0; i < n; i += 1 + i % 5)
                ASSERT_EQ(out[size_t(i)], brute(int64_t(x) + int64_t(std::floor(i * fstep)), y)) << i << " " << fstep;
            int r = (y % 37 + 37) % 37, xs = int(rng() % 1500);
            view_sample_row_scaled(r, xs, n, fstep, out.data());
            for (int i = 0; i < n; i += 1 + i % 5) {
                int64_t p = xs + int64_t(std::floor(i * fstep));
                ASSERT_EQ(out[size_t(i)], p < 1500 ? brute(p, r) : 0u) << i;
            }
        }
    doc_free(); // an empty design samples zeros
    std::vector<uint32_t> out(9, 5);
    view_sample_row_tiled(-3, -4, 9, 2, out.data());
    EXPECT_EQ(out, std::vector<uint32_t>(9, 0));
}

// Halftone preview: a one-tone design through a fixed 4 x 4 threshold matrix.
TEST(ViewHalftone, OneToneDesignMatchesTheScreenThresholds)
{
    std::mt19937 rng(18);
    make_doc(300, 40, 20);
    for (uint32_t i = 0; i < table_len(); i++)
        cur_doc.display_table[i] = 0x606060;
    const int grey = int(0.30 * 96 + 0.59 * 96 + 0.11 * 96);
    cur_doc.x_res = cur_doc.y_res = 10.0;
    ScreenRecord *screen = screen_ramp_4x4();
    ASSERT_NE(screen, nullptr);
    ScreenRecord *saved = current_screen;
    current_screen = screen;
    ui_state = UiState{};
    ui_state.panes_across = ui_state.panes_down = 1;
    ui_state.halftone_preview_on = 1;
    ASSERT_EQ(view_resize(200, 150), 0);
    for (const Shot &s : {Shot{1, 1, -10, -5}, Shot{2, 1, 20, 3}, Shot{1, 2, 50, 0}}) {
        set_view(s.zin, s.zout, s.ox, s.oy);
        view_refresh(0);
        const uint32_t *st = view_shown_store();
        int zin = s.zin, zout = s.zout;
        int ox = int(ref_floor_div(s.ox, zout) * zout), oy = int(ref_floor_div(s.oy, zout) * zout);
        int cx0 = ox < 0 ? -ox / zout : 0, cy0 = oy < 0 ? -oy / zout : 0;
        int iy0 = std::max(oy, 0);
        for (int y = 0; y < 150; y++)
            for (int x = 0; x < 200; x++) {
                uint32_t want = VIEW_GREY;
                if (ref_index(x, y) >= 0) {
                    int j = y / zin - cy0, dcol = x - cx0 * zin;
                    int drow = (iy0 + j * zout) / zout * zin + y % zin;
                    want = screen_matrix(screen)[(drow % 4) * 4 + dcol % 4] >= grey ? 0u : 0xFFFFFFu;
                }
                ASSERT_EQ(st[size_t(y) * 200 + x], want) << x << ", " << y << " zin " << zin << " zout " << zout;
            }
    }
    current_screen = saved;
    screen_free(screen);
}

} // namespace

namespace {

// Segments as a damaged file leaves them: any bytes, any size. Sampling reads what the
// codec reads and never past a block; a view of no design is grey.
TEST(ViewSample, SurvivesCorruptSegments)
{
    std::mt19937 rng(19);
    for (int bits : {6, 9, 15, 16, 18}) {
        make_doc(2100, 3, 20, bits);
        for (int c = 0; c < cur_doc.segs_per_row; c++) {
            RowSegment s = seg_at(1, c);
            int w = cur_doc.seg_widths[c];
            size_t sizes[] = {0, 1, 2, size_t(w), 2 * size_t(w), 3 * size_t(w), 4 * size_t(w), 2 * size_t(w) + 2, 777};
            size_t n = sizes[rng() % 9];
            free_i(*s.data);
            auto *block = static_cast<uint8_t *>(malloc_i(n + 1));
            for (size_t i = 0; i < n; i++)
                block[i] = uint8_t(rng());
            *s.data = block;
            *s.size_word = uint16_t(n);
        }
        std::vector<uint32_t> want(2100);
        for (int c = 0; c < cur_doc.segs_per_row; c++)
            seg_decode_any(cur_doc.rows[1][c], cur_doc.size_rows[1][c] & SEG_SIZE_MASK, cur_doc.seg_widths[c], bits,
                           &want[size_t(c) * 1024]);
        for (int step : {1, 2, 5}) {
            std::vector<uint32_t> out(2100 / step);
            view_sample_row(1, 0, int(out.size()), step, out.data());
            for (size_t i = 0; i < out.size(); i++)
                ASSERT_EQ(out[i], want[i * step]) << "bits " << bits << " step " << step << " at " << i * step;
        }
        fill_table();
        ui_state = UiState{};
        ui_state.panes_across = ui_state.panes_down = 1;
        ASSERT_EQ(view_resize(161, 123), 0);
        set_view(1, 1, -5, -1);
        view_refresh(0);
        EXPECT_TRUE(store_matches());
    }
    doc_free();
    view_refresh(0);
    for (int i = 0; i < 161 * 123; i++)
        ASSERT_EQ(view_stores[0][i], uint32_t(VIEW_GREY));
    EXPECT_EQ(view_index_at(10, 10), -1);
}

} // namespace
