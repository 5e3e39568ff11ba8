/*
 * Shows a panel with one row per palette colour or, in a layered design, one per layer, and lets
 * the user pick, mark, exclude, name and recolour them. Requests and window events enter through
 * palwin_proc, which opens or closes the window, redraws it through refresh, or passes clicks to
 * palwin_click and palwin_header_command. These change layer_sel, the document's selection or the
 * palwin state first, then call palwin_proc(5) to redraw, and return an event code for the caller.
 * Colour editing runs its own event loop in palwin_edit_color, where the picker writes back
 * through palwin_apply_color.
 */
#include "varonte/colourtools/palwin.h"
#include "varonte/colourtools/curve.h"
#include "varonte/colourtools/color_code.h"
#include "libs/base/prru_records.h"
#include "varonte/colourtools/colinfo.h"
#include "varonte/document/layer_cmd.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/object.h"
#include "varonte/shell/view_render.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/colourtools/picker.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "varonte/document/seg.h"
#include "varonte/printing/ui/screen_dialog.h"
#include "varonte/shell/app.h"
#include "varonte/shell/input.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/worker.h"
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"
#include "libs/xw/xw_track.h"
#include "platform/ufx/ufx_dialog.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Calls into parts built elsewhere.
void palwin_levels_select_proc(int request, int arg);
// Index of the colour under the pointer. It can lie outside the palette, so both users here check
// it against 0 and the colour count first.
extern int32_t pointer_index;

PalwinState palwin = {nullptr, 0, 0, 1, 0, 0, 0, -1, 0, {}, {}, 0, 165, 401, 0, 0, 0, 0, 0, 0};

// The columns join without gaps: 67 + 24 = 91, 91 + 24 = 115, 115 + 46 = 161, and the last ends at
// 311. The grid widths below, draw_row and the header buttons repeat these numbers, so a change
// here must be made there too.
const int PALWIN_COL_X[5] = {0, 67, 91, 115, 161};
const int PALWIN_COL_W[5] = {67, 24, 24, 46, 150};
static const int grid_widths[6] = {67, 24, 24, 46, 150, 0}; // zero-terminated for the grid

enum { PANEL_COLOURS = 10, CURRENT_PICKING = 19, CURRENT_COLOURWAYS = 90, CURRENT_OBJECTS = 181 };

// The panel's saved record: x, y, width and height as 16-bit little-endian values in bytes 0 to 7,
// and a flags byte whose low two bits hold the label kind and whose bit of value 4 means docked.
static uint8_t *panel_prefs() { return main_prefs + int(MP_PANELS) + PANEL_COLOURS * int(PANEL_SIZE); }

// Needs the count as well as the table, because callers index cur_doc.layers right after this
// test.
static bool layered() { return cur_doc.layer_count > 0 && cur_doc.layers; }
// Differs from layered() in the palette view, where a layered design lists its palette colours.
// Code that draws or reads a row by its list position must ask this one.
static bool layer_rows() { return layered() && palwin.mode != PALWIN_PALETTE_VIEW; }
// Rows stop at LAYER_MAX because the row number also indexes the layer_sel arrays.
static int layer_limit() { return std::min<int>(cur_doc.layer_count, LAYER_MAX); }

// ---- icons --------------------------------------------------------------------------

namespace {

// The icon points into the bits of the same struct, so a copied Icon16 would still draw from the
// original's bits.
struct Icon16 {
    uint8_t bits[32];
    XwIcon icon;
};

// Builds a 16 x 16 bitmap by asking inside(x, y) for each pixel. A row takes two bytes, with the
// lowest bit at the left: x = 10, y = 3 sets bit 2 of byte 3 * 2 + 1 = 7.
template <class F> void draw_icon(Icon16 &ic, F inside)
{
    memset(ic.bits, 0, sizeof ic.bits);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            if (inside(x, y))
                ic.bits[y * 2 + x / 8] |= uint8_t(1 << (x % 8));
    ic.icon = {16, 16, nullptr, ic.bits};
}

Icon16 icon_full, icon_partial, icon_exclude, icon_hatch, icon_view_mark;

void make_icons()
{
    // Both refresh and make_header call this, so the bitmaps are built on the first call and later
    // calls return at once.
    static bool made;
    if (made)
        return;
    made = true;
    // A tick; its left half for a layer with some tones marked.
    auto tick = [](int x, int y) {
        // Two strokes, three pixels tall, meet at (6, 12): the short one falls along y = x + 6
        // from x = 2, the long one rises along y = 18 - x up to x = 13.
        return (x >= 2 && x <= 6 && std::abs(y - (x + 6)) <= 1) || (x >= 6 && x <= 13 && std::abs(y - (18 - x)) <= 1);
    };
    draw_icon(icon_full, tick);
    draw_icon(icon_partial, [&](int x, int y) { return tick(x, y) && x <= 7; });
    // A ring with a bar.
    draw_icon(icon_exclude, [](int x, int y) {
        // Coordinates are doubled so that the centre, 7.5, becomes the whole number 15. The limits
        // are doubled too: 14 and 10 stand for radii of 7 and 5 pixels.
        int dx = 2 * x - 15, dy = 2 * y - 15, r2 = dx * dx + dy * dy;
        return (r2 <= 14 * 14 && r2 >= 10 * 10) || (std::abs(dx + dy) <= 2 && r2 < 12 * 12);
    });
    draw_icon(icon_hatch, [](int x, int y) { return (x + y) % 4 == 0; });
    draw_icon(icon_view_mark, [](int x, int y) { return x >= 5 && x <= 10 && y >= 5 && y <= 10; });
}

} // namespace

// ---- rows -------------------------------------------------------------------------

int palwin_allowed()
{
    // The colour limit counts only for designs without layers, since a layered one lists its
    // layers however many colours it has.
    const Document &d = cur_doc;
    int m = d.image_mode;
    if (m == MODE_BITMAP || m == MODE_GREY || m == MODE_CMY)
        return 0;
    return d.layer_count > 0 || d.colours <= PALWIN_COLOURS_MAX;
}

int palwin_wanted_width()
{
    // 0 means that no panel is wanted. The narrow width of 104 has room for the colour and mark
    // columns, the wide one also for the exclusions and part of the tone count.
    if (!palwin_allowed())
        return 0;
    if (command_get() == CURRENT_PICKING)
        return 104;
    return cur_doc.layer_count > 0 ? 165 : 104;
}

// Differences up to 10 pixels are tolerated. Going from a layered design to a flat one gives |165
// - 104| = 61 and so asks for a new layout.
int palwin_dock_needs_layout(int width) { return std::abs(width - palwin_wanted_width()) > 10; }

int palwin_row_count()
{
    const Document &d = cur_doc;
    if (!d.palette && !d.layers)
        return 0;
    return layer_rows() ? layer_limit() : std::max(d.colours, 0);
}

// Layer rows keep their index, with row 0 shown as "S"; palette rows count from 1. Three digits do
// not fit, so palette row 98 reads "99" and row 99 reads "...".
void palwin_row_text(int row, char out[8])
{
    if (layer_rows()) {
        if (row == 0) {
            strcpy(out, "S");
            return;
        }
    } else {
        row++;
    }
    if (row >= 100 || row < 0)
        strcpy(out, "...");
    else
        snprintf(out, 8, "%d", row % 100);
}

// Counts whole rows below the 17 pixels of the header; a row cut off at the bottom does not count,
// and a height under 17 gives 0.
int palwin_visible_rows(int height) { return std::max((height - 17) / PALWIN_ROW_H, 0); }

int palwin_floating_height(int height)
{
    // A stored height of 0 means none was saved and gives 401. Other heights are clamped and then
    // cut down to the header plus whole rows, so that no partial row is left at the bottom.
    int h = height ? std::clamp(height, int(PALWIN_MIN_H), int(PALWIN_MAX_H)) : 401;
    return 17 + (h - 17) / PALWIN_ROW_H * PALWIN_ROW_H;
}

// Also refreshes the cached visible_rows, which drawing, dragging and the scroll bar rely on, so
// it has to run after a height change and before they do. The top may go one row past the last
// full page: 20 rows with 16 visible allow a top of 5, which leaves one empty line.
void palwin_clamp_top()
{
    int count = palwin_row_count();
    palwin.visible_rows = palwin_visible_rows(palwin.height);
    if (count <= palwin.visible_rows)
        palwin.top_row = 0;
    else if (palwin.top_row > count - palwin.visible_rows + 1)
        palwin.top_row = count - palwin.visible_rows + 1;
    palwin.top_row = std::max(palwin.top_row, 0);
}

// Searches from the right, so the first column whose left edge is at or before x decides. A point
// beyond that column's width, such as x = 320, gives -1.
int palwin_column_at(int x)
{
    for (int c = 4; c >= 0; c--)
        if (x >= PALWIN_COL_X[c])
            return x < PALWIN_COL_X[c] + PALWIN_COL_W[c] ? c : -1;
    return -1;
}

// Gives the row in the list, with scrolling added, or -1 in the header and below the last row. The
// strict counterpart of palwin_drag_row.
int palwin_row_at(int y)
{
    if (y < PALWIN_HEADER)
        return -1;
    int row = (y - PALWIN_HEADER) / PALWIN_ROW_H + palwin.top_row;
    return row < palwin_row_count() ? row : -1;
}

// Unlike palwin_row_at this clamps, so a drag that leaves the panel stays on the first or last
// visible row and does not scroll. It gives -1 only when the list is empty.
int palwin_drag_row(int y)
{
    int count = palwin_row_count();
    if (count <= 0)
        return -1;
    int last = std::min(count, palwin.top_row + std::max(palwin.visible_rows, 1)) - 1;
    int k = y < PALWIN_HEADER ? -1 : (y - PALWIN_HEADER) / PALWIN_ROW_H;
    return std::clamp(palwin.top_row + k, std::min(palwin.top_row, last), last);
}

// op 0 clears the flag, 1 sets it, 7 flips it and other values leave it as it is. The index is
// masked by the segment format, and without a selection or format nothing happens.
void palwin_sel_flag(int index, int op)
{
    Document &d = cur_doc;
    const SegmentFormat *f = seg_format_current;
    if (!d.selection || !d.selection->selection || !f)
        return;
    uint8_t &b = d.selection->selection[uint32_t(index) & f->index_mask];
    b = op == 0 ? 0 : op == 1 ? 1 : op == 7 ? uint8_t(!b) : b;
}

// Byte 0 marks the layer as a whole and the 256 bytes after it its tones. Both are written
// together so that the tick in the row agrees with the tones.
static void set_layer_mark(int layer, int value)
{
    Document &d = cur_doc;
    if (!d.selection || layer < 0 || layer >= layer_limit())
        return;
    uint8_t *marks = d.selection->layer_marks[layer];
    marks[0] = uint8_t(value);
    memset(marks + 1, value ? 1 : 0, 256);
}

// Sets rows a to b, in either order, to value. It does not flip them, so a row the pointer crosses
// twice ends the same. Callers redraw afterwards; for column 0 they must also bring the count and
// paint levels up to date.
void palwin_drag(int column, int a, int b, int value)
{
    if (a > b)
        std::swap(a, b);
    a = std::max(a, 0);
    b = std::min(b, palwin_row_count() - 1);
    for (int r = a; r <= b; r++) {
        if (column == 0 && layer_rows())
            layer_sel.selected[r] = uint8_t(value);
        else if (column == 1 && layer_rows())
            set_layer_mark(r, value);
        else if (column == 1)
            palwin_sel_flag(r, value ? 1 : 0);
        else if (column == 2 && layer_rows())
            layer_sel.excluded[r] = uint8_t(value);
    }
}

// paint_level is derived from selected, so it has to be rebuilt after a change to the selected
// layers, or painting would go on with the old set.
static void rebuild_paint_levels()
{
    for (int i = 0; i < LAYER_MAX; i++)
        layer_sel.paint_level[i] = layer_sel.selected[i] ? layer_brush_level : 0;
}

// Besides returning the first selected layer, or 0 when there is none, this moves current_layer to
// it when exactly one is selected. With several selected, current_layer stays on the one last
// clicked. Each drawing refresh runs it.
int palwin_first_selected_layer()
{
    if (!layered())
        return 0;
    int n = 0, first = -1;
    for (int i = 0; i < layer_limit(); i++)
        if (layer_sel.selected[i]) {
            n++;
            if (first < 0)
                first = i;
        }
    if (n < 2 && first >= 0)
        palwin.current_layer = first;
    return std::max(first, 0);
}

// After the current colour or layers changed: the rows, the paint mode and the isolate view.
static void current_changed()
{
    palwin_proc(5);
    paint_mode_apply(0);
    if (lut_isolate) {
        lut_update(0x60);
        obj_redraw_all(0);
    }
}

// An index out of range changes no colour or layer but still rebuilds the paint levels and
// redraws; palwin_header_command passes -1 for just that. With Shift or Ctrl the layer is toggled,
// otherwise it becomes the only selected one.
void palwin_set_current(int index)
{
    Document &d = cur_doc;
    if (!layered()) {
        if (index >= 0 && index < d.palette_room && d.palette) {
            ui_set_current_colour(index);
            ui_state.current_colour = index;
        }
    } else if (index >= 0 && index < layer_limit()) {
        palwin.current_layer = index;
        if (XwCurrentEvent.state & (ST_SHIFT | ST_CTRL)) {
            layer_sel.selected[index] = !layer_sel.selected[index];
            layer_count_selected();
            // When a toggle leaves a single layer selected, the current layer moves to that one,
            // which need not be the layer clicked.
            if (layer_sel.count <= 1)
                palwin_first_selected_layer();
        } else {
            memset(layer_sel.selected, 0, sizeof layer_sel.selected);
            layer_sel.selected[index] = 1;
            layer_sel.count = 1;
        }
    }
    if (layered())
        rebuild_paint_levels();
    current_changed();
}

void palwin_follow_current()
{
    if (!palwin.win || layered())
        return;
    int cur = ui_current_colour();
    if (cur >= 0 && cur < cur_doc.colours) {
        // The colour is put at the top and refresh pulls it back where needed: with 20 colours and
        // 16 visible rows, colour 12 gives a top row of 5.
        palwin.top_row = cur;
        palwin_proc(5);
    }
}

// A black rectangle with the colour filled one pixel further in, so the border lies inside w x h.
void palwin_draw_swatch(int x, int y, int w, int h, uint32_t rgb)
{
    XwFillRect(x, y, w, h, 0x000000);
    XwFillRect(x + 1, y + 1, w - 2, h - 2, rgb);
}

static uint32_t row_rgb_of_layer(int layer)
{
    const LayerRecord &l = cur_doc.layers[layer];
    return uint32_t(l.r) << 16 | uint32_t(l.g) << 8 | l.b;
}

static uint32_t row_rgb(int row)
{
    const Document &d = cur_doc;
    if (layer_rows())
        return row_rgb_of_layer(row);
    // A row without a palette entry is drawn black, so no entry past palette_room is read.
    if (!d.palette || row >= d.palette_room)
        return 0;
    const PaletteEntry &p = d.palette[row];
    return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
}

// Black or white over a colour.
static uint32_t contrast(uint32_t rgb)
{
    // Weighted brightness from 0 to 255: pure red gives about 76 and gets white, pure yellow about
    // 227 and gets black.
    double luma = 0.30 * (rgb >> 16 & 255) + 0.59 * (rgb >> 8 & 255) + 0.11 * (rgb & 255);
    return luma < 129 ? 0xFFFFFF : 0x000000;
}

// Record fields may fill their whole width without a terminating zero, so the length is bounded by
// n. out needs n + 1 bytes.
static void copy_field(char *out, const char *field, size_t n)
{
    size_t k = strnlen(field, n);
    memcpy(out, field, k);
    out[k] = 0;
}

// k is the line on screen and row the index in the list. The cells are whitened first so that old
// marks vanish; palette rows end after the mark column.
static void draw_row(int k, int row)
{
    const Document &d = cur_doc;
    int y = PALWIN_HEADER + PALWIN_ROW_H * k, wr = std::max(palwin.width - 161, 0);
    XwFillRect(67, y + 1, 22, 22, 0xFFFFFF);
    XwFillRect(91, y + 1, 22, 22, 0xFFFFFF);
    XwFillRect(115, y + 1, 44, 22, 0xFFFFFF);
    XwFillRect(161, y + 1, std::min(wr, 150), 22, 0xFFFFFF);
    uint32_t rgb = row_rgb(row);
    // draw_rows has sized row_colours to visible_rows beforehand, so k fits.
    palwin.row_colours[size_t(k)] = rgb;
    char num[8];
    palwin_row_text(row, num);
    // No row is current in the palette view. Otherwise a layered design highlights its selected
    // layers, of which there can be several, and a flat one its one current colour.
    bool current = palwin.mode != PALWIN_PALETTE_VIEW &&
                   (layer_rows() ? layer_sel.selected[row] != 0 : row == ui_current_colour());
    XwDrawText(XwFontNormal, 0, 0, y + 3, 27, 18, num, current ? 0xFFFFFF : 0x000000,
               current ? int(XwHighlightColor) : 0xFFFFFF);
    palwin_draw_swatch(28, y + 3, 35, 18, rgb);
    // Hatching over the swatch tells layers with a non-zero opacity value apart, in black or white
    // depending on the colour beneath.
    if (layer_rows() && d.layers[row].opacity != 0)
        XwDrawPattern(&icon_hatch.icon, 29, y + 4, 33, 16, contrast(rgb), -1);
    if (palwin.mode == PALWIN_PALETTE_VIEW && ui_state.colour_marks && ui_state.colour_marks[row])
        XwDrawPattern(&icon_view_mark.icon, 32, y + 4, 16, 16, contrast(rgb), -1);
    uint8_t mark = 0;
    if (layer_rows())
        mark = d.selection ? d.selection->layer_marks[row][0] : 0;
    else if (d.selection && d.selection->selection)
        mark = d.selection->selection[row];
    // 1 means wholly marked and draws the full tick; other non-zero values draw the half tick for
    // a partly marked layer.
    if (mark)
        XwDrawPattern(mark == 1 ? &icon_full.icon : &icon_partial.icon, 70, y + 4, 16, 16, 0x000000, -1);
    if (!layer_rows())
        return;
    const LayerRecord &l = d.layers[row];
    if (layer_sel.excluded[row])
        XwDrawPattern(&icon_exclude.icon, 94, y + 4, 16, 16, 0xC00000, -1);
    // the count ends left of the scroll bar when the panel is too narrow for the whole field
    const int right = std::min(115 + 44, palwin.width - 16 - 1), tw = right - 115;
    // At a panel width of 165 the field ends at 148 and is 33 pixels wide; at 132 or less nothing
    // is left of it and the count is skipped.
    if (tw > 0) {
        char tones[16];
        snprintf(tones, sizeof tones, "%d", int(l.tones));
        XwDrawText(XwFontNormal, WF_RIGHT, right - tw, y + 3, tw, 18, tones, 0, 0xFFFFFF);
    }
    char label[41];
    copy_field(label, palwin.label_kind == 1 ? l.tone_set : palwin.label_kind == 2 ? l.curve_name : l.name, 40);
    // A tone set is named by its screen file's name on disk.
    const std::string shown = palwin.label_kind == 1 ? sys_text_from_utf8(label) : label;
    XwDrawText(XwFontNormal, 0, 161, y + 3, 132, 18, shown.c_str(), 0, 0xFFFFFF);
}

// The whole list area is cleared first, so lines below the last row stay empty when the list gets
// shorter.
static void draw_rows()
{
    int count = palwin_row_count();
    palwin.row_colours.assign(size_t(palwin.visible_rows), 0);
    XwFillRect(0, PALWIN_HEADER, palwin.width, palwin.height - PALWIN_HEADER, 0xFFFFFF);
    XwDrawGrid(-2, 16, palwin.visible_rows + 1, PALWIN_ROW_H, grid_widths);
    for (int k = 0; k < palwin.visible_rows && palwin.top_row + k < count; k++)
        draw_row(k, palwin.top_row + k);
    // The fill above reaches the panel's edges, so the frame has to be drawn after it.
    if (palwin.docked)
        XwDrawWindowFrame();
}

// Turns a level of 0 to 255 into percent: 128 gives "50" and 255 gives "100". Values that would
// round to 0 keep two decimals, so level 1 reads "0.39" and can be told from none, which gives an
// empty text.
void palwin_level_text(int level, char out[16])
{
    out[0] = 0;
    if (level <= 0)
        return;
    double pc = level / 2.55;
    int whole = int(std::floor(pc + 0.5));
    if (whole == 0)
        snprintf(out, 16, "%.2f", pc);
    else
        snprintf(out, 16, "%d", whole);
}

// Code 6: the layer swatches with each layer's level at the colour under the pointer.
static void draw_levels()
{
    // Repaints just the swatches and not the rows, which keeps it light enough to follow the
    // pointer. It does nothing for palette rows or without a combination table.
    const Document &d = cur_doc;
    if (!layer_rows() || !d.combo_table)
        return;
    int n = layer_limit(), idx = pointer_index;
    bool over = idx >= 0 && idx < d.colours;
    for (int k = 0; k < palwin.visible_rows; k++) {
        int row = palwin.top_row + k, y = PALWIN_HEADER + PALWIN_ROW_H * k;
        if (row >= n)
            break;
        if (row == 0)
            continue;
        uint32_t rgb = row_rgb(row);
        // The swatch is painted even when the pointer is over no colour, since this wipes the
        // level shown before.
        palwin_draw_swatch(28, y + 3, 35, 18, rgb);
        palwin.light_refreshes++;
        if (!over)
            continue;
        const LayerRecord &l = d.layers[row];
        // The table holds layer_count tones for each colour, so the full count is the stride and
        // not the capped n. With 6 layers, colour 10 and layer 2 are at 10 * 6 + 2 = 62.
        int t = d.combo_table[size_t(idx) * size_t(d.layer_count) + size_t(row)];
        // The tone is held within the layer's levels, and a layer with no tones falls back to
        // entry 0. Tone 0 shows no text, whatever levels[0] holds.
        int level = l.levels[std::clamp(t, 0, std::max(l.tones - 1, 0))];
        char text[16];
        palwin_level_text(t ? level : 0, text);
        if (*text)
            XwDrawText(XwFontNarrow, WF_CENTER, 29, y + 4, 33, 16, text, int(contrast(rgb)), int(rgb));
    }
}

static void set_caption()
{
    if (XwWin *b = palwin.win ? XwFindChild(palwin.win, PALWIN_ID_LAYERS) : nullptr)
        XwSetText(b, msg_text(layer_rows() ? 197 : 352));
}

static void update_scroll()
{
    if (XwWin *sb = palwin.win ? XwFindChild(palwin.win, PALWIN_ID_SCROLL) : nullptr)
        XwSetScrollRange(sb, 0, std::max(palwin_row_count() - 1, 0), 1, std::max(palwin.visible_rows, 1),
                         palwin.top_row);
}

// Lays the main window out again with the panel's refreshes held off.
static void relayout()
{
    // With redraw_allowed at 0, refreshes triggered by the layout return at once. The earlier
    // value is put back instead of 1, so a caller's own hold survives. The size is then read from
    // the window, because the layout may have changed it.
    palwin.layouts++;
    if (!ui_state.main_window)
        return;
    uint8_t held = palwin.redraw_allowed;
    palwin.redraw_allowed = 0;
    mainwin_layout();
    palwin.redraw_allowed = held;
    if (palwin.win) {
        palwin.width = palwin.win->w;
        palwin.height = palwin.win->h;
    }
}

// The header buttons get the addresses of these arrays, so they must live as long as the window;
// destroy_window releases their contents after it.
static XwMenuItem layers_menu[3], marks_menu[3], exclusions_menu[3];

static void destroy_window()
{
    if (palwin.win)
        XwDestroyWindow(palwin.win);
    // Both pointers are cleared, so that later requests find no panel and do not use the destroyed
    // window.
    palwin.win = nullptr;
    ui_state.colour_list_panel = nullptr;
    for (XwMenuItem *m : {layers_menu, marks_menu, exclusions_menu})
        XwDestroyMenu(m);
}

static void refresh(int code)
{
    palwin.event = 0;
    // Held off during relayout. The checks below also open and close the window, so they must not
    // run in the middle of a layout.
    if (!palwin.redraw_allowed)
        return;
    palwin_first_selected_layer();
    if (!cur_doc.palette && !cur_doc.layers)
        palwin.top_row = 0;
    uint8_t *pp = panel_prefs();
    // A design that cannot have the panel loses the window, but PANEL_OPEN stays set, unlike in
    // close_panel. The next refresh with a suitable design therefore opens it again.
    if (!palwin_allowed()) {
        if (palwin.win) {
            destroy_window();
            palwin.open_count = 0;
            if (palwin.docked)
                relayout();
        }
        return;
    }
    if (!palwin.win) {
        // Opening runs its own refresh through request 3, so nothing is left to draw here.
        if (pp[PANEL_OPEN] && cur_doc.image_mode)
            palwin_proc(3);
        return;
    }
    // Freezing stops drawing and layout, but not the opening and closing above.
    if (palwin.frozen)
        return;
    if (palwin.docked && palwin_dock_needs_layout(palwin.width)) {
        relayout();
        // Without a main window relayout leaves the width alone; taking the wanted width here
        // keeps each later refresh from asking for a layout again.
        if (!ui_state.main_window)
            palwin.width = palwin_wanted_width();
    }
    // Has to follow the layout, which can change the height, and come before drawing, which uses
    // visible_rows and top_row.
    palwin_clamp_top();
    make_icons();
    XwPush(palwin.win);
    if (code == 6) {
        draw_levels();
    } else {
        palwin.refreshes++;
        update_scroll();
        draw_rows();
        set_caption();
    }
    XwPop();
}

// ---- clicks -------------------------------------------------------------------------

static int32_t last_click_time;

// Follows the pointer while the left button stays down; step(row) for each new row.
template <class F> static void drag_rows(int start, F step)
{
    // Returns at once when the button is already up, so a plain click costs no tracking. step gets
    // the previous and the new row, so rows that a fast pointer skips can be filled in as well.
    if (!palwin.win || !(XwCurrentEvent.state & ST_LEFT))
        return;
    XwWin *win = palwin.win;
    int prev = start;
    XwTrackPointer(win, 0, [&](int t) {
        const XwEvent &e = XwCurrentEvent;
        // A redraw or event during tracking can close or replace the panel; the drag then ends
        // instead of using the old window.
        if (palwin.win != win)
            return false;
        if (t != EV_MOVE)
            return true;
        int y = e.y;
        // Coordinates of an event in another window do not relate to the panel, so y is worked out
        // from the screen position and the panel's client origin.
        if (e.window != win) {
            DpyRect c = dpy_get_screen_client(win->native);
            y = e.root_y - c.y;
        }
        int row = palwin_drag_row(y);
        if (row < 0 || row == prev)
            return true;
        step(prev, row);
        prev = row;
        palwin_proc(5);
        return true;
    }, -1);
}

static int click_current(int row, bool twice)
{
    Document &d = cur_doc;
    // In these modes a click changes no selection. It puts the row's colour into color_current and
    // reports it; during an edit the loop in palwin_edit_color then loads that colour into the
    // picker.
    if (palwin.mode == PALWIN_PALETTE_VIEW || palwin.mode == PALWIN_EDITING) {
        uint32_t rgb = 0;
        if (palwin.mode == PALWIN_PALETTE_VIEW || !layered()) {
            if (d.palette && row < d.palette_room)
                rgb = uint32_t(d.palette[row].r) << 16 | uint32_t(d.palette[row].g) << 8 | d.palette[row].b;
        } else {
            rgb = row_rgb_of_layer(row);
        }
        color_current = ColorEntry{};
        color_current.r = uint8_t(rgb >> 16), color_current.g = uint8_t(rgb >> 8), color_current.b = uint8_t(rgb);
        return EV_APP_CURRENT_COLOR;
    }
    if (twice) {
        // With colourways in the design a double click just beeps and opens no edit.
        if (d.colourway_count > 0)
            XwBeep(-1, 200);
        else
            palwin_edit_color(row);
        return 0;
    }
    if (!layered()) {
        ui_state.current_colour = row;
        palwin_set_current(row);
        return EV_APP_CURRENT_COLOR;
    }
    palwin.current_layer = row;
    if (XwCurrentEvent.state & (ST_SHIFT | ST_CTRL)) {
        layer_sel.selected[row] = !layer_sel.selected[row];
    } else {
        memset(layer_sel.selected, 0, sizeof layer_sel.selected);
        layer_sel.selected[row] = 1;
    }
    palwin_proc(5);
    // The clicked layer's new state is what the drag spreads: starting on a layer just switched
    // off switches the others off too.
    int value = layer_sel.selected[row];
    drag_rows(row, [&](int, int to) {
        palwin_drag(0, row, to, value);
        palwin.current_layer = to;
    });
    // palwin_drag changes only the selected flags, so the count, the paint levels and the current
    // layer are brought up to date once, after the drag.
    layer_count_selected();
    rebuild_paint_levels();
    palwin_first_selected_layer();
    current_changed();
    return EV_APP_CURRENT_COLOR;
}

// Together with palwin.saved_tones this holds a layer's marks from before the last single click,
// for a double click to put back.
static uint8_t saved_whole_mark;

static int click_mark(int row, bool twice)
{
    Document &d = cur_doc;
    int value;
    if (layer_rows()) {
        if (!d.selection)
            return 0;
        uint8_t *marks = d.selection->layer_marks[row];
        // The first click of a double click has already flipped the marks. They are restored
        // before the tone selection opens for this layer, so that a double click by itself changes
        // nothing.
        if (twice) {
            marks[0] = saved_whole_mark;
            memcpy(marks + 1, palwin.saved_tones, 256);
            palwin_proc(5);
            palwin_levels_select_proc(3, row);
            return EV_APP_SELECTION_CHANGED;
        }
        saved_whole_mark = marks[0];
        memcpy(palwin.saved_tones, marks + 1, 256);
        // A partly marked layer has a value other than 1, so a click marks it wholly; only a
        // wholly marked one is cleared.
        value = marks[0] == 1 ? 0 : 1;
        set_layer_mark(row, value);
    } else {
        palwin_sel_flag(row, 7);
        const SegmentFormat *f = seg_format_current;
        // The flag is read back after the flip, so that a drag spreads its new state; without a
        // selection the value is 0.
        value = d.selection && d.selection->selection && f ? d.selection->selection[uint32_t(row) & f->index_mask] : 0;
    }
    palwin_proc(5);
    drag_rows(row, [&](int from, int to) { palwin_drag(1, from, to, value); });
    // -1 leaves the redraw and the report to palwin_click; values of 0 and up are returned by it
    // as they are.
    return -1;
}

// Column 4: the layer's name, tone set or curve file.
static void edit_label(int row)
{
    Document &d = cur_doc;
    LayerRecord &l = d.layers[row];
    int y = PALWIN_HEADER + PALWIN_ROW_H * (row - palwin.top_row);
    if (palwin.label_kind == 0) {
        char buf[XW_TEXT_SIZE];
        copy_field(buf, l.name, sizeof l.name);
        if (XwInputText(palwin.win, 160, y, std::max(palwin.width - 176, 132), 24, buf))
            palwin_rename_layer(row, buf);
        palwin_proc(5);
        return;
    }
    if (palwin.label_kind == 1) {
        const char **list = efx_file_list(1);
        if (!list)
            return;
        int k = XwPopupList(list);
        if (k >= 0 && list[k] && list[k][0]) {
            char name[sizeof l.tone_set + 1];
            copy_field(name, efx_file_list_name(list, k), sizeof l.tone_set);
            layer_load_tone_set(row, name);
            // The layer's tones have changed, so the lookup tables are updated before the panel is
            // drawn.
            lut_update(0xe0);
        }
        efx_file_list_free(list);
        palwin_proc(5);
        return;
    }
    // Without a curve there is nothing to clear, so the file dialog opens directly. With one, a
    // menu offers to clear it or choose another, and dismissing the menu changes nothing.
    bool choose = true;
    if (l.curve_name[0]) {
        XwMenuItem menu[3] = {{msg_text(115), 0, PALWIN_CLEAR_MARKS, 0, 0},
                              {msg_text(1007), 0, PALWIN_OTHER_CURVE, 0, 0},
                              {nullptr, 0, 0, 0, 0}};
        int id = XwPopupMenu(menu);
        XwDestroyMenu(menu);
        if (id == PALWIN_CLEAR_MARKS)
            layer_set_curve_file(row, "");
        choose = id == PALWIN_OTHER_CURVE;
        if (!choose && id != PALWIN_CLEAR_MARKS)
            return;
    }
    if (choose) {
        char path[UFX_PATH_SIZE] = "";
        if (!UFX_OpenFileDialog(msg_text(634), path, nullptr, crv_file_types()))
            return;
        layer_set_curve_file(row, path);
    }
    lut_update(0xe0);
    palwin_proc(5);
}

void palwin_rename_layer(int layer, const char *text)
{
    Document &d = cur_doc;
    if (!layered() || layer < 0 || layer >= layer_limit() || !text)
        return;
    char *name = d.layers[layer].name;
    // The name is cut to leave room for the terminating zero, and the field is zeroed first so
    // that no end of a longer old name remains.
    size_t n = strnlen(text, sizeof d.layers[layer].name - 1);
    memset(name, 0, sizeof d.layers[layer].name);
    memcpy(name, text, n);
    d.state = DOC_MODIFIED;
}

// Returns the event to report, or 0. Marks and exclusions leave the switch to share the redraw and
// report at the end, while the other columns return directly because they do their own.
int palwin_click(int x, int y)
{
    Document &d = cur_doc;
    int row = palwin_row_at(y), column = palwin_column_at(x);
    if (row < 0 || column < 0)
        return 0;
    bool twice = XwIsDoubleClick(&last_click_time) != 0;
    bool palette_view = palwin.mode == PALWIN_PALETTE_VIEW;
    switch (column) {
    case 0:
        return click_current(row, twice);
    case 1: {
        if (palette_view)
            return 0;
        int r = click_mark(row, twice);
        if (r >= 0)
            return r;
        break;
    }
    case 2: {
        if (!layer_rows())
            return 0;
        // As with marks, the clicked row's new state is set on the rows dragged over, so they do
        // not flip one by one.
        int value = !layer_sel.excluded[row];
        layer_sel.excluded[row] = uint8_t(value);
        palwin_proc(5);
        drag_rows(row, [&](int from, int to) { palwin_drag(2, from, to, value); });
        break;
    }
    case 3:
        if (!layer_rows())
            return 0;
        // Clearing the key state makes palwin_set_current select this layer alone, even with Shift
        // or Ctrl held, so that the dialog opens on the clicked layer.
        XwCurrentEvent.state = 0;
        palwin_set_current(row);
        layer_properties_dialog(3);
        return 0;
    default:
        if (layer_rows() && row < d.layer_count)
            edit_label(row);
        return 0;
    }
    palwin_proc(5);
    paint_mode_apply(1);
    return EV_APP_SELECTION_CHANGED;
}

// ---- header -------------------------------------------------------------------------

static void place_header();

// Runs the header's menu commands. Changes to marks and exclusions return a selection event; layer
// selection and label kind return 0 after their own redraw.
int palwin_header_command(int id)
{
    Document &d = cur_doc;
    int n = layer_limit();
    switch (id) {
    case PALWIN_INVERT_LAYERS:
    case PALWIN_ALL_BUT_FIRST:
        if (!layered())
            return 0;
        for (int i = 0; i < n; i++)
            layer_sel.selected[i] = id == PALWIN_ALL_BUT_FIRST ? i > 0 : !layer_sel.selected[i];
        layer_count_selected();
        // -1 touches no layer but rebuilds the paint levels and redraws with the new selection.
        palwin_set_current(-1);
        return 0;
    case PALWIN_INVERT_MARKS:
    case PALWIN_CLEAR_MARKS:
        if (layer_rows()) {
            for (int i = 0; i < n; i++) {
                // Inverting treats a partly marked layer as unmarked, so it becomes wholly marked.
                int v = id == PALWIN_CLEAR_MARKS ? 0 : d.selection && d.selection->layer_marks[i][0] == 1 ? 0 : 1;
                set_layer_mark(i, v);
            }
        } else if (d.selection && d.selection->selection) {
            for (int i = 0; i < d.colours; i++)
                d.selection->selection[i] = id == PALWIN_CLEAR_MARKS ? 0 : !d.selection->selection[i];
        }
        break;
    case PALWIN_INVERT_EXCLUSIONS:
    case PALWIN_EXCLUDE_ALL:
        if (!layered())
            return 0;
        for (int i = 0; i < n; i++)
            layer_sel.excluded[i] = id == PALWIN_EXCLUDE_ALL ? 1 : !layer_sel.excluded[i];
        break;
    case PALWIN_ID_LABEL_KIND: {
        // Steps through name, tone set and curve file, then back to the name. Only the low two
        // bits of the flags change: docked with kind 1 is stored as 4 + 1 = 5.
        palwin.label_kind = (palwin.label_kind + 1) % 3;
        uint8_t &flags = panel_prefs()[PANEL_FLAGS];
        flags = uint8_t((flags & ~3) | palwin.label_kind);
        if (XwWin *b = palwin.win ? XwFindChild(palwin.win, PALWIN_ID_LABEL_KIND) : nullptr)
            XwSetText(b, msg_text(palwin.label_kind == 0 ? 292 : palwin.label_kind == 1 ? 497 : 333));
        // The new caption can be wider or narrower, so whether its button fits has to be decided
        // again.
        place_header();
        palwin_proc(5);
        return 0;
    }
    default:
        return 0;
    }
    palwin_proc(5);
    paint_mode_apply(1);
    return EV_APP_SELECTION_CHANGED;
}

// ---- window -------------------------------------------------------------------------

// The header follows the panel's width: a button shows only when it lies inside the panel,
// the label column's button as wide as the panel leaves it and only with room for its words.
static void place_header()
{
    XwWin *w = palwin.win;
    if (!w)
        return;
    for (int i = 0; i < w->child_count; i++) {
        XwWin *b = w->children[i];
        // Header buttons sit at y = 0, which leaves out the scroll bar. In a panel 104 wide the
        // marks button ends at 90 and shows; the exclusions button ends at 114 and is hidden.
        if (b->y == 0 && b->id != PALWIN_ID_LABEL_KIND)
            XwShowWindow(b, b->x + b->w <= w->w);
    }
    if (XwWin *b = XwFindChild(w, PALWIN_ID_LABEL_KIND)) {
        char text[XW_TEXT_SIZE] = "";
        XwGetText(b, text);
        // A width of 165 leaves 5 pixels, too few for the caption, while from 310 on the button
        // has its full 150.
        int width = std::min(150, w->w - 160);
        if (width > 0 && width != b->w)
            XwMoveWindow(b, 160, 0, width, PALWIN_HEADER);
        XwShowWindow(b, width >= XwGetTextWidth(XwFontNormal, text) + 6);
    }
}

static int panel_callback(int type) { return palwin_proc(type); }

static void make_header()
{
    make_icons();
    XwWin *w = palwin.win;
    const uint32_t on = WF_VISIBLE | WF_ENABLED;
    layers_menu[0] = {msg_text(260), 0, PALWIN_INVERT_LAYERS, 0, 0};
    layers_menu[1] = {msg_text(15), 0, PALWIN_ALL_BUT_FIRST, 0, 0};
    marks_menu[0] = {msg_text(260), 0, PALWIN_INVERT_MARKS, 0, 0};
    marks_menu[1] = {msg_text(115), 0, PALWIN_CLEAR_MARKS, 0, 0};
    exclusions_menu[0] = {msg_text(260), 0, PALWIN_INVERT_EXCLUSIONS, 0, 0};
    exclusions_menu[1] = {msg_text(15), 0, PALWIN_EXCLUDE_ALL, 0, 0};
    layers_menu[2] = marks_menu[2] = exclusions_menu[2] = {nullptr, 0, 0, 0, 0};
    XwCreateButton(w, msg_text(layer_rows() ? 197 : 352), PALWIN_ID_LAYERS, 0, 0, 66, PALWIN_HEADER, on | WF_POPUP,
                   intptr_t(layers_menu));
    XwCreateButton(w, &icon_full.icon, PALWIN_ID_MARKS, 66, 0, 24, PALWIN_HEADER, on | WF_POPUP | WF_ALT2,
                   intptr_t(marks_menu));
    XwCreateButton(w, &icon_exclude.icon, PALWIN_ID_EXCLUSIONS, 90, 0, 24, PALWIN_HEADER, on | WF_POPUP | WF_ALT2,
                   intptr_t(exclusions_menu));
    // A caption without a command: its id 0 falls to the default case of palwin_header_command.
    XwCreateButton(w, msg_text(203), 0, 114, 0, 46, PALWIN_HEADER, on, 0);
    int k = palwin.label_kind;
    XwCreateButton(w, msg_text(k == 0 ? 292 : k == 1 ? 497 : 333), PALWIN_ID_LABEL_KIND, 160, 0, 150, PALWIN_HEADER,
                   on, 0);
    // The range given here is provisional; update_scroll sets the real one at the next refresh.
    XwCreateScrollBar(w, PALWIN_ID_SCROLL, palwin.width - 16, PALWIN_HEADER, 16,
                      std::max(palwin.height - PALWIN_HEADER, 1), on, 0, 10, 1, 100, 0);
    place_header();
}

static int open_panel()
{
    // Returns 1 when an opening was attempted, so that palwin_proc refreshes, and 0 when the panel
    // is not allowed or is already open.
    if (!palwin_allowed() || palwin.open_count >= 1)
        return 0;
    uint8_t *pp = panel_prefs();
    pp[PANEL_OPEN] = 1;
    palwin.open_count = 1;
    // Two bits can hold 3, which is no label kind, so it is taken as 2.
    palwin.label_kind = std::min(pp[PANEL_FLAGS] & 3, 2);
    // The saved flag alone does not dock the panel; without a main window it floats.
    palwin.docked = (pp[PANEL_FLAGS] & 4) != 0 && ui_state.main_window;
    int w = get_i16le(pp + 4), h = palwin_floating_height(get_i16le(pp + 6));
    w = w ? std::clamp(w, int(PALWIN_MIN_W), int(PALWIN_MAX_W)) : 165;
    if (palwin.docked) {
        XwWin *main = ui_state.main_window;
        // A provisional size, replaced when relayout reads the window's real one.
        w = 165;
        h = 24;
        palwin.win = XwCreateWindow(main, std::max(main->w - w, 0), 0, w, h, panel_callback);
        if (palwin.win)
            palwin.win->app_flags |= 0x10;
    } else {
        palwin.win = XwCreateWindow(-94, get_i16le(pp), get_i16le(pp + 2), w, h, panel_callback);
        if (palwin.win) {
            XwSetSizeLimits(palwin.win, PALWIN_MIN_W, PALWIN_MIN_H, PALWIN_MAX_W, PALWIN_MAX_H, 0, PALWIN_ROW_H);
            XwSetText(palwin.win, msg_text(64));
        }
    }
    palwin.width = w;
    palwin.height = h;
    ui_state.colour_list_panel = palwin.win;
    if (!palwin.win)
        return 1;
    make_header();
    XwShowWindow(palwin.win, 1);
    // The layout comes after the header exists and the window shows, since it resizes the finished
    // panel.
    if (palwin.docked)
        relayout();
    return 1;
}

static void close_panel()
{
    if (palwin.open_count <= 0)
        return;
    if (--palwin.open_count > 0)
        return;
    destroy_window();
    // Clearing the saved flag is what keeps refresh from opening the panel again.
    panel_prefs()[PANEL_OPEN] = 0;
    if (palwin.docked)
        relayout();
}

// The window was moved or sized.
static void configured()
{
    XwWin *w = palwin.win;
    if (!w)
        return;
    palwin.width = w->w;
    palwin.height = w->h;
    if (XwWin *sb = XwFindChild(w, PALWIN_ID_SCROLL))
        XwMoveWindow(sb, w->w - 16, PALWIN_HEADER, 16, std::max(w->h - PALWIN_HEADER, 1));
    place_header();
    // A docked panel's place comes from the main window's layout, so it is not saved; the last
    // floating place and size stay for undocking.
    if (palwin.docked)
        return;
    uint8_t *pp = panel_prefs();
    put_u16le(pp, uint16_t(w->x));
    put_u16le(pp + 2, uint16_t(w->y));
    put_u16le(pp + 4, uint16_t(w->w));
    put_u16le(pp + 6, uint16_t(w->h));
}

static void context_menu()
{
    int id = menu_popup(palwin.docked, nullptr);
    switch (id) {
    case 123:
        input_panel_autohide(palwin.win);
        break;
    case 124:
    case 125: {
        // Docking is switched by closing and opening again, because open_panel reads the flag only
        // when it builds the window. The flag is flipped in between.
        palwin_proc(4);
        uint8_t &flags = panel_prefs()[PANEL_FLAGS];
        flags ^= 4;
        palwin_proc(3);
        break;
    }
    case 126:
        palwin_proc(4);
        break;
    default:
        break;
    }
}

int palwin_proc(int code)
{
    // Nested calls, such as the redraws inside click handlers, reset palwin.event to 0. A
    // handler's result is therefore stored after it returns, and this value is what the caller
    // gets.
    palwin.event = 0;
    const XwEvent &e = XwCurrentEvent;
    bool own = palwin.win && e.window == palwin.win;
    switch (code) {
    case 0:
        palwin.frozen = 1;
        break;
    case 1:
        // Requests made while frozen drew nothing, so thawing redraws the rows.
        palwin.frozen = 0;
        refresh(5);
        break;
    case 3:
        if (open_panel())
            refresh(5);
        break;
    case 4:
    case EV_KILLWIN:
        close_panel();
        break;
    case 5:
    case 6:
        refresh(code);
        break;
    case 7:
        if (palwin.win)
            close_panel();
        else
            palwin_proc(3);
        break;
    case 32:
    case EV_TIMER:
        // While something is being selected the request is passed on as event 32; otherwise a
        // floating panel may hide itself, which a docked one does not.
        if (palwin.mode == PALWIN_SELECTING)
            palwin.event = 32;
        else if (palwin.win && !palwin.docked)
            input_panel_autohide(palwin.win);
        break;
    case 266:
    case 515:
        palwin.event = code;
        break;
    case EV_CONFIG:
        if (own)
            configured();
        break;
    case EV_EXPOSE:
        if (e.value == 0 && own)
            refresh(5);
        break;
    case EV_SELECT:
        if (own) {
            int x = e.x, y = e.y;
            palwin.event = palwin_click(x, y);
        }
        break;
    case EV_CANCEL:
        if (own)
            context_menu();
        break;
    case EV_NOTIFY:
        if (own)
            palwin.event = palwin_header_command(e.id);
        break;
    case EV_VALUECHANGED:
    case EV_VALUECHANGING:
        if (own && e.id == PALWIN_ID_SCROLL) {
            // The scroll bar runs to the last row, so the value can be too large; refresh clamps
            // it before drawing.
            palwin.top_row = std::max(int(e.value), 0);
            refresh(5);
            palwin.event = 0;
        }
        break;
    default:
        break;
    }
    return palwin.event;
}

void palwin_set_mode(int mode)
{
    palwin.mode = mode;
    palwin_proc(5);
}

int palwin_get_mode() { return palwin.mode; }

// ---- colour edits -------------------------------------------------------------------

void palwin_mix_job(int first, int end, int layer, int, int)
{
    // One job for the workers: mixes the palette colours first to end - 1 anew from their layer
    // tones. It writes only its own slice of the palette, so jobs over separate ranges do not
    // collide.
    Document &d = cur_doc;
    size_t n = size_t(d.layer_count);
    end = std::min(end, d.colours);
    for (int i = std::max(first, 0); i < end; i++) {
        const uint8_t *row = d.combo_table + size_t(i) * n;
        // A colour with tone 0 in the edited layer does not depend on it and is skipped. Layer 0
        // has no such shortcut, so its change mixes the whole range.
        if (layer != 0 && row[layer] == 0)
            continue;
        int r, g, b;
        layer_mix_combo_rgb(row, layer_sel.all, &r, &g, &b);
        d.palette[i] = {0, uint8_t(r), uint8_t(g), uint8_t(b)};
    }
}

void palwin_apply_color(const ColorEntry *c)
{
    // The picker's callback. It writes to the row in palwin.edited, which must be set before the
    // picker is bound to it; a negative row is ignored.
    Document &d = cur_doc;
    int idx = palwin.edited;
    if (!c || idx < 0)
        return;
    uint32_t rgb = uint32_t(c->r) << 16 | uint32_t(c->g) << 8 | c->b;
    if (!layered()) {
        if (!d.palette || idx >= d.colours)
            return;
        d.state = DOC_MODIFIED;
        d.palette[idx] = {0, c->r, c->g, c->b};
        if (d.display_table)
            d.display_table[idx] = rgb;
    } else {
        if (idx >= layer_limit() || !d.combo_table)
            return;
        d.state = DOC_MODIFIED;
        // The order matters: the layer's colour first, then the tone colours built from it, then
        // the palette colours mixed from those.
        layer_set_rgb(idx, rgb);
        layer_build_tone_rgb(idx, nullptr);
        for (int first = 0; first < d.colours; first += PALWIN_MIX_JOB)
            worker_submit(0, palwin_mix_job, first, std::min(first + int(PALWIN_MIX_JOB), d.colours), idx, 0, 0);
        // The jobs have to be finished before the tables are updated from the palette below.
        worker_barrier(0);
    }
    lut_update(LUT_REDRAW);
    palwin_proc(5);
}

// The colour of a row as the picker gets it.
static void row_entry(int index, ColorEntry *e)
{
    *e = ColorEntry{};
    // Chooses by layered(), as palwin_apply_color does, so that the colour shown and the one
    // written belong to the same record.
    uint32_t rgb = layered() ? row_rgb_of_layer(index) : row_rgb(index);
    e->r = uint8_t(rgb >> 16), e->g = uint8_t(rgb >> 8), e->b = uint8_t(rgb);
    e->flags = CE_PRESENT;
}

void palwin_edit_color(int index)
{
    // The loop below handles events while an edit is open, so busy turns away a second edit
    // started from within it.
    if (palwin.busy || index < 0)
        return;
    int rows = layered() ? layer_limit() : cur_doc.colours;
    if (index >= rows)
        return;
    palwin.busy = 1;
    palwin.edited = index;
    // In this mode a click on a row offers its colour to the picker and does not make the row
    // current.
    palwin.mode = PALWIN_EDITING;
    palwin_proc(5);
    // Static, so that the address given to the picker outlives this call.
    static ColorEntry record;
    row_entry(index, &record);
    ui_lock(10);
    overlay_brush_cursor(1027, 0, 0, 0);
    picker_proc(4); // an open picker is opened again bound to the edit
    picker_proc(3, palwin_apply_color, &record);
    for (bool done = false; !done;) {
        int t = input_next_event();
        const XwEvent &e = XwCurrentEvent;
        switch (t) {
        case EV_APP_COLOR_PICKED:
            if (e.value) {
                done = true;
                break;
            }
            // A pick with value 0 goes on to the next row and wraps: of 5 rows, row 4 is followed
            // by row 0. The picker is then bound to the new row's colour.
            palwin.edited = (palwin.edited + 1) % rows;
            palwin_set_current(palwin.edited);
            row_entry(palwin.edited, &record);
            picker_proc(12, palwin_apply_color, &record);
            break;
        case EV_APP_PICKER_CLOSED:
        case EV_CANCEL:
            done = true;
            break;
        case EV_APP_CURRENT_COLOR:
        case EV_APP_COLOR_CHOSEN:
            // The colour was left in color_current, for example by a click on another row, and is
            // loaded into the picker while palwin.edited stays on the same row.
            record = ColorEntry{};
            record.r = color_current.r, record.g = color_current.g, record.b = color_current.b;
            record.flags = CE_PRESENT;
            picker_proc(6, palwin_apply_color, &record);
            break;
        case EV_SELECT:
            // In a flat design a click on the canvas takes up the colour under the pointer for the
            // row being edited.
            if (!layered() && e.window && e.window == ui_state.canvas && pointer_index >= 0 &&
                pointer_index < cur_doc.colours) {
                row_entry(pointer_index, &record);
                picker_proc(2, palwin_apply_color, &record);
            }
            break;
        default:
            break;
        }
    }
    // Normal mode returns before the redraw, so that the rows come back with their usual meaning.
    // The lock is released and busy cleared only after the picker is closed.
    palwin.mode = PALWIN_NORMAL;
    palwin_proc(5);
    brush_panel(6);
    colinfo_proc(5, 0);
    overlay_brush_cursor(BC_RESTORE, 0, 0, 0);
    picker_proc(4);
    ui_lock(11);
    palwin.busy = 0;
}

// ---- isolate ------------------------------------------------------------------------

void palwin_toggle_isolate()
{
    // The colourway editor has its own isolate flag and colour table, so the document's flag stays
    // untouched while it runs.
    if (command_get() == CURRENT_COLOURWAYS) {
        cw_isolate = !cw_isolate;
        cw_build_rgb_table(cw_current, nullptr);
        view_refresh(8);
        return;
    }
    // Isolating is refused in CMY designs and while the view shows everything.
    if (cur_doc.image_mode == MODE_CMY || lut_view_mode == LUT_VIEW_ALL)
        return;
    lut_isolate = !lut_isolate;
    lut_update(0x60);
    if (command_get() == CURRENT_OBJECTS)
        obj_redraw_all(0);
}

void palwin_isolate_live_cb(int value, int changing)
{
    main_prefs[MP_FADE] = uint8_t(std::clamp(value, 0, 100));
    // The fade table follows each movement of the slider, but the costlier table update waits
    // until the value is final.
    lut_fade_table();
    if (!changing)
        lut_update(0x60);
}

void palwin_isolate_intensity()
{
    int value = std::min<int>(main_prefs[MP_FADE], 100);
    input_slider_dialog(msg_text(299), 0, 100, &value, palwin_isolate_live_cb, nullptr);
    // The value is stored and applied once more after the dialog, so the result does not depend on
    // the last live call, which may have skipped the update.
    main_prefs[MP_FADE] = uint8_t(std::clamp(value, 0, 100));
    lut_fade_table();
    lut_update(0x60);
}
