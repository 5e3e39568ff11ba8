// The design print page: the open design as a grid of tiles, each in its own colours or in a
// colourway, with colour chips and a caption per tile.
#include "varonte/printing/ui/print_dialog.h"

#include "libs/base/bytes.h"
#include "varonte/colourtools/color_code.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/document/doc.h"
#include "varonte/printing/label_canvas.h"
#include "varonte/printing/print_flow.h"
#include "varonte/shell/app.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/view_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

// Prints the open design as a grid of cells, a tile in each with optional colour chips and a
// caption around or over it. prt_page_image drives it by phase: the size phase measures the page,
// the prepare phase fills the shared page state with the layout, a colour table per tile and the
// chips, the draw phase paints from that state, and the release phase empties it. Measuring and
// drawing both go through prt_page_geometry, so the drawing fits the size reported earlier.
// Drawing needs a prepare before it with the same cols and rows, as it indexes the prepared tiles.
int prt_cell_pitch_x, prt_cell_pitch_y;

// Reads the layout from its fixed offsets in the preferences block, bringing caption size and
// position into range here because prt_layout_store writes them as given.
void prt_layout_load(PrintLayout *out)
{
    const uint8_t *b = main_prefs;
    out->chip_flags = b[MP_CAPTION_FLAGS];
    out->caption_on = b[MP_CAPTION_FLAGS + 1];
    // A stored 0 becomes 3 and a stored 12 becomes 8.
    out->caption_size = uint8_t(std::clamp<int>(b[MP_CAPTION_FLAGS + 2], 3, 8));
    out->caption_position = b[MP_CAPTION_FLAGS + 3] ? 1 : 0;
    memcpy(out->caption_template, b + MP_CAPTION_TEMPLATE, CHIP_TEMPLATE_SIZE);
    // The stored template may fill its field without a zero; the struct has one byte more for this
    // terminator.
    out->caption_template[CHIP_TEMPLATE_SIZE] = 0;
    out->chip_width = get_f64le(b + MP_CAPTION_W);
    out->chip_height = get_f64le(b + MP_CAPTION_W + 8);
    out->spacing_x = get_f64le(b + MP_CAPTION_W + 16);
    out->spacing_y = get_f64le(b + MP_CAPTION_W + 24);
}

void prt_layout_store(const PrintLayout *in)
{
    uint8_t *b = main_prefs;
    b[MP_CAPTION_FLAGS] = in->chip_flags;
    b[MP_CAPTION_FLAGS + 1] = in->caption_on;
    b[MP_CAPTION_FLAGS + 2] = in->caption_size;
    b[MP_CAPTION_FLAGS + 3] = in->caption_position;
    // Clearing the field first removes the tail of a longer earlier template, and copying at most
    // 258 characters leaves its last byte zero.
    memset(b + MP_CAPTION_TEMPLATE, 0, CHIP_TEMPLATE_SIZE);
    memcpy(b + MP_CAPTION_TEMPLATE, in->caption_template, strnlen(in->caption_template, CHIP_TEMPLATE_SIZE - 1));
    put_f64le(b + MP_CAPTION_W, in->chip_width);
    put_f64le(b + MP_CAPTION_W + 8, in->chip_height);
    put_f64le(b + MP_CAPTION_W + 16, in->spacing_x);
    put_f64le(b + MP_CAPTION_W + 24, in->spacing_y);
}

int prt_chip_count()
{
    const Document &d = cur_doc;
    int n = d.layer_count > 0 && d.layers ? d.layer_count : d.colours;
    // 64 stands for "too many": a design of 100 colours gives 64 here, and prt_page_geometry then
    // reserves no room for chips.
    return std::clamp(n, 0, int(PRT_MAX_CHIPS));
}

uint32_t prt_chip_text_colour(uint32_t rgb)
{
    double r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    // Pure red weighs 76.5 and gets white text; pure green weighs 150.45 and gets black.
    return 0.59 * g + 0.3 * r + 0.11 * b < 129 ? 0xffffff : 0x000000;
}

namespace {

int px(double mm, double ppmm)
{
    double v = mm * ppmm;
    // Limits before the conversion, since turning a double beyond int's range into an int is
    // undefined. Fractions are cut off: 2.95 gives 2.
    return v > 1e9 ? 1000000000 : v < -1e9 ? -1000000000 : int(v);
}

} // namespace

// Works in a fixed order: tile size, then the margins that caption and chips claim, then the
// shrinking to the page, which needs those margins, and last the pitch and total size. On a 0
// return g may be partly filled and must not be used.
int prt_page_geometry(const ChartParams *p, const PrintLayout *l, int design_w, int chips, DesignPageGeometry *g)
{
    *g = DesignPageGeometry{};
    const double m = p->ppmm;
    // Written as !(x > 0) so that a NaN is refused along with zero and negative values.
    if (!(m > 0) || !(p->item_width > 0) || !(p->item_height > 0) || design_w <= 0 || p->cols < 1 || p->rows < 1)
        return 0;
    // A design 1000 pixels wide printed 100 mm wide at 5 pixels per mm gives 1000 / 500 = 2. The
    // item width counts even when only the repeat prints, so the repeat keeps the scale of the
    // whole design.
    g->step = design_w / (m * p->item_width);
    const bool rep = p->repeat_only && p->repeat_width > 0 && p->repeat_height > 0;
    g->tile_w = px(rep ? p->repeat_width : p->item_width, m);
    g->tile_h = px(rep ? p->repeat_height : p->item_height, m);
    g->border = std::max(1, px(0.5, m));
    // A spacing too small for one pixel still leaves a visible gap of 1; only a spacing of exactly
    // 0 joins the tiles.
    g->gap_x = l->spacing_x != 0 ? std::max(1, px(l->spacing_x, m)) : 0;
    g->gap_y = l->spacing_y != 0 ? std::max(1, px(l->spacing_y, m)) : 0;
    g->caption_h = std::max(1, px(l->caption_size, m));
    if (l->caption_on) {
        g->caption_margin = px(0.5, m) + g->caption_h;
        (l->caption_position ? g->bottom : g->top) += g->caption_margin;
    }
    if ((l->chip_flags & CHIP_ON) && chips > 0 && chips < PRT_MAX_CHIPS) {
        g->chip_w = px(l->chip_width, m);
        g->chip_h = px(l->chip_height, m);
        int mode = chip_label_mode(l->chip_flags);
        // Label modes 1 and 4 write above or below the chip and need a band of their own; modes 2
        // and 3 write on the chip.
        if (mode == 1 || mode == 4)
            g->label_band = px(l->caption_size + 0.5, m);
        // Chips outside the tile widen the margin on their side of the cell. Chips inside lie over
        // the tile and take no margin.
        if (!(l->chip_flags & CHIP_INSIDE)) {
            switch (chip_position(l->chip_flags)) {
            case 0: g->top += g->chip_h + g->label_band; break;
            case 1: g->bottom += g->chip_h + g->label_band; break;
            case 2: g->right += g->chip_w; break;
            default: g->left += g->chip_w; break;
            }
        }
    }
    // Without tiling over several pages, the grid must fit one page. Tiles are cropped for this,
    // not scaled, because step stays as it is.
    if (!p->tiling && p->page_width > 0) {
        // A missing page height is taken in the proportion 210 to 297, so a width of 210 mm gives
        // 297 mm.
        double ph_mm = p->page_height > 0 ? p->page_height : p->page_width * 297 / 210;
        int64_t pw = px(p->page_width, m), ph = px(ph_mm, m);
        // What is left for a tile after margins and gaps: a page of 1000 pixels with 2 rows,
        // margins of 50 a row and a gap of 20 leaves (1000 - 100 - 20) / 2 = 440.
        int64_t mh = (ph - int64_t(p->rows) * (g->top + g->bottom) - int64_t(p->rows - 1) * g->gap_y) / p->rows;
        int64_t mw = (pw - int64_t(p->cols) * (g->left + g->right) - int64_t(p->cols - 1) * g->gap_x) / p->cols;
        g->tile_h = int(std::min<int64_t>(g->tile_h, mh));
        g->tile_w = int(std::min<int64_t>(g->tile_w, mw));
    }
    // Also reached when margins and gaps alone use up the page.
    if (g->tile_w <= 0 || g->tile_h <= 0)
        return 0;
    g->pitch_x = g->left + g->tile_w + g->gap_x + g->right;
    g->pitch_y = g->gap_y + g->tile_h + g->top + g->bottom;
    // The pitch includes a gap after each cell, and the last one is taken off: 3 columns of pitch
    // 500 with gap 20 are 1480 wide. 64-bit sums keep large grids from overflowing before the
    // range check.
    int64_t w = int64_t(g->pitch_x) * p->cols - g->gap_x, h = int64_t(g->pitch_y) * p->rows - g->gap_y;
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX)
        return 0;
    g->width = int(w);
    g->height = int(h);
    return 1;
}

namespace {

struct Chip {
    uint32_t colour;
    char label[32];
    uint8_t marker;
};
struct Tile {
    // Not owned: points into the page cache or at the design's display table. Null means an empty
    // tile, which draw_page skips entirely, chips and caption included.
    const uint32_t *table = nullptr;
    size_t table_size = 0;
    int colourway = -1; // index of the colourway shown, -1 the design's own colours
    Chip chips[PRT_MAX_CHIPS];
};

enum { CW_CACHE = 201 };

struct PageState {
    std::vector<Tile> tiles;
    // Colour tables by colourway index, built on first use and shared by tiles showing the same
    // one. Tiles point into them, so a table must not be resized while tiles are in use.
    std::vector<std::vector<uint32_t>> cache;
    PrintLayout layout;
    int chips = 0;
};
PageState page;

// The entry's name comes first; an unnamed entry is described by its values according to its kind,
// and an unknown kind gives an empty label. out must hold at least 32 bytes.
void label_of(const ColorEntry &e, char *out)
{
    if (e.name[0]) {
        size_t n = strnlen(e.name, sizeof e.name - 1);
        memcpy(out, e.name, n);
        out[n] = 0;
        return;
    }
    switch (e.flags & COLOR_KIND_MASK) {
    case COLOR_KIND_RGB: snprintf(out, 32, "%s", color_label(e.r, e.g, e.b, 0)); break;
    case COLOR_KIND_DEVICE:
        snprintf(out, 32, "%s", color_label(e.values.i[0], e.values.i[1], e.values.i[2], 0));
        break;
    case COLOR_KIND_LAB: snprintf(out, 32, "%.2f %.2f %.2f", e.values.f[0], e.values.f[1], e.values.f[2]); break;
    default: out[0] = 0; break;
    }
}

int prepare(ChartParams *p)
{
    Document &d = cur_doc;
    prt_layout_load(&page.layout);
    page.chips = prt_chip_count();
    // At most 10 x 10 tiles, with the same limits as draw_page, so that r * cols + k there finds
    // the tile filled here.
    const int tiles = std::clamp(p->cols, 1, 10) * std::clamp(p->rows, 1, 10);
    page.tiles.assign(size_t(tiles), Tile{});
    page.cache.assign(CW_CACHE, {});
    // The print's profile replaces the display profile only while the tables are built; the old
    // one is put back before returning, so the screen keeps its own.
    const int32_t keep = ui_state.display_profile;
    if (p->profile)
        ui_state.display_profile = p->profile;
    // Length of the display table: 8 index bits give 256 entries. Other depths than 6 to 25 give
    // 0, and draw_page then paints the tile white.
    const size_t display_size = d.index_bits >= 6 && d.index_bits <= 25 ? size_t(1) << d.index_bits : 0;
    for (int t = 0; t < tiles && t < 100; t++) {
        const int v = p->tile_colourway[t];
        Tile &tile = page.tiles[size_t(t)];
        if (!v)
            continue;
        // With colourways, v is a number counted from 1. Without them, any value but 0 shows the
        // design's own colours.
        if (d.colourway_count > 0 && d.colourways) {
            const int k = v - 1;
            if (k >= d.colourway_count || k >= CW_CACHE)
                continue; // no such colourway: an empty tile
            Colorway &cw = d.colourways[k];
            std::vector<uint32_t> &table = page.cache[size_t(k)];
            if (table.empty()) {
                // Old gamut marks are cleared before the build, so the marks read for the chips
                // below cannot be left over from an earlier profile.
                for (int e = 0; cw.entries && e < cw.count; e++)
                    cw.entries[e].flags &= uint8_t(~CE_OUT_OF_GAMUT);
                // Starts white with at least one entry, so colours the build does not set print as
                // blank paper.
                table.assign(size_t(std::max(d.colours, 1)), 0xffffff);
                cw_build_rgb_table(k, table.data());
            }
            tile.table = table.data();
            tile.table_size = table.size();
            tile.colourway = k;
            // Bounded by the colourway's own entries too, which may be fewer than the chips of the
            // design.
            const int n = std::min<int>(page.chips, cw.entries ? std::max<int>(cw.count, 0) : 0);
            for (int c = 0; c < n; c++) {
                const ColorEntry &e = cw.entries[c];
                tile.chips[c].colour = uint32_t(e.r) << 16 | uint32_t(e.g) << 8 | e.b;
                label_of(e, tile.chips[c].label);
                tile.chips[c].marker = (e.flags & CE_OUT_OF_GAMUT) ? 1 : 0;
            }
        } else {
            tile.table = d.display_table;
            tile.table_size = d.display_table ? display_size : 0;
            for (int c = 0; c < page.chips; c++) {
                if (d.layer_count > 0 && d.layers)
                    tile.chips[c].colour = uint32_t(d.layers[c].r) << 16 | uint32_t(d.layers[c].g) << 8 | d.layers[c].b;
                else if (d.palette)
                    tile.chips[c].colour =
                        uint32_t(d.palette[c].r) << 16 | uint32_t(d.palette[c].g) << 8 | d.palette[c].b;
            }
        }
    }
    ui_state.display_profile = keep;
    return 0;
}

// Finds the place of the first chip from the cell's corner cx, cy, then steps along a column
// (positions 2 and 3) or a row (0 and 1). The offsets must match the margins prt_page_geometry
// reserved.
void draw_chips(LabelCanvas *c, const DesignPageGeometry &g, const Tile &tile, int cx, int cy, double m)
{
    const PrintLayout &l = page.layout;
    const int pos = chip_position(l.chip_flags), mode = chip_label_mode(l.chip_flags);
    const bool inside = l.chip_flags & CHIP_INSIDE;
    const int half = px(0.5, m);
    const int cap_above = l.caption_on && l.caption_position == 0 ? half + g.caption_h : 0;
    const int b = g.border, lb = g.label_band, cw = g.chip_w, chh = g.chip_h;
    int x = cx, y = cy;
    if (pos >= 2) {
        if (pos == 2)
            x += g.left + g.tile_w - (inside ? cw : 0);
        // In mode 1 the label stands above its chip, so the column starts one band lower.
        y += cap_above + (mode == 1 ? lb : 0);
    } else {
        x += g.left;
        y += (pos == 1 ? g.tile_h : 0) + cap_above;
        if (pos == 1 && inside)
            y -= chh;
        if (mode == 1 && !inside)
            y += lb;
        if (mode == 4 && inside)
            y -= lb;
    }
    const int dpi = int(m * 25.4);
    for (int k = 0; k < page.chips; k++) {
        const Chip &chip = tile.chips[k];
        if (inside) {
            int top = y - (mode == 1 ? lb : 0);
            // A white backing under chip and label band keeps both readable over the design, and
            // shows as a rim of width b around the colour.
            canvas_fill_rect(c, x, top, cw, chh + lb, 0xffffff);
        }
        canvas_fill_rect(c, x + b, y + b, cw - 2 * b, chh - 2 * b, chip.colour);
        const uint32_t ink = prt_chip_text_colour(chip.colour);
        switch (mode) {
        case 1: canvas_draw_text(c, g.caption_h, chip.label, x + b, y - lb, 0x000000, 0); break;
        case 4: canvas_draw_text(c, g.caption_h, chip.label, x + b, y + chh, 0x000000, 0); break;
        case 2: canvas_draw_text(c, g.caption_h, chip.label, x + 2 * b, y + 2 * b, ink, 0); break;
        case 3: canvas_draw_text(c, g.caption_h, chip.label, x + 2 * b, y + chh - 2 * b - g.caption_h, ink, 0); break;
        default: break;
        }
        if (chip.marker && m > 2) {
            // The marker keeps its printed size, 56 x 44 dots at 400 dpi: at 12 pixels per mm dpi
            // is 304 and the marker 42 x 33 pixels.
            int mw = 56 * dpi / 400, mh = 44 * dpi / 400;
            prt_draw_patch(c, x + cw - 3 * b - mw, y + chh - 3 * b - mh, mw, mh, ink, chip.colour);
        }
        // A column must also step over the label band between chips; in a row the labels stand
        // side by side within the chip width.
        if (pos >= 2)
            y += chh + (mode == 1 || mode == 4 ? lb : 0);
        else
            x += cw;
    }
}

// Paints in two passes, first the pixels of the tiles, then chips and captions, which may lie over
// them.
void draw_page(ChartParams *p)
{
    LabelCanvas *c = p->canvas;
    const Document &d = cur_doc;
    DesignPageGeometry g;
    if (!c || !prt_page_geometry(p, &page.layout, d.width, page.chips, &g))
        return;
    prt_cell_pitch_x = g.pitch_x;
    prt_cell_pitch_y = g.pitch_y;
    const int cols = std::clamp(p->cols, 1, 10), rows = std::clamp(p->rows, 1, 10);
    // Keeps only the index bits of a sample, 0xff for 8 bits.
    const uint32_t mask = d.index_bits >= 6 && d.index_bits <= 25 ? (1u << d.index_bits) - 1 : 0xffffffffu;
    std::vector<uint32_t> idx(size_t(g.tile_w));
    for (int y = 0; y < g.tile_h; y++) {
        // Tiles in a column of the grid show the same design rows, so each is sampled once for all
        // of them, and not at all when the canvas has no row for it.
        bool wanted = false;
        for (int r = 0; r < rows && !wanted; r++)
            wanted = canvas_row(c, g.pitch_y * r + g.top + y, nullptr) != nullptr;
        if (!wanted)
            continue;
        view_sample_row_scaled_tiled(int(g.step * y), 0, g.tile_w, g.step, idx.data());
        for (int r = 0; r < rows; r++) {
            uint32_t *row = canvas_row(c, g.pitch_y * r + g.top + y, nullptr);
            if (!row)
                continue;
            for (int k = 0; k < cols; k++) {
                const Tile &tile = page.tiles[size_t(r * cols + k)];
                if (!tile.table)
                    continue;
                int x0 = g.pitch_x * k + g.left;
                // The tile is cut at the canvas's right edge, as row holds no more pixels than
                // that.
                int64_t end = std::min<int64_t>(int64_t(x0) + g.tile_w, c->width);
                for (int64_t x = std::max(x0, 0); x < end; x++) {
                    uint32_t i = idx[size_t(x - x0)] & mask;
                    // An index beyond the table prints white instead of reading past its end.
                    row[x] = i < tile.table_size ? tile.table[i] & 0xffffff : 0xffffff;
                }
            }
        }
    }
    const double m = p->ppmm;
    const PrintLayout &l = page.layout;
    const bool chips = g.chip_w > 0 && g.chip_h > 0;
    // Taken once, so the captions of a page agree on the time.
    const time_t now = time(nullptr);
    const char *printer = prt_current < PRT_MAX_PRINTERS ? prt_list[prt_current].name : "";
    for (int r = 0; r < rows; r++)
        for (int k = 0; k < cols; k++) {
            const Tile &tile = page.tiles[size_t(r * cols + k)];
            if (!tile.table)
                continue;
            const int cx = g.pitch_x * k, cy = g.pitch_y * r;
            // Clips to the cell without its gap, so a long caption or a row of many chips cannot
            // run into the next tile.
            canvas_set_clip(c, cx, cy, g.pitch_x - g.gap_x, g.pitch_y - g.gap_y);
            if (chips)
                draw_chips(c, g, tile, cx, cy, m);
            if (l.caption_on) {
                char name[251];
                CaptionInfo info{};
                info.design_path = d.path;
                info.printer = printer;
                if (tile.colourway >= 0) {
                    const Colorway &cw = d.colourways[tile.colourway];
                    // The name may fill its field without a zero, so its length is bounded and the
                    // copy terminated.
                    size_t n = strnlen(cw.name, sizeof cw.name);
                    memcpy(name, cw.name, n);
                    name[n] = 0;
                    info.colourway = name;
                }
                info.colours = d.colours;
                info.ppmm = d.x_res;
                info.width = d.width;
                info.height = d.height;
                // A design without a repeat of its own repeats at its full size.
                info.repeat_width = d.repeat_width ? d.repeat_width : d.width;
                info.repeat_height = d.repeat_height ? d.repeat_height : d.height;
                info.now = now;
                char text[512];
                prt_caption_expand(l.caption_template, &info, text, sizeof text);
                const int pos = chip_position(l.chip_flags);
                // Below the tile and below chips that lie under it.
                const int cb = chips && pos == 1 && !(l.chip_flags & CHIP_INSIDE) ? g.chip_h + g.label_band : 0;
                // A caption above starts at the cell's top edge, over any chips there; draw_chips
                // moves its chips down by the same amount.
                int y = l.caption_position == 0 ? cy + px(0.5, m) : cy + g.top + g.tile_h + cb + px(0.5, m);
                // Black on white: readable where it runs over chips.
                canvas_fill_rect(c, cx + g.left, y, canvas_text_width(g.caption_h, text), g.caption_h, 0xffffff);
                canvas_draw_text(c, g.caption_h, text, cx + g.left, y, 0x000000, 0);
            }
            canvas_set_clip(c, 0, 0, 0, 0);
        }
}

} // namespace

int prt_page_image(int phase, ChartParams *params, int *width, int *height)
{
    switch (phase) {
    case PAGE_SIZE: {
        // Read afresh here, while drawing uses the copy made by prepare: a preference changed
        // between the two phases would make the drawing differ from this size.
        PrintLayout l;
        prt_layout_load(&l);
        DesignPageGeometry g;
        if (!prt_page_geometry(params, &l, cur_doc.width, prt_chip_count(), &g))
            return -1;
        prt_cell_pitch_x = g.pitch_x;
        prt_cell_pitch_y = g.pitch_y;
        *width = g.width;
        *height = g.height;
        return 0;
    }
    case PAGE_PREPARE: return prepare(params);
    case PAGE_DRAW: draw_page(params); return 0;
    case PAGE_RELEASE:
        // Tiles go together with the cache, since their table pointers lead into it.
        page.tiles.clear();
        page.cache.clear();
        return 0;
    default: return 0;
    }
}
