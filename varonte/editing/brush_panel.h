// The brush options panel: the tool window that sets the brush, the paint mode and
// its options, what stylus pressure drives and the 16 brush presets; the digit-key
// sizing of the tool loops, the shape and dash dialog, and the colour/layer chooser.
#pragma once
#include "varonte/editing/engine.h"
#include <cstddef>
#include <cstdint>

enum {
    BRUSH_PANEL_W = 515,
    BRUSH_PANEL_H = 140,
    BRUSH_PREVIEW = 80,
    BRUSH_PRESETS = 16,
    BRUSH_PRESET_SIZE = 120,
    BRUSH_PRESET_STORED = 0x61, // byte of a stored copy: 1 when the slot holds a brush
    BRUSH_DASH_MAX = 30,
    BRUSH_DIGIT_MS = 300,
    BRUSH_RAMP_STEPS = 113, // the sliders' colour ramps
};

// The panel's window callback and command entry (3 open, 4 close, 7 toggle, 5/6 redraw,
// 12 rebuild after an image-mode change, and the widget events).
int brush_panel(int event);
void brush_panel_load_values();
void brush_panel_layout();
void brush_panel_colour_row();
void brush_mode_list_fill();
void brush_panel_show_group(const int *ids, int shown);
void brush_panel_set_units(int object_mode);
void brush_preview_draw(int rebuild);
void brush_preset_click(int button);
int brush_size_key(int key);
int brush_dash_dialog(int event);
void brush_shape_icon(int x, int y, int shape, int size, int framed);
void brush_angle_drag();
// A popup of palette colours (layers in layered designs) from..to - 1; the chosen
// position counted from from, the new colour's index after the picker entry, or current.
int brush_colour_list_popup(int current, int with_picker, int from, int to);

// ---- Pure parts, also used by the tests ----------------------------------------

// Percent fields: percent x 2.55 rounded half up (0-255), and back.
int brush_percent_to_value(double percent);
int brush_value_to_percent(int value);
// The selected parameter (PARAM_*) becomes param; a changed one resets the pressure bounds.
void brush_pressure_select(int param);
// Splits a dash text at "| ,;.:-_/" into at most 30 numbers (a 0 ends it); the count.
int brush_dash_parse(const char *text, uint16_t *pattern);
// Builds the dash mask of a pattern of count entries (alternately 1 and 0 bytes;
// {1, 1} for none); its length.
int brush_dash_build(const uint16_t *pattern, int count);
// The dash mask of the shape tools (one byte a step) and its length.
const uint8_t *brush_dash_mask(int *length);
// Digit sizing at a given time in ms, with Alt held or not; 1 when the size changed.
int brush_size_key_at(int key, int alt, int32_t time);
// Presets: a 120-byte stored copy and back (0: the copy is empty or out of range).
void brush_preset_encode(const BrushSettings *b, uint8_t *out);
int brush_preset_decode(const uint8_t *in, BrushSettings *b);
// The 16 x 120 preset bytes of the preferences.
uint8_t *prefs_brush_presets();
// The preview image (80 x 80, 0xRRGGBB) of the current footprint and settings.
void brush_preview_render(uint32_t *image, int indexed);
// A slider's ramp of BRUSH_RAMP_STEPS colours from white to rgb (0xRRGGBB).
void brush_slider_ramp(uint32_t rgb, uint32_t *out);
// The tone slider's background, w pixels from tone 0 to 255: the grey each tone paints in
// grey designs, white and black (from tone 128 on) in bitmap designs. 0 for other modes.
int brush_tone_strip(int image_mode, int w, uint32_t *out);
// The colour row of layered designs: the first selected layer (-1 none) and, when the
// selected layers' levels differ, the percentages "%d," of the layers after it in text
// (else text is empty).
int brush_layer_row(char *text, size_t cap);

extern int brush_panel_preset;      // 0 none, 1-16
extern int brush_panel_object_mode; // 1 while a floating object is current
