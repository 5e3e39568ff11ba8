// The output queue window's tick: reading every job file of a full spool folder.
#include "bench_home.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/document/newdoc.h"
#include "varonte/printing/label_canvas.h"
#include "varonte/printing/ui/output_dialog.h"
#include "varonte/printing/ui/print_dialog.h"
#include "varonte/shell/prefs.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Times two jobs of the printing windows: scanning a folder of 256 job files, and drawing a page
// of design tiles with chips. Each benchmark prepares its input once outside the timed loop, the
// job files in a scratch folder and the design as the program's current document. The queue test
// reads the same folder again in every pass. The page test first asks for the page size, makes a
// canvas to fit, and then runs the prepare, draw and release phases in that order in each pass.
static void BM_QueueRead256(benchmark::State &state)
{
    BenchDir scratch("vt-bench-queue");
    const std::string &dir = scratch.path;
    OutputJobRecord r{};
    uint8_t bytes[OUTJOB_RECORD_SIZE];
    outjob_record_write(&r, bytes);
    // Every file gets the same encoded empty record. The names run from 00000000.vto to
    // 00000255.vto, and the table below has one entry for each.
    for (int i = 0; i < 256; i++) {
        char name[64];
        snprintf(name, sizeof name, "%s/%08d.vto", dir.c_str(), i);
        FILE *f = fopen(name, "wb");
        fwrite(bytes, 1, sizeof bytes, f);
        fclose(f);
    }
    std::vector<OutjobQueueEntry> table(256);
    for (auto _ : state)
        benchmark::DoNotOptimize(outjob_queue_read_from(dir.c_str(), table.data(), 256));
}
BENCHMARK(BM_QueueRead256)->Unit(benchmark::kMicrosecond);

// A design page of 10 x 10 tiles of 200 x 200 pixels (a 1000 x 1000 grey design sampled every
// fifth pixel) with chips, drawn in one band: the tile rows and the chips.
static void BM_DesignPage10x10(benchmark::State &state)
{
    mem_init();
    DocNewSettings s;
    doc_new_defaults(&s);
    s.unit = UNIT_PIXELS;
    s.width = 1000;
    s.height = 1000;
    doc_new_set_type(&s, NEWDOC_GREY);
    if (doc_new_create(&s) != 0) {
        state.SkipWithError("no design");
        return;
    }
    prefs_defaults(main_prefs, 1024, 768);
    PrintLayout l;
    // Loaded, changed and stored again, so the layout settings not named here keep their values.
    prt_layout_load(&l);
    l.chip_flags = CHIP_ON | 1 << 2;
    l.chip_width = l.chip_height = 1;
    prt_layout_store(&l);
    ChartParams p{};
    p.ppmm = 300 / 25.4;
    p.cols = p.rows = 10;
    p.tiling = 1;
    // The size is in mm: 300 dpi is about 11.81 pixels per mm, so 200 pixels are about 16.93 mm,
    // which the page code turns back into 200 pixels.
    p.item_width = p.item_height = 200 / p.ppmm;
    for (int t = 0; t < 100; t++)
        p.tile_colourway[t] = 1;
    int w = 0, h = 0;
    // This call fills in w and h, which the canvas needs, so it has to come before canvas_new.
    prt_page_image(PAGE_SIZE, &p, &w, &h);
    LabelCanvas *c = canvas_new(w, h);
    canvas_set_origin(c, 0, 0);
    p.canvas = c;
    for (auto _ : state) {
        canvas_fill(c, 0xffffff);
        prt_page_image(PAGE_PREPARE, &p, &w, &h);
        prt_page_image(PAGE_DRAW, &p, &w, &h);
        prt_page_image(PAGE_RELEASE, &p, &w, &h);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 100 * 200 * 200); // tile pixels
    canvas_free(c);
    doc_free();
}
BENCHMARK(BM_DesignPage10x10)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
