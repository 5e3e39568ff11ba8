// Device colour: RGB and palette colours into 32-bit device pixels (byte 0 lowest), the
// tone table, black generation, colourway palettes and chip codes.
#pragma once
#include "vt-printd/ras_colour.h"
#include "libs/colour/profile.h"

#include <cstddef>
#include <cstdint>

enum {
    RAS_MODE_RGBK = 0,
    RAS_MODE_CMYK_INVERSE = 1,
    RAS_MODE_CMYK = 2,
    RAS_MODE_GRAY = 3,
    RAS_MODE_CMYK_UCR = 4,
    RAS_MODE_BGRK = 5,
    RAS_CLASS_COLOUR = 0,
    RAS_CLASS_GREY = 1,
    RAS_CLASS_BLACK_WHITE = 2,
};

typedef uint32_t (*ColorPacker)(int r, int g, int b, bool use_table);

uint32_t ras_pack_rgbk(int r, int g, int b, bool use_table);
uint32_t ras_pack_cmyk_inverse(int r, int g, int b, bool use_table);
uint32_t ras_pack_cmyk(int r, int g, int b, bool use_table);
uint32_t ras_pack_gray(int r, int g, int b, bool use_table);
uint32_t ras_pack_cmyk_ucr(int r, int g, int b, bool use_table);
uint32_t ras_pack_bgrk(int r, int g, int b, bool use_table);

// Current state, set by ras_set_color_mode.
extern ColorPacker ras_packer;
extern uint8_t ras_tone_table[256];
extern double ras_ink_scale;             // 0: no scaling
extern uint32_t ras_white_pixel, ras_black_pixel;
extern int ras_palette_class;

void ras_rgb_to_cmyk_ucr(int r, int g, int b, int *c, int *m, int *y, int *k);
void ras_set_cmyk_params(int c, int m, int y, int k, int threshold);
// Fills the RGB of the colourway's entries (kind 1 its device RGB, kind 2 its Lab through
// the profile) and the chips' out-of-gamut flags (64, may be null).
void ras_resolve_colorway_colors(const UfxImageInfo *info, UfxColorway *way, ColorProfileHandle profile,
                                 uint8_t *out_of_gamut);
// One device pixel per palette index (count of them) for colourway k, or the image's own
// palette when k < 0.
void ras_build_colorway_palette(const UfxImageInfo *info, int k, uint32_t *out, int count);
