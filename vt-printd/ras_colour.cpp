// Device colour in its first form: packers 0 (R, G, B, 255-lum) and 5 (B, G, R, 255-lum)
// and palettes taken from the image's colours or its colourway entries. Tone tables, ink
// limits and profile conversion come with the drivers that need them.
#include "vt-printd/ras_colour.h"
#include "libs/base/bytes.h"

#include <cstring>

namespace {
int color_mode = 0;
}

void ras_set_color_mode(int mode, int, int, int)
{
    color_mode = mode;
}

uint32_t ras_pack_rgb(uint8_t r, uint8_t g, uint8_t b)
{
    uint32_t k = 255u - uint32_t(0.30 * r + 0.59 * g + 0.11 * b);
    if (color_mode == 5)
        return uint32_t(b) | (uint32_t(g) << 8) | (uint32_t(r) << 16) | (k << 24);
    return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (k << 24);
}

void ras_classify_palette(const UfxImageInfo *) {}

void ras_build_palette(const UfxImageInfo *info, int k, uint32_t *device, int count, uint8_t *oog)
{
    const UfxColorway *w = k >= 0 && k < info->colorway_count ? &info->colorways[k] : nullptr;
    for (int i = 0; i < count; i++) {
        const uint8_t *p = i < info->colors ? info->palette + size_t(i) * 4 : nullptr;
        if (w && i < w->count)
            device[i] = ras_pack_rgb(w->entries[i].r, w->entries[i].g, w->entries[i].b);
        else if (p)
            device[i] = ras_pack_rgb(p[1], p[2], p[3]);
        else
            device[i] = ras_pack_rgb(255, 255, 255);
    }
    if (oog)
        memset(oog, 0, 64);
}

void ras_color_code(char *text, size_t size, const UfxColorEntry *entry)
{
    char name[sizeof entry->name + 1];
    memcpy(name, entry->name, sizeof entry->name);
    name[sizeof entry->name] = 0;
    copy_text(text, size, name);
}
