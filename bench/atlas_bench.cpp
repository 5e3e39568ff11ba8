// Colour atlas, information panel and library editor: the worst go-to (a colour on no
// page), locating a colour, an LCh page regenerated, the bitmap coverage under the pointer
// by brush size and an undo copy of a 40,000-entry library.
#include "varonte/colourtools/atlas.h"
#include "varonte/colourtools/clib.h"
#include "varonte/colourtools/colinfo.h"
#include "varonte/colourtools/color_code.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/editing/engine.h"
#include "varonte/shell/app.h"
#include "libs/colour/profile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

// Times colour-tool calls against state held in globals: cur_doc, ui_state, brush_settings and the
// current library. The benchmark library may call a function several times while it settles the
// iteration count, so the costly set-up (profile, missing colour, bitmap design) is kept in static
// variables and reused. srgb() keeps its handle once it is positive and tries again after a
// failure; benchmarks that need the profile call it before their timed loop.
int srgb()
{
    static int h;
    if (h <= 0) {
        color_profile_init();
        h = color_profile_open("Generic sRGB");
        ui_state.srgb_profile = ui_state.display_profile = h;
    }
    return h;
}

// A colour that no page holds (checked once), so that the search walks everything.
const char *missing_colour()
{
    static char text[8];
    if (!text[0]) {
        // Tries reds 1 to 254 with green 3 and blue 250 and stops at the first one atlas_find_rgb
        // does not find; v = 17 would give 1103FA.
        for (int v = 1; v < 255 && !text[0]; v++) {
            AtlasPosition p;
            if (!atlas_find_rgb(v, 3, 250, &p))
                snprintf(text, sizeof text, "%02X03FA", v);
        }
    }
    return text;
}

void BM_GoToNoMatch(benchmark::State &state)
{
    srgb();
    const char *text = missing_colour();
    for (auto _ : state) {
        AtlasPosition p;
        benchmark::DoNotOptimize(atlas_goto_parse(text, 0, &p));
    }
}
BENCHMARK(BM_GoToNoMatch)->Unit(benchmark::kMillisecond);

void BM_Locate(benchmark::State &state)
{
    ColorEntry e{};
    e.r = 17, e.g = 140, e.b = 201;
    for (auto _ : state) {
        AtlasPosition p;
        atlas_locate_position(&e, &p);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_Locate)->Unit(benchmark::kMicrosecond);

void BM_LchPage(benchmark::State &state)
{
    int profile = srgb();
    for (auto _ : state) {
        int columns, rows;
        ColorEntry *e = atlas_page_generate(&columns, &rows, ATLAS_LCH, LABEL_NONE, 13, 0, 1.0, profile);
        benchmark::DoNotOptimize(e);
        // The page is the caller's to free, so every pass frees its own, inside the timed loop.
        free(e);
    }
}
BENCHMARK(BM_LchPage)->Unit(benchmark::kMicrosecond);

void BM_Coverage(benchmark::State &state)
{
    static bool made;
    if (!made) {
        mem_init();
        Document &d = cur_doc;
        d.width = 2000, d.height = 2000, d.colours = 2, d.image_mode = MODE_BITMAP;
        d.x_res = d.y_res = 10;
        pal_alloc(nullptr);
        d.palette[0] = {0, 0, 0, 0};
        d.palette[1] = {0, 255, 255, 255};
        doc_new_raster(nullptr, 0);
        doc_init_rows(0, 0);
        std::vector<uint32_t> row(2000);
        // Checks of 7 x 5 pixels: at (1000, 1000) the sum 142 + 200 = 342 is even, which gives
        // index 0.
        for (int y = 0; y < 2000; y++) {
            for (int x = 0; x < 2000; x++)
                row[size_t(x)] = uint32_t((x / 7 + y / 5) & 1);
            line_put(row.data(), y, 0, 2000);
        }
        d.state = DOC_SAVED;
        made = true;
    }
    // Outside the one-time set-up, because each argument brings its own brush size to the same
    // design.
    brush_settings.size = uint16_t(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(color_coverage_at(1000, 1000));
}
BENCHMARK(BM_Coverage)->Arg(10)->Arg(100)->Arg(999)->Unit(benchmark::kMicrosecond);

void BM_EditorUndoPush(benchmark::State &state)
{
    ColorLibrary *lib = clib_alloc(40000);
    lib->columns = 10, lib->rows = 10;
    lib->count = 40000;
    // clib_undo is given no library, so the filled one is made current first.
    clib_set_current(lib);
    for (auto _ : state)
        clib_undo(1);
    clib_undo(3);
}
BENCHMARK(BM_EditorUndoPush)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
