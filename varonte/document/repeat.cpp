/*
 * Finds a rectangular tile with a sideways step that repeats like a picked parallelogram, and
 * rebuilds the open design as one such tile. Three picked points go through repeat_from_points to
 * repeat_best_rectangle, which leaves the shape it settled on in repeat_outline;
 * repeat_build_drop_tile reads that array, so the search has to run first. Both folds check the
 * tile size, begin an undo step, fill rows of pixel values and hand them to fold_through_file,
 * which writes a temporary design and reloads cur_doc from it. The setters change only the repeat
 * fields and leave the pixels alone.
 */
#include "varonte/document/repeat.h"
#include "libs/base/intmath.h"
#include "libs/base/msg.h"
#include "libs/base/prru.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/file.h"
#include "varonte/document/layer.h"
#include "varonte/document/line.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include "varonte/editing/geom.h"
#include "varonte/shell/status.h"
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

int32_t repeat_outline[10];

namespace {

int sign(int64_t v) { return v < 0 ? -1 : 1; }


// n*i + b*j = g with the smallest i >= 0. With one of b, n zero the true gcd stands in
// for 1, which alone has no solution unless the other is +-1.
bool solve_gcd(int b, int n, int *g, int *i, int *j)
{
    if (b == 0 && n == 0)
        return false;
    // With b zero, j has no effect and i must carry the sign: n = -6 gives g = 6, i = -1, j = 0.
    if (b == 0) {
        *g = std::abs(n);
        *i = sign(n);
        *j = 0;
        return true;
    }
    if (n == 0) {
        *g = std::abs(b);
        *i = 0;
        *j = sign(b);
        return true;
    }
    *g = geom_gcd(b, n);
    return geom_solve_diophantine(n, b, *g, i, j) == 1;
}

// Tells whether the pixel's colour is selected in the palette. The folds let such pixels win over
// others. Without a selection, or with an index outside the palette room, the answer is no.
bool flagged(const Document &d, uint32_t value)
{
    const SegmentFormat *f = seg_format_current;
    if (!d.selection || !d.selection->selection || !f)
        return false;
    uint32_t i = value & f->index_mask;
    return int64_t(i) < d.palette_room && d.selection->selection[i] != 0;
}

int palette_red(const Document &d, uint32_t value)
{
    uint32_t i = value & seg_format_current->index_mask;
    return int64_t(i) < d.colours ? d.palette[i].r : 0;
}

// Shows an error through errno, which file_error_box reads. FILE_ERR_REPORTED stays silent; the
// folds use it for a cancel.
void report(int err)
{
    if (err == FILE_ERR_REPORTED)
        return;
    errno = err;
    file_error_box(nullptr);
}

// A temporary design with the open design's tags under a changed header.
struct TempDesign {
    // Owns the temporary file: the destructor closes it if still open and deletes it, so every
    // exit from a fold cleans up. Its calls return 0 or an error number, with EIO standing in when
    // errno is 0, so that a failure never looks like success.
    std::string path;
    PrruFile *file = nullptr;

    int open(const Document &hdr)
    {
        path = sys_temp_name("temp");
        if (path.empty())
            return errno ? errno : EIO;
        file = prru_open(path.c_str(), "w");
        if (!file)
            return errno ? errno : EIO;
        if (dzn_write_doc_tags(file, &hdr) != 0)
            return errno ? errno : EIO;
        return 0;
    }
    int write_row(const uint32_t *values)
    {
        return prru_write_line(file, values) == 0 ? 0 : (errno ? errno : EIO);
    }
    int close()
    {
        int rc = file ? prru_close(file) : 0;
        // Nulled whatever the result, so the destructor does not close the file a second time.
        file = nullptr;
        return rc == 0 ? 0 : (errno ? errno : EIO);
    }
    ~TempDesign()
    {
        if (file)
            prru_close(file);
        if (!path.empty())
            unlink(path.c_str());
    }
};

// Copies the open design's header and changes only size and repeat fields. The repeat area is
// raised to at least one tile, so an area of 0 means the tile itself.
Document tile_header(int w, int h, int sx, int sy, int area_w, int area_h)
{
    Document hdr = cur_doc;
    hdr.width = w;
    hdr.height = h;
    hdr.repeat_width = std::max(area_w, w);
    hdr.repeat_height = std::max(area_h, h);
    hdr.step_x = sx;
    hdr.step_y = sy;
    hdr.pivot_x = hdr.pivot_y = 0;
    hdr.repeat_mode = REPEAT_VIEW;
    return hdr;
}

// Tests the new size on a copy, so a refused tile leaves cur_doc untouched and no undo step is
// begun.
int check_tile(int w, int h)
{
    Document probe = cur_doc;
    probe.width = w;
    probe.height = h;
    return doc_check_header(&probe) == 0 ? 0 : EINVAL;
}

// The index a fold starts each tile row with.
uint32_t empty_value()
{
    const Document &d = cur_doc;
    if (d.layer_count > 0 && d.combo_table) {
        // A row of zeros stands for no ink in any layer; if the table has no such combination,
        // layer_empty_combo is asked for one, and index 0 is the last resort.
        uint8_t row[LAYER_MAX] = {};
        int e = layer_find_combo(row);
        if (e < 0)
            e = layer_empty_combo(0);
        return e < 0 ? 0 : uint32_t(e);
    }
    return 0;
}

// Writes the tile file, reads it back into the open design; the error number or 0.
template <class FillRow>
int fold_through_file(const Document &hdr, const char *title, FillRow fill_row)
{
    Document &d = cur_doc;
    TempDesign tmp;
    int err = tmp.open(hdr);
    std::vector<uint32_t> row(size_t(hdr.width) + SEG_PIXELS);
    if (!err) {
        ui_progress(title, hdr.height);
        for (int i = 0; i < hdr.height && !err; i++) {
            fill_row(i, row.data());
            err = tmp.write_row(row.data());
            if (!err && ui_progress_step(i))
                err = FILE_ERR_REPORTED;
        }
        ui_progress_end();
    }
    // Closed even after an error, and before the reload opens the same path. A close error counts
    // only if nothing failed earlier.
    int rc = tmp.close();
    if (!err)
        err = rc;
    if (err) {
        report(err);
        return err;
    }
    dzn_reload_pixels(tmp.path.c_str(), 1, title);
    if (d.width != hdr.width || d.height != hdr.height)
        return errno ? errno : EIO; // the reload showed its error
    return 0;
}

} // namespace

int repeat_lattice_solve(int a, int b, int m, int n, int *w, int *h, int *s, int *g_out, int *i_out, int *j_out)
{
    int64_t area = int64_t(a) * n - int64_t(b) * m;
    int g = 1, i = 0, j = 0;
    if (area == 0 || !solve_gcd(b, n, &g, &i, &j))
        return REPEAT_DEGENERATE;
    // W takes the sign of the area and may be negative; callers that need a size take its absolute
    // value. H equals g by the way i and j were solved.
    int64_t W = area / g;
    int64_t H = int64_t(b) * j + int64_t(n) * i;
    if (W == 0 || H == 0 || std::llabs(W) > INT32_MAX || std::llabs(H) > INT32_MAX)
        return REPEAT_DEGENERATE;
    // Vectors (10, 0) and (3, 5) give g = 5, i = 1, j = 0, so W = 50 / 5 = 10, H = 5 and S = 10 -
    // (13 mod 10) = 7. A remainder of 0 gives S = W, which repeat_best_rectangle folds to 0.
    int64_t S = W - ((W + int64_t(a) * j + int64_t(m) * i) % W);
    *w = int(W);
    *h = int(H);
    *s = int(S);
    if (g_out)
        *g_out = g;
    if (i_out)
        *i_out = i;
    if (j_out)
        *j_out = j;
    return REPEAT_OK;
}

int repeat_best_rectangle(int x0, int y0, int u, int v, int s, int t, int *w, int *h, int *step)
{
    if (int64_t(u) * t - int64_t(v) * s == 0)
        return REPEAT_DEGENERATE;
    // The tile is area / gcd wide, so a small gcd makes it very wide. Moving the two y components
    // by a few pixels finds a larger gcd at the cost of a slightly changed shape. For u = 400, v =
    // 3, s = 0, t = 400 the gcd is 1 and W is 160000; radius 1 finds v = 4 with gcd 4, and 40000 x
    // 4 is accepted.
    for (int r = 0; r <= REPEAT_MAX_RADIUS; r++) {
        int best = -1, bp = 0, bq = 0;
        for (int p = -r; p <= r; p++)
            for (int q = -r; q <= r; q++) {
                // Offsets that flatten the parallelogram are no candidates.
                if (int64_t(u) * (t + q) - int64_t(v + p) * s == 0)
                    continue;
                int g = geom_gcd(v + p, t + q);
                // Strictly greater, so among equal gcds the first offset found is kept.
                if (g > best)
                    best = g, bp = p, bq = q;
            }
        if (best < 0)
            continue;
        // Written for each candidate before it is tested, so after a failure it holds the last one
        // tried. The vectors point upwards while image rows count downwards, hence the minus signs
        // on y.
        int32_t *o = repeat_outline;
        o[0] = x0, o[1] = y0;
        o[2] = x0 + u, o[3] = y0 - v - bp;
        o[4] = x0 + u + s, o[5] = y0 - v - bp - t - bq;
        o[6] = x0 + s, o[7] = y0 - t - bq;
        o[8] = x0, o[9] = y0;
        int W, H, S;
        if (repeat_lattice_solve(u, v + bp, s, t + bq, &W, &H, &S) != REPEAT_OK)
            continue;
        if (std::abs(W) > REPEAT_MAX_TILE)
            continue;
        W = std::abs(W);
        *w = W;
        *h = std::abs(H);
        *step = int(floor_mod(S, W));
        return REPEAT_OK;
    }
    return REPEAT_TOO_WIDE;
}

int repeat_from_points(const StrokePoint *pts, int *w, int *h, int *step)
{
    int x[4] = {pts[0].x, pts[1].x, pts[2].x, pts[2].x + pts[0].x - pts[1].x};
    int y[4] = {pts[0].y, pts[1].y, pts[2].y, pts[2].y + pts[0].y - pts[1].y};
    // The origin is the corner lowest on screen, the one with the largest y, so both vectors point
    // upwards or level. On a tie the first corner stays.
    int o = 0;
    for (int k = 1; k < 4; k++)
        if (y[k] > y[o])
            o = k;
    int a, b; // the corners taken as A and B
    // Takes the two corners next to the origin in the ring 0, 1, 2, 3; for corner 3 these are 2
    // and 0. Which of them comes first only changes the sign of W, which repeat_best_rectangle
    // removes.
    switch (o) {
    case 0: a = 3, b = 1; break;
    case 3: a = 2, b = 0; break;
    default: a = o + 1, b = o - 1; break;
    }
    int x0 = x[o], y0 = y[o];
    return repeat_best_rectangle(x0, y0, x[a] - x0, y0 - y[a], x[b] - x0, y0 - y[b], w, h, step);
}

int repeat_step_normalise(long long value, int size)
{
    if (size <= 0)
        return 0;
    // The floor remainder brings negative steps into range too: for size 10, -3 becomes 7 and 10
    // becomes 0.
    return int(floor_mod(value, size));
}

int repeat_step_item(int size, int k)
{
    if (size <= 0 || k < 0)
        return 0;
    // For size 100, items 0, 1 and 2 give 0, 50 and 33; a full side is the same as no step.
    return repeat_step_normalise(size / (k + 1), size);
}

int repeat_step_fraction(const char *text, int size, int *step)
{
    while (text && *text == ' ')
        text++;
    if (!text || *text != '/')
        return -1;
    char *end = nullptr;
    // strtol reports overflow only through errno, so an old value has to be cleared first.
    errno = 0;
    long n = strtol(text + 1, &end, 10);
    while (end && *end == ' ')
        end++;
    // Rejects missing digits, trailing text, overflow and zero. A negative divisor passes: "/-3"
    // with size 100 gives -33, normalised to 67.
    if (end == text + 1 || (end && *end) || errno || n == 0 || size <= 0)
        return -1;
    *step = repeat_step_normalise(size / n, size);
    return 0;
}

void repeat_set_step_x(int step)
{
    Document &d = cur_doc;
    d.step_x = repeat_step_normalise(step, d.width);
    d.step_y = 0;
    d.state = DOC_MODIFIED;
}

void repeat_set_step_y(int step)
{
    Document &d = cur_doc;
    d.step_y = repeat_step_normalise(step, d.height);
    d.step_x = 0;
    d.state = DOC_MODIFIED;
}

void repeat_set_area(int width, int height)
{
    Document &d = cur_doc;
    // Zero or less means one image width, and a smaller area is raised to the image: for a width
    // of 500, both 0 and 300 give 500.
    d.repeat_width = width <= 0 ? d.width : std::max(width, d.width);
    d.repeat_height = height <= 0 ? d.height : std::max(height, d.height);
    d.state = DOC_MODIFIED;
}

void repeat_set_mode(int mode)
{
    cur_doc.repeat_mode = uint8_t(std::clamp(mode, 0, 2));
}

uint8_t *repeat_empty_mask_build(int drop)
{
    const Document &d = cur_doc;
    const SegmentFormat *f = seg_format_current;
    if (!d.rows || !f || d.image_mode == MODE_GREY)
        return nullptr;
    auto *mask = static_cast<uint8_t *>(calloc(f->value_range, 1));
    if (!mask)
        return nullptr;
    if (d.layer_count > 0 && d.combo_table) {
        int n = d.layer_count;
        for (uint32_t v = 0; v < f->value_range; v++) {
            uint32_t i = v & f->index_mask;
            // Values beyond the last colour have no row in the combination table, so they count as
            // empty and the table is not read for them.
            if (i >= uint32_t(std::max(d.colours, 0))) {
                mask[v] = 1;
                continue;
            }
            const uint8_t *row = d.combo_table + size_t(i) * size_t(n);
            bool inked = false;
            // drop decides whether layer 0 counts as ink. A row with only layer 0 set is empty
            // with drop 0 but inked with drop 1.
            for (int k = drop ? 0 : 1; k < n && !inked; k++)
                inked = row[k] != 0;
            mask[v] = !inked;
        }
    } else {
        // Without layers only index 0 is empty, with the marker bit clear or set.
        mask[0] = 1;
        mask[f->marker_bit] = 1;
    }
    return mask;
}

void repeat_empty_mask_free(uint8_t *mask) { free(mask); }

int repeat_fold_image(int w, int h, int sx, int sy, int area_w, int area_h)
{
    Document &d = cur_doc;
    if (!d.rows)
        return EINVAL;
    if (int err = check_tile(w, h)) {
        report(err);
        return err;
    }
    sx = repeat_step_normalise(sx, w);
    sy = repeat_step_normalise(sy, h);
    undo_begin_step(UNDO_DOCUMENT);
    line_set_mode(LINE_FLUSH);
    const uint32_t empty = empty_value();
    const bool grey = d.image_mode == MODE_GREY;
    // Built after empty_value, so it describes the combination table as that call leaves it. A
    // null mask, as for grey designs, means that no value is skipped.
    uint8_t *mask = repeat_empty_mask_build(0);
    const uint32_t vmask = seg_format_current->value_mask;
    const uint32_t marker = seg_format_current->marker_bit;
    const int width = d.width, height = d.height;
    // Placements (k, l) whose tiles reach into the image.
    const int kmax = width / w + 3, lmax = height / h + 3;
    std::vector<uint32_t> src(static_cast<size_t>(w));
    Document hdr = tile_header(w, h, sx, sy, area_w, area_h);
    // Builds tile row i by laying shifted copies of the tile over the image and collecting the
    // pixels that fall on this row. Starting one tile plus the step outside the image covers its
    // left and top edges.
    auto fill = [&](int i, uint32_t *out) {
        std::fill(out, out + w, empty);
        for (int k = 0; k < kmax; k++) {
            int64_t cy = int64_t(k) * sy % h;
            for (int l = 0; l < lmax; l++) {
                int64_t y = -int64_t(h) - sy + int64_t(l) * h + cy + i;
                if (y < 0 || y >= height)
                    continue;
                // With w = 10, sx = 3 and l = 2 the copies start at -7, 3, 13 and so on. The first
                // is clipped to image columns 0 to 2, which land in tile columns 7 to 9.
                int64_t x = -int64_t(w) - sx + int64_t(k) * w + int64_t(l) * sx % w;
                int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(x + w, width);
                if (x0 >= x1)
                    continue;
                line_get(src.data(), int(y), int(x0), int(x1 - x0));
                for (int64_t c = x0; c < x1; c++) {
                    uint32_t sv = src[size_t(c - x0)] & vmask;
                    uint32_t &bv = out[c - x];
                    // Grey pixels merge to the darker one: reds of 200 and 90 give index 255 - 90
                    // = 165, with the tile pixel's marker bit kept. A selected source pixel
                    // replaces whatever is there. In other modes later copies overwrite earlier
                    // ones, except that empty pixels are skipped and selected ones stay.
                    if (grey) {
                        if (flagged(d, sv))
                            bv = sv;
                        else if (!flagged(d, bv))
                            bv = uint32_t(255 - std::min(palette_red(d, bv), palette_red(d, sv))) | (bv & marker);
                    } else if (!(mask && mask[sv]) && !flagged(d, bv)) {
                        bv = sv;
                    }
                }
            }
        }
    };
    int err = fold_through_file(hdr, msg_text(454), fill);
    repeat_empty_mask_free(mask);
    return err;
}

// Folds the bounding box of repeat_outline into one tile held in memory, since a tile row gathers
// pixels from image rows h apart. The height comes first here, unlike in repeat_fold_image.
int repeat_build_drop_tile(int h, int w, int s, int area_w, int area_h)
{
    Document &d = cur_doc;
    if (!d.rows)
        return EINVAL;
    if (int err = check_tile(w, h)) {
        report(err);
        return err;
    }
    s = repeat_step_normalise(s, w);
    undo_begin_step(UNDO_DOCUMENT);
    line_set_mode(LINE_FLUSH);
    const uint32_t empty = empty_value();
    uint8_t *mask = repeat_empty_mask_build(1);
    const uint32_t vmask = seg_format_current->value_mask;
    std::vector<uint32_t> tile;
    try {
        tile.assign(size_t(w) * size_t(h), empty);
    } catch (const std::bad_alloc &) {
        // The mask is a plain calloc block, so every exit after its creation must free it by hand.
        repeat_empty_mask_free(mask);
        report(ENOMEM);
        return ENOMEM;
    }
    // The bounding box of the picked outline; its rows and columns count from its
    // corner, and only its part inside the image is read.
    int bx0 = INT32_MAX, by0 = INT32_MAX, bx1 = INT32_MIN, by1 = INT32_MIN;
    for (int k = 0; k < 4; k++) {
        bx0 = std::min(bx0, repeat_outline[2 * k]);
        bx1 = std::max(bx1, repeat_outline[2 * k]);
        by0 = std::min(by0, repeat_outline[2 * k + 1]);
        by1 = std::max(by1, repeat_outline[2 * k + 1]);
    }
    const int rx0 = std::max(bx0, 0), rx1 = std::min(bx1, d.width - 1);
    std::vector<uint32_t> src(size_t(std::max(rx1 - rx0 + 1, 1)), 0);
    int err = 0;
    ui_progress(msg_text(516), std::max(by1 - by0 + 1, 1));
    // i counts from the top of the box even for rows outside the image, which keeps the bands
    // aligned with the outline. A box wholly beside the image skips the loop and leaves the tile
    // empty.
    for (int i = 0; by0 + i <= by1 && rx0 <= rx1; i++) {
        int y = by0 + i;
        if (y >= 0 && y < d.height) {
            line_get(src.data(), y, rx0, rx1 - rx0 + 1);
            // Each band of h rows is moved by w - s against the one above. With w = 10, s = 3 and
            // h = 4, row 5 lies in band 1, so its box column 0 goes to column 7 of tile row 1.
            int64_t shift = int64_t(i / h) * (w - s) % w;
            uint32_t *trow = tile.data() + size_t(i % h) * size_t(w);
            for (int x = rx0; x <= rx1; x++) {
                uint32_t sv = src[size_t(x - rx0)] & vmask;
                if (mask && mask[sv])
                    continue;
                uint32_t &tv = trow[(int64_t(x - bx0) + shift) % w];
                if (!flagged(d, tv))
                    tv = sv;
            }
        }
        if (ui_progress_step(i)) {
            err = FILE_ERR_REPORTED;
            break;
        }
    }
    ui_progress_end();
    repeat_empty_mask_free(mask);
    if (err) {
        report(err);
        return err;
    }
    Document hdr = tile_header(w, h, s, 0, area_w, area_h);
    return fold_through_file(hdr, msg_text(516), [&](int i, uint32_t *out) {
        memcpy(out, tile.data() + size_t(i) * size_t(w), size_t(w) * sizeof(uint32_t));
    });
}
