// Object pixel operators: the blend operator and the display and index routines of
// an object over the open design, the mapping lists, the colour map of fast layered
// merging and the display colours of layered objects.
#include "varonte/editing/object_ops.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "varonte/document/seg.h"
#include "varonte/editing/poly.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>

// The display and index routines are null until obj_select_pixel_ops has run, so it must come
// before any call through them.
ObjPixelOps obj_ops = {blend_copy, nullptr, nullptr};
// One design index for each object colour, or a negative value to keep the design pixel. Null
// means that merge_value goes through obj_ops.index instead.
int32_t *obj_colour_map;
// Indexed by design layer: nonzero where the object has a matching layer that is switched on.
uint8_t obj_layer_in[48];
uint32_t *obj_avg_cache;

namespace {

// The order is fixed by the blend_mode numbers, which index this table directly.
const BlendOp blend_ops[7] = {blend_copy, blend_add, blend_subtract, blend_min, blend_max, blend_multiply, blend_screen};

// One-entry cache of the layered index routine.
struct LayerCache {
    // No real strength is -1, so an empty entry can't match.
    int s = -1;
    uint32_t k = 0, a = 0, result = 0;
} layer_cache;

uint32_t rgb_of(const PaletteEntry &p) { return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b; }

// The design value without its marker bit.
uint32_t design_index(uint32_t v)
{
    const SegmentFormat *f = seg_format_current;
    if (!f)
        return v;
    // The bare index is needed before any palette or combination lookup; with the marker bit left
    // in, it would point far outside the tables.
    return v & (f->variant ? f->index_mask : f->value_mask);
}

uint32_t design_rgb(uint32_t i)
{
    const Document &d = cur_doc;
    return d.palette && i < uint32_t(std::max(d.colours, 0)) ? rgb_of(d.palette[i]) : 0;
}

uint32_t object_rgb(const Document *o, uint32_t k)
{
    if (k >= uint32_t(std::max(o->colours, 0)))
        return 0;
    // Display colours computed for layered objects take precedence over the palette.
    if (o->obj.display)
        return o->obj.display[k] & 0xFFFFFF;
    return o->palette ? rgb_of(o->palette[k]) : 0;
}

uint32_t clamp_level(int v) { return uint32_t(std::clamp(v, 0, 255)); }

// Mixes f over e, with 255 as full strength. f = 200, e = 100 and s = 51 give (10200 + 20400) /
// 255 = 120.
int strength_mix(int f, int e, int s) { return s == 255 ? f : (s * f + (255 - s) * e) / 255; }

// Grey: the ink of the result (grey designs store ink as the index).
uint32_t grey_ink(const Document *o, uint32_t a, uint32_t k, int s)
{
    int ink = o->palette && k < uint32_t(std::max(o->colours, 0)) ? o->palette[k].flag : 0;
    int av = int(std::min<uint32_t>(design_index(a), 255));
    int c = obj_ops.op(ink, av);
    if (s == 255)
        return clamp_level(c);
    // Mixed on the complement of the ink, so the truncating division rounds towards more ink.
    return clamp_level(255 - ((255 - c) * s + (255 - av) * (255 - s)) / 255);
}

uint32_t rgb_grey(const Document *o, uint32_t a, uint32_t k, int s)
{
    uint32_t g = 255 - grey_ink(o, a, k, s);
    return g * 0x010101u;
}
uint32_t index_grey(const Document *o, uint32_t a, uint32_t k, int s) { return grey_ink(o, a, k, s); }

uint32_t rgb_palette(const Document *o, uint32_t, uint32_t k, int) { return object_rgb(o, k); }
uint32_t index_palette(const Document *o, uint32_t, uint32_t k, int)
{
    return o->palette && k < uint32_t(std::max(o->colours, 0)) ? (o->palette[k].flag ? 1u : 0u) : 0u;
}
uint32_t index_offset(const Document *o, uint32_t, uint32_t k, int) { return k + uint32_t(o->obj.index_offset); }

// Averaged colour of design colours a and b: (c1 + c2) >> 1 a channel, and its cache key.
uint32_t average_rgb(uint32_t c1, uint32_t c2, uint32_t *key)
{
    uint32_t out = 0, kk = 0;
    // The key keeps 7 bits a channel. Channel values 200 and 101 add up to 301, giving an average
    // of 150 and a key part of 75. Close averages can therefore share a key.
    for (int sh = 16; sh >= 0; sh -= 8) {
        uint32_t sum = (c1 >> sh & 255) + (c2 >> sh & 255);
        out |= (sum >> 1) << sh;
        kk = kk << 7 | (sum >> 2);
    }
    *key = kk;
    return out;
}

// Looks up the design index in the colour's mapping list: a match gives the listed index, an
// average mark gives a blended palette colour, and anything else the object colour plus its
// offset.
uint32_t index_mapped(const Document *o, uint32_t a, uint32_t k, int)
{
    uint32_t kk = k + uint32_t(o->obj.index_offset), to = 0;
    uint32_t da = design_index(a);
    switch (obj_map_walk(o, da, k, &to)) {
    case OBJ_MAP_MATCH: return to;
    case OBJ_MAP_AVERAGE: {
        uint32_t colours = uint32_t(std::max(cur_doc.colours, 0));
        if (da >= colours || kk >= colours)
            return kk;
        uint32_t key;
        uint32_t avg = average_rgb(design_rgb(da), design_rgb(kk), &key);
        if (!obj_avg_cache) {
            obj_avg_cache = static_cast<uint32_t *>(malloc(OBJ_AVG_KEYS * sizeof(uint32_t)));
            if (!obj_avg_cache)
                return kk;
            // The fill must read as OBJ_AVG_EMPTY in each slot, since that is how an unused key is
            // recognised below.
            memset(obj_avg_cache, 0xFF, OBJ_AVG_KEYS * sizeof(uint32_t));
        }
        uint32_t &slot = obj_avg_cache[key];
        if (slot == OBJ_AVG_EMPTY) {
            int idx = pal_append_rgb(int(avg >> 16), int(avg >> 8 & 255), int(avg & 255));
            // A failure is remembered as well, so a palette that takes no more colours isn't tried
            // again for each pixel with this key.
            slot = idx < 0 ? OBJ_AVG_FAILED : uint32_t(idx);
        }
        return slot == OBJ_AVG_FAILED ? kk : slot;
    }
    default: return kk;
    }
}

// Follows the same mapping as index_mapped but computes the average directly, so displaying an
// object adds nothing to the palette.
uint32_t rgb_mapped(const Document *o, uint32_t a, uint32_t k, int)
{
    uint32_t to = 0;
    switch (obj_map_walk(o, a, k, &to)) {
    case OBJ_MAP_MATCH: return design_rgb(to);
    case OBJ_MAP_AVERAGE: {
        uint32_t key;
        return average_rgb(design_rgb(a), design_rgb(k + uint32_t(o->obj.index_offset)), &key);
    }
    default: return object_rgb(o, k);
    }
}

// The design tone vector of object colour k over design index a at strength s.
void layered_tones(const Document *o, uint32_t a, uint32_t k, int s, bool random, uint8_t *row)
{
    const Document &d = cur_doc;
    int n = std::min<int>(d.layer_count, LAYER_MAX), on = o->layer_count;
    memset(row, 0, size_t(std::max<int>(d.layer_count, 1)));
    const uint8_t *drow = d.combo_table + size_t(a) * size_t(d.layer_count);
    // Starts at 1, so tone 0 of layer 0 stays as cleared above.
    for (int i = 1; i < n; i++) {
        int c = 0;
        // With first_layer = 2, design layer 3 takes object layer 1. Layers the object doesn't
        // supply still go through the operator, with level 0.
        int j = i - o->obj.first_layer;
        if (obj_layer_in[i] && o->combo_table && o->layers && j >= 0 && j < on) {
            int t = o->combo_table[size_t(k) * size_t(on) + size_t(j)];
            c = o->layers[j].levels[std::min(t, 255)];
        }
        int e = d.layers[i].levels[drow[i]];
        int f = int(clamp_level(strength_mix(obj_ops.op(c, e), e, s)));
        // The fraction of the tone position decides how often the next tone is taken: 4.25 becomes
        // 5 in about a quarter of the draws and 4 otherwise. This spreads a soft edge over
        // neighbouring tones instead of leaving visible steps.
        if (random) {
            float x = layer_tone_position[i][f];
            int t = int(x);
            if (double(x - float(t)) * 2147483648.0 > double(sys_random()))
                t++;
            row[i] = uint8_t(std::min(t, std::max<int>(d.layers[i].tones - 1, 0)));
        } else {
            row[i] = layer_tone_index[i][f];
        }
    }
}

// Both indices must lie within their colour counts, because the combination tables are read with
// them unchecked afterwards.
bool layered_ready(const Document *o, uint32_t a, uint32_t k)
{
    const Document &d = cur_doc;
    return d.combo_table && d.layers && a < uint32_t(std::max(d.colours, 0)) &&
           k < uint32_t(std::max(o->colours, 0));
}

uint32_t index_layered(const Document *o, uint32_t a, uint32_t k, int s)
{
    a = design_index(a);
    if (!layered_ready(o, a, k))
        return a;
    // Saves the search for a combination over runs of equal pixels. The object, operator and layer
    // flags are not part of the key, so obj_select_pixel_ops has to reset the entry.
    if (layer_cache.s == s && layer_cache.k == k && layer_cache.a == a)
        return layer_cache.result;
    uint8_t row[LAYER_MAX + 1];
    layered_tones(o, a, k, s, o->obj.soft_edge != 0, row);
    int idx = layer_find_or_add_combo(row);
    if (idx < 0)
        return a; // the palette is full: the design pixel stays
    layer_cache = {s, k, a, uint32_t(idx)};
    return uint32_t(idx);
}

// Computes the merged tones without random rounding and without adding a combination, so redrawing
// is repeatable and leaves the palette alone.
uint32_t rgb_layered(const Document *o, uint32_t a, uint32_t k, int s)
{
    const Document &d = cur_doc;
    if (!layered_ready(o, a, k))
        return design_rgb(a);
    uint8_t row[LAYER_MAX + 1];
    layered_tones(o, a, k, s, false, row);
    if (lut_view_mode == LUT_VIEW_SINGLE_LAYER && lut_isolate && layer_sel.count == 1) {
        int l = std::clamp(layer_sel.last_selected, 0, std::max<int>(d.layer_count - 1, 0));
        uint32_t g = 255u - d.layers[l].levels[row[l]];
        return g * 0x010101u;
    }
    int r, g, b;
    layer_mix_combo_rgb(row, layer_sel.all, &r, &g, &b);
    return clamp_level(r) << 16 | clamp_level(g) << 8 | clamp_level(b);
}

} // namespace

// Walks the from/to pairs of object colour k in order; the first that applies wins, and to is
// written only for a match. With the pairs (3, 7) and (ANY, ANY), design index 3 maps to 7 and
// others are averaged. A last pair (ANY, 9) would map those others to 9.
int obj_map_walk(const Document *object, uint32_t a, uint32_t k, uint32_t *to)
{
    const ObjectFields &of = object->obj;
    if (!of.map_lists || k >= uint32_t(std::max(of.map_list_count, 0)) || !of.map_lists[k])
        return OBJ_MAP_NONE;
    const uint32_t *list = of.map_lists[k];
    // A full list of pairs ends without its end mark.
    for (int i = 0; i < int(OBJ_MAP_PAIRS); i++) {
        uint32_t from = list[2 * i], t = list[2 * i + 1];
        if (from == OBJ_MAP_END)
            break;
        if (from == a || (from == OBJ_MAP_ANY && t != OBJ_MAP_ANY)) {
            *to = t;
            return OBJ_MAP_MATCH;
        }
        if (from == OBJ_MAP_ANY)
            return OBJ_MAP_AVERAGE;
    }
    return OBJ_MAP_NONE;
}

void obj_avg_cache_free()
{
    free(obj_avg_cache);
    // Null makes index_mapped allocate and clear a new table when next needed.
    obj_avg_cache = nullptr;
}

// Sets the shared operators for one object over the open design, so it must run again whenever
// another object is drawn or merged. Layers are tested first, then grey and bitmap; mapping lists
// count only in the remaining modes.
void obj_select_pixel_ops(const Document *object)
{
    if (!object)
        return;
    const ObjectFields &of = object->obj;
    if (of.blend_mode <= 6)
        obj_ops.op = blend_ops[of.blend_mode];
    const Document &d = cur_doc;
    if (d.layer_count > 0) {
        obj_ops.rgb = rgb_layered;
        obj_ops.index = index_layered;
        int n = std::min<int>(d.layer_count, LAYER_MAX);
        memset(obj_layer_in, 0, sizeof obj_layer_in);
        for (int i = 0; i < n; i++) {
            int j = i - of.first_layer;
            obj_layer_in[i] = j >= 0 && j < object->layer_count && j < int(sizeof of.layer_off) && !of.layer_off[j];
        }
        // The cached result belongs to the previous object, operator or layer choice.
        layer_cache = LayerCache{};
    } else if (d.image_mode == MODE_GREY) {
        obj_ops.rgb = rgb_grey;
        obj_ops.index = index_grey;
    } else if (d.image_mode == MODE_BITMAP) {
        obj_ops.rgb = rgb_palette;
        obj_ops.index = index_palette;
    } else if (of.map_lists) {
        obj_ops.rgb = rgb_mapped;
        obj_ops.index = index_mapped;
    } else {
        obj_ops.rgb = rgb_palette;
        obj_ops.index = index_offset;
    }
}

void obj_build_colour_map(Document *object)
{
    // Freed first, so each early return below leaves no map and merging falls back to the index
    // routine.
    free(obj_colour_map);
    obj_colour_map = nullptr;
    const Document &d = cur_doc;
    if (!object || d.layer_count <= 0 || !d.combo_table || !d.layers || !object->combo_table || !object->layers)
        return;
    const ObjectFields &of = object->obj;
    int64_t oc = std::max(object->colours, 0);
    // Each object colour might need a new combination, so the map is refused if they could fill
    // the palette. Objects that share the model are exempt from this limit.
    if (!of.shares_model && (oc + d.colours >= PAL_CAPACITY || oc > 3000000))
        return;
    // Asks for at least one entry, since malloc of zero bytes may return null and look like a
    // failure.
    obj_colour_map = static_cast<int32_t *>(malloc(size_t(std::max<int64_t>(oc, 1)) * sizeof(int32_t)));
    if (!obj_colour_map)
        return;
    int n = std::min<int>(d.layer_count, LAYER_MAX), on = object->layer_count;
    uint8_t row[LAYER_MAX + 1];
    for (int64_t k = 0; k < oc; k++) {
        obj_colour_map[k] = -1;
        if (of.transparent && of.transparent[k])
            continue;
        memset(row, 0, size_t(d.layer_count));
        const uint8_t *orow = object->combo_table + size_t(k) * size_t(on);
        // A shared model pairs layers by equal number and converts each tone through its level to
        // the design's tone. Otherwise tones are copied unchanged, shifted by first_layer: with 3,
        // object layer 0 fills design layer 3.
        if (of.shares_model) {
            for (int j = 0; j < std::min(n, on); j++)
                if (!of.layer_off[j])
                    row[j] = layer_tone_index[j][object->layers[j].levels[orow[j]]];
        } else {
            for (int j = 0; j < on && j < int(sizeof of.layer_off); j++)
                if (!of.layer_off[j] && of.first_layer + j >= 0 && of.first_layer + j < n)
                    row[of.first_layer + j] = orow[j];
        }
        // A negative result is stored as it is, and merge_value then keeps the design pixel.
        obj_colour_map[k] = layer_find_or_add_combo(row);
    }
}

// Fills the object's display colours by starting from layer 0 and multiplying the ramp colours of
// the further layers over it, one channel at a time.
void obj_compute_layer_rgb(Document *object)
{
    if (!object || !object->layers || !object->combo_table || object->colours <= 0)
        return;
    const Document &d = cur_doc;
    int on = std::min<int>(object->layer_count, LAYER_MAX);
    if (on <= 0)
        return;
    // The table belongs to the object and is reused on later calls.
    if (!object->obj.display) {
        object->obj.display = static_cast<uint32_t *>(calloc(size_t(object->colours), sizeof(uint32_t)));
        if (!object->obj.display)
            return;
    }
    // Tone ramps: each channel trunc(255 (1 - v) + C v), v = value / 255.
    static uint32_t ramp[LAYER_MAX][256];
    for (int l = 0; l < on; l++) {
        const LayerRecord &ol = object->layers[l];
        // With a shared model the colour comes from the design's layer, while the tone values
        // remain the object's own.
        const LayerRecord &cl = object->obj.shares_model && d.layers && l < d.layer_count ? d.layers[l] : ol;
        int tones = std::clamp<int>(ol.tones, 1, 256);
        for (int t = 0; t < 256; t++) {
            // Value 0 gives white and value 255 the full layer colour. Tones past the last one
            // repeat its value.
            double v = ol.values[std::min(t, tones - 1)] / 255.0;
            auto ch = [&](int c) { return uint32_t(int(255.0 * (1.0 - v) + c * v)); };
            ramp[l][t] = ch(cl.r) << 16 | ch(cl.g) << 8 | ch(cl.b);
        }
    }
    for (int k = 0; k < object->colours; k++) {
        const uint8_t *tones = object->combo_table + size_t(k) * size_t(object->layer_count);
        uint32_t c = ramp[0][tones[0]];
        uint32_t r = c >> 16 & 255, g = c >> 8 & 255, b = c & 255;
        for (int l = 1; l < on; l++) {
            // Skipping matters even for white: 255 * 255 >> 8 is 254, so multiplying by an empty
            // layer would darken the colour slightly.
            if (!tones[l] || object->obj.layer_off[l])
                continue;
            uint32_t m = ramp[l][tones[l]];
            r = r * (m >> 16 & 255) >> 8;
            g = g * (m >> 8 & 255) >> 8;
            b = b * (m & 255) >> 8;
        }
        object->obj.display[k] = r << 16 | g << 8 | b;
    }
}
