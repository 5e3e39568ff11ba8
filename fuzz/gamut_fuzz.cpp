// The gamut file reader on arbitrary bytes, then a few lookups through what it accepted.
#include "libs/colour/gamut.h"

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!f)
        return 0;
    Gamut *g = gamut_load_stream(f);
    fclose(f);
    if (!g)
        return 0;
    const double rgb[3] = {0.2, 0.7, 1.0};
    double lab[3] = {50, 10, -10}, out[3];
    if (g->version < 3) {
        gamut_rgb_to_lab(g, rgb, out);
        gamut_invert(0.1, lab, g, out);
        double hull[3], dist;
        gamut_min_dist(g, lab, hull, out, &dist);
    }
    gamut_lab_to_rgb_table(g, lab, out);
    gamut_free(g);
    return 0;
}
