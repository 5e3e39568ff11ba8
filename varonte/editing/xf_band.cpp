// Bands of rows, columns or along a path going down the design, inserted with the
// current colour or removed.
#include "libs/xw/xw.h"
#include "varonte/document/file.h"
#include "varonte/document/layer.h"
#include "varonte/document/palette.h"
#include "varonte/editing/transform.h"
#include "varonte/editing/xf_frame.h"
#include "varonte/shell/app.h"
#include "varonte/shell/status.h"
#include <algorithm>
#include <cerrno>
#include <vector>

// Turns a path into one start column per row, and rewrites the open design into a temporary file
// with a band added or taken out. The sign of b picks the operation: positive inserts, negative
// removes. The two functions meet in the cut array: column bands read one entry per design row,
// row bands only the first. The open design stays the source until the new file has closed without
// error; only then is it reloaded from that file.
void xf_band_cut_from_path(const StrokePoint *points, int count, int height, int *cut)
{
    if (height <= 0)
        return;
    if (!points || count < 1) {
        std::fill(cut, cut + height, 0);
        return;
    }
    // The path ends on the last row.
    // Only points going down count; those below the last row are held on it.
    std::vector<StrokePoint> p;
    for (int i = 0; i < count; i++) {
        StrokePoint q = points[i];
        q.y = std::clamp(q.y, 0, height - 1);
        // The first point is kept whatever its row, so p is never empty below.
        if (p.empty() || q.y > p.back().y)
            p.push_back(q);
    }
    if (p.back().y != height - 1)
        p.push_back(StrokePoint{p.back().x, height - 1, 0, 0});
    // Rows above the first point take its column; the segments then overwrite the rows from there
    // down.
    std::fill(cut, cut + height, p[0].x);
    for (size_t i = 0; i + 1 < p.size(); i++) {
        const StrokePoint &a = p[i], &b = p[i + 1];
        if (b.y <= a.y)
            continue;
        for (int y = a.y; y <= b.y; y++)
            cut[y] = a.x + int(double(y - a.y) * (double(b.x) - a.x) / double(b.y - a.y) + 0.5);
    }
}

// Returns 0 on success. Bad arguments and a refused palette colour return without a report here,
// and a removal that would leave nothing beeps and returns -1.
int xf_band_along_path(const char *title, int kind, const int *cut, int b)
{
    Document &d = cur_doc;
    if (!d.rows || b == 0 || !cut)
        return EINVAL;
    const int W = d.width, H = d.height;
    Document hdr = d;
    // Summed in 64 bits, since H + b can overflow an int.
    if (kind == XF_BAND_ROWS)
        hdr.height = int(std::clamp<int64_t>(int64_t(H) + b, INT32_MIN, INT32_MAX));
    else
        hdr.width = int(std::clamp<int64_t>(int64_t(W) + b, INT32_MIN, INT32_MAX));
    if (hdr.width <= 0 || hdr.height <= 0) {
        XwBeep(-1, 200);
        return -1;
    }
    hdr.repeat_mode = 0;
    if (int err = xf_check_size(hdr, &d)) {
        xf_report(err);
        return err;
    }
    uint32_t fill = 0;
    if (b > 0) {
        // A full palette takes no new colour or combination for the band.
        if (d.layer_count > 0 && d.combo_table) {
            int c = layer_current_combo();
            if (c < 0) {
                xf_report(FILE_ERR_COLOURS);
                return FILE_ERR_COLOURS;
            }
            fill = uint32_t(c);
        } else {
            if (!pal_validate_current())
                return XF_ERR_CANCELLED; // the palette said so
            fill = uint32_t(ui_current_colour());
        }
        // hdr was copied before the fill was chosen, so it takes the colours and index depth again
        // in case that choice changed them.
        hdr.colours = d.colours;
        hdr.index_bits = d.index_bits;
    }
    // The negation cannot overflow: a removal as large as the design has already returned.
    const int n = b < 0 ? -b : b;
    int err = xf_source_prepare(&d);
    XfOut out;
    if (!err)
        err = xf_out_open(&out, hdr, xf_temp_design_path(), nullptr, 0);
    std::vector<uint32_t> src(size_t(d.segs_per_row) * SEG_PIXELS), row(static_cast<size_t>(hdr.width)), fills(size_t(W), fill);
    xf_progress_text(title, H);
    if (kind == XF_BAND_ROWS) {
        // A removed band is moved up until it fits whole: with H = 10, b = -3 and cut[0] = 9, y
        // becomes 7 and rows 7 to 9 go.
        int y = std::clamp(cut[0], 0, b > 0 ? H : H + b);
        for (int r = 0; r < H && !err; r++) {
            if (b > 0 && r == y)
                for (int k = 0; k < n && !err; k++)
                    err = xf_out_row(&out, fills.data());
            if (b < 0 && r >= y && r < y + n)
                continue;
            if (!err)
                err = xf_row_values(&d, r, src.data()) == 0 ? xf_out_row(&out, src.data()) : EINVAL;
            if (!err && xf_progress_step(r))
                err = XF_ERR_CANCELLED;
        }
        // A band below the last row is written here, as r never reaches H in the loop.
        if (b > 0 && y == H)
            for (int k = 0; k < n && !err; k++)
                err = xf_out_row(&out, fills.data());
    } else {
        for (int r = 0; r < H && !err; r++) {
            if (xf_row_values(&d, r, src.data()) != 0) {
                err = EINVAL;
                break;
            }
            auto s = src.begin();
            auto o = row.begin();
            int x = cut[r];
            if (b < 0) {
                // Keeps the n removed columns inside the row, so exactly W - n values remain, the
                // new width.
                x = std::clamp(x, 0, W + b);
                o = std::copy(s, s + x, o);
                std::copy(s + x + n, s + W, o);
            } else if (x >= 1) {
                x = std::min(x, W);
                o = std::copy(s, s + x, o);
                o = std::fill_n(o, n, fill);
                std::copy(s + x, s + W, o);
            } else {
                // Left of the design: the band's part outside goes to the right end.
                x = std::max(x, -b);
                // With b = 10 and x = -3, 7 fill pixels go before the row and 3 after it; at x =
                // -10 or less all 10 go after it.
                o = std::fill_n(o, b + x, fill);
                o = std::copy(s, s + W, o);
                std::fill_n(o, -x, fill);
            }
            err = xf_out_row(&out, row.data());
            if (!err && xf_progress_step(r))
                err = XF_ERR_CANCELLED;
        }
    }
    xf_progress_end();
    // Reached after failures and cancels too, so the output is closed on each path that tried to
    // open it.
    err = xf_out_close(&out, err);
    if (err) {
        xf_report(err);
        return err;
    }
    xf_reload(out.path.c_str());
    return 0;
}
