// Making screens from their records, and screening image lines through them.
#include "libs/base/sys.h"
#include "libs/colour/screen.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Builds halftone screens from parameter records and turns lines of image tones into device dots
// by comparing them with a threshold matrix. screen_make clamps the record, has the generator of
// its type fill a matrix, then displaces, narrows and equalises the cells. screen_open wraps a
// finished screen in a context with scales, a column table and a lookup function; screen_row maps
// device rows to image rows and screen_index_line writes the dots. The context points into the
// screen, which must outlive it. Jitter, random screens and rotated lookups draw on the shared
// sys_random sequence.
const double DEG = 3.14159265358979323846 / 180.0;

// Remainder in 0..n-1 for negative v too, where % alone would give a negative index: wrap(-1, 5)
// is 4. n must be positive.
int wrap(long long v, int n)
{
    long long r = v % n;
    return int(r < 0 ? r + n : r);
}

uint32_t to_u32(double v)
{
    // The negated test also catches NaN. Converting a double outside the target range is undefined
    // in C++, so both ends are handled before the cast.
    if (!(v >= 0.0))
        return 0;
    return v >= 4294967295.0 ? UINT32_MAX : uint32_t(v);
}

int32_t to_i32(double v)
{
    // NaN fails this comparison as well; v == v then tells it apart from a value that is too low,
    // giving 0 instead of INT32_MIN.
    if (!(v > double(INT32_MIN)))
        return v == v ? INT32_MIN : 0;
    return v >= double(INT32_MAX) ? INT32_MAX : int32_t(v);
}

double clamp_finite(double v, double lo, double hi)
{
    if (!(v >= lo)) // also NaN
        return lo;
    return v > hi ? hi : v;
}

// Rounds up with the probability of the fraction, so a rotated grid has no beat pattern.
long long stochastic_round(double v)
{
    // floor keeps the fraction in 0..1 for negative values too. A whole number has fraction 0 and
    // is not rounded up, but it still uses up one random number.
    double whole = std::floor(v);
    double fraction = v - whole;
    long long r = (long long)whole;
    if (fraction * 2147483647.0 > double(sys_random()))
        r++;
    return r;
}

// Caches the part of the rotation that depends on the row alone, so a line computes it once.
// screen_open sets rotation_row to INT_MIN so that the first row is not taken for a cached one.
void rotation_terms(ScreenContext *c, int q)
{
    if (q != c->rotation_row) {
        c->row_a = q * c->cos_a + 2000000.0;
        c->row_b = q * c->sin_a - 2000000.0;
        c->rotation_row = q;
    }
}

// Matrix value under the rotated screen at (p, q), p along the row.
int rotated_value(ScreenContext *c, int p, int q)
{
    rotation_terms(c, q);
    int f = c->screen->supercell_factor;
    // u is p sin + q cos and v is p cos - q sin, both moved by +2000000: row_b carries the offset
    // negated because it is subtracted here.
    double u = p * c->sin_a + c->row_a, v = p * c->cos_a - c->row_b;
    // u selects the matrix column and v the row. Both are rounded at random, so the same pixel can
    // give different cells on repeated calls.
    long long col = stochastic_round(u * f);
    long long row = stochastic_round(v * f);
    int w = c->screen->width, h = c->screen->height;
    return c->matrix[size_t(wrap(row, h)) * w + wrap(col, w)];
}

} // namespace

// The fields not set here stay zero, so the default has no jitter. The derived values that
// screen_make writes back go into the local record and are dropped with it.
ScreenRecord *screen_make_default()
{
    ScreenRecord r{};
    r.type = SCREEN_AM;
    r.angle = 45.0;
    r.ruling = 30.0;
    r.resolution_x = r.resolution_y = 20.0;
    r.size = 100;
    r.supercell = 0;
    r.levels = 256;
    r.supercell_factor = 1;
    return screen_make(&r, nullptr);
}

// Works in a fixed order: clamp the record, generate, jitter, narrow, equalise. The generators
// rely on the clamped ranges, and the caller sees them in its own record even if generation then
// fails.
ScreenRecord *screen_make(ScreenRecord *record, ScreenProgress progress)
{
    if (!record)
        return screen_make_default();
    if (record->type >= SCREEN_TYPES)
        return nullptr;
    // Level tables hold 256 entries.
    if (record->levels == 0 || record->levels > 256)
        record->levels = 256;
    // The ruling comes first because the resolution limits derive from it. With 30 lines per
    // centimetre the resolution is held to 3..600 pixels per millimetre, which is 1 to 200 pixels
    // per line.
    record->ruling = clamp_finite(record->ruling, 1.0, 100.0);
    record->resolution_x = clamp_finite(record->resolution_x, record->ruling / 10.0, record->ruling * 20.0);
    record->size = uint8_t(std::clamp<int>(record->size, 10, 100));
    // fmod keeps the sign, so -400 becomes -40. An infinite angle would turn into NaN, hence the
    // test.
    record->angle = std::isfinite(record->angle) ? std::fmod(record->angle, 360.0) : 0.0;
    if (record->supercell_factor == 0)
        record->supercell_factor = 1;

    ScreenRecord *s = nullptr;
    switch (record->type) {
    case SCREEN_EMPTY: s = screen_make_empty(record); break;
    case SCREEN_RANDOM: s = screen_make_random(record, progress); break;
    case SCREEN_FM: s = screen_make_fm(record, progress); break;
    case SCREEN_AM: s = screen_make_am(record, progress); break;
    case SCREEN_DOT45_SQUARE: s = screen_make_dot45_square(record, progress); break;
    case SCREEN_DOT45_DIAMOND: s = screen_make_dot45_diamond(record, progress); break;
    case SCREEN_HEX: s = screen_make_hex(record, progress); break;
    case SCREEN_DOT45_ROUND: s = screen_make_dot45_round(record, progress); break;
    case SCREEN_LINE: s = screen_make_line(record); break;
    default: s = screen_make_hilbert(record); break;
    }
    if (!s)
        return nullptr;
    if (s->jitter)
        screen_jitter(s, s->jitter);
    // Equalising comes last because jitter repeats some cells and narrowing drops others, which
    // changes how often each value occurs. An empty screen has no thresholds yet; code that fills
    // its matrix later must call screen_equalize itself, as the version 4 file reader does.
    if (s->type != SCREEN_EMPTY) {
        screen_scale_width(s);
        screen_equalize(s);
    }
    s->resolution_y = s->resolution_x;
    return s;
}

void screen_free(ScreenRecord *screen)
{
    std::free(screen);
}

// screen_alloc takes over the fields but zeroes the matrix, so the cells are copied separately.
// The caller owns the copy.
ScreenRecord *screen_copy(const ScreenRecord *screen)
{
    if (!screen)
        return nullptr;
    ScreenRecord *c = screen_alloc(screen, screen->width, screen->height);
    if (c)
        std::memcpy(screen_matrix(c), screen_matrix(screen), size_t(screen->width) * screen->height);
    return c;
}

// Squeezes each row to size percent of its width, in place. With width 10 and size 50, columns 0
// and 1 both land in new column 0 and the later one wins. Call it before screen_equalize, which
// counts the cells by the new width.
void screen_scale_width(ScreenRecord *s)
{
    if (s->size >= 100)
        return;
    int w = s->width, size = s->size;
    // Never narrower than one column: screening wraps by the width.
    int nw = std::max(1, w * size / 100);
    uint8_t *m = screen_matrix(s);
    std::vector<uint8_t> row(static_cast<size_t>(nw));
    for (int r = 0; r < s->height; r++) {
        std::fill(row.begin(), row.end(), 0);
        const uint8_t *src = m + size_t(r) * w;
        for (int j = 0; j < w; j++)
            row[size_t(std::min(j * size / 100, nw - 1))] = src[j];
        // The narrower row ends at or before the start of the next unread source row, so packing
        // from the top overwrites nothing still needed.
        std::memcpy(m + size_t(r) * nw, row.data(), size_t(nw));
    }
    s->width = uint16_t(nw);
}

// Replaces randomly picked cells by a neighbour up to e cells away, wrapping at the edges so the
// tile still repeats. Amount 2 with supercell factor 4 gives e = 8: about 64 of 256 cells, a
// quarter, are replaced from up to 8 cells away.
void screen_jitter(ScreenRecord *s, int amount)
{
    int e = int(std::sqrt(double(s->supercell_factor)) * 2.0 * amount);
    if (e <= 0)
        return;
    int w = s->width, h = s->height;
    uint8_t *m = screen_matrix(s);
    // Neighbours are read from this copy; reading the matrix itself would pass on cells that were
    // already displaced.
    std::vector<uint8_t> copy(m, m + size_t(w) * h);
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++) {
            if ((sys_random() % 256) >= 8 * e)
                continue;
            int r1 = sys_random(), r2 = sys_random();
            // Scales the draw to 0..2e; subtracting e below centres it on -e..e.
            int dy = int((2LL * e + 1) * (r1 % 32768) / 32768);
            int dx = int((2LL * e + 1) * (r2 % 32768) / 32768);
            m[size_t(row) * w + col] = copy[size_t(wrap(row + dy - e, h)) * w + wrap(col + dx - e, w)];
        }
}

// Spreads the matrix values so that each threshold is passed by a matching share of the cells,
// then rebuilds the level tables. A random screen keeps its matrix, since its thresholds are drawn
// at screening time.
void screen_equalize(ScreenRecord *s)
{
    if (s->type == SCREEN_RANDOM) {
        s->used_levels = 256;
    } else {
        size_t cells = std::max<size_t>(1, size_t(s->width) * s->height);
        uint8_t *m = screen_matrix(s);
        size_t count[256] = {};
        for (size_t i = 0; i < size_t(s->width) * s->height; i++)
            count[m[i]]++;
        uint8_t map[256] = {};
        size_t below = 0;
        int used = 0;
        for (int v = 0; v < 256; v++) {
            if (!count[v])
                continue;
            below += count[v];
            // The share of cells up to and including v, scaled to 255. Cells 3, 3, 7, 9 become
            // 127, 127, 191, 255; the highest value present ends at 255.
            map[v] = uint8_t(below * 255 / cells);
            used++;
        }
        for (size_t i = 0; i < size_t(s->width) * s->height; i++)
            m[i] = map[m[i]];
        s->used_levels = int16_t(used);
    }
    if (s->levels == 0 || s->levels > 256)
        s->levels = 256;
    // Levels are spaced evenly from 0 to 255: three levels give 0, 127, 255. The divisor stays 1
    // for a single level, avoiding a division by zero.
    int div = s->levels <= 2 ? 1 : s->levels - 1;
    for (int i = 0; i < s->levels; i++) {
        s->level_table[i] = uint8_t(255 * i / div);
        s->level_values[i] = uint8_t(255 * i / div);
    }
}

// tone maps each input to its level's output; step gives the lowest input of the run of equal
// tones it lies in. With four even levels, inputs 85 to 169 have tone 85 and step 85. Without a
// screen both tables are the identity.
void screen_tone_tables(const ScreenRecord *s, uint8_t tone[256], uint8_t step[256])
{
    if (!s) {
        for (int i = 0; i < 256; i++)
            tone[i] = step[i] = uint8_t(i);
        return;
    }
    int levels = (s->levels == 0 || s->levels > 256) ? 256 : s->levels;
    for (int i = 0; i < 256; i++)
        tone[i] = s->level_table[i * (levels - 1) / 255];
    step[0] = 0;
    for (int i = 1; i < 256; i++)
        step[i] = tone[i] != tone[i - 1] ? uint8_t(i) : step[i - 1];
}

// Prepares screening and rewrites the caller's geometry in device units. The screen and the
// threshold table are borrowed, so both must stay valid until screen_close. Without a usable
// geometry the device width stays 0 and screen_index_line writes nothing.
ScreenContext *screen_open(const ScreenRecord *screen, ScreenGeometry *geometry, const uint8_t *threshold,
                           int flags)
{
    if (!screen || screen->width == 0 || screen->height == 0)
        return nullptr;
    auto *c = new ScreenContext{};
    c->screen = screen;
    c->matrix = screen_matrix(screen);
    c->threshold = threshold;
    c->last_device_row = c->last_image_row = -1;
    c->rotation_row = INT_MIN;
    c->scale_x = c->scale_y = 1.0;
    c->fit_x = c->fit_y = 1.0;
    int w = screen->width, h = screen->height;
    int f = std::max<int>(1, screen->supercell_factor);

    bool fit = false;
    if (screen->angle_used == 0.0) {
        fit = (flags & SCREEN_OPEN_FIT) && screen->type != SCREEN_RANDOM;
        // Unrotated screening repeats exactly from run to run.
        sys_srandom(1);
    } else {
        c->cos_a = std::cos(screen->angle_used * DEG);
        c->sin_a = std::sin(screen->angle_used * DEG);
    }

    if (geometry && geometry->resolution_x >= 0.5) {
        c->bits = std::clamp(geometry->bits, 1, 32);
        // One bit fewer than the input width is kept: 9 bits leave values 0..255, 16 bits leave
        // 0..32767.
        c->mask = int32_t((1u << (c->bits - 1)) - 1);
        double image_y = geometry->resolution_y >= 0.5 ? geometry->resolution_y : geometry->resolution_x;
        double screen_y = screen->resolution_y > 0.0 ? screen->resolution_y : screen->resolution_x;
        // Device pixels per image pixel: an image of 10 pixels per millimetre on a screen of 20
        // gives 2, so 300 pixels become 600.
        c->scale_x = screen->resolution_x / geometry->resolution_x;
        c->scale_y = screen_y / image_y;
        if (!(c->scale_x > 0.0))
            c->scale_x = 1.0;
        if (!(c->scale_y > 0.0))
            c->scale_y = 1.0;
        uint32_t W = to_u32(geometry->width * c->scale_x), H = to_u32(geometry->height * c->scale_y);
        c->device_width = W;
        c->device_height = H;
        if (fit) {
            // A whole number of tiles, at least one, spans the device width and height: a
            // repeat under half a tile would otherwise take one threshold for every pixel.
            if (W)
                c->fit_x = std::max(1.0, std::trunc(double(W) / w + 0.5)) * w / W;
            if (H)
                c->fit_y = std::max(1.0, std::trunc(double(H) / h + 0.5)) * h / H;
            // A repeat stepped by a brick or drop offset shifts the tiling across the repeat
            // so that it meets itself at the seams.
            double tile_w = c->fit_x > 0.0 ? w / (f * c->fit_x) : 0.0;
            double tile_h = c->fit_y > 0.0 ? h / (f * c->fit_y) : 0.0;
            if (tile_w > 0.0 && geometry->offset_x) {
                // geometry->width still counts image pixels here. Width 300, offset 130, scale 2
                // and a tile of 100 give 340 mod 100 = 40, moved to -60 by the next line, so the
                // shift lies above -tile_w and at most 0.
                double d = std::fmod((double(geometry->width) - geometry->offset_x) * c->scale_x, tile_w);
                c->shift_x = d > 0.0 ? d - tile_w : d;
            }
            if (tile_h > 0.0 && geometry->offset_y) {
                double d = std::fmod((double(geometry->height) - geometry->offset_y) * c->scale_y, tile_h);
                c->shift_y = d > 0.0 ? d - tile_h : d;
            }
        }
        // Overwritten only now because the shifts above need the image size.
        geometry->width = W;
        geometry->height = H;
        // Tests the flag rather than fit, so rotated and random screens get converted offsets too.
        if (flags & SCREEN_OPEN_FIT) {
            geometry->offset_x = to_i32(geometry->offset_x * c->scale_x);
            geometry->length_x = to_i32(geometry->length_x * c->scale_x);
            geometry->offset_y = to_i32(geometry->offset_y * c->scale_y);
            geometry->length_y = to_i32(geometry->length_y * c->scale_y);
        } else {
            geometry->offset_x = geometry->offset_y = geometry->length_x = geometry->length_y = 0;
        }
        geometry->resolution_x = screen->resolution_x;
        geometry->resolution_y = screen_y;
        c->offset_x = geometry->offset_x;
        c->offset_y = geometry->offset_y;
    }

    // i * f mod width repeats every `width` device columns.
    c->columns.resize(size_t(w));
    // Width 10 and factor 3 give 0, 3, 6, 9, 2, 5, 8, 1, 4, 7, after which the sequence starts
    // again.
    for (int i = 0; i < w; i++)
        c->columns[size_t(i)] = int32_t(1LL * i * f % w);

    // The type is tested before the angle, so a random screen never reads its matrix while
    // screening.
    if (screen->type == SCREEN_RANDOM)
        c->function = SCREEN_FN_RANDOM;
    else if (screen->angle_used == 0.0)
        c->function = fit ? SCREEN_FN_TILE_FIT : SCREEN_FN_TILE;
    else
        c->function = SCREEN_FN_ROTATED;
    c->exchanged = screen->type == SCREEN_AM;
    return c;
}

// With scale_y 2, device rows 0, 1, 2, 3 map to image rows 0, 0, 1, 1 and return 1, 0, 1, 0. The
// comparison is with the previous call, so rows should be asked for in ascending order; below
// scale 1 image rows are skipped.
int screen_row(ScreenContext *c, int device_row, int *image_row)
{
    double r = std::trunc(device_row / c->scale_y);
    int row = r >= double(INT_MAX) ? INT_MAX : r <= double(INT_MIN) ? INT_MIN : int(r);
    int is_new = row > c->last_image_row;
    c->last_image_row = row;
    c->last_device_row = device_row;
    if (image_row)
        *image_row = row;
    return is_new;
}

// Returns the cell inverted, so matrix value 255 gives threshold 0. A random screen uses up one
// random number per call.
int screen_threshold(ScreenContext *c, int p, int q)
{
    int w = c->screen->width, h = c->screen->height;
    long long f = std::max<int>(1, c->screen->supercell_factor);
    switch (c->function) {
    case SCREEN_FN_RANDOM:
        return sys_random() % 256;
    case SCREEN_FN_ROTATED:
        return 255 - rotated_value(c, p, q);
    default:
        // For SCREEN_AM p selects the column and q the row; for the other types p selects the row
        // and q the column.
        if (c->exchanged)
            return 255 - c->matrix[size_t(wrap(q * f, h)) * w + wrap(p * f, w)];
        return 255 - c->matrix[size_t(wrap(p * f, h)) * w + wrap(q * f, w)];
    }
}

// Walks the input values, works out where each ends on the device line and sets a dot where the
// matrix value is at least the tone. Tone 0 therefore gives solid dots, and 255 is treated as
// blank.
int screen_index_line(ScreenContext *c, int row, const void *input, uint16_t *out, int count)
{
    uint32_t W = c->device_width;
    if (W == 0 || !input || !out)
        return 0;
    const ScreenRecord *s = c->screen;
    int w = s->width, h = s->height;
    int f = std::max<int>(1, s->supercell_factor);
    const uint8_t *m = c->matrix;
    const uint8_t *mrow = m + size_t(wrap(1LL * row * f, h)) * w;
    double fx = f * c->fit_x, fy = f * c->fit_y;
    double row_y = fy * row;
    // Slants the fitted tiling: across the full device height the columns move by shift_x pixels,
    // and y_step does the same for rows across the width.
    double x_term = c->device_height ? fx * row * c->shift_x / c->device_height : 0.0;
    double y_step = fy * c->shift_y / W;
    if (c->function == SCREEN_FN_ROTATED)
        rotation_terms(c, row);

    const uint32_t *in32 = static_cast<const uint32_t *>(input);
    const uint16_t *in16 = static_cast<const uint16_t *>(input);
    bool wide = c->bits > 16;
    uint32_t pos = 0;
    long long consumed = 0;
    const int32_t *cols = c->columns.data();
    int ci = 0; // pos mod the matrix width, for the column table
    for (int k = 0; k < count && pos < W; k++) {
        uint32_t tone;
        if (wide) {
            tone = in32[k] & uint32_t(c->mask);
            consumed++;
        } else {
            tone = in16[k] & uint32_t(c->mask);
            // With 9 bits the word 1029 is 2 * 512 + 5: value 5 for a run of 3 pixels.
            consumed += (in16[k] >> c->bits) + 1;
        }
        // Runs reaching past the image stop at the device line's end.
        uint32_t end = std::min<uint32_t>(W, to_u32(c->scale_x * double(consumed)));
        // At scales below 1 a pixel may cover no device pixel; it still counts in consumed.
        if (end <= pos)
            continue;
        // A value beyond the 256-entry table has no tone: no dot.
        int t = tone > 255 ? 255 : (c->threshold ? c->threshold[tone] : int(tone));
        // Handled apart because a matrix value of 255 would pass the >= test and leave a dot.
        if (t == 255) {
            std::fill(out + pos, out + end, uint16_t(0));
            // The blank stretch must move the column index along, or the tiles after it would be
            // out of phase.
            ci = int((ci + (end - pos)) % uint32_t(w));
            pos = end;
            continue;
        }
        switch (c->function) {
        case SCREEN_FN_RANDOM:
            for (uint32_t i = pos; i < end; i++)
                out[i] = (sys_random() % 256) >= t;
            break;
        case SCREEN_FN_TILE:
            for (uint32_t i = pos; i < end; i++) {
                out[i] = mrow[cols[ci]] >= t;
                if (++ci == w)
                    ci = 0;
            }
            break;
        case SCREEN_FN_TILE_FIT:
            for (uint32_t i = pos; i < end; i++) {
                int col = wrap((long long)std::trunc(fx * i + x_term), w);
                int r = wrap((long long)std::trunc(row_y + y_step * i), h);
                out[i] = m[size_t(r) * w + col] >= t;
            }
            break;
        case SCREEN_FN_ROTATED:
            for (uint32_t i = pos; i < end; i++)
                out[i] = rotated_value(c, int(i), row) >= t;
            break;
        }
        pos = end;
    }
    // Input shorter than the line leaves the rest blank, so out must have room for the whole
    // device width.
    std::fill(out + pos, out + W, uint16_t(0));
    return int(std::min<uint32_t>(W, INT_MAX));
}

// Frees the context with its column table; the screen and the threshold table remain the caller's.
void screen_close(ScreenContext *c)
{
    delete c;
}
