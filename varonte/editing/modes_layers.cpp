// Combine functions of the layered paint modes: tone table, transfer, raise,
// complement, shift, layer operators and clone.
#include "varonte/editing/kern.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/poly.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "libs/base/sys.h"
#include <algorithm>

// Each combine function here takes a pixel's code and a strength s, weighed against 255, and gives
// back the code to store. Except in the grey and palette branches of paint_comb_shift, the code is
// expanded by combo into a row of tone indices, one per layer. Levels are read from that row, new
// ones computed, and tone_for turns them back into tone indices. The changed row then goes through
// result, which finds its code or adds one. Where an input is unusable, the old code comes back
// and the pixel stays as it was.
int paint_layer_first = 1, paint_layer_second = 2;
int paint_op_a = 1, paint_op_b = 2, paint_op_target = 1, paint_op_index = 0;
int paint_sum_lower = 255, paint_sum_upper = 255;

namespace {
int nlayers() { return cur_doc.layer_count; }

// The combination of code into row; false when code has none.
bool combo(uint32_t code, uint8_t *row)
{
    const Document &d = cur_doc;
    // The 64-bit compare keeps large unsigned codes from turning negative and passing the range
    // test.
    if (!d.combo_table || int64_t(code) >= int64_t(d.colours) || nlayers() <= 0)
        return false;
    // The table holds nlayers() bytes per code, so row needs room for that many; callers pass
    // LAYER_MAX.
    std::copy_n(d.combo_table + size_t(code) * size_t(nlayers()), nlayers(), row);
    return true;
}

int level(int k, const uint8_t *row) { return cur_doc.layers[k].levels[row[k]]; }
bool valid_layer(int k) { return k >= 0 && k < nlayers(); }
int clamp255(int v) { return std::clamp(v, 0, 255); }

uint32_t result(const uint8_t *row, uint32_t old)
{
    int r = layer_find_or_add_combo(row);
    // A negative answer means no code could be had for this row, so the pixel keeps its old one.
    return r < 0 ? old : uint32_t(r);
}

// The tone of level v for layer k: the nearest tone with fewer than 3 tones.
int tone_for(int k, int v, bool form31)
{
    if (cur_doc.layers[k].tones < 3)
        return layer_nearest_tone(k, v);
    return form31 ? tone_stochastic31(k, v) : tone_stochastic(k, v);
}

// Scales the strength by the brush opacity: opacity 128 with s 255 gives 128.
int opacity_s(int s) { return brush_settings.opacity * s / 255; }
} // namespace

int tone_stochastic31(int layer, int lv)
{
    layer = std::clamp(layer, 0, LAYER_MAX - 1);
    lv = std::clamp(lv, 0, 255);
    float t = layer_tone_position[layer][lv];
    int whole = int(t);
    // The fraction of the position is the chance of taking the next tone: 2.25 gives 3 about once
    // in four draws if sys_random is spread evenly over 31 bits. This dithers levels that lie
    // between two tones.
    if (double(t - float(whole)) * 2147483648.0 > double(sys_random()))
        whole++;
    return whole;
}

uint32_t paint_comb_table_layer(uint32_t old, int s, uint32_t)
{
    uint8_t row[LAYER_MAX];
    // -1 starts the search for the first selected layer; -2 skips it when nothing is selected.
    int k = layer_sel.count > 0 ? -1 : -2;
    for (int i = 0; i < nlayers() && k == -1; i++)
        if (layer_sel.selected[i])
            k = i;
    if (k < 0 || !combo(old, row))
        return old;
    int L = level(k, row);
    // Mixes table value and old level: L 100, table 200 and s 51 give (200 * 51 + 204 * 100) / 255
    // = 120.
    row[k] = uint8_t(tone_for(k, (paint_tone_table[L] * s + (255 - s) * L) / 255, false));
    return result(row, old);
}

uint32_t paint_comb_table_layers(uint32_t old, int s, uint32_t)
{
    uint8_t row[LAYER_MAX];
    if (!combo(old, row))
        return old;
    for (int k = 0; k < nlayers(); k++) {
        // Tone index 0 is left alone, so the table cannot put tone where a layer has none.
        if (!layer_sel.selected[k] || row[k] == 0)
            continue;
        int L = level(k, row);
        row[k] = uint8_t(tone_for(k, (paint_tone_table[L] * s + (255 - s) * L) / 255, false));
    }
    return result(row, old);
}

uint32_t paint_comb_transfer(uint32_t old, int s, uint32_t)
{
    uint8_t row[LAYER_MAX];
    int a = paint_layer_first, b = paint_layer_second;
    if (!valid_layer(a) || !valid_layer(b) || !combo(old, row))
        return old;
    s = opacity_s(s);
    // Both levels are read before either tone is replaced. With F 200, S 100 and s 128, b aims at
    // 200 and a at 99.
    int F = level(a, row), S = level(b, row);
    if (F == 0)
        return old;
    row[b] = uint8_t(tone_for(b, std::min(255, F * s / 255 + S), false));
    row[a] = uint8_t(tone_for(a, (255 - s) * F / 255, false));
    return result(row, old);
}

uint32_t paint_comb_raise(uint32_t old, int s, uint32_t)
{
    uint8_t row[LAYER_MAX];
    int a = paint_layer_first, b = paint_layer_second;
    if (!valid_layer(a) || !valid_layer(b) || !combo(old, row))
        return old;
    s = opacity_s(s);
    int F = level(a, row), S = level(b, row);
    if (F <= S)
        return old;
    // The max means b is only aimed upwards: F 200, S 50 and s 128 give 100, while a small s
    // leaves the target at S.
    row[b] = uint8_t(tone_for(b, std::max(S, F * s / 255), false));
    return result(row, old);
}

uint32_t paint_comb_complement(uint32_t old, int s, uint32_t)
{
    uint8_t row[LAYER_MAX];
    int a = paint_layer_first, b = paint_layer_second;
    if (!valid_layer(a) || !valid_layer(b) || !combo(old, row))
        return old;
    s = opacity_s(s);
    int F = level(a, row), S = level(b, row), sum = F + S;
    if (sum >= paint_sum_lower && sum <= paint_sum_upper)
        return old;
    int target = clamp255((sum < paint_sum_lower ? paint_sum_lower : paint_sum_upper) - F);
    // Raising is scaled by s, lowering goes straight to the target. With F 200 and both limits 255
    // the target is 55: S 20 at s 128 becomes 27, S 100 becomes 55.
    int v = S < target ? std::max(S, s * target / 255) : target;
    row[b] = uint8_t(tone_for(b, v, false));
    return result(row, old);
}

uint32_t paint_comb_shift(uint32_t old, int s, uint32_t source)
{
    const Document &d = cur_doc;
    s = opacity_s(s);
    // A source of 128 shifts nothing; 148 gives +20 or -20 depending on shift_sign.
    int dv = brush_settings.shift_sign ? int(source) - 128 : 128 - int(source);
    auto shifted = [&](int v) { return clamp255(((v + dv) * s + (255 - s) * v) / 255); };
    if (d.image_mode == MODE_GREY)
        return uint32_t(shifted(int(old & 255)));
    if (nlayers() > 0) {
        uint8_t row[LAYER_MAX];
        if (!combo(old, row))
            return old;
        for (int k = 0; k < nlayers(); k++)
            if (layer_sel.selected[k] && row[k] != 0)
                row[k] = uint8_t(tone_for(k, shifted(level(k, row)), false));
        return result(row, old);
    }
    if (!d.palette || int64_t(old) >= d.palette_room)
        return old;
    const PaletteEntry &p = d.palette[old];
    int r = kern_near_or_add_colour(clamp255(p.r + dv), clamp255(p.g + dv), clamp255(p.b + dv), 75);
    return r < 0 ? old : uint32_t(r);
}

int blend_add_opacity(int a, int b) { return clamp255(a + b * brush_settings.opacity / 255); }
int blend_sub_opacity(int a, int b) { return clamp255(a - b * brush_settings.opacity / 255); }
int (*const layer_op_table[6])(int, int) = {blend_add_opacity, blend_sub_opacity, blend_min,
                                             blend_max,         blend_multiply,    blend_screen};

uint32_t paint_comb_layer_op(uint32_t old, int s, uint32_t)
{
    uint8_t row[LAYER_MAX];
    int n = nlayers();
    if (n <= 0 || !combo(old, row))
        return old;
    // Clamping keeps the chosen layers inside the row when the design has fewer layers than the
    // settings name.
    int a = std::clamp(paint_op_a, 0, n - 1), b = std::clamp(paint_op_b, 0, n - 1);
    int t = std::clamp(paint_op_target, 0, n - 1);
    int e = layer_op_table[std::clamp(paint_op_index, 0, 5)](level(a, row), level(b, row));
    int m = clamp255((s * e + level(t, row) * (255 - s)) / 255);
    row[t] = uint8_t(tone_for(t, m, true));
    return result(row, old);
}

uint32_t paint_comb_clone_layers(uint32_t old, int s, uint32_t source)
{
    const Document &d = cur_doc;
    // The marker is the top index bit, 128 for 8 bits; the max avoids a negative shift count.
    uint32_t marker = uint32_t(1) << (std::max<int>(d.index_bits, 1) - 1);
    if (d.marker_variant == 2 && (source & marker))
        return old;
    if (d.marker_variant)
        source &= marker - 1;
    uint8_t row[LAYER_MAX], src[LAYER_MAX];
    if (!combo(old, row) || !combo(source, src))
        return old;
    s = opacity_s(s);
    for (int k = 0; k < nlayers(); k++) {
        if (!layer_sel.selected[k])
            continue;
        // With fewer than 3 tones there is nothing between to mix, so the source tone is copied
        // whatever s is.
        if (d.layers[k].tones < 3)
            row[k] = src[k];
        else
            row[k] = uint8_t(tone_for(k, std::min((level(k, row) * (255 - s) + level(k, src) * s) / 255, 255), false));
    }
    return result(row, old);
}
