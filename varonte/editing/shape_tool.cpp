/*
 * Runs the interactive loops of the line, rectangle, polygon, arc, circle, ellipse and spline
 * tools. Each round reads the sub-mode again, picks the matching drawing routine and gives it to
 * input_points with the n points fixed so far. The returned event adds points, takes them back,
 * switches the mode or finishes the shape, which the same routine then draws into the document.
 * Every loop stands between begin and end, which push and pop the overlay, and leaves on
 * EV_COMMAND.
 */
#include "varonte/editing/brush.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/stroke_point.h"
#include "varonte/shell/input.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/tools.h"
#include "varonte/shell/view.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/shape.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/editing/trace.h"
#include "varonte/document/doc.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include <algorithm>
#include <vector>

namespace {
enum {
    EV_DONE = 773,
    EV_DRAG = 1029,
    EV_COMMAND = 1030,
    EV_SHAPE_MODE = 1035,
    CURSOR_ERASE = 2048,
    CURSOR_BRUSH = 4096,
    OVERLAY_MARK = 8,
    IN_CLOSED = 0x10,
    IN_FILLED = 0x20,
    IN_MIDDLE_ENDS = 0x10000,
    IN_DRAG = 0x40000,
};

struct Tool {
    int cmd;
    int title;     // message slot
    int menu_id;   // an entry of its sub-mode menu
    int kind;      // status kind
    int submode;   // the default when the menu is missing
    // Filled in by begin; while it is null, submode falls back on the default.
    XwMenuItem *menu;
};

// Needs a matching end, which pops the overlay pushed here. The menu is looked up before the
// status call, which shows its checked item.
void begin(Tool &t, int cursor)
{
    paint_command = t.cmd;
    paint_mode_apply(0);
    t.menu = menu_find_submenu(t.menu_id);
    overlay_stack(OVERLAY_PUSH);
    overlay_brush_cursor(cursor, 0, 0, 0);
    shape_tool_status(msg_text(t.title), t.menu, t.kind);
}

int submode(const Tool &t)
{
    int s = shape_checked_submode(t.menu);
    return s ? s : t.submode;
}

void end()
{
    overlay_brush_cursor(CURSOR_ERASE, 0, 0, 0);
    overlay_stack(OVERLAY_POP);
}

// The shape cursor of the first group of tools: 54 outline, 53 filled.
void shape_cursor(bool box)
{
    overlay_brush_cursor((shape_filled ? 53 : 54) + (box ? 0x180 : 0), 0, 0, 0);
}

// Takes the overlay off while the routine strokes into the document, then pushes it again, because
// the loop and end count on one pushed level.
void draw(InputDrawFn routine, StrokePoint *p, int n, int flags)
{
    overlay_stack(OVERLAY_POP);
    routine(p, n, flags);
    overlay_stack(OVERLAY_PUSH);
}

// Event 777 counts only with Ctrl held; it then switches between filled and outline.
bool ctrl_toggle(int r)
{
    if (r != 777 || !(XwCurrentEvent.state & ST_CTRL))
        return false;
    shape_toggle_filled(7);
    return true;
}

void line_stroke(StrokePoint *p, int n, int flags) { shape_stroke_polyline(p, n, flags); }

// Keypad directions of the line until colour change, by key '1'..'9'.
const int key_dx[10] = {0, -1, 0, 1, -1, 0, 1, -1, 0, 1};
// Read together with key_dx: '7' gives (-1, -1), up and to the left, and '5' gives (0, 0), for
// which no line is drawn.
const int key_dy[10] = {0, 1, 1, 1, 0, 0, 0, -1, -1, -1};
} // namespace

void shape_line_tool()
{
    Tool t{SHAPE_LINE_CMD, 317, 144, STATUS_SHAPE, 145, nullptr};
    begin(t, 1078);
    StrokePoint p[3] = {};
    int n = 0;
    for (;;) {
        int sub = submode(t);
        // These two sub-modes work by keys rather than by clicked points, so they read events
        // directly and never reach input_points.
        if (sub == 147 || sub == 148) {
            int ev = input_next_event();
            if (ev == EV_COMMAND)
                break;
            // The keys draw from the pointer's place on the canvas only.
            if (ev >= '1' && ev <= '9' && input_on_canvas()) {
                int x = XwCurrentEvent.x, y = XwCurrentEvent.y;
                view_to_image(&x, &y);
                overlay_stack(OVERLAY_POP);
                // Sub-mode 148 draws both ways from the pointer, 147 only in the direction of the
                // key.
                shape_line_until_change(x, y, key_dx[ev - '0'], key_dy[ev - '0'], sub == 148);
                overlay_stack(OVERLAY_PUSH);
            } else if (ev == '0' || ev == '.') {
                brush_size_key(ev);
            } else if (ev == EV_MOVE) {
                overlay_stack(OVERLAY_MARK);
                overlay_brush_cursor(CURSOR_BRUSH, 0, 0, 0);
                overlay_stack(OVERLAY_FLUSH);
            } else if (ev == KEY_TAB) {
                shape_next_mode();
            }
            continue;
        }
        int r = input_points(p, n, 0, line_stroke);
        if (r == EV_COMMAND)
            break;
        switch (r) {
        case 771:
            // The new point is already in p[n], so raising n is all it takes to fix it.
            if (++n < 2)
                break;
            draw(line_stroke, p, 2, 0);
            measure_set_points(p[0].x, p[0].y, p[1].x, p[1].y);
            // In 145 the end of a line starts the next one, giving a chain; in 146 p[0] stays,
            // giving a fan; otherwise the next line needs two new clicks.
            if (sub == 145) {
                p[0] = p[1];
                n = 1;
            } else {
                n = sub == 146 ? 1 : 0;
            }
            break;
        case 772: n = 0; break;
        case KEY_TAB:
            shape_next_mode();
            n = 0;
            break;
        default: ctrl_toggle(r); break;
        }
    }
    end();
}

void shape_rect_tool()
{
    Tool t{SHAPE_RECT_CMD, 320, 149, STATUS_FILLED, 149, nullptr};
    begin(t, 1024);
    StrokePoint p[3] = {};
    StrokePoint hist[3] = {};
    int n = 0;
    for (;;) {
        // Set again each round, so that a change of the filled switch shows in the cursor.
        shape_cursor(true);
        int sub = submode(t);
        int flags = shape_filled ? 0x60 : 0;
        int r = input_points(p, n, flags, shape_rect_stroke);
        if (r == EV_COMMAND)
            break;
        const Document &d = cur_doc;
        switch (r) {
        case 771:
            // Without the repeat a corner is held inside the image: at width 100, x = 120 becomes
            // 99. With the repeat it may lie beyond the edge.
            if (!d.repeat_mode && d.width > 0 && d.height > 0) {
                p[n].x = std::clamp(p[n].x, 0, d.width - 1);
                p[n].y = std::clamp(p[n].y, 0, d.height - 1);
            }
            // hist holds the last three clicks apart from p, so the measure runs between the last
            // two clicks even in sub-mode 151, where p[0] stays for several rectangles. The first
            // click fills all three and measures zero.
            if (n == 0) {
                hist[0] = hist[1] = hist[2] = p[0];
            } else {
                hist[0] = hist[1];
                hist[1] = hist[2];
                hist[2] = p[n];
            }
            measure_set_points(hist[1].x, hist[1].y, hist[2].x, hist[2].y);
            if (++n < 2)
                break;
            draw(shape_rect_stroke, p, 2, flags);
            // In 150 the second corner begins the next rectangle; in 151 the first corner is kept.
            if (sub == 150) {
                p[0] = p[1];
                n = 1;
            } else {
                n = sub == 151 ? 1 : 0;
            }
            break;
        case 772: n = 0; break;
        case KEY_TAB:
            shape_next_mode();
            n = 0;
            break;
        default: ctrl_toggle(r); break;
        }
    }
    end();
}

void shape_polygon_tool()
{
    Tool t{SHAPE_POLYGON_CMD, 322, 152, STATUS_FILLED, 154, nullptr};
    begin(t, 1024);
    std::vector<StrokePoint> buf(SHAPE_POLYGON_POINTS);
    StrokePoint *p = buf.data();
    const int last = SHAPE_POLYGON_POINTS - 2; // the routines may write beyond the clicks
    // A stack of the values n had before each click or drag, so that event 772 can take back a
    // whole drag at once.
    std::vector<int> counts;
    bool dragging = false;
    int n = 0;
    for (;;) {
        shape_cursor(false);
        int sub = submode(t);
        if (sub == 307) {
            // One region a click, until another command ends the tool.
            int count = 0, ended = 0;
            StrokePoint *poly = shape_trace_outline_pick(&count, &ended);
            if (!poly) {
                if (ended == EV_COMMAND)
                    break;
                if (ended == KEY_TAB)
                    shape_next_mode();
                continue;
            }
            // The traced points get the current brush size before they are stroked.
            for (int i = 0; i < count; i++)
                poly[i].size = brush_settings.size;
            // The first side of a contour closed on its start runs back to the start point.
            draw(shape_stroke_polyline, poly, count, trace_closed() ? SHAPE_CLOSED : 0);
            // The traced outline belongs to this loop and is freed after drawing.
            delete[] poly;
            continue;
        }
        // These sub-modes need just a centre and a second point; the others collect corners.
        const bool two_click = sub == 152 || sub == 153 || sub == 156 || sub == 157;
        InputDrawFn routine = sub == 152 || sub == 153   ? shape_polygon_draw
                              : sub == 156 || sub == 157 ? shape_star_draw
                              : sub == 155               ? shape_parallelogram
                                                         : line_stroke;
        const int flags = (shape_filled ? SHAPE_FILLED : 0) | SHAPE_CLOSED;
        int in = IN_CLOSED | (shape_filled ? IN_FILLED : 0) | (n >= 2 || two_click ? IN_MIDDLE_ENDS : 0) |
                 (sub == 154 ? IN_DRAG : 0);
        int r = input_points(p, n, in, routine);
        if (r == EV_COMMAND)
            break;
        switch (r) {
        case 771:
            dragging = false;
            // With the buffer full further clicks are ignored, but the shape can still be finished
            // or taken back.
            if (n >= last)
                break;
            counts.push_back(n);
            n++;
            if (two_click && n == 2) {
                draw(routine, p, 2, flags);
                // 153 and 157 keep the centre for the next shape.
                n = sub == 153 || sub == 157 ? 1 : 0;
                counts.clear();
            } else if (sub == 155 && n == 3) {
                draw(routine, p, 3, flags);
                n = 0;
                counts.clear();
            }
            break;
        case EV_DRAG:
            if (sub != 154 || n >= last)
                break;
            // Only the first event of a drag is recorded: if a drag adds 30 points to 3, one 772
            // goes back to 3.
            if (!dragging)
                counts.push_back(n);
            dragging = true;
            n++;
            break;
        case EV_DONE:
            if (two_click) {
                // Steps the number of sides through 3 to 12: 5 becomes 6, and 12 becomes 3 again.
                shape_sides = (shape_sides - 2) % 10 + 3;
            } else if (n >= 1) {
                // The pointer's place in p[n] counts as the last corner, hence n + 1 points.
                draw(routine, p, n + 1, flags);
                n = 0;
                counts.clear();
            }
            break;
        case 772:
            dragging = false;
            // After a finished shape counts is empty, so a centre that was kept is dropped as
            // well.
            n = counts.empty() ? 0 : counts.back();
            if (!counts.empty())
                counts.pop_back();
            break;
        case KEY_TAB:
            shape_next_mode();
            n = 0;
            counts.clear();
            break;
        default: ctrl_toggle(r); break;
        }
    }
    end();
}

void shape_arc_tool()
{
    Tool t{SHAPE_ARC_CMD, 326, 158, STATUS_SHAPE, 160, nullptr};
    begin(t, 1078);
    StrokePoint p[4] = {};
    int n = 0;
    for (;;) {
        int sub = submode(t);
        // Must be set before input_points, as the arc routines read it when they draw.
        shape_arc_submode = sub;
        // In 158 the points are the centre, one end and the other end; in the other sub-modes they
        // are the two ends and a point the arc passes.
        InputDrawFn routine = sub == 158 ? shape_arc_centre : shape_arc3;
        int r = input_points(p, n, 0, routine);
        if (r == EV_COMMAND)
            break;
        switch (r) {
        case 771:
            if (++n < 3)
                break;
            draw(routine, p, 3, 0);
            // Sub-mode 160 keeps the first point as an end of the next arc.
            n = sub == 160 ? 1 : 0;
            break;
        // Takes back one point at a time, unlike the line and rectangle tools, which drop them
        // all.
        case 772: n = std::max(n - 1, 0); break;
        case KEY_TAB:
            shape_next_mode();
            n = 0;
            break;
        default: ctrl_toggle(r); break;
        }
    }
    end();
}

void shape_circle_tool()
{
    Tool t{SHAPE_CIRCLE_CMD, 329, 161, STATUS_FILLED, 161, nullptr};
    begin(t, 1024);
    StrokePoint p[4] = {};
    int n = 0;
    for (;;) {
        shape_cursor(false);
        int sub = submode(t);
        int flags = shape_filled ? 0x60 : 0;
        // 162 takes the ends of a diameter and 163 three points on the rim; the others take the
        // centre and a rim point.
        InputDrawFn routine = sub == 162 ? shape_circle_points : sub == 163 ? shape_circle3 : shape_circle_centre;
        int need = sub == 163 ? 3 : 2;
        int r = input_points(p, n, flags, routine);
        if (r == EV_COMMAND)
            break;
        switch (r) {
        case 771:
            if (++n < need)
                break;
            draw(routine, p, need, flags);
            // 164 keeps the centre, so that circles around the same point can follow.
            n = sub == 164 ? 1 : 0;
            break;
        case 772: n = 0; break;
        case KEY_TAB:
            shape_next_mode();
            n = 0;
            break;
        default: ctrl_toggle(r); break;
        }
    }
    end();
}

void shape_ellipse_tool()
{
    Tool t{SHAPE_ELLIPSE_CMD, 332, 165, STATUS_FILLED, 165, nullptr};
    begin(t, 1024);
    StrokePoint p[4] = {};
    int n = 0;
    for (;;) {
        int sub = submode(t);
        // The box cursor is shown only while the two corners of the box are being set.
        shape_cursor(sub == 165 && n < 2);
        int flags = shape_filled ? 0x60 : 0;
        InputDrawFn routine = sub == 166 ? shape_ellipse_centre : shape_ellipse_draw;
        int r = input_points(p, n, flags, routine);
        if (r == EV_COMMAND)
            break;
        switch (r) {
        case 771:
            // Two points give the box and the third turns the ellipse, so drawing waits for three.
            if (++n < 3)
                break;
            draw(routine, p, 3, flags);
            n = 0;
            break;
        case 772: n = 0; break;
        case KEY_TAB:
            shape_next_mode();
            n = 0;
            break;
        case 777:
            // The ellipse's own toggle leaves the toolbar alone.
            if (XwCurrentEvent.state & ST_CTRL) {
                shape_filled = !shape_filled;
                // Called for its side effect: in paint mode 5 it turns filled on again after the
                // flip.
                shape_fill_mode();
                shape_tool_status(nullptr, nullptr, 0);
            }
            break;
        default: break;
        }
    }
    end();
}

void shape_spline_tool()
{
    Tool t{SHAPE_SPLINE_CMD, 333, 167, STATUS_SPLINE, 167, nullptr};
    begin(t, 1024);
    std::vector<StrokePoint> buf(SHAPE_SPLINE_POINTS);
    StrokePoint *p = buf.data();
    const int last = SHAPE_SPLINE_POINTS - 3; // the routines add two points beyond the pointer
    int n = 0;
    for (;;) {
        shape_cursor(false);
        int sub = submode(t);
        // The spline routines get their kind through this global, so it is set before input_points
        // can call them.
        shape_spline_mode = sub == 308 ? 0 : sub == 168 || sub == 169 ? 1 : sub == 309 ? 3 : 2;
        InputDrawFn routine = sub == 309   ? shape_bspline_quadratic
                              : sub == 169 ? shape_spline_swapped
                                           : shape_spline_points;
        int flags = shape_filled ? SHAPE_FILLED : 0;
        int in = (n >= 2 ? IN_MIDDLE_ENDS : 0) | (shape_filled ? IN_FILLED : 0);
        int r = input_points(p, n, in, routine);
        if (r == EV_COMMAND)
            break;
        switch (r) {
        case 771:
            if (n >= last)
                break;
            n++;
            // Sub-mode 169 draws as soon as it has three points and goes on from the second, so it
            // needs no finishing event.
            if (sub == 169 && n == 3) {
                draw(routine, p, 3, flags);
                p[0] = p[1];
                n = 1;
            }
            break;
        case EV_DONE:
            // With at least one fixed point the pointer's place is added as the last one, and the
            // whole curve is drawn.
            if (sub != 169 && n >= 1) {
                draw(routine, p, n + 1, flags);
                n = 0;
            }
            break;
        // Takes back the last point only; with no points left n stays 0.
        case 772: n = std::max(n - 1, 0); break;
        case KEY_TAB:
            shape_next_mode();
            n = 0;
            break;
        default: ctrl_toggle(r); break;
        }
    }
    end();
}
