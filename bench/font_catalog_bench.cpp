// The font catalogue's first build over the machine's fonts beside `fc-list` of the same
// files in the same run: every scalable TrueType/OpenType file opened with FreeType,
// grouped and merged, against fontconfig listing their family and style names from its cache.
// Then the text tool's preview of 50 characters at 288 pixels over a 1920 x 1080 view at
// zoom out 1 and 8, beside FreeType rendering the same glyphs into a plain buffer.
#include "bench_home.h"
#include "varonte/editing/font_catalog.h"
#include "varonte/printing/label_canvas.h"

#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/text_tool.h"
#include "varonte/shell/app.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/view_render.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <vector>

namespace {

void BM_CatalogBuild(benchmark::State &state)
{
    font_init();
    std::vector<std::string> files = font_system_files();
    for (auto _ : state) {
        FontCatalog cat;
        for (const std::string &f : files)
            font_scan_file(&cat, f.c_str(), font_face_open_freetype, font_library());
        font_catalog_finish(&cat);
        benchmark::DoNotOptimize(cat.families.data());
    }
    state.counters["files"] = double(files.size());
}
BENCHMARK(BM_CatalogBuild)->Unit(benchmark::kMillisecond);

void BM_FcList(benchmark::State &state)
{
    for (auto _ : state) {
        int rc = system("fc-list ':scalable=true' family style file > /dev/null");
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_FcList)->Unit(benchmark::kMillisecond);

const char kText[] = "The quick brown fox jumps over the lazy dog 012345"; // 50 characters
static_assert(sizeof kText == 51, "fifty characters");

// A grey design under a 1920 x 1080 view with one overlay level, the text along a level
// baseline; false when the machine has no font.
bool text_setup(int zoom_out)
{
    static bool ready = [] {
        bench_store_home();
        Document &d = cur_doc;
        d.width = 16000;
        d.height = 1200;
        d.colours = 256;
        d.image_mode = MODE_GREY;
        d.x_res = d.y_res = 10;
        pal_alloc(nullptr);
        doc_new_raster("bench.dzn", 0);
        doc_init_rows(0, 0);
        if (view_resize(1920, 1080) != 0)
            return false;
        overlay_layout();
        overlay_stack(OVERLAY_PUSH);
        return font_catalog_open() == 1;
    }();
    ui_state.zoom_in = 1;
    ui_state.zoom_out = zoom_out;
    ui_state.origin_x = ui_state.origin_y = 0;
    brush_settings_defaults(&brush_settings);
    text_state.size = 288;
    text_state.antialias = 1;
    text_state.points[0] = {40, 600, 1, 0};
    text_state.points[1] = {15000, 600, 1, 0};
    memcpy(text_state.text, kText, sizeof kText);
    text_state.length = int(sizeof kText - 1);
    return ready;
}

void BM_TextPreview(benchmark::State &state)
{
    if (!text_setup(int(state.range(0)))) {
        state.SkipWithError("no font or view");
        return;
    }
    for (auto _ : state) {
        overlay_stack(OVERLAY_RESTORE);
        text_render(1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(sizeof kText - 1));
}
BENCHMARK(BM_TextPreview)->ArgName("zoom_out")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// The same glyphs (size 288 / zoom out) rendered by FreeType and added into a plain buffer.
void BM_FreeTypePlain(benchmark::State &state)
{
    if (!text_setup(1)) {
        state.SkipWithError("no font");
        return;
    }
    auto face = static_cast<FT_Face>(font_text_face());
    const int size = 288 / int(state.range(0));
    std::vector<uint8_t> buffer(size_t(1920) * 1080);
    for (auto _ : state) {
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(size));
        FT_Vector pen = {0, 0};
        for (const char *c = kText; *c; c++) {
            FT_Set_Transform(face, nullptr, &pen);
            if (FT_Load_Char(face, FT_ULong(static_cast<unsigned char>(*c)), FT_LOAD_RENDER) != 0)
                continue;
            const FT_GlyphSlot s = face->glyph;
            const int x0 = 40 + s->bitmap_left, y0 = 600 / int(state.range(0)) - s->bitmap_top;
            for (int r = 0; r < int(s->bitmap.rows); r++) {
                const int y = y0 + r;
                if (y < 0 || y >= 1080)
                    continue;
                for (int x = std::max(x0, 0); x < std::min(x0 + int(s->bitmap.width), 1920); x++) {
                    uint8_t &p = buffer[size_t(y) * 1920 + size_t(x)];
                    p = uint8_t(std::max<int>(p, s->bitmap.buffer[r * s->bitmap.pitch + (x - x0)]));
                }
            }
            pen.x += s->advance.x;
            pen.y += s->advance.y;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    FT_Set_Transform(face, nullptr, nullptr);
    state.SetItemsProcessed(state.iterations() * int64_t(sizeof kText - 1));
}
BENCHMARK(BM_FreeTypePlain)->ArgName("zoom_out")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
