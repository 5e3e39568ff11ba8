// Palette editing commands on picked colours: merge, swap, reorder, nearest of a set,
// tolerance and keep. Changes go through a remap table of one new index per old index:
// designs of marker variant 2 are re-coded (segments journaled), the others have their
// palette entries overwritten under a palette undo step.
#pragma once
#include <cstdint>
#include <vector>

// The picking loop of the colour list over the selection bar with a caption (message
// slot): up to capacity indices (0: any number), flags of palwin_pick_colors; the
// number written to items, COLSEL_SEPARATOR (0xFFFFFFFF) after a closed first group.
// A picked index equal to the colour count is a typed colour in the palette's room.
int pal_pick_colors(int caption, int capacity, int flags, uint32_t *items, int room);
// The slider dialog: title, range, value in and out, live callback (value, 1 while the
// slider is dragged), a further button's text or null; 1 OK, 0 cancelled.
int input_slider_dialog(const char *title, int min, int max, int *value, void (*live)(int value, int changing),
                        const char *extra);
// The status bar's text; null or "" restores the default.
void status_set_text(const char *text);

enum : uint32_t { PAL_PICK_END = 0xFFFFFFFF };

// Identity remap sized for the current format (every index and its marker half).
std::vector<uint32_t> pal_identity_map();
// Applies map: variant 2 re-codes the image, else entries take their new index's entry.
// With colours >= 0, the colours appended for the map since the palette held that many
// at bits index bits belong to the change: in variant 2 undo takes them back with it.
// Variant 2 undo also restores the index bits the change began from.
void pal_apply_map(const std::vector<uint32_t> &map, int colours = -1, int bits = 0);

// One round of each command on the picked indices (tests call these directly); 0 done,
// -1 nothing changed.
int pal_merge_apply(const uint32_t *picked, int n);
int pal_swap_apply(uint32_t a, uint32_t b);
int pal_reorder_apply(const uint32_t *picked, int n);
int pal_nearest_apply(const uint32_t *picked, int n);
int pal_tolerance_apply(uint32_t picked, int tolerance);
int pal_keep_apply(const uint32_t *picked, int n);
// Whether a colour lies within the tolerance of another: every channel difference smaller.
bool pal_within_tolerance(const uint8_t *a, const uint8_t *b, int tolerance);

// The commands: each picks and applies until the picking is cancelled.
void pal_merge_picked(int many);
void pal_swap_picked();
void pal_reorder_picked();
void pal_replace_by_nearest();
void pal_select_by_tolerance();
void pal_tolerance_preview_cb(int tolerance, int changing);
void pal_keep_picked();
