// The overlay layer headless: tile protocol with a blit recorder, the span accumulator,
// line cells, dashes, labels, the brush cursor and marks at the canvas's edges.
#include "canvas_fixture.h"
#include "varonte/editing/stroke_point.h"
#include "libs/base/prru_records.h"
#include "varonte/editing/brush.h"
#include "varonte/editing/engine.h"
#include "varonte/shell/view_render.h"

#include <algorithm>
#include <map>
#include <tuple>

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new CanvasEnv);

namespace {

using Runs = std::map<int, std::vector<std::pair<int, int>>>;

// Runs of one colour in the top store, row by row.
Runs runs_of(uint32_t colour)
{
    // Keyed by row, with inclusive first and last columns. A row without the colour gets no key,
    // which lets tests use count(row) to show that nothing was drawn there.
    Runs out;
    const int W = view_canvas_w, H = view_canvas_h;
    // Reads the store of the current level, so the result covers what was drawn since the last
    // push as well as matching pixels copied from below.
    uint32_t *s = view_stores[ui_state.overlay_level];
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            if ((s[y * W + x] & 0xFFFFFF) != colour)
                continue;
            // The inner loop moves x to the last pixel of the run, and the outer x++ then steps
            // past it, so a run is recorded once: pixels 5 to 14 give {5, 14}.
            int x0 = x;
            while (x + 1 < W && (s[y * W + x + 1] & 0xFFFFFF) == colour)
                x++;
            out[y].push_back({x0, x});
        }
    return out;
}

class OverlayTest : public CanvasTest {};

TEST_F(OverlayTest, TileProtocolRestoresAndRepaintsOnlyTouchedTiles)
{
    canvas(160, 96);
    overlay_stack(OVERLAY_PUSH);
    ASSERT_EQ(ui_state.overlay_level, 1);
    EXPECT_TRUE(blits().empty());

    // Arguments are row, left, right and colour. Row 20, columns 20 to 30, lies wholly inside the
    // 16-pixel tile at (16, 16), hence the single blit below, given as x, y, width and height.
    overlay_span_draw(20, 20, 30, 0xFF0000);
    overlay_stack(OVERLAY_FLUSH);
    EXPECT_EQ(blits(), (std::vector<Blit>{{16, 16, 16, 16}}));
    EXPECT_EQ(dpy_read_pixel(ui_state.canvas->native, 25, 20) & 0xFFFFFF, 0xFF0000u);

    // Move: the old tile comes back from the level below, the new one is drawn.
    blits().clear();
    // The swap restores the store at once but leaves the window alone; the window catches up at
    // the next flush.
    overlay_stack(OVERLAY_MARK_SWAP);
    EXPECT_EQ(px(25, 20), pattern(25, 20));
    // Columns 100 and 101 fall in tile column 6 (96 to 111) and row 60 in tile row 3 (48 to 63).
    // The flush must send this tile and the one just restored, or the old mark would stay on
    // screen.
    overlay_span_draw(60, 100, 101, 0xFF0000);
    overlay_stack(OVERLAY_FLUSH);
    EXPECT_EQ(blits(), (std::vector<Blit>{{16, 16, 16, 16}, {96, 48, 16, 16}}));
    EXPECT_EQ(dpy_read_pixel(ui_state.canvas->native, 25, 20) & 0xFFFFFF, pattern(25, 20));

    // Nothing drawn: exactly the previous tiles are repainted, and the store is clean.
    blits().clear();
    overlay_stack(OVERLAY_MARK_SWAP);
    overlay_stack(OVERLAY_FLUSH);
    EXPECT_EQ(blits(), (std::vector<Blit>{{96, 48, 16, 16}}));
    // The top store must equal level 0 byte for byte, not merely look right at the pixels sampled
    // above.
    EXPECT_EQ(memcmp(top(), view_stores[0], 160 * 96 * 4), 0);

    // Neighbouring tiles go as one run; a second flush sends nothing more.
    blits().clear();
    // Columns 0 to 40 touch tiles 0, 1 and 2, which go out as one blit 48 wide. The first flush
    // draws the span, the one after the swap erases it with an identical blit, and the last adds
    // none.
    overlay_span_draw(5, 0, 40, 0xFF0000);
    overlay_stack(OVERLAY_FLUSH);
    overlay_stack(OVERLAY_MARK_SWAP);
    overlay_stack(OVERLAY_FLUSH);
    overlay_stack(OVERLAY_FLUSH);
    EXPECT_EQ(blits(), (std::vector<Blit>{{0, 0, 48, 16}, {0, 0, 48, 16}}));

    blits().clear();
    overlay_stack(OVERLAY_POP);
    EXPECT_EQ(ui_state.overlay_level, 0);
    // A pop repaints the whole canvas rather than the marked tiles.
    EXPECT_EQ(blits(), (std::vector<Blit>{{0, 0, 160, 96}}));
}

TEST_F(OverlayTest, LastTileIsCutAtTheCanvasEdge)
{
    canvas(100, 40);
    overlay_stack(OVERLAY_PUSH);
    // The span lies in tile column 6, row 2, which starts at (96, 32). On a 100 x 40 canvas only 4
    // x 8 pixels of that tile exist, and the blit must not ask for more.
    overlay_span_draw(39, 97, 99, 0x00FF00);
    overlay_stack(OVERLAY_FLUSH);
    EXPECT_EQ(blits(), (std::vector<Blit>{{96, 32, 4, 8}}));
}

TEST_F(OverlayTest, PushesPastTheLastLevelAreRefusedAndTheirPopsIgnored)
{
    canvas(32, 32);
    // Refused pushes are counted so that their pops pair up. Nine pushes followed by two pops
    // without effect and a third that lowers the level fit only an OVERLAY_MAX_LEVEL of 7;
    // changing that constant means changing the loop or the pops.
    for (int i = 0; i < 9; i++)
        overlay_stack(OVERLAY_PUSH);
    EXPECT_EQ(ui_state.overlay_level, OVERLAY_MAX_LEVEL);
    overlay_stack(OVERLAY_POP);
    overlay_stack(OVERLAY_POP);
    EXPECT_EQ(ui_state.overlay_level, OVERLAY_MAX_LEVEL);
    overlay_stack(OVERLAY_POP);
    EXPECT_EQ(ui_state.overlay_level, OVERLAY_MAX_LEVEL - 1);
    // More pops than levels remain: the level must stop at 0 and the base store must survive.
    for (int i = 0; i < 10; i++)
        overlay_stack(OVERLAY_POP);
    EXPECT_EQ(ui_state.overlay_level, 0);
    EXPECT_NE(view_stores[0], nullptr);
}

TEST_F(OverlayTest, EdgeMarksStayInsideTheMapSizedFromTheCanvas)
{
    canvas(100, 50);
    // Partial tiles count: 100 / 16 is 6.25, so 7 columns, and 50 / 16 is 3.125, so 4 rows.
    ASSERT_EQ(overlay_tile_cols(), 7);
    ASSERT_EQ(overlay_tile_rows(), 4);
    // Starts in tile (5, 2) and is cut at the last column and row, marking four tiles. The next
    // rectangle ends at pixel -41 and marks none; the third reaches pixels 0 and 1 and marks tile
    // (0, 0).
    overlay_mark_dirty(95, 45, 1000, 1000);
    overlay_mark_dirty(-50, -50, 10, 10);
    overlay_mark_dirty(-10, -10, 12, 12);
    int marked = 0;
    for (int ty = 0; ty < 4; ty++)
        for (int tx = 0; tx < 7; tx++)
            marked += overlay_tile_marked(0, tx, ty);
    EXPECT_EQ(marked, 5); // (5..6, 2..3) and (0, 0)
    EXPECT_TRUE(overlay_tile_marked(0, 6, 3));
    EXPECT_TRUE(overlay_tile_marked(0, 0, 0));

    // A canvas wider than the first one (another layout) gets maps of its own size.
    canvas(300, 200);
    EXPECT_EQ(overlay_tile_cols(), 19);
    EXPECT_EQ(overlay_tile_rows(), 13);
    // Pixel 290 is in tile column 18, the last one, and the rectangle runs down from tile row 11
    // into row 12, the last row.
    overlay_mark_dirty(290, 190, 40, 40);
    EXPECT_TRUE(overlay_tile_marked(0, 18, 12));
}

TEST_F(OverlayTest, SpanAccumulator)
{
    // Right comes before left, as in overlay_span_add: {10, 5, 3} is columns 5 to 10 of row 3.
    struct Add {
        int right, left, row;
    };
    struct Case {
        const char *what;
        std::vector<Add> adds;
        Runs expected;
    };
    // Spans are inclusive, so 5 to 10 and 11 to 15 touch and become one. On the 64 x 32 grid the
    // span from -5 to 100 is cut to 0 to 63, and rows -1 and 32 lie just outside and leave
    // nothing.
    const Case cases[] = {
        {"overlapping spans merge", {{10, 5, 3}, {14, 8, 3}}, {{3, {{5, 14}}}}},
        {"touching spans merge", {{10, 5, 3}, {15, 11, 3}}, {{3, {{5, 15}}}}},
        {"spans apart are both drawn", {{6, 5, 3}, {15, 12, 3}}, {{3, {{5, 6}, {12, 15}}}}},
        {"neighbouring rows extend the range", {{5, 5, 3}, {6, 6, 4}, {4, 4, 2}}, {{2, {{4, 4}}}, {3, {{5, 5}}}, {4, {{6, 6}}}}},
        {"rows two apart", {{5, 5, 3}, {5, 5, 5}}, {{3, {{5, 5}}}, {5, {{5, 5}}}}},
        {"clipped at the grid", {{100, -5, 3}, {5, 5, -1}, {5, 5, 32}}, {{3, {{0, 63}}}}},
        {"empty span ignored", {{4, 5, 3}}, {}},
    };
    canvas(64, 32);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The push and the pop around each case give it a top level without the spans of the case
        // before.
        overlay_stack(OVERLAY_PUSH);
        overlay_set_color();
        overlay_span_begin(0x20);
        for (const Add &a : c.adds)
            overlay_span_add(a.right, a.left, a.row);
        // Spans may still be held in the accumulator until this call, so the store is read only
        // after it.
        overlay_span_flush();
        EXPECT_EQ(runs_of(0xFF0000), c.expected);
        overlay_stack(OVERLAY_POP);
    }
}

// record_cell is handed over as a plain function with no context argument, so it collects into
// this shared vector, which has to be cleared before each case.
std::vector<std::tuple<int, int, int>> cells;
void record_cell(int x, int y, int size) { cells.push_back({x, y, size}); }

TEST_F(OverlayTest, LineCells)
{
    using C = std::tuple<int, int, int>;
    struct Case {
        const char *what;
        int x0, y0, s0, x1, y1, s1;
        std::vector<C> expected;
    };
    // Cells are expected in walking order, from the first point to the second, also when going
    // backwards. In the sizes row count is 5: the first cell keeps size 10, and the second has k =
    // 2, giving (2 * 20 + 3 * 10) / 5 = 14.
    const Case cases[] = {
        {"45 degrees", 0, 0, 1, 5, 5, 1, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 4, 1}, {5, 5, 1}}},
        {"horizontal", 2, 1, 1, 6, 1, 1, {{2, 1, 1}, {3, 1, 1}, {4, 1, 1}, {5, 1, 1}, {6, 1, 1}}},
        {"steep", 0, 0, 1, 1, 5, 1, {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}}},
        {"backwards", 3, 0, 1, 0, 0, 1, {{3, 0, 1}, {2, 0, 1}, {1, 0, 1}, {0, 0, 1}}},
        // size k of count: (k * s1 + (count - k) * s0) / count
        {"sizes", 0, 0, 10, 4, 0, 20, {{0, 0, 10}, {1, 0, 14}, {2, 0, 16}, {3, 0, 18}, {4, 0, 20}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cells.clear();
        overlay_line_cells(c.x0, c.y0, c.s0, c.x1, c.y1, c.s1, record_cell);
        EXPECT_EQ(cells, c.expected);
    }
}

TEST_F(OverlayTest, LinesAreClippedToTheCanvas)
{
    canvas(32, 16, 2, 1); // a grid of 16 x 8 cells
    overlay_stack(OVERLAY_PUSH);
    overlay_set_color();
    overlay_span_begin(0x20);
    overlay_line(-10, 5, 1, 30, 5, 1, 0);  // crosses the whole canvas
    overlay_line(-10, -3, 1, 40, -3, 1, 0); // above it
    overlay_span_flush();
    // Cell row 5 at zoom 2 is pixel rows 10 and 11, and the line is cut to pixel columns 0 to 31.
    // The line at row -3 adds no run.
    EXPECT_EQ(runs_of(0xFF0000), (Runs{{10, {{0, 31}}}, {11, {{0, 31}}}}));
}

TEST_F(OverlayTest, BrushShapeAlongLines)
{
    canvas(64, 32);
    // With this option a polyline is as wide as the brush at its points; the brush fields below
    // are global, so each one that could alter the shape is set explicitly.
    main_prefs[MP_OVERLAY] = OVERLAY_OPT_BRUSH_LINES;
    brush_settings.shape = 0;
    brush_settings.aspect = 1.0;
    brush_settings.angle = 0.0;
    brush_settings.dash_on = 0;
    overlay_stack(OVERLAY_PUSH);
    StrokePoint pts[2] = {{10, 10, 5, 0}, {30, 10, 5, 0}};
    overlay_polyline(pts, 2, 0);
    Runs runs = runs_of(0xFF0000);
    // Size 5 around row 10 reaches two rows each way, 8 to 12. Along row 10 the shape must form
    // one unbroken run from at least column 10 - 2 = 8 to 30 + 2 = 32.
    for (int row = 8; row <= 12; row++)
        EXPECT_TRUE(runs.count(row)) << row;
    EXPECT_FALSE(runs.count(7));
    EXPECT_FALSE(runs.count(13));
    ASSERT_TRUE(runs.count(10));
    EXPECT_EQ(runs[10].size(), 1u);
    EXPECT_LE(runs[10][0].first, 8);
    EXPECT_GE(runs[10][0].second, 32);

    // Thin lines when the option is off.
    overlay_stack(OVERLAY_RESTORE);
    main_prefs[MP_OVERLAY] = 0;
    overlay_polyline(pts, 2, 0);
    EXPECT_EQ(runs_of(0xFF0000), (Runs{{10, {{10, 30}}}}));
}

TEST_F(OverlayTest, SpansOnlyOverUnselectedColours)
{
    canvas(16, 4);
    for (int x = 0; x < 16; x++)
        index[1 * 16 + x] = x < 8 ? 2 : 3; // colour 2 is selected
    // The document is made to point at two locals, selection and marks, so the saved copy must go
    // back before the test returns. The check between them is an EXPECT, which does not leave
    // early and skip that.
    SelectionRecord selection = {};
    uint8_t marks[8] = {0, 0, 1, 0};
    selection.selection = marks;
    Document saved = cur_doc;
    cur_doc.selection = &selection;
    // Matches the eight entries of marks.
    cur_doc.palette_room = 8;
    show_cells();
    main_prefs[MP_OVERLAY] = OVERLAY_OPT_UNSELECTED;
    overlay_stack(OVERLAY_PUSH);
    overlay_span_draw(1, 0, 15, 0xFF0000);
    EXPECT_EQ(runs_of(0xFF0000), (Runs{{1, {{8, 15}}}}));
    cur_doc = saved;
    main_prefs[MP_OVERLAY] = 0;
}

TEST_F(OverlayTest, DashesAreEightThenNineCells)
{
    canvas(64, 8);
    overlay_stack(OVERLAY_PUSH);
    overlay_dash_reset();
    for (int x = 0; x < 30; x++)
        overlay_plot_dashed(x, 2, 1);
    // Run lengths of equal colour along the row. The 30 plotted cells split into 8 + 9 + 9 + 4:
    // the first dash after a reset is one cell shorter than the full ones, and the last is cut off
    // where plotting stops.
    std::vector<std::pair<uint32_t, int>> dashes;
    for (int x = 0; x < 30; x++) {
        uint32_t c = px(x, 2);
        if (dashes.empty() || dashes.back().first != c)
            dashes.push_back({c, 0});
        dashes.back().second++;
    }
    EXPECT_EQ(dashes, (std::vector<std::pair<uint32_t, int>>{{0x000000, 8}, {0xFFFFFF, 9}, {0x000000, 9}, {0xFFFFFF, 4}}));
    EXPECT_EQ(px(30, 2), pattern(30, 2));
    overlay_plot_dashed(-1, 2, 1); // outside the grid: nothing
    overlay_plot_dashed(64, 2, 1);
    // Plotting marks the touched tiles by itself; cells 16 to 29 of row 2 lie in tile (1, 0).
    EXPECT_TRUE(overlay_tile_marked(0, 1, 0));
}

TEST_F(OverlayTest, LabelGolden)
{
    // Three characters of 8 x 16 pixels side by side. A dot demands the untouched picture, so the
    // label has to be drawn without a background.
    const char *golden[16] = {
        "........................", "........................", "........................",
        "..###...................", ".#...#.............#....", ".#...#...#...#...#.#.#..",
        ".#..##....#.#.....###...", ".#.#.#.....#.....#####..", ".##..#.....#......###...",
        ".#...#....#.#....#.#.#..", ".#...#...#...#.....#....", "..###...................",
        "........................", "........................", "........................",
        "........................",
    };
    canvas(64, 40);
    overlay_stack(OVERLAY_PUSH);
    overlay_draw_label("0x*", 0, 0);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 24; x++) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_EQ(px(x, y), golden[y][x] == '#' ? 0xC0C0C0u : pattern(x, y));
        }
    // Stored bottom row first, bit 0 leftmost: the top row of '1' ("..#..") is row 12 from the bottom.
    EXPECT_EQ(overlay_glyph('1')[12], 0x08);
    // A character without a glyph yields null, which callers have to check before indexing rows.
    EXPECT_EQ(overlay_glyph('?'), nullptr);
}

TEST_F(OverlayTest, LabelPlacementAtZoom)
{
    canvas(200, 80, 2, 1); // 100 x 40 cells
    overlay_stack(OVERLAY_PUSH);
    overlay_draw_label("12345", 10, 10);
    // The start values lie outside the canvas, so the first changed pixel sets all four sides. If
    // nothing was drawn, y0 stays 1000 and the check for 23 fails.
    int x0 = 1000, y0 = 1000, x1 = -1, y1 = -1;
    for (int y = 0; y < 80; y++)
        for (int x = 0; x < 200; x++)
            if (px(x, y) != pattern(x, y)) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    // Cell (10, 10) is pixel (20, 20) at zoom 2, but the glyphs keep their size: five of 8 pixels
    // end at column 59 and 16 rows end at row 35.
    EXPECT_GE(x0, 20);
    EXPECT_GE(y0, 20);
    EXPECT_LE(x1, 59);
    EXPECT_LE(y1, 35);
    EXPECT_EQ(y0, 23); // the body starts at row 3

    overlay_stack(OVERLAY_RESTORE);
    // The limits are the 100 x 40 cells of the grid, not the 200 x 80 pixels. These two labels,
    // the one at a negative column and the empty one must all leave the store equal to level 0.
    overlay_draw_label("12345", 60, 10); // 60 + 40 reaches the last column
    overlay_draw_label("1", 10, 24);     // 24 + 16 reaches the last row
    overlay_draw_label("1", -1, 10);
    overlay_draw_label("", 10, 10);
    EXPECT_EQ(memcmp(top(), view_stores[0], 200 * 80 * 4), 0);
}

TEST_F(OverlayTest, GuideLinesAlternateEveryEightPixels)
{
    canvas(40, 24);
    overlay_stack(OVERLAY_PUSH);
    // The guides are drawn only while the pointer is over the canvas, so it is placed there first.
    pointer_at(5, 3);
    overlay_guide_lines(5, 3, BC_GUIDE_H | BC_GUIDE_V);
    // The colour flips after each column divisible by 8: column 0 is black, 1 to 8 white, 9 to 16
    // black. The vertical line does not restart the pattern, which is why its first pixel is
    // white.
    EXPECT_EQ(px(0, 3), 0x000000u);
    EXPECT_EQ(px(1, 3), 0xFFFFFFu);
    EXPECT_EQ(px(8, 3), 0xFFFFFFu);
    EXPECT_EQ(px(9, 3), 0x000000u);
    EXPECT_EQ(px(39, 3), 0xFFFFFFu); // 33..39 white after the flip at 32
    EXPECT_EQ(px(5, 0), 0xFFFFFFu);  // the vertical line goes on from there
    EXPECT_EQ(px(5, 1), 0x000000u);
    EXPECT_EQ(px(6, 10), pattern(6, 10));

    overlay_stack(OVERLAY_RESTORE);
    XwCurrentEvent.pointer_window = nullptr; // not over the canvas: nothing
    overlay_guide_lines(5, 3, BC_GUIDE_H);
    EXPECT_EQ(px(0, 3), pattern(0, 3));
}

TEST_F(OverlayTest, FillRectIsCutAtTheCanvas)
{
    canvas(20, 10);
    // Nothing was pushed, so the fills land in level 0. This one keeps only pixels 0 to 4 each
    // way, the second only the corner from (18, 8), and the third begins past the right edge.
    overlay_fill_rect(-5, -5, 10, 10, 0x123456);
    overlay_fill_rect(18, 8, 10, 10, 0x654321);
    overlay_fill_rect(25, 0, 5, 5, 0xABCDEF);
    const uint32_t *s = view_stores[0];
    EXPECT_EQ(s[4 * 20 + 4], 0x123456u);
    EXPECT_EQ(s[5 * 20 + 5], pattern(5, 5));
    EXPECT_EQ(s[9 * 20 + 19], 0x654321u);
    EXPECT_EQ(s[0 * 20 + 19], pattern(19, 0));
}

// A 5 x 5 disc: rows 1-3 full, rows 0 and 4 one narrower each side.
void small_disc()
{
    // Left and right are inclusive columns counted from the left edge of the footprint, so the
    // centre set below is pixel (2, 2).
    static const int16_t rows[5][2] = {{1, 3}, {0, 4}, {0, 4}, {0, 4}, {1, 3}};
    for (int r = 0; r < 5; r++) {
        brush_footprint.rows[r].left = rows[r][0];
        brush_footprint.rows[r].right = rows[r][1];
    }
    brush_footprint.cx = brush_footprint.cy = 2;
    brush_footprint.width = brush_footprint.height = 5;
    brush_settings.size = 5;
    brush_settings.aspect = 1.0;
    brush_settings.pressure_target = 0;
}

// Returns the spans as (row offset, column offset, length), sorted, so that comparisons do not
// depend on the order in which overlay_cursor_spans lists them. Spans and label are copied, so a
// later rebuild cannot change a result already taken.
std::vector<std::tuple<int, int, int>> cursor_spans_sorted(int *cx, int *cy, std::string *label)
{
    const Span *spans;
    const char *text;
    int n = overlay_cursor_spans(&spans, cx, cy, &text);
    std::vector<std::tuple<int, int, int>> out;
    for (int i = 0; i < n; i++)
        out.push_back({spans[i].dy, spans[i].dx, spans[i].length});
    std::sort(out.begin(), out.end());
    *label = text;
    return out;
}

TEST_F(OverlayTest, BrushCursorOutlineSpans)
{
    using S = std::tuple<int, int, int>;
    canvas(200, 100);
    small_disc();
    main_prefs[MP_VIEW] = CURSOR_OPT_SIZE_LABEL;
    int cx, cy;
    std::string label;

    overlay_brush_cursor(6 | BC_DRAWN, 0, 0, 0);
    auto spans = cursor_spans_sorted(&cx, &cy, &label);
    EXPECT_EQ(cx, 2);
    EXPECT_EQ(cy, 2);
    // Only the border of the disc is listed: rows 0 and 4 whole, and single cells at columns 0 and
    // 4 between them. The span {2, 2, 1} is the centre dot.
    EXPECT_EQ(spans, (std::vector<S>{{0, 1, 3}, {1, 0, 1}, {1, 4, 1}, {2, 0, 1}, {2, 2, 1}, {2, 4, 1}, {3, 0, 1},
                                     {3, 4, 1}, {4, 1, 3}}));
    EXPECT_EQ(label, "5");
    EXPECT_EQ(ui_state.canvas->cursor, XwCursorSlot(1)); // drawn: the blank cursor

    // Zooming out by 2 shrinks the five rows to three and moves the centre from 2 to 1. The aspect
    // is no longer 1, so the label shows two numbers. Changed settings are picked up through the
    // BC_REBUILD call.
    ui_state.zoom_out = 2;
    brush_settings.aspect = 0.5;
    overlay_brush_cursor(BC_REBUILD, 0, 0, 0);
    spans = cursor_spans_sorted(&cx, &cy, &label);
    EXPECT_EQ(cx, 1);
    EXPECT_EQ(spans, (std::vector<S>{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {1, 2, 1}, {2, 0, 1}}));
    EXPECT_EQ(label, "5x5");

    // The cross option replaces the centre dot by 20-cell arms.
    ui_state.zoom_out = 1;
    main_prefs[MP_VIEW] = CURSOR_OPT_CROSS;
    overlay_brush_cursor(BC_REBUILD, 0, 0, 0);
    spans = cursor_spans_sorted(&cx, &cy, &label);
    EXPECT_EQ(spans.size(), 8u + 2 + 38);
    // The arms cover columns -18 to 1 and 3 to 22 of the centre row, leaving column 2 itself free.
    EXPECT_TRUE(std::count(spans.begin(), spans.end(), S{2, -18, 20}));
    EXPECT_TRUE(std::count(spans.begin(), spans.end(), S{2, 3, 20}));
    EXPECT_FALSE(std::count(spans.begin(), spans.end(), S{2, 2, 1}));
    EXPECT_EQ(label, "");
}

TEST_F(OverlayTest, BrushCursorDrawsAtThePointerWithItsLabel)
{
    canvas(200, 100);
    small_disc();
    main_prefs[MP_VIEW] = CURSOR_OPT_SIZE_LABEL;
    overlay_stack(OVERLAY_PUSH);
    overlay_brush_cursor(6 | BC_DRAWN, 0, 0, 0);
    pointer_at(50, 50);
    overlay_update_cursor(nullptr, 0, 0, nullptr);
    // The top byte is masked off so that the colour can be compared with px.
    const uint32_t grey = overlay_label_colour() & 0xFFFFFF;
    EXPECT_EQ(px(49, 48), grey); // origin (48, 48): top row from column 1
    EXPECT_EQ(px(48, 48), pattern(48, 48));
    EXPECT_EQ(px(50, 50), grey); // centre dot
    EXPECT_EQ(px(49, 50), pattern(49, 50));
    // "5" at cell (128, 32): its body begins at row 35.
    int label_pixels = 0;
    // Counts label-coloured pixels inside the one 8 x 16 glyph cell instead of matching its shape,
    // which LabelGolden does for other characters.
    for (int y = 32; y < 48; y++)
        for (int x = 128; x < 136; x++)
            label_pixels += px(x, y) == grey;
    EXPECT_GT(label_pixels, 10);

    // A move restores the old place.
    pointer_at(150, 20);
    overlay_update_cursor(nullptr, 0, 0, nullptr);
    EXPECT_EQ(px(49, 48), pattern(49, 48));
    EXPECT_EQ(px(150, 20), grey);
}

TEST_F(OverlayTest, BrushCursorSlotsAndModeStack)
{
    canvas(64, 64);
    // The expected cursor slot for each kind from 0 to 14, indexed by kind.
    const int slots[] = {2, 1, 0, 2, 0, 2, 2, 2, 19, 20, 2, 2, 2, 2, 2};
    for (int kind = 0; kind < 15; kind++) {
        SCOPED_TRACE(kind);
        overlay_brush_cursor(kind, 0, 0, 0);
        EXPECT_EQ(ui_state.canvas->cursor, XwCursorSlot(slots[kind]));
    }
    overlay_brush_cursor(2, 0, 0, 0);
    overlay_brush_cursor(1077, 0, 0, 0); // saves 2 first
    // BC_SAVE_FIRST is an instruction to the call and is not kept in the mode.
    EXPECT_EQ(overlay_brush_mode(), 1077 & ~BC_SAVE_FIRST);
    // A second save on top of the first: the two restores must give back the modes in reverse
    // order, 1077 without its flag and then 2, and the cursor follows to slot 0, as for kind 2 in
    // the table.
    overlay_brush_cursor(BC_SAVE, 0, 0, 0);
    overlay_brush_cursor(9, 0, 0, 0);
    overlay_brush_cursor(BC_RESTORE, 0, 0, 0);
    EXPECT_EQ(overlay_brush_mode(), 1077 & ~BC_SAVE_FIRST);
    overlay_brush_cursor(BC_RESTORE, 0, 0, 0);
    EXPECT_EQ(overlay_brush_mode(), 2);
    EXPECT_EQ(ui_state.canvas->cursor, XwCursorSlot(0));
}

TEST_F(OverlayTest, PolylineDrawsDashedOutlineInTheTopStoreOnly)
{
    canvas(64, 64);
    overlay_stack(OVERLAY_PUSH);
    StrokePoint pts[3] = {{5, 5, 1, 0}, {40, 5, 1, 0}, {40, 30, 1, 0}};
    overlay_polyline(pts, 3, 0x11); // closed, dashed
    EXPECT_EQ(px(5, 5), 0x000000u);
    // The first dash covers columns 5 to 12, eight cells, so column 13 starts the second.
    EXPECT_EQ(px(13, 5), 0xFFFFFFu);
    EXPECT_NE(px(40, 20), pattern(40, 20));
    // The closing side runs from (40, 30) to (5, 5); at column 22 it is at row 5 + 17 * 25 / 35,
    // about 17.
    EXPECT_NE(px(22, 17), pattern(22, 17)); // on the closing diagonal
    EXPECT_EQ(view_stores[0][5 * 64 + 5], pattern(5, 5));
    overlay_polyline(pts, 1, 0x11); // fewer than two points: nothing
}

TEST_F(OverlayTest, PolygonGoesStraightToTheWindowWithATwoColourPen)
{
    canvas(64, 64);
    overlay_stack(OVERLAY_PUSH);
    XwPush(ui_state.canvas);
    // A background that is neither black nor white, so that each pixel touched by the pen can be
    // recognised.
    XwFillRect(0, 0, 64, 64, 0x336699);
    XwPop();
    // The third point lies beyond the right edge of the 64-pixel canvas.
    StrokePoint pts[4] = {{10, 10, 1, 0}, {50, 10, 1, 0}, {90, 30, 1, 0}, {10, 50, 1, 0}};
    overlay_polygon(pts, 4, 5);
    int white = 0, black = 0, other = 0;
    // Samples the top side between its corners at 10 and 50. Both pen colours must occur and no
    // background may show through, so the dashes have no gaps.
    for (int x = 12; x < 48; x++) {
        uint32_t c = dpy_read_pixel(ui_state.canvas->native, x, 10) & 0xFFFFFF;
        white += c == 0xFFFFFF;
        black += c == 0x000000;
        other += c != 0xFFFFFF && c != 0x000000;
    }
    EXPECT_GT(white, 0);
    EXPECT_GT(black, 0);
    EXPECT_EQ(other, 0);
    // The closing side from (10, 50) back to (10, 10) is drawn too; the stores are untouched.
    EXPECT_NE(dpy_read_pixel(ui_state.canvas->native, 10, 30) & 0xFFFFFF, 0x336699u);
    EXPECT_EQ(memcmp(top(), view_stores[0], 64 * 64 * 4), 0);
}

} // namespace
