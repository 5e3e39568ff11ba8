// Row kernels of paint modes 6-11 and their setups. Each kernel copies the
// window's centre row into dst, then filters the unprotected columns from..to.
#include "varonte/editing/kern.h"
#include "varonte/editing/engine.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/palette.h"
#include "varonte/document/seg.h"
#include "libs/base/sys.h"
#include <algorithm>
#include <cmath>

namespace {
// Filters one row of colour codes at a time from the rows held in kern_win, for noise removal,
// spray, blur, sharpen, contour and emboss. A setup picks the kernel for the mode and the kind of
// image, prepares the colours it needs and registers kern_brush_dab, which then calls the kernel
// for each row. Grey kernels work on the palette's red value, layered ones on the tones of each
// selected layer, and indexed ones on palette colours. Kernels that may add colours or tone
// combinations run inside with_restart, because an addition can re-code the window under them.
// Protected codes and marker bits are carried over.
int contour_black = 0, contour_white = 0;

uint32_t index_mask()
{
    const SegmentFormat *f = seg_format_current;
    if (!f)
        return 0xFFFFFF;
    // Leaves the marker bit out where the format has one, so the result can index the palette and
    // the combination table.
    return f->variant ? f->index_mask : f->value_mask;
}

int red_of(uint32_t code, uint32_t mask)
{
    const Document &d = cur_doc;
    uint32_t i = code & mask;
    // An index beyond the palette reads as 0, so odd codes cannot read outside the array.
    return d.palette && int64_t(i) < d.palette_room ? d.palette[i].r : 0;
}

const PaletteEntry &entry_of(uint32_t code, uint32_t mask)
{
    static const PaletteEntry none{};
    const Document &d = cur_doc;
    uint32_t i = code & mask;
    // The reference points into the palette itself; callers take the channels out before
    // kern_near_or_add_colour can append to it.
    return d.palette && int64_t(i) < d.palette_room ? d.palette[i] : none;
}

int nlayers() { return cur_doc.combo_table ? cur_doc.layer_count : 0; }

const uint8_t *tones_of(uint32_t code, uint32_t mask)
{
    static const uint8_t empty[LAYER_MAX] = {};
    const Document &d = cur_doc;
    uint32_t i = code & mask;
    if (!d.combo_table || int64_t(i) >= d.colours)
        return empty;
    // One row of layer_count tones per colour: with 4 layers, index 5 starts at byte 20. The
    // pointer leads into the table, so kernels copy the tones before they ask for a new
    // combination.
    return d.combo_table + size_t(i) * size_t(d.layer_count);
}

uint32_t *centre_row() { return kern_win.rows[size_t(kern_win.r)] + kern_win.lead; }

void copy_centre(uint32_t *dst)
{
    const uint32_t *c = centre_row();
    std::copy(c, c + kern_win.width, dst);
}

// Runs body until no colour added on the way widened the index width or
// compacted the palette (the window was re-coded meanwhile).
template <class Body> void with_restart(uint32_t *dst, Body body)
{
    // Each pass starts again from the window's centre row, since dst and the masks belong to the
    // old coding. A changed width shows a widening, a smaller colour count a compaction. Colours
    // added by a pass stay in the palette, so the next has fewer to add; after eight passes the
    // last result stands.
    for (int tries = 0; tries < 8; tries++) {
        int bits = cur_doc.index_bits, colours = cur_doc.colours;
        copy_centre(dst);
        body();
        if (cur_doc.index_bits == bits && cur_doc.colours >= colours)
            return;
    }
}

// Window sums of k values per code, slid along the row: out(i, sums) for i = from..to.
template <class Value, class Out> void window_sums(int from, int to, int k, Value value, Out out)
{
    const KernelWindow &w = kern_win;
    if (from > to || k <= 0)
        return;
    // Each column's n rows are summed first, then n neighbouring column sums make one window, so
    // the cost per output column does not grow with the radius. For r = 1 and columns 0..3 there
    // are 6 column sums, and output 0 uses the first three.
    int c0 = from + w.lead - w.r, cols = to - from + w.n;
    std::vector<int64_t> col(size_t(cols) * size_t(k), 0), v(static_cast<size_t>(k));
    for (int row = 0; row < w.n; row++) {
        const uint32_t *p = w.rows[size_t(row)] + c0;
        for (int c = 0; c < cols; c++) {
            value(p[c], v.data());
            int64_t *s = &col[size_t(c) * size_t(k)];
            for (int j = 0; j < k; j++)
                s[j] += v[size_t(j)];
        }
    }
    std::vector<int64_t> sum(size_t(k), 0);
    for (int c = 0; c < w.n; c++)
        for (int j = 0; j < k; j++)
            sum[size_t(j)] += col[size_t(c) * size_t(k) + size_t(j)];
    // The exit test comes before the slide, because after the last column there is no further sum
    // to bring in. Going from output 0 to 1 with r = 1 adds column sum 3 and drops column sum 0.
    for (int i = from;; i++) {
        out(i, sum.data());
        if (i == to)
            break;
        const int64_t *in = &col[size_t(i - from + w.n) * size_t(k)], *off = &col[size_t(i - from) * size_t(k)];
        for (int j = 0; j < k; j++)
            sum[size_t(j)] += in[j] - off[j];
    }
}

// With marker 0x80, value 0x12 and own 0x85 give 0x92: the new index under the old marker. A
// marker of 0 returns the value unchanged.
uint32_t with_marker(uint32_t value, uint32_t own, uint32_t marker) { return (value & ~marker) | (own & marker); }

int clamp255(int v) { return std::clamp(v, 0, 255); }

// The combination of own with the given tones, or own when it cannot be added.
uint32_t combo_code(const uint8_t *row, uint32_t own, uint32_t marker)
{
    int idx = layer_find_or_add_combo(row);
    return idx < 0 ? own : with_marker(uint32_t(idx), own, marker);
}
} // namespace

// ---- Noise removal -----------------------------------------------------------

void kern_median_grey(uint32_t *dst, int from, int to)
{
    // Copied before the empty-range test, so dst holds a full row even when nothing is filtered.
    copy_centre(dst);
    const KernelWindow &w = kern_win;
    if (from > to)
        return;
    uint32_t mask = index_mask(), marker = kern_marker_bit();
    // A histogram of the red values in the window, kept up to date column by column instead of
    // sorting each window afresh.
    int hist[256] = {};
    auto column = [&](int c, int delta) {
        for (int row = 0; row < w.n; row++)
            hist[red_of(w.rows[size_t(row)][c], mask)] += delta;
    };
    for (int c = from + w.lead - w.r; c <= from + w.lead + w.r; c++)
        column(c, 1);
    // The rank of the median counted from 0: 9 codes give 4, the fifth smallest. The loop below
    // stops at the first level where more than pos codes lie at or under it.
    int pos = w.n2 / 2;
    for (int i = from;; i++) {
        uint32_t own = dst[i];
        if (!kern_protected(own)) {
            int v = 0, cum = 0;
            while (v < 255 && (cum += hist[v]) <= pos)
                v++;
            // Grey kernels write 255 minus the brightness as the index, so they rely on a grey
            // palette whose entry i has red 255 - i.
            dst[i] = with_marker(uint32_t(255 - v), own, marker);
        }
        if (i == to)
            break;
        // The histogram moves on past protected columns too; skipping one would leave it wrong for
        // the rest of the row.
        column(i + w.lead + w.r + 1, 1);
        column(i + w.lead - w.r, -1);
    }
}

void kern_majority_small(uint32_t *dst, int from, int to)
{
    copy_centre(dst);
    const KernelWindow &w = kern_win;
    if (from > to)
        return;
    uint32_t mask = index_mask(), marker = kern_marker_bit();
    int count[128] = {};
    auto column = [&](int c, int delta) {
        for (int row = 0; row < w.n; row++) {
            uint32_t idx = w.rows[size_t(row)][c] & mask;
            // Indices of 128 and above are not counted, and columns that hold them are left as
            // they are.
            if (idx < 128)
                count[idx] += delta;
        }
    };
    for (int c = from + w.lead - w.r; c <= from + w.lead + w.r; c++)
        column(c, 1);
    int method = kern_denoise_method;
    for (int i = from;; i++) {
        uint32_t own = dst[i], oi = own & mask;
        if (!kern_protected(own) && oi < 128) {
            int own_count = count[oi];
            // Method 1 replaces a colour only while it has fewer than n * (n - 2) codes in the
            // window, so under 3 of 9 or under 15 of 25. Method 2 needs at most r of them; the
            // other methods replace without this test.
            bool allowed = method == 1 ? own_count < w.n * (w.n - 2) : method == 2 ? own_count <= w.r : true;
            if (allowed) {
                uint32_t best = oi;
                // Starting at 1 means a colour must occur at least twice to win; where all are
                // single the own colour stays. The strict comparison gives a tie to the lowest
                // index.
                int best_count = 1;
                for (uint32_t k = 0; k < 128; k++)
                    if (count[k] > best_count) {
                        best_count = count[k];
                        best = k;
                    }
                dst[i] = with_marker(best, own, marker);
            }
        }
        if (i == to)
            break;
        column(i + w.lead + w.r + 1, 1);
        column(i + w.lead - w.r, -1);
    }
}

void kern_majority_list(uint32_t *dst, int from, int to)
{
    copy_centre(dst);
    const KernelWindow &w = kern_win;
    uint32_t mask = index_mask(), marker = kern_marker_bit();
    // Distinct indices of the window in scan order, found through a small hash.
    enum { SLOTS = 1024 };
    // The largest window has 15 x 15 = 225 codes, so the table stays under a quarter full and the
    // probe below always meets a free slot.
    static_assert((2 * KERN_MAX_RADIUS + 1) * (2 * KERN_MAX_RADIUS + 1) * 2 < SLOTS);
    std::vector<int> slot(SLOTS, -1);
    std::vector<uint32_t> idx, used;
    std::vector<int> cnt;
    for (int i = from; i <= to; i++) {
        uint32_t own = dst[i];
        if (kern_protected(own))
            continue;
        idx.clear();
        cnt.clear();
        used.clear();
        for (int row = 0; row < w.n; row++) {
            const uint32_t *p = w.rows[size_t(row)] + i + w.lead - w.r;
            for (int c = 0; c < w.n; c++) {
                uint32_t v = p[c] & mask;
                // The top 10 bits of the product give a slot in 0..1023; a clash moves to the next
                // slot, wrapping at the end.
                uint32_t h = (v * 2654435761u) >> 22;
                while (slot[h] >= 0 && idx[size_t(slot[h])] != v)
                    h = (h + 1) & (SLOTS - 1);
                if (slot[h] < 0) {
                    slot[h] = int(idx.size());
                    used.push_back(h);
                    idx.push_back(v);
                    cnt.push_back(1);
                } else {
                    cnt[size_t(slot[h])]++;
                }
            }
        }
        // Stays -1 when no colour occurs twice, which keeps the own code. On a tie the colour met
        // first in the scan wins, not the lowest index as in kern_majority_small.
        int best = -1, best_count = 1;
        for (size_t k = 0; k < idx.size(); k++)
            if (cnt[k] > best_count) {
                best_count = cnt[k];
                best = int(k);
            }
        // Clears just the slots this window used, far fewer than the whole table, before the next
        // column.
        for (uint32_t h : used)
            slot[h] = -1;
        if (best >= 0)
            dst[i] = with_marker(idx[size_t(best)], own, marker);
    }
}

void kern_median_layers(uint32_t *dst, int from, int to)
{
    with_restart(dst, [&] {
        const KernelWindow &w = kern_win;
        uint32_t mask = index_mask(), marker = kern_marker_bit();
        int nl = nlayers();
        std::vector<uint8_t> t(size_t(w.n2));
        for (int i = from; i <= to; i++) {
            uint32_t own = dst[i];
            if (kern_protected(own))
                continue;
            uint8_t row[LAYER_MAX];
            std::copy(tones_of(own, mask), tones_of(own, mask) + nl, row);
            bool changed = false;
            // Each selected layer gets its own median, so the resulting set of tones may be one
            // that no code in the window has.
            for (int k = 0; k < nl; k++) {
                if (!layer_sel.selected[k])
                    continue;
                int m = 0;
                for (int y = 0; y < w.n; y++) {
                    const uint32_t *p = w.rows[size_t(y)] + i + w.lead - w.r;
                    for (int c = 0; c < w.n; c++)
                        t[size_t(m++)] = tones_of(p[c], mask)[k];
                }
                // nth_element only puts the middle value in its place and shuffles the rest, which
                // is fine as t is refilled for each layer. Tones 0, 0, 0, 0, 3, 3, 3, 3, 3 give 3.
                std::nth_element(t.begin(), t.begin() + w.n2 / 2, t.end());
                uint8_t v = t[size_t(w.n2 / 2)];
                changed |= v != row[k];
                row[k] = v;
            }
            // An unchanged row keeps its code without a search for, or an addition to, the
            // combinations.
            if (changed)
                dst[i] = combo_code(row, own, marker);
        }
    });
}

void kern_denoise_layers(uint32_t *dst, int from, int to)
{
    with_restart(dst, [&] {
        const KernelWindow &w = kern_win;
        uint32_t mask = index_mask(), marker = kern_marker_bit();
        int nl = nlayers(), m = std::clamp(kern_denoise_method, 0, 3);
        // Two sums per layer: the tones themselves and the number of codes with ink.
        window_sums(
            from, to, 2 * nl,
            [&](uint32_t code, int64_t *v) {
                const uint8_t *t = tones_of(code, mask);
                for (int k = 0; k < nl; k++) {
                    v[2 * k] = t[k];
                    v[2 * k + 1] = t[k] != 0;
                }
            },
            [&](int i, const int64_t *s) {
                uint32_t own = dst[i];
                if (kern_protected(own))
                    return;
                uint8_t row[LAYER_MAX];
                const uint8_t *ot = tones_of(own, mask);
                std::copy(ot, ot + nl, row);
                bool changed = false;
                for (int k = 0; k < nl; k++) {
                    if (!layer_sel.selected[k])
                        continue;
                    int64_t sum = s[2 * k], inked = s[2 * k + 1], blank = w.n2 - inked;
                    // An empty spot is filled when the blank codes are fewer than the inked ones
                    // divided by m + 1. In a window of 9, method 0 fills from 5 inked codes (4 <
                    // 5), method 1 from 7 (2 < 3.5).
                    if (!row[k] && inked > 0 && blank < double(inked) / (m + 1)) {
                        int tone = kern_round_random(double(sum) / double(inked));
                        // The mean is taken over the inked codes only. The lower bound of 1 keeps
                        // a filled spot from ending up blank, the upper one keeps it within the
                        // layer's tones.
                        row[k] = uint8_t(std::clamp(tone, 1, std::max<int>(cur_doc.layers[k].tones - 1, 1)));
                        changed = true;
                    } else if (row[k] && inked < double(blank) / (m + 1)) {
                        row[k] = 0;
                        changed = true;
                    }
                }
                if (changed)
                    dst[i] = combo_code(row, own, marker);
            });
    });
}

// ---- Spray -------------------------------------------------------------------

void kern_spray(uint32_t *dst, int from, int to)
{
    with_restart(dst, [&] {
        KernelWindow &w = kern_win;
        const Document &d = cur_doc;
        uint32_t mask = index_mask(), marker = kern_marker_bit();
        int nl = nlayers();
        // In layered images other than MODE_CMY the selected layers are sprayed separately;
        // otherwise a neighbour's whole code is taken.
        bool tones = nl > 0 && d.image_mode != MODE_CMY;
        for (int i = from; i <= to; i++) {
            uint32_t own = dst[i];
            if (kern_protected(own))
                continue;
            int c = i + w.lead;
            if (kern_spray_option == 1) {
                uint32_t cur = w.rows[size_t(w.r)][c];
                dst[i] = with_marker(cur, own, marker);
                // One time in n on average the colour is smeared into the window itself, over the
                // centre row and those below it and r - 1 columns to each side. Later columns and
                // rows read it from there, so it runs on; the image changes only through dst.
                if (sys_random() % w.n == 0)
                    for (int y = w.r; y < w.n; y++)
                        for (int x = c - (w.r - 1); x <= c + (w.r - 1); x++)
                            w.rows[size_t(y)][x] = cur;
                continue;
            }
            int y = sys_random() % w.n, x = sys_random() % w.n;
            uint32_t nb = w.rows[size_t(y)][c - w.r + x];
            // A protected neighbour is not spread, and the column simply keeps its own code
            // instead of drawing again.
            if (kern_protected(nb))
                continue;
            if (!tones) {
                dst[i] = with_marker(nb, own, marker);
                continue;
            }
            uint8_t row[LAYER_MAX];
            const uint8_t *ot = tones_of(own, mask), *nt = tones_of(nb, mask);
            // Layers that are not selected keep their own tone.
            for (int k = 0; k < nl; k++)
                row[k] = layer_sel.selected[k] ? nt[k] : ot[k];
            dst[i] = combo_code(row, own, marker);
        }
    });
}

void linekern_reset() {}

// ---- Blur and sharpen --------------------------------------------------------

void kern_blur_grey(uint32_t *dst, int from, int to)
{
    copy_centre(dst);
    const KernelWindow &w = kern_win;
    uint32_t mask = index_mask(), marker = kern_marker_bit();
    int p = brush_settings.opacity;
    bool soft = brush_settings.hardness != 0;
    window_sums(
        from, to, 1, [&](uint32_t code, int64_t *v) { *v = red_of(code, mask); },
        [&](int i, const int64_t *s) {
            uint32_t own = dst[i];
            if (kern_protected(own))
                return;
            int q = red_of(own, mask);
            // Random rounding keeps the average right where the mean falls between two levels,
            // instead of shifting a flat area one way.
            int v = kern_round_random(double(*s) / w.n2);
            if (soft)
                v = kern_soft_mix(q, v, i);
            if (p != 255)
                v = (v * p + q * (255 - p)) / 255;
            dst[i] = with_marker(uint32_t(255 - clamp255(v)), own, marker);
        });
}

void kern_blur_indexed(uint32_t *dst, int from, int to)
{
    with_restart(dst, [&] {
        const KernelWindow &w = kern_win;
        uint32_t mask = index_mask();
        int bits = cur_doc.index_bits;
        window_sums(
            from, to, 3,
            [&](uint32_t code, int64_t *v) {
                const PaletteEntry &e = entry_of(code, mask);
                v[0] = e.r;
                v[1] = e.g;
                v[2] = e.b;
            },
            [&](int i, const int64_t *s) {
                uint32_t own = dst[i];
                // Once an added colour has changed the index width, the mask and dst are out of
                // date, so the remaining columns are skipped and with_restart runs the row again.
                if (cur_doc.index_bits != bits || kern_protected(own))
                    return;
                int c[3];
                for (int j = 0; j < 3; j++)
                    c[j] = kern_round_random(double(s[j]) / w.n2);
                // A palette colour within a squared distance of 75 is reused, about 5 levels per
                // channel, which stops each blurred code from adding a colour of its own.
                int k = kern_near_or_add_colour(c[0], c[1], c[2], 75);
                if (k >= 0)
                    dst[i] = with_marker(uint32_t(k), own, kern_marker_bit());
            });
    });
}

void kern_blur_layers(uint32_t *dst, int from, int to)
{
    with_restart(dst, [&] {
        const KernelWindow &w = kern_win;
        const Document &d = cur_doc;
        uint32_t mask = index_mask(), marker = kern_marker_bit();
        int nl = nlayers(), p = brush_settings.opacity, bits = d.index_bits;
        window_sums(
            from, to, nl,
            [&](uint32_t code, int64_t *v) {
                const uint8_t *t = tones_of(code, mask);
                for (int k = 0; k < nl; k++)
                    v[k] = t[k];
            },
            [&](int i, const int64_t *s) {
                uint32_t own = dst[i];
                if (d.index_bits != bits || kern_protected(own))
                    return;
                uint8_t row[LAYER_MAX];
                const uint8_t *ot = tones_of(own, mask);
                std::copy(ot, ot + nl, row);
                bool changed = false;
                for (int k = 0; k < nl; k++) {
                    // A layer of two tones or fewer has no step between blank and full, so a mean
                    // could not be stored in it.
                    if (!layer_sel.selected[k] || d.layers[k].tones <= 2)
                        continue;
                    double a = double(s[k]) / w.n2;
                    // Opacity is mixed in before rounding, so small changes still show by chance:
                    // own tone 2, mean 4 and p = 51 give 2.4, which becomes 3 in about four cases
                    // out of ten.
                    if (p != 255)
                        a = (row[k] * (255 - p) + a * p) / 255;
                    int t = std::clamp(kern_round_random(a), 0, d.layers[k].tones - 1);
                    changed |= t != row[k];
                    row[k] = uint8_t(t);
                }
                if (changed)
                    dst[i] = combo_code(row, own, marker);
            });
    });
}

void kern_sharpen_grey(uint32_t *dst, int from, int to)
{
    copy_centre(dst);
    const KernelWindow &w = kern_win;
    uint32_t mask = index_mask(), marker = kern_marker_bit();
    bool soft = brush_settings.hardness != 0;
    window_sums(
        from, to, 1, [&](uint32_t code, int64_t *v) { *v = red_of(code, mask); },
        [&](int i, const int64_t *s) {
            uint32_t own = dst[i];
            if (kern_protected(own))
                return;
            int q = red_of(own, mask);
            // Adds the difference between the own level and the mean of the other codes. With r =
            // 1, an own 100 among eight 80s has the sum 740, so (900 - 740) / 8 = 20 is added to
            // give 120. The radius must be at least 1, or n2 - 1 is zero; filter_radius sees to
            // that for dabs and strokes.
            int v = kern_round_random(q + double(int64_t(w.n2) * q - *s) / (w.n2 - 1));
            if (soft)
                v = kern_soft_mix(q, v, i);
            dst[i] = with_marker(uint32_t(255 - clamp255(v)), own, marker);
        });
}

void kern_sharpen_indexed(uint32_t *dst, int from, int to)
{
    with_restart(dst, [&] {
        const KernelWindow &w = kern_win;
        uint32_t mask = index_mask();
        int bits = cur_doc.index_bits;
        window_sums(
            from, to, 3,
            [&](uint32_t code, int64_t *v) {
                const PaletteEntry &e = entry_of(code, mask);
                v[0] = e.r;
                v[1] = e.g;
                v[2] = e.b;
            },
            [&](int i, const int64_t *s) {
                uint32_t own = dst[i];
                if (cur_doc.index_bits != bits || kern_protected(own))
                    return;
                const PaletteEntry &e = entry_of(own, mask);
                int q[3] = {e.r, e.g, e.b}, c[3];
                for (int j = 0; j < 3; j++)
                    c[j] = clamp255(int(q[j] + (int64_t(w.n2) * q[j] - s[j]) / (w.n2 - 1)));
                int k = kern_near_or_add_colour(c[0], c[1], c[2], 75);
                if (k >= 0)
                    dst[i] = with_marker(uint32_t(k), own, kern_marker_bit());
            });
    });
}

void kern_sharpen_layers(uint32_t *dst, int from, int to)
{
    with_restart(dst, [&] {
        const KernelWindow &w = kern_win;
        const Document &d = cur_doc;
        uint32_t mask = index_mask(), marker = kern_marker_bit();
        int nl = nlayers(), bits = d.index_bits;
        window_sums(
            from, to, nl,
            [&](uint32_t code, int64_t *v) {
                const uint8_t *t = tones_of(code, mask);
                for (int k = 0; k < nl; k++)
                    v[k] = t[k];
            },
            [&](int i, const int64_t *s) {
                uint32_t own = dst[i];
                if (d.index_bits != bits || kern_protected(own))
                    return;
                uint8_t row[LAYER_MAX];
                const uint8_t *ot = tones_of(own, mask);
                std::copy(ot, ot + nl, row);
                bool changed = false;
                for (int k = 0; k < nl; k++) {
                    if (!layer_sel.selected[k] || d.layers[k].tones <= 2)
                        continue;
                    int own_t = row[k];
                    // Here the divisor is n2, so the change is the own tone minus the mean of the
                    // whole window. An own tone of 5 with a mean of 3.2 rises by 1 or 2, on
                    // average by 1.8.
                    int t = kern_round_random(double(int64_t(w.n2) * own_t - s[k]) / w.n2);
                    // A drop larger than the own tone ends at 0, and a rise stops at the layer's
                    // highest tone.
                    int v = t < 0 && -t > own_t ? 0 : std::clamp(own_t + t, 0, d.layers[k].tones - 1);
                    changed |= v != own_t;
                    row[k] = uint8_t(v);
                }
                if (changed)
                    dst[i] = combo_code(row, own, marker);
            });
    });
}

// ---- Contour and emboss ------------------------------------------------------

void kern_contour(uint32_t *dst, int from, int to)
{
    copy_centre(dst);
    const KernelWindow &w = kern_win;
    uint32_t mask = index_mask(), marker = kern_marker_bit();
    int r = w.r;
    auto at = [&](int row, int c) { return int(w.rows[size_t(row)][c] & mask); };
    // Sobel weights in row order: kx responds to changes from left to right, ky to changes from
    // top to bottom.
    static const int kx[9] = {-1, 0, 1, -2, 0, 2, -1, 0, 1}, ky[9] = {-1, -2, -1, 0, 0, 0, 1, 2, 1};
    bool grey = cur_doc.image_mode == MODE_GREY;
    for (int i = from; i <= to; i++) {
        uint32_t own = dst[i];
        if (kern_protected(own))
            continue;
        int c = i + w.lead;
        uint32_t out;
        if (kern_contour_option == 2 && r >= 1) {
            double gx = 0, gy = 0;
            for (int y = 0; y < 3; y++)
                for (int x = 0; x < 3; x++) {
                    double v = red_of(w.rows[size_t(r - 1 + y)][c - 1 + x], mask) / 255.0;
                    gx += kx[y * 3 + x] * v;
                    gy += ky[y * 3 + x] * v;
                }
            // Flat areas come out as 255, white, and edges dark. A straight vertical edge of 64
            // levels already gives a gradient of about 1, which is full black.
            int g = clamp255(255 - int(std::sqrt(gx * gx + gy * gy) * 255));
            // A grey image takes the inverted level as its index; an indexed one needs a palette
            // search for each column.
            out = grey ? uint32_t(255 - g) : uint32_t(kern_nearest_grey(g));
        } else {
            bool edge;
            // Option 0 compares the two diagonals of the 2 x 2 block that starts at the centre,
            // giving thin lines. Option 1 compares the opposite corners of the whole window, so
            // lines widen with the radius. The limit of 1024 is a distance of 32, such as 32
            // levels in one channel.
            if (kern_contour_option == 0)
                edge = kern_rgb_dist2(at(r, c), at(r + 1, c + 1)) > 1024 ||
                       kern_rgb_dist2(at(r, c + 1), at(r + 1, c)) > 1024;
            else
                edge = kern_rgb_dist2(at(0, c - r), at(2 * r, c + r)) > 1024 ||
                       kern_rgb_dist2(at(0, c + r), at(2 * r, c - r)) > 1024;
            // These indices are found once in setup, so setup must have run on the current
            // palette.
            out = uint32_t(edge ? contour_black : contour_white);
        }
        dst[i] = with_marker(out, own, marker);
    }
}

void kern_emboss_grey(uint32_t *dst, int from, int to)
{
    copy_centre(dst);
    const KernelWindow &w = kern_win;
    uint32_t mask = index_mask(), marker = kern_marker_bit();
    for (int i = from; i <= to; i++) {
        uint32_t own = dst[i];
        if (kern_protected(own))
            continue;
        // Light is judged against the bottom right corner of the window, so a larger radius gives
        // a deeper relief.
        int nb = red_of(w.rows[size_t(2 * w.r)][i + w.lead + w.r], mask);
        // The index stands for brightness 128 plus half the difference: own 200 and corner 100
        // give index 77, brightness 178. Half of -255..255 is at most 127 either way, so the index
        // stays in 0..254 without a clamp.
        dst[i] = with_marker(uint32_t(127 - (red_of(own, mask) - nb) / 2), own, marker);
    }
}

void kern_emboss_indexed(uint32_t *dst, int from, int to)
{
    with_restart(dst, [&] {
        const KernelWindow &w = kern_win;
        uint32_t mask = index_mask();
        int bits = cur_doc.index_bits;
        for (int i = from; i <= to && cur_doc.index_bits == bits; i++) {
            uint32_t own = dst[i];
            if (kern_protected(own))
                continue;
            const PaletteEntry &a = entry_of(own, mask);
            const PaletteEntry &b = entry_of(w.rows[size_t(2 * w.r)][i + w.lead + w.r], mask);
            // The brightness itself this time, not an inverted index: equal colours give 128,
            // middle grey. Both references are read before the call below can append to the
            // palette.
            int dv = (pal_luma(a.r, a.g, a.b) - pal_luma(b.r, b.g, b.b)) / 2 + 128;
            int k = kern_near_or_add_colour(dv, dv, dv, 75);
            if (k >= 0)
                dst[i] = with_marker(uint32_t(k), own, kern_marker_bit());
        }
    });
}

// ---- Setups ------------------------------------------------------------------

KernelRowFn kern_select(int mode)
{
    const Document &d = cur_doc;
    int im = d.image_mode;
    // Grey is tested first in each case, so a grey image uses the grey kernels even when it has
    // layers.
    bool grey = im == MODE_GREY, layered = nlayers() > 0, indexed = !grey && !layered;
    switch (mode) {
    case 6:
        if (grey)
            return kern_median_grey;
        if (layered)
            return kern_denoise_method == 4 ? kern_median_layers : kern_denoise_layers;
        // The array of 128 counters covers the whole palette here; larger palettes need the hash.
        return d.colours <= 128 ? kern_majority_small : kern_majority_list;
    case 7:
        return kern_spray;
    case 8:
        return grey ? kern_blur_grey : layered ? kern_blur_layers : kern_blur_indexed;
    case 9:
        return grey ? kern_sharpen_grey : layered ? kern_sharpen_layers : kern_sharpen_indexed;
    case 10:
        // Layered images have no contour or emboss kernel. With null, run_kernel copies the centre
        // row, so a dab writes the codes back unchanged.
        return grey || indexed ? kern_contour : nullptr;
    case 11:
        return grey ? kern_emboss_grey : indexed ? kern_emboss_indexed : nullptr;
    default:
        return nullptr;
    }
}

namespace {
void kern_leave() { kern_colour_lookup_free(); }

void setup(int mode)
{
    // The choice is stored until the next setup, so a change of image mode, or to or from noise
    // method 4 in a layered image, takes effect only after another one. Methods 0 to 3 are read as
    // each row is filtered.
    kern_win.kernel = kern_select(mode);
    KernelRowFn k = kern_win.kernel;
    // The kernels that call kern_near_or_add_colour. The lookup is built afresh here, so it
    // matches the palette as it is now.
    bool octree = k == kern_blur_indexed || k == kern_sharpen_indexed || k == kern_emboss_indexed;
    if (octree)
        kern_colour_lookup_init();
    if (k == kern_contour) {
        contour_black = kern_nearest_grey(0);
        contour_white = kern_nearest_grey(255);
    }
    // The release callback is passed only when a lookup was built; the other kernels hold nothing
    // to free.
    paint_set_callbacks(kern_brush_dab, 4, nullptr, nullptr, octree ? kern_leave : nullptr);
}
} // namespace

// The numbers passed here and below must match the cases of kern_select.
void kern_denoise_setup() { setup(6); }
void kern_spray_setup() { setup(7); }
void kern_blur_setup() { setup(8); }
void kern_sharpen_setup() { setup(9); }
void kern_contour_setup() { setup(10); }
void kern_emboss_setup() { setup(11); }
