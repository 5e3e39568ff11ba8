#include "varonte/colourtools/palwin.h"
#include "varonte/document/doc.h"
#include "varonte/document/editing_seam.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "varonte/document/seg.h"
#include "varonte/document/shell_seam.h"
#include "varonte/shell/app.h"
#include "varonte/shell/prefs.h"
#include "libs/base/bytes.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

PalwinState palwin = {nullptr, 0, 0, 1, 0, 0, 0, -1, 0, {}, {}, 0, 165, 401, 0, 0, 0, 0, 0, 0};

const int PALWIN_COL_X[5] = {0, 67, 91, 115, 161};
const int PALWIN_COL_W[5] = {67, 24, 24, 46, 150};
static const int grid_widths[6] = {67, 24, 24, 46, 150, 0}; // zero-terminated for the grid

enum { PANEL_COLOURS = 10, ID_SCROLL = 191, ID_LABEL_KIND = 395 };

static uint8_t *panel_prefs() { return main_prefs + int(MP_PANELS) + PANEL_COLOURS * int(PANEL_SIZE); }

static bool layered() { return cur_doc.layer_count > 0 && cur_doc.layers; }
static bool layer_rows() { return layered() && palwin.mode != PALWIN_PALETTE_VIEW; }

int palwin_allowed()
{
    const Document &d = cur_doc;
    int m = d.image_mode;
    if (m == MODE_BITMAP || m == MODE_GREY || m == MODE_CMY)
        return 0;
    return d.layer_count > 0 || d.colours <= PALWIN_COLOURS_MAX;
}

int palwin_wanted_width()
{
    if (!palwin_allowed())
        return 0;
    return cur_doc.layer_count > 0 ? 165 : 104;
}

int palwin_dock_needs_layout(int width) { return std::abs(width - palwin_wanted_width()) > 10; }

int palwin_row_count()
{
    const Document &d = cur_doc;
    if (!d.palette && !d.layers)
        return 0;
    return layer_rows() ? d.layer_count : std::max(d.colours, 0);
}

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

int palwin_visible_rows(int height) { return std::clamp((height - 17) / PALWIN_ROW_H, 0, int(PALWIN_MAX_ROWS)); }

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

int palwin_column_at(int x)
{
    for (int c = 4; c >= 0; c--)
        if (x >= PALWIN_COL_X[c])
            return x < PALWIN_COL_X[c] + PALWIN_COL_W[c] ? c : -1;
    return -1;
}

int palwin_row_at(int y)
{
    if (y < PALWIN_HEADER)
        return -1;
    int row = (y - PALWIN_HEADER) / PALWIN_ROW_H + palwin.top_row;
    return row < palwin_row_count() ? row : -1;
}

void palwin_sel_flag(int index, int op)
{
    Document &d = cur_doc;
    const SegmentFormat *f = seg_format_current;
    if (!d.selection || !d.selection->selection || !f)
        return;
    uint8_t &b = d.selection->selection[uint32_t(index) & f->index_mask];
    b = op == 0 ? 0 : op == 1 ? 1 : op == 7 ? uint8_t(!b) : b;
}

static void set_layer_mark(int layer, int value)
{
    Document &d = cur_doc;
    if (!d.selection || layer < 0 || layer >= std::min<int>(d.layer_count, LAYER_MAX))
        return;
    uint8_t *marks = d.selection->layer_marks[layer];
    marks[0] = uint8_t(value);
    memset(marks + 1, value ? 1 : 0, 256);
}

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

static void rebuild_paint_levels()
{
    for (int i = 0; i < LAYER_MAX; i++)
        layer_sel.paint_level[i] = layer_sel.selected[i] ? palwin.paint_level : 0;
}

int palwin_first_selected_layer()
{
    const Document &d = cur_doc;
    if (!layered())
        return 0;
    int n = 0, first = -1;
    for (int i = 0; i < d.layer_count; i++)
        if (layer_sel.selected[i]) {
            n++;
            if (first < 0)
                first = i;
        }
    if (n < 2 && first >= 0)
        palwin.current_layer = first;
    return std::max(first, 0);
}

void palwin_set_current(int index)
{
    Document &d = cur_doc;
    if (!layered()) {
        if (index >= 0 && index < d.palette_room && d.palette) {
            ui_set_current_colour(index);
            ui_state.current_colour = index;
        }
    } else if (index >= 0 && index < d.layer_count) {
        palwin.current_layer = index;
        if (XwCurrentEvent.state & (ST_SHIFT | ST_CTRL)) {
            layer_sel.selected[index] = !layer_sel.selected[index];
            layer_count_selected();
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
    palwin_proc(5);
    paint_mode_apply(0);
    if (lut_isolate) {
        lut_update(0x60);
        obj_redraw_all(0);
    }
}

void palwin_follow_current()
{
    if (!palwin.win || layered())
        return;
    int cur = ui_current_colour();
    if (cur >= 0 && cur < cur_doc.colours) {
        palwin.top_row = cur;
        palwin_proc(5);
    }
}

void palwin_draw_swatch(int x, int y, int w, int h, uint32_t rgb)
{
    XwFillRect(x, y, w, h, 0x000000);
    XwFillRect(x + 1, y + 1, w - 2, h - 2, rgb);
}

static uint32_t row_rgb(int row)
{
    const Document &d = cur_doc;
    if (layer_rows()) {
        const LayerRecord &l = d.layers[row];
        return uint32_t(l.r) << 16 | uint32_t(l.g) << 8 | l.b;
    }
    if (!d.palette || row >= d.palette_room)
        return 0;
    const PaletteEntry &p = d.palette[row];
    return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
}

static void draw_rows()
{
    const Document &d = cur_doc;
    int count = palwin_row_count();
    XwFillRect(0, PALWIN_HEADER, palwin.width, palwin.height - PALWIN_HEADER, 0xFFFFFF);
    XwDrawGrid(-2, 16, palwin.visible_rows + 1, PALWIN_ROW_H, grid_widths);
    for (int k = 0; k < palwin.visible_rows; k++) {
        int row = palwin.top_row + k, y = PALWIN_HEADER + PALWIN_ROW_H * k;
        if (row >= count)
            break;
        uint32_t rgb = row_rgb(row);
        palwin.row_colours[k] = rgb;
        char num[8];
        palwin_row_text(row, num);
        bool current = palwin.mode != PALWIN_PALETTE_VIEW &&
                       (layer_rows() ? layer_sel.selected[row] != 0 : row == ui_current_colour());
        XwDrawText(XwFontNormal, 0, 0, y + 3, 27, 18, num, current ? 0xFFFFFF : 0x000000,
                   current ? int(XwHighlightColor) : 0xFFFFFF);
        palwin_draw_swatch(28, y + 3, 35, 18, rgb);
        uint8_t mark = 0;
        if (layer_rows())
            mark = d.selection ? d.selection->layer_marks[row][0] : 0;
        else if (d.selection && d.selection->selection)
            mark = d.selection->selection[row];
        if (mark)
            XwFillRect(72, y + 7, mark == 1 ? 12 : 6, 10, 0x000000);
        if (layer_rows()) {
            if (layer_sel.excluded[row])
                XwFillRect(96, y + 7, 12, 10, 0xC00000);
            int tw = std::min(palwin.width - 131, 44);
            char tones[16];
            snprintf(tones, sizeof tones, "%d", int(d.layers[row].tones));
            if (tw > 0)
                XwDrawText(XwFontNormal, 2, 115, y + 3, tw, 18, tones, 0, 0xFFFFFF);
            const LayerRecord &l = d.layers[row];
            char label[41] = {};
            memcpy(label, palwin.label_kind == 1 ? l.tone_set : l.name, 40);
            XwDrawText(XwFontNormal, 0, 161, y + 3, 132, 18, label, 0, 0xFFFFFF);
        }
    }
}

static void refresh()
{
    palwin.event = 0;
    if (!palwin.redraw_allowed)
        return;
    palwin_first_selected_layer();
    uint8_t *pp = panel_prefs();
    if (!palwin_allowed()) {
        if (palwin.win) {
            XwDestroyWindow(palwin.win);
            palwin.win = nullptr;
            ui_state.colour_list_panel = nullptr;
            palwin.open_count = 0;
            if (palwin.docked)
                palwin.layouts++;
        }
        return;
    }
    if (!palwin.win) {
        if (pp[PANEL_OPEN] && cur_doc.image_mode)
            palwin_proc(3);
        return;
    }
    if (palwin.frozen)
        return;
    if (palwin.docked && palwin_dock_needs_layout(palwin.width)) {
        palwin.redraw_allowed = 0;
        palwin.width = palwin_wanted_width();
        palwin.layouts++;
        palwin.redraw_allowed = 1;
    }
    palwin_clamp_top();
    palwin.refreshes++;
    XwPush(palwin.win);
    draw_rows();
    XwPop();
}

static int32_t last_click_time;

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
        if (twice) {
            if (d.colourway_count > 0)
                XwBeep(-1, 200);
            return 0;
        }
        if (palette_view || palwin.mode == PALWIN_EDITING)
            return EV_APP_CURRENT_COLOR;
        ui_state.current_colour = row;
        palwin_set_current(row);
        return EV_APP_CURRENT_COLOR;
    case 1:
        if (palette_view)
            return 0;
        if (layer_rows()) {
            uint8_t old = d.selection ? d.selection->layer_marks[row][0] : 0;
            if (d.selection)
                memcpy(palwin.saved_tones, d.selection->layer_marks[row] + 1, 256);
            palwin_drag(1, row, row, old == 1 ? 0 : 1);
        } else {
            palwin_sel_flag(row, 7);
        }
        break;
    case 2:
        if (!layer_rows())
            return 0;
        palwin_drag(2, row, row, !layer_sel.excluded[row]);
        break;
    default:
        return 0;
    }
    palwin_proc(5);
    paint_mode_apply(1);
    return EV_APP_SELECTION_CHANGED;
}

static int panel_callback(int type)
{
    return palwin_proc(type);
}

static int open_panel()
{
    if (!palwin_allowed() || palwin.open_count >= 1)
        return 0;
    uint8_t *pp = panel_prefs();
    pp[PANEL_OPEN] = 1;
    palwin.open_count = 1;
    palwin.label_kind = pp[PANEL_FLAGS] & 3;
    palwin.docked = (pp[PANEL_FLAGS] & 4) != 0 && ui_state.main_window;
    int w = get_i16le(pp + 4), h = get_i16le(pp + 6);
    w = w ? std::clamp(w, 165, 310) : 165;
    h = h ? std::clamp(h, 89, 1217) : 401;
    h = 17 + (h - 17) / PALWIN_ROW_H * PALWIN_ROW_H;
    if (palwin.docked) {
        XwWin *main = ui_state.main_window;
        w = palwin_wanted_width();
        h = main->h;
        palwin.win = XwCreateWindow(main, main->w - w, 0, w, h, panel_callback);
        palwin.layouts++;
    } else {
        palwin.win = XwCreateWindow(-94, get_i16le(pp), get_i16le(pp + 2), w, h, panel_callback);
        if (palwin.win) {
            XwSetSizeLimits(palwin.win, 165, 89, 310, 1217, 0, PALWIN_ROW_H);
            XwSetText(palwin.win, msg_text(64));
        }
    }
    palwin.width = w;
    palwin.height = h;
    ui_state.colour_list_panel = palwin.win;
    if (palwin.win)
        XwShowWindow(palwin.win, 1);
    return 1;
}

static void close_panel()
{
    if (palwin.open_count <= 0)
        return;
    if (--palwin.open_count > 0)
        return;
    if (palwin.win)
        XwDestroyWindow(palwin.win);
    palwin.win = nullptr;
    ui_state.colour_list_panel = nullptr;
    panel_prefs()[PANEL_OPEN] = 0;
    if (palwin.docked)
        palwin.layouts++;
}

int palwin_proc(int code)
{
    palwin.event = 0;
    switch (code) {
    case 0:
        palwin.frozen = 1;
        break;
    case 1:
        palwin.frozen = 0;
        refresh();
        break;
    case 3:
        if (open_panel())
            refresh();
        break;
    case 4:
    case EV_KILLWIN:
        close_panel();
        break;
    case 5:
    case 6:
        refresh();
        break;
    case 7:
        if (palwin.win)
            close_panel();
        else
            palwin_proc(3);
        break;
    case 266:
    case 515:
        palwin.event = code;
        break;
    case EV_EXPOSE:
        if (XwCurrentEvent.value == 0 && XwCurrentEvent.window == palwin.win)
            refresh();
        break;
    case EV_SELECT:
        if (XwCurrentEvent.window == palwin.win)
            palwin.event = palwin_click(XwCurrentEvent.x, XwCurrentEvent.y);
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

void palwin_mix_job(int first, int end, int layer, int, int)
{
    Document &d = cur_doc;
    size_t n = size_t(d.layer_count);
    end = std::min(end, d.colours);
    for (int i = std::max(first, 0); i < end; i++) {
        const uint8_t *row = d.combo_table + size_t(i) * n;
        if (layer != 0 && row[layer] == 0)
            continue;
        int r, g, b;
        layer_mix_combo_rgb(row, layer_sel.all, &r, &g, &b);
        d.palette[i] = {0, uint8_t(r), uint8_t(g), uint8_t(b)};
    }
}

void palwin_apply_color(const ColorEntry *c)
{
    Document &d = cur_doc;
    int idx = palwin.edited;
    if (!c || idx < 0)
        return;
    uint32_t rgb = uint32_t(c->r) << 16 | uint32_t(c->g) << 8 | c->b;
    if (!layered()) {
        if (!d.palette || idx >= d.colours)
            return;
        d.palette[idx] = {0, c->r, c->g, c->b};
        if (d.display_table)
            d.display_table[idx] = rgb;
    } else {
        if (idx >= d.layer_count || !d.combo_table)
            return;
        layer_set_rgb(idx, rgb);
        layer_build_tone_rgb(idx, nullptr);
        int workers = std::max(worker_count(), 1), k = 0;
        for (int first = 0; first < d.colours; first += PALWIN_MIX_JOB, k++)
            worker_submit(k % workers, palwin_mix_job, first, std::min(first + int(PALWIN_MIX_JOB), d.colours),
                          idx, 0, 0);
        for (int w = 0; w < workers; w++)
            worker_barrier(w);
    }
    lut_update(LUT_REDRAW);
    palwin_proc(5);
}

void palwin_toggle_isolate()
{
    if (cur_doc.image_mode == MODE_CMY)
        return;
    lut_isolate = !lut_isolate;
    lut_update(0x60);
}
