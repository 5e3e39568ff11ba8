// Quarter turns, nearest-neighbour resize and mirrors with mirrored repeats.
#include "libs/base/bytes.h"
#include "varonte/editing/transform.h"
#include "varonte/editing/xf_frame.h"
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The header's marker variant after a turn: tinted, where the format has room for it.
uint8_t turned_variant(const Document &d) { return d.index_bits >= SEG_MAX_BITS ? d.marker_variant : 2; }

// A header whose stored form equals the record's: rows can be copied as stored.
bool same_form(const Document &a, const Document &b)
{
    const SegmentFormat *fa = xf_format(&a), *fb = xf_format(&b);
    // A run word is split into length and value at the format's bits, so two RLE formats match
    // only when that split is the same.
    return fa->storage == fb->storage && (fa->storage != SEG_RLE || fa->bits == fb->bits);
}

std::vector<int32_t> outline_of(const Document *d)
{
    if (!d->outline || d->outline_count <= 0)
        return {};
    // Points are x, y pairs, so the copy holds twice outline_count numbers; callers change it in
    // place and the source keeps its own.
    return std::vector<int32_t>(d->outline, d->outline + 2 * d->outline_count);
}

// Runs the rows through fn(i) -> error; progress and cancel on the way.
template <class Fn> int each_row(int message, int rows, Fn fn)
{
    int err = 0;
    xf_progress_begin(message, rows);
    for (int i = 0; i < rows && !err; i++) {
        err = fn(i);
        // Cancel is asked only after a row that succeeded, so a row's own error is not replaced by
        // XF_ERR_CANCELLED.
        if (!err && xf_progress_step(i))
            err = XF_ERR_CANCELLED;
    }
    xf_progress_end();
    return err;
}

// Callers come here even when xf_out_open failed or was skipped. What xf_out_close returns
// replaces the error passed in, and that is what is reported and returned.
int finish(XfOut *out, int err)
{
    err = xf_out_close(out, err);
    xf_report(err);
    return err;
}

// A half turn is the rows in reverse order, each mirrored. Rows already stored in the output's
// form are handed on packed; the others are unpacked, reversed and written as values.
int turn_half(Document *d, Document &hdr, XfOut *out)
{
    const int W = d->width, H = d->height;
    bool stored = same_form(*d, hdr);
    std::vector<uint8_t> packed;
    std::vector<uint32_t> row(size_t(d->segs_per_row) * SEG_PIXELS), rev(static_cast<size_t>(W));
    return each_row(607, H, [&](int k) {
        int src = H - 1 - k;
        if (stored && xf_row_stored(d, src)) {
            packed.clear();
            xf_append_row(d, src, true, &packed);
            return xf_out_packed(out, packed.data(), packed.size());
        }
        if (xf_row_values(d, src, row.data()) != 0)
            return int(EINVAL);
        // The row buffer is sized in whole segments and can be wider than the design; mirroring
        // just the first W values keeps that padding away from the left edge.
        std::reverse_copy(row.begin(), row.begin() + W, rev.begin());
        return xf_out_row(out, rev.data());
    });
}

// Output row l of a quarter turn: source column l (90) or W - 1 - l (270) of every row.
int turn_quarter(Document *d, int angle, XfOut *out)
{
    // For 90, source pixel (x, y) lands at (H - 1 - y, x), for 270 at (y, W - 1 - x). With W = 3
    // and H = 2, pixel (0, 0) goes to (1, 0) or to (0, 2).
    const int W = d->width, H = d->height;
    const SegmentFormat *f = xf_format(d);
    std::vector<uint32_t> line(static_cast<size_t>(H));
    std::vector<XfRunCursor> cursors;
    // One cursor per source row outlives the output row: each output row takes one value from
    // every source row, and the column then moves by just one.
    if (f->storage == SEG_RLE)
        cursors.assign(size_t(H), XfRunCursor{});
    bool bad = false;
    return each_row(607, W, [&](int l) {
        int col = angle == 90 ? l : W - 1 - l;
        int c = col / SEG_PIXELS, o = col % SEG_PIXELS;
        for (int m = 0; m < H; m++) {
            int src = angle == 90 ? H - 1 - m : m;
            uint32_t v;
            if (f->storage == SEG_RLE) {
                v = xf_run_cursor(d, cursors.data(), src, col, f, 0);
                if (!cursors[size_t(src)].valid)
                    bad = true;
            } else {
                const uint8_t *p = xf_seg_data(d, src, c);
                size_t size = xf_seg_size(d, src, c);
                // The value at offset 2 with 3 bytes a value needs 9 bytes, the last one read
                // being p[8]. A shorter segment ends the turn with EINVAL instead of a read past
                // its end.
                size_t need = size_t(o + 1) * size_t(f->value_size);
                if (size < need) {
                    bad = true;
                    v = 0;
                } else if (f->storage == SEG_RAW24) {
                    v = uint32_t(p[3 * o]) << 16 | uint32_t(p[3 * o + 1]) << 8 | p[3 * o + 2];
                } else {
                    v = get_u16le(p + 2 * o);
                }
            }
            line[size_t(m)] = v;
        }
        return bad ? int(EINVAL) : xf_out_row(out, line.data());
    });
}

} // namespace

// Returns 0 on success and 1 on failure. The source's header is left alone: the new geometry goes
// into hdr and a copy of the outline.
int xf_rotate90(Document *d, int angle)
{
    if ((angle != 90 && angle != 180 && angle != 270) || d->width <= 0 || d->height <= 0)
        return 1;
    const int W = d->width, H = d->height;
    Document hdr = *d;
    std::vector<int32_t> outline = outline_of(d);
    int px = d->pivot_x, py = d->pivot_y;
    // A pivot of (0, 0) means none and stays (0, 0); turning it would make it a corner of the
    // sheet.
    bool pivot = px || py;
    if (angle == 180) {
        // Points mirror as W - x, where pixel columns mirror as W - 1 - x: a point lies on pixel
        // edges, so 0 and W change places.
        if (pivot)
            hdr.pivot_x = W - px, hdr.pivot_y = H - py;
        for (size_t i = 0; i < outline.size(); i += 2)
            outline[i] = W - outline[i], outline[i + 1] = H - outline[i + 1];
    } else {
        hdr.width = H;
        hdr.height = W;
        hdr.repeat_width = d->repeat_height;
        hdr.repeat_height = d->repeat_width;
        // A zero step stays zero instead of becoming the full new width. With H = 100, a step_y of
        // 30 becomes a step_x of 70.
        hdr.step_x = d->step_y ? H - d->step_y : 0;
        hdr.step_y = d->step_x ? W - d->step_x : 0;
        for (size_t i = 0; i < outline.size(); i += 2) {
            // Both old coordinates are read before either is overwritten. With W = 300 and H =
            // 200, point (10, 20) becomes (180, 10) for 90 and (20, 290) for 270.
            int x = outline[i], y = outline[i + 1];
            outline[i] = angle == 90 ? H - y : y;
            outline[i + 1] = angle == 90 ? x : W - x;
        }
        if (pivot) {
            hdr.pivot_x = angle == 90 ? H - py : py;
            hdr.pivot_y = angle == 90 ? px : W - px;
        }
    }
    // For a half turn this is the one header change besides the pivot, and turn_half compares the
    // two forms before it copies stored rows.
    hdr.marker_variant = turned_variant(*d);
    if (int err = xf_check_size(hdr, d)) {
        xf_report(err);
        return 1;
    }
    int err = xf_source_prepare(d);
    XfOut out;
    if (!err)
        err = xf_out_open(&out, hdr, xf_temp_design_path(), outline.data(), int(outline.size() / 2));
    if (!err)
        err = angle == 180 ? turn_half(d, hdr, &out) : turn_quarter(d, angle, &out);
    return finish(&out, err) ? 1 : 0;
}

// The height comes before the width in the parameters. Returns 0 on success, 1 on failure.
int xf_resize(Document *d, int new_height, int new_width)
{
    if (d->width <= 0 || d->height <= 0)
        return 1;
    const int W = d->width, H = d->height;
    Document hdr = *d;
    hdr.width = new_width;
    hdr.height = new_height;
    int err = new_width < 1 || new_height < 1 ? int(XF_ERR_TOO_LARGE) : xf_check_size(hdr, d);
    if (err) {
        xf_report(err);
        return 1;
    }
    double fx = double(new_width) / W, fy = double(new_height) / H;
    // Casts drop the fraction: from width 100 to 150, a pivot_x of 33 becomes 49.
    hdr.pivot_x = int(fx * d->pivot_x);
    hdr.pivot_y = int(fy * d->pivot_y);
    hdr.step_x = int(fx * d->step_x);
    hdr.step_y = int(fy * d->step_y);
    // The repeat follows the size, so that the tile never outgrows the design.
    hdr.repeat_width = int(fx * d->repeat_width);
    hdr.repeat_height = int(fy * d->repeat_height);
    std::vector<int32_t> outline = outline_of(d);
    for (size_t i = 0; i < outline.size(); i += 2)
        outline[i] = int32_t(fx * outline[i]), outline[i + 1] = int32_t(fy * outline[i + 1]);

    err = xf_source_prepare(d);
    XfOut out;
    if (!err)
        err = xf_out_open(&out, hdr, xf_temp_design_path(), outline.data(), int(outline.size() / 2));
    if (err)
        return finish(&out, err) ? 1 : 0;
    const SegmentFormat *f = xf_format(d);
    std::vector<uint32_t> src(size_t(d->segs_per_row) * SEG_PIXELS), values(static_cast<size_t>(new_width));
    std::vector<uint8_t> packed;
    std::vector<int> columns(static_cast<size_t>(new_width));
    // The source column for each output column, worked out once for all rows. From width 4 to 6 it
    // is 0, 0, 1, 2, 2, 3; the min keeps a rounded quotient inside the row.
    for (int j = 0; j < new_width; j++)
        columns[size_t(j)] = std::min(int(j / fx), W - 1);
    // The source row that packed or values now holds; -1 matches none. When the design grows in
    // height, neighbouring output rows share a source row and the buffer is sent again.
    int built = -1;
    bool runs = false;
    err = each_row(257, new_height, [&](int i) {
        int r = std::min(int(i / fy), H - 1);
        if (r != built) {
            runs = f->storage == SEG_RLE && xf_row_stored(d, r);
            if (runs) {
                // Each run ends at min(new width, trunc(fx * F + 0.5)), F the source end.
                packed.clear();
                int64_t F = 0;
                int prev = 0;
                for (int c = 0; c < d->segs_per_row; c++) {
                    const uint8_t *p = xf_seg_data(d, r, c);
                    size_t n = xf_seg_size(d, r, c) / 2;
                    for (size_t k = 0; k < n; k++) {
                        uint16_t w = get_u16le(p + 2 * k);
                        // The high bits hold the run length less one: with 8 value bits and mask
                        // 0xff, 0x0305 is four pixels of value 5.
                        F += (w >> f->bits) + 1;
                        // Ends come from the running total, so rounding does not add up. At fx =
                        // 0.5, runs of 3, 1 and 4 end at 2, 2 and 4: the middle one vanishes.
                        int end = int(std::min<double>(new_width, std::trunc(fx * double(F) + 0.5)));
                        uint32_t v = w & f->value_mask;
                        // Enlarged runs can exceed what one word holds and are split: at a max_run
                        // of 256, 600 pixels become 256, 256 and 88.
                        for (int len = end - prev; len > 0;) {
                            int take = std::min<int>(len, int(f->max_run));
                            uint16_t word = uint16_t(v | uint32_t(take - 1) << f->bits);
                            packed.push_back(uint8_t(word));
                            packed.push_back(uint8_t(word >> 8));
                            len -= take;
                        }
                        prev = std::max(prev, end);
                    }
                }
            } else {
                if (xf_row_values(d, r, src.data()) != 0)
                    return int(EINVAL);
                for (int j = 0; j < new_width; j++)
                    values[size_t(j)] = src[size_t(columns[size_t(j)])];
            }
            built = r;
        }
        return runs ? xf_out_packed(&out, packed.data(), packed.size()) : xf_out_row(&out, values.data());
    });
    return finish(&out, err) ? 1 : 0;
}

namespace {

// Where there are two copies in a direction, the second is flipped opposite to the first, so they
// mirror each other at the seam.
struct MirrorKind {
    bool h, v;   // flips of the first copy
    int across;  // copies side by side
    int down;    // copies one above the other
};

// Kinds below 10 give a single copy, and xf_mirror_repeat relies on it for pivot and outline. A
// kind not listed gives one unflipped copy. For a row abc, kind 14 gives cbaabc and 16 gives
// abccba.
MirrorKind mirror_kind(int kind)
{
    switch (kind) {
    case 1: case 3: case 7: case 9: return {true, true, 1, 1};
    case 2: case 8: return {false, true, 1, 1};
    case 4: case 6: return {true, false, 1, 1};
    case 11: return {true, false, 2, 2};
    case 12: return {false, false, 1, 2};
    case 13: return {false, false, 2, 2};
    case 14: return {true, false, 2, 1};
    case 16: return {false, false, 2, 1};
    case 17: return {true, true, 2, 2};
    case 18: return {false, true, 1, 2};
    case 19: return {false, true, 2, 2};
    default: return {false, false, 1, 1};
    }
}

} // namespace

// Failure is -1 here, not the 1 of the turn and the resize.
int xf_mirror_repeat(Document *d, int kind)
{
    if (d->width <= 0 || d->height <= 0)
        return -1;
    const int W = d->width, H = d->height;
    MirrorKind k = mirror_kind(kind);
    Document hdr = *d;
    hdr.width = W * k.across;
    hdr.height = H * k.down;
    if (int err = xf_check_size(hdr, d)) {
        xf_report(err);
        return -1;
    }
    if (kind > 9 || (d->pivot_x == 0 && d->pivot_y == 0)) {
        hdr.pivot_x = hdr.pivot_y = 0;
    } else {
        if (k.v)
            hdr.pivot_y = H - d->pivot_y;
        if (k.h)
            hdr.pivot_x = W - d->pivot_x;
    }
    if (d->repeat_mode && !(k.h && k.v)) {
        // The remainder brings a step of 0 back to 0: at height 100, 30 becomes 70 and 0 stays 0.
        hdr.step_y = int((int64_t(hdr.height) - d->step_y) % hdr.height);
        hdr.step_x = int((int64_t(hdr.width) - d->step_x) % hdr.width);
    }
    if (k.across > 1 || k.down > 1)
        hdr.repeat_mode = 0;
    std::vector<int32_t> outline = outline_of(d);
    if (kind < 10)
        for (size_t i = 0; i < outline.size(); i += 2) {
            if (k.h)
                outline[i] = W - outline[i];
            if (k.v)
                outline[i + 1] = H - outline[i + 1];
        }

    int err = xf_source_prepare(d);
    XfOut out;
    if (!err)
        err = xf_out_open(&out, hdr, xf_temp_design_path(), outline.data(), int(outline.size() / 2));
    if (err)
        return finish(&out, err) ? -1 : 0;
    std::vector<uint8_t> packed;
    std::vector<uint32_t> src(size_t(d->segs_per_row) * SEG_PIXELS), values(static_cast<size_t>(hdr.width));
    err = each_row(258, hdr.height, [&](int i) {
        // With H = 2, kind 12 reads source rows 0, 1, 1, 0 and kind 18 reads 1, 0, 0, 1.
        int copy = i / H, r = i % H;
        bool vflip = k.v != (copy == 1);
        int srow = vflip ? H - 1 - r : r;
        // The header keeps its marker variant here, so stored rows are appended without the form
        // check of turn_half, once per copy across.
        if (xf_row_stored(d, srow)) {
            packed.clear();
            for (int a = 0; a < k.across; a++)
                xf_append_row(d, srow, k.h != (a == 1), &packed);
            return xf_out_packed(&out, packed.data(), packed.size());
        }
        if (xf_row_values(d, srow, src.data()) != 0)
            return int(EINVAL);
        for (int a = 0; a < k.across; a++) {
            uint32_t *o = values.data() + size_t(a) * size_t(W);
            if (k.h != (a == 1))
                std::reverse_copy(src.begin(), src.begin() + W, o);
            else
                std::copy(src.begin(), src.begin() + W, o);
        }
        return xf_out_row(&out, values.data());
    });
    return finish(&out, err) ? -1 : 0;
}
