// Separation records, their selection files and the layer build. The preview build sets
// the design's layers, combination table, hash and per-layer tables aside, builds the
// records' layers only to mix the palette's display colours, and puts everything back.
#include "varonte/printing/ui/sep.h"
#include "libs/base/prru_records.h"
#include "libs/base/sys.h"
#include "libs/colour/screen.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "varonte/document/mem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

// Keeps one working selection in shared arrays and moves it between the records through their
// selection files. sep_state_alloc must size the arrays for the palette first; saving writes them
// to a record's file, and loading replaces them from one. The layer and group builds load the
// records in turn, so they first save the current record and reload it at the end. The layer build
// turns densities into tone numbers, one row of layer bytes per colour, from which the palette is
// mixed again. sep_refresh hands the arrays to the lookup table for display.
std::vector<uint8_t> sep_selected;
std::vector<uint8_t> sep_marks;
std::vector<SepItem> sep_items;
std::vector<uint8_t> sep_density;
std::vector<uint16_t> sep_preview;
std::vector<uint8_t> sep_grey;
int sep_colours;

SeparationRecord sep_records[SEP_MAX_RECORDS];
int sep_record_count;
int sep_current;
int sep_group_mode;
int sep_full_preview;

// Gives the per-colour arrays one entry per colour, a negative count meaning none. sep_items
// starts empty because its entries carry their own colour index and do not line up with the other
// arrays.
void sep_state_alloc(int colours)
{
    sep_colours = std::max(colours, 0);
    size_t n = size_t(sep_colours);
    sep_selected.assign(n, 0);
    sep_marks.assign(n, 0);
    sep_items.clear();
    sep_density.assign(n, 0);
    sep_preview.assign(n, 0xFFFF);
    sep_grey.assign(n, 255);
}

void sep_state_free()
{
    sep_selected = {};
    sep_marks = {};
    sep_items = {};
    sep_density = {};
    sep_preview = {};
    sep_grey = {};
    sep_colours = 0;
}

// The weights add up to slightly more than 1, so truncation still returns a grey unchanged: white
// gives 255.0007 and so 255, where a sum just under 1 would give 254.
int sep_luma(int r, int g, int b) { return int(0.299001 * r + 0.586601 * g + 0.114401 * b); }

// Builds a "#N" spec and lets the layer parser fill the record's tone values; the parser's second
// table is not needed here and is dropped.
void sep_record_set_tones(SeparationRecord *r, int tones)
{
    r->tone_count = tones;
    char spec[16];
    snprintf(spec, sizeof spec, "#%d", tones);
    uint8_t levels[256];
    layer_parse_tone_spec(spec, r->tone_values, levels);
}

namespace {

bool temp_names(SeparationRecord *r)
{
    const char *kinds[3] = {"dqsel", "dqcurve", "dqdens"};
    char *names[3] = {r->sel_file, r->curve_file, r->dens_file};
    for (int i = 0; i < 3; i++) {
        std::string n = sys_temp_name(kinds[i]);
        // A name that would not fit with its terminator is refused, since a cut-off name would
        // point at a different file.
        if (n.empty() || n.size() >= sizeof r->sel_file)
            return false;
        snprintf(names[i], sizeof r->sel_file, "%s", n.c_str());
    }
    return true;
}

void remove_files(const SeparationRecord &r)
{
    // An empty name means no file was assigned and is skipped.
    for (const char *f : {r.sel_file, r.curve_file, r.dens_file})
        if (f[0])
            unlink(f);
}

// Succeeds only if reading, writing and the final close all did. The close counts because buffered
// bytes may not reach the disk until then.
bool copy_file(const char *from, const char *to)
{
    FILE *in = fopen(from, "rb");
    if (!in)
        return false;
    FILE *out = fopen(to, "wb");
    bool ok = out != nullptr;
    char buf[65536];
    for (size_t n; ok && (n = fread(buf, 1, sizeof buf, in)) > 0;)
        ok = fwrite(buf, 1, n, out) == n;
    ok = !ferror(in) && ok;
    fclose(in);
    if (out && fclose(out) != 0)
        ok = false;
    return ok;
}

} // namespace

// Fills the slot just past the last record and raises the count only once the file names exist, so
// a failure leaves the list as it was. Returns the new index, or -1 when the list is full or
// naming fails.
int sep_record_new(int tones)
{
    if (sep_record_count >= SEP_MAX_RECORDS)
        return -1;
    SeparationRecord &r = sep_records[sep_record_count];
    r = SeparationRecord{};
    // The identity map sends each density to itself until another map is set or loaded.
    for (int i = 0; i < 256; i++)
        r.tone_map[i] = uint8_t(i);
    sep_record_set_tones(&r, tones);
    if (!temp_names(&r)) {
        remove_files(r);
        return -1;
    }
    return sep_record_count++;
}

int sep_record_duplicate(int from)
{
    if (from < 0 || from >= sep_record_count || sep_record_count >= SEP_MAX_RECORDS)
        return -1;
    SeparationRecord &r = sep_records[sep_record_count];
    r = sep_records[from];
    r.user_color = 0;
    r.dens_valid = 0;
    r.mode = 0;
    if (!temp_names(&r)) {
        remove_files(r);
        return -1;
    }
    // The copy needs its own selection file, as deleting either record unlinks the files it names.
    // If the source was never saved or copying fails, the duplicate still exists but loads as an
    // empty selection.
    r.saved = sep_records[from].saved && copy_file(sep_records[from].sel_file, r.sel_file);
    return sep_record_count++;
}

int sep_record_delete(int index)
{
    // The last remaining record cannot be deleted, which keeps sep_current at 0 or above after the
    // clamp below.
    if (sep_record_count <= 1 || index < 0 || index >= sep_record_count)
        return 0;
    remove_files(sep_records[index]);
    // Closes the gap by moving later records down one place, so their indices drop by one. The
    // shared selection arrays are not reloaded here.
    std::copy(sep_records + index + 1, sep_records + sep_record_count, sep_records + index);
    sep_record_count--;
    sep_current = std::min(sep_current, sep_record_count - 1);
    return 1;
}

void sep_records_free()
{
    for (int i = 0; i < sep_record_count; i++)
        remove_files(sep_records[i]);
    sep_record_count = 0;
    sep_current = 0;
}

// Writes the shared arrays, whichever record they came from, to this record's file: colour count,
// one selection byte per colour, item count, items, one density byte per colour, then the 256-byte
// tone map. sep_record_load must read the same order and sizes.
int sep_record_save(int index)
{
    if (index < 0 || index >= sep_record_count)
        return 0;
    SeparationRecord &r = sep_records[index];
    // Cleared before the file is opened for writing, which truncates it, so a failed save is not
    // later read back as a valid one.
    r.saved = 0;
    FILE *f = fopen(r.sel_file, "wb");
    if (!f)
        return 0;
    int32_t colours = sep_colours, n = int32_t(sep_items.size());
    size_t c = size_t(sep_colours);
    // Guarantees at least one density byte per colour, because exactly that many are written
    // below.
    sep_density.resize(std::max(c, sep_items.size()));
    bool ok = fwrite(&colours, 4, 1, f) == 1 && fwrite(sep_selected.data(), 1, c, f) == c &&
              fwrite(&n, 4, 1, f) == 1 && (!n || fwrite(sep_items.data(), sizeof(SepItem), size_t(n), f) == size_t(n)) &&
              fwrite(sep_density.data(), 1, c, f) == c && fwrite(r.tone_map, 1, 256, f) == 256;
    if (fclose(f) != 0)
        ok = false;
    r.saved = ok;
    return ok;
}

// Reads into local buffers and replaces the shared arrays only after the whole file has passed its
// checks. A bad index returns 0 and leaves them alone; an unsaved record or unusable file returns
// 0 with the selection emptied.
int sep_record_load(int index)
{
    if (index < 0 || index >= sep_record_count)
        return 0;
    SeparationRecord &r = sep_records[index];
    const size_t c = size_t(sep_colours);
    std::vector<uint8_t> selected(c), density(c);
    std::vector<SepItem> items;
    uint8_t map[256];
    bool ok = false;
    if (r.saved) {
        if (FILE *f = fopen(r.sel_file, "rb")) {
            int32_t colours = -1, n = -1;
            // A file written for another palette size is rejected, since its bytes would belong to
            // different colours. The item count is checked before it sizes the buffer.
            ok = fread(&colours, 4, 1, f) == 1 && colours == sep_colours && fread(selected.data(), 1, c, f) == c &&
                 fread(&n, 4, 1, f) == 1 && n >= 0 && size_t(n) <= c;
            if (ok) {
                items.resize(size_t(n));
                ok = (!n || fread(items.data(), sizeof(SepItem), size_t(n), f) == size_t(n)) && fread(density.data(), 1, c, f) == c &&
                     fread(map, 1, 256, f) == 256;
            }
            // Later code uses the index to address per-colour arrays and the value as a density,
            // so one entry out of range rejects the file.
            for (size_t k = 0; ok && k < items.size(); k++)
                ok = items[k].index >= 0 && items[k].index < sep_colours && items[k].value >= 0 && items[k].value <= 255;
            fclose(f);
        }
    }
    if (!ok) {
        // Nothing of another record's selection may carry over into this one.
        r.saved = 0;
        sep_selected.assign(c, 0);
        sep_items.clear();
        sep_density.assign(c, 0);
        return 0;
    }
    sep_selected = std::move(selected);
    sep_items = std::move(items);
    sep_density = std::move(density);
    memcpy(r.tone_map, map, 256);
    return 1;
}

// Rebuilds the items in palette order with darkness as the value: black gets 255, white 0, and
// pure red 255 - 76 = 179. Selected white colours stay in the list with value 0.
void sep_items_from_selection()
{
    const Document &d = cur_doc;
    sep_items.clear();
    for (int i = 0; i < sep_colours && i < d.colours; i++)
        if (sep_selected[size_t(i)]) {
            const PaletteEntry &p = d.palette[i];
            sep_items.push_back({i, 255 - sep_luma(p.r, p.g, p.b)});
        }
    sep_density.resize(std::max(sep_density.size(), sep_items.size()));
}

int sep_compare_value(const void *a, const void *b)
{
    int x = static_cast<const SepItem *>(a)->value, y = static_cast<const SepItem *>(b)->value;
    // Gives -1, 0 or 1 by comparison, which cannot overflow as a subtraction could.
    return (x > y) - (x < y);
}

// k is a position in sep_items, not a colour index. The density curve is used while it is valid
// and long enough, otherwise the item's own value; the clamp lets callers index 256-entry tables
// with the result.
int sep_item_density(const SeparationRecord &r, int k)
{
    int v = r.dens_valid && size_t(k) < sep_density.size() ? sep_density[size_t(k)] : sep_items[size_t(k)].value;
    return std::clamp(v, 0, 255);
}

namespace {

// The design's layer state that a preview build sets aside.
struct LayerSet {
    LayerRecord *layers;
    int16_t layer_count;
    uint8_t *combo_table;
    ComboHash hash;
    std::unique_ptr<uint8_t[]> tables;
    std::vector<PaletteEntry> palette;
};

// Must cover the same four tables that tables_copy walks, or the copy runs past the buffer.
constexpr size_t TABLE_BYTES =
    sizeof layer_tone_index + sizeof layer_tone_position + sizeof layer_tone_fraction + sizeof layer_ramp;

// Saving and restoring share one list, so both directions use the same order and offsets.
void tables_copy(uint8_t *to, bool save)
{
    struct {
        void *p;
        size_t n;
    } parts[] = {{layer_tone_index, sizeof layer_tone_index},
                 {layer_tone_position, sizeof layer_tone_position},
                 {layer_tone_fraction, sizeof layer_tone_fraction},
                 {layer_ramp, sizeof layer_ramp}};
    for (auto &p : parts) {
        if (save)
            memcpy(to, p.p, p.n);
        else
            memcpy(p.p, to, p.n);
        to += p.n;
    }
}

// Copies the state out and then clears the document's pointers, so until put_back the design's
// blocks can be reached only through the returned set. The palette is copied too because
// mix_palette writes into it.
LayerSet set_aside()
{
    Document &d = cur_doc;
    LayerSet s{d.layers, d.layer_count, d.combo_table, layer_hash, std::make_unique<uint8_t[]>(TABLE_BYTES), {}};
    tables_copy(s.tables.get(), true);
    s.palette.assign(d.palette, d.palette + std::max(d.colours, 0));
    d.layers = nullptr;
    d.layer_count = 0;
    d.combo_table = nullptr;
    layer_hash = ComboHash{nullptr, 0};
    return s;
}

void put_back(LayerSet &s)
{
    Document &d = cur_doc;
    // The preview's own layers and hash are released before the design's pointers return; in the
    // other order these calls would act on the design's data.
    layer_free_all();
    layer_hash_free();
    d.layers = s.layers;
    d.layer_count = s.layer_count;
    d.combo_table = s.combo_table;
    layer_hash = s.hash;
    tables_copy(s.tables.get(), false);
    std::copy(s.palette.begin(), s.palette.end(), d.palette);
}

// Layers 1..n and every colour's combination from the records' selection files.
void fill_layers(uint8_t *combos, int colours)
{
    // A row holds one byte per layer, with layer 0 in front of the records' layers. With 3 records
    // the stride is 4, so colour 5 in layer 2 is byte 5 * 4 + 2 = 22. Only non-background bytes
    // are written here, so the caller must pass a zeroed table.
    const int n = sep_record_count, stride = n + 1;
    for (int r = 0; r < n; r++) {
        const SeparationRecord &rec = sep_records[r];
        const int layer = r + 1;
        // Overwrites the shared arrays. If the load fails the selection is empty and the layer
        // stays at 0 for all colours.
        sep_record_load(r);
        // With two tones and no density curve, being selected is enough for full tone, however
        // light the colour is.
        if (rec.tone_count == 2 && !rec.dens_valid) {
            layer_set_tone_count(layer, 2);
            for (int i = 0; i < colours; i++)
                combos[size_t(i) * size_t(stride) + size_t(layer)] = sep_selected[size_t(i)] ? 1 : 0;
        } else {
            layer_set_tone_count(layer, std::clamp(rec.tone_count, 2, 256));
            if (rec.dens_valid) {
                // Sorted with their densities, so equal densities meet equal tones.
                std::vector<std::pair<SepItem, uint8_t>> v;
                for (size_t k = 0; k < sep_items.size(); k++)
                    v.push_back({sep_items[k], uint8_t(sep_item_density(rec, int(k)))});
                std::stable_sort(v.begin(), v.end(), [](auto &a, auto &b) { return a.first.value < b.first.value; });
                for (size_t k = 0; k < v.size(); k++) {
                    sep_items[k] = v[k].first;
                    sep_density[k] = v[k].second;
                }
            }
            for (size_t k = 0; k < sep_items.size(); k++) {
                int i = sep_items[k].index;
                if (i < 0 || i >= colours)
                    continue;
                int d = sep_item_density(rec, int(k));
                // The density goes through the record's tone map first and then through the
                // layer's table, which gives the tone number to store.
                combos[size_t(i) * size_t(stride) + size_t(layer)] = layer_tone_index[layer][rec.tone_map[d]];
            }
        }
        layer_set_rgb(layer, rec.color);
    }
}

// Rows are d.layer_count bytes wide here, so the table must have been laid out with the same count
// that was given to layer_init. Only r, g and b of the palette entries change.
void mix_palette(const uint8_t *combos, int colours)
{
    Document &d = cur_doc;
    uint8_t all[LAYER_MAX];
    memset(all, 1, sizeof all);
    for (int l = 0; l < d.layer_count; l++)
        layer_build_tone_rgb(l, nullptr);
    for (int i = 0; i < colours; i++) {
        int r, g, b;
        layer_mix_combo_rgb(combos + size_t(i) * size_t(d.layer_count), all, &r, &g, &b);
        d.palette[i].r = uint8_t(r);
        d.palette[i].g = uint8_t(g);
        d.palette[i].b = uint8_t(b);
    }
}

} // namespace

// With keep set, the layers become the design's own; without it they exist just long enough to mix
// the preview colours. Returns 0 if there are no records, too many, or no palette.
int sep_build_layers(int keep)
{
    Document &d = cur_doc;
    // The smaller count is used because colours index both the palette and the selection arrays.
    const int colours = std::min(std::max(d.colours, 0), sep_colours);
    if (sep_record_count <= 0 || sep_record_count > SEP_MAX_RECORDS || !d.palette)
        return 0;
    // fill_layers reads the records from their files, so edits to the current one must be written
    // out first.
    sep_record_save(sep_current);
    const int current = sep_current;
    const int n = sep_record_count + 1;
    if (!keep) {
        LayerSet aside = set_aside();
        layer_init(n);
        auto *combos = static_cast<uint8_t *>(calloc_m(std::max(colours, 1), size_t(n)));
        fill_layers(combos, colours);
        mix_palette(combos, colours);
        // Has to run before put_back, while the palette still holds the mixed colours.
        lut_build_entries(0, colours);
        free_m(combos);
        put_back(aside);
        sep_record_load(current);
        return 1;
    }
    layer_init(n);
    layer_hash_free();
    if (pal_set_index_bits(0, 0) != 0 || !d.combo_table) {
        layer_free_all();
        return 0;
    }
    // Clears rows for the whole palette, so colours beyond the selection arrays get tone 0 in each
    // layer.
    memset(d.combo_table, 0, size_t(std::max(d.colours, 0)) * size_t(n));
    fill_layers(d.combo_table, colours);
    mix_palette(d.combo_table, colours);
    doc_set_mode(MODE_LAYERS);
    layer_hash_free();
    layer_hash_resize(1);
    layer_compact_palette(0);
    d.state |= DOC_MODIFIED;
    // fill_layers left the last record in the shared arrays.
    sep_record_load(current);
    return 1;
}

// Gives each palette colour a two-tone layer of its own behind background layer 0, which works
// only if the colour count plus one fits in LAYER_MAX.
int sep_layer_per_colour()
{
    Document &d = cur_doc;
    const int colours = std::max(d.colours, 0);
    if (!d.palette || colours + 1 > LAYER_MAX)
        return 0;
    std::vector<PaletteEntry> pal(d.palette, d.palette + colours);
    const int n = colours + 1;
    layer_init(n);
    layer_hash_free();
    for (int i = 0; i < colours; i++) {
        layer_set_tone_count(i + 1, 2);
        layer_set_rgb(i + 1, uint32_t(pal[size_t(i)].r) << 16 | uint32_t(pal[size_t(i)].g) << 8 | pal[size_t(i)].b);
    }
    doc_set_mode(MODE_LAYERS);
    if (pal_set_index_bits(0, 0) != 0 || !d.combo_table)
        return 0;
    memset(d.combo_table, 0, size_t(colours) * size_t(n));
    for (int i = 0; i < colours; i++)
        d.combo_table[size_t(i) * size_t(n) + size_t(i) + 1] = 1;
    mix_palette(d.combo_table, colours);
    layer_hash_free();
    layer_hash_resize(1);
    d.state |= DOC_MODIFIED;
    return 1;
}

// Stores each record's colour and list of selected colour indices in the document, which then owns
// the lists. The old groups are freed only after the new ones are complete.
int sep_build_groups()
{
    Document &d = cur_doc;
    auto *groups = static_cast<SeparationGroup *>(calloc(size_t(std::max(sep_record_count, 1)), sizeof(SeparationGroup)));
    if (!groups)
        return 0;
    sep_record_save(sep_current);
    for (int r = 0; r < sep_record_count; r++) {
        sep_record_load(r);
        SeparationGroup &g = groups[r];
        g.rgb = sep_records[r].color & 0xFFFFFF;
        std::vector<uint32_t> idx;
        for (int i = 0; i < sep_colours; i++)
            if (sep_selected[size_t(i)])
                idx.push_back(uint32_t(i));
        g.count = int32_t(idx.size());
        // At least one element is requested, so a null result means failure rather than an empty
        // list; that group is then stored with count 0.
        g.indices = static_cast<uint32_t *>(calloc(std::max<size_t>(idx.size(), 1), sizeof(uint32_t)));
        if (g.indices)
            std::copy(idx.begin(), idx.end(), g.indices);
        else
            g.count = 0;
    }
    for (int g = 0; g < d.sep_group_count && d.sep_groups; g++)
        free(d.sep_groups[g].indices);
    free(d.sep_groups);
    d.sep_groups = groups;
    d.sep_group_count = int16_t(sep_record_count);
    d.state |= DOC_MODIFIED;
    sep_record_load(sep_current);
    return 1;
}

// Full preview outside group mode remixes the palette through the layers; otherwise the arrays for
// the requested display are filled and handed to the lookup table.
void sep_refresh(uint32_t flags)
{
    if (sep_full_preview && !sep_group_mode) {
        sep_build_layers(0);
        lut_update(LUT_REDRAW);
        return;
    }
    const SeparationRecord &r = sep_records[std::clamp(sep_current, 0, SEP_MAX_RECORDS - 1)];
    if (flags == 0x6000000) {
        std::fill(sep_preview.begin(), sep_preview.end(), 0xFFFF);
        for (size_t k = 0; k < sep_items.size(); k++) {
            int i = sep_items[k].index;
            if (i >= 0 && size_t(i) < sep_preview.size())
                sep_preview[size_t(i)] = sep_group_mode ? 255 : r.tone_values[r.tone_map[sep_item_density(r, int(k))]];
        }
    } else if (flags == 0x7000000 && sep_group_mode) {
        for (int i = 0; i < sep_colours; i++)
            if (sep_selected[size_t(i)])
                sep_grey[size_t(i)] = 0;
    }
    // These point straight into the vectors, so they must be set again after sep_state_alloc
    // before the table is next updated.
    lut_grey_values = reinterpret_cast<const int16_t *>(sep_preview.data());
    lut_colour_bytes = sep_grey.data();
    lut_update(flags | 0x60);
}

// Compares the table with an even ramp in integer arithmetic: 5 levels must read 0, 63, 127, 191,
// 255. No screen, or a single level, counts as linear.
int sep_tone_is_linear(const ScreenRecord *screen)
{
    int levels = screen ? screen->levels : 0;
    if (levels <= 1)
        return 1;
    for (int k = 0; k < levels && k < 256; k++)
        if (screen->level_table[k] != k * 255 / (levels - 1))
            return 0;
    return 1;
}

int sep_nearest_tone(const ScreenRecord *screen, int v)
{
    // A level count of 0 is read as 256, and no screen gives index 0.
    int levels = screen ? std::min<int>(screen->levels ? screen->levels : 256, 256) : 0;
    int best = 0;
    for (int k = 1; k < levels; k++)
        if (std::abs(screen->level_values[k] - v) < std::abs(screen->level_values[best] - v))
            best = k;
    return best;
}

void sep_nearest_tone_table(const ScreenRecord *screen, uint8_t *table)
{
    for (int v = 0; v < 256; v++)
        table[v] = uint8_t(sep_nearest_tone(screen, v));
}
