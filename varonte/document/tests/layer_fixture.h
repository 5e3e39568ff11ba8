// Random layered designs for the layer, mixing and display-table tests, and an
// independent transcription of the mixing formulas to check them against.
#pragma once
#include "doc_fixture.h"
#include "varonte/document/layer.h"
#include <array>
#include <cmath>
#include <cstdlib>

// A layered design of n layers (random colours, opacities and tone counts) whose
// one colour is the empty combination.
inline void make_layered(std::mt19937 &rng, int n, int width = 64, int height = 4, int max_tones = 16,
                         int variant = 0)
{
    make_doc(width, height, 1, 0, variant);
    Document &d = cur_doc;
    layer_init(n);
    for (int i = 0; i < n; i++)
        snprintf(d.layers[i].name, sizeof d.layers[i].name, "L%d", i);
    for (int i = 1; i < n; i++) {
        layer_set_rgb(i, uint32_t(rng()) & 0xFFFFFF);
        d.layers[i].opacity = int8_t(int(rng() % 201) - 100);
        layer_set_tone_count(i, 2 + int(rng() % uint32_t(max_tones - 1)));
    }
    d.combo_table = static_cast<uint8_t *>(calloc_m(seg_format_current->max_colors, size_t(n)));
    d.palette[0] = PaletteEntry{0, 255, 255, 255};
    d.mix_mode = 0;
    doc_set_mode(MODE_LAYERS);
}

// A random combination: each layer inked about half the time with one of its tones.
inline std::vector<uint8_t> random_row(std::mt19937 &rng)
{
    const Document &d = cur_doc;
    std::vector<uint8_t> row(LAYER_MAX, 0);
    for (int i = 0; i < d.layer_count; i++)
        if (rng() & 1)
            row[size_t(i)] = uint8_t(rng() % uint32_t(d.layers[i].tones));
    return row;
}

inline std::vector<uint8_t> row_of(int index)
{
    const Document &d = cur_doc;
    const uint8_t *p = d.combo_table + size_t(index) * size_t(d.layer_count);
    std::vector<uint8_t> row(LAYER_MAX, 0);
    std::copy(p, p + d.layer_count, row.begin());
    return row;
}

inline uint32_t palette_rgb(int index)
{
    const PaletteEntry &p = cur_doc.palette[index];
    return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
}

// The mix of a row written out from the layer records, formula by formula.
inline std::array<int, 3> reference_mix(const uint8_t *row, const uint8_t *mask)
{
    const Document &d = cur_doc;
    auto ramp = [&](int layer, int tone, int *a, int ch[3]) {
        const LayerRecord &l = d.layers[layer];
        int v = l.values[tone], op = l.opacity;
        *a = (255 - std::abs(op) * v / 100) & 255;
        int k[3] = {l.r, l.g, l.b};
        for (int c = 0; c < 3; c++)
            ch[c] = int(std::floor(((k[c] - 255) * v + 65025) / 255.0));
    };
    int a0, x[3];
    ramp(0, d.layers[0].tones - 1, &a0, x);
    int mode = d.mix_mode, w0 = (6 - mode) * 765, w = w0, k = 0;
    for (int i = 1; i < d.layer_count; i++) {
        if (!row[i] || !mask[i])
            continue;
        k++;
        const LayerRecord &l = d.layers[i];
        int a, e[3], f[3], af;
        ramp(i, row[i], &a, e);
        ramp(i, l.tones - 1, &af, f);
        int op = l.opacity, level = l.levels[row[i]], value = l.values[row[i]];
        int e_budget = 0;
        if (mode >= 3 && op <= 0) {
            e_budget = std::max(a * w / w0, 0);
            w -= level;
        }
        for (int c = 0; c < 3; c++) {
            int xc = x[c];
            int over = (e[c] * xc) / 256; // xc and e are never negative here
            auto cover = [&](int aa) { return ((aa * xc / 255 - aa + 255) * e[c]) / 255; };
            auto transp = [&](int aa) { return ((e[c] * aa / 255 - aa + 255) * xc) / 255; };
            int out;
            if (mode == 0) {
                out = op == 0 ? over : op > 0 ? cover(a) : transp(a);
            } else if (mode == 1) {
                double dd = level / 255.0, p = std::max(op, 0) / 100.0;
                int xx = int(f[c] * dd + xc * (1 - dd));
                out = int(over * (1 - p) + xx * p);
            } else if (mode == 2) {
                int op2 = k == 1 ? op : op + 25 - 25 * k;
                int a2 = 255 - std::abs(op2) * value / 100;
                out = op2 == 0 ? over : op2 > 0 ? cover(a2) : transp(a2);
            } else {
                out = op > 0 ? cover(a) : transp(e_budget);
            }
            x[c] = std::clamp(out, 0, 255);
        }
    }
    return {x[0], x[1], x[2]};
}

inline uint32_t pack3(const std::array<int, 3> &c) { return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]); }
