// Display tables of the colourways: one 0xRRGGBB per palette index, built from
// a colourway's entries for designs without layers, by mixing the layers, or by
// shifting the palette of each separation group. The panes of the colourway grid,
// the current colourway and entry, and setting an entry.
#pragma once
#include <cstdint>
#include <vector>

#include "libs/base/prru_records.h"

enum { CW_MIX_JOB = 250000, CW_MAX_PANES = 40 }; // combinations per worker job; panes of the grid

extern std::vector<std::vector<uint32_t>> cw_tables; // per colourway, while the editor is open
extern int cw_isolate;
extern int cw_nearest_library; // the editor's option: set colours snap to the library's nearest
extern int cw_picker_shown;    // the picker bound to the editor is open
extern int cw_delete_all_on_exit;
// Grid panes: colourway + 1 shown by each pane, 0 empty. The grid size is the UiState's
// panes across x panes down; one pane is the normal view.
extern int16_t cw_pane_value[CW_MAX_PANES];

// Builds colourway's table into table (colour count entries), or into its own table when null.
void cw_build_rgb_table(int colourway, uint32_t *table);
void cw_mix_job(int first, int end, int, int, int);
// Pane shows colourway (-1: empty).
void cw_pane_show(int pane, int colourway);
// The table the canvas draws pane from (its length in len), or null.
const uint32_t *cw_pane_table(int pane, uint32_t *len);
// The one pane whose colours changed since the canvas last asked: the pane that shows the
// only colourway whose own table was rebuilt; -1 when all may have changed.
int cw_changed_pane();

// Makes colourway n (modulo the count) current; with one pane, pane 0 shows it.
void cw_select(int n);
// Makes entry i (modulo the entry count) current; with layers, layer i the only selected
// and current layer; the picker shows the entry.
void cw_select_color(int i);
// Stores all of colour into the current entry of the current colourway, rebuilds its
// table, refreshes the view and advances by cw_advance_options. The caller pushes undo.
void cw_set_color_entry(const ColorEntry *colour);
// Rebuilds colourway's table when it is current and refreshes the view and the editor
// rows (after an undo or redo of one of its entries).
void cw_entry_changed(int colourway);
// The colourway and entry under the pointer on the canvas: 1 found, 0 not (with layers,
// the pixel's combination must have exactly one non-first layer with a tone).
int cw_color_under_cursor(int *colourway, int *entry);
// R, G, B of a Lab entry through the display profile, with CE_OUT_OF_GAMUT from its gamut
// test; every entry then carries CE_RGB_DERIVED (nothing when it already does).
void cw_entry_to_rgb(ColorEntry *entry);
