/*
 * Builds a repeating stripe design from a list of coloured bands and an angle, and reads such a
 * list back from a design. The bands become steps along x and y, whose sums give the size of the
 * repeat. Creating a design checks that size, replaces the document, renders the bands as spans
 * into a byte buffer and stores it row by row. Pixels hold band numbers, which serve as palette
 * indexes. The span callback gets no band argument: it reads stripes_span_band, set before each
 * band is drawn. A band list ends at its count or at the first zero width.
 */
#include "varonte/editing/stripes.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/lut.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include "varonte/editing/object.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

int stripes_span_band;

void stripes_letter_table(uint32_t *table)
{
    // The fixed seed gives the same table on each call, and also restarts the generator that
    // sys_random shares with other callers.
    sys_srandom(1);
    for (int i = 0; i < STRIPES_LETTER_COLOURS; i++)
        table[i] = stripes_random_colour();
}

uint32_t stripes_random_colour()
{
    // Separate statements fix the order of the draws; inside one expression it would be
    // unspecified, and a seeded table could come out differently.
    uint32_t r = uint32_t(sys_random() & 255);
    uint32_t g = uint32_t(sys_random() & 255);
    uint32_t b = uint32_t(sys_random() & 255);
    return r << 16 | g << 8 | b;
}

int stripes_band_count(const StripeBand *bands, int count)
{
    int n = 0;
    while (n < count && bands[n].width)
        n++;
    return n;
}

namespace {
constexpr double DEG = 3.14159265358979323846 / 180.0;

// sin and cos of the angle, taken as the cosine and sine of its complement.
void angle_sin_cos(double theta, double *s, double *c)
{
    *s = std::cos((90.0 - theta) * DEG);
    *c = std::sin((90.0 - theta) * DEG);
}
} // namespace

void stripes_extents(const StripeBand *bands, int count, double theta, int divisor, StripeExtents *out)
{
    double s, c;
    angle_sin_cos(theta, &s, &c);
    const int k = std::max(divisor, 1);
    const int32_t fixed = k > 1 ? STRIPES_FIXED_EXTENT / k + 1 : STRIPES_FIXED_EXTENT;
    // Kind 0 stacks the bands downwards, kind 1 sets them side by side, kind 2 is oblique. A
    // negative sine or cosine also lands in the first two kinds, so the divisions below have
    // divisors of at least 0.001.
    out->kind = s < 0.001 ? 0 : c < 0.001 ? 1 : 2;
    out->W = out->H = 0;
    count = std::min(count, int(STRIPES_MAX_BANDS));
    for (int i = 0; i < count; i++) {
        int32_t w = bands[i].width / k;
        int64_t dx, dy;
        if (out->kind == 0) {
            dx = fixed, dy = w;
        } else if (out->kind == 1) {
            dx = w, dy = fixed;
        } else {
            // The whole part of the exact quotient: sin 30 is 0.5 only to rounding.
            dx = int64_t(w / s + 1e-9), dy = int64_t(w / c + 1e-9);
        }
        // One band reaches at most 65,535 / 0.001 pixels: no overflow here.
        out->dx[i] = int32_t(dx);
        out->dy[i] = int32_t(dy);
        // The fixed side adds up as well: three bands at angle 0 make W three times the fixed
        // extent. For an oblique band of width 10 at 30 degrees the steps are 20 and 11.
        out->W += dx;
        out->H += dy;
    }
}

int stripes_size_ok(int64_t W, int64_t H)
{
    // The product is formed only after both sides have passed their limits, which keeps it from
    // overflowing.
    if (W < 1 || H < 1 || W > DOC_MAX_WIDTH || H > DOC_MAX_HEIGHT || W * H > STRIPES_MAX_PIXELS)
        return -1;
    return 0;
}

int stripes_count_changes(const uint32_t *values, int n)
{
    // Counting stops at 255 runs, so the result is at most 254; 1, 1, 2, 1 gives 2.
    int runs = n > 0 ? 1 : 0;
    for (int i = 1; i < n && runs < 255; i++)
        if (values[i] != values[i - 1])
            runs++;
    return runs > 0 ? runs - 1 : 0;
}

// Judges by the first row and first column alone. Returns 1 with bands, count and angle set, or 0
// when neither line changes more than once. The caller's array needs room for 255 bands.
int stripes_analyse(StripeBand *bands, int *count, double *theta)
{
    const Document &d = cur_doc;
    if (!d.rows || !d.palette || d.colours >= 128 || d.width < 1 || d.height < 1)
        return 0;
    // Drops the marker bit, so marked and unmarked pixels of one colour form one run: 8 index bits
    // give the mask 0x7F.
    const uint32_t mask = d.marker_variant && d.index_bits ? (1u << (d.index_bits - 1)) - 1 : 0xFFFFFFFFu;
    std::vector<uint32_t> row(size_t(d.width)), column(size_t(d.height));
    line_get(row.data(), 0, 0, d.width);
    uint32_t one = 0;
    for (int y = 0; y < d.height; y++) {
        line_get(&one, y, 0, 1);
        column[size_t(y)] = one;
    }
    for (uint32_t &v : row)
        v &= mask;
    for (uint32_t &v : column)
        v &= mask;
    const int R = stripes_count_changes(row.data(), d.width);
    const int K = stripes_count_changes(column.data(), d.height);
    if (R <= 1 && K <= 1)
        return 0;
    const bool wide = d.width > d.height;
    bool oblique = false;
    const std::vector<uint32_t> *profile;
    if (R > K) {
        *theta = 90;
        profile = &row;
    } else if (K > R) {
        *theta = 0;
        profile = &column;
    } else {
        // As many changes along both lines means oblique. H / W is the tangent of the angle,
        // because the steps are width / sine and width / cosine; the longer side is measured,
        // which loses less to rounding.
        oblique = true;
        *theta = std::round(std::atan2(double(d.height), double(d.width)) / DEG);
        profile = wide ? &row : &column;
    }
    // Runs of one index, at most 255 of them.
    const std::vector<uint32_t> &p = *profile;
    int n = 0;
    int64_t lengths[255];
    uint32_t values[255];
    for (size_t i = 0; i < p.size();) {
        size_t j = i;
        while (j < p.size() && p[j] == p[i])
            j++;
        if (n == 255)
            break;
        values[n] = p[i];
        lengths[n++] = int64_t(j - i);
        i = j;
    }
    double s, c;
    angle_sin_cos(*theta, &s, &c);
    if (oblique && n > 1) {
        // The first and last runs are one band cut by the period.
        lengths[0] += lengths[n - 1];
        n--;
    }
    for (int i = 0; i < n; i++) {
        int64_t w = lengths[i];
        // Undoes the stretch along the measured side: a run of 20 along the row at 30 degrees is a
        // band 10 wide.
        if (oblique)
            w = int64_t(double(w) * (wide ? s : c) + 0.5);
        const uint32_t v = values[i];
        const PaletteEntry e = v < uint32_t(d.palette_room) ? d.palette[v] : PaletteEntry{0, 0, 0, 0};
        bands[i].colour = uint32_t(e.r) << 16 | uint32_t(e.g) << 8 | e.b;
        // A zero width would end the list.
        bands[i].width = uint16_t(std::clamp<int64_t>(w, 1, STRIPES_MAX_WIDTH));
        bands[i].zero = 0;
    }
    *count = n;
    return 1;
}

namespace {
struct PixelTarget {
    uint8_t *pixels;
    int64_t W, H;
};
// Where pixel_span writes; set only while stripes_render_pixels runs, since the callback has no
// argument for it.
PixelTarget target;

void pixel_span(int row, int x0, int x1)
{
    if (row < 0 || row >= target.H)
        return;
    // Clipped here because the polygons have corners at -1, outside the buffer.
    int64_t a = std::max<int64_t>(x0, 0), b = std::min<int64_t>(x1, target.W - 1);
    if (a > b)
        return;
    memset(target.pixels + row * target.W + a, stripes_span_band, size_t(b - a + 1));
}

void rect_spans(int64_t x0, int64_t y0, int64_t x1, int64_t y1, SpanFn span)
{
    for (int64_t y = y0; y <= y1; y++)
        span(int(y), int(x0), int(x1));
}
} // namespace

void stripes_render_spans(const StripeBand *bands, int count, double theta, SpanFn span)
{
    count = stripes_band_count(bands, std::min(count, int(STRIPES_MAX_BANDS)));
    StripeExtents e;
    stripes_extents(bands, count, theta, 1, &e);
    // Also makes the casts below fit, as both sides are within the document limits.
    if (stripes_size_ok(e.W, e.H) != 0)
        return;
    const int32_t W = int32_t(e.W), H = int32_t(e.H);
    int32_t X = 0, Y = 0;
    for (int i = 0; i < count; i++) {
        stripes_span_band = i;
        const int32_t X1 = X + e.dx[i], Y1 = Y + e.dy[i];
        if (e.kind == 0) {
            rect_spans(0, Y, W - 1, Y + bands[i].width - 1, span);
        } else if (e.kind == 1) {
            // The end is inclusive, so a band of width 10 at X 20 covers columns 20 to 29.
            rect_spans(X, 0, X + bands[i].width - 1, H - 1, span);
        } else {
            // The band in the upper left triangle, then its continuation across the repeat.
            const StrokePoint upper[4] = {{-1, Y - 1, 0, 0}, {X - 1, -1, 0, 0}, {X1 - 1, -1, 0, 0}, {-1, Y1 - 1, 0, 0}};
            // Two bands of width 10 at 30 degrees give W 40 and H 22. The second has its upper
            // corners at (-1, 10), (19, -1), (39, -1) and (-1, 21); its lower part shrinks to the
            // triangle (19, 21), (39, 10), (39, 21).
            poly_fill(nullptr, upper, 4, SHAPE_OVERLAY, span);
            const StrokePoint lower[4] = {
                {X - 1, H - 1, 0, 0}, {W - 1, Y - 1, 0, 0}, {W - 1, Y1 - 1, 0, 0}, {X1 - 1, H - 1, 0, 0}};
            poly_fill(nullptr, lower, 4, SHAPE_OVERLAY, span);
        }
        X = X1;
        Y = Y1;
    }
}

// The buffer must hold W * H bytes as stripes_extents computes them; a refused size leaves it
// untouched.
void stripes_render_pixels(const StripeBand *bands, int count, double theta, uint8_t *pixels)
{
    StripeExtents e;
    stripes_extents(bands, stripes_band_count(bands, count), theta, 1, &e);
    if (stripes_size_ok(e.W, e.H) != 0)
        return;
    target = {pixels, e.W, e.H};
    memset(pixels, 0, size_t(e.W * e.H));
    stripes_render_spans(bands, count, theta, pixel_span);
    pixels[e.W * e.H - 1] = pixels[0];
    target = {};
}

int stripes_create(const StripeBand *bands, int count, double theta, double resolution)
{
    const int n = stripes_band_count(bands, std::min(count, int(STRIPES_MAX_BANDS)));
    if (n == 0)
        return -1;
    StripeExtents e;
    stripes_extents(bands, n, theta, 1, &e);
    if (stripes_size_ok(e.W, e.H) != 0)
        return -1;
    // All checks on the bands come before this point, so -1 leaves the current document as it was.
    // After it the old design is gone, and -2 leaves none loaded.
    obj_delete_all();
    doc_free();
    undo_clear_all();
    Document &d = cur_doc;
    d.width = int32_t(e.W);
    d.height = int32_t(e.H);
    d.repeat_width = 3 * d.width;
    d.repeat_height = 3 * d.height;
    d.repeat_mode = 2;
    d.x_res = resolution > 0 ? resolution : 10.0;
    d.y_res = 1.0;
    d.colours = n;
    d.image_mode = MODE_INDEXED;
    // One entry per band, equal colours included.
    PaletteEntry pal[STRIPES_MAX_BANDS] = {};
    // Entry i must belong to band i, because the renderer writes the band number as the pixel's
    // index; merging equal colours would shift the later ones.
    for (int i = 0; i < n; i++)
        pal[i] = {0, uint8_t(bands[i].colour >> 16), uint8_t(bands[i].colour >> 8), uint8_t(bands[i].colour)};
    pal_alloc(pal);
    if (doc_new_raster(nullptr, 0) != 0) {
        doc_free();
        return -2;
    }
    lut_update(0xF0);
    doc_init_rows(0, 0);
    stripes_render(bands, n, theta);
    d.state |= DOC_MODIFIED;
    return 0;
}

void stripes_render(const StripeBand *bands, int count, double theta)
{
    Document &d = cur_doc;
    if (!d.rows)
        return;
    StripeExtents e;
    stripes_extents(bands, stripes_band_count(bands, count), theta, 1, &e);
    // Bands that give another size than the open document are not drawn, so the copies below stay
    // within the rows.
    if (e.W != d.width || e.H != d.height)
        return;
    std::vector<uint8_t> pixels(size_t(e.W * e.H));
    stripes_render_pixels(bands, count, theta, pixels.data());
    // Covers whole segments; the cells beyond the width stay 0.
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS, 0);
    for (int y = 0; y < d.height; y++) {
        const uint8_t *src = pixels.data() + size_t(y) * size_t(d.width);
        std::copy(src, src + d.width, row.begin());
        // The old blocks are released before seg_store_row stores the row anew.
        for (int c = 0; c < d.segs_per_row; c++)
            free_i(d.rows[y][c]);
        seg_store_row(y, -1, row.data());
    }
}
