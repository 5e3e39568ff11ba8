// The brush presets of "MainPrefs" (16 stored copies of 120 bytes) and typed dash
// patterns: whatever the bytes, a preset is taken only with every field in range.
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (size_t off = 0; off + BRUSH_PRESET_SIZE <= size && off < BRUSH_PRESETS * BRUSH_PRESET_SIZE;
         off += BRUSH_PRESET_SIZE) {
        BrushSettings b;
        brush_settings_defaults(&b);
        if (brush_preset_decode(data + off, &b)) {
            if (b.size < 1 || b.size > 999 || b.shape > 5 || b.filter_radius < 1 || b.filter_radius > 7 ||
                !std::isfinite(b.aspect) || b.grain < 1)
                abort();
            uint8_t again[BRUSH_PRESET_SIZE];
            brush_preset_encode(&b, again);
            BrushSettings c;
            if (!brush_preset_decode(again, &c) || c.size != b.size)
                abort();
        }
    }
    std::string text(reinterpret_cast<const char *>(data), std::min<size_t>(size, 4096));
    uint16_t pattern[BRUSH_DASH_MAX + 1];
    pattern[BRUSH_DASH_MAX] = 0xABCD;
    int n = brush_dash_parse(text.c_str(), pattern);
    if (n < 0 || n > BRUSH_DASH_MAX || pattern[BRUSH_DASH_MAX] != 0xABCD)
        abort();
    // A pattern of one run is a mask of one byte; an empty one gives {1, 1}.
    int len = 0;
    brush_dash_build(pattern, n);
    const uint8_t *mask = brush_dash_mask(&len);
    if (len < 1 || (n == 0 && len != 2) || std::find(mask, mask + len, 1) == mask + len)
        abort();
    return 0;
}
