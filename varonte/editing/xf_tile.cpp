// Canvas tiling with brick and drop offsets and marks, and the repeat origin moved
// to a picked point.
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "varonte/editing/transform.h"
#include "varonte/editing/xf_frame.h"
#include "varonte/shell/view.h"
#include <algorithm>
#include <cerrno>
#include <vector>

int xf_tile_canvas(int new_height, int new_width, int y_offset, int x_offset, int marks)
{
    Document &d = cur_doc;
    if (!d.rows || d.width <= 0 || d.height <= 0)
        return EINVAL;
    const int W = d.width, H = d.height, W2 = new_width, H2 = new_height;
    Document hdr = d;
    hdr.width = W2;
    hdr.height = H2;
    // The copies are written out as pixels, so the result starts with no repeat or step of its
    // own.
    hdr.repeat_width = hdr.repeat_height = 0;
    hdr.step_x = hdr.step_y = 0;
    hdr.repeat_mode = 0;
    int err = W2 < W || H2 < H ? int(EINVAL) : xf_check_size(hdr, &d);
    if (err) {
        xf_report(err);
        return err;
    }
    const SegmentFormat *f = xf_format(&d);
    // Marks act on the values' marker bit; a design without a marker variant has none.
    uint32_t marker = marks && d.marker_variant ? f->marker_bit : 0;
    // Source columns skipped for each further band of tiles. W = 100 with offset 30 gives 70, so
    // the second band starts at source column 70 and its tile edge falls at column 30.
    const int sx = int(floor_mod(int64_t(W) - x_offset, W));
    const int sy = int(floor_mod(int64_t(H) - y_offset, H));
    // Whole copies beyond the first; 0 means no marks that way. A width of 250 over 100 gives 1.
    const int across = W2 / W - 1, down = H2 / H - 1;

    err = xf_source_prepare(&d);
    XfOut out;
    if (!err)
        err = xf_out_open(&out, hdr, xf_temp_design_path(), nullptr, 0);
    std::vector<uint32_t> src(size_t(d.segs_per_row) * SEG_PIXELS), row(static_cast<size_t>(W2));
    xf_progress_begin(256, H2);
    for (int r = 0; r < H2 && !err; r++) {
        int shift = int(int64_t(r / H) * sx % W);
        int q = 0;
        int from = shift;
        while (q < W2 && !err) {
            int len = std::min(W - from, W2 - q);
            // Each whole tile width to the left adds sy source rows. H = 80 with offset 20 gives
            // sy = 60, so with no sideways shift row 10 of the second copy reads source row 70.
            int srow = int((int64_t(q / W) * sy + r) % H);
            if (xf_row_values(&d, srow, src.data()) != 0) {
                err = EINVAL;
                break;
            }
            uint32_t *o = row.data() + q;
            std::copy(src.begin() + from, src.begin() + from + len, o);
            if (marker && across) {
                // A piece is judged by its start column: with W = 100 and W2 = 300, the piece at 0
                // keeps its marks, the one at 100 loses them and the one at 200 has them flipped.
                if (q >= W2 - W)
                    for (int i = 0; i < len; i++)
                        o[i] ^= marker;
                else if (q >= W)
                    for (int i = 0; i < len; i++)
                        o[i] &= ~marker;
            }
            q += len;
            from = 0;
        }
        if (marker && down && r >= H) {
            for (uint32_t &v : row)
                v = r >= H2 - H ? v ^ marker : v & ~marker;
        }
        if (!err)
            err = xf_out_row(&out, row.data());
        if (!err && xf_progress_step(r))
            err = XF_ERR_CANCELLED;
    }
    xf_progress_end();
    err = xf_out_close(&out, err);
    if (err) {
        xf_report(err);
        return err;
    }
    xf_reload(out.path.c_str());
    // xf_reload returns nothing, so the size of the open design tells whether the result arrived.
    return d.width == W2 && d.height == H2 ? 0 : EIO;
}

// Result pixel (0, 0) is source pixel (x0, y0), and the rest follows with wrapping. The file is
// left for the caller to reload.
int xf_origin_rewrite(int x0, int y0)
{
    Document &d = cur_doc;
    if (!d.rows || d.width <= 0 || d.height <= 0)
        return EINVAL;
    const int W = d.width, H = d.height;
    x0 = int(floor_mod(x0, W));
    y0 = int(floor_mod(y0, H));
    const int bx = d.step_x ? W - d.step_x : 0;
    const int dy = d.step_y ? H - d.step_y : 0;
    int err = xf_source_prepare(&d);
    XfOut out;
    // The frame stays where it was: so does the outline.
    if (!err)
        err = xf_out_open(&out, d, xf_temp_design_path(), d.outline, d.outline ? d.outline_count : 0);
    std::vector<uint32_t> src(size_t(d.segs_per_row) * SEG_PIXELS), row(static_cast<size_t>(W));
    int j = y0;
    xf_progress_begin(444, H);
    for (int r = 0; r < H && !err; r++) {
        if (xf_row_values(&d, j, src.data()) != 0) {
            err = EINVAL;
            break;
        }
        int i = x0;
        for (int q = 0; q < W; q++) {
            if (i == W) {
                i = 0;
                // Past the right edge the row goes on in the neighbouring repeat, dy rows further:
                // H = 80 and step 20 give dy = 60, so row 10 continues in row 70.
                if (dy) {
                    if (xf_row_values(&d, int((int64_t(j) + dy) % H), src.data()) != 0)
                        err = EINVAL;
                }
            }
            row[size_t(q)] = src[size_t(i++)];
        }
        if (!err)
            err = xf_out_row(&out, row.data());
        if (++j == H) {
            j = 0;
            // Past the bottom edge the start column moves by bx: W = 100 and step 30 give 70, so
            // 50 becomes 20.
            x0 = int((int64_t(x0) + bx) % W);
        }
        if (!err && xf_progress_step(r))
            err = XF_ERR_CANCELLED;
    }
    xf_progress_end();
    err = xf_out_close(&out, err);
    xf_report(err);
    return err;
}
