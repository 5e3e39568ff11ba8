// The colour picker: one ColorEntry edited in six models on sliders, a wheel or a plane.
#pragma once
#include <cstdint>

#include "libs/base/prru_records.h"

enum { PICKER_RGB = 0, PICKER_HSV, PICKER_CMY, PICKER_HLS, PICKER_LAB, PICKER_LCH, PICKER_MODELS };
enum { PICKER_W = 350, PICKER_H = 280, PICKER_WHEEL = 154, PICKER_SLIDER_W = 258, PICKER_SLIDER_H = 20 };

typedef void (*PickerCallback)(const ColorEntry *colour);

struct PickerState {
    ColorEntry working, reference;
    int model;
    float values[3];                // shown values of the current model
    float triples[PICKER_MODELS][3]; // one per model
    int out_of_gamut;
    int keep_lab;
    PickerCallback callback;
    ColorEntry *record;
    int profile; // display profile handle used for Lab (0: the display profile)
};
extern PickerState picker;

// Range of a channel.
void picker_range(int model, int channel, float *min, float *max);
// Stores the shown values as the current model's triple and converts to the others
// and into the working colour.
void picker_apply_values();
// Loads the shown values from the working colour.
void picker_set_from_entry();
// Switches the shown model (the radio buttons): its stored triple is shown.
void picker_select_model(int model);
// Typed field value (clamped) into channel 0-2 of the current model.
void picker_set_channel(int channel, int value);
// Channel value for a slider at pointer x.
int picker_slider_value(int model, int channel, int x);
void picker_wheel_xy_to_hs(int x, int y, float *hue, float *saturation);
void picker_wheel_hs_to_xy(float hue, float saturation, int *x, int *y);
// A hue/saturation wheel of size x size pixels (B, G, R, flag 1 outside); free with free().
uint32_t *picker_wheel_image(int size);
// The Lab a/b or LCh L/C plane at the fixed channel into 154 x 154 pixels.
void picker_plane_images(int model, float fixed, uint32_t *pixels);
// The colour picker for one colour: 1 and *rgb set when a colour was chosen.
int palwin_pick_one_color(uint32_t *rgb);

int picker_proc(int request, PickerCallback callback = nullptr, ColorEntry *record = nullptr);
