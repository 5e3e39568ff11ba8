// Calls from the store into the editing tools.
#pragma once
#include <cstdint>
void kern_win_reformat();
void paint_mode_apply(int kind);
// The current paint mode (12 paints marker flags).
int paint_mode_current();
// Floating objects.
void obj_delete_all();
void obj_redraw_all(int flag);
// The tool state block, kept across a raster rebuild (which resets it).
void tool_state_keep();
void tool_state_restore();
// Open code windows of the filters take the new palette indices after a compaction.
void kern_win_remap_codes(const uint8_t *old_table, const uint32_t *remap, uint32_t *count);
