// Curve files read into editors of several table lengths, then saved again.
#include "fuzz/fuzz_scratch.h"
#include "varonte/colourtools/curve.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// Loads the same bytes into the shared editor crv at three table lengths. After an accepted load,
// the point count, the mode and each point must be in range, with inputs below the current length
// n, before the curve is saved.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string dir = fuzz_scratch_dir("curve_load");
    static CurveBase base[1100];
    static uint8_t table[1100];
    for (int n : {2, 256, 1024}) {
        // A straight ramp from 0 to 255: for n = 1024, entry 512 gets 512 * 255 / 1023 = 127. The
        // divisor needs n to be at least 2.
        for (int i = 0; i < n; i++)
            base[i] = {0, i * 255 / (n - 1)};
        crv_attach(base, n, table);
        crv_set_mode(int(size % 12));
        if (crv_load_bytes(data, size)) {
            if (crv.count < 0 || crv.count > CRV_MAX_POINTS || crv.mode < 0 || crv.mode > 11)
                abort();
            for (int k = 0; k < crv.count; k++)
                if (crv.points[k].input < 0 || crv.points[k].input >= n || crv.points[k].output < 0 ||
                    crv.points[k].output > 255)
                    abort();
            crv_save((dir + "/out.crv").c_str());
        }
    }
    return 0;
}
