// Colourway outputs and the colourway editor: thumbnails of 20 colourways of a 1000 x 1000
// design, the colour card drawn to PDF, and the editor's open-time display tables for 50
// colourways of 65,535 colours.
#include "bench_home.h"
#include "varonte/colourtools/cards.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/shell/app.h"
#include "libs/base/sys.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Builds a synthetic design in cur_doc and times what is made from its colourways: thumbnail
// files, a PDF card and display tables. Each benchmark calls make_design first, which frees the
// previous design, so none depends on what ran before. Output files go to the run's scratch home.
std::string scratch() { return bench_store_home(); }

void make_design(int width, int height, int colours, int colourways)
{
    // Called for its effect only: the first call sets up the store's memory, which must be there
    // before the design is freed and allocated.
    scratch();
    doc_free();
    Document &d = cur_doc;
    // Size, colour count and mode come before the allocations below, which are given no sizes of
    // their own.
    d.width = width, d.height = height, d.colours = colours, d.image_mode = MODE_INDEXED;
    d.x_res = d.y_res = 10;
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    doc_init_rows(0, 0);
    std::vector<uint32_t> row(static_cast<size_t>(width));
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++)
            row[size_t(x)] = uint32_t((x / 7 + y / 5) % colours);
        line_put(row.data(), y, 0, width);
    }
    for (int j = 0; j < colourways; j++) {
        int k = cw_add();
        // Colours wrap at 256: entry 300 of colourway 2 becomes r 46, g 132, b 10.
        for (int i = 0; i < d.colourways[k].count; i++) {
            ColorEntry &e = d.colourways[k].entries[i];
            e.r = uint8_t(i + j), e.g = uint8_t(i * 3), e.b = uint8_t(j * 5);
        }
    }
}

void BM_Thumbnails20At1000(benchmark::State &state)
{
    make_design(1000, 1000, 12, 20);
    int n = 0;
    ThumbFormat formats[31];
    int count = thumb_formats(formats, 31), k = 0;
    // Looks the format up by extension, as its place in the list is not fixed here; without a .bmp
    // entry the first format serves.
    while (k < count && std::string(formats[k].extension) != ".bmp")
        k++;
    if (k == count)
        k = 0;
    ThumbnailsPrefs p = {};
    p.max_width = p.max_height = 1000;
    snprintf(p.base_name, sizeof p.base_name, "bench");
    snprintf(p.folder, sizeof p.folder, "%s", scratch().c_str());
    for (auto _ : state) {
        if (cw_thumbnails_write(&p, &formats[k], 0, 0, 19) != 0)
            state.SkipWithError("thumbnails failed");
        n++;
    }
    state.SetItemsProcessed(int64_t(n) * 20);
}
BENCHMARK(BM_Thumbnails20At1000)->Unit(benchmark::kMillisecond);

void BM_CardPdf(benchmark::State &state)
{
    make_design(64, 8, 14, 12);
    // Cleared before the defaults are set, so that no earlier layout carries over into the card.
    card_layout = {};
    card_layout_init();
    std::string path = scratch() + "/card.pdf";
    for (auto _ : state)
        if (card_render(path.c_str()) != 0)
            state.SkipWithError("card failed");
}
BENCHMARK(BM_CardPdf)->Unit(benchmark::kMillisecond);

void BM_EditorTables50x65k(benchmark::State &state)
{
    make_design(256, 256, 65535, 50);
    for (auto _ : state) {
        // Emptied inside the loop, so that every pass builds all 50 tables from nothing.
        cw_tables.clear();
        for (int j = 0; j < 50; j++)
            cw_build_rgb_table(j, nullptr);
        benchmark::DoNotOptimize(cw_tables.data());
    }
    cw_tables.clear();
}
BENCHMARK(BM_EditorTables50x65k)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
