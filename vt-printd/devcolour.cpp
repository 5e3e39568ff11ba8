// Device colour conversion: packers, tone table, under-colour removal, colourway palettes
// with colour groups and layered overprint, and the chip codes.
#include "vt-printd/devcolour.h"
#include "vt-printd/raster_stream.h"
#include "libs/base/bytes.h"
#include "libs/colour/convert.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

ColorPacker ras_packer = ras_pack_rgbk;
uint8_t ras_tone_table[256];
double ras_ink_scale = 0;
uint32_t ras_white_pixel, ras_black_pixel;
int ras_palette_class = RAS_CLASS_COLOUR;

namespace {

CmykBlackStart black_start = {160, 160, 160, 255, 10};
bool table_ready = false;
bool table_plain = false; // the tone table maps every level to itself

// The device pixels of the RGB colours met last, by a hash of the colour: photographs repeat
// their colours, and the packers convert through floating point. Emptied whenever the packer,
// its table or its black settings change.
constexpr int CACHE_BITS = 15;
struct CacheSlot {
    uint32_t key;    // R << 16 | G << 8 | B, with bit 24 set when the slot holds a colour
    uint32_t pixel;
};
CacheSlot colour_cache[1 << CACHE_BITS];

void clear_cache() { memset(colour_cache, 0, sizeof colour_cache); }

void identity_table()
{
    for (int i = 0; i < 256; i++)
        ras_tone_table[i] = uint8_t(i);
    table_ready = true;
    table_plain = true;
}

int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

void apply_table(int &r, int &g, int &b, bool use_table)
{
    r = clamp255(r);
    g = clamp255(g);
    b = clamp255(b);
    if (use_table) {
        if (!table_ready)
            identity_table();
        r = ras_tone_table[r];
        g = ras_tone_table[g];
        b = ras_tone_table[b];
    }
}

// trunc(0.30 R + 0.59 G + 0.11 B) in exact integer arithmetic.
uint32_t luminance(int r, int g, int b) { return uint32_t((30 * r + 59 * g + 11 * b) / 100); }

uint32_t pixel(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) { return b0 | b1 << 8 | b2 << 16 | b3 << 24; }

int scale_ink(int v) { return ras_ink_scale != 0 ? int(ras_ink_scale * v + 0.5) : v; }

const char code_digits[] = "0123456789CDEFGHJKLNPQRTUXYW";

} // namespace

uint32_t ras_pack_rgbk(int r, int g, int b, bool use_table)
{
    apply_table(r, g, b, use_table);
    return pixel(uint32_t(r), uint32_t(g), uint32_t(b), 255 - luminance(r, g, b));
}

uint32_t ras_pack_cmyk_inverse(int r, int g, int b, bool use_table)
{
    apply_table(r, g, b, use_table);
    return pixel(uint32_t(255 - r), uint32_t(255 - g), uint32_t(255 - b), 255 - luminance(r, g, b));
}

uint32_t ras_pack_cmyk(int r, int g, int b, bool use_table)
{
    apply_table(r, g, b, use_table);
    int c, m, y, k;
    color_rgb_to_cmyk(r, g, b, c, m, y, k, nullptr, &black_start);
    return pixel(uint32_t(clamp255(scale_ink(c))), uint32_t(clamp255(scale_ink(m))), uint32_t(clamp255(scale_ink(y))),
                 uint32_t(clamp255(k)));
}

uint32_t ras_pack_gray(int r, int g, int b, bool use_table)
{
    // Grey drivers read byte 3 only; the others are fixed so that output is repeatable.
    apply_table(r, g, b, use_table);
    return pixel(0, 0, 0, 255 - luminance(r, g, b));
}

uint32_t ras_pack_cmyk_ucr(int r, int g, int b, bool use_table)
{
    apply_table(r, g, b, use_table);
    int c, m, y, k;
    ras_rgb_to_cmyk_ucr(r, g, b, &c, &m, &y, &k);
    return pixel(uint32_t(c), uint32_t(m), uint32_t(y), uint32_t(k));
}

uint32_t ras_pack_bgrk(int r, int g, int b, bool)
{
    apply_table(r, g, b, false);
    return pixel(uint32_t(b), uint32_t(g), uint32_t(r), 255 - luminance(r, g, b));
}

void ras_rgb_to_cmyk_ucr(int r, int g, int b, int *c, int *m, int *y, int *k)
{
    int cc = 255 - clamp255(r), mm = 255 - clamp255(g), yy = 255 - clamp255(b);
    double least = std::min({cc, mm, yy}) / 255.0;
    int kk = int(least * least * least * 255);
    cc = int((255 - 0.75 * kk) * cc / 255);
    mm = int((255 - 0.75 * kk) * mm / 255);
    yy = int((255 - 0.75 * kk) * yy / 255);
    if (ras_ink_scale != 0) {
        cc = int(ras_ink_scale * cc + 0.5);
        mm = int(ras_ink_scale * mm + 0.5);
        yy = int(ras_ink_scale * yy + 0.5);
    }
    if (cc == mm && mm == yy) {
        // A neutral prints with black ink only.
        kk = std::max(kk, mm);
        cc = mm = yy = 0;
    }
    *c = clamp255(cc);
    *m = clamp255(mm);
    *y = clamp255(yy);
    *k = clamp255(kk);
}

void ras_set_cmyk_params(int c, int m, int y, int k, int threshold)
{
    black_start = {c, m, y, k, threshold};
    color_cmyk_black_start_set(&black_start);
    clear_cache();
}

void ras_set_color_mode(int mode, int gamma, int contrast, int ink)
{
    ras_set_cmyk_params(160, 160, 160, 255, 10);
    ras_ink_scale = ink == 100 ? 0 : ink / 100.0;
    static const ColorPacker packers[] = {ras_pack_rgbk, ras_pack_cmyk_inverse, ras_pack_cmyk,
                                          ras_pack_gray, ras_pack_cmyk_ucr,     ras_pack_bgrk};
    if (mode >= 0 && mode < 6)
        ras_packer = packers[mode];
    // Settings arrive from files and the network: keep gamma and contrast inside the
    // editor's ranges, 0 meaning unset (a contrast of 0 would print every colour mid grey).
    if (gamma == 0)
        gamma = 100;
    if (contrast == 0)
        contrast = 100;
    gamma = std::clamp(gamma, 10, 400);
    contrast = std::clamp(contrast, 10, 200);
    double e = contrast / 100.0;
    for (int i = 0; i < 256; i++) {
        int v = int(std::pow(i / 255.0, 100.0 / gamma) * 255);
        if (v < 128)
            v = int(std::pow(v / 127.0, e) * 127);
        else
            v = int(255 - std::pow((255 - v) / 128.0, e) * 128);
        ras_tone_table[i] = uint8_t(clamp255(v));
    }
    table_ready = true;
    table_plain = true;
    for (int i = 0; i < 256; i++)
        table_plain = table_plain && ras_tone_table[i] == i;
    clear_cache();
    ras_white_pixel = ras_packer(255, 255, 255, true);
    ras_black_pixel = ras_packer(0, 0, 0, true);
}

uint32_t ras_pack_rgb(uint8_t r, uint8_t g, uint8_t b) { return ras_packer(r, g, b, true); }

namespace {

// The packers that are a few table lookups and sums, worked in line over a span.
template <class Pack> void pack_span(const uint8_t *rgb, const int *columns, int n, uint32_t *out, Pack pack)
{
    if (!table_ready)
        identity_table();
    for (int i = 0; i < n; i++) {
        const uint8_t *p = rgb + size_t(columns[i]) * 3;
        out[i] = pack(ras_tone_table[p[0]], ras_tone_table[p[1]], ras_tone_table[p[2]]);
    }
}

// The packers with 255 - luminance in byte 3.
enum { LUM_RGB, LUM_INVERSE, LUM_GREY };

#if defined(__SSE2__)
// The samples of pixels i .. i + 7 through the tone table: sample[colour][k], and the same as
// 16-bit lanes, c[colour]. Each colour's eight bytes are put together in a register and stored
// at once (eight byte stores read back as one would wait).
template <bool Table> void gather8(const uint8_t *rgb, const int *columns, int i, uint8_t sample[3][8], __m128i c[3])
{
    uint64_t word[3] = {};
    for (int k = 0; k < 8; k++) {
        const uint8_t *p = rgb + size_t(columns[i + k]) * 3;
        for (int j = 0; j < 3; j++)
            word[j] |= uint64_t(Table ? ras_tone_table[p[j]] : p[j]) << (8 * k);
    }
    for (int j = 0; j < 3; j++) {
        memcpy(sample[j], &word[j], 8);
        c[j] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(sample[j])), _mm_setzero_si128());
    }
}

// A block through the tone table unless it maps every level to itself.
void gather_block(const uint8_t *rgb, const int *columns, int i, uint8_t sample[3][8], __m128i c[3])
{
    if (table_plain)
        gather8<false>(rgb, columns, i, sample, c);
    else
        gather8<true>(rgb, columns, i, sample, c);
}

// Eight device pixels from their bytes 0 to 3 in 16-bit lanes.
void store8(uint32_t *out, __m128i b0, __m128i b1, __m128i b2, __m128i b3)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i lo = _mm_unpacklo_epi8(_mm_packus_epi16(b0, zero), _mm_packus_epi16(b1, zero));
    __m128i hi = _mm_unpacklo_epi8(_mm_packus_epi16(b2, zero), _mm_packus_epi16(b3, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi16(lo, hi));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4), _mm_unpackhi_epi16(lo, hi));
}

// The packers with 255 - luminance in byte 3, on blocks of eight pixels: (x x 5243) >> 19 is
// x / 100 rounded down for every x up to 25,500. The last pixels short of a block are left to
// the caller. Returns the pixels done.
int pack_lum_blocks(const uint8_t *rgb, const int *columns, int n, uint32_t *out, int kind)
{
    if (!table_ready)
        identity_table();
    const __m128i full = _mm_set1_epi16(255), zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint8_t sample[3][8];
        __m128i c[3];
        gather_block(rgb, columns, i, sample, c);
        __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(c[0], _mm_set1_epi16(30)),
                                                  _mm_mullo_epi16(c[1], _mm_set1_epi16(59))),
                                    _mm_mullo_epi16(c[2], _mm_set1_epi16(11)));
        __m128i k = _mm_sub_epi16(full, _mm_srli_epi16(_mm_mulhi_epu16(sum, _mm_set1_epi16(5243)), 3));
        if (kind == LUM_GREY)
            store8(out + i, zero, zero, zero, k);
        else if (kind == LUM_INVERSE)
            store8(out + i, _mm_sub_epi16(full, c[0]), _mm_sub_epi16(full, c[1]), _mm_sub_epi16(full, c[2]), k);
        else
            store8(out + i, c[0], c[1], c[2], k);
    }
    return i;
}

// The CMYK packer's black generation on blocks of eight pixels worked side by side: 255 x
// sample / largest sample, rounded down, is (255 x sample + 1/2) times the float reciprocal of
// the largest, truncated (the product is off by less than 3e-5, the half keeps 1/510 from any
// whole number). A block with a colour darker than the black preset's threshold goes through
// `pack` pixel by pixel; the last pixels short of a block are left to the caller. Returns the
// pixels done.
template <class Pack>
int pack_cmyk_blocks(const uint8_t *rgb, const int *columns, int n, uint32_t *out, int threshold,
                     const uint8_t ink[256], Pack pack)
{
    if (!table_ready)
        identity_table();
    bool ink_same = true;
    for (int v = 0; v < 256; v++)
        ink_same = ink_same && ink[v] == v;
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
    const __m128i below = _mm_set1_epi16(int16_t(std::min(threshold, 256)));
    const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint8_t sample[3][8];
        __m128i c[3];
        gather_block(rgb, columns, i, sample, c);
        __m128i max = _mm_max_epi16(_mm_max_epi16(c[0], c[1]), c[2]);
        if (_mm_movemask_epi8(_mm_cmplt_epi16(max, below))) {
            for (int k = 0; k < 8; k++)
                out[i + k] = pack(sample[0][k], sample[1][k], sample[2][k]);
            continue;
        }
        __m128 rcp_lo = _mm_div_ps(one, _mm_cvtepi32_ps(_mm_unpacklo_epi16(max, zero)));
        __m128 rcp_hi = _mm_div_ps(one, _mm_cvtepi32_ps(_mm_unpackhi_epi16(max, zero)));
        __m128i ink_of[3];
        for (int j = 0; j < 3; j++) {
            __m128i n255 = _mm_mullo_epi16(c[j], full); // at most 65025: unsigned 16 bits
            __m128 lo = _mm_add_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(n255, zero)), half);
            __m128 hi = _mm_add_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(n255, zero)), half);
            __m128i q = _mm_packs_epi32(_mm_cvttps_epi32(_mm_mul_ps(lo, rcp_lo)), _mm_cvttps_epi32(_mm_mul_ps(hi, rcp_hi)));
            ink_of[j] = _mm_sub_epi16(full, q);
        }
        store8(out + i, ink_of[0], ink_of[1], ink_of[2], _mm_sub_epi16(full, max));
        if (!ink_same)
            for (int k = 0; k < 8; k++) {
                uint32_t v = out[i + k];
                out[i + k] = pixel(ink[v & 255], ink[(v >> 8) & 255], ink[(v >> 16) & 255], v >> 24);
            }
    }
    return i;
}
#endif

// A span through a luminance packer: blocks of eight where SSE2 is at hand, the rest through
// pack pixel by pixel.
template <class Pack> void pack_lum_span(const uint8_t *rgb, const int *columns, int n, uint32_t *out, int kind, Pack pack)
{
    int done = 0;
#if defined(__SSE2__)
    done = pack_lum_blocks(rgb, columns, n, out, kind);
#else
    (void)kind;
#endif
    pack_span(rgb, columns + done, n - done, out + done, pack);
}

} // namespace

void ras_pack_rgb_columns(const uint8_t *rgb, const int *columns, int n, uint32_t *out)
{
    if (ras_packer == ras_pack_cmyk_inverse) {
        pack_lum_span(rgb, columns, n, out, LUM_INVERSE, [](uint32_t r, uint32_t g, uint32_t b) {
            return pixel(255 - r, 255 - g, 255 - b, 255 - luminance(int(r), int(g), int(b)));
        });
        return;
    }
    if (ras_packer == ras_pack_rgbk) {
        pack_lum_span(rgb, columns, n, out, LUM_RGB, [](uint32_t r, uint32_t g, uint32_t b) {
            return pixel(r, g, b, 255 - luminance(int(r), int(g), int(b)));
        });
        return;
    }
    if (ras_packer == ras_pack_gray) {
        pack_lum_span(rgb, columns, n, out, LUM_GREY, [](uint32_t r, uint32_t g, uint32_t b) {
            return pixel(0, 0, 0, 255 - luminance(int(r), int(g), int(b)));
        });
        return;
    }
    if (ras_packer == ras_pack_cmyk) {
        // Black generation as color_rgb_to_cmyk does it, with the divisions by the largest
        // component done as exact multiplications; dark colours near the black preset take
        // the full conversion.
        static uint64_t recip[256];
        if (!recip[1])
            for (int d = 1; d < 256; d++)
                recip[d] = ((uint64_t(1) << 32) + uint64_t(d) - 1) / uint64_t(d);
        uint8_t ink[256];
        for (int v = 0; v < 256; v++)
            ink[v] = uint8_t(clamp255(scale_ink(v)));
        int threshold = std::max(black_start.threshold, 1);
        auto pack = [&](uint32_t r, uint32_t g, uint32_t b) {
            uint32_t max = std::max({r, g, b});
            if (int(max) < threshold)
                return ras_pack_cmyk(int(r), int(g), int(b), false);
            uint64_t m = recip[max];
            uint32_t c = 255 - uint32_t((r * 255 * m) >> 32), mg = 255 - uint32_t((g * 255 * m) >> 32),
                     y = 255 - uint32_t((b * 255 * m) >> 32);
            return pixel(ink[c], ink[mg], ink[y], 255 - max);
        };
        int done = 0;
#if defined(__SSE2__)
        done = pack_cmyk_blocks(rgb, columns, n, out, threshold, ink, pack);
#endif
        pack_span(rgb, columns + done, n - done, out + done, pack);
        return;
    }
    // The other packers convert through floating point: each colour is converted once.
    uint32_t last_key = 0, last_pixel = 0; // bit 24 clear: no colour yet
    for (int i = 0; i < n; i++) {
        const uint8_t *p = rgb + size_t(columns[i]) * 3;
        uint32_t key = 1u << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        if (key != last_key) {
            CacheSlot &slot = colour_cache[(key * 0x9E3779B1u) >> (32 - CACHE_BITS)];
            if (slot.key != key) {
                slot.pixel = ras_packer(p[0], p[1], p[2], true);
                slot.key = key;
            }
            last_key = key;
            last_pixel = slot.pixel;
        }
        out[i] = last_pixel;
    }
}

void ras_classify_palette(const UfxImageInfo *info)
{
    ras_palette_class = RAS_CLASS_COLOUR;
    if (!info || info->colors <= 0 || !info->palette)
        return;
    int cls = RAS_CLASS_BLACK_WHITE;
    for (int i = 0; i < info->colors; i++) {
        const uint8_t *p = info->palette + size_t(i) * 4;
        bool same = p[1] == p[2] && p[2] == p[3];
        if (cls == RAS_CLASS_BLACK_WHITE && !(same && (p[1] == 0 || p[1] == 255)))
            cls = RAS_CLASS_GREY;
        if (cls == RAS_CLASS_GREY && !same) {
            cls = RAS_CLASS_COLOUR;
            break;
        }
    }
    ras_palette_class = cls;
}

void ras_resolve_colorway_colors(const UfxImageInfo *info, UfxColorway *way, ColorProfileHandle profile,
                                 uint8_t *out_of_gamut)
{
    if (!info || !way || !way->entries)
        return;
    int count = info->group_count ? info->group_count : info->layer_count ? info->layer_count : info->colors;
    count = std::min(count, int(way->count));
    for (int i = 0; i < count; i++) {
        UfxColorEntry &e = way->entries[i];
        if (e.kind == 1) {
            e.r = uint8_t(clamp255(e.device[0]));
            e.g = uint8_t(clamp255(e.device[1]));
            e.b = uint8_t(clamp255(e.device[2]));
        } else if (e.kind == 2 && profile) {
            if (!std::isfinite(e.lab[0]) || !std::isfinite(e.lab[1]) || !std::isfinite(e.lab[2]))
                continue;
            int r = e.r, g = e.g, b = e.b;
            int outside = color_profile_lab_to_device(profile, e.lab[0], e.lab[1], e.lab[2], &r, &g, &b);
            if (out_of_gamut && i < 64)
                out_of_gamut[i] = uint8_t(outside == 1);
            e.r = uint8_t(clamp255(r));
            e.g = uint8_t(clamp255(g));
            e.b = uint8_t(clamp255(b));
        }
    }
}

namespace {

struct Rgb {
    int r, g, b;
};

bool is_white(const Rgb &c) { return c.r == 255 && c.g == 255 && c.b == 255; }

// One layer's level colours and overprint weights, from its colourway entry.
struct LayerLevels {
    int n = 0;
    std::vector<Rgb> t;
    std::vector<int> w;
};

LayerLevels layer_levels(const UfxLayer &layer, const UfxColorEntry *entry)
{
    LayerLevels out;
    int r = entry ? entry->r : layer.r, g = entry ? entry->g : layer.g, b = entry ? entry->b : layer.b;
    if (!table_ready)
        identity_table();
    r = ras_tone_table[r];
    g = ras_tone_table[g];
    b = ras_tone_table[b];
    out.n = std::clamp<int>(layer.tones, 0, 256);
    int over = std::min(std::abs(int(layer.opacity)), 100);
    for (int v = 0; v < out.n; v++) {
        double d = layer.values[v] / 255.0;
        out.t.push_back({int((1 - d) * 255 + r * d), int((1 - d) * 255 + g * d), int((1 - d) * 255 + b * d)});
        out.w.push_back(255 - layer.values[v] * over / 100);
    }
    return out;
}

int level_of(const UfxImageInfo *info, int j, int i)
{
    const UfxLayer &layer = info->layers[j];
    if (layer.tone_bytes)
        return layer.tone_bytes[i];
    if (info->combos)
        return info->combos[size_t(i) * size_t(info->layer_count) + size_t(j)];
    return 0;
}

void layered_palette(const UfxImageInfo *info, const UfxColorway *way, uint32_t *out, int count)
{
    int L = info->layer_count;
    std::vector<LayerLevels> levels;
    levels.reserve(size_t(L));
    for (int j = 0; j < L; j++)
        levels.push_back(layer_levels(info->layers[j], way && j < way->count ? &way->entries[j] : nullptr));
    Rgb ground = levels[0].n > 0 ? levels[0].t[size_t(levels[0].n - 1)] : Rgb{255, 255, 255};
    int colors = std::min(count, int(info->colors));
    for (int i = 0; i < colors; i++) {
        Rgb q = ground;
        for (int j = 1; j < L; j++) {
            int v = level_of(info, j, i);
            const LayerLevels &lv = levels[size_t(j)];
            // A level the layer does not have counts as absent.
            if (v == 0 || v >= lv.n)
                continue;
            const Rgb &t = lv.t[size_t(v)];
            int over = std::clamp(int(info->layers[j].opacity), -100, 100);
            int c[3] = {q.r, q.g, q.b};
            const int tc[3] = {t.r, t.g, t.b};
            if (info->combination_mode == 1) {
                const Rgb &f = lv.t[size_t(lv.n - 1)];
                const int fc[3] = {f.r, f.g, f.b};
                double e = info->layers[j].levels[v] / 255.0, m = over / 100.0;
                for (int k = 0; k < 3; k++) {
                    int cover = int(e * fc[k] + (1 - e) * c[k]);
                    int multiply = (tc[k] * c[k]) >> 8;
                    c[k] = clamp255(int(m * cover + (1 - m) * multiply));
                }
            } else if (over == 0) {
                if (is_white(t))
                    continue;
                for (int k = 0; k < 3; k++)
                    c[k] = (c[k] * tc[k]) >> 8;
            } else {
                int w = lv.w[size_t(v)];
                for (int k = 0; k < 3; k++)
                    c[k] = over < 0 ? ((tc[k] * w) / 255 + 255 - w) * c[k] / 255
                                    : ((w * c[k]) / 255 + 255 - w) * tc[k] / 255;
            }
            q = {clamp255(c[0]), clamp255(c[1]), clamp255(c[2])};
        }
        out[i] = ras_packer(q.r, q.g, q.b, false);
    }
}

} // namespace

void ras_build_colorway_palette(const UfxImageInfo *info, int k, uint32_t *out, int count)
{
    if (!info || count <= 0)
        return;
    int colors = std::min(count, info->palette ? int(info->colors) : 0);
    auto own = [&](int i) {
        const uint8_t *p = info->palette + size_t(i) * 4;
        return ras_packer(p[1], p[2], p[3], true);
    };
    for (int i = 0; i < count; i++)
        out[i] = i < colors ? own(i) : ras_white_pixel;
    const UfxColorway *way = k >= 0 && k < info->colorway_count && info->colorways ? &info->colorways[k] : nullptr;
    if (!way)
        return;
    if (info->group_count > 0 && info->groups) {
        for (int g = 0; g < info->group_count && g < way->count; g++) {
            const UfxGroup &grp = info->groups[g];
            const UfxColorEntry &e = way->entries[g];
            int dr = e.r - grp.r, dg = e.g - grp.g, db = e.b - grp.b;
            for (int n = 0; n < grp.count && grp.indices; n++) {
                uint32_t p = grp.indices[n];
                if (p >= uint32_t(colors))
                    continue;
                const uint8_t *c = info->palette + size_t(p) * 4;
                out[p] = ras_packer(clamp255(c[1] + dr), clamp255(c[2] + dg), clamp255(c[3] + db), true);
            }
        }
    } else if (info->layer_count > 0 && info->layers) {
        layered_palette(info, way, out, count);
    } else {
        for (int i = 0; i < count && i < way->count; i++)
            out[i] = ras_packer(way->entries[i].r, way->entries[i].g, way->entries[i].b, true);
    }
}

void ras_build_palette(const UfxImageInfo *info, int k, uint32_t *device, int count, uint8_t *oog)
{
    if (oog)
        memset(oog, 0, 64);
    if (info && k >= 0 && k < info->colorway_count && info->colorways)
        ras_resolve_colorway_colors(info, &info->colorways[k], raster_session.profile, oog);
    ras_build_colorway_palette(info, k, device, count);
}

void ras_color_code(char *text, size_t size, const UfxColorEntry *entry)
{
    char code[40];
    size_t name_len = strnlen(entry->name, sizeof entry->name);
    if (name_len) {
        memcpy(code, entry->name, std::min(name_len, sizeof code - 1));
        code[std::min(name_len, sizeof code - 1)] = 0;
    } else {
        uint32_t v;
        if (entry->kind == 1)
            v = uint32_t(clamp255(entry->device[0])) << 16 | uint32_t(clamp255(entry->device[1])) << 8 |
                uint32_t(clamp255(entry->device[2]));
        else
            v = uint32_t(entry->r) << 16 | uint32_t(entry->g) << 8 | entry->b;
        char digits[6];
        for (int i = 4; i >= 0; i--) {
            digits[i] = code_digits[v % 28];
            v /= 28;
        }
        digits[5] = 0;
        if (entry->kind == 1)
            memcpy(code, digits, 6);
        else
            snprintf(code, sizeof code, "(%s)", digits);
    }
    copy_text(text, size, code);
}
