// Display palettes: the builders of the seven views, the fade table, the marker
// half and the single refresh entry point lut_update.
#include "varonte/document/lut.h"
#include "libs/base/msg.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/file.h"
#include "varonte/document/layer.h"
#include "varonte/document/seg.h"
#include "varonte/editing/modes.h"
#include "varonte/shell/app.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/view_render.h"
#include "varonte/shell/worker.h"
#include <algorithm>
#include <cstring>

// Fills the document's display table, one 0xRRGGBB value per palette index, for the current view,
// and grows or shrinks the palette with it. lut_update changes the view state in a fixed order,
// then has lut_build_entries pick the builder for that view. The builders share one clipped loop
// and differ only in the function that colours an index. The marker half is derived from entries
// already in the table, so it has to be built after them. Fading goes through a table that changes
// only when lut_fade_table runs.
int lut_view_mode = LUT_VIEW_ALL;
const uint8_t *lut_grey_curve;
int lut_isolate;
// Starts as the identity, so faded colours equal the stored ones until lut_fade_table is first
// called.
uint8_t lut_fade[256] = {
#define R4(v) v, v + 1, v + 2, v + 3
#define R16(v) R4(v), R4(v + 4), R4(v + 8), R4(v + 12)
#define R64(v) R16(v), R16(v + 16), R16(v + 32), R16(v + 48)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R16
#undef R4
};
const uint8_t *lut_colour_flags;
const int16_t *lut_grey_values;
const uint8_t *lut_colour_bytes;

namespace {

// The part of the view state that LUT_PUSH saves and LUT_POP restores; the per-colour input arrays
// are not saved with it.
struct ViewState {
    int mode, isolate;
};
ViewState view_stack[LUT_STACK];
int view_depth;

constexpr uint32_t BLACK = 0, WHITE = 0xFFFFFF;

uint32_t rgb(int r, int g, int b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }
// The multiplication copies one byte into all three channels: 0x80 becomes 0x808080.
uint32_t grey(int v) { return uint32_t(v & 255) * 0x010101u; }
uint32_t stored(int i)
{
    const PaletteEntry &p = cur_doc.palette[i];
    return rgb(p.r, p.g, p.b);
}
uint32_t faded(uint32_t c) { return rgb(lut_fade[c >> 16 & 255], lut_fade[c >> 8 & 255], lut_fade[c & 255]); }
int fade_percent() { return std::clamp(prefs_fade_percent(), 0, 100); }

bool layered() { return cur_doc.layer_count > 0 && cur_doc.layers && cur_doc.combo_table; }
// Capped because the builders copy a row of tones into local arrays of LAYER_MAX bytes.
int layer_n() { return std::min<int>(cur_doc.layer_count, LAYER_MAX); }
// Rows are layer_count bytes apart, not layer_n(); the product is taken in size_t so that a large
// table does not overflow int.
const uint8_t *row_of(int i) { return cur_doc.combo_table + size_t(i) * size_t(cur_doc.layer_count); }
uint32_t mix(const uint8_t *row, const uint8_t *mask)
{
    int r, g, b;
    layer_mix_combo_rgb(row, mask, &r, &g, &b);
    return rgb(r, g, b);
}
// The inner max keeps the upper bound at 0 when there are no layers, as std::clamp needs its
// bounds in order.
int current_layer() { return std::clamp(layer_sel.last_selected, 0, std::max(layer_n() - 1, 0)); }
int tone_of(int layer, int t) { return std::clamp(t, 0, std::max(cur_doc.layers[layer].tones - 1, 0)); }

// Clips the range to the palette, so callers may pass one that overshoots: with 10 colours, first
// -2 and count 5 build entries 0 to 2. Without a display table or palette nothing happens.
template <class F> void build(int first, int count, F entry)
{
    Document &d = cur_doc;
    if (!d.display_table || !d.palette)
        return;
    int end = std::min(first + count, d.colours);
    for (int i = std::max(first, 0); i < end; i++)
        d.display_table[i] = entry(i);
}

} // namespace

void lut_build_all(int first, int count) { build(first, count, stored); }

void lut_build_single_layer(int first, int count)
{
    if (!lut_isolate)
        return lut_build_all(first, count);
    if (layered()) {
        if (layer_sel.count == 1) {
            int l = current_layer();
            const LayerRecord &rec = cur_doc.layers[l];
            // At 100 percent the fade table leaves colours unchanged, so the layer would not stand
            // out; it is then drawn black on white.
            bool full = fade_percent() == 100;
            build(first, count, [&](int i) {
                int t = row_of(i)[l];
                if (full)
                    return t ? BLACK : WHITE;
                // Tone 0 means the layer has no part in this combination, so the colour is faded.
                // Other tones show the layer's value inverted: 200 becomes grey 55.
                return t ? grey(255 - rec.values[tone_of(l, t)]) : faded(stored(i));
            });
        } else {
            build(first, count, [](int i) { return mix(row_of(i), layer_sel.selected); });
        }
        return;
    }
    int current = ui_current_colour();
    bool grey_design = cur_doc.image_mode == MODE_GREY;
    // Without layers, the current colour takes the role of the selected layer and all others fade.
    build(first, count, [&](int i) {
        if (i == current)
            return grey_design ? stored(i) : BLACK;
        return faded(stored(i));
    });
}

void lut_build_flagged(int first, int count)
{
    // A null array counts as no colour flagged: all entries are then stored colours, or all faded
    // when isolating.
    const uint8_t *f = lut_colour_flags;
    if (!lut_isolate)
        build(first, count, [&](int i) { return f && f[i] ? BLACK : stored(i); });
    else
        build(first, count, [&](int i) { return f && f[i] ? stored(i) : faded(stored(i)); });
}

void lut_build_grey(int first, int count)
{
    const uint8_t *curve = lut_grey_curve ? lut_grey_curve : prefs_grey_curve();
    if (cur_doc.image_mode == MODE_GREY) {
        // The curve is applied to the inverted value and the result inverted back: for r = 200,
        // curve[55] is read, and if that is 60 the entry is grey 195. Only r is read.
        build(first, count, [&](int i) { return grey(255 - curve[255 - cur_doc.palette[i].r]); });
        return;
    }
    if (!layered())
        return lut_build_all(first, count);
    int l = current_layer(), n = layer_n();
    const LayerRecord &rec = cur_doc.layers[l];
    build(first, count, [&](int i) {
        uint8_t row[LAYER_MAX];
        // Works on a copy, so the tone replaced below never reaches the document's combination
        // table.
        memcpy(row, row_of(i), size_t(n));
        // Goes from tone to level, through the curve, and back to a tone of the same layer, which
        // is then shown alone or mixed with the other layers.
        int t = layer_tone_index[l][curve[rec.levels[tone_of(l, row[l])]]];
        if (lut_isolate)
            return grey(255 - rec.values[t]);
        row[l] = uint8_t(t);
        return mix(row, layer_sel.all);
    });
}

void lut_build_layer_removed(int first, int count)
{
    const uint8_t *f = lut_colour_flags;
    if (lut_isolate) {
        build(first, count, [&](int i) { return f && f[i] ? BLACK : faded(stored(i)); });
        return;
    }
    bool lay = layered();
    int n = layer_n();
    build(first, count, [&](int i) {
        if (!f || !f[i] || !lay)
            return stored(i);
        uint8_t row[LAYER_MAX];
        memcpy(row, row_of(i), size_t(n));
        // The flag is the number of the layer to blank: flag 2 turns the row 5, 3, 7 into 5, 3, 0.
        // A number beyond the layers blanks nothing, and flag 0 was already answered with the
        // stored colour.
        if (f[i] < n)
            row[f[i]] = 0;
        return mix(row, layer_sel.all);
    });
}

void lut_build_grey_values(int first, int count)
{
    const int16_t *g = lut_grey_values;
    if (lut_isolate)
        return lut_build_all(first, count);
    // Higher values are darker: 30 gives grey 225, and 255 or more gives black.
    build(first, count, [&](int i) { return g && g[i] >= 0 ? grey(255 - std::min<int>(g[i], 255)) : faded(stored(i)); });
}

void lut_build_faded(int first, int count)
{
    const uint8_t *b = lut_colour_bytes;
    // At 0 percent the fade table would turn every colour white, so the stored colours are shown
    // instead.
    bool fade = fade_percent() != 0;
    build(first, count, [&](int i) {
        // 255 marks a colour without a value; a missing array reads as 255 throughout.
        int v = b ? b[i] : 255;
        if (v == 255)
            return fade ? faded(stored(i)) : stored(i);
        return lut_isolate ? stored(i) : grey(v);
    });
}

void lut_build_entries(int first, int count)
{
    switch (lut_view_mode) {
    case LUT_VIEW_SINGLE_LAYER: return lut_build_single_layer(first, count);
    case LUT_VIEW_FLAGGED: return lut_build_flagged(first, count);
    case LUT_VIEW_GREY: return lut_build_grey(first, count);
    case LUT_VIEW_LAYER_REMOVED: return lut_build_layer_removed(first, count);
    case LUT_VIEW_GREY_VALUES: return lut_build_grey_values(first, count);
    case LUT_VIEW_FADED: return lut_build_faded(first, count);
    default: return lut_build_all(first, count);
    }
}

void lut_fade_table()
{
    int p = fade_percent();
    // The percentage is the share of the distance from white that is kept: at 40 percent, 55
    // becomes 255 - 40 * 200 / 100 = 175.
    for (int v = 0; v < 256; v++)
        lut_fade[v] = uint8_t(255 - p * (255 - v) / 100);
}

void lut_build_marker_half(int first, int count)
{
    Document &d = cur_doc;
    if (!d.marker_variant || !d.display_table || d.index_bits < SEG_MIN_BITS || d.index_bits > SEG_MAX_BITS)
        return;
    // The marker bit is the top index bit, so the marked twin of entry i is m + i: with 8 index
    // bits, entry 5 has its twin at 133.
    size_t m = size_t(1) << (d.index_bits - 1);
    int end = int(std::min<size_t>(size_t(std::max(first + count, 0)), m + 10));
    uint32_t *t = d.display_table;
    // Variant 1 gives marked pixels the same colour as unmarked ones; other variants blend in the
    // marker colour.
    if (d.marker_variant == 1) {
        for (int i = std::max(first, 0); i < end; i++)
            t[m + size_t(i)] = t[i];
        return;
    }
    uint32_t h = prefs_marker_colour(paint_mode_current() == 12);
    for (int i = std::max(first, 0); i < end; i++) {
        uint32_t c = t[i], out = 0;
        // Averages each channel by itself before shifting it back, so no carry reaches the next
        // one: 0x40 and 0xC0 give 0x80.
        for (int s = 0; s <= 16; s += 8)
            out |= (((c >> s & 255) + (h >> s & 255)) / 2) << s;
        t[m + size_t(i)] = out;
    }
}

int lut_update(uint32_t flags)
{
    Document &d = cur_doc;
    // Saving comes before any change, so one call can push the old view and set a new one. A push
    // on a full stack and a pop on an empty one do nothing.
    if (flags & LUT_PUSH) {
        if (view_depth < LUT_STACK)
            view_stack[view_depth++] = ViewState{lut_view_mode, lut_isolate};
    }
    if ((flags & LUT_POP) && view_depth > 0) {
        ViewState s = view_stack[--view_depth];
        lut_view_mode = s.mode;
        lut_isolate = s.isolate;
    }
    if (flags & LUT_SINGLE_LAYER) {
        lut_view_mode = LUT_VIEW_SINGLE_LAYER;
        lut_isolate = 0;
    }
    // The top byte selects a view by number: 0x03000420 sets view 3, isolates it and rebuilds the
    // table. Numbers above LUT_VIEW_FADED select the stored colours.
    int k = int(flags >> 24);
    if (k) {
        lut_view_mode = k <= LUT_VIEW_FADED ? k : LUT_VIEW_ALL;
        lut_isolate = 0;
    }
    // Must follow the steps above, which clear the isolate state when they choose a view.
    if (flags & LUT_ISOLATE)
        lut_isolate = 1;
    if ((flags & LUT_MIX) && layered()) {
        for (int i = 0; i < layer_n(); i++)
            layer_build_tone_rgb(i, nullptr);
        // Splits the combinations into jobs of LUT_JOB: 600000 colours make two of 250000 and one
        // of 100000. The barrier stands before the rebuild below, which reads the palette.
        for (int first = 0; first < d.colours; first += LUT_JOB)
            worker_submit(0, layer_combo_rgb_job, first, std::min(first + LUT_JOB, d.colours), 0, 0, 0);
        worker_barrier(0);
    }
    if (flags & LUT_BUILD) {
        lut_build_entries(0, d.colours);
        lut_build_marker_half(0, d.colours);
    }
    return flags & LUT_REDRAW ? view_refresh(8) : 0;
}

void lut_redraw(int full)
{
    palwin_proc(5);
    if (full)
        view_refresh(8);
    else
        view_redraw_all();
}

int pal_append_rgb(int r, int g, int b)
{
    Document &d = cur_doc;
    const SegmentFormat *f = seg_format_current;
    if (!f || !d.palette)
        return -1;
    // A full format is widened by one index bit before the colour is added; if that fails, the
    // palette is left as it was and -1 is returned.
    if (uint32_t(d.colours) >= f->max_colors) {
        // At the capacity, or a marker the widest format cannot hold.
        if (f->max_colors >= PAL_CAPACITY || pal_set_index_bits(f->bits + 1, 1) != 0) {
            file_error_box(msg_text(247));
            return -1;
        }
        layer_bits_widened = 1;
    }
    int index = d.colours;
    d.state = DOC_MODIFIED;
    PaletteEntry &p = d.palette[index];
    p.r = uint8_t(std::clamp(r, 0, 255));
    p.g = uint8_t(std::clamp(g, 0, 255));
    p.b = uint8_t(std::clamp(b, 0, 255));
    d.colours = index + 1;
    // In layered designs the display entry and the current colour are left alone, so the caller
    // has to see to them.
    if (!layered()) {
        if (d.display_table)
            d.display_table[index] = lut_isolate ? 0 : stored(index);
        palwin_proc(5);
        ui_set_current_colour(index);
    }
    // Comes after the display entry is set, because the marked twin is computed from it.
    if (d.marker_variant)
        lut_build_marker_half(index, 1);
    if (d.colourway_count > 0)
        cw_add_colors_to_all(1, &p);
    return index;
}

int pal_append_many(int n, const PaletteEntry *entries)
{
    Document &d = cur_doc;
    // Appending nothing counts as success, even without entries; a negative n or a missing array
    // fails.
    if (n <= 0 || !entries || !d.palette)
        return n == 0;
    // The palette may fill up to its capacity, as one colour at a time may.
    int64_t total = int64_t(d.colours) + n;
    if (total > PAL_CAPACITY)
        return 0;
    // The maximum means an append can widen the index but never narrow it. This is settled before
    // any entry is written, so a failure leaves the palette unchanged.
    int bits = std::max<int>(d.index_bits, seg_bits_for_colors(uint32_t(total)));
    if (bits != d.index_bits) {
        if (pal_set_index_bits(bits, 1) != 0)
            return 0;
        layer_bits_widened = 1;
    }
    int first = d.colours;
    for (int i = 0; i < n; i++) {
        PaletteEntry &p = d.palette[first + i];
        p.r = entries[i].r;
        p.g = entries[i].g;
        p.b = entries[i].b;
        // New entries get their stored colour whatever the view; a caller in another view needs a
        // rebuild to see them in its style.
        if (d.display_table)
            d.display_table[first + i] = stored(first + i);
    }
    d.colours = int(total);
    d.state = DOC_MODIFIED;
    lut_build_marker_half(first, n);
    palwin_proc(5);
    if (d.colourway_count > 0)
        cw_add_colors_to_all(n, entries);
    return 1;
}

void pal_drop_appended(int count, int bits)
{
    Document &d = cur_doc;
    // count is the size to return to, n the number dropped: going from 120 colours back to 100
    // gives n = 20. With n = 0 only the index width is restored and the table rebuilt.
    int n = d.colours - count;
    if (n < 0 || count <= 0)
        return;
    if (n > 0) {
        d.colours = count;
        for (int k = 0; k < d.colourway_count; k++) {
            Colorway &cw = d.colourways[k];
            // A colourway holding fewer than n entries is left as it is, so its count cannot go
            // negative.
            if (cw.count >= n)
                cw.count = int16_t(cw.count - n);
        }
        if (ui_current_colour() >= count)
            ui_set_current_colour(0);
    }
    // The index width changes only after the count is lowered, and the rebuild follows because the
    // marker half's position depends on that width.
    if (bits != d.index_bits)
        pal_set_index_bits(bits, 1);
    lut_update(LUT_BUILD);
    palwin_proc(5);
}
