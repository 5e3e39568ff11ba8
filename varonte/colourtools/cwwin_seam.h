// Calls of the colourway editor into colourway selection, panes, the colour entry dialog,
// the atlas and the separations, as their own parts declare them.
#pragma once
#include <cstdint>

#include "libs/base/prru_records.h"

extern int16_t cw_pane_value[]; // colourway + 1 shown by each grid pane, 0 empty
extern int cw_nearest_library;  // stored colours snap to the library's nearest entry
extern int cw_picker_shown;     // the picker bound to the editor is open
extern int cw_delete_all_on_exit;
extern int cw_advance_options;  // CW_ADVANCE_ENTRY | CW_ADVANCE_COLOURWAY

void cw_pane_show(int pane, int colourway);
void cw_select(int n);
void cw_select_color(int i);
void cw_set_color_entry(const ColorEntry *colour);
int cw_color_under_cursor(int *colourway, int *entry);
int cw_color_entry_dialog(int mode, const char *name, int unused);
void atlas_locate(const ColorEntry *entry);
void sep_separate_command(int from_colourways);
