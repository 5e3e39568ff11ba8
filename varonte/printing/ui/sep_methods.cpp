// The recomputes of the four selection methods over the palette: polygon marking, the hue
// wheel, the colour sectors and the HSV diagram. Each fills the shared selection state
// (`sep_items` with values 0..255, and `sep_selected` or `sep_grey`) and the record's colour.
#include "varonte/printing/ui/sep.h"
#include "libs/base/prru_records.h"
#include "libs/colour/convert.h"
#include "varonte/document/doc.h"
#include "varonte/document/palette.h"
#include "varonte/editing/geom.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

// Turns palette colours into weighted items, by marks, closeness to a hue, colour sector or an HSV
// window. The shared arrays must already be sized for the palette. The wheel, sector and diagram
// recomputes replace the previous selection and store 255 minus the item value as the display
// grey, while polygon marking edits the selection in place. The sector recompute also needs the
// channels that sep_sector_channels prepares. All four set the record's colour unless the user
// chose one, and finish by dropping the record's density curve, which belonged to the old items.
int sep_diagram_density_mode;

namespace {

uint32_t hsv_rgb(double h, double s, double v)
{
    float r, g, b;
    color_hsv_to_rgb(float(h), float(s), float(v), r, g, b);
    return uint32_t(int(255 * r)) << 16 | uint32_t(int(255 * g)) << 8 | uint32_t(int(255 * b));
}

// The table holds four floats per colour, of which hue, saturation and value are read here. It is
// built on first need.
const float *hsv_of(int i)
{
    if (!pal_hsv_table)
        pal_hsv_table_build();
    return pal_hsv_table + 4 * size_t(i);
}

// Bounded by both the selection arrays and the palette, since the loops index the two together.
int colour_count() { return std::min(sep_colours, std::max(cur_doc.colours, 0)); }

// A new selection drops the density curve the record had.
void method_changed(SeparationRecord *r)
{
    // The file goes but its name stays in the record. With dens_valid cleared, sep_item_density
    // falls back to the item values.
    if (r->dens_file[0])
        unlink(r->dens_file);
    r->dens_valid = 0;
}

} // namespace

// Moves the marks into the selection, adding or removing those colours, and clears them so that
// they apply once. Colours without a mark keep their state.
void sep_polygon_apply(int deselect)
{
    const Document &d = cur_doc;
    SeparationRecord *r = &sep_records[sep_current];
    const int n = colour_count();
    for (int i = 0; i < n; i++)
        if (sep_marks[size_t(i)]) {
            sep_selected[size_t(i)] = !deselect;
            sep_marks[size_t(i)] = 0;
        }
    sep_items_from_selection();
    long sum[3] = {}, count = 0;
    for (int i = 0; i < n; i++)
        if (sep_selected[size_t(i)]) {
            sum[0] += d.palette[i].r;
            sum[1] += d.palette[i].g;
            sum[2] += d.palette[i].b;
            count++;
        }
    // The record takes the truncated average of the selected colours; an empty selection keeps the
    // old colour and avoids a division by zero.
    if (count && !r->user_color)
        r->color = uint32_t(sum[0] / count) << 16 | uint32_t(sum[1] / count) << 8 | uint32_t(sum[2] / count);
    method_changed(r);
}

void sep_wheel_compute(SeparationRecord *r)
{
    const Document &d = cur_doc;
    const SepWheelParams &w = r->wheel;
    const int n = colour_count();
    // The wheel angle runs against the table's hue, so 90 degrees becomes 0.75. The width is
    // scaled by 1/256: 64 gives a spread of 0.25.
    const double centre = 1 - w.hue / 360.0, spread = w.width * 0.00390625;
    sep_items.clear();
    for (int i = 0; i < n; i++) {
        const float *t = hsv_of(i);
        const PaletteEntry &p = d.palette[i];
        int l = sep_luma(p.r, p.g, p.b);
        // Dark colours get the higher densities unless inverted, when light ones do.
        int h = w.invert ? l : 255 - l;
        double weight = geom_wrap_gauss(t[0], centre, spread);
        // (S + 0.1)^0.2 passes 1 for saturated colours: the value stays a density.
        int value = std::clamp(int(std::pow(t[1] + 0.1, 0.2) * h * weight), 0, 255);
        // Colours that come out at 0 are left unselected, unlike in polygon marking, where a
        // selected white keeps its item.
        if (value)
            sep_items.push_back({i, value});
        sep_selected[size_t(i)] = value != 0;
        sep_grey[size_t(i)] = uint8_t(255 - value);
    }
    sep_density.resize(std::max(sep_density.size(), sep_items.size()));
    if (!r->user_color)
        r->color = hsv_rgb(1 - w.hue / 360.0, 1, 1);
    method_changed(r);
}

void sep_sector_channels(const PaletteEntry *palette, int colours, std::vector<uint8_t> channel[14])
{
    for (int k = 0; k < 14; k++)
        channel[k].assign(size_t(std::max(colours, 0)), 0);
    for (int i = 0; i < colours; i++) {
        int R = palette[i].r, G = palette[i].g, B = palette[i].b;
        int C = 255 - R, M = 255 - G, Y = 255 - B;
        // k is the black part and w the white part. Removing them leaves pure chroma, so a grey of
        // 100 has 0 in the twelve hue channels, 100 in w and 155 in k.
        int k = std::min({C, M, Y}), w = std::min({R, G, B});
        int c = C - k, m = M - k, y = Y - k, r = R - w, g = G - w, b = B - w;
        // Goes round the hue circle from red in twelve steps, with the average of two neighbours
        // between each pair of main colours; sep_sector_colour relies on this order.
        const int v[14] = {r, (r + y) / 2, y, (y + g) / 2, g, (g + c) / 2, c, (c + b) / 2, b, (b + m) / 2, m, (m + r) / 2, w, k};
        for (int j = 0; j < 14; j++)
            channel[j][size_t(i)] = uint8_t(v[j]);
    }
}

uint32_t sep_sector_colour(int channel)
{
    if (channel == 12)
        return 0xFFFFFF;
    if (channel == 13)
        return 0;
    // The channel number over 12 is the hue, so channel 4 gives 1/3, which is green.
    return hsv_rgb(std::clamp(channel, 0, 11) / 12.0, 1, 1);
}

void sep_sectors_compute(SeparationRecord *r, const std::vector<uint8_t> channel[14])
{
    // Maps the eight sliders to channels in the order red, green, blue, cyan, magenta, yellow,
    // white, black.
    static const int slider_channel[8] = {0, 4, 8, 6, 10, 2, 12, 13};
    const SepSectorParams &p = r->sectors;
    const int n = std::min(colour_count(), int(channel[0].size()));
    const std::vector<uint8_t> &base = channel[std::clamp(p.channel, 0, 13)];
    sep_items.clear();
    for (int i = 0; i < n; i++) {
        int b = base[size_t(i)], value = 0;
        // The sliders only adjust colours that have something in the base channel; the rest stay
        // unselected whatever the weights.
        if (b) {
            int t = b;
            // A base of 100 with a green channel of 50 and a green weight of 1, the other weights
            // 0, gives 50 * 2 + 100 = 200. The total is limited to 0..255 only after the last
            // slider.
            for (int k = 0; k < 8; k++)
                t = int(channel[slider_channel[k]][size_t(i)] * (p.weight[k] * 2) + t);
            value = std::clamp(t, 0, 255);
        }
        if (value)
            sep_items.push_back({i, value});
        sep_selected[size_t(i)] = value != 0;
        sep_grey[size_t(i)] = uint8_t(255 - value);
    }
    sep_density.resize(std::max(sep_density.size(), sep_items.size()));
    if (!r->user_color)
        r->color = sep_sector_colour(p.channel);
    method_changed(r);
}

void sep_diagram_defaults(SepDiagramParams *p, int group_mode)
{
    p->r = 255;
    p->g = p->b = 0;
    p->marker = 5;
    float h, s, v;
    color_rgb_to_hsv(1, 0, 0, h, s, v);
    p->h0 = int(359 * h);
    p->v0 = int(255 * v);
    p->s0 = int(255 * s);
    // In group mode the inner and outer offsets coincide, which gives the window hard edges
    // instead of ramps.
    const int outer = 10, inner = group_mode ? 10 : 5;
    for (int32_t *o : {p->hue, p->sat, p->val}) {
        o[0] = -outer;
        o[1] = -inner;
        o[2] = inner;
        o[3] = outer;
    }
    // Pure red has s0 and v0 of 255, so the upper saturation and value offsets are cut back to 1.
    sep_diagram_limit(p);
}

// Keeps reference plus offset within 0..256. Clamping does not change the order of the four
// offsets.
void sep_diagram_limit(SepDiagramParams *p)
{
    for (int k = 0; k < 4; k++) {
        p->sat[k] = std::clamp(p->sat[k], -p->s0, 256 - p->s0);
        p->val[k] = std::clamp(p->val[k], -p->v0, 256 - p->v0);
    }
}

namespace {

// 1 inside the inner window, the linear fraction on a ramp, 0 outside.
double membership(int x, const int b[4])
{
    if (x < b[0] || x > b[3])
        return 0;
    if (x < b[1])
        return b[1] == b[0] ? 1.0 : double(x - b[0]) / (b[1] - b[0]);
    if (x > b[2])
        return b[3] == b[2] ? 1.0 : double(b[3] - x) / (b[3] - b[2]);
    return 1;
}

} // namespace

// Works in two passes: the first collects the colours inside the window, the second gives them
// densities, because some modes need the extremes of the whole group.
void sep_diagram_compute(SeparationRecord *r, int density_mode)
{
    const SepDiagramParams &p = r->diagram;
    const int n = colour_count();
    int base_hue = p.h0;
    // Moves a window that crosses 360 so that its edges are in rising order from 0. With h0 = 355
    // and offsets -10, -5, 5, 10 the base is -5, the shift 15 and the edges 0, 5, 15, 20; hue 3 is
    // then tested as 18.
    if (p.h0 + p.hue[3] >= 360)
        base_hue -= 360;
    int shift = base_hue + p.hue[0] < 0 ? -(base_hue + p.hue[0]) : 0;
    int hb[4], sb[4], vb[4];
    for (int k = 0; k < 4; k++) {
        hb[k] = base_hue + p.hue[k] + shift;
        sb[k] = p.s0 + p.sat[k];
        vb[k] = p.v0 + p.val[k];
    }
    struct Inside {
        int index, h, s, v;
        float S, V;
    };
    std::vector<Inside> in;
    for (int i = 0; i < n; i++) {
        const float *t = hsv_of(i);
        int h = ((int(0.5 + 359 * t[0]) + shift) % 360 + 360) % 360;
        int s = int(0.5 + 255 * t[1]), v = int(0.5 + 255 * t[2]);
        sep_grey[size_t(i)] = 255;
        sep_selected[size_t(i)] = 0;
        if (h >= hb[0] && h <= hb[3] && s >= sb[0] && s <= sb[3] && v >= vb[0] && v <= vb[3])
            in.push_back({i, h, s, v, t[1], t[2]});
    }
    float vmin = 1, vmax = 0, smin = 1, smax = 0;
    double dmax = 0;
    auto distance = [&](const Inside &c) {
        // Undoes the shift to compare with h0, then takes the shorter way round the hue circle.
        int raw = ((c.h - shift) % 360 + 360) % 360;
        int dh = std::abs(raw - ((p.h0 % 360) + 360) % 360);
        dh = std::min(dh, 360 - dh);
        double ds = p.s0 - c.s, dv = p.v0 - c.v;
        return std::sqrt(double(dh) * dh + ds * ds + dv * dv);
    };
    for (const Inside &c : in) {
        vmin = std::min(vmin, c.V), vmax = std::max(vmax, c.V);
        smin = std::min(smin, c.S), smax = std::max(smax, c.S);
        dmax = std::max(dmax, distance(c));
    }
    sep_items.clear();
    for (const Inside &c : in) {
        double base = 255;
        // Mode 1 follows darkness and mode 2 stretches it over the group, darkest 255 and lightest
        // 0. Mode 3 falls from 255 to 0 with distance from the reference colour. Modes 4 and 5 do
        // the same as 1 and 2 with saturation, most saturated highest; other modes are flat.
        switch (density_mode) {
        case 1: base = 255 - int(255 * c.V); break;
        // A spread or distance of 0 (one colour, or all alike) gives the full density.
        case 2: base = vmax > vmin ? 255 - int(255.0 / (vmax - vmin) * (c.V - vmin)) : 255; break;
        case 3: base = dmax > 0 ? int(255 - distance(c) * 255 / dmax) : 255; break;
        case 4: base = int(0.5 + 255 * c.S); break;
        case 5: base = smax > smin ? int(255.0 / (smax - smin) * (c.S - smin)) : 255; break;
        default: break;
        }
        // The three weights multiply, so a colour halfway up one ramp and fully inside the others
        // gets 127 from a base of 255. A colour that ends at 0 still stays selected here.
        int value = std::clamp(int(base * membership(c.h, hb) * membership(c.s, sb) * membership(c.v, vb)), 0, 255);
        sep_items.push_back({c.index, value});
        sep_selected[size_t(c.index)] = 1;
        sep_grey[size_t(c.index)] = uint8_t(255 - value);
    }
    sep_density.resize(std::max(sep_density.size(), sep_items.size()));
    if (!r->user_color)
        r->color = uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
    method_changed(r);
}
