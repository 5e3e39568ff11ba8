// Layer commands of layered designs: new layers and layer properties, the
// opacity preview, removing one layer where a set of layers overlaps, merging,
// deleting, clearing and reordering layers, and layers 1-3 to 40 tones. Every
// command that changes combinations compacts the palette and empties undo and
// redo. The dialogs and picking loops live in the shell (layer_dialog.cpp);
// the operations here take their choices as arguments.
#pragma once
#include "libs/base/prru_records.h"
#include <cstdint>

// Menu commands: 2 new-layer dialog, 3 properties of the selected layers.
void layer_properties_dialog(int request);
// Sets the opacity of the selected layers 1..n-1, refreshes the display with the
// mix and puts the stored opacities back (the palette keeps the previewed mix).
void layer_set_opacity_selected(int opacity);
// Called with a layer dialog's window once it shows (the shell's tests script it).
extern void (*layer_dialog_shown)(struct XwWin *win);
// 3 opens the window; 5, 6 and 769 are its drawing calls. The event type.
int layer_remove_overlap_dialog(int request);
// 0 groups picked by the user, 1 all layers of equal colour and tone count.
void layer_merge_identical(int automatic);
// 1 done, 0 declined (flag: ask first).
int layer_delete_selected(int confirm);
void layer_clear(int layer);
// Tone 0 in every combination for the selected layers (layer 0 too when selected).
void layer_clear_selected(int confirm);
// Layers in the order the user picks (layer 0 stays first).
void layer_reorder();
// Layers 1, 2 and 3 to 40 tones; refused (0) on a design of fewer than four layers.
int layer_cmy_tones_40();

// What the layer dialog changed in its edit record.
enum {
    LAYER_EDIT_TONES = 1,    // tones: a tone count 2..256
    LAYER_EDIT_TONE_SET = 2, // rec.tone_set
    LAYER_EDIT_CURVE = 4,    // curve_path ("" clears the curve)
    LAYER_EDIT_OPACITY = 8,  // rec.opacity
};
struct LayerEdit {
    LayerRecord rec; // name, colour, tone set, opacity
    int tones;
    int flags;
    char curve_path[1024];
};
// The edit record the dialog starts from: a new layer (random colour, 64 tones,
// "Layer %d"), a copy of the one selected layer, or grey for several.
void layer_edit_init(LayerEdit *e, int new_layer);
// The dialog's OK: appends a new layer (the design becomes layered) ...
void layer_edit_append(const LayerEdit *e);
// ... or applies the edit to the selected layer (name, colour and opacity too)
// or to every selected layer 1..n-1 (tones, tone set, curve, opacity).
void layer_edit_apply(const LayerEdit *e);
// A typed tone count: 2..256, else 0 (ignored).
int layer_parse_tone_count(const char *text);

// The shell's picking loop over the selection bar, captioned by message slot
// caption: layer numbers in picking order, separators as -1 (flags 0x20 lets
// the space key end a group); the count, 0 when cancelled.
int layer_pick_layers(int caption, int flags, int *items, int room);

// The operations behind the picking commands.
// Inked layers 1..n-1 of a combination as bits 1..47.
uint64_t layer_inked_mask(int index);
// Colours whose inked layers include the whole set lose the target layer; the set
// must hold more than the target. 0 when nothing was applied.
int layer_remove_overlap(int target, uint64_t set);
// Groups of layers, each ended by a negative entry (a separator); a trailing
// separator is implied. Automatic groups come from layer_merge_auto_groups.
// 0 when no group of two or more was given (nothing changes).
int layer_merge_groups(const int *items, int count, int picked);
// Automatic groups written into items (room for at least 48 * 49 entries); the count.
int layer_merge_auto_groups(int *items);
// Layers in picking order become 1, 2, ...; the rest follow in their order. 0 when
// nothing was picked.
int layer_reorder_to(const int *picked, int count);
