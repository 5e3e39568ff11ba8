/*
 * Carries out the palette commands on picked colours, with the picking loops kept apart from the
 * functions that apply a change to plain indices. Merge, nearest, tolerance and keep start from an
 * identity map, redirect some indices and hand it to pal_apply_map, which re-codes pixels or
 * overwrites palette entries depending on marker_variant. Swap takes that route only for variant
 * 2, and reorder renumbers palette, selection bytes, segments and colourways itself. The tolerance
 * command also shares its picked index with the slider callback, so it must be set before the
 * dialog opens.
 */
#include "varonte/document/palette_edit.h"
#include "libs/base/msg.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/lut.h"
#include "varonte/document/palette.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/shell/view_render.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

enum { PICK_ROOM = 4096, LUT_REFRESH = 0x60 };

uint32_t colours() { return uint32_t(std::max(cur_doc.colours, 0)); }

// The colour of an index: palette entries, and a typed colour in the palette's room.
const PaletteEntry *entry_of(uint32_t index)
{
    // An index equal to the colour count is accepted, since a typed colour stands in that slot:
    // with 10 colours, 0 to 10 pass if the room allows, and 11 gives null.
    const Document &d = cur_doc;
    if (!d.palette || index > colours() || int(index) >= d.palette_room)
        return nullptr;
    return &d.palette[index];
}

void after_change()
{
    palwin_proc(5);
    brush_panel(5);
}

// The picked indices before the end mark (all when there is none), and the last pick.
void split(const uint32_t *picked, int n, std::vector<uint32_t> *group, uint32_t *last)
{
    // Needs n of at least 1. Picks 3, 5, mark, 7 and picks 3, 5, 7 both give group {3, 5} and last
    // 7. When nothing follows the mark, last is the mark itself, which merge and keep reject as
    // out of range.
    group->clear();
    for (int i = 0; i + 1 < n && picked[i] != PAL_PICK_END; i++)
        group->push_back(picked[i]);
    *last = picked[n - 1];
}

// Picks with a caption; the count, 0 when cancelled or nothing was picked.
int pick(int caption, int capacity, int flags, std::vector<uint32_t> *items)
{
    items->assign(PICK_ROOM, 0);
    int n = pal_pick_colors(caption, capacity, flags, items->data(), PICK_ROOM);
    n = std::clamp(n, 0, int(PICK_ROOM));
    items->resize(size_t(n));
    // A typed colour may only stand at the palette's end.
    for (uint32_t &v : *items)
        if (v != PAL_PICK_END && v > colours())
            return 0;
    return n;
}

int tolerance = 40;
// Read by pal_tolerance_preview_cb, whose arguments carry only the slider value and the drag flag.
uint32_t tolerance_index;

} // namespace

// The comparison is strict: tolerance 40 accepts differences up to 39, 1 accepts only the same
// colour, and 0 accepts nothing, not even the colour itself.
bool pal_within_tolerance(const uint8_t *a, const uint8_t *b, int tol)
{
    for (int c = 0; c < 3; c++)
        if (std::abs(int(a[c]) - int(b[c])) >= tol)
            return false;
    return true;
}

std::vector<uint32_t> pal_identity_map()
{
    const Document &d = cur_doc;
    size_t n = size_t(1) << std::clamp<int>(d.index_bits, 1, 25);
    // Leaves at least one place past the last colour, so the slot of a typed colour is covered
    // even when the index range is exactly full.
    n = std::max(n, size_t(colours()) + 1);
    std::vector<uint32_t> map(n);
    for (size_t i = 0; i < n; i++)
        map[i] = uint32_t(i);
    return map;
}

// The map is used in two ways. Variant 2 gives the pixels of index i the index map[i]; otherwise
// pixels keep their indices and entry i takes a copy of the colour at map[i], so merged colours
// stay in the palette as duplicates.
void pal_apply_map(const std::vector<uint32_t> &map, int colours_before, int bits_before)
{
    Document &d = cur_doc;
    uint32_t n = colours();
    if (d.marker_variant == 2) {
        undo_begin_step(UNDO_SEGMENTS);
        // Re-coding may also change the index bits: undo restores those too.
        if (colours_before < 0) {
            colours_before = d.colours;
            bits_before = d.index_bits;
        }
        undo_note_palette(colours_before, bits_before);
        doc_recode_segments(int(n), map.data(), 1);
        undo_close_step();
    } else {
        undo_begin_step(UNDO_PALETTE);
        if (colours_before >= 0 && (colours_before != d.colours || bits_before != d.index_bits))
            undo_note_palette(colours_before, bits_before); // a typed colour was appended
        // Reading from a copy makes the result independent of the loop order. It holds one entry
        // more than the colour count, so a map may point at a typed colour that was not appended.
        std::vector<PaletteEntry> old(d.palette, d.palette + std::min<uint32_t>(n + 1, uint32_t(d.palette_room)));
        for (uint32_t i = 0; i < n; i++)
            if (map[i] != i && map[i] < old.size())
                d.palette[i] = old[map[i]];
        lut_update(LUT_REFRESH);
    }
    after_change();
}

int pal_merge_apply(const uint32_t *picked, int n)
{
    if (n < 2)
        return -1;
    std::vector<uint32_t> sources;
    uint32_t target;
    split(picked, n, &sources, &target);
    const PaletteEntry *t = entry_of(target);
    if (!t || sources.empty())
        return -1;
    // Taken before the append below, so that undo can return to the count and index bits from
    // before it.
    const int colours0 = cur_doc.colours, bits0 = cur_doc.index_bits;
    // Re-coded pixels need an index that counts as a colour, so here the target goes through
    // pal_append_rgb. In the other variants the map can point at the target's slot directly.
    if (cur_doc.marker_variant == 2) {
        int added = pal_append_rgb(t->r, t->g, t->b);
        if (added < 0)
            return -1;
        target = uint32_t(added);
    }
    // Built after the append, because its size follows the current index bits and colour count.
    std::vector<uint32_t> map = pal_identity_map();
    for (uint32_t s : sources)
        if (s < colours())
            map[s] = target;
    pal_apply_map(map, colours0, bits0);
    return 0;
}

// Both branches look the same on screen: pixels of a show the colour of b and the reverse. Variant
// 2 exchanges the indices in the pixels, the others exchange the two palette entries. Typed
// colours are refused.
int pal_swap_apply(uint32_t a, uint32_t b)
{
    Document &d = cur_doc;
    if (a >= colours() || b >= colours())
        return -1;
    if (d.marker_variant == 2) {
        std::vector<uint32_t> map = pal_identity_map();
        map[a] = b;
        map[b] = a;
        pal_apply_map(map);
        return 0;
    }
    undo_begin_step(UNDO_PALETTE);
    std::swap(d.palette[a], d.palette[b]);
    lut_update(LUT_REFRESH);
    after_change();
    return 0;
}

int pal_reorder_apply(const uint32_t *picked, int n)
{
    Document &d = cur_doc;
    uint32_t count = colours();
    if (n <= 0 || count == 0)
        return -1;
    // New position of every old index: the picks first, in picking order, then the rest.
    std::vector<uint32_t> map(count, PAL_PICK_END);
    // With 5 colours and picks 3, 1 the map becomes {2, 1, 3, 0, 4}. Repeated picks, the end mark
    // and typed colours are passed over, so each old index gets one distinct new position.
    uint32_t next = 0;
    for (int i = 0; i < n; i++)
        if (picked[i] < count && map[picked[i]] == PAL_PICK_END)
            map[picked[i]] = next++;
    for (uint32_t i = 0; i < count; i++)
        if (map[i] == PAL_PICK_END)
            map[i] = next++;
    undo_begin_step(UNDO_DOCUMENT);
    std::vector<PaletteEntry> old(d.palette, d.palette + count);
    // Here the map says where an entry goes, while pal_apply_map reads it as where a colour comes
    // from.
    for (uint32_t i = 0; i < count; i++)
        d.palette[map[i]] = old[i];
    if (d.selection && d.selection->selection) {
        std::vector<uint8_t> sel(d.selection->selection, d.selection->selection + count);
        for (uint32_t i = 0; i < count; i++)
            d.selection->selection[map[i]] = sel[i];
    }
    // Indices from the colour count upwards keep their value in the recode; only the first count
    // places take the new order.
    std::vector<uint32_t> full = pal_identity_map();
    std::copy(map.begin(), map.end(), full.begin());
    doc_recode_segments(int(count), full.data(), 0);
    cw_permute_colors(map.data());
    palwin_proc(5);
    lut_update(LUT_BUILD);
    view_redraw_all();
    return 0;
}

// Measures distance as the sum of the three channel differences, at most 765, so the first usable
// pick beats the starting 10000. On a tie the earlier pick stays. If no pick is an existing colour
// the map remains the identity.
int pal_nearest_apply(const uint32_t *picked, int n)
{
    Document &d = cur_doc;
    if (n <= 0)
        return -1;
    std::vector<uint32_t> map = pal_identity_map();
    for (uint32_t i = 0; i < colours(); i++) {
        const PaletteEntry &p = d.palette[i];
        int best = 10000;
        for (int k = 0; k < n; k++) {
            const PaletteEntry *q = entry_of(picked[k]);
            if (!q || picked[k] >= colours())
                continue;
            int dist = std::abs(p.r - q->r) + std::abs(p.g - q->g) + std::abs(p.b - q->b);
            if (dist < best) {
                best = dist;
                map[i] = picked[k];
            }
        }
    }
    pal_apply_map(map);
    return 0;
}

// The picked colour stays as it is and the colours within the tolerance of it are redirected to
// it; with tol 0 none are.
int pal_tolerance_apply(uint32_t picked, int tol)
{
    Document &d = cur_doc;
    if (picked >= colours())
        return -1;
    const PaletteEntry &t = d.palette[picked];
    const uint8_t tc[3] = {t.r, t.g, t.b};
    std::vector<uint32_t> map = pal_identity_map();
    for (uint32_t i = 0; i < colours(); i++) {
        const PaletteEntry &p = d.palette[i];
        const uint8_t pc[3] = {p.r, p.g, p.b};
        if (pal_within_tolerance(pc, tc, tol))
            map[i] = picked;
    }
    pal_apply_map(map);
    return 0;
}

int pal_keep_apply(const uint32_t *picked, int n)
{
    if (n < 2)
        return -1;
    std::vector<uint32_t> group;
    uint32_t target;
    split(picked, n, &group, &target);
    const int colours0 = cur_doc.colours, bits0 = cur_doc.index_bits;
    // A typed target is appended in both variants, unlike in merge, and an existing one is used as
    // it stands.
    if (target == colours()) {
        const PaletteEntry *t = entry_of(target);
        if (!t)
            return -1;
        int added = pal_append_rgb(t->r, t->g, t->b);
        if (added < 0)
            return -1;
        target = uint32_t(added);
    }
    if (target >= colours())
        return -1;
    std::vector<uint32_t> map = pal_identity_map();
    std::vector<uint8_t> keep(colours(), 0);
    for (uint32_t g : group)
        if (g < colours())
            keep[g] = 1;
    // The target survives even when it is not in the group. With 6 colours and picks 1, 4, mark,
    // 2, the indices 0, 3 and 5 go to 2.
    keep[target] = 1;
    for (uint32_t i = 0; i < colours(); i++)
        if (!keep[i])
            map[i] = target;
    pal_apply_map(map, colours0, bits0);
    return 0;
}

void pal_tolerance_preview_cb(int tol, int changing)
{
    Document &d = cur_doc;
    if (!d.display_table || tolerance_index >= colours())
        return;
    const PaletteEntry &t = d.palette[tolerance_index];
    const uint8_t tc[3] = {t.r, t.g, t.b};
    uint32_t shown = uint32_t(t.r) << 16 | uint32_t(t.g) << 8 | t.b;
    // Entries outside the tolerance are rewritten with their own colour too, so they recover when
    // the slider moves back down.
    for (uint32_t i = 0; i < colours(); i++) {
        const PaletteEntry &p = d.palette[i];
        const uint8_t pc[3] = {p.r, p.g, p.b};
        d.display_table[i] =
            pal_within_tolerance(pc, tc, tol) ? shown : uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
    }
    // The marker half is rebuilt on every call, but the redraw waits until the slider is released.
    lut_build_marker_half(0, int(colours()));
    if (!changing)
        lut_redraw(1);
}

void pal_merge_picked(int many)
{
    std::vector<uint32_t> items;
    // The result of the apply step is not looked at: a refused round simply asks for picks again,
    // and fewer than two picks end the loop.
    while (pick(409, many ? 0 : 2, many ? 0x13 : 1, &items) >= 2)
        pal_merge_apply(items.data(), int(items.size()));
}

void pal_swap_picked()
{
    std::vector<uint32_t> items;
    while (pick(410, 2, 0, &items) == 2)
        pal_swap_apply(items[0], items[1]);
}

void pal_reorder_picked()
{
    std::vector<uint32_t> items;
    // Runs a single round, since the picks already give the whole new order.
    if (pick(411, 0, 0, &items) > 0)
        pal_reorder_apply(items.data(), int(items.size()));
}

void pal_replace_by_nearest()
{
    std::vector<uint32_t> items;
    while (pick(413, 0, 0, &items) > 0)
        pal_nearest_apply(items.data(), int(items.size()));
}

void pal_select_by_tolerance()
{
    tolerance = 40;
    std::vector<uint32_t> items;
    for (;;) {
        status_set_text(msg_text(414));
        if (pick(0, 1, 0, &items) != 1 || items[0] >= colours())
            break;
        // Must be set before the dialog opens, as the live callback reads it. An accepted value
        // becomes the starting value of the next round.
        tolerance_index = items[0];
        int value = tolerance;
        if (input_slider_dialog(msg_text(415), 0, 100, &value, pal_tolerance_preview_cb, nullptr) == 1) {
            tolerance = value;
            pal_tolerance_apply(tolerance_index, tolerance);
        } else {
            // Cancelling leaves the preview colours in the display table, so it is refreshed from
            // the unchanged palette.
            lut_update(LUT_REFRESH);
        }
    }
    status_set_text(nullptr);
}

void pal_keep_picked()
{
    std::vector<uint32_t> items;
    while (pick(417, 0, 0x13, &items) >= 2)
        pal_keep_apply(items.data(), int(items.size()));
}
