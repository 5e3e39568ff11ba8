// The print daemon's caption fonts on arbitrary bytes: a font file read from the fonts
// folder, then every character drawn with it, wider than the mark and clipped at its edges.
#include "fuzz/fuzz_scratch.h"
#include "vt-printd/ras_layout.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string dir = fuzz_scratch_dir("ras_font");
    ras_font_folder = dir;
    FILE *f = fopen((dir + "/HlvNB30.vtf").c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    BitmapFont font;
    if (!ras_load_font(30, &font))
        return 0;
    for (int c = 0; c < 256; c++)
        if (font.width[c] && size_t(font.offset[c]) + font.length[c] > font.data.size())
            abort();
    char text[256];
    for (int c = 1; c < 256; c++)
        text[c - 1] = char(c);
    text[255] = 0;
    int w, h;
    ras_text_extent(&font, text, &w, &h);
    static std::vector<uint32_t> pixels(200 * 40);
    ras_draw_text(&font, text, 0, -1, -3, -2, 200, 40, pixels.data());
    ras_draw_text(&font, "Rose 01 $n", 0x112233, 0xFFFFFF, 5, 30, 200, 40, pixels.data());
    return 0;
}
