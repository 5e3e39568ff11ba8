// Colour selection tools beside the list panel: the levels strip, the hue-range
// wheel, and the loop that collects a list of colours over the selection bar.
#pragma once
#include <cstdint>

#include "varonte/colourtools/picker.h"
#include "varonte/shell/command.h" // the application event types

// The levels window for a layer's tones, or the 256 grey levels with layer -1:
// 3 opens and runs it until it closes (EV_APP_SELECTION_CHANGED); 5, 6 and
// EV_EXPOSE redraw.
int palwin_levels_select_proc(int code, int layer);
// The hue-range wheel of a CMY design: 3 opens and runs it; 5, 6 and EV_EXPOSE redraw.
int palwin_hue_select_proc(int code);

// Levels window: n levels (256 grey levels or a layer's tones) in cells k wide
// along a strip W wide.
struct LevelsLayout {
    int n, k, W;
};
LevelsLayout palwin_levels_layout(int n);
// Level under strip x (0 left of the first cell, at most n - 1).
int palwin_levels_at(const LevelsLayout &l, int x);
// Marks (value 1) or unmarks levels a..b of a layer (-1: the 256 grey levels).
void palwin_levels_set(int layer, int a, int b, int value);
void palwin_levels_invert(int layer);
void palwin_levels_clear(int layer);
// Display table showing the marks: selected colours in red.
void palwin_level_colors(int layer);
// Highlight of a selected level v: R = min(1.5 v + 40, 255), G = B = 0.75 R.
uint32_t palwin_level_rgb(int v, bool grey_design);

// Hue wheel: pointer angle 0-359 around (107, 107), counter-clockwise as the
// wheel image places hue.
int palwin_hue_angle(int x, int y);
// Selects the colours whose hue lies strictly within a +- w degrees (w 0 clears).
void palwin_hue_select(int a, int w);

// The picking loop's state, fed one event at a time.
enum {
    PICK_TWO_GROUPS = 0x10,
    PICK_SEPARATORS = 0x20,
    PICK_TYPED = 0x01,
    PICK_POLYGON = 0x02,
};
struct PickState {
    int flags;
    uint32_t capacity;
    int group_two;
    int done;
};
void palwin_pick_begin(PickState *s, uint32_t capacity, int flags, uint32_t room);
// Handles an event (type, key in value); 1 when the loop ends.
int palwin_pick_event(PickState *s, int type, intptr_t value);

// Collects up to capacity (0: any number) palette indices over the selection bar,
// which the caller opens (colsel_bar_proc 3) before and closes after. items has
// room entries; the count of indices (separators COLSEL_SEPARATOR) written.
int palwin_pick_colors(int capacity, int flags, uint32_t *items, int room);
// The picker for one colour: 1 when accepted (record holds it), 0 cancelled.
int palwin_pick_one_color(PickerCallback callback, ColorEntry *record);

// The bitmap conversion's threshold panel: a slider over a grey ramp and a number
// field, both from 128, previewing on the canvas; 1 OK with *threshold, 0 cancelled.
int doc_to_bitmap_panel(int *threshold);

// Menu command: the palette or layer colours of a design chosen in the open dialog.
void palwin_import_colors();
