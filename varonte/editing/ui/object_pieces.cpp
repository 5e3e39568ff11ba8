// The interactive geometric tools of the current object: rotation by dragging about the
// pivot, resizing or tiling by a box, distortion by the four corners. Each shows its
// result from the object's preview through the scratch record and applies it with
// Space or the middle button.
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "libs/xw/xw_track.h"
#include "varonte/document/doc.h"
#include "varonte/document/file.h"
#include "varonte/editing/geom.h"
#include "varonte/editing/object.h"
#include "varonte/editing/object_view.h"
#include "varonte/editing/poly.h"
#include "varonte/editing/stroke_point.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/input.h"
#include "varonte/shell/menus.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view.h"
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

namespace {


// Gives null when obj_current is outside the table, so callers test the result before using it.
// The tools fetch it before begin() but dereference it only once begin() has succeeded.
Document *current() { return obj_current >= 0 && obj_current < obj_count ? &obj_table[obj_current] : nullptr; }

// The scratch record: a shallow copy of the current object, never freed through.
Document *scratch;
// Flat x, y pairs. piece_draw_repeated adds the object's position and the offset of each repeat,
// so a point here must not already contain the position.
std::vector<int32_t> scratch_outline; // transformed outline (x, y), relative to the object
std::vector<int32_t> scratch_rows;    // the previewed result
std::vector<int32_t> scratch_edge;    // the result's outline, relative to its box: its soft edge
int shown_x, shown_y;                 // where the result was shown
bool shown;

// Opens a session for one of the tools. A tool that gets false returns at once without finish(),
// because the interface lock is taken only after the last check that can fail.
bool begin()
{
    Document *o = current();
    if (!o || obj_load_preview() != 0)
        return false;
    scratch = obj_new_slot();
    if (!scratch || scratch == o)
        return false;
    *scratch = *o;
    scratch_outline.clear();
    scratch_rows.clear();
    shown = false;
    ui_lock(10);
    overlay_brush_cursor(1024, 0, 0, 0);
    return true;
}

// Closes what begin() opened, on both the applying and the cancelling path. The preview is taken
// out of the drawing before the scratch record is emptied, as that record borrows its outline from
// scratch_edge. Assigning an empty Document drops the pointers shared with the current object
// without releasing what they point to.
void finish()
{
    overlay_brush_cursor(2048, 0, 0, 0);
    ui_lock(11);
    status_set_text("");
    obj_draw_with_buffer(nullptr, nullptr);
    obj_view_refresh();
    if (scratch)
        *scratch = Document{};
    scratch = nullptr;
}

// The way out when nothing was applied: cancelled, no change made, or the operation reported an
// error.
void redraw_object()
{
    Document *o = current();
    if (o && obj_draw_preview(o->obj.pos_x, o->obj.pos_y))
        obj_show_preview(1);
    obj_draw_outlines();
}

// Reads the global current event, so it must be called while the event of interest is still the
// latest one. The result is in image coordinates, like the positions and boxes it is compared
// with.
void pointer(int *x, int *y)
{
    *x = XwCurrentEvent.x, *y = XwCurrentEvent.y;
    view_to_image_nowrap(x, y);
}

void polygon(const std::vector<int32_t> &pts, int dx, int dy, int style)
{
    // Two integers make one point, so the list must hold complete pairs.
    std::vector<StrokePoint> p(pts.size() / 2);
    for (size_t k = 0; k < p.size(); k++)
        p[k] = {pts[2 * k] + dx, pts[2 * k + 1] + dy, 0, 0};
    overlay_polygon(p.data(), int(p.size()), style);
}

// A preview buffer of n cells, all `fill`. Without the memory the preview ends with a
// message and the tool goes on without it.
bool rows_ready(size_t n, int32_t fill)
{
    // assign sets every cell, including those left from an earlier preview, so callers may write
    // only the cells they have a source for.
    try {
        scratch_rows.assign(n, fill);
        return true;
    } catch (const std::bad_alloc &) {
        scratch_rows = {};
        obj_draw_with_buffer(nullptr, nullptr);
        // Set after the drawing call, so nothing done there can replace the value before the error
        // box is shown.
        errno = ENOMEM;
        file_error_box(nullptr);
        return false;
    }
}

// The object's outline, or its box.
std::vector<int32_t> outline_or_box(const Document *o)
{
    // outline_count counts points, so the array holds twice as many integers. Fewer than three
    // points enclose no area, and the box is used instead, closed by repeating its first corner.
    if (o->outline && o->outline_count >= 3)
        return {o->outline, o->outline + 2 * o->outline_count};
    return {0, 0, o->width, 0, o->width, o->height, 0, o->height, 0, 0};
}

// Draws the result into the canvas through the scratch record with its box at (x, y): the
// w x h cells of scratch_rows from cell (u, v) of the box, with the outline in
// scratch_edge (none when empty).
void show_rows(int x, int y, int u, int v, int w, int h)
{
    // A buffer smaller than w x h would be read past its end by the drawing, so such a call is
    // dropped and the previous result position stays.
    if (!scratch || w < 1 || h < 1 || scratch_rows.size() < size_t(w) * size_t(h))
        return;
    const int z = obj_preview.zoom;
    // Borrowed from the vector's storage and stale once scratch_edge is reallocated, which is why
    // it is set again on each show. Six integers are the three points an outline needs.
    scratch->outline = scratch_edge.size() >= 6 ? scratch_edge.data() : nullptr;
    // The count field is 16 bits wide, so a longer outline is cut at INT16_MAX points rather than
    // wrapping to a negative count.
    scratch->outline_count = int16_t(scratch->outline ? std::min<size_t>(scratch_edge.size() / 2, INT16_MAX) : 0);
    scratch->obj.pos_x = x, scratch->obj.pos_y = y;
    // The skip is in image pixels while u and v count preview cells: at zoom 2, starting at cell 5
    // skips 10 pixels.
    scratch->obj.preview_skip_x = u * z, scratch->obj.preview_skip_y = v * z;
    scratch->obj.preview_w = w, scratch->obj.preview_h = h;
    obj_draw_with_buffer(scratch, scratch_rows.data());
    // Keeps the position of the whole result box, not of its visible part. piece_draw_repeated
    // moves the scratch record back to the object, so the tool could not read the position from
    // there.
    shown_x = x, shown_y = y, shown = true;
}

// The cells of a result of w x h cells with its box at (x, y) that the canvas shows, the
// buffer made for them (filled with fill). False when nothing is to be shown (the old
// preview is taken away).
bool visible_rows(int x, int y, int64_t w, int64_t h, int32_t fill, PreviewCells *c)
{
    // The cell ranges are half open: u from 10 to 50 and v from 0 to 30 make a buffer of 40 x 30 =
    // 1200 cells. Buffer indexes are therefore taken relative to u0 and v0.
    if (!obj_visible_cells(x, y, w, h, c)) {
        obj_draw_with_buffer(nullptr, nullptr);
        return false;
    }
    return rows_ready(size_t(c->u1 - c->u0) * size_t(c->v1 - c->v0), fill);
}

} // namespace

// The box already holds image coordinates, so x and y are only the offset of a repeat copy. A null
// box draws nothing, which the rotation and distortion tools rely on.
void piece_draw_box(int x, int y, const PieceBox *box)
{
    if (!box)
        return;
    std::vector<int32_t> p = {box->x0, box->y0, box->x1, box->y0, box->x1, box->y1, box->x0, box->y1, box->x0, box->y0};
    polygon(p, x, y, 4);
}

// Refreshes the view before drawing the outlines again, so repeated calls during a drag replace
// the last shape. With on equal to 0, or outside a tool session, only the refresh happens.
void piece_draw_repeated(int on, const PieceBox *box)
{
    obj_view_refresh();
    if (!on || !scratch)
        return;
    const Document *o = current();
    // show_rows leaves the scratch record at the result's position, but scratch_outline is
    // relative to the object. Without this reset the outline would be displaced after each
    // preview.
    if (o)
        scratch->obj.pos_x = o->obj.pos_x, scratch->obj.pos_y = o->obj.pos_y;
    if (cur_doc.repeat_mode == 2)
        view_clip_to_image(1);
    for (const ObjOffset &off : obj_repeat_offsets(0)) {
        // The outline needs position plus offset, the box below only the offset, since its
        // coordinates are absolute.
        if (!scratch_outline.empty())
            polygon(scratch_outline, scratch->obj.pos_x + off.x, scratch->obj.pos_y + off.y, 8);
        piece_draw_box(off.x, off.y, box);
    }
    view_clip_to_image(0);
}

// Moves (*x, *y) to the repeat copy closest to the pointer, so that a tool can be used on any
// copy. With *x at 100, offsets 0 and 200 and the pointer at 280 in the same row, the distances
// are 180 and 20, and *x becomes 300. Equal distances keep the earlier offset; with repeats off
// the point is left alone.
void piece_nearest_copy(int px, int py, int *x, int *y)
{
    if (!obj_repeat_on())
        return;
    int best = -1, bx = *x, by = *y;
    for (const ObjOffset &off : obj_repeat_offsets(0)) {
        int d = geom_dist_round(px, py, *x + off.x, *y + off.y);
        if (best < 0 || d < best)
            best = d, bx = *x + off.x, by = *y + off.y;
    }
    *x = bx, *y = by;
}

double piece_safe_angle(const Document *object, double angle)
{
    return object ? piece_safe_angle_at(object->height, object->width, view_zout(), angle) : angle;
}

// ---- rotation -------------------------------------------------------------------------

namespace {

// Turns the outline, or the box, about (cx, cy) and leaves the result in scratch_outline. At a
// quarter turn (s = 1, c = 0) the point (10, 0) from the pivot goes to (0, -10).
// piece_rotate_preview turns the other way for the same sign, so the tool passes it the negated
// angle.
void rotated_outline(const Document *o, int cx, int cy, double t)
{
    std::vector<int32_t> src;
    if (o->outline && o->outline_count >= 3)
        src.assign(o->outline, o->outline + 2 * o->outline_count);
    else
        src = {0, 0, o->width, 0, o->width, o->height, 0, o->height, 0, 0};
    const double s = std::sin(t), c = std::cos(t);
    scratch_outline.resize(src.size());
    for (size_t k = 0; k < src.size(); k += 2) {
        double x = src[k] - cx, y = src[k + 1] - cy;
        scratch_outline[k] = cx + int32_t(s * y + c * x);
        scratch_outline[k + 1] = cy + int32_t(c * y - s * x);
    }
}

} // namespace

void piece_rotate_preview(double t)
{
    // Works backwards: each visible cell of the rotated box is turned back to find its source
    // cell, so the result has no holes.
    Document *o = current();
    const ObjPreview &p = obj_preview;
    if (!o || !scratch || !p.valid)
        return;
    const int z = p.zoom;
    // When the safe angle differs from the one asked for, the object is shown unturned at its own
    // position.
    if (std::fabs(piece_safe_angle(o, t) - t) > 1e-12) {
        scratch_rows = p.rows; // left as it is
        scratch_edge.clear();
        if (o->outline && o->outline_count >= 3)
            scratch_edge.assign(o->outline, o->outline + 2 * o->outline_count);
        show_rows(o->obj.pos_x, o->obj.pos_y, 0, 0, p.w, p.h);
        return;
    }
    const double c = std::cos(t), s = std::sin(t);
    // Corners rotated (truncated), the new buffer their bounding box.
    const double cx[4] = {0, double(p.w), double(p.w), 0}, cy[4] = {0, 0, double(p.h), double(p.h)};
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (int k = 0; k < 4; k++) {
        // In cells, not pixels. For a preview of 100 x 50 with c = 0.8 and s = 0.6 the corners are
        // (0, 0), (80, 60), (50, 100) and (-30, 40). That gives x0 = -30, y0 = 0 and a box of 110
        // x 100.
        int X = int(cx[k] * c - cy[k] * s), Y = int(cx[k] * s + cy[k] * c);
        x0 = std::min(x0, X), x1 = std::max(x1, X), y0 = std::min(y0, Y), y1 = std::max(y1, Y);
    }
    const int64_t nw = std::max(x1 - x0, 1), nh = std::max(y1 - y0, 1);
    // The outline turned as the rotation turns it, in the rotated box.
    scratch_edge = outline_or_box(o);
    for (size_t k = 0; k < scratch_edge.size(); k += 2) {
        const double x = scratch_edge[k], y = scratch_edge[k + 1];
        // The outline is in image pixels and x0 in cells, hence the factor z before subtracting.
        scratch_edge[k] = int32_t(x * c - y * s - double(x0) * z);
        scratch_edge[k + 1] = int32_t(y * c + x * s - double(y0) * z);
    }
    int64_t px, py;
    // A pivot of (0, 0) stands for no pivot: the new box is centred on the old one. A width of 100
    // growing to 140 moves the left edge 20 to the left.
    if (o->pivot_x == 0 && o->pivot_y == 0) {
        px = o->obj.pos_x - (z * nw - o->width) / 2, py = o->obj.pos_y - (z * nh - o->height) / 2;
    } else {
        // Finds where the pivot lands inside the rotated box and places the box so that this point
        // stays still in the image. With c = 0.8, s = 0.6, x0 = -30, y0 = 0, zoom 1 and pivot (50,
        // 25), it lands at (55, 50), so the box moves by (-5, -25).
        double rx = o->pivot_x * c - o->pivot_y * s - x0 * z, ry = o->pivot_x * s + o->pivot_y * c - y0 * z;
        px = o->obj.pos_x + o->pivot_x - int64_t(rx), py = o->obj.pos_y + o->pivot_y - int64_t(ry);
    }
    // Only the cells the canvas shows: the whole rotated box of a long object is far
    // larger than the view.
    PreviewCells vc;
    // Cells whose source lies outside the object are skipped below and keep this fill value.
    if (!visible_rows(int(px), int(py), nw, nh, int32_t(obj_fill_value(o)), &vc))
        return;
    const int w = vc.u1 - vc.u0;
    for (int v = vc.v0; v < vc.v1; v++)
        for (int u = vc.u0; u < vc.u1; u++) {
            // x0 and y0 lead back to coordinates about the preview's origin, and the half samples
            // the middle of the cell.
            double X = u + x0 + 0.5, Y = v + y0 + 0.5;
            // The inverse rotation. floor matters: truncation would turn -0.3 into 0 and smear the
            // first row and column outwards.
            int sx = int(std::floor(X * c + Y * s)), sy = int(std::floor(-X * s + Y * c));
            if (sx >= 0 && sy >= 0 && sx < p.w && sy < p.h)
                scratch_rows[size_t(v - vc.v0) * w + size_t(u - vc.u0)] = p.rows[size_t(sy) * p.w + sx];
        }
    show_rows(int(px), int(py), vc.u0, vc.v0, w, vc.v1 - vc.v0);
}

// A drag turns only the outline; the pixels are previewed at each release. angle follows the
// pointer, while stored holds the released value that is previewed and applied.
void piece_rotate_tool()
{
    Document *o = current();
    if (!begin())
        return;
    int cx = o->pivot_x, cy = o->pivot_y;
    if (!cx && !cy)
        cx = o->width / 2, cy = o->height / 2;
    double angle = piece_safe_angle(o, 0), stored = 0; // stored at each release
    rotated_outline(o, cx, cy, -angle);
    piece_draw_repeated(1, nullptr);
    XwSetCursor(ui_state.canvas, 6);
    bool apply = false;
    for (bool open = true; open;) {
        int t = input_next_event();
        switch (t) {
        case EV_MOVE: {
            int px, py, x = o->obj.pos_x + cx, y = o->obj.pos_y + cy;
            pointer(&px, &py);
            piece_nearest_copy(px, py, &x, &y);
            XwSetCursor(ui_state.canvas, geom_dist_round(px, py, x, y) > 80 * view_zout() ? 6 : 7);
            break;
        }
        case EV_SELECT: {
            if (!input_on_canvas()) // a press on another window
                break;
            int px, py, x = o->obj.pos_x + cx, y = o->obj.pos_y + cy;
            pointer(&px, &py);
            piece_nearest_copy(px, py, &x, &y);
            // The direction at the press. Each move adds the change since then to prev, so
            // successive drags accumulate. Pressing at (10, 0) from the pivot and moving to (0,
            // -10) takes atan2 from pi to pi/2, a turn of +pi/2, which matches rotated_outline.
            const double a0 = std::atan2(double(y - py), double(x - px)), prev = angle;
            XwTrackPointer(ui_state.canvas, 7, [&](int type) {
                if (type != EV_MOVE)
                    return true;
                int qx, qy;
                pointer(&qx, &qy);
                angle = piece_safe_angle(o, a0 - std::atan2(double(y - qy), double(x - qx)) + prev);
                // Brings the displayed value around zero: -90 becomes 270 and is shown as -90, and
                // 200 is shown as -160.
                double d = std::fmod(angle * 57.2957795132 + 360, 360);
                if (std::fabs(d) > 180)
                    d -= 360;
                char text[128];
                snprintf(text, sizeof text, "%s: %.2f%c", msg_text(654), d, char(176));
                status_set_text(text);
                rotated_outline(o, cx, cy, angle);
                piece_draw_repeated(1, nullptr);
                return true;
            });
            stored = angle;
            piece_rotate_preview(-stored);
            piece_draw_repeated(1, nullptr);
            break;
        }
        case EV_MIDDLE:
            // A middle press elsewhere is ignored and the tool stays open.
            if (!input_on_canvas())
                break;
            [[fallthrough]];
        case ' ': apply = true, open = false; break;
        case EV_CANCEL:
        case EV_APP_COMMAND:
        case EV_QUITAPP: open = false; break;
        case EV_APP_SCROLLED:
            // The preview holds only the cells visible when it was made, so scrolling requires it
            // to be built again from the stored angle.
            obj_redraw_all(1);
            piece_rotate_preview(-stored);
            piece_draw_repeated(1, nullptr);
            break;
        default: break;
        }
    }
    const int px = shown_x, py = shown_y;
    const bool moved = shown;
    finish();
    // Turns below a thousandth of a radian count as none: 0.0009 gives 0. An error from obj_rotate
    // falls through to the plain redraw.
    if (apply && int(stored * 1000) != 0 && obj_rotate(-stored) == 0) {
        if (moved) // where the preview showed it
            o->obj.pos_x = px, o->obj.pos_y = py;
        obj_redraw_all(1);
        return;
    }
    redraw_object();
}

// ---- resize and tile ------------------------------------------------------------------

void piece_scale_preview(const PieceBox &b)
{
    Document *o = current();
    const ObjPreview &p = obj_preview;
    PreviewCells c;
    // Width and height are divisors below, so an empty object must stop here.
    if (!o || !scratch || !p.valid || o->width <= 0 || o->height <= 0)
        return;
    const int z = p.zoom;
    // Cells of the result, at least one: a box 250 pixels wide at zoom 4 gives 62. The outline
    // factors use the unrounded pixel size instead.
    const int64_t nw = std::max((b.x1 - b.x0) / z, 1), nh = std::max((b.y1 - b.y0) / z, 1);
    // The outline scaled as resizing scales it.
    const double fx = double(b.x1 - b.x0) / o->width, fy = double(b.y1 - b.y0) / o->height;
    scratch_edge = outline_or_box(o);
    for (size_t k = 0; k < scratch_edge.size(); k += 2)
        scratch_edge[k] = int32_t(fx * scratch_edge[k]), scratch_edge[k + 1] = int32_t(fy * scratch_edge[k + 1]);
    if (!visible_rows(b.x0, b.y0, nw, nh, 0, &c))
        return;
    const int w = c.u1 - c.u0;
    // Nearest cell by proportion: with 100 source cells and 250 result cells, u = 249 reads column
    // 99. The 64-bit product keeps large boxes from overflowing. Every visible cell is written, so
    // the fill of 0 does not show.
    for (int v = c.v0; v < c.v1; v++)
        for (int u = c.u0; u < c.u1; u++)
            scratch_rows[size_t(v - c.v0) * w + size_t(u - c.u0)] =
                p.rows[size_t(v * int64_t(p.h) / nh) * p.w + size_t(u * int64_t(p.w) / nw)];
    show_rows(b.x0, b.y0, c.u0, c.v0, w, c.v1 - c.v0);
}

void piece_tile_preview(const PieceBox &b)
{
    Document *o = current();
    const ObjPreview &p = obj_preview;
    PreviewCells c;
    // The width may fall short by less than one cell: 1001 pixels at zoom 4 need 250 cells.
    if (!o || !scratch || !p.valid || p.skip_x || p.skip_y || p.w * p.zoom < o->width - p.zoom + 1)
        return; // the preview does not hold the whole object
    const int z = p.zoom;
    const int64_t nw = std::max((b.x1 - b.x0) / z, 1), nh = std::max((b.y1 - b.y0) / z, 1);
    // Tiling gives an outlined object its new box as outline.
    scratch_edge.clear();
    if (o->outline && o->outline_count > 0)
        scratch_edge = {0, 0, b.x1 - b.x0, 0, b.x1 - b.x0, b.y1 - b.y0, 0, b.y1 - b.y0, 0, 0};
    // The sideways shift from one row of tiles to the next: a width of 100 and a step of 75 shift
    // by 25 cells at zoom 1. A step of 0 or of the full width gives no shift. drop is the same for
    // columns.
    const int64_t brick = floor_mod(int64_t(o->width) - o->step_x, o->width) / z;
    const int64_t drop = floor_mod(int64_t(o->height) - o->step_y, o->height) / z;
    if (!visible_rows(b.x0, b.y0, nw, nh, 0, &c))
        return;
    const int w = c.u1 - c.u0;
    // Row y is made of pieces: the first takes the source row from column v on, every
    // further piece a whole source row, each further row of tiles dropped by `drop`.
    for (int y = c.v0; y < c.v1; y++) {
        // With 100 cells per tile and a brick of 25, the second row of tiles has v = 25. Its first
        // piece covers cells 0 to 74 from source columns 25 to 99.
        const int64_t v = floor_mod(brick * (y / p.h), p.w), first_end = p.w - v;
        for (int64_t s = c.u0; s < c.u1;) {
            // Finds the start of the piece holding s by arithmetic, since the visible range may
            // begin in mid-piece. Continuing the example, s = 180 gives start 175 and col 5, and
            // start / p.w = 1 applies one drop. The copy ends at the piece or at the visible edge,
            // whichever comes first.
            const int64_t start = s < first_end ? 0 : first_end + (s - first_end) / p.w * p.w;
            const int64_t col = (start == 0 ? v : 0) + s - start, n = std::min(p.w - col, c.u1 - s);
            const int64_t r = floor_mod(y + drop * (start / p.w), p.h);
            std::copy_n(&p.rows[size_t(r * p.w + col)], n, &scratch_rows[size_t(y - c.v0) * w + size_t(s - c.u0)]);
            s += n;
        }
    }
    show_rows(b.x0, b.y0, c.u0, c.v0, w, c.v1 - c.v0);
}

// Resizes when tile is 0 and tiles otherwise; both share the box, its handles and the event loop.
// The object is unchanged until the loop has ended, so W, H and its position remain the reference
// throughout.
void piece_move_tool(int tile)
{
    Document *o = current();
    if (!begin())
        return;
    const int z = view_zout(), min = 16 * z, W = o->width, H = o->height;
    PieceBox box{o->obj.pos_x, o->obj.pos_y, o->obj.pos_x + W, o->obj.pos_y + H};
    // The untouched outline. Scaling from it at each move keeps rounding from piling up. It stays
    // empty when tiling, and then only the box is drawn.
    std::vector<int32_t> outline0;
    if (!tile && o->outline && o->outline_count >= 3)
        outline0.assign(o->outline, o->outline + 2 * o->outline_count);
    auto scale_outline = [&]() {
        scratch_outline.resize(outline0.size());
        for (size_t k = 0; k < outline0.size(); k += 2) {
            // Scaled inside the box, then made relative to the object's unchanged position. With W
            // = 100, the object at 60 and the box from 40 to 240, point 30 gives 60 - 20 = 40,
            // drawn at 100.
            scratch_outline[k] = int32_t(int64_t(outline0[k]) * (box.x1 - box.x0) / W) + box.x0 - o->obj.pos_x;
            scratch_outline[k + 1] = int32_t(int64_t(outline0[k + 1]) * (box.y1 - box.y0) / H) + box.y0 - o->obj.pos_y;
        }
    };
    // Box drawn relative to the origin of the grid (the offsets add the repeat copies).
    auto draw = [&]() { piece_draw_repeated(1, &box); };
    draw();
    int bits = 0;
    bool apply = false;
    for (bool open = true; open;) {
        int t = input_next_event();
        switch (t) {
        case EV_MOVE: {
            // The nearest copy is chosen by the box's centre; the whole box is then shifted there
            // for the handle test, while box itself keeps its place.
            int px, py, cx = (box.x0 + box.x1) / 2, cy = (box.y0 + box.y1) / 2, nx = cx, ny = cy;
            pointer(&px, &py);
            piece_nearest_copy(px, py, &nx, &ny);
            PieceBox b{box.x0 + nx - cx, box.y0 + ny - cy, box.x1 + nx - cx, box.y1 + ny - cy};
            bits = piece_handle_bits(b, px, py, 16 * z);
            XwSetCursor(ui_state.canvas, piece_cursor_for_bits(bits));
            break;
        }
        case EV_SELECT: {
            // Zero bits mean that the last move found no handle, so there is nothing to drag.
            if (!bits || !input_on_canvas())
                break;
            int sx, sy;
            pointer(&sx, &sy);
            // Each move is computed from the box at the press and the total pointer travel, so
            // limits reached on the way do not distort later positions.
            const PieceBox start = box;
            XwTrackPointer(ui_state.canvas, piece_cursor_for_bits(bits), [&](int type) {
                if (type != EV_MOVE)
                    return true;
                int px, py;
                pointer(&px, &py);
                box = piece_drag_box(start, bits, px - sx, py - sy, min, (XwCurrentEvent.state & ST_SHIFT) != 0, W, H,
                                     px, py);
                if (!outline0.empty())
                    scale_outline();
                draw();
                return true;
            });
            tile ? piece_tile_preview(box) : piece_scale_preview(box);
            draw();
            break;
        }
        case EV_MIDDLE:
            if (!input_on_canvas())
                break;
            [[fallthrough]];
        case ' ':
            // A box without area cannot be applied; the tool stays open for another drag.
            if (box.x1 > box.x0 && box.y1 > box.y0)
                apply = true, open = false;
            break;
        case EV_CANCEL:
        case EV_APP_COMMAND:
        case EV_QUITAPP: open = false; break;
        case EV_APP_SCROLLED:
            obj_redraw_all(1);
            tile ? piece_tile_preview(box) : piece_scale_preview(box);
            draw();
            break;
        default: break;
        }
    }
    finish();
    const int bw = box.x1 - box.x0, bh = box.y1 - box.y0;
    // An unchanged size applies nothing, and the object keeps its old position too.
    if (apply && (bw != W || bh != H)) {
        // The same complements of the steps as in piece_tile_preview, but in full pixels, so that
        // the result agrees with the preview. Heights come before widths in both calls.
        int rc = tile ? obj_rewrite_tiled(bh, bw, int(floor_mod(int64_t(H) - o->step_y, H)),
                                          int(floor_mod(int64_t(W) - o->step_x, W)), 0)
                      : obj_resize(bh, bw);
        if (rc == 0) {
            o->obj.pos_x = box.x0, o->obj.pos_y = box.y0; // where the preview showed it
            obj_redraw_all(1);
            return;
        }
    }
    redraw_object();
}

// ---- distortion -----------------------------------------------------------------------

void piece_distort_preview(const int32_t corners[8])
{
    Document *o = current();
    const ObjPreview &p = obj_preview;
    PreviewCells c;
    if (!o || !scratch || !p.valid || !piece_corners_usable(corners))
        return;
    const int z = p.zoom;
    int32_t x0 = std::min({corners[0], corners[2], corners[4], corners[6]});
    int32_t y0 = std::min({corners[1], corners[3], corners[5], corners[7]});
    int32_t x1 = std::max({corners[0], corners[2], corners[4], corners[6]});
    int32_t y1 = std::max({corners[1], corners[3], corners[5], corners[7]});
    // Widened before subtracting, as the difference of two far corners may not fit in 32 bits.
    const int64_t nw = std::max((int64_t(x1) - x0) / z, int64_t(1)), nh = std::max((int64_t(y1) - y0) / z, int64_t(1));
    // The result's outline: the four corners in its box.
    scratch_edge = {corners[0] - x0, corners[1] - y0, corners[2] - x0, corners[3] - y0, corners[4] - x0,
                    corners[5] - y0, corners[6] - x0, corners[7] - y0, corners[0] - x0, corners[1] - y0};
    double X[4], Y[4], U[4], V[4], k[8];
    const double sx[4] = {0, double(p.w - 1), double(p.w - 1), 0}, sy[4] = {0, 0, double(p.h - 1), double(p.h - 1)};
    // Pairs each corner of the result, in cells of its box, with the matching corner cell of the
    // preview. Both lists must keep the same order, or the picture would be folded.
    for (int i = 0; i < 4; i++)
        U[i] = double(corners[2 * i] - x0) / z, V[i] = double(corners[2 * i + 1] - y0) / z, X[i] = sx[i], Y[i] = sy[i];
    // If the solver leaves the coefficients unset, they remain NaN and the range test below
    // rejects every cell.
    std::fill_n(k, 8, std::nan(""));
    geom_bilinear_coeffs(X, Y, U, V, k);
    if (!visible_rows(x0, y0, nw, nh, int32_t(obj_fill_value(o)), &c))
        return;
    const int w = c.u1 - c.u0;
    for (int v = c.v0; v < c.v1; v++)
        for (int u = c.u0; u < c.u1; u++) {
            double a = k[0] * u + k[1] * v + k[2] * u * v + k[3], b = k[4] * u + k[5] * v + k[6] * u * v + k[7];
            // Written as a negated conjunction because comparisons with NaN are false. It must
            // precede the casts, as converting NaN or a huge value to int is undefined. Values
            // between -1 and 0 pass and truncate to 0.
            if (!(a > -1 && b > -1 && a < p.w && b < p.h))
                continue;
            int su = int(a), sv = int(b);
            if (su >= 0 && sv >= 0 && su < p.w && sv < p.h)
                scratch_rows[size_t(v - c.v0) * w + size_t(u - c.u0)] = p.rows[size_t(sv) * p.w + su];
        }
    show_rows(x0, y0, c.u0, c.v0, w, c.v1 - c.v0);
}

// Drags one corner at a time. The corners are kept in image coordinates, and only the dragged
// outline changes until the release builds the pixel preview.
void piece_distort_tool()
{
    Document *o = current();
    if (!begin())
        return;
    const int W = o->width, H = o->height;
    // Corners in order around the box from the object's position, the order piece_distort_preview
    // pairs with the source.
    int32_t c[8] = {o->obj.pos_x, o->obj.pos_y, o->obj.pos_x + W, o->obj.pos_y,
                    o->obj.pos_x + W, o->obj.pos_y + H, o->obj.pos_x, o->obj.pos_y + H};
    auto outline = [&]() {
        // The first corner is repeated to close the polygon, then the position is taken off
        // because piece_draw_repeated adds it again.
        scratch_outline.assign({c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[0], c[1]});
        for (size_t k = 0; k < scratch_outline.size(); k += 2)
            scratch_outline[k] -= o->obj.pos_x, scratch_outline[k + 1] -= o->obj.pos_y;
    };
    outline();
    piece_draw_repeated(1, nullptr);
    int chosen = 0;
    bool apply = false, changed = false;
    for (bool open = true; open;) {
        int t = input_next_event();
        switch (t) {
        case EV_MOVE: {
            StrokePoint pts[4];
            for (int k = 0; k < 4; k++)
                pts[k] = {c[2 * k], c[2 * k + 1], 0, 0};
            int bx, by, bw, bh;
            poly_bounds(pts, 4, &bx, &by, &bw, &bh);
            // The centre of the corners' bounding box selects the repeat copy; each corner is
            // measured with that copy's shift.
            int px, py, mx = bx + bw / 2, my = by + bh / 2, nx = mx, ny = my;
            pointer(&px, &py);
            piece_nearest_copy(px, py, &nx, &ny);
            int best = 1000000;
            for (int k = 0; k < 4; k++) {
                int d = geom_dist_round(px, py, c[2 * k] + nx - mx, c[2 * k + 1] + ny - my);
                // The nearest corner stays chosen for the next press, whatever its distance up to
                // the starting limit.
                if (d < best)
                    best = d, chosen = k;
            }
            break;
        }
        case EV_SELECT: {
            if (!input_on_canvas())
                break;
            int sx, sy;
            pointer(&sx, &sy);
            const int32_t x0 = c[2 * chosen], y0 = c[2 * chosen + 1];
            XwTrackPointer(ui_state.canvas, 0, [&](int type) {
                if (type != EV_MOVE)
                    return true;
                int px, py;
                pointer(&px, &py);
                // Moves the corner by the pointer's travel since the press, so it does not jump to
                // the pointer when grabbed from a distance.
                c[2 * chosen] = x0 + px - sx, c[2 * chosen + 1] = y0 + py - sy;
                outline();
                piece_draw_repeated(1, nullptr);
                return true;
            });
            // Set after any drag, even one that ends where it began. Without a drag, Space leaves
            // the object as it was.
            changed = true;
            piece_distort_preview(c);
            piece_draw_repeated(1, nullptr);
            break;
        }
        case EV_MIDDLE:
            if (!input_on_canvas())
                break;
            [[fallthrough]];
        case ' ': apply = true, open = false; break;
        case EV_CANCEL:
        case EV_APP_COMMAND:
        case EV_QUITAPP: open = false; break;
        case EV_APP_SCROLLED:
            obj_redraw_all(1);
            piece_distort_preview(c);
            piece_draw_repeated(1, nullptr);
            break;
        default: break;
        }
    }
    finish();
    if (apply && changed) {
        // The corners must be stored before the call, which takes no arguments. A nonzero result
        // falls through to the plain redraw.
        std::copy_n(c, 8, piece_corners);
        if (piece_distort_apply() == 0) {
            obj_redraw_all(1);
            return;
        }
    }
    redraw_object();
}
