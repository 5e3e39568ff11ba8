// Conversions of the open design between image modes.
#include "varonte/document/palette.h"
#include "varonte/document/doc.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/document/colorway.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/object.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/view_render.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include <algorithm>
#include <cstring>
#include <vector>

// Colourways go first; a refused question leaves them (and the design) as they are.
static bool colourways_deleted()
{
    cw_delete_all();
    // The result is read from the colourway count left over, so a design that had none passes as
    // well.
    return cur_doc.colourway_count <= 0;
}

// The count of bytes comes from the index bits in force at the call, half the index range: 9 bits
// clear 256 bytes. The conversions therefore call it after the mode is set.
static void clear_selection_bytes()
{
    Document &d = cur_doc;
    if (d.selection && d.selection->selection && d.index_bits >= SEG_MIN_BITS)
        memset(d.selection->selection, 0, (size_t(1) << (d.index_bits - 1)));
}

static void finish_conversion()
{
    Document &d = cur_doc;
    clear_selection_bytes();
    palwin_proc(5);
    view_refresh(0);
    d.state = DOC_MODIFIED;
}

// Writes only the display table, with the same comparison as doc_to_bitmap_apply. With threshold
// 128, luma 127 shows black and luma 128 shows white.
void doc_to_bitmap_preview(int threshold)
{
    Document &d = cur_doc;
    if (!d.display_table || !d.palette)
        return;
    for (int i = 0; i < d.colours && i < d.palette_room; i++) {
        const PaletteEntry &p = d.palette[i];
        d.display_table[i] = pal_luma(p.r, p.g, p.b) < threshold ? 0x000000 : 0xFFFFFF;
    }
    view_refresh(0);
}

// The map is built while the palette still holds the old colours, because entries 0 and 1 are
// overwritten further down. Returns 0 without converting when there is no palette or colourways
// remain.
int doc_to_bitmap_apply(int threshold)
{
    Document &d = cur_doc;
    threshold = std::clamp(threshold, 0, 255);
    if (!d.palette || !colourways_deleted())
        return 0;
    std::vector<uint32_t> map(size_t(std::max(d.colours, 0)));
    for (size_t i = 0; i < map.size(); i++) {
        const PaletteEntry &p = d.palette[i];
        // Index 1 is black and index 0 white, matching the two entries written after the recode.
        map[i] = pal_luma(p.r, p.g, p.b) < threshold ? 1 : 0;
    }
    layer_free_all();
    doc_set_mode(MODE_BITMAP);
    doc_recode_segments(2, map.data(), 0);
    d.palette[0] = {0, 255, 255, 255};
    d.palette[1] = {0, 0, 0, 0};
    lut_update(0x30);
    obj_delete_all();
    undo_clear_all();
    finish_conversion();
    return 1;
}

void doc_to_grey()
{
    Document &d = cur_doc;
    if (!d.palette || !colourways_deleted())
        return;
    obj_delete_all();
    std::vector<uint32_t> map(size_t(std::max(d.colours, 0)));
    for (size_t i = 0; i < map.size(); i++) {
        const PaletteEntry &p = d.palette[i];
        // Index 0 is white and 255 black: luma 200 becomes index 55, whose entry below is 255 - 55
        // = 200 again.
        map[i] = uint32_t(255 - pal_luma(p.r, p.g, p.b));
    }
    layer_free_all();
    undo_clear_all();
    doc_recode_segments(256, map.data(), 0);
    doc_set_mode(MODE_GREY);
    for (int i = 0; i < 256; i++)
        d.palette[i] = {0, uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i)};
    lut_update(0x30);
    finish_conversion();
}

// Passes no index map, unlike the bitmap and grey conversions; the layer data, objects and undo
// history are what it discards.
void doc_to_indexed()
{
    Document &d = cur_doc;
    if (!colourways_deleted())
        return;
    paint_mode_apply(12);
    layer_free_all();
    doc_set_mode(MODE_INDEXED);
    lut_update(0x70);
    obj_delete_all();
    undo_clear_all();
    finish_conversion();
    (void)d;
}

void pal_black_generation(int r, int g, int b, const uint8_t *curve, int out[4])
{
    // Tones are ink amounts, the complement of r, g and b, which must lie in 0 to 255 because the
    // smallest tone indexes curve. For (55, 105, 155) the tones are 200, 150, 100; if curve[100]
    // is 50, the results are 186, 124, 62 and k 50. With k at 255 the divisor would be zero, so
    // the tones become 0.
    int t[3] = {255 - r, 255 - g, 255 - b};
    int k = curve[std::min({t[0], t[1], t[2]})];
    // A curve above the diagonal gives k above a tone: that tone is 0, not negative.
    for (int i = 0; i < 3; i++)
        out[i] = k < 255 ? std::clamp((t[i] - k) * 255 / (255 - k), 0, 255) : 0;
    out[3] = k;
}

static void to_layers(bool black)
{
    Document &d = cur_doc;
    if (!d.palette || !colourways_deleted())
        return;
    const int n = black ? 5 : 4;
    const int colours = std::max(d.colours, 0);
    // A copy taken before the layers and the mode change, so the loop below still reads the
    // original colours.
    std::vector<PaletteEntry> pal(d.palette, d.palette + colours);
    layer_init(n);
    const uint32_t rgb[4] = {0x00FFFF, 0xFF00FF, 0xFFFF00, 0x000000};
    for (int l = 1; l < n; l++) {
        layer_set_rgb(l, rgb[l - 1]);
        layer_set_tone_count(l, 256);
    }
    doc_set_mode(black ? MODE_FABRIC_CMYK : MODE_CMY);
    layer_hash_free();
    pal_set_index_bits(0, 1);
    const uint8_t *curve = prefs_grey_curve();
    for (int i = 0; i < colours && d.combo_table; i++) {
        // One row of n tone numbers per colour, with entry 0 for layer 0: in CMYK, colour 3 starts
        // at byte 15.
        uint8_t *row = d.combo_table + size_t(i) * size_t(n);
        int level[4];
        if (black) {
            pal_black_generation(pal[size_t(i)].r, pal[size_t(i)].g, pal[size_t(i)].b, curve, level);
        } else {
            level[0] = 255 - pal[size_t(i)].r;
            level[1] = 255 - pal[size_t(i)].g;
            level[2] = 255 - pal[size_t(i)].b;
        }
        row[0] = 0;
        for (int l = 1; l < n; l++)
            row[l] = uint8_t(layer_nearest_tone(l, level[l - 1]));
    }
    // The rows were written straight into combo_table, so the layer hash is set up again after
    // them.
    layer_hash_free();
    layer_hash_resize(1);
    lut_update(black ? 0xB0 : 0xF0);
    obj_delete_all();
    undo_clear_all();
    finish_conversion();
}

void doc_to_cmy() { to_layers(false); }
void doc_to_cmyk() { to_layers(true); }
