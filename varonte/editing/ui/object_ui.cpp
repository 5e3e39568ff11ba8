// The floating objects' commands that talk to the user: save as, the pivot tool and
// objects cut or copied from a selection, with the selection routines they use.
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/document/file.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "varonte/document/undo.h"
#include "varonte/editing/object.h"
#include "varonte/editing/object_place.h"
#include "varonte/editing/object_ui.h"
#include "varonte/editing/poly.h"
#include "varonte/editing/span.h"
#include "varonte/editing/stroke_point.h"
#include "varonte/editing/trace.h"
#include "varonte/editing/transform.h"
#include "varonte/editing/transform_ui.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

enum {
    MSG_SAVE_TITLE = 253,
    MSG_PIVOT = 255,
    MSG_CUT = 244,
    MSG_COPY = 245,
    OUTLINE_BYTES = 240000,
    CMD_COPY = 177,
    CMD_CUT = 178,
    CMD_PLACE = 136,
    CMD_OBJECT_TOOL = 181,
    CURSOR_PIVOT = 1027,
    CURSOR_PIVOT_NONE = 1411,
    OVERLAY_FLUSH_LEVEL = 6,
};

// The limit is a byte budget, so the number of points depends on the size of StrokePoint: at 16
// bytes each it would be 15000.
const int outline_capacity = OUTLINE_BYTES / int(sizeof(StrokePoint));

// Origins are kept inside the design unless the repeat is on.
void clamp_origin(int *x, int *y)
{
    if (!cur_doc.repeat_mode) {
        *x = std::max(*x, 0);
        *y = std::max(*y, 0);
    }
}

// Finds the top left corner of the points, which becomes the object's origin: (5, 9) and (2, 12)
// give (2, 9). There must be at least one point, since p[0] is read without a test.
void bounds_of(const StrokePoint *p, int n, int *x, int *y)
{
    int bx = p[0].x, by = p[0].y;
    for (int i = 1; i < n; i++)
        bx = std::min(bx, p[i].x), by = std::min(by, p[i].y);
    *x = bx;
    *y = by;
    clamp_origin(x, y);
}

// The selection kind marked in the copy (67-69) or cut (70-72) submenu: 0, 1 or 2.
int selection_kind(int cut)
{
    int first = cut ? 70 : 67;
    if (XwMenuItem *m = menu_find_submenu(first))
        for (XwMenuItem *i = m; i->text; i++)
            if (i->id >= first && i->id <= first + 2 && (i->flags & MI_CHECKED))
                return int(i->id - first);
    return 0;
}

// Keeps obj_pivot_pick from being entered again while it is waiting for input.
bool pivot_running;

// Crops a rectangle drawn by the user into the temporary design. It returns two opposite corners,
// which obj_from_selection expands to four, or -1 if no rectangle was given or the crop failed.
int crop_to_selection_rect(const char *title, int *x, int *y, StrokePoint *corners, int *count)
{
    (void)title;
    input_wait_release();
    SelRect r{};
    if (input_rect(&r) != 1)
        return -1;
    // The user may drag in any direction, so the corners are sorted; negative coordinates are
    // raised to 0.
    int x0 = std::max(std::min(r.p0.x, r.p1.x), 0), y0 = std::max(std::min(r.p0.y, r.p1.y), 0);
    int x1 = std::max(std::max(r.p0.x, r.p1.x), 0), y1 = std::max(std::max(r.p0.y, r.p1.y), 0);
    const char *tmp = xf_temp_design_path();
    // Rows come before columns in this call, and both ends are included: x from 10 to 19 makes 10
    // columns. A failed crop removes the temporary file.
    if (xf_crop(tmp, y0, x0, y1 - y0 + 1, x1 - x0 + 1) != 0) {
        unlink(tmp);
        return -1;
    }
    *x = x0;
    *y = y0;
    corners[0] = StrokePoint{x0, y0, 0, 0};
    corners[1] = StrokePoint{x1, y1, 0, 0};
    *count = 2;
    return 0;
}

// Lets the user draw an outline and crops the design to it. The caller's buffer must have room for
// outline_capacity points. The overlay is pushed and popped around the input, so the stack is
// level again on each way out.
int load_outline_points(int title, int *x, int *y, StrokePoint *points, int *count)
{
    overlay_stack(OVERLAY_PUSH);
    int n = 0;
    input_polyline(points, std::min(outline_capacity, int(XF_OUTLINE_MAX)), INPUT_MIDDLE_ENDS, &n);
    overlay_stack(OVERLAY_POP);
    if (n < 1)
        return -1;
    int err = xf_crop_to_outline(title, xf_temp_design_path(), points, n);
    if (err != 0) {
        // A positive result is reported as the error number it is; a negative one carries no
        // number and becomes EIO.
        xf_report(err > 0 ? err : EIO);
        return -1;
    }
    bounds_of(points, n, x, y);
    *count = n;
    return 0;
}

// The traced region cut out as the temporary design: its outline (new[]; the caller
// deletes it), or null.
StrokePoint *outline_bounds(int title, int *x, int *y, int *status, int *count)
{
    *status = -1;
    *count = 0;
    int n = 0;
    StrokePoint *pts = shape_trace_outline_pick(&n);
    if (!pts || n < 1) {
        // The trace may return an array without points, which still has to be freed; delete[] on
        // null does nothing.
        delete[] pts;
        return nullptr;
    }
    int err = xf_crop_to_outline(title, xf_temp_design_path(), pts, n);
    if (err != 0) {
        xf_report(err > 0 ? err : EIO);
        delete[] pts;
        return nullptr;
    }
    bounds_of(pts, n, x, y);
    *status = 0;
    *count = n;
    return pts;
}

} // namespace

// Held to at least 1, so callers can multiply or divide by it.
int view_zoom_in_factor() { return std::max(ui_state.zoom_in, 1); }

// Saves the current object if there is one, and otherwise an outlined area of the design. An
// object that keeps its file offers that path as the starting name.
void obj_save_as()
{
    char path[sizeof cur_doc.path] = "";
    if (obj_current >= 0 && obj_table[obj_current].obj.keeps_file)
        snprintf(path, sizeof path, "%s", obj_table[obj_current].path);
    int format = 0, option = 0;
    if (!file_save_dialog(msg_text(MSG_SAVE_TITLE), path, sizeof path, &format, &option, app_start_folder(), nullptr))
        return;
    if (obj_current >= 0) {
        obj_save_as_path(path);
        return;
    }
    // The design's selected area, through the temporary design file.
    std::vector<StrokePoint> pts(size_t(outline_capacity) + 1);
    int x, y, n;
    // The outline is asked for after the path, so cancelling the dialog spares the user the
    // drawing.
    if (load_outline_points(608, &x, &y, pts.data(), &n) != 0)
        return;
    if (file_move(nullptr, xf_temp_design_path(), path) != 0)
        file_error_box(nullptr);
}

// Sets the pivot of the current object, or of the design when no object is selected. A point
// outside the target beeps and asks again; another event than a selection or a scroll ends the
// tool with the pivot unchanged.
void obj_pivot_pick()
{
    if (pivot_running || !cur_doc.rows)
        return;
    pivot_running = true;
    status_set_text(msg_text(MSG_PIVOT));
    toolbar_update(0);
    // Remembered so that the pop at the end matches the push here.
    bool none = obj_count == 0;
    if (none)
        overlay_stack(OVERLAY_PUSH);
    overlay_brush_cursor(none ? CURSOR_PIVOT_NONE : CURSOR_PIVOT, 0, 0, 0);
    for (;;) {
        StrokePoint p[2] = {};
        // These are compared after the input: if last_x or last_y has changed, the point was
        // typed, otherwise it was picked on the canvas.
        int last_x = ui_state.last_x, last_y = ui_state.last_y;
        int t = input_points(p, 0, 0, nullptr);
        // Scrolling does not end the tool: the objects are redrawn and the wait starts over.
        if (t == EV_APP_SCROLLED) {
            if (obj_count > 0)
                obj_redraw_all(0);
            continue;
        }
        if (t != INPUT_SELECT)
            break;
        int x = p[0].x, y = p[0].y;
        if (obj_current < 0) {
            // Wrapping comes before the range test, so that a point in a repeated copy of the
            // design can count as the matching point inside it.
            view_repeat_wrap(&x, &y);
            if (x < 0 || y < 0 || x >= cur_doc.width || y >= cur_doc.height) {
                XwBeep(-1, 200);
                continue;
            }
            cur_doc.pivot_x = x;
            cur_doc.pivot_y = y;
            if (ui_state.pivot_marker_on)
                view_refresh(2);
            break;
        }
        Document &o = obj_table[obj_current];
        if (ui_state.last_x != last_x || ui_state.last_y != last_y) {
            // A typed point is in object pixels.
            if (x <= 0 || y <= 0 || x >= o.width || y >= o.height) {
                XwBeep(-1, 200);
                continue;
            }
        } else {
            int ox, oy;
            // A picked point has to hit the object; the test also converts it to object pixels,
            // which is what the pivot is stored in.
            if (obj_hit_test_at(x, y, &ox, &oy) < 0) {
                XwBeep(-1, 200);
                continue;
            }
            x = ox;
            y = oy;
        }
        o.pivot_x = x;
        o.pivot_y = y;
        break;
    }
    if (none)
        overlay_stack(OVERLAY_POP);
    status_set_text("");
    toolbar_update(0);
    pivot_running = false;
}

// Turns a selection into a floating object. The area is cropped to the temporary design, filled in
// the original if it was cut, then moved to a file of its own and added at the selection's origin.
void obj_from_selection(int cut)
{
    if (!cur_doc.rows || !obj_table_has_room())
        return;
    std::string name = sys_temp_name("area");
    if (name.empty()) {
        file_error_box(nullptr);
        return;
    }
    if (obj_count > 0)
        view_refresh(2);
    // The index that fills the hole left by a cut. Layered designs with a combo table use their
    // empty combination, or 0 if there is none; other designs use 0.
    uint32_t background = 0;
    if (cur_doc.layer_count > 0 && cur_doc.combo_table)
        background = uint32_t(std::max(layer_empty_combo(0), 0));
    int title = cut ? MSG_CUT : MSG_COPY;
    std::vector<StrokePoint> buffer(size_t(outline_capacity) + 1);
    StrokePoint *pts = buffer.data();
    StrokePoint *traced = nullptr;
    int x = 0, y = 0, n = 0, rc = -1;
    switch (selection_kind(cut)) {
    case 0:
        rc = crop_to_selection_rect(msg_text(title), &x, &y, pts, &n);
        if (rc == 0) {
            // The rectangle's four corners.
            StrokePoint a = pts[0], b = pts[1];
            pts[0] = StrokePoint{a.x, a.y, 0, 0};
            pts[1] = StrokePoint{b.x, a.y, 0, 0};
            pts[2] = StrokePoint{b.x, b.y, 0, 0};
            pts[3] = StrokePoint{a.x, b.y, 0, 0};
            n = 4;
        }
        break;
    case 1:
        rc = load_outline_points(title, &x, &y, pts, &n);
        break;
    default:
        // This outline is a separate allocation that pts merely borrows. It must live until
        // poly_fill has used it and is freed after that.
        traced = outline_bounds(title, &x, &y, &rc, &n);
        pts = traced;
        break;
    }
    if (rc != 0) {
        unlink(name.c_str());
        // If the selection was dropped without a new command, the visible objects are drawn again,
        // because the refresh above had cleared the view.
        if (XwCurrentEvent.type != EV_APP_COMMAND && obj_count > 0) {
            for (int k = 0; k < obj_count; k++)
                if (!obj_table[k].obj.hidden)
                    obj_draw(k);
            overlay_stack(OVERLAY_FLUSH_LEVEL);
            lut_redraw(0);
            obj_draw_outlines();
        } else if (!obj_keeps_floating(command_get())) {
            // Another command was chosen meanwhile: the objects leave with this one.
            obj_hide_all();
            obj_select(-1);
        }
        return;
    }
    // The fill follows the crop, so the pixels are already in the temporary design when they are
    // overwritten. It forms one undo step of its own.
    if (cut) {
        undo_begin_step(UNDO_SEGMENTS);
        paint_set_fill_index(background);
        poly_fill(msg_text(title), pts, n, 0, paint_fill_span);
        undo_close_step();
    }
    delete[] traced;
    command_set(CMD_OBJECT_TOOL, 0);
    // The temporary design path is shared by later crops, so the object's data moves to the name
    // reserved for it at the start.
    if (rename(xf_temp_design_path(), name.c_str()) != 0) {
        file_error_box(nullptr);
        unlink(name.c_str());
        return;
    }
    obj_add_from_file(name.c_str(), x, y, 1, 0);
}

// Shows an error box for a failed merge and passes the result on unchanged. 0 and 3000 bring up no
// box; another positive value is an error number and is put in errno, where file_error_box looks
// for it.
int obj_merge_report(int result)
{
    app_trace("merged %d", result);
    if (result != 0 && result != 3000) {
        if (result > 0)
            errno = result; // -1: the object file did not open, errno tells why
        file_error_box(nullptr);
    }
    return result;
}
