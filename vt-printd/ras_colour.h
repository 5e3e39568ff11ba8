// Device colour: how RGB and palette colours become 32-bit device pixels.
#pragma once
#include "platform/ufx/ufx.h"

#include <cstddef>
#include <cstdint>

// Chooses the colour packer: mode 0 R,G,B,255-lum; 5 B,G,R,255-lum (screen). gamma and
// contrast in percent, ink the ink scaling (0 none).
void ras_set_color_mode(int mode, int gamma, int contrast, int ink);
uint32_t ras_pack_rgb(uint8_t r, uint8_t g, uint8_t b);
// The same for n pixels of an RGB row: pixel i is at rgb + 3 x columns[i]. Colours are
// converted once and then taken from a cache.
void ras_pack_rgb_columns(const uint8_t *rgb, const int *columns, int n, uint32_t *out);
// Looks at the palette of an indexed image before palettes are built.
void ras_classify_palette(const UfxImageInfo *info);
// The device palette (one pixel per palette index, `count` entries) of colourway k (0-based),
// or of the image's own colours when k < 0. Out-of-gamut flags of the chips into `oog`
// (may be null).
void ras_build_palette(const UfxImageInfo *info, int k, uint32_t *device, int count, uint8_t *oog);
// The chip text of a colourway entry.
void ras_color_code(char *text, size_t size, const UfxColorEntry *entry);
