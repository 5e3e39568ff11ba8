// Colour profile handles: small process-wide integers naming an open gamut file
// (1..50) or an ICC profile read through LittleCMS (200..219); 0 is no profile.
// Open, close and table builds are serialised; conversions through an open handle may
// run on several threads at once, and those through ICC handles take no lock: a thread
// keeps the profile it converts through until it converts through that handle again,
// so opens and closes on other threads never pull it away in the middle.
#pragma once
#include <cstddef>
#include <cstdint>

#include "libs/colour/labtable.h"

typedef int32_t ColorProfileHandle;

enum {
    COLOR_PROFILE_GAMUT_SLOTS = 50,
    COLOR_PROFILE_ICC_SLOTS = 20,
    COLOR_PROFILE_ICC_BASE = 200,
};

void color_profile_init();
ColorProfileHandle color_profile_open(const char *path);
// The same from bytes in memory (a profile received over the network, fuzzing).
ColorProfileHandle color_profile_open_mem(const uint8_t *data, size_t size);
// 0; -1 closes every open profile and gives 1. Handles that name no open profile are ignored.
int color_profile_close(ColorProfileHandle handle);
// 0 for a handle that names no open profile, else 1. Every output may be null;
// description takes 200 bytes. ICC handles leave channels unwritten.
int color_profile_info(ColorProfileHandle handle, char *description, int64_t *created, int *samples,
                       int *channels, int *kind);
const char *color_profile_ext(ColorProfileHandle handle);
// 1 with Lab; 0 for a handle that names no open profile.
int color_profile_rgb_to_lab(ColorProfileHandle handle, int R, int G, int B, float *L, float *a, float *b);
// 1 when the colour lies outside what the profile reproduces, else 0; device values 0..255.
int color_profile_lab_to_device(ColorProfileHandle handle, float L, float a, float b, int *R, int *G, int *B);

// A gamut made from measured chart samples (n levels a side; channels <= 0 an RGB chart of
// n^3 samples, else n^3 * (channels - 1) samples of a channel chart): handle 1..50, or 0 when
// every slot is taken, n or channels are out of range, or a sample's Lab is not finite.
ColorProfileHandle gamut_from_samples(int n, int channels, const ChartSample *samples);
// 1 with the description set (cut to 199 bytes); 0 for a handle that names no open profile.
int color_profile_set_description(ColorProfileHandle handle, const char *text);
// Row forms of the two: n colours in one call, the handle looked up once. RGB and device
// values are 3 bytes a colour, Lab 3 floats (L, a, b) a colour; results as the single
// forms give them colour by colour.
// 1 converted; 0 for a handle that names no open profile (Lab all 0).
int color_profile_rgb_to_lab_row(ColorProfileHandle handle, const uint8_t *rgb, float *lab, int n);
// The number of colours outside what the profile reproduces; outside (may be null) gets 1
// or 0 a colour. A handle that names no open profile gives device values 0.
int color_profile_lab_to_device_row(ColorProfileHandle handle, const float *lab, uint8_t *device, uint8_t *outside,
                                    int n);

// Gamut files of an open gamut handle. 1 written; 0 for handle below 1, a closed handle or a
// failed write; an ICC handle gives 1 and writes nothing.
int gamut_write(ColorProfileHandle handle, const char *path);
int gamut_write_v1(ColorProfileHandle handle, const char *path);
int gamut_write_v2(ColorProfileHandle handle, const char *path);

// Hull test and table builds on a gamut handle; see labtable.h for the gamut-level forms.
// 1 outside, 0 inside; 0 for handle 0 and ICC handles.
int gamut_is_outside(ColorProfileHandle handle, float L, float a, float b);
// 1 built, -1 cancelled (the previous table stays), 0 for handle 0, an ICC handle or no memory.
int gamut_build_lab_to_rgb(ColorProfileHandle handle, const GamutProgress &progress);
int gamut_build_lab_to_channels(ColorProfileHandle handle, const GamutProgress &progress);
