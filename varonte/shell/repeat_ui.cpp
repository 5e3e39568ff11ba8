/*
 * Runs the interactive side of a pattern repeat: a dialog that edits the repeat fields of cur_doc,
 * a rectangle tool that previews a tile and folds the image into it, and a tool that builds a tile
 * from three picked points. Each of them runs its own event loop and returns when it is closed.
 * The rectangle tool keeps its state in rect_tool, which the drag callback changes and the preview
 * painter reads. Its overlay pushes and pops have to balance, and the mask of empty samples is
 * built before the first preview and freed at the end. The tools finish by refitting the view,
 * since the image size or the repeat may have changed.
 */
#include "varonte/shell/repeat_ui.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/document/doc.h"
#include "varonte/document/repeat.h"
#include "varonte/document/seg.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/object.h"
#include "varonte/editing/shape.h"
#include "varonte/editing/stroke_point.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/status.h"
#include "varonte/shell/units.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"
#include "varonte/shell/view_render_internal.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const uint32_t ON = WF_ENABLED | WF_VISIBLE;

// Both dialogs use the same ids for the same kind of field, so the field helpers below work on
// either window.
enum {
    ID_IMAGE_W = 368,
    ID_IMAGE_H = 369,
    ID_AREA_W = 447,
    ID_AREA_H = 448,
    ID_STEP_X = 437,
    ID_STEP_Y = 438,
    ID_UNIT = 306,
    ID_REPEAT_ON = 430,
    ID_REPEAT_VIEW = 431,
    ID_OK = 185,
    ID_CANCEL = 186,
};

// The dialog accepts item numbers 0 to 4, one for each string here, so a longer list also needs a
// wider range check in the ID_STEP_X and ID_STEP_Y case.
const char *const step_items[] = {"1/1", "1/2", "1/3", "1/4", "1/5", nullptr};

int params_unit = UNIT_VALUE; // the unit of the fields, kept between uses

// A window without a child of this id is left alone, so callers need no check of their own.
void set_field(XwWin *win, int id, int value, int unit)
{
    char buf[32];
    if (XwWin *c = XwFindChild(win, id))
        XwSetText(c, unit_format_length(buf, value, unit));
}

// A missing field reads as 0, the same as a typed zero.
int read_field(XwWin *win, int id, int unit)
{
    char buf[XW_TEXT_SIZE];
    XwWin *c = XwFindChild(win, id);
    return c ? unit_parse_length(XwGetText(c, buf), unit) : 0;
}

// The result may point into buf, so it is good only as long as buf is; buf needs room for
// XW_TEXT_SIZE characters.
const char *field_text(XwWin *win, int id, char *buf)
{
    XwWin *c = XwFindChild(win, id);
    if (!c) {
        buf[0] = 0;
        return buf;
    }
    return XwGetText(c, buf);
}

// Called again after each accepted edit, so that the fields show what the document stored, which
// can differ from what was typed.
void params_fill(XwWin *win)
{
    const Document &d = cur_doc;
    set_field(win, ID_IMAGE_W, d.width, params_unit);
    set_field(win, ID_IMAGE_H, d.height, params_unit);
    set_field(win, ID_AREA_W, d.repeat_width, params_unit);
    set_field(win, ID_AREA_H, d.repeat_height, params_unit);
    set_field(win, ID_STEP_X, d.step_x, params_unit);
    set_field(win, ID_STEP_Y, d.step_y, params_unit);
    // Modes 1 and 2 both tick this box, because repeat view implies that the repeat is on; mode 2
    // alone ticks the next one.
    XwSetValue(XwFindChild(win, ID_REPEAT_ON), d.repeat_mode != 0);
    XwSetValue(XwFindChild(win, ID_REPEAT_VIEW), d.repeat_mode == 2);
}

// ---- rectangle tool ---------------------------------------------------------------

struct RectTool {
    // Tile size and step in image pixels, whatever unit the panel shows.
    int w = 0, h = 0, sx = 0, sy = 0;
    // Kept so that a resize scales the step: 300 on a width of 600 gives 0.5, and a new width of
    // 400 then gets a step of 200.
    double rx = 0, ry = 0; // step / size
    int unit = UNIT_PIXELS;
    // Null while the tool is closed, which makes fill() do nothing.
    XwWin *panel = nullptr;

    // Called when a step is set, not when the size changes. Recomputing the ratios from rounded
    // steps after each resize would let the rounding error grow during a drag.
    void ratios()
    {
        rx = w > 0 ? double(sx) / w : 0;
        ry = h > 0 ? double(sy) / h : 0;
    }
    void fill() const
    {
        if (!panel)
            return;
        set_field(panel, ID_IMAGE_W, w, unit);
        set_field(panel, ID_IMAGE_H, h, unit);
        set_field(panel, ID_STEP_X, sx, unit);
        set_field(panel, ID_STEP_Y, sy, unit);
    }
};

RectTool rect_tool;
// Indexed by masked sample value; non-zero marks a sample that leaves the tile as it is. Null
// outside the rectangle tool, and then no sample counts as empty.
uint8_t *empty_mask;

// ---- tiled preview ----------------------------------------------------------------

bool sel_flagged(const Document &d, uint32_t value)
{
    // Without a selection or a segment format nothing is flagged. The palette_room test comes
    // before the array read, so an index beyond it is never looked up.
    const SegmentFormat *f = seg_format_current;
    if (!d.selection || !d.selection->selection || !f)
        return false;
    uint32_t i = value & f->index_mask;
    return int64_t(i) < d.palette_room && d.selection->selection[i] != 0;
}

// Compares bits 16 to 23 alone, which is enough for greys, whose three channels are equal:
// 0x808080 and 0x404040 give 0x404040. On a tie a is returned.
uint32_t darker(uint32_t a, uint32_t b) { return ((b >> 16) & 0xFF) < ((a >> 16) & 0xFF) ? b : a; }

// A run of canvas cells of one tile row ty: cell i shows tile column (ox + i * zout - shift) mod W.
struct PreviewRun {
    // Cells i0 up to but not including i1, on cell row j.
    int ty, j, i0, i1;
    int64_t shift;
};

// What the tile placements leave in one tile column: nothing, a colour, or a flagged colour.
enum { PV_NONE, PV_COLOUR, PV_FLAGGED };

// Tile row ty of the fold of w x h with steps sx, sy, combined over the placements in the
// fold's order into kind/value per tile column.
void preview_tile_row(int ty, int w, int h, int sx, int sy, bool grey, const ViewTable &table,
                      std::vector<uint8_t> &kind, std::vector<uint32_t> &value, std::vector<uint32_t> &src)
{
    // Walks all placements k, l of the tile over the image and gathers the samples that fall on
    // tile row ty. kind, value and src must hold at least w entries.
    const Document &d = cur_doc;
    std::fill(kind.begin(), kind.end(), uint8_t(PV_NONE));
    const uint32_t vmask = seg_format_current ? seg_format_current->value_mask : 0xFFFFFFFFu;
    // Placements start one tile and one step before the image, so extra ones are needed to reach
    // the far edge. With a width of 1000 and w 300 there are 6 columns; the last ends at 1500 - sx
    // or later, which is past 1000 because sx is below 300.
    const int kmax = d.width / w + 3, lmax = d.height / h + 3;
    for (int k = 0; k < kmax; k++) {
        // Column k is pushed down by k steps, wrapped at the tile height.
        const int64_t cy = int64_t(k) * sy % h;
        for (int l = 0; l < lmax; l++) {
            const int64_t y = -int64_t(h) - sy + int64_t(l) * h + cy + ty;
            if (y < 0 || y >= d.height)
                continue;
            // The product is taken before the remainder, so row l moves right by l steps wrapped
            // at w: with w 300 and sx 150 the offsets run 0, 150, 0, 150.
            const int64_t x = -int64_t(w) - sx + int64_t(k) * w + int64_t(l) * sx % w;
            // Cut to the image. The span is never longer than w, so src is large enough.
            const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(x + w, d.width);
            if (x0 >= x1)
                continue;
            view_sample_row(int(y), int(x0), int(x1 - x0), 1, src.data());
            for (int64_t c = x0; c < x1; c++) {
                const uint32_t sv = src[size_t(c - x0)] & vmask;
                // x is the placement's uncut left edge, so t is the column within the tile even
                // where the image cuts the placement off.
                const size_t t = size_t(c - x);
                // A flagged colour is final: later placements cannot cover a selected colour, and
                // the first one found stays.
                if (kind[t] == PV_FLAGGED)
                    continue;
                const uint32_t colour = view_colour(table, sv) & 0xFFFFFF;
                if (sel_flagged(d, sv)) {
                    kind[t] = PV_FLAGGED;
                    value[t] = colour | REPEAT_PREVIEW_FLAG;
                } else if (grey) {
                    // Grey images keep the darkest sample, so the order of placements does not
                    // matter. Samples 0x80, 0x40 and 0xC0 leave 0x40 here, while the colour branch
                    // below would leave the last one that is not empty.
                    value[t] = kind[t] == PV_COLOUR ? darker(value[t], colour) : colour;
                    kind[t] = PV_COLOUR;
                } else if (!(empty_mask && empty_mask[sv])) {
                    kind[t] = PV_COLOUR;
                    value[t] = colour;
                }
            }
        }
    }
}

// The canvas filled with the tool's tiles as the fold would lay them out in repeat view:
// drawn over the canvas below the shown level, marked dirty and flushed.
void repeat_preview_draw()
{
    // Works in three steps: cut the canvas into runs that lie in one tile row, sort them by that
    // row, then combine each tile row once and paint its runs.
    const Document &d = cur_doc;
    const RectTool &t = rect_tool;
    // Level 0 is refused because the preview needs a level below it to draw over.
    const int level = ui_state.overlay_level;
    if (!d.rows || t.w <= 0 || t.h <= 0 || level < 1 || level >= VIEW_STORE_SLOTS)
        return;
    uint32_t *store = view_stores[level];
    const ViewGeom g = view_geom(false);
    if (!store || g.W <= 0 || g.H <= 0)
        return;
    // Has to come before the painting: the loop below reads the store as its background, for the
    // darker choice and the flag test, so remains of an earlier preview would alter the result.
    overlay_stack(OVERLAY_RESTORE);
    const int w = t.w, h = t.h;
    // One step at most is in force, and the horizontal one wins. The run building below relies on
    // this, as it handles either a row shift or a column shift.
    const int sx = repeat_step_normalise(t.sx, w), sy = sx ? 0 : repeat_step_normalise(t.sy, h);
    // A cell is zin canvas pixels square and stands for zout image pixels. Rounding up keeps a cut
    // cell at the edge: 1001 pixels at zin 4 make 251 cells, and the paint loop clips the last
    // one.
    const int cw = (g.W + g.zin - 1) / g.zin, ch = (g.H + g.zin - 1) / g.zin;
    std::vector<PreviewRun> runs;
    for (int j = 0; j < ch; j++) {
        const int64_t vy = int64_t(g.oy) + int64_t(j) * g.zout;
        // Without a vertical step the whole canvas row lies in one tile row, so one run is enough;
        // the horizontal step becomes its shift.
        if (sy == 0) {
            // Floor division keeps rows above the image right: vy -10 with h 100 gives l -1 and
            // tile row 90.
            const int64_t l = floor_div(vy, h);
            runs.push_back({int(vy - l * h), j, 0, cw, l * sx});
            continue;
        }
        // With a vertical step each tile column shows a different tile row, so the canvas row is
        // split where the columns meet.
        for (int i = 0; i < cw;) {
            const int64_t vx = int64_t(g.ox) + int64_t(i) * g.zout;
            const int64_t k = floor_div(vx, w);
            // Cells up to the next tile column.
            const int64_t next = (k + 1) * w - g.ox;
            // First cell at or past the next column, rounded up. With w 100, origin 0 and zout 3,
            // next is 100 and i1 is 34: cell 33 shows pixel 99 and cell 34 shows 102. Taking at
            // least i + 1 makes sure the loop moves on.
            const int i1 = int(std::min<int64_t>(cw, (next + g.zout - 1) / g.zout));
            runs.push_back({int(floor_mod(vy - k * sy, h)), j, i, std::max(i1, i + 1), 0});
            i = std::max(i1, i + 1);
        }
    }
    // Runs of the same tile row become neighbours, so a tile repeated down the canvas costs one
    // call of preview_tile_row per distinct row.
    std::stable_sort(runs.begin(), runs.end(), [](const PreviewRun &a, const PreviewRun &b) { return a.ty < b.ty; });
    const bool grey = d.image_mode == MODE_GREY;
    const ViewTable table = view_doc_table();
    std::vector<uint8_t> kind(static_cast<size_t>(w));
    std::vector<uint32_t> value(static_cast<size_t>(w)), src(static_cast<size_t>(w));
    // Tile rows are 0 or more, so -1 forces the first one to be computed.
    int have = -1;
    for (const PreviewRun &r : runs) {
        if (r.ty != have) {
            preview_tile_row(r.ty, w, h, sx, sy, grey, table, kind, value, src);
            have = r.ty;
        }
        for (int i = r.i0; i < r.i1; i++) {
            const size_t tx = size_t(floor_mod(int64_t(g.ox) + int64_t(i) * g.zout - r.shift, w));
            // No placement left anything here, so the canvas below shows through.
            if (kind[tx] == PV_NONE)
                continue;
            const int px = i * g.zin, py = r.j * g.zin;
            for (int y = py; y < std::min(py + g.zin, g.H); y++)
                for (int x = px; x < std::min(px + g.zin, g.W); x++) {
                    uint32_t &p = store[size_t(y) * g.W + x];
                    // A pixel that already carries the flag keeps its selected colour.
                    if (p & REPEAT_PREVIEW_FLAG)
                        continue;
                    // Grey tiles darken what lies below, as overlapping placements do within a
                    // tile; other modes and flagged colours replace the pixel.
                    p = kind[tx] == PV_COLOUR && grey ? darker(p & 0xFFFFFF, value[tx]) : value[tx];
                }
        }
    }
    overlay_mark_dirty(0, 0, g.W, g.H);
    overlay_stack(OVERLAY_FLUSH);
}

// Preview on its own level, the rectangle on the level above it.
void show_preview()
{
    // Expects the rectangle's level on top, which is why the tool pushes twice before its first
    // call. The pop uncovers the preview level, request 6 draws there, and the push makes a new
    // level for the rectangle.
    overlay_stack(OVERLAY_POP);
    repeat_empty_mask_cb(6);
    overlay_stack(OVERLAY_PUSH);
}

void show_rect()
{
    // The corners are inclusive: a tile 100 wide runs from 0 to 99, and repeat_rect_feedback adds
    // the 1 back.
    SelRect r{};
    r.p0.x = 0;
    r.p0.y = 0;
    r.p1.x = rect_tool.w - 1;
    r.p1.y = rect_tool.h - 1;
    selrect_set(&r);
    selrect_show(0);
}

// A typed step: "/n" of the side, else a length; brought into [0, side).
int typed_step(const char *text, int side, int unit)
{
    int step = 0;
    // A result of 0 means that the text was a fraction and step is set; anything else is parsed as
    // a length in the given unit.
    if (repeat_step_fraction(text, side, &step) == 0)
        return step;
    return repeat_step_normalise(unit_parse_length(text, unit), side);
}

void refused(int slot)
{
    XwBeep(-1, 200);
    alert_box('!', msg_text(slot), msg_text(250), nullptr);
}

// ---- three points -----------------------------------------------------------------

void status_points(const StrokePoint *p)
{
    int w, h, s;
    // Called while a point is still moving, so an impossible shape leaves the old text in place
    // without a message; repeat_pick_3_points reports the error at the end.
    if (repeat_from_points(p, &w, &h, &s) != REPEAT_OK)
        return;
    const int unit = prefs_inch() ? UNIT_INCH : UNIT_MM;
    char ws[32], hs[32], text[256];
    unit_format_length(ws, w, unit);
    unit_format_length(hs, h, unit);
    snprintf(text, sizeof text, "%s: %d x %d pt , %s x %s %s", msg_text(67), w, h, ws, hs, unit_suffix(unit));
    status_set_text(text);
}

} // namespace

void repeat_refit_view()
{
    // The limits are updated first because fit_zoom_out is read just below.
    if (view_update_limits() != 1)
        ui_state.zoom_in = 1;
    ui_state.zoom_out = ui_state.fit_zoom_out;
    ui_state.origin_x = ui_state.origin_y = 0;
    view_set_zoom(0);
    view_clear(0);
    view_refresh(0);
    // Objects are drawn after the refresh, which would otherwise paint the canvas over them.
    obj_redraw_all(0);
    mainwin_trace_view();
}

void repeat_view_toggle()
{
    // Any repeat counts as on: mode 1 goes to off here, not to repeat view.
    repeat_set_mode(cur_doc.repeat_mode == 0 ? REPEAT_VIEW : REPEAT_OFF);
    toolbar_update(6);
    repeat_refit_view();
    paint_spans_restart();
}

void repeat_params_dialog()
{
    Document &d = cur_doc;
    if (!d.rows)
        return;
    // Paired with ui_lock(11), which both ways out of the dialog must reach.
    ui_lock(10);
    params_unit = unit_normalize(params_unit);
    int px = 0, py = 0;
    dpy_get_cursor_pos(&px, &py);
    const int W = 270, H = 155;
    XwWin *win = XwCreateWindow(-221, px - W / 2, py - H / 2, W, H, nullptr);
    if (!win) {
        ui_lock(11);
        return;
    }
    XwSetText(win, msg_text(513));
    const uint32_t label = ON | WF_RIGHT | WF_COLON, field = ON | WF_RIGHT;
    // The image size fields lack WF_ENABLED, since this dialog shows the size but does not change
    // it. The step boxes start with no item chosen and get their text from params_fill.
    const XwWidgetDesc table[] = {
        {WK_LABEL, msg_text(67), 0, 5, 5, 100, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_IMAGE_W, 105, 5, 80, 24, WF_VISIBLE | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_IMAGE_H, 185, 5, 80, 24, WF_VISIBLE | WF_RIGHT, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(68), 0, 5, 35, 100, 24, label, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_AREA_W, 105, 35, 80, 24, field, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_AREA_H, 185, 35, 80, 24, field, 0, 0, 0, 0, 0},
        {WK_LABEL, msg_text(599), 0, 5, 65, 100, 24, label, 0, 0, 0, 0, 0},
        {WK_COMBOBOX, step_items, ID_STEP_X, 105, 65, 80, 24, ON | WF_ALT2, -1, 0, 0, 0, 0},
        {WK_COMBOBOX, step_items, ID_STEP_Y, 185, 65, 80, 24, ON | WF_ALT2, -1, 0, 0, 0, 0},
        {WK_CHECKBOX, msg_text(574), ID_REPEAT_ON, 5, 125, 0, 0, ON, d.repeat_mode != 0, 0, 0, 0, 0},
        {WK_CHECKBOX, msg_text(3), ID_REPEAT_VIEW, 105, 125, 0, 0, ON, d.repeat_mode == 2, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwCreateWidgets(win, table, 0, 0);
    XwCreateLabel(win, msg_text(208), 0, 5, 95, 100, 24, label);
    XwCreateComboBox(win, unit_choice_list(), ID_UNIT, 105, 95, 80, 24, ON, params_unit == UNIT_PIXELS ? 0 : 1);
    params_fill(win);
    XwShowWindow(win, 1);
    dpy_raise(win->native);
    app_trace("repeat dialog");
    for (;;) {
        int t = input_next_event();
        // A reference to the global event, so it shows the newest event after each
        // input_next_event. Events of other windows are dropped, which keeps the rest of the
        // program waiting for this dialog.
        const XwEvent &e = XwCurrentEvent;
        if (e.window != win)
            continue;
        if (t == EV_CANCEL || t == EV_KILLWIN)
            break;
        char buf[XW_TEXT_SIZE];
        if (t == EV_TEXTCHANGED) {
            switch (e.id) {
            case ID_STEP_X: repeat_set_step_x(typed_step(field_text(win, e.id, buf), d.width, params_unit)); break;
            case ID_STEP_Y: repeat_set_step_y(typed_step(field_text(win, e.id, buf), d.height, params_unit)); break;
            case ID_AREA_W:
            case ID_AREA_H:
                // Either field sends both sides, because the area is set as a pair.
                repeat_set_area(read_field(win, ID_AREA_W, params_unit), read_field(win, ID_AREA_H, params_unit));
                repeat_refit_view();
                toolbar_update(6);
                break;
            // Skips the refill below, so typing in a field without a handler is not overwritten.
            default: continue;
            }
            if (d.repeat_mode == 2)
                view_refresh(0);
            params_fill(win);
            continue;
        }
        if (t != EV_NOTIFY)
            continue;
        switch (e.id) {
        case ID_STEP_X:
        case ID_STEP_Y:
            // Values outside the five items of step_items change nothing.
            if (e.value < 0 || e.value > 4)
                break;
            if (e.id == ID_STEP_X)
                repeat_set_step_x(repeat_step_item(d.width, int(e.value)));
            else
                repeat_set_step_y(repeat_step_item(d.height, int(e.value)));
            if (d.repeat_mode == 2)
                view_refresh(0);
            params_fill(win);
            break;
        case ID_REPEAT_ON:
            repeat_set_mode(e.value ? REPEAT_ON : REPEAT_OFF);
            repeat_refit_view();
            toolbar_update(6);
            params_fill(win);
            break;
        case ID_REPEAT_VIEW:
            // Clearing this box falls back to a plain repeat when one was on, so leaving the view
            // does not lose the repeat.
            repeat_set_mode(e.value ? REPEAT_VIEW : d.repeat_mode ? REPEAT_ON : REPEAT_OFF);
            repeat_refit_view();
            toolbar_update(6);
            params_fill(win);
            break;
        case ID_UNIT:
            // The event's value is not used: each notice switches to the other unit, and the
            // refill converts the numbers shown.
            params_unit = unit_toggle(params_unit);
            params_fill(win);
            break;
        default: break;
        }
    }
    XwDestroyWindow(win);
    ui_lock(11);
    paint_spans_restart();
}

int repeat_empty_mask_cb(int request)
{
    switch (request) {
    case 3:
        // The old mask goes first, so building twice does not leak one.
        repeat_empty_mask_free(empty_mask);
        empty_mask = repeat_empty_mask_build(0);
        return empty_mask != nullptr;
    case 4:
        repeat_empty_mask_free(empty_mask);
        empty_mask = nullptr;
        return 0;
    case 6:
        repeat_preview_draw();
        return empty_mask != nullptr;
    default: return empty_mask != nullptr;
    }
}

void repeat_rect_feedback(SelRect *r)
{
    // The callback of selrect_drag. Corners may come in either order: (109, 59) and (10, 10) give
    // 100 x 50, and with rx 0.5 a step of 50. It updates the numbers alone; the preview is redrawn
    // after the drag.
    RectTool &t = rect_tool;
    t.w = std::abs(r->p1.x - r->p0.x) + 1;
    t.h = std::abs(r->p1.y - r->p0.y) + 1;
    t.sx = repeat_step_normalise(int64_t(t.w * t.rx), t.w);
    t.sy = repeat_step_normalise(int64_t(t.h * t.ry), t.h);
    t.fill();
}

void repeat_rect_dialog()
{
    Document &d = cur_doc;
    if (!d.rows)
        return;
    RectTool &t = rect_tool;
    // Drops what the last use left, then starts with the whole image as the tile and the
    // document's own steps.
    t = RectTool{};
    t.w = d.width;
    t.h = d.height;
    t.sx = repeat_step_normalise(d.step_x, d.width);
    t.sy = repeat_step_normalise(d.step_y, d.height);
    t.ratios();
    t.unit = params_unit = unit_normalize(params_unit);
    int px = 0, py = 0;
    dpy_get_cursor_pos(&px, &py);
    t.panel = XwCreateWindow(-221, px + 20, py + 20, 270, 100, nullptr);
    // Tested before the menu is disabled and the overlay pushed, so a failure here has nothing to
    // undo.
    if (!t.panel)
        return;
    XwSetText(t.panel, msg_text(454));
    const uint32_t field = ON | WF_RIGHT;
    const XwWidgetDesc table[] = {
        {WK_TEXTFIELD, "", ID_IMAGE_W, 5, 5, 80, 24, field, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_IMAGE_H, 90, 5, 80, 24, field, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_STEP_X, 5, 35, 80, 24, field, 0, 0, 0, 0, 0},
        {WK_TEXTFIELD, "", ID_STEP_Y, 90, 35, 80, 24, field, 0, 0, 0, 0, 0},
        {WK_BUTTON, unit_suffix(t.unit), ID_UNIT, 180, 5, 80, 24, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, "OK", ID_OK, 5, 68, 80, 24, ON, 0, 0, 0, 0, 0},
        {WK_BUTTON, msg_text(41), ID_CANCEL, 90, 68, 80, 24, ON, 0, 0, 0, 0, 0},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    XwCreateWidgets(t.panel, table, 0, 0);
    t.fill();
    XwShowWindow(t.panel, 1);
    dpy_raise(t.panel->native);
    menu_bar_enable(0);
    // The first level takes the preview and the second the rectangle; the two pops after the loop
    // match them.
    overlay_stack(OVERLAY_PUSH);
    repeat_empty_mask_cb(3);
    overlay_stack(OVERLAY_PUSH);
    app_trace("repeat rectangle tool");
    int ok = 0;
    show_preview();
    show_rect();
    for (bool open = true; open;) {
        int ev = input_next_event();
        const XwEvent &e = XwCurrentEvent;
        // A command from elsewhere closes the tool with ok still 0, so nothing is folded.
        if (ev == EV_APP_COMMAND)
            break;
        if (e.window == t.panel) {
            if (ev == EV_KILLWIN)
                break;
            char buf[XW_TEXT_SIZE];
            if (ev == EV_TEXTCHANGED) {
                const char *text = field_text(t.panel, e.id, buf);
                switch (e.id) {
                case ID_IMAGE_W: {
                    int v = unit_parse_length(text, t.unit);
                    // A size out of range is not taken over, and the fill below puts the old
                    // number back into the field.
                    if (v > 0 && v <= DOC_MAX_WIDTH) {
                        t.w = v;
                        t.sx = repeat_step_normalise(int64_t(t.w * t.rx), t.w);
                    }
                    break;
                }
                case ID_IMAGE_H: {
                    int v = unit_parse_length(text, t.unit);
                    if (v > 0 && v <= DOC_MAX_HEIGHT) {
                        t.h = v;
                        t.sy = repeat_step_normalise(int64_t(t.h * t.ry), t.h);
                    }
                    break;
                }
                case ID_STEP_X:
                    t.sx = typed_step(text, t.w, t.unit);
                    // Typing one step clears the other, as the tile can be shifted in one
                    // direction at a time. ratios() then stores 0 for it, so a later resize does
                    // not bring it back.
                    t.sy = 0;
                    t.ratios();
                    break;
                case ID_STEP_Y:
                    t.sy = typed_step(text, t.h, t.unit);
                    t.sx = 0;
                    t.ratios();
                    break;
                default: break;
                }
                t.fill();
                show_preview();
                show_rect();
            } else if (ev == EV_NOTIFY) {
                if (e.id == ID_OK) {
                    ok = 1;
                    open = false;
                } else if (e.id == ID_CANCEL) {
                    open = false;
                } else if (e.id == ID_UNIT) {
                    // Also stored in params_unit, so the parameters dialog opens with the same
                    // unit.
                    t.unit = params_unit = unit_toggle(t.unit);
                    XwSetText(XwFindChild(t.panel, ID_UNIT), unit_suffix(t.unit));
                    t.fill();
                }
            }
            continue;
        }
        if (ev == EV_CANCEL)
            break;
        if (ev == EV_MOVE) {
            selrect_cursor();
        } else if (ev == EV_SELECT) {
            selrect_drag(0, repeat_rect_feedback);
            show_preview();
            show_rect();
        } else if (view_set_zoom(ev)) {
            view_refresh(0);
            show_preview();
            show_rect();
        }
    }
    XwDestroyWindow(t.panel);
    // Cleared so that a later fill() does not reach the destroyed window.
    t.panel = nullptr;
    menu_bar_enable(1);
    overlay_stack(OVERLAY_POP);
    overlay_stack(OVERLAY_POP);
    repeat_empty_mask_cb(4);
    // Runs after the overlay and the mask are gone. The palette window is told only when the fold
    // returns 0; the view is refitted on cancel too.
    if (ok && repeat_fold_image(t.w, t.h, t.sx, t.sy, 3 * t.w, 3 * t.h) == 0)
        palwin_proc(5);
    repeat_refit_view();
    status_bar_proc(12);
}

void repeat_point_feedback(StrokePoint *points, int n, int flags)
{
    // Two points do not fix a shape yet, so the plain line is drawn.
    if (n < 3) {
        shape_stroke_polyline(points, n, flags);
        return;
    }
    StrokePoint p[5] = {points[0], points[1], points[2], points[2], points[0]};
    // Completes the parallelogram: (0, 0), (100, 0) and (120, 50) give (20, 50) as the fourth
    // corner. The fifth entry repeats the first point to close the outline.
    p[3].x = points[2].x + points[0].x - points[1].x;
    p[3].y = points[2].y + points[0].y - points[1].y;
    shape_stroke_polyline(p, 5, flags);
    status_points(points);
}

void repeat_pick_3_points()
{
    Document &d = cur_doc;
    if (!d.rows)
        return;
    const int area = int(std::trunc(d.x_res * 1000));
    overlay_stack(OVERLAY_PUSH);
    overlay_brush_cursor(0x400 | 1461, 0, 0, 0);
    StrokePoint pts[4] = {};
    // Counts the points already fixed; the next one is entered at this index.
    int n = 0;
    bool done = false;
    while (!done) {
        int r = input_points(pts, n, 1, repeat_point_feedback);
        if (r == INPUT_SELECT) {
            if (++n == 3)
                done = true;
        } else if (r == INPUT_CANCEL) {
            // Cancel takes back one point at a time and leaves the tool once none is left.
            if (n == 0)
                break;
            n--;
        } else if (r == EV_APP_COMMAND) {
            break;
        }
    }
    overlay_brush_cursor(2048, 0, 0, 0);
    overlay_stack(OVERLAY_POP);
    // Removes the measurements that the feedback wrote while picking.
    status_set_text(nullptr);
    if (!done)
        return;
    int w, h, s;
    int rc = repeat_from_points(pts, &w, &h, &s);
    if (rc == REPEAT_DEGENERATE) {
        refused(960);
        return;
    }
    if (rc != REPEAT_OK) {
        refused(961);
        return;
    }
    if (repeat_build_drop_tile(h, w, s, area, area) == 0)
        palwin_proc(5);
    repeat_refit_view();
    status_bar_proc(12);
}
