// Layer records, tone tables, the combination table and its hash, capacity
// management and compaction of layered designs.
#include "varonte/document/layer.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "libs/colour/screen.h"
#include "libs/colour/screen_file.h"
#include "varonte/colourtools/curve.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/file.h"
#include "varonte/document/line.h"
#include "varonte/document/lut.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include "varonte/editing/kern.h"
#include "varonte/editing/modes.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view_render.h"
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

// Finds the palette index of a row of tones by open addressing, where a slot of 0 is free. It has
// to match cur_doc.combo_table: code that renumbers, widens or merges rows must refill it.
ComboHash layer_hash;
// The selection starts with each layer marked in "all", the mask used for mixing a combination's
// colour, and each marked as excluded.
LayerSelection layer_sel = [] {
    LayerSelection s{};
    memset(s.all, 1, sizeof s.all);
    memset(s.excluded, 1, sizeof s.excluded);
    s.count = 1;
    s.last_selected = 1;
    return s;
}();

// Tables derived from each layer's levels, indexed by layer and then by level 0 to 255. They go
// stale when the levels change, until layer_build_tone_tables runs again.
uint8_t layer_tone_index[LAYER_MAX][256];
float layer_tone_position[LAYER_MAX][256];
uint16_t layer_tone_fraction[LAYER_MAX][256];
uint32_t layer_ramp[LAYER_MAX][256];
int layer_bits_widened;
// The level that layer_count_selected copies to each layer's paint level.
uint8_t layer_brush_level = 255;
// Once the colours reach this count and compaction does not bring them below it, layers lose
// tones.
uint32_t layer_reduce_threshold = PAL_REDUCE_THRESHOLD;

namespace {

// Clamped because the tables per layer have LAYER_MAX entries, while the document's count may come
// from a file.
int layer_count() { return std::clamp<int>(cur_doc.layer_count, 0, LAYER_MAX); }
// At least 1, so that code using the last tone, n - 1, stays inside the tables.
int tone_count(const LayerRecord &l) { return std::clamp<int>(l.tones, 1, LAYER_MAX_TONES); }
// Evenly spread level of tone i of n; one tone is level 0.
uint8_t uniform_level(int i, int n) { return n <= 1 ? 0 : uint8_t(int(i * 255.0 / (n - 1))); }

// Values start equal to the levels. Five tones give the levels 0, 63, 127, 191 and 255, as
// fractions are cut off. n must not exceed the 256 entries of the tables.
void set_uniform(LayerRecord &l, int n)
{
    l.tones = int16_t(n);
    memset(l.levels, 0, sizeof l.levels);
    memset(l.values, 0, sizeof l.values);
    for (int i = 0; i < n; i++)
        l.levels[i] = l.values[i] = uniform_level(i, n);
}

// Cuts the name to room - 1 characters and zeroes the rest. memmove allows source and destination
// to overlap.
void copy_name(char *dst, const char *src, size_t room)
{
    size_t n = strnlen(src, room - 1);
    memmove(dst, src, n);
    memset(dst + n, 0, room - n);
}

// Fields read from files brought into range: tone count, opacity, names ended.
void sanitise(LayerRecord &l)
{
    l.tones = int16_t(tone_count(l));
    l.opacity = int8_t(std::clamp<int>(l.opacity, -100, 100));
    l.name[sizeof l.name - 1] = 0;
    l.tone_set[sizeof l.tone_set - 1] = 0;
    l.curve_name[sizeof l.curve_name - 1] = 0;
}

// To be called after a change of a layer's levels, values or colour, since lookups and mixing use
// the derived tables and not the record.
void rebuild_layer(int a)
{
    layer_build_tone_tables(a);
    layer_build_tone_rgb(a, nullptr);
}

// Rows lie next to each other, each layer_count bytes long, so a change in the number of layers
// moves every row but the first.
const uint8_t *combo_row(int index) { return cur_doc.combo_table + size_t(index) * size_t(cur_doc.layer_count); }

bool is_empty_row(const uint8_t *row, int n)
{
    for (int i = 0; i < n; i++)
        if (row[i])
            return false;
    return true;
}

// A multiply-xorshift over the row, eight tones at a time, so that every tone of every layer
// moves the slot. The hash lives in memory only.
uint64_t hash64(const uint8_t *row, int n)
{
    const uint64_t k = 0x9E3779B97F4A7C15ull;
    // Seeding with the length makes the number of layers part of the hash.
    uint64_t h = uint64_t(n) * k;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, row + i, 8);
        h = (h ^ w) * k;
        h ^= h >> 32;
    }
    // The last one to seven tones are padded with zeros to a full word. For a length that is a
    // multiple of 8, this word is 0.
    uint64_t w = 0;
    if (n > i)
        memcpy(&w, row + i, size_t(n - i));
    h = (h ^ w) * k;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return h;
}

uint32_t hash_of(const uint8_t *row, int n, uint32_t size) { return size ? uint32_t(hash64(row, n) % size) : 0; }

// A slot holds index + 1 in its low 25 bits and 7 further bits of the row's hash above them,
// so that a probe passes over most other rows without reading them from the table.
constexpr uint32_t SLOT_INDEX = 0x1FFFFFFu;
// The top 7 bits of the hash, moved above the 25 index bits. The slot position comes from the
// remainder of the whole hash, so rows meeting in one slot can still differ in the tag.
uint32_t slot_tag(uint64_t h) { return uint32_t(h >> 57) << 25; }
// One is added to the index so that index 0 does not look like a free slot. Index 4 with tag bits
// 3 is stored as 0x06000005.
uint32_t slot_value(const uint8_t *row, int n, uint32_t index) { return slot_tag(hash64(row, n)) | (index + 1); }
static_assert(SLOT_INDEX >= uint32_t(1) << 24, "every palette index + 1 fits below the tag");

// Index of row in table (rows 0 .. limit - 1) through the hash, else -(free slot)
// as in layer_find_combo. Slots naming rows past the limit are passed over.
int find_in(const uint8_t *table, int n, const uint8_t *row, uint32_t limit)
{
    uint32_t size = layer_hash.size;
    if (!size || !layer_hash.slots || n <= 0)
        return LAYER_HASH_FULL;
    uint64_t h = hash64(row, n);
    uint32_t slot = uint32_t(h % size), tag = slot_tag(h);
    // Bounded by the table size, so a completely full table ends the search instead of looping for
    // ever.
    for (uint32_t probes = 0; probes < size; probes++) {
        uint32_t v = layer_hash.slots[slot];
        // A free slot ends the search, because entries are never removed one by one. Its number is
        // returned with the top bit set, which makes the result negative even for slot 0.
        if (!v)
            return int(0x80000000u | slot);
        uint32_t index = v & SLOT_INDEX;
        // The stored number is index + 1, so comparing it with limit by "at most" admits the rows
        // 0 to limit - 1. The row itself is compared too, since different rows can share a tag.
        if ((v & ~SLOT_INDEX) == tag && index <= limit &&
            memcmp(table + size_t(index - 1) * size_t(n), row, size_t(n)) == 0)
            return int(index - 1);
        if (++slot == size)
            slot = 0;
    }
    return LAYER_HASH_FULL;
}

// Turns a failed lookup back into a slot number, or -1 for a full table. Callers must first rule
// out a result of 0 or more, which is a palette index.
int free_slot(int found) { return found == LAYER_HASH_FULL ? -1 : int(uint32_t(found) & 0x7FFFFFFFu); }

void hash_rebuild()
{
    if (!layer_hash.slots)
        return;
    memset(layer_hash.slots, 0, size_t(layer_hash.size) * sizeof(uint32_t));
    if (!cur_doc.combo_table)
        return;
    // Going upwards, equal rows keep the lowest index: layer_hash_insert leaves a row alone that
    // is already entered.
    for (int i = 0; i < cur_doc.colours; i++)
        layer_hash_insert(i);
}

// Makes room for one more colour: 0, or -1 when the format cannot widen.
int widen_for_one()
{
    Document &d = cur_doc;
    const SegmentFormat *f = seg_format_current;
    // The current index width still has room for one more colour.
    if (!f || uint32_t(d.colours) < f->max_colors)
        return 0;
    // One more index bit is tried until the format reaches the palette's capacity.
    if (f->max_colors >= PAL_CAPACITY || pal_set_index_bits(f->bits + 1, 1) != 0)
        return -1;
    layer_bits_widened = 1;
    return 0;
}

// Stores row as the next palette index at the free slot a lookup gave; the new index.
int append_row(const uint8_t *row, int found)
{
    // The caller must have made sure of room in the format, and found must come from a lookup made
    // after any widening or compaction. Only the tones and the count are set here; the palette
    // colour is the caller's task.
    Document &d = cur_doc;
    int slot = free_slot(found);
    if (slot < 0)
        return LAYER_ADD_FAILED;
    int index = d.colours;
    memcpy(d.combo_table + size_t(index) * size_t(d.layer_count), row, size_t(d.layer_count));
    layer_hash.slots[slot] = slot_value(row, d.layer_count, uint32_t(index));
    d.colours = index + 1;
    return index;
}

// Above zero while layer_compact_palette runs. layer_find_or_add_combo then fails on a full
// palette instead of starting a compaction inside the running one.
int in_compaction;

} // namespace

// Number of hash slots for an index width. A 14-bit index names at most 16384 colours, which
// leaves 128111 slots mostly free and probe runs short. A width out of range gives 0, on which
// layer_hash_resize keeps the table it has.
uint32_t layer_hash_size_for_bits(int bits)
{
    if (bits < SEG_MIN_BITS || bits > SEG_MAX_BITS)
        return 0;
    if (bits <= 14)
        return 128111;
    if (bits <= 16)
        return 512467;
    if (bits <= 19)
        return 1048717;
    if (bits <= 21)
        return 2097373;
    static const uint32_t big[4] = {4499969, 8099999, 16199971, 32399951};
    return big[bits - 22];
}

// Starts a layered design afresh: old layers, combinations and hash go first. Layer 0 is the
// fabric, white with two tones. The other layers stay zeroed until the caller sets them, and no
// combination table is made here.
void layer_init(int count)
{
    Document &d = cur_doc;
    layer_free_all();
    layer_hash_free();
    count = std::clamp(count, 0, int(LAYER_MAX));
    d.layers = static_cast<LayerRecord *>(calloc(size_t(count) + 1, sizeof(LayerRecord)));
    if (!d.layers)
        mem_fatal_error("malloc", long((count + 1) * sizeof(LayerRecord)));
    // Set before the two calls below, which ignore layers at or past the count.
    d.layer_count = int16_t(count);
    if (count > 0) {
        layer_set_rgb(0, 0xFFFFFF);
        layer_set_tone_count(0, 2);
    }
}

void layer_free_all()
{
    Document &d = cur_doc;
    // The records come from plain calloc and realloc, the combination table from the _m allocator;
    // each has to go back to its own.
    free(d.layers);
    d.layers = nullptr;
    d.layer_count = 0;
    free_m(d.combo_table);
    d.combo_table = nullptr;
}

void layer_hash_free()
{
    free_m(layer_hash.slots);
    layer_hash.slots = nullptr;
    layer_hash.size = 0;
}

// Takes the colour as 0xRRGGBB and does not rebuild the tone colours. Set the tone count
// afterwards, as layer_init does, or rebuild them separately.
void layer_set_rgb(int layer, uint32_t rgb)
{
    Document &d = cur_doc;
    if (layer < 0 || layer >= d.layer_count || !d.layers)
        return;
    d.layers[layer].r = uint8_t(rgb >> 16);
    d.layers[layer].g = uint8_t(rgb >> 8);
    d.layers[layer].b = uint8_t(rgb);
}

// Builds the path of a raster in the documents folder and returns 1 only when it fits and names an
// existing regular file. A name with a slash or backslash, "." or ".." is refused, so the path
// cannot leave the folder.
int layer_tone_file_path(const char *name, char *path, unsigned path_size)
{
    // Names come from design files and typed text: only plain names of files in the folder.
    if (!name || !name[0] || strchr(name, '/') || strchr(name, '\\') || strcmp(name, ".") == 0 ||
        strcmp(name, "..") == 0)
        return 0;
    const char *docs = sys_special_folder(SYS_FOLDER_DOCUMENTS);
    int n = snprintf(path, path_size, "%s/(Varonte)/Rasters/%s", docs ? docs : "", name);
    struct stat st;
    // snprintf returns the full length needed, so a count of path_size or more means that the path
    // was cut.
    return n > 0 && unsigned(n) < path_size && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// buffer must hold LAYER_TONE_FILE_BYTES. A shorter record is padded with zeros and a longer one
// is cut.
int layer_read_tone_file(const char *name, uint8_t *buffer)
{
    char path[PATH_MAX];
    if (!layer_tone_file_path(name, path, sizeof path))
        return 0;
    ScreenRecord *s = screen_read(path);
    if (!s)
        return 0;
    size_t have = sizeof(ScreenRecord) + size_t(s->width) * s->height;
    memset(buffer, 0, LAYER_TONE_FILE_BYTES);
    memcpy(buffer, s, std::min<size_t>(have, LAYER_TONE_FILE_BYTES));
    screen_free(s);
    return 1;
}

// Reads a tone description and returns its number of tones. "#5" spreads five tones evenly, a
// leading "[" gives 2 or 256 tones depending on the text after it, and anything else names a
// raster, with 256 even tones when it cannot be read.
int layer_parse_tone_spec(const char *spec, uint8_t *value_map, uint8_t *level_map)
{
    uint8_t levels[256] = {}, values[256] = {};
    int n = 0;
    if (!spec)
        spec = "";
    if (spec[0] == '#') {
        // Text that is no number gives 0, so "#" and "#x" return 0 and leave the maps unwritten,
        // like "#0".
        long v = strtol(spec + 1, nullptr, 10);
        if (v < 1)
            return 0;
        n = int(std::min<long>(v, LAYER_MAX_TONES));
        for (int k = 0; k < n; k++)
            levels[k] = values[k] = uint8_t(n == 1 ? 0 : k * 255 / (n - 1));
    } else {
        bool screen = false;
        if (spec[0] == '[') {
            const char *two = msg_text(737);
            n = two && two[0] && strstr(spec, two) ? 2 : 256;
        } else {
            uint8_t rec[LAYER_TONE_FILE_BYTES];
            screen = layer_read_tone_file(spec, rec);
            n = 256;
            if (screen) {
                // A stored level count of 0 stands for 256 levels.
                uint16_t stored;
                memcpy(&stored, rec + 4, sizeof stored);
                n = stored;
                if (n < 1 || n > 256)
                    n = 256;
                memcpy(levels, rec + 40, size_t(n));
                memcpy(values, rec + 296, size_t(n));
            }
        }
        if (!screen)
            for (int k = 0; k < n; k++)
                levels[k] = values[k] = uniform_level(k, n);
    }
    // Each level 0 to 255 goes to the nearest tone. For "#5" the levels are 0, 63, 127, 191 and
    // 255, so 100 maps to 127, which is 27 away, and not to 63, which is 37 away.
    if (level_map) {
        for (int v = 0; v < 256; v++) {
            int best = 0, dist = 1 << 30;
            for (int k = 0; k < n; k++) {
                int dd = std::abs(v - levels[k]);
                if (dd < dist)
                    dist = dd, best = k;
            }
            level_map[v] = levels[best];
            if (value_map)
                value_map[v] = values[best];
        }
    }
    return n;
}

// Only a strictly smaller distance replaces the best, so a tie goes to the lower tone. With levels
// 0, 127 and 255, level 191 is 64 from both upper tones and gives tone 1.
int layer_nearest_tone(int layer, int level)
{
    const Document &d = cur_doc;
    if (layer < 0 || layer >= d.layer_count || !d.layers)
        return 0;
    const LayerRecord &l = d.layers[layer];
    int n = tone_count(l), best = 0, dist = 1 << 30;
    for (int k = 0; k < n; k++) {
        int dd = std::abs(level - l.levels[k]);
        if (dd < dist)
            dist = dd, best = k;
    }
    return best;
}

void layer_build_tone_tables(int a)
{
    const Document &d = cur_doc;
    if (a < 0 || a >= d.layer_count || a >= LAYER_MAX || !d.layers)
        return;
    const LayerRecord &l = d.layers[a];
    int n = tone_count(l);
    for (int v = 0; v < 256; v++)
        layer_tone_index[a][v] = uint8_t(layer_nearest_tone(a, v));
    // The tone position of each level with its fraction, for blending between two tones. With
    // levels 0, 127 and 255, level 64 lies at 64 / 127, about 0.504 of the way from tone 0 to tone
    // 1.
    float *pos = layer_tone_position[a];
    bool set[256] = {};
    int j = 0;
    for (int i = 0; i + 1 < n && j < 256; i++) {
        int lo = l.levels[i], hi = l.levels[i + 1], d = hi - lo;
        // Equal or falling levels span nothing, and dividing by d would fail for 0.
        if (d <= 0)
            continue;
        int nlo = layer_tone_index[a][lo], nhi = layer_tone_index[a][hi];
        for (int m = 0; m < d && j < 256; m++, j++) {
            pos[j] = float((d - m) * nlo + m * nhi) / float(d);
            set[j] = true;
        }
    }
    pos[255] = float(n - 1);
    set[255] = true;
    // Levels that do not ascend leave gaps: they take the last position before them.
    for (int v = 0; v < 256; v++)
        if (!set[v])
            pos[v] = v ? pos[v - 1] : float(layer_tone_index[a][0]);
    // The part after the decimal point, scaled to 0 to 32767: a position of 0.504 gives about
    // 16512.
    for (int v = 0; v < 256; v++)
        layer_tone_fraction[a][v] = uint16_t(int((pos[v] - float(int(pos[v]))) * 32767));
}

// Gives the layer evenly spread tones and drops its tone set. Counts above LAYER_MAX_TONES are
// cut, while counts below 1 change nothing. Combinations that already use the layer are not
// converted; layer_requantise does that.
void layer_set_tone_count(int layer, int tones)
{
    Document &d = cur_doc;
    if (layer < 0 || layer >= d.layer_count || !d.layers || tones < 1)
        return;
    LayerRecord &l = d.layers[layer];
    set_uniform(l, std::min(tones, int(LAYER_MAX_TONES)));
    memset(l.tone_set, 0, sizeof l.tone_set);
    rebuild_layer(layer);
}

// Keeps the layer's tone count, spreads the levels evenly and takes the values from the named
// raster. When it cannot be read, the values equal the levels and the tone set's name is cleared.
void layer_load_tone_set(int layer, const char *name_in)
{
    Document &d = cur_doc;
    if (layer < 0 || layer >= d.layer_count || !d.layers)
        return;
    LayerRecord &l = d.layers[layer];
    char name[LAYER_NAME_MAX];
    copy_name(name, name_in ? name_in : "", sizeof name);
    int n = tone_count(l);
    char path[PATH_MAX];
    ScreenRecord *s = layer_tone_file_path(name, path, sizeof path) ? screen_read(path) : nullptr;
    if (s) {
        copy_name(l.tone_set, name, sizeof l.tone_set);
        uint8_t tone[256], step[256];
        screen_tone_tables(s, tone, step);
        screen_free(s);
        l.tones = int16_t(n);
        for (int i = 0; i < n; i++) {
            l.levels[i] = uniform_level(i, n);
            // With three tones the values are the raster's entries at levels 0, 127 and 255.
            l.values[i] = tone[l.levels[i]];
        }
    } else {
        set_uniform(l, n);
        memset(l.tone_set, 0, sizeof l.tone_set);
    }
    // Applied last and to freshly made values, so loading the same tone set again does not apply
    // the curve twice.
    if (l.curve_name[0])
        for (int i = 0; i < n; i++)
            l.values[i] = l.curve[l.values[i]];
    rebuild_layer(layer);
}

void layer_set_curve_file(int layer, const char *path)
{
    Document &d = cur_doc;
    if (layer < 0 || layer >= d.layer_count || !d.layers)
        return;
    LayerRecord &l = d.layers[layer];
    // An empty name means no curve. An empty path or a file that cannot be read therefore removes
    // the old curve.
    memset(l.curve_name, 0, sizeof l.curve_name);
    if (path && path[0] && crv_load_table(path, l.curve)) {
        copy_name(l.curve_name, sys_path_name_text(path, SYS_NAME_WHOLE).c_str(), sizeof l.curve_name); // the record's text
    }
    // Loading the layer's own tone set again makes the values anew, with the new curve or without
    // any. The name goes through a copy because the load writes the field it comes from.
    char own[LAYER_NAME_MAX];
    copy_name(own, l.tone_set, sizeof own);
    layer_load_tone_set(layer, own);
}

// Changes the tone count and converts the stored combinations to the new tones. Different
// combinations can become equal and the hash no longer matches, so callers that keep the design in
// use compact the palette afterwards.
void layer_requantise(int a, int tones)
{
    Document &d = cur_doc;
    if (a < 0 || a >= d.layer_count || !d.layers || tones < 1)
        return;
    LayerRecord &l = d.layers[a];
    int old_n = tone_count(l), n = std::min(tones, int(LAYER_MAX_TONES));
    uint8_t old_levels[256];
    // The old levels are needed to convert the combinations, and the loop below overwrites them.
    memcpy(old_levels, l.levels, sizeof old_levels);
    for (int i = 0; i < n; i++) {
        if (d.selection)
            d.selection->layer_marks[a][2 + i] = 0;
        l.levels[i] = l.values[i] = uniform_level(i, n);
    }
    // The new count must stand before layer_nearest_tone is asked, since that searches the record
    // itself.
    l.tones = int16_t(n);
    uint8_t nearest[256];
    for (int v = 0; v < 256; v++)
        nearest[v] = uint8_t(layer_nearest_tone(a, v));
    if (d.combo_table) {
        size_t w = size_t(d.layer_count);
        for (int k = 0; k < d.colours; k++) {
            uint8_t &t = d.combo_table[size_t(k) * w + size_t(a)];
            // The old tone's level picks the nearest new tone: going from 256 to 128 tones, tone
            // 200 has level 200 and becomes tone 100. Tone 0, no ink, is left alone, and a tone
            // past the old count is read as the last one.
            if (t)
                t = nearest[old_levels[std::min<int>(t, old_n - 1)]];
        }
    }
    char own[LAYER_NAME_MAX];
    copy_name(own, l.tone_set, sizeof own);
    layer_load_tone_set(a, own);
}

// Adds layers on top of the existing ones and returns how many were added, which is fewer than
// asked for when LAYER_MAX is reached. Existing combinations get tone 0 in the new layers and so
// keep their look.
int layer_append(int count, const LayerRecord *records)
{
    Document &d = cur_doc;
    int old = std::max<int>(d.layer_count, 0);
    count = std::min(count, int(LAYER_MAX) - old);
    if (count <= 0 || !records)
        return 0;
    int total = old + count;
    auto *layers = static_cast<LayerRecord *>(realloc(d.layers, size_t(total + 1) * sizeof(LayerRecord)));
    if (!layers)
        mem_fatal_error("realloc", long((total + 1) * sizeof(LayerRecord)));
    d.layers = layers;
    memset(&layers[total], 0, sizeof(LayerRecord));
    for (int i = 0; i < count; i++) {
        layers[old + i] = records[i];
        sanitise(layers[old + i]);
    }
    // Room for as many rows as the index format can name, because append_row writes new rows
    // without growing the table.
    size_t rows = seg_format_current ? seg_format_current->max_colors : size_t(std::max(d.colours, 1));
    rows = std::max(rows, size_t(std::max(d.colours, 0)));
    auto *table = static_cast<uint8_t *>(realloc_m(d.combo_table, rows * size_t(total)));
    if (old == 0) {
        memset(table, 0, rows * size_t(total));
    } else {
        // Rows move from the last to the first so that no row is overwritten before it moves.
        for (size_t k = size_t(std::max(d.colours, 0)); k-- > 0;) {
            // Going from 2 to 3 layers, row 3 moves from byte 6 to byte 9. The bytes of the new
            // layers are then cleared.
            memmove(table + k * size_t(total), table + k * size_t(old), size_t(old));
            memset(table + k * size_t(total) + size_t(old), 0, size_t(count));
        }
    }
    d.combo_table = table;
    // Set before the loop below, since building the tables skips layers at or past the count.
    d.layer_count = int16_t(total);
    for (int i = old; i < total; i++)
        rebuild_layer(i);
    if (!layer_hash.slots)
        layer_hash_resize(0);
    // The rows are longer now, so each has a new hash value and the old slots are worthless.
    hash_rebuild();
    // Colourways of a layered design hold one colour per layer, so each gets the new layers'
    // colours as well.
    if (d.colourway_count > 0) {
        std::vector<PaletteEntry> e(static_cast<size_t>(count));
        for (int i = 0; i < count; i++)
            e[size_t(i)] = PaletteEntry{0, layers[old + i].r, layers[old + i].g, layers[old + i].b};
        cw_add_colors_to_all(count, e.data());
    }
    palwin_proc(5);
    return count;
}

void layer_refresh_all()
{
    Document &d = cur_doc;
    if (!d.layers)
        return;
    for (int i = 0; i < layer_count(); i++) {
        // The record is brought into range before the tables are built from it.
        sanitise(d.layers[i]);
        rebuild_layer(i);
    }
    layer_hash_resize(1);
    layer_sel.count = 1;
    layer_sel.last_selected = 1;
}

void layer_mark_tone(int layer, int tone, int how)
{
    SelectionRecord *s = cur_doc.selection;
    if (!s || layer < 0 || layer >= LAYER_MAX || tone < 0 || tone > 255)
        return;
    // Tone marks start at byte 2, since byte 1 holds the layer's summary state set by
    // layer_build_hidden_mask. Only bit 0 is the mark: how 0 clears it, 1 sets it, 7 flips it, and
    // other values do nothing.
    uint8_t &m = s->layer_marks[layer][2 + tone];
    if (how == 0)
        m &= uint8_t(~1u);
    else if (how == 1)
        m |= 1;
    else if (how == 7)
        m ^= 1;
}

int layer_toggle_combo_tone(int index)
{
    const Document &d = cur_doc;
    if (!d.combo_table || index < 0 || index >= d.colours)
        return 0;
    const uint8_t *row = combo_row(index);
    int inked = -1, count = 0;
    // Layer 0, the fabric, is under every combination and does not count as inked here.
    for (int i = 1; i < layer_count(); i++)
        if (row[i])
            inked = i, count++;
    // With no ink or several inks it is not clear which layer's tone is meant, so nothing changes
    // and 0 is returned.
    if (count != 1)
        return 0;
    layer_mark_tone(inked, row[inked], 7);
    palwin_proc(5);
    return 1;
}

// Counts the selected layers and notes the highest one. With none selected, last_selected keeps
// its earlier value.
void layer_count_selected()
{
    layer_sel.count = 0;
    for (int i = 0; i < LAYER_MAX; i++) {
        if (i < layer_count() && layer_sel.selected[i]) {
            layer_sel.count++;
            layer_sel.last_selected = i;
        }
        layer_sel.paint_level[i] = layer_brush_level;
    }
}

uint32_t layer_combo_hash(const uint8_t *row) { return hash_of(row, layer_count(), layer_hash.size); }

void layer_hash_insert(int index)
{
    const Document &d = cur_doc;
    if (!layer_hash.slots || !d.combo_table || index < 0 || index >= d.colours)
        return;
    int found = find_in(d.combo_table, d.layer_count, combo_row(index), uint32_t(d.colours));
    // A row already entered under some index keeps that index, and a full table leaves the row
    // out.
    int slot = found >= 0 ? -1 : free_slot(found);
    if (slot >= 0)
        layer_hash.slots[slot] = slot_value(combo_row(index), d.layer_count, uint32_t(index));
}

// Returns the palette index, or a negative result that free_slot turns into the place for a new
// entry. That place holds only until the hash next changes.
int layer_find_combo(const uint8_t *row)
{
    if (!cur_doc.combo_table)
        return LAYER_HASH_FULL;
    return find_in(cur_doc.combo_table, cur_doc.layer_count, row, uint32_t(std::max(cur_doc.colours, 0)));
}

// Adds the row under the caller's own counter, leaving cur_doc.colours and the palette colour
// untouched. It fails at the format's limit and does not widen it.
int layer_add_combo(const uint8_t *row, int *count)
{
    Document &d = cur_doc;
    if (!d.combo_table || !count)
        return LAYER_ADD_FAILED;
    // The limit covers both counts, so rows added earlier through the caller's counter are found
    // even when they lie past cur_doc.colours.
    int found = find_in(d.combo_table, d.layer_count, row, uint32_t(std::max({d.colours, *count, 0})));
    if (found >= 0)
        return found;
    const SegmentFormat *f = seg_format_current;
    if (!count || *count < 0 || !f || uint32_t(*count) >= f->max_colors || free_slot(found) < 0)
        return LAYER_ADD_FAILED;
    int index = *count;
    memcpy(d.combo_table + size_t(index) * size_t(d.layer_count), row, size_t(d.layer_count));
    layer_hash.slots[free_slot(found)] = slot_value(row, d.layer_count, uint32_t(index));
    ++*count;
    return index;
}

// Finds or adds a combination with a given palette colour. A full format is widened, but tones are
// never reduced here: at the palette's capacity it fails, which leaves indices held by the caller
// valid.
int layer_add_combo_rgb(const uint8_t *row, int r, int g, int b)
{
    Document &d = cur_doc;
    int found = layer_find_combo(row);
    if (found >= 0)
        return found;
    if (widen_for_one() != 0)
        return LAYER_ADD_FAILED;
    // Looked up again because the hash size depends on the index width, so the free slot found
    // before widening may no longer fit.
    found = layer_find_combo(row);
    if (found >= 0)
        return found;
    int index = append_row(row, found);
    if (index < 0)
        return index;
    // A negative red alone means that no colour was given; it is then mixed from the row.
    if (r < 0)
        layer_mix_combo_rgb(row, layer_sel.all, &r, &g, &b);
    PaletteEntry &p = d.palette[index];
    p.r = uint8_t(std::clamp(r, 0, 255));
    p.g = uint8_t(std::clamp(g, 0, 255));
    p.b = uint8_t(std::clamp(b, 0, 255));
    if (d.display_table)
        d.display_table[index] = uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
    return index;
}

// Like layer_add_combo_rgb, but a palette at full capacity is compacted to make room. Compaction
// renumbers the colours, so callers must not go on using indices they obtained before the call.
int layer_find_or_add_combo(const uint8_t *row)
{
    Document &d = cur_doc;
    int found = layer_find_combo(row);
    if (found >= 0)
        return found;
    const SegmentFormat *f = seg_format_current;
    if (!f || !d.combo_table)
        return LAYER_ADD_FAILED;
    if (uint32_t(d.colours) >= f->max_colors) {
        if (f->max_colors >= PAL_CAPACITY) {
            if (in_compaction)
                return LAYER_ADD_FAILED;
            // A limit of 0 is never above the colour count, so compaction runs in any case.
            layer_ensure_capacity(0);
            if (uint32_t(d.colours) >= PAL_CAPACITY)
                return LAYER_ADD_FAILED;
        } else if (widen_for_one() != 0) {
            return LAYER_ADD_FAILED;
        }
        // Widening or compaction can change both the slots and the numbering, so the earlier
        // lookup no longer counts.
        found = layer_find_combo(row);
        if (found >= 0)
            return found;
    }
    int n = d.layer_count;
    int index = append_row(row, found);
    if (index < 0)
        return index;
    int r, g, b;
    layer_mix_combo_rgb(row, layer_sel.all, &r, &g, &b);
    PaletteEntry &p = d.palette[index];
    p.r = uint8_t(r);
    p.g = uint8_t(g);
    p.b = uint8_t(b);
    // The new colour joins the selection unless an excluded layer has ink in it. The empty
    // combination stays out when the fabric is excluded.
    if (d.selection && d.selection->selection) {
        uint8_t flag;
        if (layer_sel.excluded[0] && is_empty_row(row, n)) {
            flag = 0;
        } else {
            flag = 1;
            for (int i = 0; i < n; i++)
                if (layer_sel.excluded[i] && row[i])
                    flag = 0;
        }
        d.selection->selection[index] = flag;
    }
    lut_build_entries(index, 1);
    if (d.marker_variant)
        lut_build_marker_half(index, 1);
    return index;
}

int layer_empty_combo(int fabric)
{
    uint8_t row[LAYER_MAX] = {};
    row[0] = fabric ? 1 : 0;
    return layer_find_or_add_combo(row);
}

// Selected layers take the tone nearest to their paint level and the others stay at 0. The
// combination is added if it is new.
int layer_current_combo()
{
    uint8_t row[LAYER_MAX] = {};
    for (int i = 0; i < layer_count(); i++)
        if (layer_sel.selected[i])
            row[i] = layer_tone_index[i][layer_sel.paint_level[i]];
    return layer_find_or_add_combo(row);
}

// Makes a hash that fits the current index width. When the size stays the same nothing happens,
// not even a refill. With rehash 0 a new table is left empty and the caller has to fill it.
void layer_hash_resize(int rehash)
{
    const SegmentFormat *f = seg_format_current;
    uint32_t size = layer_hash_size_for_bits(f ? f->bits : cur_doc.index_bits);
    if (!size || size == layer_hash.size)
        return;
    layer_hash_free();
    layer_hash.slots = static_cast<uint32_t *>(calloc_m(size, sizeof(uint32_t)));
    layer_hash.size = size;
    if (rehash && cur_doc.combo_table)
        for (int i = 0; i < cur_doc.colours; i++)
            layer_hash_insert(i);
}

void layer_register_segment_combos(int row, int column)
{
    Document &d = cur_doc;
    if (!d.rows || row < 0 || row >= d.height || column < 0 || column >= d.segs_per_row || !layer_hash.slots)
        return;
    RowSegment s = seg_at(row, column);
    // A segment can carry its own format byte, with the index width above the low three bits and
    // the variant in bit 0. Without a usable one, the current format applies.
    const SegmentFormat *f = s.format ? seg_format(*s.format >> 3, *s.format & 1) : nullptr;
    if (!f)
        f = seg_format_current;
    uint32_t px[SEG_PIXELS];
    int w = d.seg_widths[column];
    if (seg_decode_any(*s.data, *s.size_word & SEG_SIZE_MASK, w, f->bits, px) != 0)
        return;
    uint32_t last = UINT32_MAX;
    for (int i = 0; i < w; i++) {
        uint32_t idx = px[i] & f->index_mask;
        // Runs of one index are handled once, and indices outside the palette are ignored.
        if (idx == last || idx >= uint32_t(d.colours))
            continue;
        last = idx;
        // The flag remembers across calls that a colour was entered, so a colour used in many
        // segments is hashed once. Compaction clears the flags.
        if (!d.palette[idx].flag) {
            layer_hash_insert(int(idx));
            d.palette[idx].flag = 1;
        }
    }
}

// Returns 0 when the colours are below limit and nothing changed. A return of 1 means that the
// palette was compacted, or that this was tried, and indices held by the caller may be stale.
int layer_ensure_capacity(uint32_t limit)
{
    Document &d = cur_doc;
    if (uint32_t(std::max(d.colours, 0)) < limit)
        return 0;
    layer_compact_palette(0);
    // Dropping unused colours is often enough; tones are given up only when the count still
    // reaches the threshold.
    if (uint32_t(d.colours) >= layer_reduce_threshold) {
        int m = 0;
        for (int i = 1; i < layer_count(); i++)
            m = std::max(m, int(d.layers[i].tones));
        if (m <= 2) {
            // Nothing is left to halve: the design holds as many colours as it can.
            file_error_box(msg_text(247));
            return 1;
        }
        // The layers with the most tones lose half of them together: 256, 256 and 64 become 128,
        // 128 and 64. Layer 0, the fabric, is left out.
        for (int i = 1; i < layer_count(); i++)
            if (d.layers[i].tones == m)
                layer_requantise(i, m / 2);
        palwin_proc(5);
        // Halving makes combinations equal, and this second run merges them.
        layer_compact_palette(0);
        for (int i = 0; i < layer_count(); i++) {
            sanitise(d.layers[i]);
            rebuild_layer(i);
        }
        layer_hash_resize(1);
        if (d.marker_variant && d.selection && d.selection->selection && seg_format_current) {
            uint32_t half = seg_format_current->max_colors;
            uint8_t v = d.marker_variant == 2 && paint_mode_current() != 12;
            memset(d.selection->selection + half, v, half);
        }
        if (d.image_mode != MODE_CMY)
            layer_build_hidden_mask();
    }
    return 1;
}

// Renumbers the palette to the combinations in use, in order of first appearance, and merges equal
// ones. Pixels 7, 2, 7, 5 become 0, 1, 0, 2, or 0, 1, 0, 0 if rows 5 and 7 hold the same tones. A
// positive rows limits the scan to rows already loaded.
void layer_compact_palette(int rows)
{
    Document &d = cur_doc;
    int n = d.layer_count;
    if (n <= 0 || !d.combo_table || !d.rows || d.colours <= 0 || !layer_hash.slots)
        return;
    // Raised only after the early returns, so that each rise is matched by the fall at the end.
    in_compaction++;
    line_set_mode(LINE_FLUSH);
    int old_count = d.colours;
    int scan = rows > 0 ? std::min(rows, d.height) : d.height;
    // UINT32_MAX marks an old index that has not been met yet.
    std::vector<uint32_t> remap(size_t(old_count), UINT32_MAX);
    // Two rows more than the old count, for the empty and the fabric combinations added after the
    // scan. The old table stays in place meanwhile, because the scan reads its rows.
    auto *table = static_cast<uint8_t *>(calloc_m(size_t(old_count) + 2, size_t(n)));
    std::vector<PaletteEntry> pal;
    pal.reserve(size_t(old_count) + 2);
    memset(layer_hash.slots, 0, size_t(layer_hash.size) * sizeof(uint32_t));
    const char *title = msg_text(290);
    uint32_t px[SEG_PIXELS];
    uint32_t count = 0;
    auto enter = [&](const uint8_t *row, PaletteEntry colour) -> uint32_t {
        // Searches the new table through the emptied hash, so old combinations with equal tones
        // end at one new index.
        int found = find_in(table, n, row, count);
        if (found >= 0)
            return uint32_t(found);
        int slot = free_slot(found);
        if (slot < 0)
            return UINT32_MAX;
        memcpy(table + size_t(count) * size_t(n), row, size_t(n));
        layer_hash.slots[slot] = slot_value(row, n, count);
        pal.push_back(colour);
        return count++;
    };
    ui_progress(title, -scan);
    for (int r = 0; r < scan; r++) {
        for (int c = 0; c < d.segs_per_row; c++) {
            RowSegment s = seg_at(r, c);
            const SegmentFormat *f = s.format ? seg_format(*s.format >> 3, *s.format & 1) : nullptr;
            if (!f)
                f = seg_format_current;
            int w = d.seg_widths[c];
            seg_decode_any(*s.data, *s.size_word & SEG_SIZE_MASK, w, f->bits, px);
            uint32_t last = UINT32_MAX;
            for (int i = 0; i < w; i++) {
                uint32_t idx = px[i] & f->index_mask;
                if (idx == last || idx >= uint32_t(old_count) || remap[idx] != UINT32_MAX)
                    continue;
                last = idx;
                remap[idx] = enter(combo_row(int(idx)), d.palette[idx]);
            }
        }
        ui_progress_step(r);
    }
    ui_progress_end();
    // The empty and the fabric combinations stay present while the format can hold them.
    uint32_t empty_index = UINT32_MAX;
    for (int fabric = 0; fabric < 2; fabric++) {
        // Stops when one more colour would need an index format that does not exist.
        int bits = seg_bits_for_colors(count + 1);
        if (count >= PAL_CAPACITY || !seg_format(bits, d.marker_variant))
            break;
        uint8_t row[LAYER_MAX] = {};
        row[0] = uint8_t(fabric);
        int r, g, b;
        layer_mix_combo_rgb(row, layer_sel.all, &r, &g, &b);
        uint32_t k = enter(row, PaletteEntry{0, uint8_t(r), uint8_t(g), uint8_t(b)});
        if (!fabric)
            empty_index = k;
    }
    // Indices of rows not scanned and damaged pixels become the empty combination.
    for (uint32_t &m : remap)
        if (m == UINT32_MAX)
            m = empty_index == UINT32_MAX ? 0 : empty_index;
    // Needs the old table together with the remapping, so it comes before the old table is freed.
    kern_win_remap_codes(d.combo_table, remap.data(), &count);
    free_m(d.combo_table);
    d.combo_table = table;
    for (uint32_t k = 0; k < count; k++) {
        d.palette[k].r = pal[k].r;
        d.palette[k].g = pal[k].g;
        d.palette[k].b = pal[k].b;
        d.palette[k].flag = 0;
    }
    // Rewrites the stored pixels with the new indices, before the colour count is changed to the
    // new one.
    doc_recode_segments(int(count), remap.data(), 0);
    d.colours = int(count);
    // Entered anew from the final table and count.
    hash_rebuild();
    layer_build_hidden_mask();
    lut_update(0xB0);
    // The stored indices changed: the view samples the design again.
    view_refresh(0);
    d.state = DOC_MODIFIED;
    undo_close_step();
    // The undo steps belong to the old numbering, so they cannot be kept.
    undo_clear_all();
    in_compaction--;
}

// Sets the selection flag of each palette colour from the marked tones and the included layers. It
// must run again after a renumbering, since the flags are stored by palette index.
void layer_build_hidden_mask()
{
    Document &d = cur_doc;
    if (!d.selection || !d.selection->selection || !d.combo_table)
        return;
    int n = layer_count();
    uint8_t *flags = d.selection->selection;
    bool any_state = false, any_included = false;
    for (int a = 0; a < n; a++) {
        uint8_t *marks = d.selection->layer_marks[a];
        int tones = tone_count(d.layers[a]);
        uint8_t state = 0;
        // Neighbouring marks that differ mean that part of the tones is marked, state 2. If none
        // differ, the last mark speaks for the whole layer: state 1 when set, 0 when not. Marks 0,
        // 1, 1 give 2.
        for (int t = 0; t + 1 < tones; t++)
            if ((marks[2 + t] ^ marks[3 + t]) & 1)
                state = 2;
        if (!state && (marks[2 + tones - 1] & 1))
            state = 1;
        marks[1] = state;
        any_state |= state != 0;
        any_included |= layer_sel.excluded[a] == 0;
    }
    memset(flags, 0, size_t(std::max(d.colours, 0)));
    for (int k = 0; k < d.colours; k++) {
        const uint8_t *row = combo_row(k);
        bool empty = is_empty_row(row, n);
        uint8_t flag = 0;
        if (any_state) {
            // The empty combination has no ink to match, so it follows the mark of the fabric's
            // tone 0.
            if ((d.selection->layer_marks[0][2] & 1) && empty)
                flag = 1;
            for (int a = 0; a < n && !flag; a++)
                if (d.selection->layer_marks[a][1] && row[a] && (d.selection->layer_marks[a][2 + row[a]] & 1))
                    flag = 1;
        }
        if (any_included && !flag && !(empty && layer_sel.excluded[0])) {
            bool inked_excluded = false;
            // Starts at 1: an excluded fabric does not rule out a colour that has ink in other
            // layers.
            for (int a = 1; a < n; a++)
                if (layer_sel.excluded[a] && row[a])
                    inked_excluded = true;
            if (!inked_excluded)
                flag = 1;
        }
        flags[k] = flag;
    }
}

// Brings the colour count down to the threshold during an import by halving tones. t is the tone
// count tried next and is kept by the caller between rows. Returns -1 when it has come down to 4
// and the colours are still too many.
int layer_reduce_tones(int *t, int rows_done)
{
    Document &d = cur_doc;
    while (uint32_t(d.colours) > layer_reduce_threshold) {
        bool any = false;
        while (!any) {
            if (*t <= 4)
                return -1;
            // Starting from 256, layers with exactly 256 tones go to 128. If that is not enough,
            // the next round finds none with 256, lowers t to 128 and takes those to 64.
            for (int i = 1; i < d.layer_count; i++)
                if (d.layers[i].tones == *t) {
                    layer_requantise(i, *t / 2);
                    any = true;
                }
            if (!any)
                *t /= 2;
        }
        palwin_proc(5);
        // rows_done is the number of the last stored row, so one more gives the count of rows to
        // scan.
        layer_compact_palette(rows_done + 1);
        doc_set_mode(MODE_LAYERS);
    }
    return 0;
}
