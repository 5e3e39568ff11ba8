// Overprint mixing: the colour of a combination is its layers printed one over
// the other on the base layer, by the design's mix mode.
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

inline int clamp_byte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
inline int clamp_opacity(int op) { return op < -100 ? -100 : op > 100 ? 100 : op; }

// Shifting divides by 256, not 255, so white over white gives 65025 >> 8 = 254: each overprint
// darkens slightly.
inline int overprint(int x, int e) { return (e * x) >> 8; }
// The ink wins as a falls: a = 0 gives e whatever lies below, a = 255 gives the plain product x *
// e / 255.
inline int cover(int x, int e, int a) { return ((a * x / 255 - a + 255) * e) / 255; }
// The mirror of cover: a = 0 leaves x as it was, a = 255 gives the same plain product.
inline int transparent(int x, int e, int a) { return ((e * a / 255 - a + 255) * x) / 255; }

inline int channel(uint32_t c, int k) { return int((c >> (16 - 8 * k)) & 255); }

} // namespace

// Fills the layer's 256 ramp entries that mix_layers reads: the colour of each tone in the low 24
// bits, its remaining transparency a in the top byte. A null rgb takes the colour of the layer's
// record. The ramp must be rebuilt when the colour, opacity or tone values change.
void layer_build_tone_rgb(int layer, const uint32_t *rgb)
{
    const Document &d = cur_doc;
    if (layer < 0 || layer >= d.layer_count || layer >= LAYER_MAX || !d.layers)
        return;
    const LayerRecord &l = d.layers[layer];
    int k[3] = {l.r, l.g, l.b};
    if (rgb)
        k[0] = int(*rgb >> 16 & 255), k[1] = int(*rgb >> 8 & 255), k[2] = int(*rgb & 255);
    int op = std::abs(clamp_opacity(l.opacity));
    int n = std::clamp<int>(l.tones, 1, LAYER_MAX_TONES);
    for (int i = 0; i < 256; i++) {
        // Entries past the last tone repeat it, so the whole ramp is defined.
        int v = l.values[std::min(i, n - 1)];
        // Opacity 50 at value 255 gives 255 - 127 = 128. The sign of the opacity is dropped here;
        // the mixing reads it from the record to choose between cover and transparent.
        uint32_t a = uint32_t(255 - op * v / 100) & 255;
        uint32_t e = a << 24;
        // Each channel runs in a straight line from white at v = 0 to the full colour at v = 255.
        for (int c = 0; c < 3; c++)
            e |= uint32_t(int(((k[c] - 255) * v + 65025) / 255.0)) << (16 - 8 * c);
        layer_ramp[layer][i] = e;
    }
}

void layer_set_mix_mode(int menu_id)
{
    // The position in this list is the mode number; an id outside it changes nothing.
    static const int ids[6] = {536, 664, 635, 537, 538, 539};
    for (int m = 0; m < 6; m++)
        if (ids[m] == menu_id) {
            // The mode is saved with the design.
            if (cur_doc.mix_mode != m && cur_doc.state != DOC_EMPTY)
                cur_doc.state = DOC_MODIFIED;
            cur_doc.mix_mode = uint8_t(m);
            lut_update(224);
            return;
        }
}

namespace {

// The layers over the base colour x, in one mix mode: the mode is chosen once per combination.
template <int Mode> void mix_layers(const Document &d, int n, const uint8_t *row, const uint8_t *mask, int x[3])
{
    // Only modes 3 to 5 use w: it starts at 2295, 1530 or 765 and shrinks with each layer printed
    // transparently.
    const int w0 = (6 - Mode) * 765;
    int w = w0, applied = 0;
    for (int i = 1; i < n; i++) {
        // Tone 0 means the layer has no ink in this combination, so it neither prints nor counts
        // in applied.
        int t = row[i];
        if (!t || !mask[i])
            continue;
        const LayerRecord &l = d.layers[i];
        int tones = std::clamp<int>(l.tones, 1, LAYER_MAX_TONES);
        if (t >= tones)
            t = tones - 1; // a tone byte beyond the layer's tones prints its last tone
        uint32_t ramp = layer_ramp[i][t];
        int a = int(ramp >> 24), op = clamp_opacity(l.opacity);
        applied++;
        if constexpr (Mode == 0) {
            if (op == 0)
                for (int c = 0; c < 3; c++)
                    x[c] = overprint(x[c], channel(ramp, c));
            else if (op > 0)
                for (int c = 0; c < 3; c++)
                    x[c] = cover(x[c], channel(ramp, c), a);
            else
                for (int c = 0; c < 3; c++)
                    x[c] = transparent(x[c], channel(ramp, c), a);
        } else if constexpr (Mode == 1) {
            // Blends two results by opacity p: the plain overprint, and the full tone laid over x
            // with coverage dd. A zero or negative opacity gives p = 0, the overprint alone.
            double dd = l.levels[t] / 255.0, p = std::max(op, 0) / 100.0;
            uint32_t full = layer_ramp[i][tones - 1];
            for (int c = 0; c < 3; c++) {
                int e = channel(ramp, c), f = channel(full, c);
                int xx = int(f * dd + x[c] * (1 - dd));
                int y = overprint(x[c], e);
                x[c] = int(y * (1 - p) + xx * p);
            }
        } else if constexpr (Mode == 2) {
            // Each further printed layer loses 25 points of opacity: at 100 the layers get 100,
            // 75, 50, 25, 0, so the fifth is a plain overprint and the sixth, at -25, turns
            // transparent. The ramp's own a was built for the unreduced opacity, hence a2.
            int op2 = applied == 1 ? op : op + 25 - 25 * applied;
            int a2 = 255 - std::abs(op2) * l.values[t] / 100;
            for (int c = 0; c < 3; c++) {
                int e = channel(ramp, c);
                x[c] = op2 == 0 ? overprint(x[c], e) : op2 > 0 ? cover(x[c], e, a2) : transparent(x[c], e, a2);
            }
        } else {
            if (op > 0) {
                for (int c = 0; c < 3; c++)
                    x[c] = cover(x[c], channel(ramp, c), a);
            } else {
                // In mode 5, after one layer of level 255, w / w0 is 510 / 765, so a = 128 becomes
                // 85 and this layer tints less. Once w drops below zero the result is held at 0
                // and x stays unchanged.
                int e_cover = std::max(a * w / w0, 0);
                w -= l.levels[t];
                for (int c = 0; c < 3; c++)
                    x[c] = transparent(x[c], channel(ramp, c), e_cover);
            }
        }
        // Opacities below -100 in mode 2 push channels past white; they stay in range
        // so that the next layer mixes a real colour. The other modes keep them in range.
        if constexpr (Mode == 2)
            for (int c = 0; c < 3; c++)
                x[c] = clamp_byte(x[c]);
    }
}

} // namespace

// Needs one tone byte and one mask byte per layer. Byte 0 of both is ignored: the base always
// prints its last tone, then layers 1 upwards go over it in order, which matters since cover hides
// what lies below.
void layer_mix_combo_rgb(const uint8_t *row, const uint8_t *mask, int *r, int *g, int *b)
{
    const Document &d = cur_doc;
    int n = std::min<int>(d.layer_count, LAYER_MAX);
    if (n <= 0 || !d.layers) {
        *r = *g = *b = 255;
        return;
    }
    int last0 = std::clamp<int>(d.layers[0].tones, 1, LAYER_MAX_TONES) - 1;
    uint32_t base = layer_ramp[0][last0];
    int x[3] = {channel(base, 0), channel(base, 1), channel(base, 2)};
    // An unknown mode number mixes as mode 0, so default is reached by mode 5 alone.
    switch (d.mix_mode <= 5 ? d.mix_mode : 0) {
    case 0:
        mix_layers<0>(d, n, row, mask, x);
        break;
    case 1:
        mix_layers<1>(d, n, row, mask, x);
        break;
    case 2:
        mix_layers<2>(d, n, row, mask, x);
        break;
    case 3:
        mix_layers<3>(d, n, row, mask, x);
        break;
    case 4:
        mix_layers<4>(d, n, row, mask, x);
        break;
    default:
        mix_layers<5>(d, n, row, mask, x);
        break;
    }
    *r = x[0];
    *g = x[1];
    *b = x[2];
}

// Prints one tone alone on the base. Tone 0, layer 0 or a layer out of range gives the bare base
// colour.
uint32_t layer_tone_rgb(int layer, int tone)
{
    uint8_t row[LAYER_MAX] = {};
    if (layer >= 0 && layer < LAYER_MAX)
        row[layer] = uint8_t(tone);
    int r, g, b;
    layer_mix_combo_rgb(row, layer_sel.all, &r, &g, &b);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

uint32_t layer_current_tones_rgb(int full)
{
    uint8_t row[LAYER_MAX] = {};
    int n = std::min<int>(cur_doc.layer_count, LAYER_MAX);
    // Ink levels are turned into tone numbers by layer_tone_index; level 255 stands for full ink.
    for (int i = 0; i < n; i++)
        row[i] = layer_tone_index[i][full ? 255 : layer_sel.paint_level[i]];
    int r, g, b;
    layer_mix_combo_rgb(row, layer_sel.selected, &r, &g, &b);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

int layer_combo_is_empty(int index)
{
    const Document &d = cur_doc;
    // An index or table that does not exist counts as empty, so callers need no check of their
    // own.
    if (d.layer_count <= 0 || !d.combo_table || index < 0 || index >= d.colours)
        return 1;
    const uint8_t *row = d.combo_table + size_t(index) * size_t(d.layer_count);
    // The base layer's byte is tested too, unlike in the mixing.
    for (int i = 0; i < d.layer_count; i++)
        if (row[i])
            return 0;
    return 1;
}

// Recolours the combinations from first up to but not including end. Each index writes just its
// own palette entry, so separate ranges do not overlap.
void layer_combo_rgb_job(int first, int end, int, int, int)
{
    Document &d = cur_doc;
    size_t n = size_t(d.layer_count);
    end = std::min(end, d.colours);
    for (int i = std::max(first, 0); i < end; i++) {
        int r, g, b;
        layer_mix_combo_rgb(d.combo_table + size_t(i) * n, layer_sel.all, &r, &g, &b);
        PaletteEntry &p = d.palette[i];
        p.r = uint8_t(r);
        p.g = uint8_t(g);
        p.b = uint8_t(b);
    }
}
