/*
 * Draws lines, labels and the brush cursor on a stack of pixel stores, where the store one level
 * down supplies the pixels that erase them. Spans, guides, labels and dashes go to the current
 * level's store and mark the tiles they touch. A repaint swaps the tile maps, copies the last
 * round's tiles back from below, draws again, then blits the tiles of both rounds. Brush lines
 * pass through a span batch that must be begun before cells are added and flushed afterwards. The
 * cursor's shape is worked out when its mode changes and is then just placed at the pointer.
 */
#include "varonte/shell/overlay.h"
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/document/seg.h"
#include "varonte/editing/stroke_point.h"
#include "varonte/shell/app.h"
#include "varonte/shell/input.h"
#include "varonte/shell/prefs.h"
#include "libs/base/prru_records.h"
#include "varonte/colourtools/color_code.h"
#include "varonte/editing/brush.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/geom.h"
#include "varonte/shell/view_render.h"
#include "varonte/shell/view.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// ---- canvas and stores ---------------------------------------------------------------

int canvas_w() { return view_canvas_w > 0 ? view_canvas_w : 0; }
int canvas_h() { return view_canvas_h > 0 ? view_canvas_h : 0; }
// The mask keeps the index within 0 to 7. The store can be null, so the drawing code checks the
// result before writing.
uint32_t *top_store() { return view_stores[ui_state.overlay_level & 7]; }
uint8_t option1() { return main_prefs[MP_VIEW]; }
uint8_t option2() { return main_prefs[MP_OVERLAY]; }
bool pointer_on_canvas() { return ui_state.canvas && XwCurrentEvent.pointer_window == ui_state.canvas; }

// ---- tile maps -------------------------------------------------------------------------

std::vector<uint8_t> map_current, map_previous;
int tile_cols, tile_rows;
// Canvas size the maps were built for; the -1 makes the first tiles_ensure build them even for an
// empty canvas.
int map_w = -1, map_h = -1;
int refused_pushes; // pushes past the last level, so that their pops are ignored too

// Rebuilds both maps when the canvas size has changed, which drops existing marks.
void tiles_ensure()
{
    int W = canvas_w(), H = canvas_h();
    if (W == map_w && H == map_h)
        return;
    map_w = W;
    map_h = H;
    // Rounded up so that a partial tile at the edge gets its own entry: a width of 100 gives (100
    // + 15) / 16 = 7 columns.
    tile_cols = (W + OVERLAY_TILE - 1) / OVERLAY_TILE;
    tile_rows = (H + OVERLAY_TILE - 1) / OVERLAY_TILE;
    map_current.assign((size_t)tile_cols * tile_rows, 0);
    map_previous.assign((size_t)tile_cols * tile_rows, 0);
}

void maps_clear()
{
    std::fill(map_current.begin(), map_current.end(), 0);
    std::fill(map_previous.begin(), map_previous.end(), 0);
}

// Calls fn(x, y, w, h) in pixels for every maximal run of tiles marked in map a (or b).
template <class Fn> void for_runs(const uint8_t *a, const uint8_t *b, Fn fn)
{
    int W = canvas_w(), H = canvas_h();
    for (int ty = 0; ty < tile_rows; ty++) {
        const size_t row = (size_t)ty * tile_cols;
        int tx = 0;
        while (tx < tile_cols) {
            // With both maps given, a run may pass from tiles of one to tiles of the other, so a
            // tile marked in both is still handled once.
            auto marked = [&](int t) { return a[row + t] || (b && b[row + t]); };
            if (!marked(tx)) {
                tx++;
                continue;
            }
            int start = tx;
            while (tx < tile_cols && marked(tx))
                tx++;
            int x = start * OVERLAY_TILE, y = ty * OVERLAY_TILE;
            // The last tile can reach past the canvas, so the size is cut: at width 100, tile 6
            // starts at x = 96 and is min(16, 4) = 4 pixels wide.
            fn(x, y, std::min((tx - start) * OVERLAY_TILE, W - x), std::min((int)OVERLAY_TILE, H - y));
        }
    }
}

// ---- drawing in cells ------------------------------------------------------------------

void fill_pixels(int x, int y, int w, int h, uint32_t colour)
{
    uint32_t *store = top_store();
    int W = canvas_w(), H = canvas_h();
    if (!store)
        return;
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = std::min(x + w, W), y1 = std::min(y + h, H);
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int yy = y0; yy < y1; yy++)
        std::fill(store + (size_t)yy * W + x0, store + (size_t)yy * W + x1, colour);
    // overlay_mark_dirty takes the distance to the last pixel, not the width, hence the - 1.
    overlay_mark_dirty(x0, y0, x1 - x0 - 1, y1 - y0 - 1);
}

// Cells left..right of a cell row, clipped to the grid.
void fill_cells(int row, int left, int right, uint32_t colour)
{
    int z = view_zin();
    // Whole cells only: a width of 100 with z = 8 gives 12 columns, and pixels 96 to 99 stay
    // unpainted.
    int gw = canvas_w() / z, gh = canvas_h() / z;
    if (row < 0 || row >= gh)
        return;
    left = std::max(left, 0);
    right = std::min(right, gw - 1);
    if (right < left)
        return;
    fill_pixels(left * z, row * z, (right - left + 1) * z, z, colour);
}

// ---- label font --------------------------------------------------------------------------

// The glyph bodies, rows 3-11 from the top, columns 1-5.
const char glyph_chars[] = "0123456789xP*";
// Entry g draws the character at position g of glyph_chars, so both tables must keep the same
// order and length.
const char *const glyph_art[13][9] = {
    {".###.", "#...#", "#...#", "#..##", "#.#.#", "##..#", "#...#", "#...#", ".###."},
    {"..#..", ".##..", "#.#..", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"},
    {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#....", "#....", "#####"},
    {".###.", "#...#", "....#", "....#", "..##.", "....#", "....#", "#...#", ".###."},
    {"...#.", "..##.", ".#.#.", "#..#.", "#..#.", "#####", "...#.", "...#.", "...#."},
    {"#####", "#....", "#....", "####.", "....#", "....#", "....#", "#...#", ".###."},
    {".###.", "#....", "#....", "####.", "#...#", "#...#", "#...#", "#...#", ".###."},
    {"#####", "....#", "...#.", "...#.", "..#..", "..#..", ".#...", ".#...", ".#..."},
    {".###.", "#...#", "#...#", "#...#", ".###.", "#...#", "#...#", "#...#", ".###."},
    {".###.", "#...#", "#...#", "#...#", ".####", "....#", "....#", "....#", ".###."},
    {".....", ".....", "#...#", ".#.#.", "..#..", "..#..", ".#.#.", "#...#", "....."},
    {"####.", "#...#", "#...#", "#...#", "####.", "#....", "#....", "#....", "#...."},
    {".....", "..#..", "#.#.#", ".###.", "#####", ".###.", "#.#.#", "..#..", "....."},
};

// Packs the art into one byte per row at start-up, so drawing a label just tests bits. Rows
// outside the art stay blank from the memset.
struct LabelFont {
    uint8_t glyphs[13][OVERLAY_GLYPH_H];
    LabelFont()
    {
        memset(glyphs, 0, sizeof glyphs);
        for (int g = 0; g < 13; g++)
            for (int r = 0; r < 9; r++) {
                uint8_t bits = 0;
                // Art column c becomes bit c + 1, which leaves bit 0 as a blank left margin:
                // ".###." sets bits 2, 3 and 4, giving 0x1C.
                for (int c = 0; c < 5; c++)
                    if (glyph_art[g][r][c] == '#')
                        bits |= (uint8_t)(1u << (c + 1));
                glyphs[g][OVERLAY_GLYPH_H - 1 - (3 + r)] = bits; // bottom row first
            }
    }
};
const LabelFont label_font;

// ---- colours, spans, dashes --------------------------------------------------------------

uint32_t line_colour = 0xFF0000;
// The top byte is masked off where the colour is drawn, but overlay_label_colour returns it as
// stored.
uint32_t label_colour = 0xC0C0C0C0;

// Pending span batch, indexed by cell row: one run of cells for each row from span_first to
// span_last. When span_first is greater than span_last the batch is empty and the flush loop does
// nothing.
std::vector<int> span_left, span_right;
int span_first = INT_MAX, span_last = INT_MIN;
// Canvas size in whole cells as of the last overlay_span_begin.
int grid_w, grid_h;
bool thin_lines;

int dash_count = 1;
uint32_t dash_colour = 0x000000;

// Private footprint for brush outlines along lines.
BrushFootprint *line_footprint;

// ---- brush cursor -------------------------------------------------------------------------

int cursor_mode = 2;
std::vector<int> mode_stack;
std::vector<Span> cursor_spans;
// Footprint centre in cells; subtracting it from the pointer's cell gives the origin the spans are
// relative to.
int cursor_cx, cursor_cy;
char cursor_label[16];
bool cursor_plain = true;
// 0 draws no second cursor, 1 draws one at image point 0, and 2 draws one that follows the pointer
// at the offset from point 1 to point 0.
int anchor_kind;
int anchor_x[2], anchor_y[2];

// Sixteen entries match the range of BC_KIND_MASK, so a masked mode is a valid index.
const int cursor_slot_by_kind[16] = {2, 1, 0, 2, 0, 2, 2, 2, 19, 20, 2, 2, 2, 2, 2, 2};

void span_reset()
{
    span_first = INT_MAX;
    span_last = INT_MIN;
}

void span_start(int row, int left, int right)
{
    span_first = span_last = row;
    span_left[row] = left;
    span_right[row] = right;
}

// Saves and restores come in pairs; a runaway of saves stops at the stack's room.
void save_mode()
{
    if (mode_stack.size() < 64)
        mode_stack.push_back(cursor_mode);
}

// Turns cursor_mode and the brush settings into a cursor slot, a span list and a label. A changed
// brush does not show in the spans until this runs again through a new mode, BC_RESTORE or
// BC_REBUILD.
void cursor_rebuild()
{
    int kind = cursor_mode & BC_KIND_MASK;
    int slot = cursor_slot_by_kind[kind];
    cursor_spans.clear();
    cursor_label[0] = 0;
    if (!(cursor_mode & (BC_DRAWN | BC_GUIDE_V | BC_GUIDE_H))) {
        cursor_plain = true;
        XwSetCursor(ui_state.canvas, slot);
        return;
    }
    cursor_plain = false;
    XwSetCursor(ui_state.canvas, 1);
    const BrushFootprint &fp = brush_footprint;
    // The footprint is measured in image pixels and the spans in canvas cells, so sizes are
    // divided by the zoom-out factor.
    const int z = view_zout();
    cursor_cx = fp.cx / z;
    cursor_cy = fp.cy / z;
    const bool pressure = brush_settings.pressure_target == 2;
    const int height = std::min<int>(fp.height, BRUSH_MAX_ROWS);
    if (kind == 6 && (int)fp.width * fp.height > 1 && !pressure) {
        // Traces the outline from every z-th row. The first and last rows taken are drawn whole to
        // close the shape, which also keeps rows[r - z] and rows[r + z] inside the footprint for
        // the rows between.
        for (int r = 0; r < height; r += z) {
            int left = fp.rows[r].left, right = fp.rows[r].right;
            if (r == 0 || r + z >= height) {
                int len = std::max(1, (right - left + 1) / z);
                cursor_spans.push_back({(int16_t)(r / z), (int16_t)(left / z), (int16_t)len});
                continue;
            }
            // The left piece runs up to the neighbouring edge that lies further in, so slanted
            // sides have no gaps: with z = 1, left = 2 and neighbours at 5 and 1 it covers cells 2
            // to 4. On a straight side the difference is 0 and max gives one cell.
            int outer_left = std::max(fp.rows[r - z].left, fp.rows[r + z].left);
            int inner_right = std::min(fp.rows[r - z].right, fp.rows[r + z].right);
            int l0 = left / z, l1 = outer_left / z;
            cursor_spans.push_back({(int16_t)(r / z), (int16_t)l0, (int16_t)std::max(1, l1 - l0)});
            // Mirror image for the right side: right = 9 with neighbours at 6 and 10 gives r0 = 7
            // and cells 7 to 9. Counting back from r1 keeps the piece on the edge when len is
            // raised to 1.
            int r1 = right / z, r0 = inner_right / z + 1;
            int len = std::max(1, r1 - r0 + 1);
            cursor_spans.push_back({(int16_t)(r / z), (int16_t)(r1 - len + 1), (int16_t)len});
        }
    }
    if (kind == 6) {
        if (!(option1() & CURSOR_OPT_CROSS))
            cursor_spans.push_back({(int16_t)cursor_cy, (int16_t)cursor_cx, 1});
        if (option1() & CURSOR_OPT_SIZE_LABEL) {
            if (pressure)
                snprintf(cursor_label, sizeof cursor_label, "P");
            else if (brush_settings.aspect == 1.0)
                snprintf(cursor_label, sizeof cursor_label, "%d", brush_settings.size);
            else
                snprintf(cursor_label, sizeof cursor_label, "%dx%d", fp.width, fp.height);
        }
    }
    if ((option1() & CURSOR_OPT_CROSS) || kind == 5) {
        // The arms skip the centre cell and reach 20 cells sideways but 19 up and down.
        cursor_spans.push_back({(int16_t)cursor_cy, (int16_t)(cursor_cx - 20), 20});
        cursor_spans.push_back({(int16_t)cursor_cy, (int16_t)(cursor_cx + 1), 20});
        for (int i = 1; i <= 19; i++) {
            cursor_spans.push_back({(int16_t)(cursor_cy - i), (int16_t)cursor_cx, 1});
            cursor_spans.push_back({(int16_t)(cursor_cy + i), (int16_t)cursor_cx, 1});
        }
    }
}

// Picks a grey that contrasts with the palette colour at pointer_index: 200 + 150 + 100 = 450
// reaches 384 and gets the dark grey, 100 + 100 + 100 = 300 the light one. An index outside the
// palette also gets the light grey.
uint32_t colour_under_pointer_label()
{
    if (option1() & CURSOR_OPT_LABEL_CURRENT)
        return color_current_rgb();
    int idx = pointer_index;
    if (idx < 0 || !cur_doc.palette || idx >= cur_doc.palette_room)
        return 0xC0C0C0C0;
    const PaletteEntry &e = cur_doc.palette[idx];
    return e.r + e.g + e.b >= 384 ? 0x40404040 : 0xC0C0C0C0;
}

// Neither erases nor blits, so it belongs between OVERLAY_MARK_SWAP and OVERLAY_FLUSH, as in
// overlay_update_cursor.
void cursor_draw()
{
    if (cursor_plain)
        return;
    // label_colour paints the spans too, so this recolours the whole cursor; without the flag the
    // last colour stays in force.
    if (cursor_mode & BC_LABEL_COLOUR)
        label_colour = colour_under_pointer_label();
    const int z = view_zin();
    int px = XwCurrentEvent.x / z, py = XwCurrentEvent.y / z;
    int ox = px - cursor_cx, oy = py - cursor_cy;
    if (cursor_mode & (BC_GUIDE_V | BC_GUIDE_H))
        overlay_guide_lines(px, py, cursor_mode & (BC_GUIDE_V | BC_GUIDE_H));
    overlay_draw_spans((int)cursor_spans.size(), ox, oy, cursor_spans.data(), cursor_label);
    if (anchor_kind == 1) {
        // The anchor is kept as an image position and converted at each draw, so it follows the
        // image when the view changes.
        int ax = anchor_x[0], ay = anchor_y[0];
        view_from_image(&ax, &ay);
        overlay_draw_spans((int)cursor_spans.size(), ax / z - cursor_cx, ay / z - cursor_cy, cursor_spans.data(), "*");
    } else if (anchor_kind == 2) {
        // With point 0 at (10, 10), point 1 at (40, 30) and a zoom-out factor of 1, the copy lies
        // 30 cells left of the pointer and 20 above it.
        int dx = (anchor_x[0] - anchor_x[1]) / view_zout(), dy = (anchor_y[0] - anchor_y[1]) / view_zout();
        overlay_draw_spans((int)cursor_spans.size(), ox + dx, oy + dy, cursor_spans.data(), "*");
    }
}

} // namespace

// ---- tile protocol ---------------------------------------------------------------------

void overlay_layout()
{
    tiles_ensure();
    // Needed besides tiles_ensure, which keeps the marks when the canvas size is unchanged.
    maps_clear();
}

// Level 0 has no store beneath it to restore from, so pop, flush, restore and swap leave it alone.
void overlay_stack(int op)
{
    tiles_ensure();
    const int W = canvas_w(), H = canvas_h();
    const int level = ui_state.overlay_level;
    switch (op) {
    case OVERLAY_PUSH: {
        // The refused push is counted so that its matching pop does not remove the top level,
        // which belongs to an earlier push.
        if (level >= OVERLAY_MAX_LEVEL) {
            refused_pushes++;
            return;
        }
        uint32_t *store = view_store_make(level + 1);
        // The new level starts as a copy of the one below, so drawing adds to the existing
        // picture. Pixels are 4 bytes.
        if (store && view_stores[level] && W > 0 && H > 0)
            memcpy(store, view_stores[level], (size_t)W * H * 4);
        ui_state.overlay_level = (uint8_t)(level + 1);
        maps_clear();
        break;
    }
    case OVERLAY_POP:
        if (refused_pushes > 0) {
            refused_pushes--;
            return;
        }
        if (level == 0)
            return;
        view_store_free(level);
        // Lowered before the blit, so that the blit runs with the level beneath as the current
        // one.
        ui_state.overlay_level = (uint8_t)(level - 1);
        view_blit(0, 0, W, H);
        break;
    case OVERLAY_FLUSH:
        if (level == 0)
            return;
        // Both maps are needed: previous tiles hold the restored background, current tiles the new
        // drawing. map_current is kept because the next swap must know what to erase.
        for_runs(map_current.data(), map_previous.data(), [](int x, int y, int w, int h) { view_blit(x, y, w, h); });
        std::fill(map_previous.begin(), map_previous.end(), 0);
        break;
    case OVERLAY_RESTORE:
        if (level == 0)
            return;
        // Changes the store without blitting. As the maps are cleared too, a flush right after
        // this has no tiles to send.
        overlay_copy_rect(level, level - 1, 0, 0, W, H);
        maps_clear();
        break;
    case OVERLAY_MARK_SWAP:
        if (level == 0)
            return;
        // The old marks move to map_previous, which selects the tiles to restore now and to blit
        // at the flush. map_current has to start empty so that it records just the drawing that
        // follows.
        map_previous.swap(map_current);
        std::fill(map_current.begin(), map_current.end(), 0);
        for_runs(map_previous.data(), nullptr,
                 [level](int x, int y, int w, int h) { overlay_copy_rect(level, level - 1, x, y, w, h); });
        break;
    case OVERLAY_CLEAR_MAPS:
        maps_clear();
        break;
    default:
        break;
    }
}

// w and h are distances to the last column and row, so a w of 0 still marks a tile. For x = 10 and
// w = 6 the end is 16 / 16 = 1, and tiles 0 and 1 are marked.
void overlay_mark_dirty(int x, int y, int w, int h)
{
    tiles_ensure();
    if (w < 0 || h < 0 || tile_cols == 0 || tile_rows == 0)
        return;
    long x1 = ((long)x + w) / OVERLAY_TILE, y1 = ((long)y + h) / OVERLAY_TILE;
    // Division rounds toward zero, so a rectangle ending at -5 would otherwise count as reaching
    // tile 0.
    if (x + (long)w < 0 || y + (long)h < 0)
        return;
    int tx0 = std::max(x, 0) / OVERLAY_TILE, ty0 = std::max(y, 0) / OVERLAY_TILE;
    int tx1 = (int)std::min<long>(x1, tile_cols - 1), ty1 = (int)std::min<long>(y1, tile_rows - 1);
    for (int ty = ty0; ty <= ty1; ty++)
        for (int tx = tx0; tx <= tx1; tx++)
            map_current[(size_t)ty * tile_cols + tx] = 1;
}

void overlay_copy_rect(int dst, int src, int x, int y, int w, int h)
{
    const int W = canvas_w(), H = canvas_h();
    if (dst < 0 || dst > 7 || src < 0 || src > 7)
        return;
    uint32_t *d = view_stores[dst];
    const uint32_t *s = view_stores[src];
    if (!d || !s || d == s || !view_clip_rect(x, y, w, h, W, H))
        return;
    for (int yy = y; yy < y + h; yy++)
        memcpy(d + (size_t)yy * W + x, s + (size_t)yy * W + x, (size_t)w * 4);
}

// Samples the drawing colour at the time of the call; overlay_polyline calls it before each
// outline.
void overlay_set_color()
{
    line_colour = (option2() & OVERLAY_OPT_CURRENT) ? (color_current_rgb() & 0xFFFFFF) : 0xFF0000;
}

uint32_t overlay_line_colour() { return line_colour; }
uint32_t overlay_label_colour() { return label_colour; }
int overlay_tile_cols()
{
    tiles_ensure();
    return tile_cols;
}
int overlay_tile_rows()
{
    tiles_ensure();
    return tile_rows;
}
int overlay_tile_marked(int which, int tx, int ty)
{
    tiles_ensure();
    if (tx < 0 || ty < 0 || tx >= tile_cols || ty >= tile_rows)
        return 0;
    return (which ? map_previous : map_current)[(size_t)ty * tile_cols + tx];
}

// x and y are cells. The colour flips after pixels 0, 8, 16 and so on, so pixel 0 is black, 1 to 8
// are white and 9 to 16 black. With both flags set, the vertical guide goes on from the colour the
// horizontal one ended with.
void overlay_guide_lines(int x, int y, int flags)
{
    const int z = view_zin(), W = canvas_w(), H = canvas_h();
    uint32_t *store = top_store();
    if (!store || !pointer_on_canvas() || x < 0 || y < 0 || x >= W / z || y >= H / z)
        return;
    uint32_t c = 0x000000;
    if (flags & BC_GUIDE_H) {
        uint32_t *row = store + (size_t)y * z * W;
        for (int px = 0; px < W; px++) {
            row[px] = c;
            if (px % 8 == 0)
                c ^= 0xFFFFFF;
        }
        // The guide is one cell thick, so the finished pixel row is copied to the cell's other z -
        // 1 rows.
        for (int k = 1; k < z && y * z + k < H; k++)
            memcpy(row + (size_t)k * W, row, (size_t)W * 4);
        overlay_mark_dirty(0, y * z, W - 1, z - 1);
    }
    if (flags & BC_GUIDE_V) {
        for (int py = 0; py < H; py++) {
            uint32_t *p = store + (size_t)py * W + (size_t)x * z;
            for (int k = 0; k < z && x * z + k < W; k++)
                p[k] = c;
            if (py % 8 == 0)
                c ^= 0xFFFFFF;
        }
        overlay_mark_dirty(x * z, 0, z - 1, H - 1);
    }
}

const uint8_t *overlay_glyph(char c)
{
    const char *p = strchr(glyph_chars, c);
    // strchr also finds the terminating zero, so a zero c must be refused or it would index one
    // past the last glyph.
    if (!c || !p)
        return nullptr;
    return label_font.glyphs[p - glyph_chars];
}

// x and y are cells, but glyphs are drawn one pixel per bit at any zoom. A label that does not fit
// is dropped whole: with z = 1 and W = 200, two characters are drawn at x = 180 (196 < 200) but
// not at x = 184. Characters without a glyph leave an 8-pixel gap.
void overlay_draw_label(const char *text, int x, int y)
{
    const int z = view_zin(), W = canvas_w(), H = canvas_h();
    uint32_t *store = top_store();
    if (!store || !text || !*text || x < 0 || y < 0)
        return;
    const int len = (int)strlen(text);
    if ((long)x + 8L * len >= W / z || y + 16 >= H / z)
        return;
    const int px = z * x, py = z * y;
    const uint32_t colour = label_colour & 0xFFFFFF;
    for (int i = 0; i < len; i++) {
        const uint8_t *g = overlay_glyph(text[i]);
        if (!g)
            continue;
        for (int r = 0; r < OVERLAY_GLYPH_H; r++) {
            uint8_t bits = g[OVERLAY_GLYPH_H - 1 - r];
            for (int c = 0; c < OVERLAY_GLYPH_W; c++)
                if (bits & (1u << c))
                    store[(size_t)(py + r) * W + px + 8 * i + c] = colour;
        }
    }
    overlay_mark_dirty(px, py, 8 * len - 1, OVERLAY_GLYPH_H - 1);
}

// ---- spans ---------------------------------------------------------------------------------

void overlay_span_begin(int flags)
{
    // Cells still pending from an earlier batch are discarded here, not drawn.
    span_reset();
    // Bit 0x20 forces one-cell lines even when the preference asks for the brush shape.
    thin_lines = (flags & 0x20) || !(option2() & OVERLAY_OPT_BRUSH_LINES);
    const int z = view_zin();
    grid_w = canvas_w() / z;
    grid_h = canvas_h() / z;
    if ((int)span_left.size() < grid_h) {
        span_left.resize(grid_h);
        span_right.resize(grid_h);
    }
}

// Takes right before left. Overlapping brush footprints are merged here before painting; since a
// row holds a single run, cells that cannot extend the batch flush it and start a new one.
void overlay_span_add(int right, int left, int row)
{
    if (row < 0 || row >= grid_h || row >= (int)span_left.size())
        return;
    left = std::max(left, 0);
    right = std::min(right, grid_w - 1);
    if (right < left)
        return;
    if (span_first > span_last) {
        span_start(row, left, right);
        return;
    }
    // The batch must have no row gaps, because the flush draws each row from first to last and a
    // skipped one would hold leftover values.
    if (row > span_last + 1 || row < span_first - 1) {
        overlay_span_flush();
        span_start(row, left, right);
    } else if (row == span_last + 1) {
        span_last = row;
        span_left[row] = left;
        span_right[row] = right;
    } else if (row == span_first - 1) {
        span_first = row;
        span_left[row] = left;
        span_right[row] = right;
    } else if (right >= span_left[row] - 1 && span_right[row] + 1 >= left) {
        // Touching runs merge as well as overlapping ones: with 10 to 20 stored, 21 to 25 makes it
        // 10 to 25, while 23 to 25 would leave a gap and goes to the branch below.
        span_left[row] = std::min(span_left[row], left);
        span_right[row] = std::max(span_right[row], right);
    } else {
        overlay_span_flush();
        span_start(row, left, right);
    }
}

void overlay_span_flush()
{
    for (int row = span_first; row <= span_last; row++)
        overlay_span_draw(row, span_left[row], span_right[row], line_colour);
    span_reset();
}

// Without the option or a selection table the run is filled as a block. Otherwise pixels are
// looked up one by one and skipped when their palette index is selected; a negative index or one
// past the palette is painted.
void overlay_span_draw(int row, int left, int right, uint32_t colour)
{
    if (!(option2() & OVERLAY_OPT_UNSELECTED) || !cur_doc.selection || !cur_doc.selection->selection) {
        fill_cells(row, left, right, colour);
        return;
    }
    // Only over colours that are not selected.
    const int z = view_zin(), W = canvas_w(), H = canvas_h();
    uint32_t *store = top_store();
    if (!store || row < 0)
        return;
    const uint32_t mask = seg_format_current ? seg_format_current->index_mask : 0xFFFFFF;
    const uint8_t *sel = cur_doc.selection->selection;
    int x0 = std::max(left, 0) * z, x1 = std::min((right + 1) * z, W);
    int y0 = row * z, y1 = std::min(y0 + z, H);
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            int32_t idx = view_index_at(x, y);
            if (idx >= 0) {
                uint32_t m = (uint32_t)idx & mask;
                if ((int64_t)m < cur_doc.palette_room && sel[m])
                    continue;
            }
            store[(size_t)y * W + x] = colour;
        }
    overlay_mark_dirty(x0, y0, x1 - x0 - 1, y1 - y0 - 1);
}

// ---- lines -----------------------------------------------------------------------------------

void overlay_dash_reset()
{
    dash_count = 1;
    dash_colour = 0x000000;
}

// The counter runs from 1 to 8 for the first dash and from 0 to 8 afterwards, so the first is 8
// cells long and later ones 9. It carries over between calls, which lets dashes continue round a
// polyline's corners; cells outside the canvas do not advance it.
void overlay_plot_dashed(int x, int y, int)
{
    const int z = view_zin();
    if (x < 0 || y < 0 || x >= canvas_w() / z || y >= canvas_h() / z)
        return;
    uint32_t colour = dash_colour;
    if (dash_count >= 8) {
        dash_colour ^= 0xFFFFFF;
        dash_count = 0;
    } else {
        dash_count++;
    }
    uint32_t *store = top_store();
    if (!store)
        return;
    const int W = canvas_w(), H = canvas_h();
    for (int yy = y * z; yy < std::min(y * z + z, H); yy++)
        std::fill(store + (size_t)yy * W + x * z, store + (size_t)yy * W + std::min(x * z + z, W), colour);
    overlay_mark_dirty(x * z, y * z, OVERLAY_TILE, OVERLAY_TILE); // the cell's tile and the next ones
}

void overlay_plot_brush(int x, int y, int size)
{
    if (thin_lines) {
        overlay_span_add(x, x, y);
        return;
    }
    // Allocated at first use and then reused. Being separate from brush_footprint, it leaves the
    // cursor's shape alone when lines are built at other sizes.
    if (!line_footprint)
        line_footprint = new BrushFootprint();
    BrushFootprint &fp = *line_footprint;
    paint_brush_build(brush_settings.shape, size, brush_settings.aspect, brush_settings.angle, -1, &fp);
    const int z = view_zout();
    const int cx = fp.cx, cy = fp.cy, height = std::min<int>(fp.height, BRUSH_MAX_ROWS);
    // k counts cell rows from the footprint's top, and k - cy / z places them around y: height 9,
    // cy 4 and z = 2 use rows 0, 2, 4, 6 and 8 for y - 2 to y + 2.
    const int last = cy / z + (height - cy - 1) / z;
    for (int k = 0; k <= last; k++) {
        int r = k * z;
        if (r >= height)
            break;
        overlay_span_add(x + (fp.rows[r].right - cx) / z, x + (fp.rows[r].left - cx) / z, y + k - cy / z);
    }
}

// Both axes accumulate their cell counts and step when the sum exceeds count. From (0, 0) to (3,
// 1), m = 4, r = 2 and count = 4: k = 1 moves nothing, then come (1, 0), (2, 1) and (3, 1). The
// longer axis steps on each later k, so the walk ends on the end point, and a line of one cell is
// plotted once.
void overlay_line_cells(int x0, int y0, int s0, int x1, int y1, int s1, OverlayPlotFn plot)
{
    const int m = std::abs(x1 - x0) + 1, r = std::abs(y1 - y0) + 1;
    const int count = std::max(m, r);
    const int sx = (x1 > x0) - (x1 < x0), sy = (y1 > y0) - (y1 < y0);
    int x = x0, y = y0, ax = 0, ay = 0;
    plot(x, y, s0);
    for (int k = 1; k <= count; k++) {
        bool moved = false;
        ax += m;
        if (ax > count) {
            x += sx;
            ax -= count;
            moved = true;
        }
        ay += r;
        if (ay > count) {
            y += sy;
            ay -= count;
            moved = true;
        }
        // Blends the sizes so that k = count gives exactly s1: from 10 to 20 with count 4, k = 2
        // gives (40 + 20) / 4 = 15. The products are 64-bit to avoid overflow.
        if (moved)
            plot(x, y, (int)(((int64_t)k * s1 + (int64_t)(count - k) * s0) / count));
    }
}

namespace {
OverlayPlotFn line_plot;
const uint8_t *dash_mask;
int dash_length, dash_position;
void plot_masked(int x, int y, int size)
{
    // The position runs on from line to line, and the mask may have become shorter since, so it is
    // wrapped before use: position 9 in a mask of 6 reads entry 3.
    bool on = dash_mask[dash_position % dash_length] != 0;
    // Advances by the image pixels one cell covers, so the pattern is measured in image pixels.
    dash_position = (dash_position + view_zout()) % dash_length;
    if (on)
        line_plot(x, y, size);
}
} // namespace

// Takes image coordinates. Brush cells are merely collected, so the caller must run
// overlay_span_begin before and overlay_span_flush after; with bit 0x01 the dashed cells are
// painted at once.
void overlay_line(int x0, int y0, int size0, int x1, int y1, int size1, int flags)
{
    view_from_image(&x0, &y0);
    view_from_image(&x1, &y1);
    int cx0, cy0, cx1, cy1;
    // Clipping comes before the division by z, so the walk covers the visible part however far off
    // the end points lie.
    if (shape_clip_segment(canvas_w(), canvas_h(), x0, y0, x1, y1, &cx0, &cy0, &cx1, &cy1) < 0)
        return;
    const int z = view_zin();
    // Set even when a mask is used, because plot_masked passes its visible cells on to line_plot.
    line_plot = (flags & 0x01) ? overlay_plot_dashed : overlay_plot_brush;
    OverlayPlotFn plot = line_plot;
    if (!(flags & 0x01) && brush_settings.dash_on) {
        dash_mask = brush_dash_mask(&dash_length);
        if (dash_mask && dash_length > 0)
            plot = plot_masked;
    }
    overlay_line_cells(cx0 / z, cy0 / z, size0, cx1 / z, cy1 / z, size1, plot);
}

void overlay_polyline(const StrokePoint *points, int n, int flags)
{
    if (!points || n < 2)
        return;
    // The colour must be set before any cell is added, since overlay_span_add may flush part of
    // the batch midway.
    overlay_set_color();
    overlay_dash_reset();
    overlay_span_begin(flags);
    for (int i = 0; i + 1 < n; i++)
        overlay_line(points[i].x, points[i].y, points[i].size, points[i + 1].x, points[i + 1].y, points[i + 1].size,
                     flags);
    // Bit 0x10 closes the outline by joining the last point to the first.
    if (flags & 0x10)
        overlay_line(points[n - 1].x, points[n - 1].y, points[n - 1].size, points[0].x, points[0].y, points[0].size,
                     flags);
    overlay_span_flush();
}

void overlay_image_extent(int *x0, int *y0, int *x1, int *y1)
{
    int ax = 0, ay = 0, bx = canvas_w(), by = canvas_h();
    view_to_image_nowrap(&ax, &ay);
    view_to_image_nowrap(&bx, &by);
    *x0 = ax;
    *y0 = ay;
    *x1 = bx;
    *y1 = by;
}

// Draws through the window library and not into a store, so it marks no tiles and the tile
// protocol does not erase it. The last point is joined to the first.
void overlay_polygon(const StrokePoint *points, int n, int dash)
{
    if (!points || n < 2 || !ui_state.canvas)
        return;
    const int z = view_zin(), zo = view_zout();
    // Aims at the middle of a magnified pixel: with z = 8, zo = 1, origin 10 and p.x = 12, x is 8
    // * 2 + 4 = 20, inside pixels 16 to 23.
    auto map = [&](const StrokePoint &p, int *x, int *y) {
        *x = (int)((int64_t)z * (p.x - ui_state.origin_x) / zo + z / 2);
        *y = (int)((int64_t)z * (p.y - ui_state.origin_y) / zo + z / 2);
    };
    XwPush(ui_state.canvas);
    const int dashes[1] = {dash};
    std::vector<int16_t> line;
    auto draw = [&]() {
        if (line.size() >= 4) {
            XwSetDash(dashes, 1, 0xFFFFFF, 0x000000);
            XwDrawPolyline(line.data(), (int)line.size() / 2);
        }
        line.clear();
    };
    for (int i = 0; i < n; i++) {
        int ax, ay, bx, by, cx0, cy0, cx1, cy1;
        map(points[i], &ax, &ay);
        map(points[(i + 1) % n], &bx, &by);
        int r = shape_clip_segment(canvas_w(), canvas_h(), ax, ay, bx, by, &cx0, &cy0, &cx1, &cy1);
        if (r < 0) {
            draw();
            continue;
        }
        // A start point is stored just for a new stretch; later segments begin where the previous
        // one ended.
        if (line.empty()) {
            line.push_back((int16_t)cx0);
            line.push_back((int16_t)cy0);
        }
        line.push_back((int16_t)cx1);
        line.push_back((int16_t)cy1);
        if (r & 2) // cut at its end: the outline leaves the canvas here
            draw();
    }
    draw();
    XwPop();
}

// Writes to store 0, not to the current level, and neither marks tiles nor blits. Levels above it
// hold their own copies and do not pick up the change by themselves.
void overlay_fill_rect(int x, int y, int w, int h, uint32_t colour)
{
    const int W = canvas_w(), H = canvas_h();
    uint32_t *store = view_stores[0];
    if (!store || !view_clip_rect(x, y, w, h, W, H))
        return;
    uint32_t *first = store + (size_t)y * W + x;
    std::fill(first, first + w, colour);
    for (int k = 1; k < h; k++)
        memcpy(first + (size_t)k * W, first, (size_t)w * 4);
}

void overlay_draw_spans(int count, int x, int y, const Span *spans, const char *label)
{
    if (!pointer_on_canvas())
        return;
    const uint32_t colour = label_colour & 0xFFFFFF;
    for (int i = 0; i < count; i++)
        fill_cells(y + spans[i].dy, x + spans[i].dx, x + spans[i].dx + spans[i].length - 1, colour);
    // The label sits 80 cells right and 16 up, so with y below 16 it is dropped while the spans
    // are still drawn.
    overlay_draw_label(label, x + 80, y - 16);
}

// ---- brush cursor ----------------------------------------------------------------------------

void overlay_brush_cursor(int mode, int kind, int x, int y)
{
    // Requests are matched as exact values before the rest is taken as a mode word. BC_SAVE equals
    // the BC_SAVE_FIRST bit, so 0x400 alone just saves, while BC_PICK (0x403) saves and then
    // switches to kind 3.
    switch (mode) {
    case BC_SAVE:
        save_mode();
        return;
    case BC_RESTORE:
        if (!mode_stack.empty()) {
            cursor_mode = mode_stack.back() & ~BC_SAVE_FIRST;
            mode_stack.pop_back();
        }
        cursor_rebuild();
        return;
    case BC_ANCHOR:
        anchor_kind = (kind == 1 || kind == 2) ? kind : 0;
        if (anchor_kind) {
            // Kind 1 fills point 0 and kind 2 fills point 1. The offset for kind 2 needs both, so
            // the call with kind 1 has to come first.
            anchor_x[kind - 1] = x;
            anchor_y[kind - 1] = y;
        }
        return;
    case BC_REBUILD:
        cursor_rebuild();
        return;
    case BC_DRAW:
        cursor_draw();
        return;
    default:
        break;
    }
    if (mode < 0 || mode >= BC_DRAW)
        return;
    if (mode & BC_SAVE_FIRST)
        save_mode();
    cursor_mode = mode & ~BC_SAVE_FIRST;
    cursor_rebuild();
}

int overlay_brush_mode() { return cursor_mode; }

// The pointers lead into the cursor's own data; the next rebuild clears and refills the span list,
// so they must not be kept beyond it.
int overlay_cursor_spans(const Span **spans, int *cx, int *cy, const char **label)
{
    *spans = cursor_spans.data();
    *cx = cursor_cx;
    *cy = cursor_cy;
    *label = cursor_label;
    return (int)cursor_spans.size();
}

// One complete repaint: the swap must come first to erase the last round, and the cursor is drawn
// over what the callback drew. The callback gets n + 1 as its count, so n is the index of the last
// point.
void overlay_update_cursor(StrokePoint *points, int n, int flags, OverlayDrawFn draw)
{
    overlay_stack(OVERLAY_MARK_SWAP);
    if (draw)
        draw(points, n + 1, flags);
    overlay_brush_cursor(BC_DRAW, 0, 0, 0);
    overlay_stack(OVERLAY_FLUSH);
}
