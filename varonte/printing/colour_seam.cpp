// Weak stand-ins: without the colour library no file opens as a profile and nothing is written.
#include "varonte/printing/colour_seam.h"

__attribute__((weak)) int color_profile_open(const char *)
{
    return 0;
}

__attribute__((weak)) int gamut_write(int, const char *)
{
    return 0;
}
