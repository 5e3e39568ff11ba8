/*
 * Decides what a brush stroke does to each pixel, and which tools and image modes allow it.
 * paint_mode_apply finds the chosen mode in paint_mode_table, runs the previous mode's leave
 * callback, then calls the row's setup, which hands a dab function and usually a combine function
 * to the paint engine. A combine takes the pixel's old code, a strength and a source value and
 * returns the new code. Setups and combines share brush_settings and cur_doc; what a setup has
 * read from them is refreshed only by another apply.
 */
#include "varonte/editing/modes.h"
#include "varonte/editing/engine.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/shell/app.h"
#include "varonte/shell/menus.h"
#include "varonte/editing/kern.h"
#include "varonte/editing/poly.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/line.h"
#include "varonte/document/lut.h"
#include "varonte/document/seg.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include <algorithm>
#include <cctype>
#include <cstring>

uint8_t paint_tone_table[256];
int paint_replace_from = 0, paint_replace_to = 0;

namespace {
int previous_mode = -1;
// Looked up by paint_mode_normal_setup and returned unchanged by paint_comb_layers_combo at full
// strength, so it follows new tone choices only once the mode is applied again.
int current_combo = 0;
bool tone_table_set;

int layer_n() { return cur_doc.layer_count; }

void paint_mode_normal_setup();
void paint_mode_clone_setup();
void paint_mode_tone_table_setup();
void paint_mode_transfer_setup();
void paint_mode_flag_setup();
void paint_mode_raise_layer_setup();
void paint_mode_sum_limit_setup();
void paint_mode_shift_setup();
void paint_mode_layer_op_setup();
void paint_mode_smear_setup();
// Mode 5 hands closed shapes to the gradient tool: strokes paint nothing.
void grad_mode_setup() { paint_set_callbacks(nullptr, 0, nullptr, nullptr, nullptr); }
} // namespace

// A row with id and name_slot both 0 ends the table; mode 0 differs from it by its slot 380. The
// masks use every third bit: image_mask 0x9000 has bits 12 and 15, so image modes 5 and 6, and
// tool_mask 0x1000000 has bit 24, so tool 127 alone.
const PaintModeRow paint_mode_table[] = {
    {0, 380, 0x9249, 0x1249249, paint_mode_normal_setup},
    {1, 354, 0x9249, 0x1000000, paint_mode_clone_setup},
    {2, 355, 0x9008, 0x1249248, paint_mode_tone_table_setup},
    {3, 357, 0x9000, 0x1249248, paint_mode_transfer_setup},
    {4, 7, 0x9000, 0x1249248, paint_mode_raise_layer_setup},
    {13, 227, 0x9000, 0x1249248, paint_mode_sum_limit_setup},
    {14, 358, 0x9208, 0x1000000, paint_mode_smear_setup},
    {15, 359, 0x9248, 0x1249248, paint_mode_shift_setup},
    {16, 659, 0x8000, 0x1249248, paint_mode_layer_op_setup},
    {5, 337, 0x9249, 0x48248, grad_mode_setup},
    {255, 0, 0x9249, 0, nullptr},
    {6, 360, 0x9249, 0x1249248, kern_denoise_setup},
    {7, 361, 0x9249, 0x1249248, kern_spray_setup},
    {8, 362, 0x9248, 0x1249248, kern_blur_setup},
    {9, 165, 0x9248, 0x1249248, kern_sharpen_setup},
    {10, 363, 0x48, 0x48248, kern_contour_setup},
    {11, 364, 0x48, 0x48248, kern_emboss_setup},
    {255, 0, 0x9249, 0, nullptr},
    {12, 365, 0x9249, 0x1249249, paint_mode_flag_setup},
    {0, 0, 0, 0, nullptr},
};

const PaintModeRow *paint_mode_row(int id)
{
    for (const PaintModeRow *r = paint_mode_table; r->id || r->name_slot; r++)
        if (r->id == id && id != 255)
            return r;
    return nullptr;
}

int paint_mode_allows_tool(int tool)
{
    if (!cur_doc.rows)
        return 0;
    // Tools outside this range have no mask bit and are not limited by the mode; the test also
    // keeps the shift within 0 to 24.
    if (tool < 127 || tool > 135)
        return 1;
    const PaintModeRow *r = paint_mode_row(brush_settings.paint_mode);
    return r && (r->tool_mask >> ((135 - tool) * 3) & 1);
}

int paint_mode_allows_image(int id, int image_mode)
{
    const PaintModeRow *r = paint_mode_row(id);
    return r && image_mode >= 1 && image_mode <= 6 && (r->image_mask >> (image_mode * 3 - 3) & 1);
}

const char *paint_mode_name()
{
    // Shared by all calls, so the next one overwrites the text; longer names are cut to 63
    // characters.
    static char name[64];
    const PaintModeRow *r = paint_mode_row(brush_settings.paint_mode);
    if (!r || r->id == 0)
        return nullptr;
    const char *t = msg_text(r->name_slot);
    size_t i = 0;
    for (; t && t[i] && i + 1 < sizeof name; i++)
        name[i] = char(tolower(uint8_t(t[i])));
    name[i] = 0;
    return name;
}

// Picks between two neighbouring tone positions at random, so that many pixels together average
// out between them. The fraction is out of 32768: at 8192 about one call in four returns the
// higher position.
int tone_stochastic(int layer, int level)
{
    layer = std::clamp(layer, 0, LAYER_MAX - 1);
    level = std::clamp(level, 0, 255);
    int t = int(layer_tone_position[layer][level]);
    if ((sys_random() & 0x7FFF) < layer_tone_fraction[layer][level])
        t++;
    return t;
}

int paint_mode_apply(int kind)
{
    Document &d = cur_doc;
    if (!d.rows)
        return 0;
    BrushSettings &b = brush_settings;
    if (!paint_mode_row(b.paint_mode))
        b.paint_mode = 0;
    if (kind == 12) {
        b.paint_mode = 0;
        ui_set_current_colour(0);
        brush_preset_click(0);
        brush_panel(12);
        kind = 1;
    }
    int mode = b.paint_mode;
    // Crossing into or out of mode 12 forces kind 1, because the marker half of the selection
    // table below depends on the mode.
    if ((previous_mode == 12) != (mode == 12) && previous_mode != -1) {
        if (mode == 12)
            doc_set_marker_variant(2);
        lut_update(0x60);
        toolbar_update(0);
        kind = 1;
    }
    previous_mode = mode;
    if (kind == 1) {
        const SegmentFormat *f = seg_format_current;
        if (d.marker_variant && f && d.selection && d.selection->selection) {
            uint8_t v = d.marker_variant == 2 && mode != 12;
            // Codes with the marker bit fill the table's upper half: for marker_bit 128, bytes 128
            // to 255. They become 1 for marker variant 2 outside mode 12, else 0.
            memset(d.selection->selection + f->marker_bit, v, f->marker_bit);
        }
        if (d.layer_count > 0 && d.image_mode != MODE_CMY)
            layer_build_hidden_mask();
        palwin_proc(5);
    }
    // The old mode's cleanup must run before a setup replaces the callbacks; it also runs when the
    // same mode is applied again. The uniform flag is then reset because several setups leave it
    // alone.
    if (paint_cb.leave)
        paint_cb.leave();
    paint_run_uniform = 0;
    if (const PaintModeRow *r = paint_mode_row(mode); r && r->setup)
        r->setup();
    paint_pressure_lut_build();
    brush_panel(6); // the options panel's colour row follows the current colour
    return 1;
}

uint32_t paint_comb_current(uint32_t, int, uint32_t)
{
    return uint32_t(std::max(ui_current_colour(), 0));
}

// Opacity scales the dab strength first, then old and new are mixed in parts of 255. Opacity 128
// with s = 102 gives strength 51; tone 200 over 100 then gives (10200 + 20400) / 255 = 120.
uint32_t paint_comb_grey_tone(uint32_t old, int s, uint32_t)
{
    s = brush_settings.opacity * s / 255;
    return std::min<uint32_t>((brush_settings.tone * s + (255 - s) * old) / 255, 255);
}

// Gives the layer tones behind a pixel code, or null without a table or for a code past the colour
// count; the callers then keep the old code.
static const uint8_t *combo_of(uint32_t code)
{
    const Document &d = cur_doc;
    if (!d.combo_table || int64_t(code) >= int64_t(d.colours))
        return nullptr;
    return d.combo_table + size_t(code) * size_t(layer_n());
}

static int level_of(int layer, uint8_t tone)
{
    const LayerRecord *l = cur_doc.layers;
    return l ? l[layer].levels[tone] : 0;
}

// Mixes levels rather than tone numbers, turns each result back into a tone, and finds the code
// for the whole row. Unselected layers keep their tone, and a layer with fewer than three tones
// takes the nearest one whatever the strength. If no combination can be found or added, the pixel
// keeps its code.
uint32_t paint_comb_layers_tone(uint32_t old, int s, uint32_t)
{
    const uint8_t *c = combo_of(old);
    if (!c)
        return old;
    s = brush_settings.opacity * s / 255;
    uint8_t row[LAYER_MAX] = {};
    int n = layer_n();
    std::copy(c, c + n, row);
    for (int k = 0; k < n; k++) {
        if (!layer_sel.selected[k])
            continue;
        int cur = layer_sel.paint_level[k];
        if (cur_doc.layers[k].tones < 3) {
            row[k] = uint8_t(layer_nearest_tone(k, cur));
            continue;
        }
        int lv = std::min((level_of(k, row[k]) * (255 - s) + cur * s) / 255, 255);
        row[k] = uint8_t(tone_stochastic(k, lv));
    }
    int r = layer_find_or_add_combo(row);
    return r < 0 ? old : uint32_t(r);
}

// Unlike in paint_comb_layers_tone, an unselected layer fades towards level 0: at strength 51,
// level 200 becomes 200 * 204 / 255 = 160. Layer 0 keeps its tone below full strength, as the loop
// starts at 1.
uint32_t paint_comb_layers_combo(uint32_t old, int s, uint32_t)
{
    s = brush_settings.opacity * s / 255;
    if (s == 255)
        return uint32_t(current_combo);
    const uint8_t *c = combo_of(old);
    if (!c)
        return old;
    uint8_t row[LAYER_MAX] = {};
    int n = layer_n();
    std::copy(c, c + n, row);
    for (int k = 1; k < n; k++) {
        int add = layer_sel.selected[k] ? layer_sel.paint_level[k] * s : 0;
        int lv = std::min((level_of(k, row[k]) * (255 - s) + add) / 255, 255);
        row[k] = uint8_t(tone_stochastic(k, lv));
    }
    int r = layer_find_or_add_combo(row);
    return r < 0 ? old : uint32_t(r);
}

static bool source_marked(uint32_t source)
{
    const SegmentFormat *f = seg_format_current;
    return f && f->variant && (source & f->marker_bit) && cur_doc.marker_variant == 2;
}

// A marked source pixel is not copied; otherwise the source is cut to index_mask so that its
// marker does not reach the target.
uint32_t paint_comb_clone_index(uint32_t old, int, uint32_t source)
{
    if (source_marked(source))
        return old;
    const SegmentFormat *f = seg_format_current;
    return f && f->variant ? source & f->index_mask : source;
}

uint32_t paint_comb_clone_grey(uint32_t old, int s, uint32_t source)
{
    if (source_marked(source))
        return old;
    s = brush_settings.opacity * s / 255;
    uint32_t src = paint_comb_clone_index(old, s, source);
    return std::min<uint32_t>((src * s + (255 - s) * old) / 255, 255);
}

// Uses s without the brush opacity, and only the low eight bits of the code, which keeps the table
// index in range.
uint32_t paint_comb_table_grey(uint32_t old, int s, uint32_t)
{
    return std::min<uint32_t>((paint_tone_table[old & 255] * s + (255 - s) * (old & 255)) / 255, 255);
}

uint32_t paint_comb_replace(uint32_t old, int, uint32_t)
{
    return old == uint32_t(paint_replace_from) ? uint32_t(paint_replace_to) : old;
}

// Returns 0 without a segment format, and the three operations below then change nothing: clearing
// masks with 0 - 1, which is all ones. With marker bit 128, clearing turns 133 into 5.
static uint32_t marker_bit()
{
    const SegmentFormat *f = seg_format_current;
    return f ? f->marker_bit : 0;
}
uint32_t paint_comb_mark_set(uint32_t code, int, uint32_t) { return code | marker_bit(); }
uint32_t paint_comb_mark_clear(uint32_t code, int, uint32_t) { return code & (marker_bit() - 1); }
uint32_t paint_comb_mark_toggle(uint32_t code, int, uint32_t) { return code ^ marker_bit(); }

namespace {
void paint_mode_normal_setup()
{
    Document &d = cur_doc;
    BrushSettings &b = brush_settings;
    bool solid = b.pressure_target == PARAM_SIZE && b.hardness == 0 && b.density == 255;
    if (solid)
        line_set_mode(LINE_FLUSH);
    // The uniform flag is off for layers, where tone_stochastic can give equal pixels different
    // tones, and on for greys only at full opacity.
    PaintCombineFn comb = paint_comb_current;
    if (d.image_mode == MODE_GREY) {
        comb = paint_comb_grey_tone;
        paint_run_uniform = b.opacity == 255;
    } else if (d.layer_count > 0 && d.combo_table) {
        if (b.current_tones) {
            current_combo = layer_current_combo();
            comb = paint_comb_layers_combo;
        } else {
            comb = paint_comb_layers_tone;
        }
        paint_run_uniform = 0;
    } else {
        paint_run_uniform = 1;
    }
    if (d.image_mode == MODE_BITMAP)
        ui_set_current_colour(b.tone >> 7);
    paint_set_callbacks(solid ? paint_dab_solid : paint_dab_spans, 0, comb, nullptr, nullptr);
}

// Reached through paint_cb.leave, so applying clone mode anew clears the anchors too.
void clone_leave()
{
    paint_clone_src_x = paint_clone_src_y = paint_clone_dst_x = paint_clone_dst_y = -1;
}

void paint_mode_clone_setup()
{
    PaintCombineFn comb = cur_doc.image_mode == MODE_GREY ? paint_comb_clone_grey
                          : cur_doc.layer_count > 0       ? paint_comb_clone_layers
                                                          : paint_comb_clone_index;
    paint_set_callbacks(paint_dab_spans, 0, comb, nullptr, clone_leave);
}

void paint_mode_tone_table_setup()
{
    // The identity table is filled in once only, so later edits survive a change of mode.
    if (!tone_table_set) {
        for (int i = 0; i < 256; i++)
            paint_tone_table[i] = uint8_t(i);
        tone_table_set = true;
    }
    PaintCombineFn comb = cur_doc.layer_count > 0 ? paint_comb_table_layer : paint_comb_table_grey;
    paint_set_callbacks(paint_dab_spans, 0, comb, nullptr, nullptr);
}

void paint_mode_transfer_setup()
{
    PaintCombineFn comb = cur_doc.layer_count > 0 ? paint_comb_transfer : paint_comb_replace;
    paint_set_callbacks(paint_dab_spans, 0, comb, nullptr, nullptr);
}

void paint_mode_raise_layer_setup()
{
    const Document &d = cur_doc;
    int b = paint_layer_second;
    paint_set_callbacks(paint_dab_spans, 0, paint_comb_raise, nullptr, nullptr);
    paint_run_uniform = b >= 0 && b < d.layer_count && d.layers[b].tones == 2;
}

void paint_mode_sum_limit_setup()
{
    // Each apply of this mode puts both limits back to 255, dropping earlier choices.
    paint_sum_lower = paint_sum_upper = 255;
    paint_set_callbacks(paint_dab_spans, 0, paint_comb_complement, nullptr, nullptr);
}

void paint_mode_shift_setup() { paint_set_callbacks(paint_dab_spans, 0, paint_comb_shift, nullptr, nullptr); }

void paint_mode_smear_setup() { paint_set_callbacks(paint_dab_smear, 0, nullptr, paint_smear_finish, nullptr); }

void paint_mode_layer_op_setup()
{
    paint_set_callbacks(paint_dab_spans, 0, paint_comb_layer_op, nullptr, nullptr);
}

void paint_mode_flag_setup()
{
    Document &d = cur_doc;
    static const PaintCombineFn ops[3] = {paint_comb_mark_set, paint_comb_mark_clear, paint_comb_mark_toggle};
    paint_run_uniform = 1;
    // A document without markers is switched to marker variant 2 here, before a stroke can set the
    // bit.
    if (!d.marker_variant) {
        d.marker_variant = 2;
        pal_set_index_bits(seg_bits_for_colors(uint32_t(std::max(d.colours, 1))), 0);
    }
    paint_set_callbacks(paint_dab_spans, 0, ops[std::min<int>(brush_settings.mark_op, 2)], nullptr, nullptr);
}
} // namespace

// The tool state kept across a raster rebuild.
static BrushSettings kept_brush;
static int kept_anchors[4];
static int kept_colour;
// There is one slot: a second keep replaces the first, and a restore uses it up, so a further
// restore does nothing.
static bool kept;

void tool_state_keep()
{
    kept_brush = brush_settings;
    kept_colour = ui_current_colour();
    kept_anchors[0] = paint_clone_src_x;
    kept_anchors[1] = paint_clone_src_y;
    kept_anchors[2] = paint_clone_dst_x;
    kept_anchors[3] = paint_clone_dst_y;
    kept = true;
}

void tool_state_restore()
{
    if (!kept)
        return;
    brush_settings = kept_brush;
    paint_clone_src_x = kept_anchors[0];
    paint_clone_src_y = kept_anchors[1];
    paint_clone_dst_x = kept_anchors[2];
    paint_clone_dst_y = kept_anchors[3];
    // Also a colour picked beyond the palette's end, while its entry is still there.
    if (kept_colour >= 0 && kept_colour < cur_doc.palette_room)
        ui_set_current_colour(kept_colour);
    kept = false;
}
