/*
 * Turns raw window events into editing input: it handles shortcut keys, follows the palette index
 * under the pointer, picks colours and runs the nested loops that collect points, rectangles and
 * slider values. State passes through the shared current event E, whose type is rewritten to tell
 * a caller what happened, 0 meaning that nothing is left to handle. input_polyline and input_rect
 * are built on input_points, which returns one outcome at a time and is called again until the
 * shape is complete. input_rect then lets the user adjust the shared selrect and copies it out on
 * confirmation.
 */
#include "varonte/shell/input.h"
#include "libs/base/msg.h"
#include "libs/base/sys_text.h"
#include "libs/xw/xw.h"
#include "varonte/colourtools/atlas.h"
#include "varonte/colourtools/clib.h"
#include "varonte/colourtools/colinfo.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/colourtools/seltools.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/geom.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/object.h"
#include "varonte/editing/shape.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/editing/stroke_point.h"
#include "varonte/printing/ui/screen_dialog.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/compare.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/status.h"
#include "varonte/shell/tools.h"
#include "varonte/shell/units.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

// Holds -1 while the pointer is off the canvas or outside the drawn view; users must test for that
// before masking it.
int32_t pointer_index = -1;
int32_t pointer_image_x, pointer_image_y;
// INT_MIN matches no real position, so the first pointer event on the canvas is taken as a move.
int32_t pointer_canvas_x = INT_MIN, pointer_canvas_y = INT_MIN;
SelRect selrect;
PaintColorState paint_colour;

namespace {

XwEvent &E = XwCurrentEvent;

bool doc_open() { return cur_doc.state != DOC_EMPTY; }

uint32_t index_mask() { return seg_format_current ? seg_format_current->index_mask : 0xFFFFFF; }

bool index_valid(int32_t index)
{
    // Negative values are rejected before masking, which would turn -1 into a large positive
    // index. With a mask of 0xFF, index 0x103 is checked as 3. The 64-bit cast keeps the
    // comparison with colours signed.
    return index >= 0 && (int64_t)(index & index_mask()) < cur_doc.colours;
}

// The handle whose cursor was set last; -1 makes selrect_cursor set it again.
int handle_shown;

// A null panel marks a free entry. The counter holds the number of successive timer ticks with the
// pointer outside the hidden panel's frame.
struct AutohideEntry {
    XwWin *panel;
    int counter;
};
AutohideEntry autohide_table[AUTOHIDE_ENTRIES];

// Zero means that no unsaved change is being timed.
int64_t reminder_start;

int64_t system_seconds() { return (int64_t)time(nullptr); }

void image_position(StrokePoint *p)
{
    int x = E.x, y = E.y;
    view_to_image(&x, &y);
    p->x = x;
    p->y = y;
    p->size = brush_settings.size;
}

// The selection byte of a palette index: non-zero when it is selected.
bool index_selected(int32_t index)
{
    if (!cur_doc.selection || !cur_doc.selection->selection)
        return false;
    uint32_t m = (uint32_t)index & index_mask();
    return (int64_t)m < cur_doc.palette_room && cur_doc.selection->selection[m] != 0;
}

bool is_view_key(int type)
{
    // These keys reach the default branch of input_global_keys, which hands them to the compare
    // pane or the main view. '-' is absent because it has its own case there.
    switch (type) {
    case '+':
    case KEY_F1 + 7: // F8
    case KEY_F1 + 8: // F9
    case KEY_F10:
    case KEY_HOME:
    case KEY_END:
    case KEY_PAGEUP:
    case KEY_PAGEDOWN:
    case KEY_UP:
    case KEY_DOWN:
    case KEY_LEFT:
    case KEY_RIGHT:
        return true;
    default:
        return false;
    }
}

void normalise(SelRect *r)
{
    // Makes p0 the top left corner. This has to run before apply_minimum, which would read a
    // reversed rectangle as one of negative size and move p1.
    if (r->p0.x > r->p1.x)
        std::swap(r->p0.x, r->p1.x);
    if (r->p0.y > r->p1.y)
        std::swap(r->p0.y, r->p1.y);
}

void apply_minimum(SelRect *r, int zin_, int zout_)
{
    // The minimum is 3 canvas pixels in image units, but at least 3 units. At 1:4 it is 3 * 4 / 1
    // = 12; at 4:1 the division gives 0 and 3 applies. zin_ must not be 0.
    const int minimum = std::max(3, 3 * zout_ / zin_);
    if (r->p1.x - r->p0.x < minimum)
        r->p1.x = r->p0.x + minimum;
    if (r->p1.y - r->p0.y < minimum)
        r->p1.y = r->p0.y + minimum;
}

// Stored as two bytes, low byte first, and read back as a signed 16-bit value: 300 is kept as
// 0x2C, 0x01.
int prefs_reminder_minutes() { return (int16_t)(main_prefs[MP_REMINDER] | main_prefs[MP_REMINDER + 1] << 8); }
void prefs_set_reminder_minutes(int minutes)
{
    main_prefs[MP_REMINDER] = (uint8_t)minutes;
    main_prefs[MP_REMINDER + 1] = (uint8_t)(minutes >> 8);
}

} // namespace

// The reminder reads both its start and its current time through this pointer, so a replacement
// clock governs the whole interval.
int64_t (*app_clock_seconds)() = system_seconds;

int handle_cursor_slot(int handle)
{
    // Indexed by handle number, so handle 5 gives slot 7. Anything outside 0 to 9 falls back to
    // slot 0.
    static const int slots[10] = {0, 14, 9, 15, 11, 7, 10, 12, 8, 13};
    return handle >= 0 && handle <= 9 ? slots[handle] : 0;
}

// ---- global keys and pointer tracking ---------------------------------------------------

int input_on_canvas() { return ui_state.canvas && E.window == ui_state.canvas; }

int input_global_keys()
{
    // The local type decides the result. It is written back to E.type at the end, over whatever
    // the called functions left there; keys that aren't handled come back unchanged.
    int type = E.type;
    switch (type) {
    case '*':
    case '/':
    case '-': {
        // Tracking runs first so that pointer_index belongs to the position of this key event and
        // not to an earlier move.
        input_track_pointer();
        const int32_t index = pointer_index;
        if (!index_valid(index)) {
            XwBeep(-1, 200);
            break;
        }
        if (type != '-') {
            input_pick_color(index);
            // '*' stops at the pick; '/' also sets the excluded flag of the layers, up to
            // LAYER_MAX.
            if (type == '/') {
                for (int l = 0; l < cur_doc.layer_count && l < LAYER_MAX; l++)
                    layer_sel.excluded[l] = 1;
                palwin_proc(5);
            }
            type = EV_APP_CURRENT_COLOR;
            break;
        }
        if (obj_pick() >= 0 || !ui_state.canvas || E.window != ui_state.canvas)
            break;
        // In a layered design the key toggles the combination's tone, except in CMY mode, which
        // like a design without layers toggles the palette selection.
        if (cur_doc.layer_count > 0 && cur_doc.image_mode != MODE_CMY)
            layer_toggle_combo_tone(index);
        else
            palwin_sel_flag(index, 7);
        paint_mode_apply(1);
        // The cursor shape reflects the selection after the toggle. The flush has to come before
        // the sleep, or the shape might not appear during the 300 ms in which this thread handles
        // no events.
        overlay_brush_cursor(BC_SAVE_FIRST | (index_selected(index) ? 8 : 9), 0, 0, 0);
        dpy_flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        overlay_brush_cursor(BC_RESTORE, 0, 0, 0);
        type = EV_APP_SELECTION_CHANGED;
        break;
    }
    case KEY_F1:
        if (doc_open())
            image_info_proc(3);
        // The key is consumed even when no design is open.
        type = 0;
        break;
    case KEY_F1 + 1:
        measure_proc(7, 0);
        break;
    case KEY_F1 + 2:
        atlas_window_proc(7);
        break;
    case KEY_F1 + 3:
        clib_window_proc(7);
        break;
    case KEY_F1 + 4:
        colinfo_proc(7, 0);
        break;
    case KEY_F1 + 5:
        if (doc_open())
            navigator_proc(7);
        type = 0;
        break;
    case KEY_F1 + 6:
        efx_dialog(7);
        break;
    case KEY_F1 + 10: // F11
        if (cur_doc.image_mode == MODE_GREY)
            palwin_levels_select_proc(3, -1);
        else if (cur_doc.image_mode == MODE_CMY)
            palwin_hue_select_proc(3);
        else
            palwin_proc(7);
        break;
    case KEY_F12:
        brush_panel(7);
        break;
    case KEY_BACKSPACE:
        if (pending_command == 90)
            break;
        // Shift or Ctrl turns the step back into a step forward. While command 90 is pending
        // neither happens and the key is passed on.
        if (E.state & (ST_SHIFT | ST_CTRL))
            undo_redo_step();
        else
            undo_revert_step();
        break;
    case KEY_ESCAPE:
        palwin_toggle_isolate();
        break;
    case KEY_PRINT:
        if (!doc_open()) {
            type = 0;
            break;
        }
        ui_state.repeat_frame_on = !ui_state.repeat_frame_on;
        lut_redraw(1);
        break;
    case EV_SELECT:
        if (ui_state.canvas && E.window == ui_state.canvas) {
            // The last tracked position becomes the start of the measurement. This must precede
            // input_track_pointer, which overwrites entries 2 and 3 with the position of the
            // press.
            ui_state.measure[0] = ui_state.measure[2];
            ui_state.measure[1] = ui_state.measure[3];
            if (ui_state.measure_panel)
                measure_proc(5, 0);
        }
        input_track_pointer();
        break;
    case EV_MOVE:
    case EV_ENTER:
    case EV_LEAVE:
        input_track_pointer();
        break;
    case EV_CANCEL:
        if (ui_state.compare_pane && E.window == ui_state.compare_pane)
            compare_popup_menu();
        break;
    default:
        if (!is_view_key(type))
            break;
        if (ui_state.compare_pane && E.window == ui_state.compare_pane) {
            if (compare_set_view(type))
                compare_render();
        } else if (doc_open() && view_set_zoom(type)) {
            compare_refresh();
            mainwin_trace_view();
            // Tells the input loops that the view has moved, so that they redraw their overlays.
            // If the view didn't change, the key is consumed with type 0.
            type = EV_APP_SCROLLED;
        } else {
            type = 0;
        }
        break;
    }
    E.type = type;
    return type;
}

void input_pointer_resampled()
{
    // Looks up the index again at the last tracked position, for when the picture changes under a
    // resting pointer. input_track_pointer can't do this because it returns early when the
    // position is the same.
    if (pointer_index < 0 || pointer_canvas_x < 0 || pointer_canvas_y < 0 || pointer_canvas_x >= view_canvas_w ||
        pointer_canvas_y >= view_canvas_h)
        return;
    const int32_t now = view_index_at(pointer_canvas_x, pointer_canvas_y);
    if (now == pointer_index)
        return;
    pointer_index = now;
    if (ui_state.colour_info_panel)
        colinfo_proc(6, 0);
    if (ui_state.colour_list_panel && cur_doc.layer_count > 0)
        palwin_proc(6);
}

void input_track_pointer()
{
    // The panel functions called below may change E.type, so it is saved here and restored at the
    // end.
    const int type = E.type;
    if (!ui_state.canvas || E.pointer_window != ui_state.canvas) {
        // Once the pointer is known to be off the canvas, further events there don't update the
        // panels again.
        if (pointer_index == -1)
            return;
        pointer_index = -1;
    } else {
        int x = E.x, y = E.y;
        view_to_image(&x, &y);
        // Going to image coordinates and back gives one canvas position for a whole enlarged image
        // pixel, so movement within that pixel ends here without a new lookup.
        int cx = x, cy = y;
        view_from_image(&cx, &cy);
        if (cx == pointer_canvas_x && cy == pointer_canvas_y)
            return;
        pointer_image_x = x;
        pointer_image_y = y;
        pointer_canvas_x = cx;
        pointer_canvas_y = cy;
        ui_state.measure[2] = x;
        ui_state.measure[3] = y;
        pointer_index = -1;
        if (cx >= 0 && cy >= 0 && cx < view_canvas_w && cy < view_canvas_h)
            pointer_index = view_index_at(cx, cy);
    }
    // During a drag the position and index are kept current, but the panels and rulers are left
    // alone until an event arrives with the left button up.
    if (!(E.state & ST_LEFT)) {
        if (ui_state.measure_panel)
            measure_proc(6, 0);
        if (ui_state.colour_info_panel)
            colinfo_proc(6, 0);
        if (ui_state.colour_list_panel && cur_doc.layer_count > 0)
            palwin_proc(6);
        if (main_prefs[MP_VIEW] & VIEW_RULERS)
            view_rulers_proc(6);
    }
    E.type = type;
}

void input_pick_color(int index)
{
    // The masked index addresses the tables, while the full index is what is stored as the current
    // colour.
    const uint32_t m = (uint32_t)index & index_mask();
    const int n = cur_doc.layer_count;
    const bool in_palette = cur_doc.palette && (int64_t)m < cur_doc.palette_room;
    auto tone_of = [&](int layer) -> uint8_t {
        if (!cur_doc.combo_table || !cur_doc.layers || layer >= n)
            return 0;
        // The table holds n entries for each index, one per layer: with n = 4, index 10 and layer
        // 2 it reads entry 10 * 4 + 2 = 42. That entry is a position in the layer's levels, not
        // the tone itself.
        return cur_doc.layers[layer].levels[cur_doc.combo_table[(size_t)m * n + layer]];
    };
    switch (cur_doc.image_mode) {
    case MODE_BITMAP:
        paint_colour.colour = index;
        // The tone runs against brightness: red 255 gives 0 and red 0 gives 255.
        if (in_palette)
            brush_settings.tone = (uint8_t)(255 - cur_doc.palette[m].r);
        break;
    case MODE_GREY:
        if (in_palette)
            brush_settings.tone = (uint8_t)(255 - cur_doc.palette[m].r);
        break;
    case MODE_INDEXED:
        paint_colour.colour = index;
        palwin_follow_current();
        if (ui_state.display_mode)
            lut_update(0x60);
        break;
    case MODE_CMY:
        // Clearing first leaves 0 for layers past n, and the copy below then carries those zeros
        // into the paint levels. The loop starts at 1, so layer 0 stays 0 too.
        memset(paint_colour.tones, 0, sizeof paint_colour.tones);
        for (int l = 1; l < n && l < 48; l++)
            paint_colour.tones[l] = tone_of(l);
        // The painting tools paint the selected layers at their paint levels.
        memcpy(layer_sel.paint_level, paint_colour.tones, sizeof layer_sel.paint_level);
        break;
    case MODE_FABRIC_CMYK:
    case MODE_LAYERS:
        memset(paint_colour.tones, 0, sizeof paint_colour.tones);
        // With one layer selected in display mode, just that layer's tone is picked and becomes
        // the brush tone. Otherwise the tones of all layers up to 48 are taken; a non-zero tone
        // sets the layer's flag, and a zero tone leaves it as it was.
        if (paint_colour.layers_selected == 1 && ui_state.display_mode && paint_colour.layer >= 0 &&
            paint_colour.layer < std::min(n, 48)) {
            const int l = paint_colour.layer;
            paint_colour.tones[l] = tone_of(l);
            brush_settings.tone = paint_colour.tones[l];
            layer_brush_level = brush_settings.tone;
            layer_count_selected();
        } else {
            for (int l = 0; l < n && l < 48; l++) {
                paint_colour.tones[l] = tone_of(l);
                if (paint_colour.tones[l])
                    paint_colour.flags[l] = 1;
            }
            memcpy(layer_sel.paint_level, paint_colour.tones, sizeof layer_sel.paint_level);
        }
        break;
    default:
        break;
    }
    paint_mode_apply(0);
    palwin_proc(5);
    ui_state.current_colour = index;
    // Set last, so that the calls above can't replace the type the caller is to see.
    E.type = EV_APP_CURRENT_COLOR;
}

void input_wait_release()
{
    // Discards events until the left button is up, relying on XwWaitEvent to refresh E. It returns
    // at once if the button isn't held.
    while (E.state & ST_LEFT)
        XwWaitEvent();
}

int input_panel_autohide(XwWin *panel)
{
    // The first call for a panel hides it and starts the timer; later calls, made on timer ticks,
    // find its entry and decide when to show it again. The result is 1 when the panel has an entry
    // or has just been given one.
    E.type = 0;
    if (!panel)
        return 0;
    for (AutohideEntry &e : autohide_table) {
        if (e.panel != panel)
            continue;
        int x, y;
        dpy_get_cursor_pos(&x, &y);
        DpyRect r = dpy_get_frame_rect(panel->native);
        if (x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h) {
            // While the pointer rests where the panel was, the count starts over. Ticks outside
            // see 0, 1, 2 and 3, so the fourth in a row shows the panel, stops the timer and frees
            // the entry.
            e.counter = 0;
        } else if (e.counter++ == 3) {
            XwShowWindow(panel, 1);
            XwSetTimer(panel, TIMER_AUTOHIDE, 0);
            e = {nullptr, 0};
        }
        E.type = 0;
        return 1;
    }
    for (AutohideEntry &e : autohide_table) {
        if (e.panel)
            continue;
        if (!XwSetTimer(panel, TIMER_AUTOHIDE, 500))
            return 0; // no timer would bring it back
        e = {panel, 0};
        XwShowWindow(panel, 0);
        E.type = 0;
        return 1;
    }
    return 0; // every entry is taken: the panel stays shown
}

// ---- slider dialog --------------------------------------------------------------------------

namespace {
XwWin *slider_dialog;
}

XwWin *input_slider_window() { return slider_dialog; }

int input_slider_dialog(const char *title, int min, int max, int *value, SliderLiveFn live, const char *extra)
{
    // The limits are ordered before clamp captures them, because std::clamp requires the lower one
    // first.
    if (max < min)
        std::swap(min, max);
    XwWin *saved_window = XwCurrentWindow;
    ui_lock(10);
    // This saves the brush cursor, and the window and lock are taken just before it. All three are
    // undone after the loop, whichever way the dialog ends.
    overlay_brush_cursor(BC_SAVE_FIRST | 2, 0, 0, 0);
    const int w = 365, h = 65;
    int rx, ry;
    dpy_get_cursor_pos(&rx, &ry);
    XwWin *dlg = XwCreateWindow((intptr_t)((int)XWS_DIALOG + (int)XWS_SYSMENU - 256), rx - 182, ry - 32, w, h, nullptr);
    slider_dialog = dlg;
    XwWin *slider = XwCreateSlider(dlg, SLIDER_ID, 5, 5, 300, 24, WF_VISIBLE | WF_ENABLED, min, max, min);
    XwWin *field = XwCreateTextField(dlg, "", SLIDER_FIELD_ID, 305, 5, 55, 24, WF_VISIBLE | WF_ENABLED);
    XwCreateButton(dlg, msg_text(52), 185, w - 190, h - 30, 90, 24, WF_VISIBLE | WF_ENABLED, 0);
    XwCreateButton(dlg, msg_text(41), 186, w - 95, h - 30, 90, 24, WF_VISIBLE | WF_ENABLED, 0);
    if (extra)
        XwCreateButton(dlg, extra, SLIDER_EXTRA_ID, 5, h - 30, 90, 24, WF_VISIBLE | WF_ENABLED, 0);

    // The value is limited as a long before it becomes an int, so a huge typed number ends at max.
    // With 0 to 255, 999 gives 255; text that isn't a number reads as 0 and is then clamped too.
    auto clamp = [&](long v) { return (int)std::clamp<long>(v, min, max); };
    auto show = [&](int v, bool move_slider) {
        char text[16];
        snprintf(text, sizeof text, "%d", v);
        XwSetText(field, text);
        // A change coming from the slider updates just the text, so the slider isn't set again
        // while it is being dragged.
        if (move_slider)
            XwSetValue(slider, v);
    };
    int v = clamp(*value);
    show(v, true);
    // The second argument is 1 while the slider is moving and 0 for a settled value, which lets a
    // callback tell the two apart.
    if (live)
        live(v, 0);
    XwSetText(dlg, title ? title : "");
    XwShowWindow(dlg, 1);

    int result = -1;
    while (result < 0) {
        int t = input_next_event();
        if (t == EV_CANCEL || (t == EV_KILLWIN && E.window == dlg)) {
            result = 0;
        } else if (t == EV_NOTIFY && E.id == 185) {
            *value = v;
            result = 1;
        } else if (t == EV_NOTIFY && E.id == 186) {
            result = 0;
        } else if (t == EV_NOTIFY && E.id == SLIDER_EXTRA_ID && extra) {
            *value = max + 1;
            // max + 1 lies outside the slider's range and so marks the extra button: with 0 to 100
            // the caller receives 101, with the same result 1 as for an accepted value.
            result = 1;
        } else if (t == EV_TEXTCHANGED && E.id == SLIDER_FIELD_ID) {
            char buf[XW_TEXT_SIZE];
            XwGetText(field, buf);
            v = clamp(strtol(buf, nullptr, 10));
            show(v, true);
            if (live)
                live(v, 0);
        } else if ((t == EV_VALUECHANGED || t == EV_VALUECHANGING) && E.id == SLIDER_ID) {
            v = clamp((long)E.value);
            show(v, false);
            if (live)
                live(v, t == EV_VALUECHANGING ? 1 : 0);
        }
    }
    // *value is written only on acceptance, so after a cancel it still holds the original, and
    // this call puts the preview back to it.
    if (result == 0 && live)
        live(clamp(*value), 0);
    // Cleared before the window is destroyed, so input_slider_window can't hand out a dead
    // pointer.
    slider_dialog = nullptr;
    XwDestroyWindow(dlg);
    overlay_brush_cursor(BC_RESTORE, 0, 0, 0);
    XwSetWindow(saved_window);
    ui_lock(11);
    E.type = 0;
    return result;
}

// ---- selection rectangle -----------------------------------------------------------------------

int selrect_handle_at(const SelRect *r, int px, int py, int zin_, int zout_)
{
    // The reach is about 8 canvas pixels in image units. At 1:1 t is 9, at 1:4 it is 33 and at 4:1
    // it is 3; the difference must be smaller than t.
    const int t = zout_ * 8 / std::max(zin_, 1) + 1;
    const bool left = std::abs(px - r->p0.x) < t, right = std::abs(px - r->p1.x) < t;
    const bool top = std::abs(py - r->p0.y) < t, bottom = std::abs(py - r->p1.y) < t;
    if (left || right || top || bottom) {
        // Each near edge sets one bit, so left and top give 8 + 2 = 10, a corner. Opposite edges
        // both within reach, such as 8 + 4, match no handle.
        const int key = left << 3 | right << 2 | top << 1 | bottom;
        switch (key) {
        case 8: return HANDLE_LEFT;
        case 4: return HANDLE_RIGHT;
        case 2: return HANDLE_TOP;
        case 1: return HANDLE_BOTTOM;
        case 8 | 2: return HANDLE_TOP_LEFT;
        case 4 | 2: return HANDLE_TOP_RIGHT;
        case 8 | 1: return HANDLE_BOTTOM_LEFT;
        case 4 | 1: return HANDLE_BOTTOM_RIGHT;
        default: return HANDLE_NONE;
        }
    }
    if (px > r->p0.x && px < r->p1.x && py > r->p0.y && py < r->p1.y)
        return HANDLE_INSIDE;
    return HANDLE_NONE;
}

void selrect_apply_drag(SelRect *r, int handle, int dx, int dy, int zin_, int zout_)
{
    // The handles are numbered like a numeric keypad: 7 moves the left and top edges, 3 the right
    // and bottom ones, and 5 the whole rectangle.
    switch (handle) {
    case 1: r->p0.x += dx; r->p1.y += dy; break;
    case 2: r->p1.y += dy; break;
    case 3: r->p1.x += dx; r->p1.y += dy; break;
    case 4: r->p0.x += dx; break;
    case 5: r->p0.x += dx; r->p1.x += dx; r->p0.y += dy; r->p1.y += dy; break;
    case 6: r->p1.x += dx; break;
    case 7: r->p0.x += dx; r->p0.y += dy; break;
    case 8: r->p0.y += dy; break;
    case 9: r->p1.x += dx; r->p0.y += dy; break;
    default: break;
    }
    // An edge dragged past its opposite turns the rectangle over instead of stopping. With x from
    // 10 to 20, moving the left edge by 15 gives 25 and 20, which become 20 to 25.
    normalise(r);
    apply_minimum(r, std::max(zin_, 1), std::max(zout_, 1));
}

void selrect_set(const SelRect *rect)
{
    selrect = *rect;
    // Forces the next selrect_cursor call to set the cursor, even over the same handle as before.
    handle_shown = -1;
}

int selrect_hit_test()
{
    int x = E.x, y = E.y;
    view_to_image(&x, &y);
    return selrect_handle_at(&selrect, x, y, view_zin(), view_zout());
}

void selrect_cursor()
{
    const int h = selrect_hit_test();
    if (h == handle_shown)
        return;
    handle_shown = h;
    XwSetCursor(ui_state.canvas, handle_cursor_slot(h));
}

void selrect_show(int report)
{
    overlay_stack(OVERLAY_MARK_SWAP);
    StrokePoint pts[2] = {selrect.p0, selrect.p1};
    shape_rect_stroke(pts, 2, 257);
    overlay_stack(OVERLAY_FLUSH);
    if (!report)
        return;
    ui_state.measure[0] = selrect.p0.x;
    ui_state.measure[1] = selrect.p0.y;
    ui_state.measure[2] = selrect.p1.x;
    ui_state.measure[3] = selrect.p1.y;
    measure_proc(5, 0);
    // Both corners belong to the rectangle, hence the + 1: 10 to 19 is 10 points wide.
    const int w = std::abs(selrect.p1.x - selrect.p0.x) + 1, h = std::abs(selrect.p1.y - selrect.p0.y) + 1;
    const int unit = prefs_inch() ? UNIT_INCH : UNIT_MM;
    char ws[32], hs[32], text[256];
    unit_format_length(ws, w, unit);
    unit_format_length(hs, h, unit);
    const char *label = msg_text(67);
    snprintf(text, sizeof text, "%s: %d x %d pt , %s x %s %s", label ? label : "", w, h, ws, hs, unit_suffix(unit));
    status_set_text(text);
}

int selrect_drag(int report, SelRectFn callback)
{
    const int handle = selrect_hit_test();
    if (handle == HANDLE_NONE)
        return 0;
    // Moves are applied to this copy and not to the previous result, so rounding and the minimum
    // size don't build up during the drag.
    const SelRect start = selrect;
    const int press_x = E.x, press_y = E.y;
    for (;;) {
        const int t = XwWaitEvent();
        if (t == EV_MOVE) {
            // Dividing before multiplying drops part pixels: at 4:1 a move of 11 pixels gives 11 /
            // 4 = 2 units, and at 1:4 it gives 44.
            const int dx = ((E.x - press_x) / view_zin()) * view_zout(), dy = ((E.y - press_y) / view_zin()) * view_zout();
            SelRect r = start;
            selrect_apply_drag(&r, handle, dx, dy, view_zin(), view_zout());
            selrect = r;
            selrect_show(report);
            if (callback)
                callback(&selrect);
        } else if (t == EV_BUTSTATE && !(E.state & ST_LEFT)) {
            return 1;
        } else if (t == EV_KILLWIN || t == EV_QUITAPP) {
            return 1;
        }
    }
}

// ---- save reminder ----------------------------------------------------------------------------

void app_save_reminder_tick()
{
    if (cur_doc.state < DOC_MODIFIED) {
        reminder_start = 0;
        return;
    }
    const int64_t now = app_clock_seconds();
    // The first tick after a change just starts the clock.
    if (reminder_start == 0) {
        reminder_start = now;
        return;
    }
    const int minutes = prefs_reminder_minutes();
    // The time must be exceeded, so 10 minutes fire at 601 seconds and not at 600. A missing path,
    // a held button or a grab postpones the question without resetting the start, so a later tick
    // tries again.
    if (now - reminder_start <= (int64_t)minutes * 60 || !ui_state.document_path[0] || (E.state & ST_LEFT) ||
        XwGetGrabDepth() > 0)
        return;
    XwBeep(-1, 200);
    XwWin *saved_window = XwCurrentWindow;
    prefs_set_reminder_minutes(0); // the timer handler stays idle while the question is open
    // The copy keeps the question and the save on the same path, even if the document path changes
    // while the box is open.
    char path[sizeof ui_state.document_path];
    snprintf(path, sizeof path, "%s", ui_state.document_path);
    if (alert_box('?', sys_text_from_utf8(path).c_str(), msg_text(31), msg_text(41), nullptr) == 1)
        dzn_save(path, 32);
    XwSetWindow(saved_window);
    // Timing restarts after the answer, whatever it was, so the time spent on the question doesn't
    // count.
    reminder_start = app_clock_seconds();
    prefs_set_reminder_minutes(minutes);
}

// ---- input loops ---------------------------------------------------------------------------------

int input_points(StrokePoint *points, int n, int flags, InputDrawFn draw)
{
    // Ctrl or Alt already held on entry doesn't end the input; a different non-zero combination
    // does.
    int m0 = E.state & (ST_CTRL | ST_ALT);
    // points[n] is the moving point after n fixed ones, so the caller must provide n + 1 slots. It
    // is drawn along with the others.
    image_position(&points[n]);
    const int f = (flags & ~0x06) | 0x100;
    auto redraw = [&]() {
        overlay_stack(OVERLAY_MARK_SWAP);
        if (draw)
            draw(points, n + 1, f);
        overlay_brush_cursor(BC_DRAW, 0, 0, 0);
        overlay_stack(OVERLAY_FLUSH);
    };
    auto snapped = [&](StrokePoint *p) {
        image_position(p);
        // Shift snaps the direction from the previous point to steps of 15 degrees. The first
        // point has nothing to snap to.
        if ((E.state & ST_SHIFT) && n >= 1) {
            int x, y;
            shape_snap_angle15(p->x, p->y, points[n - 1].x, points[n - 1].y, &x, &y);
            p->x = x;
            p->y = y;
        }
    };
    redraw();
    for (;;) {
        const int t = input_next_event();
        switch (t) {
        case EV_MOVE: {
            if (!ui_state.canvas || E.pointer_window != ui_state.canvas)
                break;
            StrokePoint p = points[n];
            snapped(&p);
            points[n].x = p.x;
            points[n].y = p.y;
            if ((flags & INPUT_DRAG) && (E.state & ST_LEFT)) {
                // A drag is reported after more than 2 units in x or y from the previous point.
                // Without one, -5 stands in, so even position 0, 0 is far enough.
                const int px = n ? points[n - 1].x : -5, py = n ? points[n - 1].y : -5;
                if (std::abs(p.x - px) > 2 || std::abs(p.y - py) > 2)
                    return EV_APP_DRAG;
            }
            redraw();
            break;
        }
        case EV_SELECT:
            if (!input_on_canvas()) // a press on another window (a floating panel)
                break;
            snapped(&points[n]);
            return INPUT_SELECT;
        case EV_CANCEL:
            return INPUT_CANCEL;
        case EV_MIDDLE:
        case ' ':
            if ((flags & INPUT_MIDDLE_ENDS) && input_on_canvas()) // not over a floating panel
                return INPUT_DONE;
            break;
        case EV_BUTSTATE:
            if ((flags & (INPUT_RELEASE_ENDS | INPUT_DRAG)) == (INPUT_RELEASE_ENDS | INPUT_DRAG))
                return INPUT_DONE;
            break;
        case EV_MODIFIER: {
            const int m = E.state & (ST_CTRL | ST_ALT);
            if (m && m != m0)
                return INPUT_MODIFIER;
            m0 = m;
            break;
        }
        case KEY_TAB:
            return KEY_TAB;
        case KEY_RETURN:
            if (flags & INPUT_RETURN_KEY)
                return KEY_RETURN;
            // Without INPUT_RETURN_KEY, Return asks for the point in a dialog, and an accepted
            // position is returned just like a click.
            if (measure_points_dialog()) {
                points[n].x = ui_state.last_x;
                points[n].y = ui_state.last_y;
                return INPUT_SELECT;
            }
            break;
        case EV_APP_COMMAND:
        case EV_APP_SHAPE_MODE:
            return t;
        case EV_APP_SCROLLED:
            overlay_update_cursor(points, n, f, draw);
            return t;
        default:
            if (brush_size_key(t)) {
                // The new size applies to the moving point; the fixed ones keep theirs.
                points[n].size = brush_settings.size;
                redraw();
            }
            break;
        }
    }
}

int input_polyline(StrokePoint *points, int capacity, int flags, int *count_out)
{
    int count = 0, result = 0;
    if (!points || capacity < 1) {
        if (count_out)
            *count_out = 0;
        return 0;
    }
    overlay_brush_cursor(1077, 0, 0, 0);
    std::vector<int> clicks; // remembered click positions, at most POLYLINE_CLICKS
    auto remember = [&](int c) {
        if ((int)clicks.size() < POLYLINE_CLICKS)
            clicks.push_back(c);
    };
    if ((flags & (INPUT_RELEASE_ENDS | INPUT_DRAG)) == (INPUT_RELEASE_ENDS | INPUT_DRAG) && capacity >= 2) {
        // In this mode the first point is taken from the current event, without waiting for a
        // click. It needs a capacity of 2 because the moving point uses the next slot.
        image_position(&points[0]);
        count = 1;
    }
    bool dragging = false;
    for (;;) {
        // points[count] is the point under the pointer: it needs its own slot.
        const int r = input_points(points, count, count < 2 ? flags | 1 : flags | 0x10011, shape_stroke_polyline);
        if (r == INPUT_SELECT) {
            dragging = false;
            // A click that fills the last slot finishes the line: with capacity 5 it ends at count
            // 4 and returns 5 points.
            if (count + 1 >= capacity) {
                result = count + 1;
                break;
            }
            remember(count);
            count++;
        } else if (r == INPUT_CANCEL) {
            dragging = false;
            if (count == 0) {
                result = 0;
                break;
            }
            if (!clicks.empty()) {
                // One cancel goes back to the count before the last click or drag. If a drag began
                // at count 1 and grew to 21, it returns to 1, since only its start was remembered.
                // A cancel at count 0 ends the input.
                count = clicks.back();
                clicks.pop_back();
            } else {
                count = 0;
            }
        } else if (r == INPUT_DONE) {
            // The point under the pointer is part of the finished line.
            result = count + 1;
            break;
        } else if (r == EV_APP_DRAG) {
            if (!dragging) {
                remember(count);
                dragging = true;
            }
            if (count + 1 < capacity)
                count++; // a full buffer stops adding: the drag goes on without new points
        } else if (r == EV_APP_COMMAND) {
            result = 0;
            break;
        }
    }
    overlay_brush_cursor(BC_RESTORE, 0, 0, 0);
    if (count_out)
        *count_out = result;
    return result;
}

int input_rect(SelRect *rect)
{
    overlay_stack(OVERLAY_PUSH);
    // selrect is the working copy. The caller's rectangle changes only when the result is 1.
    selrect = *rect;
    overlay_brush_cursor(1461, 0, 0, 0);
    StrokePoint corners[2] = {rect->p0, rect->p1};
    int i = 0, result = -1;
    while (i < 2) {
        const int r = input_points(corners, i, 1, shape_rect_stroke);
        if (r == INPUT_SELECT) {
            i++;
        } else if (r == INPUT_CANCEL) {
            if (i == 0) {
                result = 0;
                break;
            }
            // Cancelling the second corner starts again with the first; cancelling the first one
            // ends the input with 0.
            i = 0;
        } else if (r == EV_APP_COMMAND) {
            result = 0;
            break;
        }
    }
    if (result < 0) {
        overlay_brush_cursor(2, 0, 0, 0);
        SelRect r = {corners[0], corners[1]};
        // The corners may have been clicked in any order, so they are sorted before the minimum
        // size is applied.
        normalise(&r);
        apply_minimum(&r, view_zin(), view_zout());
        selrect_set(&r);
        measure_proc(2, 1);
        selrect_show(1);
        while (result < 0) {
            const int t = input_next_event();
            if (t == ' ' || t == EV_MIDDLE) {
                result = 1;
            } else if (t == EV_MOVE) {
                selrect_cursor();
            } else if (t == EV_SELECT) {
                if (selrect_drag(1, nullptr))
                    selrect_show(1);
            } else if (t == EV_CANCEL || t == EV_APP_COMMAND) {
                result = 0;
            } else if (t == EV_APP_SCROLLED) {
                // The outline is drawn again because its place on the canvas has changed with the
                // view.
                selrect_show(1);
            }
        }
        // Ends what measure_proc(2, 1) began. It is skipped when the input stopped before both
        // corners were set.
        measure_proc(2, 0);
        status_set_text("");
    }
    overlay_brush_cursor(BC_RESTORE, 0, 0, 0);
    overlay_stack(OVERLAY_POP);
    if (result == 1)
        *rect = selrect;
    return result;
}
