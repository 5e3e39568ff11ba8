// Placing objects: foreign images converted through the import hash, design files
// adapted to the open design's colour model and added to the table.
#include "varonte/editing/object_place.h"
#include "libs/base/msg.h"
#include "libs/base/prru.h"
#include "libs/base/sys.h"
#include "libs/colour/convert.h"
#include "platform/ufx/ufx.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/file.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "varonte/document/mem.h"
#include "varonte/editing/object.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/app.h"
#include "varonte/shell/command.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// One import hash serves the whole program, so one conversion can use it at a time:
// obj_import_image sets it up, fills it while reading the image, writes its palette and vectors to
// the new file and frees it at the end.
ObjComboHash obj_hash;

// Each entry is above 255, so XOR with a channel byte leaves its high bits and no factor of the
// key becomes zero. Changing an entry moves vectors to other slots but not to other indices, which
// follow insertion order.
const uint32_t obj_hash_primes[50] = {
    2081, 2089, 2129, 2131, 2153, 2161, 2203, 2213, 2251, 2267, 2273, 2287, 2311, 2333, 2339, 2351, 2423,
    2521, 2543, 2551, 2591, 2663, 2671, 2677, 2687, 2699, 2707, 2719, 2749, 2767, 2801, 2843, 2857, 2909,
    2917, 2963, 2969, 3011, 3041, 3061, 3083, 3109, 3119, 3137, 3301, 3319, 3391, 3407, 3433, 3457,
};

namespace {

enum {
    MSG_PLACE_TITLE = 243,
    MSG_RES_QUESTION = 251,
    MSG_RESIZE = 252,
    MSG_YES = 175,
    MSG_CANCEL = 41,
    MSG_OK = 250,
    MSG_NEEDS_LAYERS = 631,
    MSG_IMPORT = 678,
    MSG_TOO_MANY = 679,
    CMD_OBJECT_TOOL = 181,
    // Without append, a layered design then keeps the display taken from the palette and skips
    // obj_compute_layer_rgb.
    FLAG_PALETTE_DISPLAY = 1,
    // Object colours or layers go behind the design's own; without it they share the design's
    // numbers from 0 up.
    FLAG_APPEND = 2,
    FLAG_KEEPS = 4,
    FLAG_CONVERTED = 8,
    CW_FLAG_DERIVED = 0x10,
    IMPORT_FULL = -2, // the hash or the palette has no room for another colour
};

// The error travels through errno; 0 becomes PRRU_ERR_FORMAT, so the box is not opened with errno
// at 0.
void error_errno(int err)
{
    errno = err ? err : PRRU_ERR_FORMAT;
    file_error_box(nullptr);
}

void error_message(int message) { alert_box('e', msg_text(message), msg_text(MSG_OK), nullptr); }

// Stores a vector not yet in the hash at the empty slot `found` names (obj_hash_find).
int hash_insert(int found, const uint8_t *vector, const PaletteEntry *colour)
{
    ObjComboHash &h = obj_hash;
    // Stopping short of the slot count leaves empty slots, so a search for an unknown vector ends
    // at one of them instead of walking the whole table. The palette limit counts too, because
    // each vector takes one palette entry.
    if (found == OBJ_HASH_FULL || h.count + 2 >= OBJ_HASH_SLOTS || h.count >= PAL_CAPACITY)
        return OBJ_HASH_FULL;
    if (h.count + 1 > h.capacity) {
        size_t cap = size_t(h.capacity) + OBJ_HASH_GROW;
        // realloc may free the old block, so h.vectors takes the new address at once, even if the
        // palette then fails to grow. capacity rises only when both blocks have grown, so after a
        // failure the entries already held stay valid.
        auto *v = static_cast<uint8_t *>(realloc(h.vectors, cap * size_t(h.n)));
        if (v)
            h.vectors = v;
        auto *p = v ? static_cast<PaletteEntry *>(realloc(h.palette, cap * sizeof(PaletteEntry))) : nullptr;
        if (!p)
            return OBJ_HASH_FULL;
        h.palette = p;
        h.capacity = int32_t(cap);
    }
    // Removes the top bit set by obj_hash_find: 0x80000005 gives slot 5. The first vector stores 1
    // there, since 0 means empty, and gets index 0.
    uint32_t slot = uint32_t(found) & 0x7FFFFFFFu;
    h.slots[slot] = uint32_t(h.count) + 1;
    memcpy(h.vectors + size_t(h.count) * size_t(h.n), vector, size_t(h.n));
    // Entry k belongs to vector k, so a caller without a colour still fills its place with a
    // zeroed entry.
    h.palette[h.count] = colour ? *colour : PaletteEntry{};
    return h.count++;
}

int hash_add(const uint8_t *vector, const PaletteEntry *colour)
{
    // A known vector returns its index and keeps the colour it was first stored with; the colour
    // passed now is dropped.
    int found = obj_hash_find(vector);
    return found >= 0 ? found : hash_insert(found, vector, colour);
}

// A colour for a channel vector: each channel's ink laid over white by its tone.
PaletteEntry mix_channels(const uint8_t *v, const UfxLayer *layers, int n)
{
    int rgb[3] = {255, 255, 255};
    for (int i = 0; i < n; i++) {
        const uint8_t ink[3] = {layers[i].r, layers[i].g, layers[i].b};
        // Each ink scales what the inks before it left, with 65025 as full scale: tone 128 of an
        // ink component 0 turns 255 into 255 * (65025 - 32640) / 65025 = 127. Tone 0 or an ink
        // component of 255 changes nothing.
        for (int c = 0; c < 3; c++)
            rgb[c] = rgb[c] * (255 * 255 - v[i] * (255 - ink[c])) / (255 * 255);
    }
    return PaletteEntry{0, uint8_t(rgb[0]), uint8_t(rgb[1]), uint8_t(rgb[2])};
}

// Tone t maps to t in levels, values and curve, so the tones of an imported image are described as
// they are stored.
void identity_layer(LayerRecord &l, uint8_t r, uint8_t g, uint8_t b)
{
    memset(&l, 0, sizeof l);
    l.r = r;
    l.g = g;
    l.b = b;
    l.tones = 256;
    for (int t = 0; t < 256; t++)
        l.levels[t] = l.values[t] = l.curve[t] = uint8_t(t);
}

// Tells whether the rows can be read from the file as it stands. It tests index_bits and
// marker_variant, so read_object_tags must have filled d first; on false obj_add_from_file works
// from a copy.
bool keeps_order(const PrruFile *f, const Document &d)
{
    return !f->swapped || d.index_bits > 17 || (d.index_bits == 17 && d.marker_variant != 0);
}

int copy_progress(int, int) { return 1; }

// At least one element is requested, so null means a failed allocation even for n = 0. Callers
// rely on the zeroed memory, as adapt_process does for layers the design lacks.
template <class T> T *alloc_array(size_t n)
{
    auto *p = static_cast<T *>(calloc(std::max<size_t>(n, 1), sizeof(T)));
    if (!p)
        mem_fatal_error("calloc", long(n * sizeof(T)));
    return p;
}

// Packs as 0xRRGGBB without the flag: 255, 128, 0 gives 0xFF8000.
uint32_t rgb_of(const PaletteEntry &p) { return uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b; }

// Design colourways take the chosen object colourway's entries from index `first` on.
void copy_colourway_entries(const Colorway *from, int first)
{
    Document &d = cur_doc;
    if (!from || from->count <= 0)
        return;
    for (int k = 0; k < d.colourway_count; k++) {
        Colorway &cw = d.colourways[k];
        int need = first + from->count;
        // count is stored in 16 bits, so a colourway that would grow past INT16_MAX is left as it
        // is.
        if (need > INT16_MAX)
            continue;
        // With first 10, six entries to copy and a colourway of 8, need is 16. The block gets 17
        // entries, 8 to 16 are zeroed and 10 to 15 then written, so 8, 9 and the spare last one
        // stay zero.
        if (cw.count < need) {
            auto *e = static_cast<ColorEntry *>(realloc(cw.entries, size_t(need + 1) * sizeof(ColorEntry)));
            if (!e)
                mem_fatal_error("realloc", long((need + 1) * sizeof(ColorEntry)));
            memset(e + cw.count, 0, size_t(need + 1 - cw.count) * sizeof(ColorEntry));
            cw.entries = e;
            cw.count = int16_t(need);
        }
        memcpy(cw.entries + first, from->entries, size_t(from->count) * sizeof(ColorEntry));
    }
}

// obj.display must already hold o.colours entries; obj_add_from_file allocates it before
// adapt_to_design.
void display_from_palette(Document &o)
{
    for (int c = 0; c < o.colours; c++)
        o.obj.display[c] = rgb_of(o.palette[c]);
}

// Layers of the design's first n records and tones from the object's colours.
void adapt_process(Document &o, int n)
{
    Document &d = cur_doc;
    auto *layers = alloc_array<LayerRecord>(size_t(n) + 1);
    for (int i = 0; i < n && i < d.layer_count; i++)
        layers[i] = d.layers[i];
    // The old records are freed with their old count, so layer_count may change only after this
    // call.
    prru_free_tag(&o.layers, PRRU_TAG_LAYERS, o.layer_count);
    o.layers = layers;
    o.layer_count = int16_t(n);
    if (o.combo_table)
        free_m(o.combo_table);
    // One row of n tones per colour, the row of colour c starting at c * n.
    o.combo_table = static_cast<uint8_t *>(calloc_m(size_t(std::max(o.colours, 1)) * size_t(n), 1));
    o.obj.shares_model = 1;
    for (int c = 0; c < o.colours; c++) {
        const PaletteEntry &p = o.palette[c];
        uint8_t *row = o.combo_table + size_t(c) * size_t(n);
        // Layer 0 gets no tone, as in combo_hash_add_rgb; the inks sit in layers 1 to 3, with
        // black in layer 4 when n is 5.
        row[0] = 0;
        // Without black the tones are the inverted channels: red 255, 0, 0 asks layer 1 for 0 and
        // layers 2 and 3 for 255.
        if (n == 4) {
            row[1] = uint8_t(layer_nearest_tone(1, 255 - p.r));
            row[2] = uint8_t(layer_nearest_tone(2, 255 - p.g));
            row[3] = uint8_t(layer_nearest_tone(3, 255 - p.b));
        } else {
            int C, M, Y, K;
            color_rgb_to_cmyk(p.r, p.g, p.b, C, M, Y, K);
            row[1] = uint8_t(layer_nearest_tone(1, C));
            row[2] = uint8_t(layer_nearest_tone(2, M));
            row[3] = uint8_t(layer_nearest_tone(3, Y));
            row[4] = uint8_t(layer_nearest_tone(4, K));
        }
    }
    display_from_palette(o);
    obj_compute_layer_rgb(&o);
}

// Adapts the object's colours to the open design's model: 0, or -1 after a message.
int adapt_to_design(Document &o, int flags, const Colorway *chosen)
{
    Document &d = cur_doc;
    bool append = flags & FLAG_APPEND;
    // Several cases change the design's own palette, layers or colourways, so the caller settles
    // everything that can be cancelled beforehand. On -1 the user has been told or has declined,
    // and the caller shows no further box.
    switch (d.image_mode) {
    case MODE_BITMAP:
    case MODE_GREY:
        o.obj.shares_model = 1;
        for (int c = 0; c < o.colours; c++) {
            PaletteEntry &p = o.palette[c];
            int grey = obj_luma(p.r, p.g, p.b);
            // Bitmap designs cut at 128: luma 127 becomes black with flag 1, 128 white with flag
            // 0. Grey designs keep the luma and store its inverse in the flag, so 200 gives flag
            // 55.
            if (d.image_mode == MODE_BITMAP) {
                p.flag = grey < 128 ? 1 : 0;
                p.r = p.g = p.b = p.flag ? 0 : 255;
            } else {
                p.flag = uint8_t(255 - grey);
                p.r = p.g = p.b = uint8_t(grey);
            }
            o.obj.display[c] = rgb_of(p);
        }
        return 0;
    case MODE_INDEXED:
        // Object colour k uses design index k, and only the surplus is added: with 10 design and
        // 14 object colours, object entries 10 to 13 are appended.
        if (!append) {
            o.obj.index_offset = 0;
            o.obj.shares_model = 1;
            if (o.colours > d.colours) {
                if (d.colourway_count > 0 && o.colours > 48 && !cw_delete_all(1))
                    return -1;
                int extra = o.colours - d.colours;
                if (!pal_append_many(extra, o.palette + d.colours)) {
                    error_message(MSG_TOO_MANY);
                    return -1;
                }
            }
            // Read from the design's palette after the append, so shared indices show the design's
            // colours and not the object's.
            for (int c = 0; c < o.colours; c++)
                o.obj.display[c] = rgb_of(d.palette[c]);
            return 0;
        } else {
            // The sum is taken in 64 bits and checked before the design is changed.
            if (int64_t(d.colours) + o.colours > OBJ_APPEND_LIMIT) {
                error_message(MSG_TOO_MANY);
                return -1;
            }
            if (d.colourway_count > 0 && d.colours + o.colours > 48) {
                if (!cw_delete_all(1))
                    return -1;
                // With the colourways deleted, copy_colourway_entries has nothing to fill, so the
                // choice is dropped and the object's own palette is used.
                chosen = nullptr;
            }
            // The chosen colours must be in the object's palette before pal_append_many hands it
            // to the design. Colours beyond the colourway's count keep their own values.
            if (chosen)
                for (int c = 0; c < o.colours && c < chosen->count; c++) {
                    o.palette[c].r = chosen->entries[c].r;
                    o.palette[c].g = chosen->entries[c].g;
                    o.palette[c].b = chosen->entries[c].b;
                }
            // The count before the append is the offset: with 30 design colours, object colour 0
            // becomes design index 30.
            int first = d.colours;
            if (!pal_append_many(o.colours, o.palette)) {
                error_message(MSG_TOO_MANY);
                return -1;
            }
            o.obj.index_offset = first;
            display_from_palette(o);
            copy_colourway_entries(chosen, first);
            return 0;
        }
    case MODE_CMY:
        adapt_process(o, 4);
        return 0;
    case MODE_FABRIC_CMYK:
        adapt_process(o, 5);
        return 0;
    case MODE_LAYERS: {
        if (o.layer_count <= 0 || !o.combo_table) {
            error_message(MSG_NEEDS_LAYERS);
            return -1;
        }
        o.obj.layer_off[0] = 1;
        if (!append) {
            o.obj.shares_model = 1;
            // Only layers the design lacks are appended: an object of 6 over a design of 4 adds
            // its layers 4 and 5.
            if (o.layer_count > d.layer_count && layer_append(o.layer_count - d.layer_count, o.layers + d.layer_count) <= 0) {
                error_message(MSG_TOO_MANY);
                return -1;
            }
            display_from_palette(o);
            if (!(flags & FLAG_PALETTE_DISPLAY))
                obj_compute_layer_rgb(&o);
            return 0;
        }
        if (o.layer_count + d.layer_count > DOC_MAX_LAYERS) {
            error_message(MSG_TOO_MANY);
            return -1;
        }
        // The count before the append is where the object's layers begin: behind 5 design layers,
        // object layer 0 becomes layer 5.
        int first = d.layer_count;
        if (layer_append(o.layer_count, o.layers) <= 0) {
            error_message(MSG_TOO_MANY);
            return -1;
        }
        o.obj.first_layer = first;
        display_from_palette(o);
        // Without a chosen colourway the display stays the palette's. With one, the object's
        // layers take its colours first, and obj_compute_layer_rgb runs after that loop.
        if (chosen && chosen->count > 0) {
            for (int l = 0; l < o.layer_count && l < chosen->count; l++) {
                o.layers[l].r = chosen->entries[l].r;
                o.layers[l].g = chosen->entries[l].g;
                o.layers[l].b = chosen->entries[l].b;
            }
            obj_compute_layer_rgb(&o);
            copy_colourway_entries(chosen, first);
        }
        return 0;
    }
    default:
        error_errno(PRRU_ERR_FORMAT);
        return -1;
    }
}

// Reads what the object owns from its file: header, palette, tags. 0, or the error number.
int read_object_tags(PrruFile *f, Document &o)
{
    PrruInfo *info = nullptr;
    if (prru_read_tag(f, PRRU_TAG_INFO, &info) < 1) {
        free(info);
        return errno ? errno : PRRU_ERR_FORMAT;
    }
    // The path is held across dzn_header_from_info and put back at the end, so a completed read
    // keeps the path the caller opened.
    char path[sizeof o.path];
    memcpy(path, o.path, sizeof path);
    dzn_header_from_info(&o, info);
    free(info);
    int bits = o.index_bits;
    // Colours may fill only the lower half of the index range, because obj_add_from_file marks the
    // upper half transparent: with 9 bits, at most 256 colours.
    if (o.width < 1 || o.height < 1 || bits < 6 || bits > 25 || o.colours < 1 || o.colours > PAL_CAPACITY ||
        int64_t(o.colours) > (int64_t(1) << (bits - 1)))
        return PRRU_ERR_FORMAT;
    int n = prru_read_tag(f, PRRU_TAG_PALETTE, &o.palette);
    // The palette must match the header's count exactly, since later loops run over o.colours
    // entries.
    if (n != o.colours)
        return n < 0 && errno ? errno : PRRU_ERR_FORMAT;
    o.palette_room = n;
    n = prru_read_tag(f, PRRU_TAG_ANNOTATIONS, &o.annotations);
    if (n < 0 || n > INT16_MAX)
        return n < 0 ? errno : PRRU_ERR_FORMAT;
    o.annotation_count = int16_t(n);
    n = prru_read_tag(f, PRRU_TAG_SEPARATIONS, &o.sep_groups);
    if (n < 0 || n > INT16_MAX)
        return n < 0 ? errno : PRRU_ERR_FORMAT;
    o.sep_group_count = int16_t(n);
    // Layers and combinations are loaded only when the open design has layers to match them with.
    if (cur_doc.layer_count > 0) {
        n = prru_read_tag(f, PRRU_TAG_LAYERS, &o.layers);
        if (n < 0 || n > DOC_MAX_LAYERS)
            return n < 0 ? errno : PRRU_ERR_FORMAT;
        o.layer_count = int16_t(n);
        if (n > 0) {
            size_t bytes = size_t(o.colours) * size_t(n);
            o.combo_table = static_cast<uint8_t *>(calloc_m(bytes, 1));
            if (prru_get_tag(f, PRRU_TAG_COMBINATIONS, o.combo_table, bytes) < 0)
                return errno ? errno : PRRU_ERR_FORMAT;
        }
    }
    // Asks the file rather than o.layer_count, because the layer tag is not loaded for a design
    // without layers.
    if (o.image_mode == 0)
        o.image_mode = prru_tag_count(f, PRRU_TAG_LAYERS) > 0 ? MODE_LAYERS : MODE_INDEXED;
    PrruPoint *outline = nullptr;
    n = prru_read_tag(f, PRRU_TAG_OUTLINE, &outline);
    // Fewer than three points make no area, so the object gets its closed bounding box instead:
    // 100 x 50 gives 0,0 99,0 99,49 0,49 and 0,0 again, five points.
    if (n >= 3 && n <= INT16_MAX) {
        o.outline = reinterpret_cast<int32_t *>(outline);
        o.outline_count = int16_t(n);
    } else {
        free(outline);
        const int32_t w = o.width - 1, h = o.height - 1;
        const int32_t box[10] = {0, 0, w, 0, w, h, 0, h, 0, 0};
        o.outline = alloc_array<int32_t>(10);
        memcpy(o.outline, box, sizeof box);
        o.outline_count = 5;
    }
    memcpy(o.path, path, sizeof path);
    return 0;
}

} // namespace

// The 1 added to the first byte keeps a 0 there from cancelling the product, which wraps at 32
// bits. Four zero bytes give 2089 * 2129 * 2131 = 9477582011, wrapped to 887647419, and so slot
// 12848985.
uint32_t obj_hash_key(const uint8_t *vector, int n)
{
    uint32_t h = uint32_t(vector[0]) + 1;
    for (int i = 1; i < n; i++)
        h *= uint32_t(vector[i]) ^ obj_hash_primes[i];
    return h % uint32_t(OBJ_HASH_SLOTS);
}

// Drops any earlier hash, and also returns -1 for a channel count outside 1 to 48. The zeroed
// slots all read as empty; hash_insert allocates the vector and palette blocks when the first
// vector arrives.
int obj_hash_init(int n)
{
    combo_hash_free();
    if (n < 1 || n > OBJ_HASH_MAX_CHANNELS)
        return -1;
    obj_hash.slots = static_cast<uint32_t *>(calloc(OBJ_HASH_SLOTS, sizeof(uint32_t)));
    if (!obj_hash.slots)
        return -1;
    obj_hash.n = n;
    return 0;
}

// Needs a successful obj_hash_init and a vector of h.n bytes. Probing goes slot by slot from the
// key and wraps at the end.
int obj_hash_find(const uint8_t *vector)
{
    const ObjComboHash &h = obj_hash;
    uint32_t slot = obj_hash_key(vector, h.n);
    for (int step = 0; step < OBJ_HASH_SLOTS; step++) {
        uint32_t s = h.slots[slot];
        // An empty slot proves the vector absent, because entries are never removed one by one.
        // The top bit makes the result negative: slot 5 returns 0x80000005.
        if (s == 0)
            return int(0x80000000u | slot);
        if (memcmp(h.vectors + size_t(s - 1) * size_t(h.n), vector, size_t(h.n)) == 0)
            return int(s - 1);
        if (++slot == uint32_t(OBJ_HASH_SLOTS))
            slot = 0;
    }
    return OBJ_HASH_FULL;
}

int obj_hash_add(const uint8_t *vector) { return hash_add(vector, nullptr); }

// Needs obj_hash_init(4). The channels are inverted into ink tones behind a fixed 0, matching the
// process layers of obj_import_image: red 255, 0, 0 becomes 0, 0, 255, 255, full magenta and
// yellow.
int combo_hash_add_rgb(int r, int g, int b)
{
    const uint8_t v[4] = {0, uint8_t(255 - r), uint8_t(255 - g), uint8_t(255 - b)};
    const PaletteEntry p{0, uint8_t(r), uint8_t(g), uint8_t(b)};
    return hash_add(v, &p);
}

// May be called on an empty hash, since free accepts null. It also resets n, so obj_hash_init must
// run before the next search.
void combo_hash_free()
{
    free(obj_hash.slots);
    free(obj_hash.vectors);
    free(obj_hash.palette);
    obj_hash = ObjComboHash{};
}

// The weights add up to 1.000003, so white comes to 255.000765 and still truncates to 255.
int obj_luma(int r, int g, int b) { return int(0.299001 * r + 0.586601 * g + 0.114401 * b); }

int obj_resolution_resize(int height, int width, double object_res, double design_res, int *h, int *w)
{
    *h = height;
    *w = width;
    if (object_res <= 0 || design_res <= 0 || object_res == design_res)
        return 0;
    double r = object_res / design_res, d = design_res / object_res;
    // Truncation hides tiny differences: 300.1 over 300 on 100 pixels gives 100.03, cut to 100,
    // and nobody is asked. An object of 1000 x 500 at 300 in a design at 150 does change, and gets
    // 500 x 250.
    if (int64_t(height * r) == height && int64_t(width * r) == width)
        return 0;
    *h = std::max(int(height * d), 1);
    *w = std::max(int(width * d), 1);
    return 1;
}

// Reads the image twice: the first pass collects the distinct colours, which the palette and
// combination tags need in full before the rows, and the second writes each pixel's index. path is
// replaced only on success.
int obj_import_image(char *path, size_t path_size)
{
    UfxHandle img = UFX_Open(path, "r");
    if (!img) {
        file_error_box(nullptr);
        return 0;
    }
    const UfxImageInfo &in = *img->info;
    bool channels = in.format_id == UFX_TYPE_CMYK || in.format_id == UFX_TYPE_MULTICHANNEL;
    int c = channels ? in.layer_count : 0;
    if (channels && (c < 1 || c > OBJ_HASH_MAX_CHANNELS || !in.layers)) {
        UFX_Close(img);
        error_message(MSG_TOO_MANY);
        return 0;
    }
    std::string name = sys_temp_name("area");
    PrruFile *out = name.empty() ? nullptr : prru_open(name.c_str(), "w");
    if (!out) {
        // errno is saved first, because closing and unlinking may overwrite it.
        int err = errno;
        UFX_Close(img);
        if (!name.empty())
            unlink(name.c_str());
        error_errno(err);
        return 0;
    }
    int n = channels ? c : 4;
    std::vector<LayerRecord> layers(size_t(n) + 1);
    static const uint8_t process[4][3] = {{255, 255, 255}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}};
    for (int i = 0; i < n; i++) {
        if (channels)
            identity_layer(layers[size_t(i)], in.layers[i].r, in.layers[i].g, in.layers[i].b);
        else
            identity_layer(layers[size_t(i)], process[i][0], process[i][1], process[i][2]);
    }
    const int w = in.width, h = in.height;
    // Channel rows take n bytes a pixel and RGB rows 3, so the buffer fits the larger.
    std::vector<uint8_t> row(size_t(w) * size_t(std::max(n, 3)));
    std::vector<uint32_t> indices(static_cast<size_t>(w));
    // From here on a failure only sets err; the loops and the tag writing test it, so every
    // outcome reaches the same cleanup below.
    int err = 0;
    if (obj_hash_init(n) != 0)
        err = ENOMEM;
    ui_progress(msg_text(MSG_IMPORT), 2 * h);
    // Each row's vectors through the hash; into indices on the second pass.
    auto pass = [&](int y, bool second) {
        if (channels) {
            if (UFX_ReadMultiChannel(img, y, row.data()) != 0)
                return errno ? errno : UFX_ERR_DATA;
            for (int x = 0; x < w; x++) {
                const uint8_t *v = &row[size_t(x) * size_t(n)];
                // Searching first means mix_channels runs only for new vectors. The second pass
                // adds none, since the palette is already written, and an unknown vector ends the
                // import.
                int k = obj_hash_find(v);
                if (k < 0 && !second && k != OBJ_HASH_FULL) {
                    PaletteEntry p = mix_channels(v, in.layers, n);
                    k = hash_insert(k, v, &p);
                }
                if (k < 0)
                    return int(IMPORT_FULL);
                indices[size_t(x)] = uint32_t(k);
            }
        } else {
            if (UFX_ReadRGBLine(img, y, row.data()) != 0)
                return errno ? errno : UFX_ERR_DATA;
            for (int x = 0; x < w; x++) {
                const uint8_t *p = &row[size_t(x) * 3];
                // On the second pass a colour met before just returns its index.
                int k = combo_hash_add_rgb(p[0], p[1], p[2]);
                if (k < 0)
                    return int(IMPORT_FULL);
                indices[size_t(x)] = uint32_t(k);
            }
        }
        return 0;
    };
    for (int y = 0; y < h && !err; y++) {
        err = pass(y, false);
        if (!err && ui_progress_step(y + 1))
            err = FILE_ERR_REPORTED;
    }
    if (!err) {
        PrruInfo info{};
        info.width = w;
        info.height = h;
        info.repeat_width = in.repeat_width > 0 ? in.repeat_width : w;
        info.repeat_height = in.repeat_height > 0 ? in.repeat_height : h;
        info.step_x = in.step_x;
        info.step_y = in.step_y;
        info.pivot_x = in.pivot_x;
        info.pivot_y = in.pivot_y;
        info.colours = obj_hash.count;
        info.x_resolution = in.x_res;
        info.y_resolution = 1.0;
        info.image_mode = MODE_LAYERS;
        if (prru_write_tag(out, PRRU_TAG_INFO, &info, 1) != 0 ||
            prru_write_tag(out, PRRU_TAG_PALETTE, obj_hash.palette, obj_hash.count) != 0 ||
            prru_write_tag(out, PRRU_TAG_LAYERS, layers.data(), n) != 0 ||
            prru_write_tag(out, PRRU_TAG_COMBINATIONS, obj_hash.vectors, 1) != 0)
            err = errno ? errno : UFX_ERR_WRITE;
    }
    for (int y = 0; y < h && !err; y++) {
        err = pass(y, true);
        if (!err && prru_write_line(out, indices.data()) != 0)
            err = errno ? errno : UFX_ERR_WRITE;
        if (!err && ui_progress_step(h + y + 1))
            err = FILE_ERR_REPORTED;
    }
    ui_progress_end();
    if (err)
        out->failed = 1;
    // Closing can fail as well, but an earlier error is the one reported.
    if (prru_close(out) != 0 && !err)
        err = errno ? errno : UFX_ERR_WRITE;
    UFX_Close(img);
    combo_hash_free();
    if (err) {
        unlink(name.c_str());
        if (err == IMPORT_FULL)
            error_message(MSG_TOO_MANY);
        else
            error_errno(err);
        return 0;
    }
    snprintf(path, path_size, "%s", name.c_str());
    return 1;
}

// The object is built in the slot at obj_count, and the count rises only once nothing can fail any
// more, so a failed placing leaves the table's length unchanged.
void obj_add_from_file(const char *path, int x, int y, int flags, int colourway)
{
    if (!obj_table_has_room() || !cur_doc.palette)
        return;
    Document &o = obj_table[obj_count];
    o = Document{};
    o.obj.keeps_file = (flags & FLAG_KEEPS) ? 1 : 0;
    view_repeat_wrap(&x, &y);
    o.obj.pos_x = x;
    o.obj.pos_y = y;
    o.obj.opacity = o.obj.threshold = o.obj.density = 255;
    o.obj.index_offset = -1;
    snprintf(o.path, sizeof o.path, "%s", path);

    Colorway *cws = nullptr;
    int cw_count = 0;
    // An err of 0 adds no box: the user cancelled, or adapt_to_design has dealt with it.
    auto fail = [&](int err) {
        prru_free_tag(&cws, PRRU_TAG_COLORWAYS, cw_count);
        obj_free(obj_count); // a file of the program's own goes with it
        if (err)
            error_errno(err);
    };
    PrruFile *f = prru_open(o.path, "r");
    if (!f)
        return fail(errno);
    int err = read_object_tags(f, o);
    if (!err && !keeps_order(f, o)) {
        // Files of the other byte order with narrow indices are read from a copy.
        std::string copy = sys_temp_name("area");
        ui_progress(msg_text(MSG_IMPORT), o.height);
        err = copy.empty() ? errno : prru_copy(o.path, copy.c_str(), copy_progress);
        ui_progress_end();
        prru_close(f);
        f = nullptr;
        if (err) {
            if (!copy.empty())
                unlink(copy.c_str());
            return fail(err);
        }
        obj_free(obj_count); // keeps the source unless it was the program's own
        o = Document{};
        o.obj.keeps_file = 0; // the copy is the program's own
        o.obj.pos_x = x;
        o.obj.pos_y = y;
        o.obj.opacity = o.obj.threshold = o.obj.density = 255;
        o.obj.index_offset = -1;
        snprintf(o.path, sizeof o.path, "%s", copy.c_str());
        f = prru_open(o.path, "r");
        if (!f)
            return fail(errno);
        err = read_object_tags(f, o);
    }
    if (!err && cur_doc.colourway_count > 0) {
        int n = prru_read_tag(f, PRRU_TAG_COLORWAYS, &cws);
        if (n < 0)
            err = errno;
        cw_count = std::max(n, 0);
    }
    prru_close(f);
    if (err)
        return fail(err);
    const Colorway *chosen = nullptr;
    // chosen points into cws, so cws is freed only after adapt_to_design has used it. An index out
    // of range or an empty colourway means no choice.
    if (colourway >= 0 && colourway < cw_count && cws[colourway].count > 0) {
        Colorway &cw = cws[colourway];
        for (int i = 0; i < cw.count; i++) {
            cw.entries[i].flags &= uint8_t(~CW_FLAG_DERIVED);
            cw_entry_to_rgb(&cw.entries[i]);
        }
        chosen = &cw;
    }

    int nh, nw, answer = 1;
    // Asked before adapt_to_design touches the design, so cancelling leaves its palette and layers
    // alone. 0 gives up, 2 resizes after placing, and other answers keep the size.
    if (obj_resolution_resize(o.height, o.width, o.x_res, cur_doc.x_res, &nh, &nw)) {
        answer = alert_box('?', msg_text(MSG_RES_QUESTION), msg_text(MSG_RESIZE), msg_text(MSG_YES),
                           msg_text(MSG_CANCEL), nullptr);
        if (answer == 0)
            return fail(0);
    }
    o.obj.display = alloc_array<uint32_t>(size_t(o.colours));
    if (adapt_to_design(o, flags, chosen) != 0)
        return fail(0);
    prru_free_tag(&cws, PRRU_TAG_COLORWAYS, cw_count);

    // One flag per possible index value: with 9 bits there are 512, and 256 to 511 are transparent
    // from the start.
    size_t slots = size_t(1) << o.index_bits;
    o.obj.transparent = alloc_array<uint8_t>(slots);
    memset(o.obj.transparent + slots / 2, 1, slots / 2);
    if (o.layer_count > 0 && o.combo_table)
        for (int c = 0; c < o.colours; c++)
            o.obj.transparent[c] = uint8_t(obj_colour_is_empty(&o, c));

    view_blit(0, 0, INT_MAX, INT_MAX);
    int index = obj_count++;
    obj_current = index;
    // The new object is skipped here because obj_resize or the preview calls below take care of
    // it.
    for (int k = 0; k < obj_count; k++)
        if (k != index && !obj_table[k].obj.hidden)
            obj_draw(k);
    overlay_stack(OVERLAY_RESTORE);
    lut_redraw(0);
    if (answer == 2) {
        obj_resize(nh, nw);
    } else {
        obj_load_preview();
        obj_draw_preview(o.obj.pos_x, o.obj.pos_y);
        obj_show_preview(0);
    }
    obj_menu_update();
    obj_draw_outlines();
    obj_colour_panel(5);
}

void obj_place_image_file(int append)
{
    command_set(obj_count > 0 ? CMD_OBJECT_TOOL : 0, 0);
    if (!cur_doc.rows)
        return;
    UFX_SetOwnerWindow(nullptr);
    char path[sizeof cur_doc.path] = "";
    int options = append && cur_doc.colourway_count > 0 ? 2 : 0;
    if (!file_open_dialog(msg_text(MSG_PLACE_TITLE), path, sizeof path, app_start_folder(), options))
        return;
    UfxHandle img = UFX_Open(path, "i");
    if (!img) {
        file_error_box(nullptr);
        return;
    }
    // The description decides: a design file is placed directly and keeps its file, while another
    // image is first converted and path then names the temporary file.
    bool design = strstr(img->info->description, "Varonte") != nullptr;
    UFX_Close(img);
    // A converted image is a file of the program's own; a design stays the user's.
    int flags = append ? FLAG_APPEND : 0;
    if (design)
        flags |= FLAG_KEEPS;
    else if (obj_import_image(path, sizeof path))
        flags |= FLAG_CONVERTED;
    else
        return;
    obj_add_from_file(path, 0, 0, flags, UFX_GetSelectedColorways());
    command_set(CMD_OBJECT_TOOL, 0);
}
