// Merging floating objects into the design: the plain merge of one object (fast road
// straight into the segments, general road through expanded rows), the tiled merge
// and the radial repeat.
#include "libs/base/msg.h"
#include "libs/base/intmath.h"
#include "libs/base/prru.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/line.h"
#include "varonte/document/lut.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"
#include "varonte/document/undo.h"
#include "varonte/editing/brush.h"
#include "varonte/editing/kern.h"
#include "varonte/editing/object_ops.h"
#include "varonte/editing/span.h"
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Shares one return value with 0, -1 and the errno codes, so it must differ from all of them.
// obj_radial_repeat compares against it to stop after a cancelled copy.
constexpr int CANCELLED = 3000;

// The merge under way: its object, source reader, colour map and strength.
struct MergeState {
    // merge_value reads this without a null test, so it must be set before a pixel is merged.
    // merge_finish clears it again.
    const Document *object = nullptr;
    // The position carries over from segment to segment within a row: obj_write_doc_run consumes
    // it, and the next segment goes on where the last one stopped.
    ObjReader src{};
    // Used by merge_value when there is no colour map. general_road overwrites it for each pixel
    // it merges.
    int strength = 255;
} ms;


// A negative colour count is taken as 0 first. Cast directly to unsigned it would become huge and
// let k index past the tables.
bool valid_colour(const Document *o, uint32_t k)
{
    return k < uint32_t(std::max(o->colours, 0)) && !(o->obj.transparent && o->obj.transparent[k]);
}

// The merged value of object colour k over stored design value e.
uint32_t merge_value(uint32_t k, uint32_t e, uint32_t marker)
{
    const Document *o = ms.object;
    // Returning e untouched is also the signal for "no change": obj_write_doc_run compares the
    // result with e and then neither journals nor rewrites the segment.
    if (!valid_colour(o, k) || kern_protected(e))
        return e;
    uint32_t r;
    // With a map the operator and the strength are bypassed. An entry below 0 marks a transparent
    // colour or one that got no design index, and the design pixel stays.
    if (obj_colour_map) {
        if (obj_colour_map[k] < 0)
            return e;
        r = uint32_t(obj_colour_map[k]);
    } else {
        // The index routine may append a colour to the design palette and so widen d.index_bits.
        // Callers must compare the width after this call before they store the result.
        r = obj_ops.index(o, e, k, ms.strength);
    }
    // The routines work on bare indices, so the marker bit of the old design value is put back
    // here.
    return r | (e & marker);
}

// The extent the view shows: the repeat size in the repeat views, else the design's.
void shown_size(int *w, int *h)
{
    const Document &d = cur_doc;
    bool repeat = d.repeat_mode >= 2 && d.repeat_width > 0 && d.repeat_height > 0;
    *w = repeat ? d.repeat_width : d.width;
    *h = repeat ? d.repeat_height : d.height;
}

// Closing steps shared by the merges.
void merge_finish()
{
    view_refresh(0);
    // The merged pixels can equal what the object showed there: take the design as it is
    // now, not as it was under the object.
    obj_view_design_redrawn();
    // The objects float on, the merged one too: all of them over the design, with their
    // outlines.
    obj_redraw_all(1);
    // A null object just frees the map. Left in place, it would be applied to the colours of the
    // next object merged.
    obj_build_colour_map(nullptr);
    // The cache holds palette indices, which are good only as long as the palette keeps its
    // numbering.
    obj_avg_cache_free();
    ms = MergeState{};
    cur_doc.state = DOC_MODIFIED;
}

// Falls back to EIO so that a failed read can't return 0, which the callers take for success.
int read_error() { return errno ? errno : EIO; }

// The object's outline as stroke points.
std::vector<StrokePoint> outline_points(const Document *o)
{
    std::vector<StrokePoint> pts;
    if (!o->outline)
        return pts;
    // outline_count counts points, not numbers: the x and y of point i lie at 2i and 2i + 1.
    for (int i = 0; i < o->outline_count; i++)
        pts.push_back(StrokePoint{o->outline[2 * i], o->outline[2 * i + 1], 0, 0});
    return pts;
}

// Hands each packed row to obj_merge_rows without expanding it; the clipping in x happens there.
// Returns 0, an errno code or CANCELLED, and rows merged before a stop remain in the design.
int fast_road(PrruFile *f, Document *o)
{
    Document &d = cur_doc;
    const ObjectFields &of = o->obj;
    bool layered = d.layer_count > 0;
    // The map stands for a plain copy, blend mode 0. Other modes depend on the design pixel below
    // and need the index routine.
    if (layered && of.blend_mode == 0)
        obj_build_colour_map(o);
    std::vector<uint8_t> packed(f->line_buffer_size + 16);
    int rows = std::min(o->height, f->header->height);
    for (int r = 0; r < rows; r++) {
        int64_t y = int64_t(of.pos_y) + r;
        // With pos_y = -3, rows 0 to 2 are passed over and row 3 lands on design row 0. In a
        // repeat mode no row is dropped here, because obj_merge_rows wraps the position.
        if (!d.repeat_mode) {
            if (y < 0)
                continue;
            if (y >= d.height)
                break;
        }
        int len = prru_read_line_packed(f, r, packed.data());
        if (len < 0)
            return read_error();
        if (layered) {
            int before = d.colours;
            layer_ensure_capacity(PAL_PAINT_STOP);
            if (d.colours != before && obj_colour_map)
                obj_build_colour_map(o); // the palette was compacted: indices moved
        }
        obj_merge_rows(o, int(y), of.pos_x, o->width, packed.data(), size_t(len));
        if (ui_progress_step(r + 1))
            return CANCELLED;
    }
    return 0;
}

// Handles soft edges, partial opacity and density, where the strength or the choice of pixels
// varies. Each object row is expanded into src, the design values beneath are fetched into dst,
// merged pixel by pixel and put back as a whole row.
int general_road(PrruFile *f, Document *o)
{
    Document &d = cur_doc;
    const ObjectFields &of = o->obj;
    int w = o->width;
    int prev_lines = 0;
    if (of.density != 255) {
        // The returned value is kept and given back to paint_lines_init at the end, so the paint
        // lines are left as they were found. The constant seed starts each merge with density from
        // the same random state.
        prev_lines = paint_lines_init(w);
        sys_srandom(1);
    }
    std::vector<StrokePoint> pts;
    if (of.soft_edge) {
        pts = outline_points(o);
        paint_soft_edge_init(pts.data(), int(pts.size()), 1, 0, 0, w, of.soft_edge, of.opacity);
    }
    // The reader fills a whole file line, so src has to hold the wider of the file's and the
    // object's width.
    std::vector<uint32_t> src(size_t(std::max(w, f->header->width)) + 1), dst(size_t(w) + 1);
    int rows = std::min(o->height, f->header->height);
    int result = 0;
    for (int r = 0; r < rows && !result; r++) {
        int64_t y = int64_t(of.pos_y) + r;
        if (!d.repeat_mode) {
            if (y < 0)
                continue;
            if (y >= d.height)
                break;
        }
        if (prru_read_line(f, r, src.data()) != 0) {
            result = read_error();
            break;
        }
        const uint8_t *dens = nullptr;
        if (of.density != 255) {
            dens = paint_lines_rotate();
            density_random(of.density, of.grain);
        }
        const uint8_t *soft = of.soft_edge ? paint_soft_edge_line(r) : nullptr;
        // Columns that land in the design; with the repeat view every one does.
        int j0 = 0, j1 = w;
        if (!d.repeat_mode) {
            // Example: pos_x = -5, an object 20 wide and a design 10 wide give j0 = 5 and j1 = 15,
            // so object columns 5 to 14 land on design columns 0 to 9. The 64-bit sums keep
            // extreme positions from overflowing.
            j0 = int(std::clamp<int64_t>(-int64_t(of.pos_x), 0, w));
            j1 = int(std::clamp<int64_t>(int64_t(d.width) - of.pos_x, 0, w));
        }
        int bits;
        // A new colour can widen the index in the middle of a row, leaving dst with values of the
        // old width. The row is then fetched again and merged from the start. Nothing is blended
        // twice because dst has not been written back yet, and the density line is drawn outside
        // the loop, so the same pixels are chosen again.
        do {
            if (d.layer_count > 0)
                layer_ensure_capacity(PAL_PAINT_STOP);
            bits = d.index_bits;
            const SegmentFormat *sf = seg_format_current;
            uint32_t marker = sf && sf->variant ? sf->marker_bit : 0;
            line_get(dst.data(), int(y), of.pos_x, w);
            for (int j = j0; j < j1 && d.index_bits == bits; j++) {
                if (dens && !dens[j])
                    continue;
                // The soft edge line replaces the opacity rather than multiplying it here; the
                // opacity was already passed to paint_soft_edge_init.
                int s = soft ? soft[j] : of.opacity;
                if (s == 0)
                    continue;
                ms.strength = s;
                dst[size_t(j)] = merge_value(src[size_t(j)], dst[size_t(j)], marker);
            }
        } while (d.index_bits != bits);
        // Reached only when the whole row was merged at one index width. Skipped pixels go back
        // with the value line_get delivered.
        line_put(dst.data(), int(y), of.pos_x, w);
        if (ui_progress_step(r + 1))
            result = CANCELLED;
    }
    // Errors and cancelling leave the loop through result instead of returning, so that this
    // clean-up runs in those cases too.
    if (of.soft_edge)
        paint_soft_edge_init(nullptr, 0, 1, 0, 0, 0, 0, 0);
    if (of.density != 255)
        paint_lines_init(prev_lines);
    return result;
}

} // namespace

// The reader borrows the packed bytes, which must outlive it. Starting with no pixels left in a
// run makes the first read fetch a run word. The mask covers the index bits: 10 bits give 1023.
void obj_reader_init(ObjReader *r, const Document *object, const uint8_t *packed, size_t length)
{
    int bits = std::clamp<int>(object->index_bits, SEG_MIN_BITS, SEG_MAX_BITS);
    *r = ObjReader{packed, packed + length, prru_encoding(bits, object->marker_variant), bits,
                   (1u << bits) - 1, 0, 0};
}

// Returns the next pixel, or OBJ_NO_PIXEL when fewer bytes remain than one unit needs. The
// position does not move then, so further calls give the same answer.
uint32_t obj_reader_next(ObjReader *r)
{
    switch (r->kind) {
    case PRRU_ENC_RUNS:
        if (r->left == 0) {
            if (r->end - r->p < 2)
                return OBJ_NO_PIXEL;
            uint16_t w;
            memcpy(&w, r->p, 2);
            r->p += 2;
            // The low bits hold the value and the high bits the run length less one. With 10 bits,
            // 0x0C05 gives value 5 and 3 + 1 = 4 pixels.
            r->value = w & r->mask;
            r->left = (uint32_t(w) >> r->bits) + 1;
        }
        r->left--;
        return r->value;
    case PRRU_ENC_U16: {
        if (r->end - r->p < 2)
            return OBJ_NO_PIXEL;
        uint16_t w;
        memcpy(&w, r->p, 2);
        r->p += 2;
        return w & r->mask;
    }
    default: {
        if (r->end - r->p < 3)
            return OBJ_NO_PIXEL;
        // Three-byte pixels are stored high byte first: 01 02 03 reads as 0x010203. The 16-bit
        // forms above are copied in the machine's own byte order.
        uint32_t v = uint32_t(r->p[0]) << 16 | uint32_t(r->p[1]) << 8 | r->p[2];
        r->p += 3;
        return v & r->mask;
    }
    }
}

void obj_reader_skip(ObjReader *r, int64_t n)
{
    if (n <= 0)
        return;
    if (r->kind != PRRU_ENC_RUNS) {
        int64_t step = r->kind == PRRU_ENC_U16 ? 2 : 3;
        // Limits the step to whole pixels still present, so p can't pass the end.
        int64_t room = (r->end - r->p) / step;
        r->p += std::min(n, room) * step;
        return;
    }
    while (n > 0) {
        if (r->left == 0) {
            if (obj_reader_next(r) == OBJ_NO_PIXEL)
                return;
            n--; // the first pixel of the run just read
            continue;
        }
        // Takes as much of the open run as possible at once. Skipping 5 over runs of 3 and 4 uses
        // up the first run and two pixels of the second, leaving two to read.
        int64_t take = std::min<int64_t>(n, r->left);
        r->left -= uint32_t(take);
        n -= take;
    }
}

// Merges the next n source pixels into one design segment, from pixel start. An expanded segment
// is changed in place; a packed one is decoded into px, merged and encoded into a new block. If
// the index widens on the way, the attempt is undone and repeated in the new format.
void obj_write_doc_run(int row, int start, int column, int n)
{
    Document &d = cur_doc;
    int w = seg_width(column);
    if (n <= 0 || start < 0 || start + n > w)
        return;
    uint32_t px[SEG_PIXELS];
    for (int attempt = 0; attempt < 8; attempt++) {
        // A repeated attempt has to read the same source pixels again, so the reader's position is
        // kept.
        ObjReader saved = ms.src;
        RowSegment s = seg_at(row, column);
        // Four bytes a pixel is the sign of an expanded segment, whose data can be addressed
        // directly as 32-bit values.
        bool expanded = (*s.size_word & SEG_SIZE_MASK) == 4 * size_t(w);
        if (!expanded)
            seg_normalise(row, column);
        // Fetched again because seg_normalise may have changed the segment's data and size.
        s = seg_at(row, column);
        size_t bytes = *s.size_word & SEG_SIZE_MASK;
        const SegmentFormat *f = seg_format_current;
        int bits = d.index_bits;
        uint32_t marker = f->variant ? f->marker_bit : 0;
        uint32_t *dst = expanded ? reinterpret_cast<uint32_t *>(*s.data) : px;
        if (!expanded)
            seg_decode_any(*s.data, bytes, w, f->bits, px);
        std::vector<uint32_t> before;
        // Only in-place writes need a copy to go back to; a packed segment is simply decoded anew
        // into px.
        if (expanded)
            before.assign(dst + start, dst + start + n);
        bool changed = false, widened = false;
        // Runs of equal source and design values are computed once.
        uint32_t last_k = OBJ_NO_PIXEL, last_e = 0, last_r = 0;
        for (int i = start; i < start + n; i++) {
            uint32_t k = obj_reader_next(&ms.src), e = dst[i];
            uint32_t r;
            // The starting entry is harmless: a missing pixel over design value 0 gives 0, which
            // is no change.
            if (k == last_k && e == last_e) {
                r = last_r;
            } else {
                r = merge_value(k, e, marker);
                // Tested before r is used, since r already belongs to the new width while dst
                // still holds the old one.
                if (d.index_bits != bits) {
                    widened = true;
                    break;
                }
                last_k = k;
                last_e = e;
                last_r = r;
            }
            // In an expanded segment the journal entry must come before the first changed pixel,
            // or undo would record the merged state. One entry covers the whole segment.
            if (r != e) {
                if (!changed && expanded)
                    undo_journal_segment(row, column, 0);
                changed = true;
                dst[i] = r;
            }
        }
        if (widened) {
            // A new colour widened the index: the segment is written again in the new width.
            ms.src = saved;
            if (expanded)
                std::copy(before.begin(), before.end(), dst + start);
            continue;
        }
        // In-place changes are complete at this point, and a packed segment without changes keeps
        // its block.
        if (expanded || !changed)
            return;
        // The encoded size is known only afterwards, so the block starts at full size and is then
        // cut to the bytes used.
        size_t room = f->storage == SEG_RAW24 ? SEG_RAW24_BLOCK : SEG_RUN_BLOCK;
        auto *block = static_cast<uint8_t *>(malloc_i(room));
        size_t used = seg_encode_fmt(f, block, px, w);
        if (used != room)
            block = static_cast<uint8_t *>(realloc_i(block, used));
        // Journalled while the segment still points to its old block, which is not freed here.
        // After that the size bits are replaced and SEG_FOREIGN is cleared; the other flags of the
        // size word stay.
        undo_journal_segment(row, column, 1);
        *s.data = block;
        *s.size_word = uint16_t((*s.size_word & ~SEG_SIZE_MASK & ~SEG_FOREIGN) | used);
        if (s.format)
            *s.format = seg_format_byte(f->bits, f->variant);
        return;
    }
}

// Merges design columns a to b, both included. Segments must be visited from left to right because
// they share one source reader. From SEG_PIXELS - 2 to SEG_PIXELS + 1, segment 0 gets its last two
// pixels and segment 1 its first two.
void doc_write_object_row(int row, int a, int b)
{
    for (int c = a / SEG_PIXELS; c <= b / SEG_PIXELS && c < cur_doc.segs_per_row; c++) {
        int seg_x = c * SEG_PIXELS;
        int s0 = std::max(a, seg_x), s1 = std::min(b, seg_x + seg_width(c) - 1);
        if (s0 <= s1)
            obj_write_doc_run(row, s0 - seg_x, c, s1 - s0 + 1);
    }
}

// Merges n pixels of one packed object row at design position x, row, and redraws that stretch.
// The caller must have selected the pixel operators and set ms.strength beforehand; the object and
// the reader are set here.
void obj_merge_rows(Document *object, int row, int x, int n, const uint8_t *packed, size_t length)
{
    Document &d = cur_doc;
    if (!d.rows || n <= 0)
        return;
    ms.object = object;
    obj_reader_init(&ms.src, object, packed, length);
    if (d.repeat_mode) {
        while (n > 0) {
            int wx = x, wy = row;
            view_repeat_wrap(&wx, &wy);
            if (wx < 0 || wx >= d.width || wy < 0 || wy >= d.height)
                break;
            // A piece ends at the right edge of the design. The reader runs on, so the next piece
            // continues with the following object pixel.
            int m = std::min(n, d.width - wx);
            doc_write_object_row(wy, wx, wx + m - 1);
            view_render_rect(wy, wx, wx + m - 1);
            n -= m;
            x = d.width; // wraps to the start of the next repeat position
            row = wy;
        }
    } else {
        if (row < 0 || row >= d.height || int64_t(x) + n <= 0 || x >= d.width)
            return;
        // The pixels left of the design must be read past, or the image would slide to the right.
        // With x = -3 and n = 10, three are skipped and seven land from column 0.
        if (x < 0) {
            obj_reader_skip(&ms.src, -int64_t(x));
            n += x;
            x = 0;
        }
        n = std::min(n, d.width - x);
        doc_write_object_row(row, x, x + n - 1);
        view_render_rect(row, x, x + n - 1);
    }
    d.state = DOC_MODIFIED;
}

// Merges object i at its position. Returns 0 when done or when the object lies out of view, -1 for
// a bad index or a file that won't open, otherwise an errno code or CANCELLED.
int obj_merge(int i)
{
    Document &d = cur_doc;
    if (i < 0 || i >= obj_count || !d.rows)
        return -1;
    Document *o = &obj_table[i];
    const ObjectFields &of = o->obj;
    int sw, sh;
    shown_size(&sw, &sh);
    if (!(int64_t(of.pos_x) + o->width >= 0 && of.pos_x < sw && of.pos_y < sh))
        return 0;
    // Opened first: a merge that cannot start leaves the canvas as it is.
    PrruFile *f = prru_open(o->path, "r");
    if (!f)
        return -1;
    lut_redraw(1);
    prru_set_masked(f, 0);
    // Stays open until undo_close_step below, which is reached after errors and cancelling too, so
    // the rows merged until then undo as one step.
    undo_begin_step(UNDO_SEGMENTS);
    ui_progress(msg_text(262), std::max(o->height, 1));
    // Must come before either road: merge_value calls the index routine chosen here.
    obj_select_pixel_ops(o);
    ms = MergeState{};
    ms.object = o;
    ms.strength = of.opacity;
    int result;
    // The fast road uses a single strength and has no density test, so all three settings must be
    // at their neutral values.
    if (of.soft_edge == 0 && of.opacity == 255 && of.density == 255)
        result = fast_road(f, o);
    else
        result = general_road(f, o);
    // The result already holds its errno value, so closing the file can't disturb it.
    prru_close(f);
    merge_finish();
    ui_progress_end();
    undo_close_step();
    return result;
}

// Covers the whole design with copies of object i. For each design row, packed object rows are
// joined into one long packed row, which obj_merge_rows clips and merges like a single wide
// object.
int obj_merge_tiled(int i)
{
    Document &d = cur_doc;
    if (i < 0 || i >= obj_count || !d.rows)
        return -1;
    Document *o = &obj_table[i];
    const ObjectFields &of = o->obj;
    int w = o->width, h = o->height;
    if (w <= 0 || h <= 0)
        return EINVAL;
    PrruFile *f = prru_open(o->path, "r");
    if (!f)
        return read_error();
    prru_set_masked(f, 0);
    // The snapshot keeps the repeat mode; the merge runs with the repeat view off.
    undo_begin_step(UNDO_DOCUMENT);
    uint8_t saved_repeat = d.repeat_mode;
    d.repeat_mode = 0;
    lut_redraw(0);
    obj_select_pixel_ops(o);
    ms = MergeState{};
    ms.object = o;
    ms.strength = of.opacity;
    if (d.layer_count > 0 && of.blend_mode == 0)
        obj_build_colour_map(o);
    int result = 0;
    // Two tiles more than fit in the width cover any starting column. A design 100 wide with a
    // tile of 30 gives n = 3 and 5 tiles, 150 pixels, where at most 100 + 29 are needed.
    int64_t n = d.width / w;
    int step_x = o->step_x, step_y = o->step_y;
    int64_t x0 = of.pos_x, y0 = of.pos_y;
    // Every packed row of the object, read once.
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> buffer, one;
    try {
        rows.resize(size_t(h));
        one.resize(f->line_buffer_size + 16);
        for (int r = 0; r < h && !result; r++) {
            int len = prru_read_line_packed(f, r, one.data());
            if (len < 0)
                result = read_error();
            else
                rows[size_t(r)].assign(one.begin(), one.begin() + len);
        }
        // Reserved inside the try, so that a shortage of memory ends as ENOMEM before the first
        // design row is touched.
        buffer.reserve(size_t(n + 3) * (one.size()));
    } catch (const std::bad_alloc &) {
        result = ENOMEM;
    }
    prru_close(f);
    ui_progress(msg_text(263), std::max(d.height, 1));
    // Object column at design x = 0, and the row/column shifts of the tile grid: the
    // tile row t (from the object's) starts step x further right per row (brick); with
    // a drop the tile column t starts step y further down per column.
    int64_t phase = floor_mod(-x0, w);
    int64_t first_col = floor_div(-x0, w);
    for (int y = 0; y < d.height && !result; y++) {
        buffer.clear();
        int64_t start;
        if (step_y == 0) {
            int64_t ty = floor_div(int64_t(y) - y0, h);
            int64_t r = floor_mod(int64_t(y) - y0, h);
            // With x0 = 0, w = 30 and step_x = 5, tile row 1 starts at object column 25, so its
            // next tile begins at design column 5.
            start = floor_mod(-x0 - ty * step_x, w);
            const auto &src = rows[size_t(r)];
            for (int64_t c = 0; c < n + 2; c++)
                buffer.insert(buffer.end(), src.begin(), src.end());
        } else {
            start = phase;
            for (int64_t c = 0; c < n + 2; c++) {
                // Each tile column picks its own object row. With y0 = 0, h = 20 and step_y = 5,
                // design row 12 shows row 12 in tile column 0 and row 7 in column 1.
                int64_t r = floor_mod(int64_t(y) - y0 - (first_col + c) * step_y, h);
                const auto &src = rows[size_t(r)];
                buffer.insert(buffer.end(), src.begin(), src.end());
            }
        }
        if (d.layer_count > 0)
            layer_ensure_capacity(PAL_PAINT_STOP);
        // The negative x makes obj_merge_rows skip start pixels: start = 20 in a design 100 wide
        // passes -20 and 120, leaving 100 pixels from column 0.
        obj_merge_rows(o, y, int(-start), int(d.width + start), buffer.data(), buffer.size());
        if (ui_progress_step(y + 1))
            result = CANCELLED;
    }
    // Shown as the user views it: with the repeat view again.
    d.repeat_mode = saved_repeat;
    merge_finish();
    ui_progress_end();
    undo_close_step();
    return result;
}

// Merges the current object repeatedly around cx, cy at the given radius. When rotating, each pass
// duplicates the object, turns and merges the original, then deletes it and goes on with the fresh
// duplicate, so rotations don't build up.
void obj_radial_repeat(int positions, int copies, int rotate, int radius, int cx, int cy)
{
    if (obj_current < 0 || obj_current >= obj_count || positions < 1 || copies < 1 || radius < 0)
        return;
    int cur = obj_current;
    int saved_x = obj_table[cur].obj.pos_x, saved_y = obj_table[cur].obj.pos_y;
    int p = obj_table[cur].pivot_x, q = obj_table[cur].pivot_y;
    if (p == 0 && q == 0)
        q = 1;
    ui_progress(msg_text(734), copies);
    for (int i = 0; i < copies; i++) {
        // Half a turn is added so that the first copy sits above the centre. With 4 positions the
        // angles are pi, 3 pi / 2, 0 and pi / 2, which place copies at the top, right, bottom and
        // left.
        double angle = std::fmod(i * 2 * M_PI / positions + M_PI, 2 * M_PI);
        int copy = -1;
        if (rotate) {
            if (!obj_table_has_room())
                break;
            int before = obj_count;
            obj_duplicate(0);
            // The object count is the only sign that the duplicate was made. Without one, the
            // original would be rotated and deleted with nothing to replace it.
            if (obj_count != before + 1)
                break;
            copy = obj_count - 1;
            obj_table[cur].pivot_x = p;
            obj_table[cur].pivot_y = q;
            // Takes the half turn out again, so the first copy is merged unrotated and the second,
            // with 4 positions, turned by a quarter.
            obj_rotate(std::fmod(angle + M_PI, 2 * M_PI));
        }
        Document &o = obj_table[cur];
        int px = int(cx - std::sin(angle) * radius), py = int(cy + std::cos(angle) * radius);
        cur_doc.pivot_x = px;
        cur_doc.pivot_y = py;
        // Rotating may move the pivot within the object, so the pivot is read again from the
        // object in that case.
        o.obj.pos_x = px - (rotate ? o.pivot_x : p);
        o.obj.pos_y = py - (rotate ? o.pivot_y : q);
        int r = obj_merge(cur);
        if (rotate) {
            // The rotated object goes; its unrotated copy (last slot) takes its place.
            obj_delete(0);
            // Deleting closes a slot, so the copy moves down by one. With 3 objects the copy gets
            // index 3, and after the deletion it is found at 2.
            cur = std::min(copy, obj_count - 1);
            obj_select(cur);
        }
        if (r == CANCELLED || ui_progress_step(i + 1))
            break;
    }
    ui_progress_end();
    // The surviving object, original or duplicate, returns to the position the user had given it.
    if (cur >= 0 && cur < obj_count) {
        obj_table[cur].obj.pos_x = saved_x;
        obj_table[cur].obj.pos_y = saved_y;
        obj_select(cur);
    }
    cur_doc.state = DOC_MODIFIED;
}
