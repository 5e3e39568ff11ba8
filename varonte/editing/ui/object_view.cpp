// Floating objects on the canvas: the current object's preview, the drawing of the
// other objects into the backing stores, the outlines, the hit tests and the status line.
#include "libs/base/msg.h"
#include "libs/base/prru.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/document/lut.h"
#include "varonte/document/seg.h"
#include "varonte/editing/brush.h"
#include "varonte/editing/kern.h"
#include "varonte/editing/object.h"
#include "varonte/editing/object_view.h"
#include "varonte/editing/span.h"
#include "varonte/editing/stroke_point.h"
#include "varonte/shell/app.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// A canvas rectangle covering x up to but not including x + w, likewise for y. The default value
// is empty, so functions here answer {} for "nothing drawn", and empty() also accepts negative
// sizes.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
};

// Sizes are clamped to 0 when the rectangles do not meet, but the position is still filled in, so
// test empty() before using the result. {0, 0, 10, 10} with {20, 0, 5, 5} gives {20, 0, 0, 5}.
Rect intersect(Rect a, Rect b)
{
    int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return {x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
}

// Canvas position of a design coordinate, whole zoom-out cells.
int canvas_x(int64_t x) { return int(floor_div(x - ui_state.origin_x, view_zout()) * view_zin()); }
// Floor division keeps cells equally large on both sides of the origin. With origin 10, zoom-out 4
// and zoom-in 1, y = 17 gives 1 and y = 9 gives -1; truncation would put 9 into cell 0.
int canvas_y(int64_t y) { return int(floor_div(y - ui_state.origin_y, view_zout()) * view_zin()); }

// Clipping to the canvas is what lets rectangles derived from this index the canvas-sized buffers
// without further bounds checks.
Rect visible()
{
    Rect r;
    view_visible_extent(&r.x, &r.y, &r.w, &r.h);
    return intersect(r, {0, 0, view_canvas_w, view_canvas_h});
}

size_t canvas_pixels() { return size_t(std::max(view_canvas_w, 0)) * size_t(std::max(view_canvas_h, 0)); }

// Meaningful inside `placed`, the part compose() fills. obj_show_preview copies its pixels from
// there for each repeat copy.
std::vector<uint32_t> composed; // the current object composed, canvas-sized
std::vector<uint32_t> under;    // the design and the other objects, canvas-sized
std::vector<uint32_t> base;     // the design alone, while the view cannot draw it again
// Comparing store 0 with this tells sync_base which pixels the view has drawn since. Code here
// that writes store 0 therefore has to follow up with note_written.
std::vector<uint32_t> written;  // store 0 as the objects left it
std::vector<uint32_t> extra;    // an object that is not in `under`, composed over it
// What `under` was made of: a different print or view count makes it stale.
uint64_t under_print = 0;
// The view_design_serial() value `under` was made at. It stands in for the design cells, which the
// print leaves out.
uint32_t under_serial = 0;
bool under_stale = true;
Rect placed;                    // composed rectangle (canvas)
int placed_ox = 0, placed_oy = 0; // design origin of the copy composed
// `placed` changes with each composition, while this changes when the preview is shown or given
// up. obj_move_to needs both at once to find what the old picture leaves uncovered.
Rect last;                      // the rectangle shown last
int last_ox = 0, last_oy = 0;
Rect scratch_last; // the scratch record's rectangle drawn last
int scratch_ox = 0, scratch_oy = 0;

bool stores_ready() { return view_stores[0] && canvas_pixels() > 0; }

// The design alone: store 0 where the view redrew it since the objects wrote it last,
// else what it held before.
void sync_base()
{
    const size_t n = canvas_pixels();
    const uint32_t *s0 = view_stores[0];
    // On first use or after a change of canvas size there is nothing to compare with, so the whole
    // of store 0 is taken as the design.
    if (base.size() != n || written.size() != n) {
        base.assign(s0, s0 + n);
        written.assign(s0, s0 + n);
        return;
    }
    // A pixel that still equals `written` is the objects' own output, so `base` keeps the design
    // colour remembered from before. If `written` holds 5 and store 0 now holds 9, the view has
    // drawn there and 9 becomes the design colour.
    for (size_t i = 0; i < n; i++)
        if (s0[i] != written[i])
            base[i] = s0[i];
}

// Whether object i is drawn into `under`: every object shown except the current one.
bool in_under(int i) { return i >= 0 && i < obj_count && i != obj_current && !obj_table[i].obj.hidden; }

// One FNV-1a step for each of the eight bytes of v, lowest first. Each step depends on the one
// before, so the order in which values are mixed matters as well as the values.
void print_mix(uint64_t *h, int64_t v)
{
    for (int k = 0; k < 8; k++)
        *h = (*h ^ uint64_t((v >> (8 * k)) & 0xFF)) * 1099511628211ull;
}

// A print of everything `under` depends on besides the design cells: the view's
// geometry, the repeat, the grid, frame and pivot over the design, and each object drawn
// into it.
uint64_t under_print_now()
{
    uint64_t h = 14695981039346656037ull;
    const Document &d = cur_doc;
    for (int64_t v : {int64_t(view_canvas_w), int64_t(view_canvas_h), int64_t(view_zin()), int64_t(view_zout()),
                      int64_t(ui_state.origin_x), int64_t(ui_state.origin_y), int64_t(d.repeat_mode),
                      int64_t(d.step_x), int64_t(d.step_y), int64_t(d.width), int64_t(d.height),
                      int64_t(d.repeat_width), int64_t(d.repeat_height), int64_t(ui_state.repeat_frame_on),
                      int64_t(ui_state.pivot_marker_on), int64_t(d.pivot_x), int64_t(d.pivot_y),
                      int64_t(obj_count), int64_t(obj_current)})
        print_mix(&h, v);
    if (const SelectionRecord *sel = d.selection)
        for (int64_t v : {int64_t(sel->grid_flags), int64_t(sel->grid_origin_x), int64_t(sel->grid_origin_y),
                          int64_t(sel->grid_step_x), int64_t(sel->grid_step_y)})
            print_mix(&h, v);
    // The index is mixed in along with the fields because stacking order affects the picture: two
    // overlapping objects that swap places must give another print.
    for (int i = 0; i < obj_count; i++) {
        if (!in_under(i))
            continue;
        const Document &o = obj_table[i];
        const ObjectFields &f = o.obj;
        // The outline, transparency and display tables enter by address, not by content. A table
        // rewritten in place leaves the print as it was, and under_stale is then the way to force
        // a new composition.
        for (int64_t v : {int64_t(i), int64_t(f.pos_x), int64_t(f.pos_y), int64_t(o.width), int64_t(o.height),
                          int64_t(f.opacity), int64_t(f.density), int64_t(f.soft_edge), int64_t(f.blend_mode),
                          int64_t(f.grain), int64_t(o.outline_count), int64_t(intptr_t(o.outline)),
                          int64_t(intptr_t(f.transparent)), int64_t(intptr_t(f.display))})
            print_mix(&h, v);
        for (const char *c = o.path; *c; c++)
            print_mix(&h, *c);
    }
    return h;
}

Rect compose_file(Document *o, int x, int y, uint32_t *dst, const uint32_t *back);

// The under-store: the design as the view draws it now with every other object over it.
// Made again whenever the design shown, the view or the objects in it changed.
void under_ready()
{
    if (!stores_ready())
        return;
    const size_t n = canvas_pixels();
    const uint64_t print = under_print_now();
    // All four conditions are needed: the flag covers changes announced by a caller, the size a
    // resized canvas, the print the view and the objects, and the serial the design itself.
    if (!under_stale && under.size() == n && print == under_print && view_design_serial() == under_serial)
        return;
    under.resize(n);
    // A nonzero answer means the view could not draw the design into the buffer. The design is
    // then recovered from store 0 by sync_base, which separates it from what the objects wrote
    // there.
    if (view_render_design(under.data()) != 0) {
        sync_base();
        under = base;
    }
    for (int i = 0; i < obj_count; i++) {
        if (!in_under(i))
            continue;
        // Source and background are the same buffer, so each object is composed over those already
        // in it, and a higher index ends up on top.
        Document *o = &obj_table[i];
        for (const ObjOffset &off : obj_repeat_offsets(obj_repeat_on() ? 3 : 0))
            compose_file(o, o->obj.pos_x + off.x, o->obj.pos_y + off.y, under.data(), under.data());
    }
    under_print = print;
    under_serial = view_design_serial();
    under_stale = false;
}

// Notes what the objects left in rect r of store 0.
void note_written(int x, int y, int w, int h)
{
    // Without a copy of the right size there is nothing to keep up to date; sync_base makes one
    // when it is needed. The rectangle is not clipped here, so callers must pass one that lies
    // inside the canvas.
    if (written.size() != canvas_pixels())
        return;
    for (int yy = y; yy < y + h; yy++)
        memcpy(&written[size_t(yy) * view_canvas_w + x], view_stores[0] + size_t(yy) * view_canvas_w + x,
               size_t(w) * 4);
}

// The clamp keeps the level usable as an index into view_stores.
int top_level() { return std::clamp<int>(ui_state.overlay_level, 0, 7); }

// Copies rect r of src into every store 0..top.
void put_all(const uint32_t *src, Rect r)
{
    r = intersect(r, {0, 0, view_canvas_w, view_canvas_h});
    if (r.empty())
        return;
    for (int l = 0; l <= top_level(); l++) {
        uint32_t *s = view_stores[l];
        if (!s)
            continue;
        for (int y = r.y; y < r.y + r.h; y++)
            memcpy(s + size_t(y) * view_canvas_w + r.x, src + size_t(y) * view_canvas_w + r.x, size_t(r.w) * 4);
    }
    // The loop above starts at level 0, so store 0 has just received these pixels and `written`
    // must follow, or sync_base would take object pixels for the design.
    note_written(r.x, r.y, r.w, r.h);
}

// Canvas offsets of every repeat copy of a rectangle composed at design origin (ox, oy).
std::vector<std::pair<int, int>> copy_deltas(int ox, int oy, int early)
{
    std::vector<std::pair<int, int>> out;
    // Each copy's position is converted to the canvas on its own and then subtracted, because
    // rounding depends on where the copy starts. At zoom-out 4 with origin 0, an offset of 5 is
    // one cell from ox = 0 but two cells from ox = 3.
    int cx = canvas_x(ox), cy = canvas_y(oy);
    for (const ObjOffset &o : obj_repeat_offsets(early))
        out.push_back({canvas_x(int64_t(ox) + o.x) - cx, canvas_y(int64_t(oy) + o.y) - cy});
    // With the repeat off, the result is exactly one zero delta, so callers can loop over it in
    // both cases.
    if (!obj_repeat_on())
        out.assign(1, {0, 0});
    return out;
}

uint32_t index_mask()
{
    const SegmentFormat *f = seg_format_current ? seg_format_current : seg_format(cur_doc.index_bits, 0);
    return f ? f->index_mask : 0xFFFFFF;
}

uint32_t display_of(const Document *o, uint32_t design, uint32_t colour, int strength)
{
    // The selected pixel operation, when there is one, gets both the design colour and the
    // strength. The fallback is the object's own display table, which ignores both, and an index
    // beyond that table shows as 0.
    if (obj_ops.rgb)
        return obj_ops.rgb(o, design, colour, strength) & 0xFFFFFF;
    if (o->obj.display && int64_t(colour) < o->colours)
        return o->obj.display[colour] & 0xFFFFFF;
    return 0;
}

// Composes ph sampled rows of pw values (row(i) gives row i) whose cell (0, 0) lies at
// canvas (cx0, cy0), clipped to clip, into dst; pixels not drawn come from back.
// (ex, ey): the first sample's place in the soft-edge lines. Answers the drawn rectangle.
Rect compose(const Document *o, int pw, int ph, const std::function<const int32_t *(int)> &row, int cx0, int cy0,
             Rect clip, uint32_t *dst, const uint32_t *back, int ex, int ey)
{
    const int zi = view_zin(), z = view_zout(), W = view_canvas_w;
    // Everything drawn is confined to this rectangle, so clip must lie inside the canvas. The
    // buffers are indexed without further checks.
    Rect r = intersect({cx0, cy0, pw * zi, ph * zi}, clip);
    if (r.empty() || !o)
        return {};
    // The first cell is rounded down and the end rounded up, so cells cut by the clip edge are
    // included. With zi = 4, cx0 = -8, r.x = 0 and r.w = 10, j0 is 2 and j1 is 5: the last cell
    // covers 8 to 11 and is cut at 10.
    int j0 = (r.x - cx0) / zi, j1 = (r.x + r.w - cx0 + zi - 1) / zi;
    int i0 = (r.y - cy0) / zi, i1 = (r.y + r.h - cy0 + zi - 1) / zi;
    // This has to come before the cell loop, since display_of goes through obj_ops.
    obj_select_pixel_ops(o);
    const int n = j1 - j0;
    const bool dense = o->obj.density != 255;
    if (dense) {
        paint_lines_init(n);
        // The fixed seed makes the random density pattern repeatable. Without it, composing the
        // same view twice would give a different grain each time.
        sys_srandom(1);
    }
    std::vector<StrokePoint> pts;
    // A soft edge needs an outline that encloses an area. With fewer than three points pts stays
    // empty and the plain opacity is the strength everywhere.
    if (o->obj.soft_edge && o->outline && o->outline_count >= 3) {
        for (int k = 0; k < o->outline_count; k++)
            pts.push_back({o->outline[2 * k], o->outline[2 * k + 1], 0, 0});
        // The line covers every column composed: a geometric tool's preview may be wider
        // than the object.
        paint_soft_edge_init(pts.data(), int(pts.size()), z, 0, 0, ex + pw + 1, o->obj.soft_edge, o->obj.opacity);
    }
    const uint32_t mask = index_mask();
    // The number of values the object's index width can hold, 256 for 8 bits. A width outside 1 to
    // 25 gives 0, which fails the test below for each cell, so nothing is drawn.
    const uint32_t colours = o->index_bits > 0 && o->index_bits <= 25 ? 1u << o->index_bits : 0;
    for (int i = i0; i < i1; i++) {
        const uint8_t *dl = nullptr;
        if (dense) {
            paint_lines_rotate();
            // Grain is divided by the zoom-out to keep its size relative to the design: a grain of
            // 8 at zoom-out 4 is passed as 2.
            density_random(o->obj.density, o->obj.grain / z);
            dl = paint_lines[0];
        }
        const uint8_t *sl = pts.empty() ? nullptr : paint_soft_edge_line(ey + i);
        const int32_t *src = row(i);
        for (int j = j0; j < j1; j++) {
            int x0 = std::max(cx0 + j * zi, r.x), x1 = std::min(cx0 + (j + 1) * zi, r.x + r.w);
            int y0 = std::max(cy0 + i * zi, r.y), y1 = std::min(cy0 + (i + 1) * zi, r.y + r.h);
            // j counts from the first sample held, while the soft-edge line counts from the
            // object's left edge, and ex bridges the two. The density line starts at the first
            // visible column instead, hence j - j0 below.
            int strength = sl ? sl[ex + j] : o->obj.opacity;
            uint32_t colour = src ? uint32_t(src[j]) : 0xFFFFFFFFu;
            // The order of the tests matters: the range check on colour must come before it is
            // used as an index into the transparency table.
            bool draw = src && strength && (!dl || dl[j - j0]) && colour < colours &&
                        !(o->obj.transparent && o->obj.transparent[colour]);
            // The design is read once per cell, at its first visible pixel. A negative answer or a
            // protected design colour leaves the background showing. Protection is tested on the
            // full value, and the mask is applied afterwards for display.
            int32_t design = draw ? view_index_at(x0, y0) : -1;
            draw = draw && design >= 0 && !kern_protected(uint32_t(design));
            uint32_t rgb = draw ? display_of(o, uint32_t(design) & mask, colour, strength) : 0;
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++) {
                    size_t at = size_t(y) * W + x;
                    // Cells not drawn are filled from back, so the whole rectangle in dst is valid
                    // and callers can copy it row by row.
                    dst[at] = draw ? rgb : back[at];
                }
        }
    }
    // The density and soft-edge lines are shared with the painting code, so both are put back to
    // zero size once the composition is done.
    if (dense)
        paint_lines_init(0);
    if (!pts.empty())
        paint_soft_edge_init(nullptr, 0, 1, 0, 0, 0, 0, 0);
    return r;
}

// The design offset of the first repeat copy of the object's box that meets the view.
bool preview_origin(const Document *o, int *dx, int *dy)
{
    Rect v = visible();
    const int zi = view_zin(), z = view_zout();
    for (const ObjOffset &off : obj_repeat_offsets(0)) {
        int64_t x = int64_t(o->obj.pos_x) + off.x, y = int64_t(o->obj.pos_y) + off.y;
        // An object smaller than one zoom-out cell still takes one cell, so it does not vanish: a
        // width of 3 at zoom-out 8 gives one cell, zi pixels wide.
        Rect box{canvas_x(x), canvas_y(y), std::max(o->width / z, 1) * zi, std::max(o->height / z, 1) * zi};
        if (!intersect(box, v).empty()) {
            *dx = off.x, *dy = off.y;
            return true;
        }
    }
    return false;
}

// Whether the preview holds the current object as the view now shows it: sampled at this
// zoom-out and, when it holds only the part of the object that was on the canvas, for this
// place and size of the view.
bool preview_fits_view()
{
    const ObjPreview &p = obj_preview;
    return obj_preview_whole() ||
           (p.valid && p.zoom == view_zout() && p.zoom_in == view_zin() && p.origin_x == ui_state.origin_x &&
            p.origin_y == ui_state.origin_y && p.canvas_w == view_canvas_w && p.canvas_h == view_canvas_h);
}

// Points of an object's outline, or its box.
std::vector<int32_t> outline_of(const Document *o)
{
    // Two numbers per point. The box used instead repeats its first corner at the end, so its
    // polygon is closed.
    if (o->outline && o->outline_count >= 3)
        return {o->outline, o->outline + 2 * o->outline_count};
    return {0, 0, o->width, 0, o->width, o->height, 0, o->height, 0, 0};
}

// The pointer in design coordinates without repeat wrap.
void pointer_image(int *x, int *y)
{
    *x = XwCurrentEvent.x;
    *y = XwCurrentEvent.y;
    view_to_image_nowrap(x, y);
}

// The repeat copy of object o that holds design point (x, y): its offset.
bool hit_copy(const Document *o, int x, int y, int *dx, int *dy)
{
    std::vector<int32_t> poly = outline_of(o);
    for (const ObjOffset &off : obj_repeat_offsets(0)) {
        int64_t X = int64_t(o->obj.pos_x) + off.x, Y = int64_t(o->obj.pos_y) + off.y;
        // The box test comes first as a quick rejection. It also bounds the differences passed as
        // int to the polygon test.
        if (x < X || y < Y || x > X + o->width || y > Y + o->height)
            continue;
        if (obj_point_in_polygon(poly.data(), int(poly.size() / 2), int(x - X), int(y - Y))) {
            *dx = off.x, *dy = off.y;
            return true;
        }
    }
    return false;
}

} // namespace

int obj_preview_whole()
{
    // The zoom-in and the scroll position are left out on purpose: compose() scales the samples
    // itself, so a whole preview stays usable when either changes. An object 1000 wide at zoom-out
    // 4 needs at least 250 columns here.
    const ObjPreview &p = obj_preview;
    if (!p.valid || obj_current < 0 || obj_current >= obj_count || p.zoom != view_zout())
        return 0;
    const Document &o = obj_table[obj_current];
    const int z = view_zout();
    return p.skip_x == 0 && p.skip_y == 0 && p.w >= std::max(o.width / z, 1) && p.h >= std::max(o.height / z, 1);
}

int obj_load_preview()
{
    // The old preview is dropped before anything can fail, so each early return leaves it invalid.
    // Valid is set again once the rows have been read.
    obj_preview = ObjPreview{};
    composed.clear();
    placed = {};
    if (obj_current < 0 || obj_current >= obj_count)
        return -1;
    Document *o = &obj_table[obj_current];
    int offx, offy;
    if (o->width <= 0 || o->height <= 0 || !preview_origin(o, &offx, &offy))
        return -1;
    PrruFile *f = prru_open(o->path, "r");
    if (!f)
        return -1;
    const int z = view_zout(), zi = view_zin(), c = view_canvas_w, r = view_canvas_h;
    int cx = canvas_x(int64_t(o->obj.pos_x) + offx), cy = canvas_y(int64_t(o->obj.pos_y) + offy);
    int sx = 0, sy = 0, pw, ph;
    // An object with more cells at this zoom than the canvas has pixels is sampled just where it
    // shows. A 4000 by 4000 object on an 800 by 600 canvas is partial at zoom-out 4 (1000000 cells
    // against 480000) and whole at 8 (250000).
    if (int64_t(c) * r < int64_t(o->width / z) * (o->height / z)) {
        // The skip is in design rows, not cells: cy = -30 at zoom-out 4 and zoom-in 1 skips 120
        // rows. It stops at the last row, so a line remains to read.
        if (cy < 0)
            sy = int(std::min<int64_t>(int64_t(z) * -cy / zi, o->height - 1));
        if (cx < 0)
            sx = int(std::min<int64_t>(int64_t(z) * -cx / zi, o->width - 1));
        // The width is the least of what remains of the object, the canvas width and the canvas
        // right of the object's left edge. With a width of 4000, sx = 120, z = 4, c = 800 and cx =
        // -30, that is the least of 970, 800 and 800.
        pw = std::min({(o->width - sx) / z, c, c - std::max(cx, 0)});
        ph = std::min({(o->height - sy) / z, r, r - std::max(cy, 0)});
    } else {
        pw = o->width / z, ph = o->height / z;
    }
    pw = std::max(pw, 1), ph = std::max(ph, 1);
    ObjPreview &p = obj_preview;
    p.w = pw, p.h = ph, p.skip_x = sx, p.skip_y = sy, p.zoom = z;
    p.zoom_in = zi, p.origin_x = ui_state.origin_x, p.origin_y = ui_state.origin_y, p.canvas_w = c, p.canvas_h = r;
    // The same layout is kept in the object, where obj_draw_with_buffer reads it to interpret its
    // rows.
    o->obj.preview_w = pw, o->obj.preview_h = ph, o->obj.preview_skip_x = sx, o->obj.preview_skip_y = sy;
    // Starting from the fill value means that a line that cannot be read shows as fill.
    p.rows.assign(size_t(pw) * ph, int32_t(obj_fill_value(o)));
    composed.assign(canvas_pixels(), 0);
    std::vector<uint8_t> packed(std::max<size_t>(f->line_buffer_size, size_t(o->width) * 3 + 16));
    for (int i = 0; i < ph; i++) {
        int line = sy + i * z;
        if (line >= o->height)
            break;
        int len = prru_read_line_packed(f, line, packed.data());
        if (len > 0)
            row_unpack_indices(o, sx, pw, z, packed.data(), len, &p.rows[size_t(i) * pw]);
    }
    prru_close(f);
    p.valid = 1;
    return 0;
}

int obj_draw_preview(int x, int y)
{
    // Composes the current object at (x, y) into `composed` without touching the stores or the
    // window; obj_show_preview does that from `placed`. Clearing `placed` first means that a
    // return of 0 also leaves nothing to show.
    placed = {};
    if (obj_current < 0 || obj_current >= obj_count || !stores_ready())
        return 0;
    // Whatever changed the view since the preview was sampled, the object shows at the
    // view's scale.
    if (!preview_fits_view())
        obj_load_preview();
    if (!obj_preview.valid)
        return 0;
    const Document *o = &obj_table[obj_current];
    const ObjPreview &p = obj_preview;
    under_ready();
    if (composed.size() != canvas_pixels())
        composed.assign(canvas_pixels(), 0);
    // The rows start at the skipped part, so the skip belongs to the position of the first sample.
    int64_t ox = int64_t(x) + p.skip_x, oy = int64_t(y) + p.skip_y;
    const int zi = view_zin();
    Rect v = visible();
    int64_t best = 0;
    int bx = 0, by = 0;
    for (const ObjOffset &off : obj_repeat_offsets(0)) {
        Rect r = intersect({canvas_x(ox + off.x), canvas_y(oy + off.y), p.w * zi, p.h * zi}, v);
        // The copy with the most visible pixels becomes the source for the other copies. The
        // strict comparison lets the first of equals win, and a best of 0 means that no copy is in
        // view.
        if (int64_t(r.w) * r.h > best)
            best = int64_t(r.w) * r.h, bx = off.x, by = off.y;
    }
    if (!best)
        return 0;
    placed_ox = int(ox + bx), placed_oy = int(oy + by);
    placed = compose(
        o, p.w, p.h, [&](int i) { return &p.rows[size_t(i) * p.w]; }, canvas_x(placed_ox), canvas_y(placed_oy), v,
        composed.data(), under.data(), p.skip_x / p.zoom, p.skip_y / p.zoom);
    return placed.empty() ? 0 : 1;
}

void obj_show_preview(int keep)
{
    if (!obj_preview.valid || placed.empty() || composed.size() != canvas_pixels() || !stores_ready())
        return;
    if (keep && top_level() > 0)
        overlay_stack(OVERLAY_RESTORE);
    Rect v = visible();
    const int W = view_canvas_w;
    for (auto [dx, dy] : copy_deltas(placed_ox, placed_oy, 3)) {
        // r lies inside the copy's shifted rectangle, so subtracting the delta below always lands
        // inside `placed`.
        Rect r = intersect({placed.x + dx, placed.y + dy, placed.w, placed.h}, v);
        if (r.empty())
            continue;
        // With keep set, the preview goes into each store from 0 to the top level. Without it,
        // just the top one changes, so a drag leaves the lower stores as they are.
        for (int l = keep ? 0 : top_level(); l <= top_level(); l++) {
            uint32_t *s = view_stores[l];
            if (!s)
                continue;
            for (int y = r.y; y < r.y + r.h; y++)
                memcpy(s + size_t(y) * W + r.x, &composed[size_t(y - dy) * W + (r.x - dx)], size_t(r.w) * 4);
        }
        // Store 0 was written in these two cases alone, and `written` must not claim pixels that
        // store 0 does not hold.
        if (keep || top_level() == 0)
            note_written(r.x, r.y, r.w, r.h);
        view_blit(r.x, r.y, r.w, r.h);
    }
    last = placed, last_ox = placed_ox, last_oy = placed_oy;
}

// Puts the under-store back, which erases the preview rather than drawing it. The rectangle is
// given for the copy shown last and is repeated for the other copies through last_ox and last_oy.
void obj_blit_preview_rect(int x, int y, int w, int h)
{
    if (!stores_ready())
        return;
    under_ready();
    for (auto [dx, dy] : copy_deltas(last_ox, last_oy, 3)) {
        Rect r = intersect({x + dx, y + dy, w, h}, {0, 0, view_canvas_w, view_canvas_h});
        if (r.empty())
            continue;
        put_all(under.data(), r);
        view_blit(r.x, r.y, r.w, r.h);
    }
}

void obj_move_to(int x, int y)
{
    if (obj_current < 0)
        return;
    Document *o = &obj_table[obj_current];
    Rect old = last;
    // The repeat copy shown before, as an offset from the object's position.
    int64_t old_cx = int64_t(last_ox) - o->obj.pos_x, old_cy = int64_t(last_oy) - o->obj.pos_y;
    obj_draw_preview(x, y);
    Rect now = placed;
    // The strips of the old rectangle that the new one leaves uncovered.
    bool same_copy = int64_t(placed_ox) - x == old_cx && int64_t(placed_oy) - y == old_cy;
    if (!old.empty()) {
        Rect both = intersect(old, now);
        // If another repeat copy is now the source, the two rectangles belong to different copies
        // and their difference says nothing about what is uncovered. The old one is then erased
        // whole, as it is when the two do not overlap.
        if (both.empty() || !same_copy) {
            obj_blit_preview_rect(old.x, old.y, old.w, old.h);
        } else {
            // From {10, 10, 100, 50} to {30, 15, 100, 50}, the left strip is {10, 10, 20, 50} and
            // the top strip {30, 10, 80, 5}. Erasing just these strips avoids flicker where the
            // preview is about to be drawn again.
            if (now.x > old.x)
                obj_blit_preview_rect(old.x, old.y, now.x - old.x, old.h);
            else if (now.x + now.w < old.x + old.w)
                obj_blit_preview_rect(now.x + now.w, old.y, old.x + old.w - now.x - now.w, old.h);
            // The side strip above already took the full old height, so the top or bottom strip is
            // limited to the columns both rectangles share.
            int x0 = std::max(old.x, now.x), x1 = std::min(old.x + old.w, now.x + now.w);
            if (now.y > old.y)
                obj_blit_preview_rect(x0, old.y, x1 - x0, now.y - old.y);
            else if (now.y + now.h < old.y + old.h)
                obj_blit_preview_rect(x0, now.y + now.h, x1 - x0, old.y + old.h - now.y - now.h);
        }
    }
    o->obj.pos_x = x, o->obj.pos_y = y;
    // Nothing of the object is in view. Forgetting the old rectangle keeps the next move from
    // erasing a picture that is no longer there.
    if (now.empty()) {
        last = {};
        return;
    }
    obj_show_preview(0);
}

namespace {

// Composes object o from its file at design position (x, y) into dst over back; answers
// the rectangle drawn.
Rect compose_file(Document *o, int x, int y, uint32_t *dst, const uint32_t *back)
{
    if (!o || o->width <= 0 || o->height <= 0 || !stores_ready())
        return {};
    const int z = view_zout(), zi = view_zin();
    const int pw = std::max(o->width / z, 1), ph = std::max(o->height / z, 1);
    Rect v = visible();
    int cx0 = canvas_x(x), cy0 = canvas_y(y);
    Rect r = intersect({cx0, cy0, pw * zi, ph * zi}, v);
    // Checked before the file is opened, so an object outside the view costs no reading.
    if (r.empty())
        return {};
    PrruFile *f = prru_open(o->path, "r");
    if (!f)
        return {};
    std::vector<uint8_t> packed(std::max<size_t>(f->line_buffer_size, size_t(o->width) * 3 + 16));
    std::vector<int32_t> line(static_cast<size_t>(pw));
    const int32_t fill = int32_t(obj_fill_value(o));
    Rect drawn = compose(
        o, pw, ph,
        [&](int i) -> const int32_t * {
            // One buffer serves all rows, so its contents last until the next call. It is refilled
            // each time so that cells of the previous row cannot show through when a read fails.
            std::fill(line.begin(), line.end(), fill);
            int len = i * z < o->height ? prru_read_line_packed(f, i * z, packed.data()) : -1;
            if (len > 0)
                row_unpack_indices(o, 0, pw, z, packed.data(), len, line.data());
            return line.data();
        },
        cx0, cy0, v, dst, back, 0, 0);
    prru_close(f);
    return drawn;
}

} // namespace

void obj_draw_at(Document *o, int x, int y)
{
    if (!o || o->width <= 0 || o->height <= 0 || !stores_ready())
        return;
    under_ready();
    // The index comes from the object's place in obj_table. The current object, a hidden one or
    // one outside the table falls through to the separate composition below.
    const int i = int(o - obj_table);
    if (i >= 0 && i < obj_count && in_under(i)) {
        // Already in the under-store, with whatever overlaps it.
        const int z = view_zout(), zi = view_zin();
        put_all(under.data(), intersect({canvas_x(x), canvas_y(y), std::max(o->width / z, 1) * zi,
                                         std::max(o->height / z, 1) * zi},
                                        visible()));
        return;
    }
    // Composing into a copy keeps `under` free of an object that its print does not account for.
    extra = under;
    put_all(extra.data(), compose_file(o, x, y, extra.data(), under.data()));
}

void obj_draw(int i)
{
    if (i < 0 || i >= obj_count || obj_table[i].obj.hidden)
        return;
    Document *o = &obj_table[i];
    for (const ObjOffset &off : obj_repeat_offsets(obj_repeat_on() ? 3 : 0))
        obj_draw_at(o, o->obj.pos_x + off.x, o->obj.pos_y + off.y);
}

void obj_view_design_redrawn()
{
    // Set before the check on the stores, so the change is remembered even when there is nothing
    // to copy yet.
    under_stale = true;
    if (!stores_ready())
        return;
    const uint32_t *s0 = view_stores[0];
    // Store 0 is taken whole as the design, so this must be called while no object is drawn in it.
    // Making `written` equal to it means sync_base finds no difference until the view draws again.
    base.assign(s0, s0 + canvas_pixels());
    written = base;
}

void obj_redraw_all(int reload)
{
    if (!obj_count || !stores_ready())
        return;
    under_stale = true;
    under_ready();
    put_all(under.data(), {0, 0, view_canvas_w, view_canvas_h});
    if (top_level() > 0)
        overlay_stack(OVERLAY_FLUSH);
    lut_redraw(0);
    // With reload set, the preview is sampled from the file again first, and if that fails the
    // current object is left undrawn.
    if (obj_current >= 0 && obj_current < obj_count && !obj_table[obj_current].obj.hidden &&
        (!reload || obj_load_preview() == 0)) {
        const Document &o = obj_table[obj_current];
        if (obj_draw_preview(o.obj.pos_x, o.obj.pos_y))
            obj_show_preview(1);
        else
            last = {};
    }
    // The blit must come before the outlines: they exist on the window alone, and copying the
    // canvas over it would wipe them out.
    obj_view_refresh();
    obj_draw_outlines();
    if (top_level() >= 2) {
        overlay_stack(OVERLAY_CLEAR_MAPS);
        overlay_copy_rect(2, 1, 0, 0, view_canvas_w, view_canvas_h);
    }
}

void obj_draw_with_buffer(Document *o, const int32_t *rows)
{
    if (!stores_ready())
        return;
    under_ready();
    // The previous scratch picture is erased from each copy first. A call with a null object or
    // null rows therefore does just that and returns.
    if (!scratch_last.empty()) {
        for (auto [dx, dy] : copy_deltas(scratch_ox, scratch_oy, 3)) {
            Rect r = intersect({scratch_last.x + dx, scratch_last.y + dy, scratch_last.w, scratch_last.h},
                               {0, 0, view_canvas_w, view_canvas_h});
            put_all(under.data(), r);
            view_blit(r.x, r.y, r.w, r.h);
        }
        scratch_last = {};
    }
    if (!o || !rows || o->obj.preview_w <= 0 || o->obj.preview_h <= 0)
        return;
    // The rows must have the layout obj_load_preview stored in the object: preview_w values per
    // row, beginning at the skipped column and line.
    const int pw = o->obj.preview_w, ph = o->obj.preview_h, z = view_zout();
    const int sx = std::max(o->obj.preview_skip_x, 0), sy = std::max(o->obj.preview_skip_y, 0);
    std::vector<uint32_t> img(canvas_pixels());
    scratch_ox = int(int64_t(o->obj.pos_x) + sx), scratch_oy = int(int64_t(o->obj.pos_y) + sy);
    Rect v = visible();
    scratch_last = compose(
        o, pw, ph, [&](int i) { return rows + size_t(i) * pw; }, canvas_x(scratch_ox), canvas_y(scratch_oy), v,
        img.data(), under.data(), sx / z, sy / z);
    if (scratch_last.empty())
        return;
    const int W = view_canvas_w;
    // Just the top store receives the scratch picture, so `written` changes only when the top
    // store is store 0.
    uint32_t *top = view_stores[top_level()];
    for (auto [dx, dy] : copy_deltas(scratch_ox, scratch_oy, 3)) {
        Rect r = intersect({scratch_last.x + dx, scratch_last.y + dy, scratch_last.w, scratch_last.h}, v);
        for (int y = r.y; y < r.y + r.h; y++)
            memcpy(top + size_t(y) * W + r.x, &img[size_t(y - dy) * W + (r.x - dx)], size_t(r.w) * 4);
        if (top_level() == 0)
            note_written(r.x, r.y, r.w, r.h);
        if (!r.empty())
            view_blit(r.x, r.y, r.w, r.h);
    }
}

int obj_visible_cells(int64_t x, int64_t y, int64_t w, int64_t h, PreviewCells *cells)
{
    *cells = {};
    const Rect v = visible();
    const int zi = view_zin(), z = view_zout();
    if (v.empty() || w <= 0 || h <= 0)
        return 0;
    // x and y are design coordinates, while w and h count cells. The answer is a half-open range:
    // with zi = 3, cx = -6, v.x = 0, v.w = 10 and w = 4, the columns run from 2 up to but not
    // including 4.
    const int64_t cx = floor_div(x - ui_state.origin_x, z) * zi, cy = floor_div(y - ui_state.origin_y, z) * zi;
    const int64_t u0 = std::max<int64_t>(floor_div(v.x - cx, zi), 0), u1 = std::min(floor_div(v.x + v.w - cx + zi - 1, zi), w);
    const int64_t v0 = std::max<int64_t>(floor_div(v.y - cy, zi), 0), v1 = std::min(floor_div(v.y + v.h - cy + zi - 1, zi), h);
    if (u1 <= u0 || v1 <= v0)
        return 0;
    *cells = {int(u0), int(v0), int(u1), int(v1)};
    return 1;
}

void obj_draw_outline(int x, int y, int i, int current)
{
    if (i < 0 || i > obj_count || i > OBJ_MAX)
        return;
    const Document *o = &obj_table[i];
    // The limits below apply to repeat copies alone; the outline at the object's own position is
    // passed on whatever its size.
    if (obj_repeat_on() && (x || y)) {
        const int zi = view_zin(), z = view_zout();
        // Copies covering fewer than 256 canvas pixels are skipped. A 100 by 40 object at zoom-out
        // 4 and zoom-in 1 covers 250, so its copies get no outline.
        if (int64_t(o->width) * o->height * zi * zi / (int64_t(z) * z) < 256)
            return;
        int cx = canvas_x(int64_t(o->obj.pos_x) + x), cy = canvas_y(int64_t(o->obj.pos_y) + y);
        if (cx >= view_canvas_w || cy >= view_canvas_h || cx + int64_t(o->width) * zi / z < 0 ||
            cy + int64_t(o->height) * zi / z < 0)
            return;
    }
    std::vector<int32_t> poly = outline_of(o);
    std::vector<StrokePoint> pts(poly.size() / 2);
    for (size_t k = 0; k < pts.size(); k++)
        pts[k] = {poly[2 * k] + o->obj.pos_x + x, poly[2 * k + 1] + o->obj.pos_y + y, 0, 0};
    overlay_polygon(pts.data(), int(pts.size()), current ? 8 : 3);
}

void obj_draw_outlines()
{
    view_clip_to_image(1);
    for (int i = 0; i < obj_count; i++) {
        if (obj_table[i].obj.hidden)
            continue;
        for (const ObjOffset &off : obj_repeat_offsets(0))
            obj_draw_outline(off.x, off.y, i, i == obj_current);
    }
    view_clip_to_image(0);
    overlay_stack(OVERLAY_FLUSH);
}

void obj_view_refresh() { view_blit(0, 0, view_canvas_w, view_canvas_h); }

void obj_blit_rect(int x, int y, int w, int h)
{
    Rect r = intersect({x, y, w, h}, {0, 0, view_canvas_w, view_canvas_h});
    if (!r.empty())
        view_blit(r.x, r.y, r.w, r.h);
}

int obj_overlay_expose(int request)
{
    if (request == EV_EXPOSE) {
        // The outlines are drawn on the window only: an exposed canvas needs them again.
        const XwEvent &e = XwCurrentEvent;
        obj_blit_rect(e.rect_x, e.rect_y, e.rect_w, e.rect_h);
        obj_draw_outlines();
    }
    // The request is handed back unchanged, whether or not it was handled here.
    return request;
}

int obj_hit_test(int i)
{
    // Hidden objects are not ruled out here; obj_pick does that before it calls this.
    if (i < 0 || i >= obj_count)
        return 0;
    int x, y, dx, dy;
    pointer_image(&x, &y);
    return hit_copy(&obj_table[i], x, y, &dx, &dy) ? 1 : 0;
}

int obj_pick()
{
    // The current object wins even where another one overlaps it. Among the rest, the lowest index
    // under the pointer is taken.
    if (obj_current >= 0 && obj_current < obj_count && !obj_table[obj_current].obj.hidden && obj_hit_test(obj_current))
        return obj_current;
    for (int i = 0; i < obj_count; i++)
        if (!obj_table[i].obj.hidden && obj_hit_test(i))
            return i;
    return -1;
}

int obj_hit_test_at(int x, int y, int *ox, int *oy)
{
    if (obj_current < 0 || obj_current >= obj_count || !obj_preview.valid)
        return -1;
    // obj_pick reads the pointer from the current event, so the event is replaced for the call and
    // must be restored before anything else uses it.
    XwEvent saved = XwCurrentEvent;
    XwCurrentEvent.x = x, XwCurrentEvent.y = y;
    int picked = obj_pick();
    XwCurrentEvent = saved;
    if (picked != obj_current)
        return -1;
    const Document *o = &obj_table[obj_current];
    int px = x, py = y, dx, dy;
    view_to_image_nowrap(&px, &py);
    if (!hit_copy(o, px, py, &dx, &dy))
        return -1;
    int rx = px - o->obj.pos_x - dx, ry = py - o->obj.pos_y - dy;
    // Both outputs are optional. They are filled before the preview range is checked, so they can
    // be set even when the answer is -1.
    if (ox)
        *ox = rx;
    if (oy)
        *oy = ry;
    const ObjPreview &p = obj_preview;
    // Floor division sends points before the sampled part to a negative cell: rx = 5 with skip 8
    // and zoom 4 gives -1, where truncation would give 0 and answer a wrong sample.
    int64_t col = floor_div(int64_t(rx) - p.skip_x, p.zoom), row = floor_div(int64_t(ry) - p.skip_y, p.zoom);
    if (col < 0 || row < 0 || col >= p.w || row >= p.h)
        return -1; // outside the part held in the preview
    return p.rows[size_t(row) * p.w + size_t(col)];
}

void obj_status_text()
{
    char text[512];
    obj_status_format(obj_current >= 0 && obj_current < obj_count ? &obj_table[obj_current] : nullptr, text,
                      sizeof text);
    status_set_text(text);
}

void obj_refresh_status()
{
    if (obj_preview.valid && obj_current >= 0 && obj_current < obj_count) {
        // The canvas goes to the window first, then the preview, then the outlines, each over the
        // one before. The text is updated even when no object is current.
        obj_view_refresh();
        const Document &o = obj_table[obj_current];
        if (obj_draw_preview(o.obj.pos_x, o.obj.pos_y))
            obj_show_preview(1);
        obj_draw_outlines();
    }
    obj_status_text();
}
