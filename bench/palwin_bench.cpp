// Colour list panel: a layer's colour edit re-mixing every combination of a layered
// design (1,048,576 combinations, the picker's live callback) over 1-16 workers, in
// combinations per second, and a full refresh of 80 rows.
#include "bench_home.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/shell/app.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/worker.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace {

std::string home;

// Runs once for both benchmarks. The headless display is chosen in the environment before XwInit,
// which comes too late to change afterwards.
void setup()
{
    static bool done;
    if (done)
        return;
    done = true;
    setenv("VARONTE_DISPLAY", "headless", 1);
    home = bench_home();
    XwInit("palwinbench", "", XW_INIT_NOREG);
    mem_init();
}

// A layered design of 8 layers and n random combinations.
void layered_design(int n)
{
    doc_free();
    Document &d = cur_doc;
    // The raster is kept tiny, 64 x 4, so that the time goes into the combinations and not into
    // pixels.
    d.width = 64, d.height = 4, d.colours = 1, d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    doc_init_rows(0, 0);
    const int layers = 8;
    layer_init(layers);
    std::mt19937 rng(7);
    for (int i = 1; i < layers; i++) {
        layer_set_rgb(i, uint32_t(rng()) & 0xFFFFFF);
        layer_set_tone_count(i, 16);
    }
    // The index depth is set for n colours first, because the table below takes its size from the
    // current format's max_colors.
    pal_set_index_bits(seg_bits_for_colors(uint32_t(n)), 1);
    d.combo_table = static_cast<uint8_t *>(calloc_m(seg_format_current->max_colors, size_t(layers)));
    // Combination 0 is left out of the random fill. In the others each layer has an even chance of
    // a random tone, which may itself be 0; layer l of combination i is byte i * 8 + l.
    for (int i = 1; i < n; i++)
        for (int l = 1; l < layers; l++)
            d.combo_table[size_t(i) * layers + size_t(l)] = (rng() & 1) ? uint8_t(rng() % 16) : 0;
    // The count is raised and the mode switched only once the table is filled.
    d.colours = n;
    doc_set_mode(MODE_LAYERS);
}

void BM_LayerColourEdit(benchmark::State &state)
{
    setup();
    const int n = 1 << 20;
    layered_design(n);
    // Each run starts its own number of workers and stops them after the loop, so counts do not
    // add up between args.
    worker_start_count(int(state.range(0)));
    palwin.edited = 3;
    ColorEntry c{};
    int k = 0;
    for (auto _ : state) {
        // Red moves on each pass, wrapping after 255, so no edit repeats the colour before it.
        c.r = uint8_t(k++), c.g = 90, c.b = 200;
        palwin_apply_color(&c);
    }
    worker_stop_all();
    state.SetItemsProcessed(state.iterations() * n);
}
// Real time is needed since the work is spread over several threads.
BENCHMARK(BM_LayerColourEdit)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Refresh80Rows(benchmark::State &state)
{
    setup();
    doc_free();
    Document &d = cur_doc;
    d.width = 64, d.height = 4, d.colours = 200, d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    doc_init_rows(0, 0);
    uint8_t *pp = main_prefs + int(MP_PANELS) + 10 * int(PANEL_SIZE);
    memset(pp, 0, PANEL_SIZE);
    palwin_proc(3);
    // 17 + 24 * 80 = 1937: room for 80 rows of 24. The design's 200 colours are enough to fill
    // them.
    palwin.height = 17 + 24 * 80; // a docked panel's height
    for (auto _ : state)
        palwin_proc(5);
    palwin_proc(4);
    state.SetItemsProcessed(state.iterations() * 80);
}
BENCHMARK(BM_Refresh80Rows)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
