// The instrument reply readers on arbitrary bytes, as the reply buffer holds them.
#include "libs/colour/spectro_parse.h"

#include <cstdint>
#include <cstring>

// Gives one zero-terminated copy of the input to each reader in turn and ignores their results.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char reply[400];
    // Leaves room for the zero: 1000 input bytes give n = 399. A zero inside the input ends the
    // string sooner, while n still counts past it.
    size_t n = size < sizeof reply - 1 ? size : sizeof reply - 1;
    memcpy(reply, data, n);
    reply[n] = 0;
    float spec[16], v[3];
    int last;
    spectro_parse_gretag_spectrum(reply, spec, &last);
    spectro_parse_gretag_colour(reply, 4, v);
    spectro_parse_xrite_spectrum(reply, int(n), spec);
    spectro_parse_xrite_status(reply);
    spectro_parse_minolta_spectrum(reply, spec);
    spectro_parse_minolta_error(reply);
    double d[16];
    spectro_parse_numbers(reply, d, 16);
    return 0;
}
