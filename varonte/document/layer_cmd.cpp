// Layer commands: the operations on the layer records, the combination table
// and the colourways of a layered design. The dialogs and picking loops that
// feed them belong to the shell.
#include "varonte/document/layer_cmd.h"
#include "libs/base/msg.h"
#include "libs/base/sys.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include "varonte/shell/alert.h"
#include "varonte/shell/status.h"
#include "varonte/shell/view_render.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t REFRESH_MIX = 224;     // tone ramps and every combination colour
constexpr uint32_t REFRESH_REORDER = 176; // the same, without the redraw
constexpr int PROGRESS_STEP = 65536;

// Holding the count within 0..LAYER_MAX lets loops over it index the fixed LAYER_MAX arrays,
// whatever the document record says.
int layers() { return std::clamp<int>(cur_doc.layer_count, 0, LAYER_MAX); }
bool layered() { return layers() > 0 && cur_doc.layers && cur_doc.combo_table; }
// Rows lie back to back, layer_count bytes each, one tone per layer: with 5 layers, combination 3
// starts at byte 15. The index is not checked here.
uint8_t *combo(int index) { return cur_doc.combo_table + size_t(index) * size_t(cur_doc.layer_count); }

void copy_text(char *dst, const char *src, size_t room)
{
    // At most room - 1 characters are taken and the rest is zeroed, so the result is terminated
    // even when src is null or too long; room must be at least 1.
    size_t n = strnlen(src ? src : "", room - 1);
    if (n)
        memmove(dst, src, n);
    memset(dst + n, 0, room - n);
}

void rebuild(int layer)
{
    layer_build_tone_tables(layer);
    layer_build_tone_rgb(layer, nullptr);
}

// Asks a '?' question; true when accepted.
bool confirmed(int slot) { return alert_box('?', msg_text(slot), nullptr) != 0; }

// Every combination row passed to fn (row bytes, index), with progress under slot.
template <class Fn> void for_each_combo(int slot, Fn fn)
{
    // The pointer handed to fn is computed with the current layer_count, so fn must leave that
    // count alone until the loop has ended.
    Document &d = cur_doc;
    int total = std::max(d.colours, 0);
    ui_progress(slot ? msg_text(slot) : "", -std::max(total / PROGRESS_STEP, 1));
    for (int k = 0; k < total; k++) {
        fn(combo(k), k);
        // One step per full 65536 rows: the step after row 65535 is number 0, the one after row
        // 131071 number 1.
        if ((k + 1) % PROGRESS_STEP == 0)
            ui_progress_step(k / PROGRESS_STEP);
    }
    ui_progress_end();
}

// Moves layer i to dest[i] (negative: dropped) in a design of new_n layers: the
// records with their tone marks, every combination row and, with entries set,
// every colourway's entries. Rows shrink in place, so new_n is at most the old count.
void relayout(const int *dest, int new_n, bool entries, int slot)
{
    // dest must send the kept layers to 0..new_n-1 without two sharing a slot. n stays the old
    // count throughout, since layer_count is changed near the end.
    Document &d = cur_doc;
    const int n = layers();
    // A copy is read because dest may permute: writing straight into the table would overwrite
    // records not yet moved.
    std::vector<LayerRecord> old(d.layers, d.layers + n);
    for (int i = 0; i < n; i++)
        if (dest[i] >= 0)
            d.layers[dest[i]] = old[size_t(i)];
    if (new_n < n)
        memset(d.layers + new_n, 0, size_t(n - new_n) * sizeof(LayerRecord));
    if (SelectionRecord *s = d.selection) {
        std::vector<uint8_t> marks(&s->layer_marks[0][0], &s->layer_marks[0][0] + sizeof s->layer_marks);
        memset(s->layer_marks, 0, sizeof s->layer_marks);
        for (int i = 0; i < n; i++)
            if (dest[i] >= 0)
                memcpy(s->layer_marks[dest[i]], &marks[size_t(i) * sizeof s->layer_marks[0]], sizeof s->layer_marks[0]);
    }
    if (entries && d.sep_group_count <= 0) {
        for (int k = 0; k < d.colourway_count; k++) {
            Colorway &cw = d.colourways[k];
            if (!cw.entries)
                continue;
            int cn = std::min<int>(std::max<int>(cw.count, 0), n);
            std::vector<ColorEntry> copy(cw.entries, cw.entries + cn);
            memset(cw.entries, 0, size_t(std::max<int>(cw.count, 0)) * sizeof(ColorEntry));
            for (int i = 0; i < cn; i++)
                if (dest[i] >= 0 && dest[i] < new_n)
                    cw.entries[dest[i]] = copy[size_t(i)];
            cw.count = int16_t(new_n);
        }
    }
    // A row is copied out before it is written, and its new place ends no later than its old one,
    // so rows still to come stay intact. From 5 layers to 3, row 2 is read at bytes 10-14 and
    // written at 6-8.
    uint8_t row[LAYER_MAX];
    for_each_combo(slot, [&](uint8_t *, int k) {
        // Row k of the old width, written back at the new width.
        const uint8_t *src = d.combo_table + size_t(k) * size_t(n);
        uint8_t out[LAYER_MAX] = {};
        memcpy(row, src, size_t(n));
        for (int i = 0; i < n; i++)
            if (dest[i] >= 0)
                out[dest[i]] = row[i];
        memcpy(d.combo_table + size_t(k) * size_t(new_n), out, size_t(new_n));
    });
    d.layer_count = int16_t(new_n);
    for (int i = 0; i < new_n; i++)
        rebuild(i);
}

// The end of the commands that drop layers: selection cleared, the palette
// compacted, layer 1 selected, undo and redo emptied.
void finish_relayout()
{
    // The flags go by layer number, and those numbers have just changed; kept flags would point at
    // other layers.
    memset(layer_sel.selected, 0, sizeof layer_sel.selected);
    layer_count_selected();
    palwin_proc(5);
    layer_compact_palette(0);
    doc_set_mode(MODE_LAYERS);
    undo_clear_all();
    cur_doc.state = DOC_MODIFIED;
}

} // namespace

// strtol skips leading blanks and the loop skips trailing ones, so " 64 " gives 64, while "64x",
// an empty text, 1 and a number too big for long all give 0.
int layer_parse_tone_count(const char *text)
{
    if (!text)
        return 0;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    while (end && (*end == ' ' || *end == '\t'))
        end++;
    if (end == text || (end && *end) || v < 2 || v > LAYER_MAX_TONES)
        return 0;
    return int(v);
}

void layer_set_opacity_selected(int opacity)
{
    Document &d = cur_doc;
    if (!layered())
        return;
    opacity = std::clamp(opacity, -100, 100);
    int8_t stored[LAYER_MAX];
    for (int i = 1; i < layers(); i++) {
        stored[i] = d.layers[i].opacity;
        if (layer_sel.selected[i])
            d.layers[i].opacity = int8_t(opacity);
    }
    // The refresh has to run while the records hold the trial opacity; they are put back straight
    // after it.
    lut_update(REFRESH_MIX);
    // The palette keeps the previewed mix; the ramps of new combinations do not.
    for (int i = 1; i < layers(); i++) {
        d.layers[i].opacity = stored[i];
        layer_build_tone_rgb(i, nullptr);
    }
}

void layer_edit_init(LayerEdit *e, int new_layer)
{
    memset(e, 0, sizeof *e);
    const Document &d = cur_doc;
    if (new_layer) {
        e->rec.r = uint8_t(sys_random());
        e->rec.g = uint8_t(sys_random());
        e->rec.b = uint8_t(sys_random());
        e->tones = 64;
        e->rec.tones = 64;
        snprintf(e->rec.name, sizeof e->rec.name, "Layer %d", layers() + 1);
        return;
    }
    // one ends as the last selected layer and is used just when count is 1. With none or several
    // selected, tones stays 0, which layer_edit_apply rejects as a tone count.
    int one = -1, count = 0;
    for (int i = 0; i < layers(); i++)
        if (layer_sel.selected[i])
            one = i, count++;
    if (count == 1 && d.layers) {
        e->rec = d.layers[one];
        e->tones = e->rec.tones;
    } else {
        e->rec.r = e->rec.g = e->rec.b = 128;
    }
}

void layer_edit_append(const LayerEdit *e)
{
    Document &d = cur_doc;
    if (layers() >= LAYER_MAX)
        return;
    doc_set_mode(MODE_LAYERS);
    LayerRecord rec = e->rec;
    // An unusable tone count falls back to 64; a count of 1 is accepted here, unlike in
    // layer_edit_apply, which starts at 2.
    rec.tones = int16_t(e->tones >= 1 && e->tones <= LAYER_MAX_TONES ? e->tones : 64);
    rec.name[sizeof rec.name - 1] = 0;
    rec.tone_set[sizeof rec.tone_set - 1] = 0;
    rec.curve_name[0] = 0;
    if (layer_append(1, &rec) != 1)
        return;
    int last = d.layer_count - 1;
    layer_load_tone_set(last, rec.tone_set);
    if ((e->flags & LAYER_EDIT_CURVE) && e->curve_path[0])
        layer_set_curve_file(last, e->curve_path);
    doc_set_mode(MODE_LAYERS);
    lut_update(REFRESH_MIX);
    d.state = DOC_MODIFIED;
}

void layer_edit_apply(const LayerEdit *e)
{
    Document &d = cur_doc;
    if (!layered())
        return;
    const int n = layers();
    int one = -1, count = 0;
    for (int i = 0; i < n; i++)
        if (layer_sel.selected[i])
            one = i, count++;
    bool compact = false;
    char tone_set[LAYER_NAME_MAX];
    copy_text(tone_set, e->rec.tone_set, sizeof tone_set);
    auto tones_set_curve = [&](int L) {
        if ((e->flags & LAYER_EDIT_TONES) && e->tones >= 2 && e->tones <= LAYER_MAX_TONES) {
            layer_requantise(L, e->tones);
            compact = true;
        }
        if (e->flags & LAYER_EDIT_TONE_SET)
            layer_load_tone_set(L, tone_set);
        if (e->flags & LAYER_EDIT_CURVE)
            layer_set_curve_file(L, e->curve_path);
    };
    // With exactly one layer selected, which may be layer 0, colour, opacity and name are taken
    // from the record whatever the flags say.
    if (count == 1) {
        tones_set_curve(one);
        LayerRecord &l = d.layers[one];
        l.r = e->rec.r, l.g = e->rec.g, l.b = e->rec.b;
        l.opacity = int8_t(std::clamp<int>(e->rec.opacity, -100, 100));
        copy_text(l.name, e->rec.name, sizeof l.name);
        rebuild(one);
    } else {
        // For none or several selected, layer 0 is passed over and opacity is written just when
        // its flag is set; colours and names stay as they are.
        for (int i = 1; i < n; i++) {
            if (!layer_sel.selected[i])
                continue;
            tones_set_curve(i);
            if (e->flags & LAYER_EDIT_OPACITY)
                d.layers[i].opacity = int8_t(std::clamp<int>(e->rec.opacity, -100, 100));
            rebuild(i);
        }
    }
    d.state = DOC_MODIFIED;
    lut_update(REFRESH_MIX);
    if (compact) {
        layer_compact_palette(0);
        doc_set_mode(MODE_LAYERS);
        undo_clear_all();
    }
    palwin_proc(5);
    if (e->flags & LAYER_EDIT_OPACITY) {
        if (d.image_mode != MODE_LAYERS)
            doc_set_mode(MODE_LAYERS);
        lut_update(REFRESH_MIX);
    }
}

// A row with tones 0, 3, 0, 1 for layers 0-3 gives bits 1 and 3, so 10. An index outside the table
// gives 0, the same as a combination without ink.
uint64_t layer_inked_mask(int index)
{
    if (!layered() || index < 0 || index >= cur_doc.colours)
        return 0;
    const uint8_t *row = combo(index);
    uint64_t m = 0;
    for (int i = 1; i < layers(); i++)
        if (row[i])
            m |= uint64_t(1) << i;
    return m;
}

int layer_remove_overlap(int target, uint64_t set)
{
    Document &d = cur_doc;
    if (!layered() || target < 1 || target >= layers())
        return 0;
    // The target is added here, so callers may leave it out of the set. For target 2 and a set of
    // layer 3 the mask is 0b1100: a row inked in 1, 2 and 3 has 0b1110 and loses layer 2, a row
    // inked in 2 alone keeps it.
    set |= uint64_t(1) << target;
    set &= ~uint64_t(1); // layer 0 is never inked here
    if (set == (uint64_t(1) << target))
        return 0;
    for_each_combo(624, [&](uint8_t *row, int k) {
        if ((layer_inked_mask(k) & set) == set)
            row[target] = 0;
    });
    layer_compact_palette(0);
    doc_set_mode(MODE_LAYERS);
    undo_clear_all();
    d.state = DOC_MODIFIED;
    return 1;
}

// Each layer is compared with the later ones, so groups can overlap: with layers 1, 2 and 3 equal
// the result is 1 2 3 -1 2 3 -1. layer_merge_groups copes with that by skipping groups whose head
// is already removed.
int layer_merge_auto_groups(int *items)
{
    const Document &d = cur_doc;
    int count = 0;
    const int n = layers();
    for (int p = 1; p < n; p++) {
        const LayerRecord &a = d.layers[p];
        int start = count;
        items[count++] = p;
        for (int q = p + 1; q < n; q++) {
            const LayerRecord &b = d.layers[q];
            if (b.tones == a.tones && b.r == a.r && b.g == a.g && b.b == a.b)
                items[count++] = q;
        }
        if (count - start < 2)
            count = start; // a layer without equals forms no group
        else
            items[count++] = -1;
    }
    return count;
}

int layer_merge_groups(const int *items, int count, int picked)
{
    Document &d = cur_doc;
    if (!layered() || !items || count <= 0 || items[0] < 0)
        return 0;
    const int n = layers();
    // Groups of valid layers 1..n-1, each layer at most once within a group.
    std::vector<std::vector<int>> groups;
    // Layer 0, numbers outside the design and repeats within a group are dropped before the size
    // test, so 1 2 -1 3 3 -1 yields the one group {1, 2}.
    std::vector<int> g;
    auto close = [&] {
        if (g.size() >= 2)
            groups.push_back(g);
        g.clear();
    };
    for (int k = 0; k < count; k++) {
        int v = items[k];
        if (v < 0) {
            close();
        } else if (v >= 1 && v < n && std::find(g.begin(), g.end(), v) == g.end()) {
            g.push_back(v);
        }
    }
    close();
    if (groups.empty())
        return 0;
    for (const auto &grp : groups) {
        // The last member gives its colour and colourway entries to the whole group. This has to
        // precede the reversal below, after which back() may name a different layer.
        int last = grp.back();
        const LayerRecord &src = d.layers[last];
        for (int m : grp) {
            d.layers[m].r = src.r, d.layers[m].g = src.g, d.layers[m].b = src.b;
            if (d.sep_group_count > 0)
                continue;
            for (int c = 0; c < d.colourway_count; c++) {
                Colorway &cw = d.colourways[c];
                if (cw.entries && m < cw.count && last < cw.count)
                    cw.entries[m] = cw.entries[last];
            }
        }
    }
    if (picked) {
        // The head is the member with the most tones, of equals the one picked last.
        for (auto &grp : groups) {
            // Reversing puts the last pick first, and the strict comparison keeps it there on a
            // tie: picks 1, 2, 3 with 64, 32 and 64 tones make 3 the head.
            std::reverse(grp.begin(), grp.end());
            for (size_t k = 1; k < grp.size(); k++)
                if (d.layers[grp[k]].tones > d.layers[grp[0]].tones)
                    std::swap(grp[0], grp[k]);
        }
    }
    std::vector<uint8_t> removed(size_t(n), 0);
    for (const auto &grp : groups)
        for (size_t k = 1; k < grp.size(); k++)
            removed[size_t(grp[k])] = 1;
    // A head dropped as a member of an earlier group has nothing to gather.
    std::vector<std::vector<int>> live;
    for (const auto &grp : groups)
        if (!removed[size_t(grp[0])])
            live.push_back(grp);
    for (int i = 0; i < n; i++)
        rebuild(i);
    for_each_combo(509, [&](uint8_t *row, int) {
        for (const auto &grp : live) {
            int h = grp[0];
            const LayerRecord &lh = d.layers[h];
            int hn = std::clamp<int>(lh.tones, 1, LAYER_MAX_TONES);
            for (size_t k = 1; k < grp.size(); k++) {
                int m = grp[k];
                const LayerRecord &lm = d.layers[m];
                int mn = std::clamp<int>(lm.tones, 1, LAYER_MAX_TONES);
                // Tones are compared by their levels, as the same tone number can mean different
                // levels in layers of different tone counts. The higher level wins and is turned
                // back into a tone of the head; because row[h] is updated, a third member competes
                // with that result.
                int level = std::max(lh.levels[std::min<int>(row[h], hn - 1)], lm.levels[std::min<int>(row[m], mn - 1)]);
                row[h] = layer_tone_index[h][level];
            }
        }
    });
    // Survivors are numbered from 0 without gaps: with layers 2 and 3 of 5 removed, dest is 0, 1,
    // -1, -1, 2 and kept is 3.
    std::vector<int> dest(size_t(n), -1);
    int kept = 0;
    for (int i = 0; i < n; i++)
        if (i == 0 || !removed[size_t(i)])
            dest[size_t(i)] = kept++;
    relayout(dest.data(), kept, true, 509);
    finish_relayout();
    return 1;
}

int layer_delete_selected(int confirm)
{
    if (!layered())
        return 0;
    if (confirm && !confirmed(506))
        return 0;
    const int n = layers();
    std::vector<int> dest(size_t(n), -1);
    int kept = 0;
    for (int i = 0; i < n; i++)
        if (i == 0 || !layer_sel.selected[i])
            dest[size_t(i)] = kept++;
    // Nothing to drop counts as done, and returning here spares undo and redo.
    if (kept == n)
        return 1;
    relayout(dest.data(), kept, true, 506);
    finish_relayout();
    return 1;
}

void layer_clear(int layer)
{
    if (!layered() || layer < 0 || layer >= layers())
        return;
    for_each_combo(0, [&](uint8_t *row, int) { row[layer] = 0; });
    layer_compact_palette(0);
    undo_clear_all();
}

void layer_clear_selected(int confirm)
{
    if (!layered())
        return;
    if (confirm && !confirmed(623))
        return;
    const int n = layers();
    for_each_combo(623, [&](uint8_t *row, int) {
        for (int i = 0; i < n; i++)
            if (layer_sel.selected[i])
                row[i] = 0;
    });
    layer_compact_palette(0);
    doc_set_mode(MODE_LAYERS);
    undo_clear_all();
    cur_doc.state = DOC_MODIFIED;
}

int layer_reorder_to(const int *picked, int count)
{
    Document &d = cur_doc;
    if (!layered() || !picked || count <= 0)
        return 0;
    const int n = layers();
    // dest maps old to new numbers. Picking 3 then 1 out of 5 layers gives 0, 2, 3, 1, 4; layer 0,
    // numbers out of range and repeated picks are ignored.
    std::vector<int> dest(size_t(n), -1);
    dest[0] = 0;
    int next = 1;
    for (int k = 0; k < count; k++) {
        int v = picked[k];
        if (v >= 1 && v < n && dest[size_t(v)] < 0)
            dest[size_t(v)] = next++;
    }
    if (next == 1)
        return 0;
    for (int i = 1; i < n; i++)
        if (dest[size_t(i)] < 0)
            dest[size_t(i)] = next++;
    // Entries are not moved here: cw_permute_colors does that further down, and doing both would
    // permute them twice.
    relayout(dest.data(), n, false, 411);
    palwin_proc(5);
    // The old slots name rows whose bytes moved: the hash is emptied before the rows go back in.
    if (layer_hash.slots) {
        memset(layer_hash.slots, 0, size_t(layer_hash.size) * sizeof(uint32_t));
        for (int k = 0; k < d.colours; k++)
            layer_hash_insert(k);
    }
    lut_update(REFRESH_REORDER);
    view_redraw_all();
    // map has the same old-to-new direction as dest. Reordering the bytes the same way in each row
    // cannot make two different rows equal, so this command does without a palette compaction.
    std::vector<uint32_t> map(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        map[size_t(i)] = uint32_t(dest[size_t(i)]);
    if (d.sep_group_count <= 0)
        cw_permute_colors(map.data());
    doc_set_mode(MODE_LAYERS);
    undo_clear_all();
    d.state = DOC_MODIFIED;
    return 1;
}

int layer_cmy_tones_40()
{
    // The command is made for the three-colour designs: layers 1-3 must exist.
    if (!layered() || layers() < 4)
        return 0;
    // Layer 0 is not among them, which is why the test above asks for four layers and not three.
    for (int i = 1; i <= 3; i++)
        layer_requantise(i, 40);
    layer_compact_palette(0);
    seg_normalise_all(1);
    undo_clear_all();
    palwin_proc(5);
    return 1;
}

void layer_merge_identical(int automatic)
{
    if (!layered())
        return;
    std::vector<int> items;
    if (automatic) {
        // Enough for the worst case, as each starting layer writes at most all the layers and one
        // separator; the second resize trims to what was written.
        items.resize(LAYER_MAX * (LAYER_MAX + 1));
        items.resize(size_t(layer_merge_auto_groups(items.data())));
    } else {
        items.resize(LAYER_MAX * 4);
        int got = layer_pick_layers(509, 0x20, items.data(), int(items.size()));
        items.resize(size_t(std::max(got, 0)));
        // Nothing picked, or a separator first, ends the command.
        if (items.empty() || items[0] < 0)
            return;
    }
    // An automatic run without equal layers passes a count of 0, which layer_merge_groups refuses
    // before it changes anything. Picked groups let tone counts choose the head; automatic ones
    // keep the lowest-numbered layer as head.
    layer_merge_groups(items.data(), int(items.size()), !automatic);
}

void layer_reorder()
{
    if (!layered())
        return;
    std::vector<int> items(LAYER_MAX * 4);
    int got = layer_pick_layers(411, 0, items.data(), int(items.size()));
    if (got <= 0)
        return;
    layer_reorder_to(items.data(), got);
}
