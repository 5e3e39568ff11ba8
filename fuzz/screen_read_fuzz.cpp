// Screen files of any content: the reader refuses or reads them, never more.
#include "libs/colour/screen.h"
#include "libs/colour/screen_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ScreenRecord *s = screen_read_memory(data, size);
    if (s) {
        uint8_t tone[256], step[256];
        // Must run before screen_open, which is handed the tone table filled here.
        screen_tone_tables(s, tone, step);
        ScreenGeometry g{};
        g.resolution_x = g.resolution_y = 10;
        g.width = 64;
        g.height = 2;
        g.bits = 8;
        if (ScreenContext *c = screen_open(s, &g, tone, SCREEN_OPEN_FIT)) {
            const uint16_t runs[2] = {0x0F01, 0xFFFF};
            uint16_t out[4096];
            // screen_open received g by address, so the width is tested after it instead of being
            // taken as still 64; a line wider than the 4096 entries of out is skipped.
            if (g.width <= 4096)
                screen_index_line(c, 1, runs, out, 2);
            screen_threshold(c, 3, 5);
            // The context is closed before the record it was opened from is freed.
            screen_close(c);
        }
        screen_free(s);
    }
    return 0;
}
