/*
 * Measures how much of the design each colour or layer covers and uses the figures to thin out the
 * palette. pal_stats_compute fills the shared list from the index histogram and must run before
 * pal_reduce_to, which moves rare colours to the nearest kept ones through an octree. Previews
 * write only the display table, while applying changes palette entries and then compacts them. The
 * quantiser preview works from a histogram without the list, and the last two functions build and
 * apply tone corrections to single colours.
 */
#include "varonte/document/palette_stats.h"
#include "libs/colour/convert.h"
#include "libs/colour/octree.h"
#include "libs/colour/quantise.h"
#include "varonte/document/doc.h"
#include "varonte/document/lut.h"
#include "varonte/document/palette.h"
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The sorts reorder this list in place, so a position in it is not a colour index; the number
// field holds the palette index, or the layer in a layered design.
std::vector<StatEntry> pal_stats;
int pal_stats_key = STATS_BY_NUMBER;
int pal_stats_descending;

namespace {

uint64_t area()
{
    const Document &d = cur_doc;
    // Widened before multiplying: 70000 by 70000 pixels is 4.9 billion, more than 32 bits hold.
    return uint64_t(std::max(d.width, 0)) * uint64_t(std::max(d.height, 0));
}

uint32_t rgb_of(const PaletteEntry &p) { return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b; }

bool less(const StatEntry &a, const StatEntry &b)
{
    if (pal_stats_key == STATS_BY_NUMBER)
        return a.number < b.number;
    // A layer's pixel count ignores how strong its tones are, so layers are ranked by weighted
    // coverage.
    if (cur_doc.layer_count > 0)
        return a.coverage < b.coverage;
    return a.count < b.count;
}

// Sets the colour of list entry k: the palette entry with apply, else only the display.
void take_colour(const StatEntry &e, uint32_t rgb, int apply)
{
    Document &d = cur_doc;
    if (apply) {
        PaletteEntry &p = d.palette[e.number];
        p.r = uint8_t(rgb >> 16);
        p.g = uint8_t(rgb >> 8);
        p.b = uint8_t(rgb);
    } else if (d.display_table) {
        d.display_table[e.number] = rgb;
    }
}

} // namespace

void pal_stats_sort()
{
    std::stable_sort(pal_stats.begin(), pal_stats.end(), [](const StatEntry &a, const StatEntry &b) {
        // Descending order swaps the arguments instead of reversing the list, so equal entries
        // keep their relative order both ways.
        return pal_stats_descending ? less(b, a) : less(a, b);
    });
}

void pal_stats_compute()
{
    Document &d = cur_doc;
    pal_stats.clear();
    // At least 1, so an empty design does not divide by zero.
    uint64_t px = std::max<uint64_t>(area(), 1);
    std::vector<uint64_t> counts(size_t(std::max(d.colours, 0)) + 1, 0);
    doc_index_histogram64(counts.data());
    if (d.layer_count > 0 && d.combo_table) {
        for (int i = 1; i < d.layer_count; i++) {
            const LayerRecord &l = d.layers[i];
            StatEntry e{uint32_t(l.r) << 16 | uint32_t(l.g) << 8 | l.b, uint32_t(i), 0, 0};
            double level_sum = 0;
            for (int c = 0; c < d.colours; c++) {
                uint8_t tone = d.combo_table[size_t(c) * size_t(d.layer_count) + size_t(i)];
                // Tone 0 means the layer does not take part in this colour, so those pixels are
                // left out of its count.
                if (!tone || !counts[size_t(c)])
                    continue;
                e.count += counts[size_t(c)];
                level_sum += double(l.levels[tone]) * double(counts[size_t(c)]);
            }
            // Coverage weights pixels by tone level: a layer on every pixel at level 128 counts
            // them all but covers 128 * 100 / 255, about 50.2 percent.
            e.coverage = float(level_sum * 100.0 / (double(px) * 255.0));
            pal_stats.push_back(e);
        }
    } else {
        for (int c = 0; c < d.colours; c++) {
            uint64_t n = counts[size_t(c)];
            pal_stats.push_back(StatEntry{rgb_of(d.palette[c]), uint32_t(c), n, float(double(n) * 100.0 / double(px))});
        }
    }
    pal_stats_sort();
}

// Averages the green channel over all pixels, as a percentage. In a grey palette the three
// channels are equal, so green stands for them all; half the pixels at 255 and half at 0 give 50.
double pal_lightness()
{
    const Document &d = cur_doc;
    std::vector<uint64_t> counts(size_t(std::max(d.colours, 0)) + 1, 0);
    doc_index_histogram64(counts.data());
    double px = double(std::max<uint64_t>(area(), 1)), l = 0;
    for (int c = 0; c < d.colours; c++)
        l += double(counts[size_t(c)]) * d.palette[c].g / (px * 255.0) * 100.0;
    return l;
}

// The division truncates and the limits belong to the smaller unit: 1000 gives "1000", 1999 gives
// "1 K", 1000000 gives "1000 K" and 1000001 gives "1 M".
void pal_format_count(uint64_t count, char *out, size_t size)
{
    if (count <= 1000)
        snprintf(out, size, "%" PRIu64, count);
    else if (count <= 1000000)
        snprintf(out, size, "%" PRIu64 " K", count / 1000);
    else
        snprintf(out, size, "%" PRIu64 " M", count / 1000000);
}

// The unit may stand anywhere in the text, and a percent sign is looked for first. In a 1000 by
// 1000 design "5%" gives 50000; "1.5k" gives 1500. Without a unit the text is read as a whole
// number, and the sign is kept because pal_reduce_to gives negative values another meaning.
int64_t pal_parse_pixel_count(const char *text)
{
    if (!text)
        return 0;
    double scale = 0;
    if (strchr(text, '%'))
        scale = double(area()) / 100.0;
    else if (strchr(text, 'k') || strchr(text, 'K'))
        scale = 1000;
    else if (strchr(text, 'm') || strchr(text, 'M'))
        scale = 1000000;
    // Just below the largest 64-bit value, so the conversion from double cannot overflow.
    const double limit = 9.0e18;
    if (scale > 0) {
        double v = strtod(text, nullptr) * scale;
        if (!std::isfinite(v))
            return 0;
        return int64_t(std::clamp(std::trunc(v), -limit, limit));
    }
    long long v = strtoll(text, nullptr, 10);
    return int64_t(v);
}

// A negative number asks for that many of the rarest colours to be replaced; zero or more replaces
// the colours that cover at most that many pixels. "-3" with 10 colours moves the 3 rarest to the
// nearest of the other 7. Returns 0 when nothing was replaced.
int pal_reduce_to(const char *text, int apply)
{
    Document &d = cur_doc;
    if (d.layer_count > 0 || pal_stats.empty() || !d.palette)
        return 0;
    // Starts a new preview from the palette's own colours, so replacements shown by an earlier one
    // do not linger.
    if (!apply)
        lut_update(0x60);
    int64_t k = pal_parse_pixel_count(text);
    octree_new();
    int result = 0;
    auto insert = [](int at, const StatEntry &e) {
        return octree_insert(at, int(e.colour >> 16), int(e.colour >> 8 & 255), int(e.colour & 255));
    };
    auto nearest = [](const std::vector<uint32_t> &rgb, const StatEntry &e, uint32_t *out) {
        int i = octree_lookup(int(e.colour >> 16), int(e.colour >> 8 & 255), int(e.colour & 255));
        if (i < 0 || size_t(i) >= rgb.size())
            return false;
        *out = rgb[size_t(i)];
        return true;
    };
    std::vector<uint32_t> rgb; // colours in the octree, by its index
    bool fits = true;
    if (k < 0) {
        // At least one entry is always kept as a target: "-50" with 10 entries replaces 9.
        size_t n = size_t(std::min<int64_t>(-k, int64_t(pal_stats.size()) - 1));
        int key = pal_stats_key, dir = pal_stats_descending;
        std::stable_sort(pal_stats.begin(), pal_stats.end(),
                         [](const StatEntry &a, const StatEntry &b) { return a.count < b.count; });
        // The number given to the octree is the colour's position in rgb, so a lookup result can
        // index rgb directly. If the octree reports too many colours, the replacing loop is
        // skipped and the result is 0.
        for (size_t i = n; i < pal_stats.size() && fits; i++) {
            fits = insert(int(rgb.size()), pal_stats[i]) != OCTREE_TOO_MANY;
            rgb.push_back(pal_stats[i].colour);
        }
        for (size_t i = 0; i < n && fits; i++) {
            uint32_t c;
            if (nearest(rgb, pal_stats[i], &c))
                take_colour(pal_stats[i], c, apply);
        }
        result = fits ? int(n) : 0;
        pal_stats_key = key;
        pal_stats_descending = dir;
        // The list was sorted by count to find the rarest, so the user's order is put back.
        pal_stats_sort();
    } else {
        for (const StatEntry &e : pal_stats)
            if (int64_t(e.count) > k && fits) {
                fits = insert(int(rgb.size()), e) != OCTREE_TOO_MANY;
                rgb.push_back(e.colour);
            }
        if (!fits) {
            result = 0;
        } else if (!rgb.empty()) {
            for (const StatEntry &e : pal_stats) {
                uint32_t c;
                if (int64_t(e.count) <= k && nearest(rgb, e, &c)) {
                    take_colour(e, c, apply);
                    result++;
                }
            }
        } else {
            for (size_t i = 1; i < pal_stats.size(); i++)
                take_colour(pal_stats[i], rgb_of(d.palette[0]), apply);
            result = 1;
        }
    }
    octree_free();
    if (result) {
        if (apply) {
            // Up to here replaced colours are only duplicates in the palette with their pixels
            // unchanged; compacting merges them.
            pal_compact(1);
        } else {
            lut_build_marker_half(0, d.colours);
            lut_redraw(1);
        }
    }
    return result;
}

// The result is never below 32, even for a smaller palette: 20 gives 32, and 500 with 200 colours
// gives 200.
int pal_reduce_limit(int n)
{
    int colours = cur_doc.colours;
    if (n < 32 || colours < 32)
        return 32;
    return std::min(n, colours);
}

// A given counts must cover the whole palette; null makes the function count the pixels itself.
// Colours without pixels neither influence the new palette nor change in the display table.
int pal_quantise_preview(const uint64_t *counts, int n)
{
    Document &d = cur_doc;
    std::vector<uint64_t> own;
    if (!counts) {
        own.assign(size_t(std::max(d.colours, 0)) + 1, 0);
        doc_index_histogram64(own.data());
        counts = own.data();
    }
    if (!quantize_begin(n, n >= 128 ? 1 : 0))
        return 0;
    for (int i = 0; i < d.colours; i++)
        if (counts[i]) {
            const uint8_t c[3] = {d.palette[i].r, d.palette[i].g, d.palette[i].b};
            quantize_add_count(c, counts[i]);
        }
    std::vector<uint8_t> pal(size_t(QUANTIZE_MAX_COLORS) * 3);
    int produced = quantize_palette(pal.data());
    if (d.display_table)
        for (int i = 0; i < d.colours; i++)
            if (counts[i]) {
                const uint8_t c[3] = {d.palette[i].r, d.palette[i].g, d.palette[i].b};
                int q = quantize_index(c);
                if (q >= 0 && q < produced) {
                    const uint8_t *p = &pal[size_t(q) * 3];
                    d.display_table[i] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                }
            }
    quantize_end();
    lut_build_marker_half(0, d.colours);
    lut_update(LUT_REDRAW);
    return produced;
}

void pal_correction_table(int u, int v, int w, uint8_t *t)
{
    // Returned directly, because the truncating steps below need not reproduce every value
    // exactly.
    if (u == 0 && v == 0 && w == 0) {
        for (int i = 0; i < 256; i++)
            t[i] = uint8_t(i);
        return;
    }
    // Positive u brightens the middle tones and negative u darkens them; u must stay above -20 to
    // keep the divisor positive. With u 5 and v 0, gamma is 0.5 and input 64 becomes 127, to which
    // w 1 adds 10.
    double g = u > 0 ? 0.2 : 0.05, gamma = 1.0 / (g * u + 1), e = v * 0.1 + 1;
    int tt[256];
    for (int i = 0; i < 128; i++)
        tt[i] = int(std::pow(i / 128.0, e) * 128);
    // The upper half mirrors the lower around the middle, so v changes contrast evenly: with v 10
    // the exponent is 2, 64 drops to 32 and 191 rises to 223.
    for (int h = 0; h < 128; h++)
        tt[255 - h] = 255 - int(std::pow(h / 128.0, e) * 128);
    for (int i = 0; i < 256; i++) {
        int x = int(std::pow(tt[i] / 255.0, gamma) * 255);
        t[i] = uint8_t(std::clamp(x + 10 * w, 0, 255));
    }
}

uint32_t pal_correct_colour(const CorrectionState &s, uint8_t r, uint8_t g, uint8_t b, const float *hsv)
{
    auto set = [&](int k) { return s.slots[k][0] != 0; };
    // Element 0 of a slot is its on flag, so the value for x is stored at x + 1.
    auto curve = [&](int k, int x) { return int(s.slots[k][1 + std::clamp(x, 0, 255)]); };
    int c[3] = {r, g, b};
    // hsv is read only when one of these curves is on; otherwise the colour skips the
    // floating-point round trip and its rounding.
    if (set(0) || set(1) || set(2) || set(9)) {
        float h = hsv[0], sat = hsv[1], val = hsv[2];
        if (set(0)) {
            if (h < 0)
                h = 1 - h;
            h = curve(0, int(h * 255)) / 255.0f;
        }
        if (set(1))
            sat = curve(1, int(sat * 255)) / 255.0f;
        if (set(2))
            val = curve(2, int(val * 255)) / 255.0f;
        // Slot 9 works on the distance from full value: at value 1 it reads entry 0, and a 55
        // there lowers the value to 200/255.
        if (set(9))
            val = (255 - curve(9, int((1 - val) * 255))) / 255.0f;
        float R, G, B;
        color_hsv_to_rgb(h, sat, val, R, G, B);
        c[0] = std::clamp(int(R * 255), 0, 255);
        c[1] = std::clamp(int(G * 255), 0, 255);
        c[2] = std::clamp(int(B * 255), 0, 255);
    }
    for (int k = 0; k < 3; k++) {
        if (set(3 + k))
            c[k] = curve(3 + k, c[k]);
        // Slots 6 to 8 act on the inverted channel: 200 reads entry 55, and if that holds 80 the
        // channel becomes 175. The general table follows, on the result of the curves.
        if (set(6 + k))
            c[k] = 255 - curve(6 + k, 255 - c[k]);
        c[k] = s.table[c[k]];
    }
    return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]);
}
