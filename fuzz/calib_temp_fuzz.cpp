// The calibration reader's resume file on arbitrary bytes (the first byte picks the cube
// size), then a gamut built from what it accepted, as the finishing step does.
#include "calibrator/calib.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int n = 2 + data[0] % 4;
    std::vector<ChartSample> out(size_t(n) * n * n);
    if (!calib_temp_parse(data + 1, size - 1, n, out.data()))
        return 0;
    ColorProfileHandle h = gamut_from_samples(n, 0, out.data());
    if (h) {
        float L, a, b;
        color_profile_rgb_to_lab(h, 12, 200, 99, &L, &a, &b);
        color_profile_close(h);
    }
    return 0;
}
