// Colourways of the open design: colour variants of the same image, one
// ColorEntry per palette colour, layer or separation group. Adding, deleting,
// keeping them in step with palette changes and undoing entry edits.
#pragma once
#include "libs/base/prru_records.h"
#include <cstdint>

enum { CW_UNDO_DEPTH = 50, CW_EDITOR_MAX = 200 };

// Undo items live only in memory; their indices are 32-bit so any entry is named.
struct ColorwayUndoItem {
    uint32_t colourway;
    uint32_t entry;
    ColorEntry value;
};

struct ColorwayUndoStack {
    ColorwayUndoItem items[CW_UNDO_DEPTH];
    int count;
};

extern int cw_current;       // current colourway
extern int cw_current_entry; // current entry
extern ColorwayUndoStack cw_undo_stack, cw_redo_stack;

// Entries a colourway holds: separation groups, else layers, else colours.
int cw_entry_count();
// Appends a colourway "# n" copied from the current one (or made from the
// groups, layers or palette); its index, or -1.
int cw_add();
void cw_delete(int index);
void cw_permute_colors(const uint32_t *map);
void cw_current_selection(int *colourway, int *entry);
void cw_undo_push(int colourway, int entry);
void cw_undo();
void cw_redo();
void cw_undo_clear();

enum { CW_ADVANCE_ENTRY = 1, CW_ADVANCE_COLOURWAY = 2 };
extern int cw_advance_options; // after a colour was set: CW_ADVANCE_ENTRY | CW_ADVANCE_COLOURWAY
// The colourway and entry that become current after a colour was set, by the
// advance options.
void cw_advance(int options, int *colourway, int *entry);
// Setting, selecting and showing entries: varonte/colourtools/cwtable.h.
// 1 when no colourway is left; with ask the user may refuse (0).
int cw_delete_all(int ask = 1);
// Colourways gain n entries with the colours of n appended palette entries.
void cw_add_colors_to_all(int n, const PaletteEntry *entries);
