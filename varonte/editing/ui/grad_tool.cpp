// The gradient tool of paint mode 5: the option row in place of the menu bar, stops
// placed, dragged, snapped, typed, deleted and cycled on the canvas, path stops, the
// markers, the live preview and apply.
#include "varonte/editing/grad.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "varonte/document/palette.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/geom.h"
#include "varonte/editing/shape.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/tools.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// Runs a modal loop in which toolbar choices, canvas presses and keys edit the shared grad and
// grad_settings, until a close choice, a cancel or a command ends it. Toolbar choices are first
// parked in pending variables, then carried out from the loop, while presses and keys act
// directly. After an edit, grad_panel copies the settings into the widgets and grad_preview or
// grad_draw_markers updates the canvas. The loop's setup and teardown form pairs: menu bar, option
// row, overlay stack and expose callback are installed before it and put back after it.
void view_to_image(int *x, int *y);
void measure_set_points(int x0, int y0, int x1, int y1);

namespace {

enum {
    ID_FIELD = 183,
    ID_OP = 184,
    ID_APPLY = 185,
    ID_CLOSE = 186,
    ID_KIND = 187,
    ID_DITHER = 188,
    ID_GRAIN = 189,
    ID_SLIDER = 190,
    ID_PREVIEW = 332,
    ID_GAMMA = 384,
};

const char *kind_items[6], *op_items[9], *gamma_items[18];
char gamma_text[17][8];
const char *const dither_items[] = {"0", "1", "2", "3", "4", "+2", "+3", "+4", "+5", "+6", nullptr};
const char *const grain_items[] = {"1", "2", "3", "4", nullptr};
XwToolbarItem toolbar[20];
char percent_text[16] = "50";

int pending, pending_value, pending_changing; // the option row's last choice
bool running;

// Parks the choice instead of carrying it out, so option runs from the loop in grad_tool and not
// inside a toolbar callback. Value and changing flag are read only from a toolbar event; a call
// under another event leaves both at 0. An id of 0 means nothing is pending, so row items need
// non-zero ids.
void choice(int id)
{
    const XwEvent &e = XwCurrentEvent;
    pending = id;
    pending_value = e.type == EV_TOOLBARSELECT ? int(e.value) : 0;
    pending_changing = e.type == EV_TOOLBARSELECT ? e.extra : 0;
}

bool dots_image()
{
    int m = cur_doc.image_mode;
    return m == MODE_BITMAP || m == MODE_INDEXED;
}

// The row depends on the image mode: bitmap and indexed images get the grain combo, others the
// operation and dither combos. At most 13 items and the terminator are written into the 20 slots.
// Texts and item lists live at file scope because the toolbar entries hold pointers to them.
void build_toolbar()
{
    static const int kinds[5] = {304, 501, 209, 502, 353};
    static const int ops[8] = {152, 227, 228, 229, 230, 231, 232, 663};
    for (int i = 0; i < 5; i++)
        kind_items[i] = msg_text(kinds[i]);
    kind_items[5] = nullptr;
    for (int i = 0; i < 8; i++)
        op_items[i] = msg_text(ops[i]);
    op_items[8] = nullptr;
    // Entry i is the angle 5 * (i + 1), so the list runs from 5 to 85 degrees; option parses this
    // same text to get the gamma.
    for (int i = 0; i < 17; i++) {
        snprintf(gamma_text[i], sizeof gamma_text[i], "%d\xB0", 5 * (i + 1));
        gamma_items[i] = gamma_text[i];
    }
    gamma_items[17] = nullptr;
    int t = 0;
    auto label = [&](int slot) {
        toolbar[t++] = {XwToolbarDesc(TB_LABEL), msg_text(slot), 0, nullptr};
    };
    label(337);
    toolbar[t++] = {XwToolbarDesc(TB_COMBO), kind_items, ID_KIND, nullptr};
    if (dots_image()) {
        label(234);
        toolbar[t++] = {XwToolbarDesc(TB_COMBO), grain_items, ID_GRAIN, nullptr};
    } else {
        toolbar[t++] = {XwToolbarDesc(TB_COMBO), op_items, ID_OP, nullptr};
        label(361);
        toolbar[t++] = {XwToolbarDesc(TB_COMBO), dither_items, ID_DITHER, nullptr};
    }
    label(367);
    toolbar[t++] = {XwToolbarDesc(TB_SLIDER, 117), "0, 255, 0", ID_SLIDER, nullptr};
    toolbar[t++] = {XwToolbarDesc(TB_FIELD, 40), "0", ID_FIELD, nullptr};
    label(748);
    toolbar[t++] = {XwToolbarDesc(TB_COMBO), gamma_items, ID_GAMMA, nullptr};
    toolbar[t++] = {XwToolbarDesc(TB_CHECK), msg_text(145), ID_PREVIEW, nullptr};
    toolbar[t++] = {XwToolbarDesc(TB_TEXT), msg_text(52), ID_APPLY, nullptr};
    toolbar[t++] = {XwToolbarDesc(TB_TEXT), msg_text(297), ID_CLOSE, nullptr};
    toolbar[t] = {0, nullptr, 0, nullptr};
}

XwWin *item(int id) { return ui_state.main_window ? XwFindToolbarItem(ui_state.main_window, id) : nullptr; }

// Skips an item that has no widget, so grad_panel can set grain, operation and dither without
// asking which of them the current row holds.
void set_value(int id, int v)
{
    if (XwWin *w = item(id))
        XwSetValue(w, v);
}

// The colour at the right end of the slider's ramp.
uint32_t ramp_colour()
{
    const Document &d = cur_doc;
    if (d.layer_count > 0 && d.combo_table)
        return layer_current_tones_rgb(0) & 0xFFFFFF;
    if (d.image_mode == MODE_GREY)
        return 0;
    int c = ui_current_colour();
    // The current colour may lie outside the palette, so it is checked against palette_room before
    // the lookup; failing that, the ramp ends in black.
    if (d.palette && c >= 0 && int64_t(c) < d.palette_room) {
        const PaletteEntry &p = d.palette[c];
        return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
    }
    return 0;
}

// Canvas pixel of an image point (the centre of its cell).
void canvas_of(const StrokePoint &p, int *x, int *y)
{
    // floor_div keeps points left of or above the origin in the right cell. At zoom_out 2, a point
    // 3 pixels left of the origin gives cell -2, where plain division would give -1. At zoom_in 4,
    // a point 2 pixels right of it gives 2 * 4 + 2 = 10.
    const int z = std::max<int>(ui_state.zoom_in, 1), zo = std::max<int>(ui_state.zoom_out, 1);
    *x = int(floor_div(int64_t(p.x) - ui_state.origin_x, zo) * z + z / 2);
    *y = int(floor_div(int64_t(p.y) - ui_state.origin_y, zo) * z + z / 2);
}

void refuse() { XwBeep(-1, 200); }

// Stop values run opposite to the percentage: 0 percent is 255, 20 percent is 204 and 100 percent
// is 0.
float stop_value() { return float((100 - grad_settings.percent) * 2.55); }

// Percentage of a stop's value as the widgets show it.
void show_stop(int k)
{
    if (k < 0 || k >= grad.n)
        return;
    // The inverse of stop_value, cut to a whole percent: a value of 204 shows 20, and 128 shows
    // 49.
    grad_settings.percent = int(100 - grad.stops[k].value / 2.55);
}

void add_point_stop(int x, int y)
{
    StrokePoint p{x, y, 1, 0};
    if (grad_add_stop(&p, 1, stop_value()) < 0)
        refuse();
}

// Image point of the pointer, snapped from the last stop with Shift.
void pointer_image(int cx, int cy, int state, int *x, int *y)
{
    *x = cx;
    *y = cy;
    view_to_image(x, y);
    // Snapping needs an earlier stop to measure the angle from, so Shift has no effect on the
    // first one.
    if ((state & ST_SHIFT) && grad.n > 0) {
        const StrokePoint &last = grad.stops[grad.n - 1].points[0];
        shape_snap_angle15(*x, *y, last.x, last.y, x, y);
    }
}

void canvas_press()
{
    const XwEvent &e = XwCurrentEvent;
    // Position and state are copied now because e refers to the global current event, which the
    // waits below replace.
    const int px = e.x, py = e.y, state = e.state;
    int hit = -1;
    // The lowest-numbered stop within 20 canvas pixels wins where markers overlap. A path stop is
    // hit by its first point only.
    for (int k = 0; k < grad.n && hit < 0; k++) {
        int cx, cy;
        canvas_of(grad.stops[k].points[0], &cx, &cy);
        if (geom_dist_round(cx, cy, px, py) < 20)
            hit = k;
    }
    if (hit >= 0) {
        grad.selected = hit;
        XwSetCursor(ui_state.canvas, 1024);
        grad_draw_markers();
        int rx = px, ry = py, rstate = state;
        for (;;) {
            const int t = XwWaitEvent();
            // Moves over other windows are ignored, so the drag keeps its last canvas position.
            // The modifier state is still taken from each event, which lets Shift be pressed or
            // let go during the drag.
            if (t == EV_MOVE && XwCurrentEvent.pointer_window == ui_state.canvas) {
                rx = XwCurrentEvent.x;
                ry = XwCurrentEvent.y;
            }
            rstate = XwCurrentEvent.state;
            if (t == EV_BUTSTATE || t == EV_CANCEL || t == EV_QUITAPP || t >= 1024 || t <= 0)
                break;
        }
        XwSetCursor(ui_state.canvas, 1027);
        // A movement under 6 pixels counts as a click: the stop is selected but stays where it is.
        if (geom_dist_round(px, py, rx, ry) >= 6) {
            GradStop &s = grad.stops[hit];
            if (grad_settings.kind == GRAD_PATHS) {
                const int z = std::max<int>(ui_state.zoom_in, 1), zo = std::max<int>(ui_state.zoom_out, 1);
                // A path moves as a whole by the pointer's distance in image pixels, rounded
                // toward zero: 10 canvas pixels at zoom_in 4 become 2.
                int dx = (rx - px) * zo / z, dy = (ry - py) * zo / z;
                for (int i = 0; i < s.count; i++) {
                    s.points[i].x += dx;
                    s.points[i].y += dy;
                }
            } else {
                int x = rx, y = ry;
                view_to_image(&x, &y);
                // A dragged stop snaps from the one before it, not from the last one as a new stop
                // does, so stop 0 cannot snap.
                if ((rstate & ST_SHIFT) && hit > 0) {
                    const StrokePoint &prev = grad.stops[hit - 1].points[0];
                    shape_snap_angle15(x, y, prev.x, prev.y, &x, &y);
                }
                s.points[0].x = x;
                s.points[0].y = y;
            }
            grad_preview();
        }
        show_stop(hit);
        grad_panel();
        return;
    }
    // This test also protects the path branch, which writes into slot grad.n before the count
    // grows.
    if (grad.n >= GRAD_MAX_STOPS) {
        refuse();
        return;
    }
    if (grad_settings.kind == GRAD_PATHS) {
        // The path is stored in the first free slot, but it becomes a stop only when n is raised.
        // A cancelled path returns 0 and leaves n alone.
        int count = grad_path_input(grad.n);
        if (count > 0) {
            grad.stops[grad.n].value = stop_value();
            grad.n++;
        }
    } else {
        int x, y;
        pointer_image(px, py, state, &x, &y);
        add_point_stop(x, y);
    }
    grad_preview();
    grad_panel();
}

// Places a stop by typed measurement. The last stop is handed to the dialog as both ends of the
// measure, and the result is read back from ui_state.last_x and last_y. Kinds beyond GRAD_POINTS
// are ignored.
void measured_stop()
{
    if (grad_settings.kind > GRAD_POINTS)
        return;
    if (grad.n >= GRAD_MAX_STOPS) {
        refuse();
        return;
    }
    if (grad.n > 0) {
        const StrokePoint &last = grad.stops[grad.n - 1].points[0];
        measure_set_points(last.x, last.y, last.x, last.y);
    }
    if (!measure_points_dialog())
        return;
    add_point_stop(ui_state.last_x, ui_state.last_y);
    grad_preview();
    grad_panel();
}

void redraw_all()
{
    grad_panel();
    grad_preview();
}

// One choice of the option row; true closes the tool.
bool option(int id, int value, int changing)
{
    GradSettings &s = grad_settings;
    switch (id) {
    case ID_FIELD:
    case ID_SLIDER: {
        int h;
        if (id == ID_FIELD) {
            char buf[XW_TEXT_SIZE] = "";
            XwWin *w = item(ID_FIELD);
            // Field and slider meet on a 0 to 255 scale. Typing 20 gives h = 51, a percentage of
            // 20 and a stop value of 255 - 51 = 204. Text that is not a number counts as 0, and
            // the clamp catches typed values above 100.
            h = int(std::lround(atof(w ? XwGetText(w, buf) : "0") * 2.55));
        } else {
            h = value;
        }
        h = std::clamp(h, 0, 255);
        s.percent = int(std::lround(h / 2.55));
        if (grad.selected >= 0 && grad.selected < grad.n)
            grad.stops[grad.selected].value = float(255 - h);
        grad_panel();
        // While the slider is still moving only the markers are redrawn; the full preview waits
        // for the final value.
        if (!changing)
            grad_preview();
        else
            grad_draw_markers();
        return false;
    }
    case ID_OP: s.op = std::clamp(value, 0, 7); break;
    case ID_DITHER: s.dither = std::clamp(value, 0, 9); break;
    // Grain is stored as 1 to 4 while the combo counts from 0; grad_panel takes the 1 off again.
    case ID_GRAIN: s.grain = std::clamp(value, 0, 3) + 1; break;
    case ID_GAMMA:
        s.gamma_index = std::clamp(value, 0, 16);
        // atoi stops at the degree sign. Index 8 reads 45 degrees, whose tangent makes a gamma of
        // 1; smaller angles give less than 1 and larger ones more.
        s.gamma = std::tan(atoi(gamma_text[s.gamma_index]) * M_PI / 180.0);
        break;
    case ID_PREVIEW:
        s.preview = value != 0;
        view_refresh(VIEW_REFRESH_RECOLOR);
        break;
    case ID_KIND:
        s.kind = std::clamp(value, 0, 4);
        // The stops do not carry over to another kind. With none left there is nothing to preview,
        // so the overlay is restored and this case returns before the common redraw.
        grad_free_stops();
        overlay_stack(OVERLAY_RESTORE);
        grad_panel();
        grad_draw_markers();
        return false;
    case ID_APPLY:
        // The view is refreshed only if the gradient was applied, but the stops are dropped either
        // way and the tool stays open for another gradient.
        if (grad_apply())
            view_refresh(0);
        grad_free_stops();
        redraw_all();
        return false;
    case ID_CLOSE: return true;
    default: return false;
    }
    redraw_all();
    return false;
}

int expose_cb(int request)
{
    if (request == EV_EXPOSE) {
        const XwEvent &e = XwCurrentEvent;
        view_blit(e.rect_x, e.rect_y, e.rect_w, e.rect_h);
        // The blit overwrites the exposed rectangle, so the markers have to be drawn after it.
        grad_draw_markers();
    }
    return request;
}

} // namespace

// Brings the whole option row in line with grad_settings and the stops. Call it after any change
// to either, since the widgets keep copies.
void grad_panel()
{
    const GradSettings &s = grad_settings;
    if (XwWin *w = item(ID_SLIDER)) {
        uint32_t ramp[BRUSH_RAMP_STEPS];
        brush_slider_ramp(ramp_colour(), ramp);
        XwSetBackground(w, ramp, BRUSH_RAMP_STEPS, 1);
    }
    // Apply needs at least two stops; the count is tested first, so grad_degenerate is not asked
    // about fewer.
    if (XwWin *w = item(ID_APPLY))
        XwEnableWindow(w, grad.n >= 2 && !grad_degenerate(grad.stops));
    set_value(ID_KIND, s.kind);
    set_value(ID_SLIDER, int(std::lround(s.percent * 2.55)));
    snprintf(percent_text, sizeof percent_text, "%d", s.percent);
    if (XwWin *w = item(ID_FIELD))
        XwSetText(w, percent_text);
    set_value(ID_DITHER, s.dither);
    set_value(ID_GRAIN, s.grain - 1);
    set_value(ID_OP, s.op);
    set_value(ID_GAMMA, s.gamma_index);
    set_value(ID_PREVIEW, s.preview);
}

// Reads a polyline from the pointer and stores it in stop slot k, leaving the stop's value and
// grad.n to the caller. Returns the number of points entered, which can exceed the number stored
// after thinning, or 0 if the path was abandoned. Every way out of the loop reaches the overlay
// pop that matches the push.
int grad_path_input(int k)
{
    if (k < 0 || k >= GRAD_MAX_STOPS)
        return 0;
    overlay_stack(OVERLAY_PUSH);
    // One slot more than the limit, because pts[count] takes the point being entered even when
    // count has reached GRAD_PATH_POINTS.
    std::vector<StrokePoint> pts(GRAD_PATH_POINTS + 1);
    // Holds the point count before each click or drag, so one cancel takes back a whole freehand
    // run. A click at count 1 and then a 30-point drag leave 1 and 2 here; cancelling goes from 32
    // to 2, then to 1, and a third cancel abandons the path.
    std::vector<int> clicks;
    int count = 0, result = 0;
    {
        const XwEvent &e = XwCurrentEvent;
        int x = e.x, y = e.y;
        view_to_image(&x, &y);
        pts[0] = StrokePoint{x, y, 1, 0};
        count = 1;
    }
    bool dragging = false;
    for (;;) {
        const int flags = 0x40101 | (count > 0 ? INPUT_MIDDLE_ENDS : 0);
        const int r = input_points(pts.data(), count, flags, shape_stroke_polyline);
        if (r == INPUT_SELECT || r == EV_APP_DRAG) {
            const bool fresh = r == INPUT_SELECT || !dragging;
            dragging = r == EV_APP_DRAG;
            if (count >= GRAD_PATH_POINTS) {
                // A click on a full path beeps, but a drag is ignored quietly since it would beep
                // for every point.
                if (r == INPUT_SELECT)
                    refuse();
                continue;
            }
            if (fresh)
                clicks.push_back(count);
            count++;
        } else if (r == INPUT_CANCEL) {
            dragging = false;
            if (clicks.empty()) {
                result = 0;
                break;
            }
            count = clicks.back();
            clicks.pop_back();
            if (count == 0) {
                result = 0;
                break;
            }
        } else if (r == INPUT_DONE) {
            result = count;
            break;
        } else if (r == EV_APP_SCROLLED) {
            grad_preview();
        } else if (r == EV_APP_COMMAND || r == EV_QUITAPP) {
            result = 0;
            break;
        }
    }
    if (result > 0) {
        // Drops points within 16 pixels of the last one kept (256 is 16 squared). Points at x = 0,
        // 10, 20 and 30 on one row leave 0 and 20. The first point is kept in any case, so the
        // stop is never empty.
        std::vector<StrokePoint> kept{pts[0]};
        for (int i = 1; i < result; i++)
            if (geom_dist2(pts[size_t(i)].x, pts[size_t(i)].y, kept.back().x, kept.back().y) > 256)
                kept.push_back(pts[size_t(i)]);
        GradStop &s = grad.stops[k];
        // The stop owns its array, and a reused slot may still hold an old one.
        delete[] s.points;
        s.points = new StrokePoint[kept.size()];
        std::copy(kept.begin(), kept.end(), s.points);
        s.count = int(kept.size());
    }
    overlay_stack(OVERLAY_POP);
    return result;
}

// Needs an outline of at least three points and an open document. The running flag turns away a
// second start while this loop is handling events.
void grad_tool(StrokePoint *points, int count, int flags)
{
    Document &d = cur_doc;
    if (running || !points || count < 3 || !d.rows)
        return;
    running = true;
    menu_bar_enable(10);
    if (d.layer_count > 0 && d.combo_table) {
        layer_brush_level = 255;
        layer_count_selected();
    }
    build_toolbar();
    pending = 0;
    menu_set(toolbar, choice);
    grad_noise_table(256);
    // The outline is copied before poly_simplify works on the caller's array, so grad.poly holds
    // the points as they came in.
    grad.poly.assign(points, points + count);
    grad.flags = flags;
    poly_simplify(points, count);
    grad_free_stops();
    overlay_stack(OVERLAY_PUSH);
    grad_panel();
    grad_draw_markers();
    if (ui_state.canvas)
        XwSetCursor(ui_state.canvas, 1027);
    view_set_overlay(expose_cb);
    app_trace("gradient %d", count);
    for (bool open = true; open;) {
        const int t = input_next_event();
        const XwEvent &e = XwCurrentEvent;
        if (t == EV_TOOLBARSELECT)
            choice(e.id);
        if (pending) {
            int id = pending, value = pending_value, changing = pending_changing;
            // Cleared before option runs, so a choice parked in the meantime is kept for the next
            // pass.
            pending = pending_value = pending_changing = 0;
            if (option(id, value, changing))
                open = false;
            continue;
        }
        switch (t) {
        case EV_SELECT:
            if (ui_state.canvas && e.window == ui_state.canvas)
                canvas_press();
            break;
        case EV_CANCEL:
        case EV_KILLWIN:
        case EV_APP_COMMAND:
        case EV_QUITAPP: open = false; break;
        case KEY_TAB:
            if (grad.n >= 2) {
                // With nothing selected, selected is -1 and the first Tab goes to stop 0; after
                // the last stop it wraps round.
                grad.selected = (grad.selected + 1) % grad.n;
                show_stop(grad.selected);
                grad_panel();
                grad_draw_markers();
            }
            break;
        case KEY_RETURN: measured_stop(); break;
        // Escape redraws the preview and does not close the tool.
        case KEY_ESCAPE:
        case EV_APP_SCROLLED: grad_preview(); break;
        case KEY_DELETE:
            if (grad.selected >= 0) {
                grad_delete_stop(grad.selected);
                grad_panel();
                grad_preview();
            }
            break;
        // The slider ramp and the preview can depend on the current colours, so both are brought
        // up to date.
        case EV_APP_CURRENT_COLOR:
        case EV_APP_COLOR_CHOSEN:
        case EV_APP_SELECTION_CHANGED: redraw_all(); break;
        default: break;
        }
    }
    lut_redraw(0);
    menu_set(nullptr, nullptr);
    menu_bar_enable(11);
    overlay_stack(OVERLAY_POP);
    overlay_brush_cursor(BC_RESTORE, 0, 0, 0);
    // The expose callback goes before the stops are freed, so a later repaint does not draw
    // markers for a closed tool.
    view_set_overlay(nullptr);
    grad_free_stops();
    grad.col.clear();
    grad.row.clear();
    grad.profile.clear();
    grad.poly.clear();
    grad.outline.clear();
    running = false;
}
