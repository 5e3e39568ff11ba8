// Opening a colour profile (gamut file or ICC profile) from arbitrary bytes, then converting.
#include "libs/colour/profile.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ColorProfileHandle h = color_profile_open_mem(data, size);
    if (!h)
        return 0;
    float L, a, b;
    int R, G, B;
    char description[200];
    color_profile_info(h, description, nullptr, nullptr, nullptr, nullptr);
    color_profile_rgb_to_lab(h, 200, 100, 50, &L, &a, &b);
    color_profile_lab_to_device(h, 60.0f, 20.0f, -30.0f, &R, &G, &B);
    color_profile_close(h);
    return 0;
}
