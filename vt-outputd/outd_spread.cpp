// Spread: the ink of a separated layer grows into the pixels of the colours marked for it,
// as far as each colour's radius allows, falling off towards the kernel's edge.
#include "vt-outputd/outd.h"
#include "libs/base/intmath.h"

#include "libs/base/msg.h"
#include "libs/base/sys.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// (R, |dy|) pairs of the stored circular kernels whose half-width is one less than the formula.
struct Narrower {
    int r, dy;
};
const Narrower narrower_rows[] = {
    {25, 25}, {25, 23}, {25, 19}, {25, 17}, {25, 11}, {25, 5}, {34, 33}, {34, 30}, {34, 17},
    {34, 10}, {36, 36}, {36, 6},  {37, 27}, {37, 26}, {38, 35}, {38, 16},
};



// A sliding window of W = 2R + 1 rows around the centre row, kept twice. `read` stays as the
// source gave it and decides where ink may go, while `work` takes the spread ink and is what gets
// written out.
struct SpreadWindow {
    PrruFile *in = nullptr;
    int R = 0, W = 0, S = 0, H = 0, T = 0;
    uint16_t F = 0;
    size_t stride = 0; // W margin + S + W margin + 1 spare
    bool repeat = false;
    int64_t sx = 0;
    std::vector<uint16_t> work, read; // W rows each, by source row modulo W
    std::vector<uint16_t> src;        // one source row
    std::vector<uint8_t> radius;      // of every 16-bit value
    std::vector<double> D;            // 256 x 256
    std::vector<int> hw;              // per kernel row
    int s = 0;                        // mean radius
    double f = 0.0;                   // fall-off fraction
    int error = 0;
};

// Rounds up with a chance equal to the fraction: 2.25 gives 3 about one time in four and 2
// otherwise, so the mean over many pixels stays at 2.25.
int stochastic(double x)
{
    double k = std::floor(x);
    return int(k) + ((x - k) * 2147483647.0 > double(sys_random()) ? 1 : 0);
}

size_t slot_of(const SpreadWindow &sw, int64_t row)
{
    // Any W rows in sequence have slots of their own. With W = 7, rows -1 and 6 share slot 6, so
    // loading one drops the other. Rows start at -R, which is why the modulo must not go negative.
    return size_t(floor_mod(row, sw.W)) * sw.stride;
}

uint16_t *work_row(SpreadWindow &sw, int64_t row) { return &sw.work[slot_of(sw, row)]; }
uint16_t *read_row(SpreadWindow &sw, int64_t row) { return &sw.read[slot_of(sw, row)]; }

// Window row `row` (any row, inside the image or beyond it) into both copies. Cell i holds
// image column i - W. With the repeat on, rows beyond the tile come from the tiles above and
// below, shifted by the horizontal step once per tile, and columns wrap; cells are taken
// modulo the tile however large the kernel is.
void window_fill(SpreadWindow &sw, int64_t row)
{
    uint16_t *a = read_row(sw, row);
    std::fill(a, a + sw.stride, uint16_t(0));
    if (!sw.repeat) {
        // Rows outside the image stay 0. Nothing is returned, so callers must look at sw.error,
        // which keeps the first failure.
        if (row >= 0 && row < sw.H && prru_read_line16(sw.in, int(row), a + sw.W) != 0 && !sw.error)
            sw.error = errno > 0 ? errno : 3001;
    } else {
        // Rounding down makes row -1 of a tile 100 rows high k = -1 and source row 99.
        int64_t k = floor_div(row, sw.H);
        int64_t srow = row - k * sw.H;
        if (prru_read_line16(sw.in, int(srow), sw.src.data()) != 0 && !sw.error)
            sw.error = errno > 0 ? errno : 3001;
        int64_t shift = k * sw.sx;
        for (size_t i = 0; i + 1 < sw.stride; i++) {
            int64_t x = int64_t(i) - sw.W;
            a[i] = sw.src[size_t(floor_mod(x - shift, sw.S))];
        }
    }
    // Replaces whatever the slot held, so the row that leaves the window must be written out
    // before this.
    memcpy(work_row(sw, row), a, sw.stride * sizeof(uint16_t));
}

// A marked cell, with a radius above 0, takes the tone with F set. A cell that already has F keeps
// the higher tone, and other cells stay as they are. With F = 0x800, tone 5 is stored as 0x805; a
// later 3 changes nothing, and a 9 makes it 0x809.
void put(const SpreadWindow &sw, uint16_t *cell, int v)
{
    uint16_t value = uint16_t(std::max(v, 0) | sw.F);
    uint16_t w = *cell;
    if (sw.radius[w] > 0)
        *cell = value;
    else if ((w & sw.F) && value > w)
        *cell = value;
}

struct Source {
    int v;
    double step;
    int s; // mean radius
    int fall(double d) const { return s > 0 ? stochastic(d * step) : 0; }
};

// Averages the ink cells in a square of side 2s + 1 around the pixel. It reads the untouched copy,
// so ink that was spread earlier does not feed back. The mean radius must not exceed R, or rows
// outside the window would be read.
Source source_level(SpreadWindow &sw, int64_t y, size_t i)
{
    Source src{int(work_row(sw, y)[i]), 0.0, sw.s};
    if (sw.s <= 0)
        return src;
    int64_t sum = 0, count = 0;
    for (int64_t r = y - sw.s; r <= y + sw.s; r++) {
        const uint16_t *row = read_row(sw, r);
        size_t lo = i >= size_t(sw.s) ? i - size_t(sw.s) : 0;
        size_t hi = std::min(i + size_t(sw.s), sw.stride - 1);
        for (size_t c = lo; c <= hi; c++)
            if (row[c] >= 1 && row[c] < sw.T) {
                sum += row[c];
                count++;
            }
    }
    src.v = count ? stochastic(double(sum) / double(count)) : int(read_row(sw, y)[i]);
    // With v = 100, f = 0.6 and R = 10 the step is 6, so the tone is 70 at distance 5 and 40 at
    // distance 10.
    src.step = src.v * sw.f / sw.R;
    return src;
}

void line(SpreadWindow &sw, int64_t y, size_t i, int dir, const Source &src)
{
    uint16_t *w = work_row(sw, y);
    const uint16_t *a = read_row(sw, y);
    for (int d = 0; d <= sw.R; d++) {
        size_t c = i + size_t(dir * d);
        // The radius comes from `read`, because an earlier source may have overwritten the marker
        // in `work`. Each pixel's own radius decides, so a pixel that takes no ink does not stop
        // the walk.
        if (sw.radius[a[c]] >= d)
            put(sw, &w[c], src.v - src.fall(d));
    }
}

// Starts at distance 1 and may touch rows y - R to y + R, so all of them must be loaded.
void vertical(SpreadWindow &sw, int64_t y, size_t i, int dir, const Source &src)
{
    for (int d = 1; d <= sw.R; d++) {
        int64_t r = y + dir * d;
        if (sw.radius[read_row(sw, r)[i]] >= d)
            put(sw, &work_row(sw, r)[i], src.v - src.fall(d));
    }
}

// Covers one quadrant, both axes included. The kernel row limits how far dx goes, and the pixel's
// own radius then decides within that shape.
void quarter(SpreadWindow &sw, int64_t y, size_t i, int ydir, int xdir, const Source &src)
{
    for (int dy = 0; dy <= sw.R; dy++) {
        int64_t r = y + ydir * dy;
        uint16_t *w = work_row(sw, r);
        const uint16_t *a = read_row(sw, r);
        int h = sw.hw[size_t(dy + sw.R)];
        for (int dx = 0; dx <= h; dx++) {
            size_t c = i + size_t(xdir * dx);
            double dist = sw.D[size_t(dx) * 256 + size_t(dy)];
            if (double(sw.radius[a[c]]) >= dist)
                put(sw, &w[c], src.v - src.fall(dist));
        }
    }
}

// Spreads from every ink edge of centre row y.
void spread_row(SpreadWindow &sw, int64_t y)
{
    const uint16_t *row = work_row(sw, y);
    const uint16_t *up = work_row(sw, y - 1);
    const uint16_t *down = work_row(sw, y + 1);
    // Markers count as empty, and so do cells written by put() as long as F is not below T. That
    // keeps spread ink from becoming a source itself.
    auto empty = [&sw](uint16_t v) { return v == 0 || v >= sw.T; };
    // Sources run from R + 1 columns left of the image to R columns right of it, since ink in the
    // margins can reach into the image. The limits also keep i - R and i + R inside the row.
    const size_t last = size_t(sw.S + sw.W + sw.R - 1);
    for (size_t i = size_t(sw.R); i <= last; i++) {
        uint16_t a = row[i];
        if (empty(a))
            continue;
        bool L = !empty(row[i - 1]), Rt = !empty(row[i + 1]);
        bool U = empty(up[i]), Dn = empty(down[i]);
        // With ink on both sides only the way up or down can be open, and a pixel enclosed on all
        // four sides has nothing to do.
        if (L && Rt) {
            if (!U && !Dn)
                continue;
            Source src = source_level(sw, y, i);
            if (U)
                vertical(sw, y, i, -1, src);
            if (Dn)
                vertical(sw, y, i, 1, src);
            continue;
        }
        Source src = source_level(sw, y, i);
        // A right-hand edge spreads to the right only, and the quadrants are added where the row
        // above or below is empty too.
        if (L) {
            line(sw, y, i, 1, src);
            if (U)
                quarter(sw, y, i, -1, 1, src);
            if (Dn)
                quarter(sw, y, i, 1, 1, src);
            continue;
        }
        line(sw, y, i, -1, src);
        if (U)
            quarter(sw, y, i, -1, -1, src);
        if (Dn)
            quarter(sw, y, i, 1, -1, src);
        // A pixel with no ink on either side is a left and a right edge at once.
        if (!Rt) {
            line(sw, y, i, 1, src);
            if (U)
                quarter(sw, y, i, -1, 1, src);
            if (Dn)
                quarter(sw, y, i, 1, 1, src);
        }
    }
}

} // namespace

// Expands packed runs to one value per pixel. With 12 index bits, word 0x3005 is four pixels of
// value 5. Runs are cut at the image width and a short line is filled with 0, so `out` must hold
// the full width.
int prru_expand_runs16(const uint16_t *words, const PrruFile *f, uint16_t *out, int bytes)
{
    const int B = f->header->index_bits;
    const int width = f->header->width;
    // A masked file loses the top index bit as well: 0x7FF instead of 0xFFF for 12 bits.
    const uint32_t mask = f->masked ? (1u << (B - 1)) - 1 : (1u << B) - 1;
    int x = 0;
    for (int i = 0; i < bytes / 2 && x < width; i++) {
        int run = std::min((words[i] >> B) + 1, width - x);
        std::fill_n(out + x, run, uint16_t(words[i] & mask));
        x += run;
    }
    std::fill(out + x, out + width, uint16_t(0));
    return 0;
}

int prru_read_line16(PrruFile *f, int y, uint16_t *out)
{
    int len = prru_read_line_packed(f, y, f->line_buffer);
    if (len < 0)
        return -1;
    // The extra word leaves room for an odd last byte, which the expansion then ignores.
    std::vector<uint16_t> words(size_t(len) / 2 + 1);
    memcpy(words.data(), f->line_buffer, size_t(len));
    return prru_expand_runs16(words.data(), f, out, len);
}

// Gives the half-width of each kernel row from -R to R, so hw needs 2R + 1 entries.
void outd_spread_kernel_rows(int R, int *hw)
{
    for (int row = 0; row <= 2 * R; row++) {
        int dy = std::abs(row - R);
        int h;
        if (R < 2) {
            h = 1;
        } else if (R <= 38) {
            h = int(std::floor(std::sqrt((R + 0.5) * (R + 0.5) - double(dy) * dy)));
            // For R = 25 and dy = 25 the formula gives the root of 650.25 - 625, rounded down to
            // 5, and the table makes it 4.
            for (const Narrower &n : narrower_rows)
                if (n.r == R && n.dy == dy)
                    h--;
        } else {
            // R = 50 and dy = 30 give 40. The outermost rows would come out as 0 and are widened
            // to 1.
            h = std::min(R, int(std::sqrt(double(R) * R - double(dy) * dy) + 0.5));
            if (dy == R)
                h++;
        }
        hw[row] = h;
    }
}

void outd_spread_square_rows(int R, int *hw)
{
    for (int row = 0; row <= 2 * R; row++)
        hw[row] = R;
}

// Needs outd.tones as outd_op_separate sets it: values below T are ink, and T + j marks pixels
// that may take ink up to the radius e.spread[j].
int outd_op_spread(OutdRun &outd)
{
    const OutputEntry &e = outd.job.entries[outd.p];
    UfxHandle out = outd_open_dest(outd);
    PrruFile *in = out ? outd_open_source(outd, out) : nullptr;
    if (!out || !in) {
        int failure = outd_open_failure(out);
        if (in)
            prru_close(in);
        if (out)
            UFX_Close(out);
        outd_finish_op(outd, failure);
        return failure;
    }
    int error = 0;
    bool cancelled = false;
    const int T = outd.tones, S = outd.width, H = outd.height;
    PaletteEntry *pal = nullptr;
    // The lines are read as packed runs, so raw images are refused. T must not exceed the colour
    // count, because the first T palette entries are read below.
    if (outd.raw || T < 1 || T > outd.colours)
        error = EINVAL;
    else if (prru_read_tag(in, PRRU_TAG_PALETTE, &pal) < outd.colours || !pal)
        error = errno > 0 ? errno : 3001;
    if (!error) {
        std::vector<uint8_t> g(static_cast<size_t>(T));
        // Palette red runs against the ink level: red 55 is level 200.
        for (int i = 0; i < T; i++)
            g[size_t(i)] = uint8_t(255 - pal[i].r);
        if (outd_set_index_palette(outd, T, g.data(), out) < 0)
            error = ENOMEM;
        else if (UFX_WriteInfo(out) != 0)
            error = errno > 0 ? errno : UFX_ERR_WRITE;
    }
    if (pal)
        prru_free_tag(&pal, PRRU_TAG_PALETTE, outd.colours);

    SpreadWindow sw;
    sw.in = in;
    sw.T = T;
    sw.S = S;
    sw.H = H;
    sw.F = uint16_t(1u << (outd.bits - 1));
    // With 20 colours, 16 tones and 4 layers there are 4 markers, 16 to 19.
    int count = std::min({outd.colours - T, outd.layers, int(OUTJOB_ENTRIES)});
    int R = 0;
    if (!error) {
        sw.radius.assign(65536, 0);
        for (int j = 0; j < count; j++) {
            sw.radius[size_t(T + j)] = e.spread[j];
            R = std::max<int>(R, e.spread[j]);
        }
    }
    std::vector<uint16_t> row(size_t(std::max(S, 1)));

    if (!error && R == 0) {
        // Nothing may spread: the layer as it is, without its markers.
        for (int y = 0; y < H; y++) {
            if (prru_read_line16(in, y, row.data()) != 0) {
                error = errno > 0 ? errno : 3001;
                break;
            }
            for (uint16_t &v : row)
                if (v >= T)
                    v = 0;
            if (UFX_WriteIndexLine(out, row.data()) != 0) {
                error = errno > 0 ? errno : UFX_ERR_WRITE;
                break;
            }
            if (outd_report_progress(outd, msg_text(200), y, H)) {
                cancelled = true;
                break;
            }
        }
    } else if (!error) {
        sw.R = R;
        sw.W = 2 * R + 1;
        sw.stride = size_t(S) + 2 * size_t(sw.W) + 1;
        sw.repeat = outd.repeat_mode > 0;
        sw.sx = S > 0 ? floor_mod(outd.step_x, S) : 0;
        sw.D.resize(256 * 256);
        bool circular = outd.job.spread_kernel == 1;
        for (int dx = 0; dx < 256; dx++)
            for (int dy = 0; dy < 256; dy++)
                sw.D[size_t(dx) * 256 + size_t(dy)] =
                    circular ? double(int(std::sqrt(double(dx) * dx + double(dy) * dy) + 0.5))
                             : std::max(dx, dy) + 0.5;
        sw.hw.resize(size_t(sw.W));
        if (circular)
            outd_spread_kernel_rows(R, sw.hw.data());
        else
            outd_spread_square_rows(R, sw.hw.data());
        int end = outd.job.spread_end_percent;
        sw.f = 1.0 - end / 100.0;
        // R = 1 averages over radius 1, R = 4 over 2, and R = 6 or more over 3. With fewer than
        // three tones, or an end of 100 percent or more, the ink spreads at its full level.
        sw.s = (T < 3 || end >= 100) ? 0 : std::min(3, std::max(1, R / 2));
        try {
            sw.work.assign(size_t(sw.W) * sw.stride, 0);
            sw.read.assign(size_t(sw.W) * sw.stride, 0);
            sw.src.assign(size_t(S), 0);
        } catch (const std::bad_alloc &) {
            error = ENOMEM;
        }
        // The first centre row is 0, so rows -R to R must be in place before the loop.
        for (int64_t r = -R; r <= R && !error; r++)
            window_fill(sw, r);
        error = error ? error : sw.error;
        const uint16_t low = uint16_t(sw.F - 1);
        // Output lags R rows behind the centre, so the loop runs R rows past the image to write
        // the last ones.
        for (int64_t y = 0; y < int64_t(H) + R && !error; y++) {
            spread_row(sw, y);
            // Row y - R is finished now, because every later centre row is more than R rows away.
            if (y >= R) {
                const uint16_t *w = work_row(sw, y - R) + sw.W;
                for (int x = 0; x < S; x++) {
                    // Takes off F, so 0x805 becomes 5. Markers that no ink reached are still T or
                    // more and become 0.
                    uint16_t v = uint16_t(w[x] & low);
                    row[size_t(x)] = v >= T ? 0 : v;
                }
                if (UFX_WriteIndexLine(out, row.data()) != 0) {
                    error = errno > 0 ? errno : UFX_ERR_WRITE;
                    break;
                }
            }
            // Row y + R + 1 uses the slot of row y - R, which is why that row is written first.
            window_fill(sw, y + R + 1);
            if (sw.error) {
                error = sw.error;
                break;
            }
            if (outd_report_progress(outd, msg_text(200), int(y), H)) {
                cancelled = true;
                break;
            }
        }
    }
    prru_close(in);
    // A close that fails counts only if nothing failed before and the run was not cancelled.
    if (UFX_Close(out) != 0 && !error && !cancelled)
        error = errno > 0 ? errno : UFX_ERR_WRITE;
    outd_finish_op(outd, error);
    return cancelled ? 0 : error;
}
