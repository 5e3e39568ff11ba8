// Typed atlas positions (go-to field) and page fields on arbitrary bytes: every position
// found lies on its page.
#include "varonte/colourtools/atlas.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size > 200 ? 200 : size);
    text = text.c_str(); // as typed: up to the first NUL
    AtlasPosition p{};
    if (atlas_goto_parse(text.c_str(), ATLAS_RGB, &p)) {
        int columns, rows;
        atlas_model_grid(p.model, p.page, &columns, &rows);
        if (p.model < 0 || p.model > 2 || p.page < 0 || p.page > ATLAS_PAGES || p.sub_index < 0 ||
            p.sub_index > ATLAS_SUB_MAX || p.slot < 0 || p.slot >= columns * rows || p.gamma_percent < 20 ||
            p.gamma_percent > 500)
            abort();
    }
    int page = 1, sub = 0, gamma = 100;
    atlas_parse_page_field(text.c_str(), &page, &sub, &gamma);
    if (page < 0 || page > ATLAS_PAGES || sub < 0 || sub > ATLAS_SUB_MAX || gamma < 20 || gamma > 500)
        abort();
    return 0;
}
