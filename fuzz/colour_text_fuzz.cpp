// Typed colour texts (codes, atlas numbers, hexadecimal, three numbers) on arbitrary bytes.
#include "varonte/colourtools/color_code.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str(); // as typed: up to the first NUL
    int r, g, b;
    if (color_code_parse(text.c_str(), &r, &g, &b) && (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255))
        abort();
    return 0;
}
