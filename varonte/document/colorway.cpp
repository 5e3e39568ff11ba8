/*
 * Keeps the colourway array of cur_doc and the entry array that each colourway owns, and steps
 * through them for the editor. Entry arrays are allocated with one zeroed entry beyond their
 * count, and counts stay within 16 bits. An edit is made undoable by calling cw_undo_push before
 * the entry changes; undo and redo then move values between two stacks. Those stacks name entries
 * by index, so deleting a colourway empties them.
 */
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/colourtools/cwtable.h"
#include "libs/base/msg.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int cw_current, cw_current_entry;
int cw_advance_options;
ColorwayUndoStack cw_undo_stack, cw_redo_stack;

int cw_entry_count()
{
    const Document &d = cur_doc;
    if (d.sep_group_count > 0)
        return d.sep_group_count;
    if (d.layer_count > 0)
        return d.layer_count;
    return std::max(d.colours, 0);
}

static ColorEntry *alloc_entries(int n)
{
    // The extra entry keeps the block non-empty even for n of 0 or less.
    auto *e = static_cast<ColorEntry *>(calloc(size_t(std::max(n, 0)) + 1, sizeof(ColorEntry)));
    if (!e)
        mem_fatal_error("calloc", long((size_t(n) + 1) * sizeof(ColorEntry)));
    return e;
}

void cw_add_colors_to_all(int n, const PaletteEntry *entries)
{
    Document &d = cur_doc;
    for (int k = 0; k < d.colourway_count && n > 0; k++) {
        Colorway &cw = d.colourways[k];
        int count = std::max<int>(cw.count, 0);
        // A colourway whose count would pass the 16-bit limit is left as it is, while the others
        // still grow.
        if (count + n > INT16_MAX)
            continue;
        auto *e = static_cast<ColorEntry *>(realloc(cw.entries, size_t(count + n + 1) * sizeof(ColorEntry)));
        if (!e)
            mem_fatal_error("realloc", long((count + n + 1) * sizeof(ColorEntry)));
        // Clears the new entries and the spare one behind them, since realloc leaves them
        // undefined and only r, g and b are filled in below.
        memset(e + count, 0, size_t(n + 1) * sizeof(ColorEntry));
        for (int i = 0; i < n; i++) {
            e[count + i].r = entries[i].r;
            e[count + i].g = entries[i].g;
            e[count + i].b = entries[i].b;
        }
        cw.entries = e;
        cw.count = int16_t(count + n);
    }
}

// map[i] is the new place of entry i: with map {2, 0, 1} the entries A, B, C become B, C, A. The
// map must cover the entries a colourway holds, up to cw_entry_count(). Targets outside the
// colourway are skipped.
void cw_permute_colors(const uint32_t *map)
{
    Document &d = cur_doc;
    const int n = cw_entry_count();
    for (int k = 0; k < d.colourway_count; k++) {
        Colorway &cw = d.colourways[k];
        int cn = std::min<int>(std::max<int>(cw.count, 0), n);
        if (!cw.entries)
            continue;
        // Reads come from a copy, because writing in place would overwrite entries not yet moved.
        std::vector<ColorEntry> copy(cw.entries, cw.entries + cn);
        for (int i = 0; i < cn; i++)
            if (map[i] < uint32_t(cn))
                cw.entries[map[i]] = copy[size_t(i)];
    }
}

static bool name_taken(const char *name)
{
    const Document &d = cur_doc;
    for (int k = 0; k < d.colourway_count; k++)
        if (strncmp(d.colourways[k].name, name, sizeof d.colourways[k].name) == 0)
            return true;
    return false;
}

int cw_add()
{
    Document &d = cur_doc;
    if (d.colourway_count >= INT16_MAX)
        return -1;
    const int n = cw_entry_count();
    auto *arr = static_cast<Colorway *>(realloc(d.colourways, size_t(d.colourway_count + 1) * sizeof(Colorway)));
    if (!arr)
        mem_fatal_error("realloc", long((d.colourway_count + 1) * sizeof(Colorway)));
    // The array may have moved, so the reference to the new colourway is taken only after this.
    d.colourways = arr;
    Colorway &cw = arr[d.colourway_count];
    memset(&cw, 0, sizeof cw);
    // Starts at the new count and goes up past names in use: with "# 1" and "# 3" present it tries
    // "# 3", then takes "# 4". The new slot is not yet counted, so it is not compared with itself.
    for (int k = d.colourway_count + 1;; k++) {
        snprintf(cw.name, sizeof cw.name, "# %d", k);
        if (!name_taken(cw.name))
            break;
    }
    cw.entries = alloc_entries(n);
    cw.count = int16_t(std::min(n, int(INT16_MAX)));
    if (d.colourway_count > 0) {
        int cur = std::clamp(cw_current, 0, d.colourway_count - 1);
        const Colorway &src = d.colourways[cur];
        // Copies what both have; further entries of the new colourway stay zero.
        if (src.entries)
            memcpy(cw.entries, src.entries, size_t(std::min<int>(src.count, cw.count)) * sizeof(ColorEntry));
    } else if (d.sep_group_count > 0) {
        for (int g = 0; g < cw.count && d.sep_groups; g++) {
            cw.entries[g].r = uint8_t(d.sep_groups[g].rgb >> 16);
            cw.entries[g].g = uint8_t(d.sep_groups[g].rgb >> 8);
            cw.entries[g].b = uint8_t(d.sep_groups[g].rgb);
        }
    } else if (d.layer_count > 0 && d.layers) {
        for (int i = 0; i < cw.count; i++) {
            cw.entries[i].r = d.layers[i].r;
            cw.entries[i].g = d.layers[i].g;
            cw.entries[i].b = d.layers[i].b;
        }
    } else if (d.palette) {
        // Bounded by the palette's room too, so entries beyond it stay black.
        for (int i = 0; i < cw.count && i < d.palette_room; i++) {
            cw.entries[i].r = d.palette[i].r;
            cw.entries[i].g = d.palette[i].g;
            cw.entries[i].b = d.palette[i].b;
        }
    }
    d.colourway_count++;
    d.state = DOC_MODIFIED;
    return d.colourway_count - 1;
}

void cw_delete(int index)
{
    Document &d = cur_doc;
    if (index < 0 || index >= d.colourway_count)
        return;
    free(d.colourways[index].entries);
    // Closes the gap: deleting index 1 of 4 moves the 2 records behind it. Their entry arrays go
    // along by pointer, so only the deleted one is freed above.
    memmove(d.colourways + index, d.colourways + index + 1, size_t(d.colourway_count - index - 1) * sizeof(Colorway));
    d.colourway_count--;
    if (d.colourway_count == 0) {
        free(d.colourways);
        d.colourways = nullptr;
    }
    if (cw_current >= d.colourway_count)
        cw_current = std::max(d.colourway_count - 1, 0);
    // Saved items would now name a different colourway or none.
    cw_undo_clear();
    d.state = DOC_MODIFIED;
}

void cw_current_selection(int *colourway, int *entry)
{
    *colourway = cw_current;
    *entry = cw_current_entry;
}

// Null for an index out of range or a colourway without entries. The pointer holds only until the
// entry array is reallocated or freed.
static ColorEntry *entry_at(uint32_t colourway, uint32_t entry)
{
    Document &d = cur_doc;
    if (colourway >= uint32_t(std::max<int>(d.colourway_count, 0)))
        return nullptr;
    Colorway &cw = d.colourways[colourway];
    if (!cw.entries || entry >= uint32_t(std::max<int>(cw.count, 0)))
        return nullptr;
    return &cw.entries[entry];
}

static void push(ColorwayUndoStack &s, uint32_t colourway, uint32_t entry)
{
    const ColorEntry *e = entry_at(colourway, entry);
    if (!e)
        return;
    if (s.count >= CW_UNDO_DEPTH) {
        // A full stack drops its oldest item, so the newest 50 remain.
        memmove(s.items, s.items + 1, (CW_UNDO_DEPTH - 1) * sizeof(ColorwayUndoItem));
        s.count = CW_UNDO_DEPTH - 1;
    }
    s.items[s.count++] = {colourway, entry, *e};
}

// Must be called before the entry is changed, as it saves the value found there. A new edit also
// makes the old redo items meaningless.
void cw_undo_push(int colourway, int entry)
{
    if (colourway < 0 || entry < 0)
        return;
    push(cw_undo_stack, uint32_t(colourway), uint32_t(entry));
    cw_redo_stack.count = 0;
}

static void step(ColorwayUndoStack &from, ColorwayUndoStack &to)
{
    if (from.count <= 0)
        return;
    const ColorwayUndoItem item = from.items[--from.count];
    ColorEntry *e = entry_at(item.colourway, item.entry);
    // An item whose entry no longer exists is used up without effect.
    if (!e)
        return;
    // Saves the present value for the opposite direction, so it has to come before the assignment.
    push(to, item.colourway, item.entry);
    *e = item.value;
    cw_entry_changed(int(item.colourway));
}

void cw_undo() { step(cw_undo_stack, cw_redo_stack); }
void cw_redo() { step(cw_redo_stack, cw_undo_stack); }

void cw_undo_clear()
{
    cw_undo_stack.count = 0;
    cw_redo_stack.count = 0;
}

void cw_advance(int options, int *colourway, int *entry)
{
    const Document &d = cur_doc;
    // At least 1 each, so the remainders below never divide by zero.
    const int n = std::max(cw_entry_count(), 1), c = std::max<int>(d.colourway_count, 1);
    // A layered design without groups starts a colourway at its first layer after the fabric.
    const int first = d.sep_group_count <= 0 && d.layer_count > 1 ? 1 : 0;
    int cw = *colourway, e = *entry;
    // With both options, a layered design of 4 layers goes from colourway 0, entry 3 to colourway
    // 1, entry 1. With entries alone the step wraps to 0 within the same colourway.
    if (options & CW_ADVANCE_ENTRY) {
        if (e + 1 < n)
            e++;
        else if (options & CW_ADVANCE_COLOURWAY)
            cw = (cw + 1) % c, e = first;
        else
            e = (e + 1) % n;
    } else if (options & CW_ADVANCE_COLOURWAY) {
        // Visits the same entry in each colourway before moving on: with 3 colourways, (2, 1)
        // becomes (0, 2).
        cw = (cw + 1) % c;
        if (cw == 0)
            e = (e + 1) % n;
    }
    *colourway = cw;
    *entry = e;
}
