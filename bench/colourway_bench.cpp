// Colourways: the display table of one colourway of a layered design at 65,536 and
// 1,048,576 combinations, inline and on the worker pool (the editor builds one per
// colourway at open and after each colour set), and a colour name searched through
// 100 colour folder files of 10,000 entries.
#include "bench_home.h"
#include "libs/base/cfd.h"
#include "libs/base/sys.h"
#include "libs/colour/profile.h"
#include "varonte/colourtools/cwentry.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/shell/app.h"
#include "varonte/shell/worker.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Times the display table of a layered colourway and a name search over colour folder files. Both
// go through environment(), which prepares the scratch home and profiles once. build() keeps the
// layered design between calls and makes it anew only when the number of combinations changes; the
// search writes its files on its first call. The worker pool runs only around the timings that ask
// for threads.
constexpr int LAYERS = 8;
std::string home;

void environment()
{
    // A filled home doubles as the sign that the set-up has been done.
    if (!home.empty())
        return;
    home = bench_store_home();
    color_profile_init();
    ui_state.display_profile = ui_state.srgb_profile = color_profile_open("Generic sRGB");
}

// A layered design of `colours` random combinations of 8 layers of 64 tones, with one
// colourway whose entries are Lab colours.
void build(int colours)
{
    static int built;
    // The benchmark library calls in repeatedly for one argument set, and filling a million
    // combinations each time would be slow.
    if (built == colours)
        return;
    environment();
    cw_delete_all(0);
    doc_free();
    Document &d = cur_doc;
    d.width = 64;
    d.height = 1;
    d.colours = 1;
    pal_alloc(nullptr);
    layer_init(LAYERS);
    // A fixed seed gives the same layer colours and combinations for a given count in every run.
    std::mt19937 rng(3);
    for (int i = 1; i < LAYERS; i++) {
        layer_set_rgb(i, uint32_t(rng()) & 0xFFFFFF);
        layer_set_tone_count(i, 64);
    }
    d.image_mode = MODE_LAYERS;
    d.combo_table = static_cast<uint8_t *>(calloc_m(64, LAYERS));
    doc_new_raster(nullptr, 0);
    d.colours = colours;
    pal_set_index_bits(seg_bits_for_colors(uint32_t(colours)), 0);
    // Each combination is a row of 8 bytes, one tone per layer: layer 2 of combination 3 is byte
    // 26. Tones stay in 0 to 63, and layer 0 is not written.
    for (int k = 0; k < colours; k++)
        for (int i = 1; i < LAYERS; i++)
            d.combo_table[size_t(k) * LAYERS + size_t(i)] = uint8_t(rng() % 64);
    cw_add();
    // One entry per layer, not per combination: layer 3 gets L 44, a 0, b 15.
    for (int i = 0; i < LAYERS; i++) {
        ColorEntry &e = d.colourways[0].entries[i];
        e.flags = COLOR_KIND_LAB | CE_PRESENT;
        e.values.f[0] = float(20 + 8 * i), e.values.f[1] = float(10 * i - 30), e.values.f[2] = 15;
    }
    built = colours;
}

void BM_ColourwayTable(benchmark::State &state)
{
    const int colours = int(state.range(0)), threads = int(state.range(1));
    build(colours);
    // With 0 threads no pool is started and the table is built inline. Starting and stopping stay
    // outside the loop and are not timed.
    if (threads > 0)
        worker_start_count(threads);
    std::vector<uint32_t> table(static_cast<size_t>(colours));
    for (auto _ : state)
        cw_build_rgb_table(0, table.data());
    // Stopped again so that a following run with 0 threads does not find a pool.
    if (threads > 0)
        worker_stop_all();
    state.SetItemsProcessed(state.iterations() * int64_t(colours));
    // The editor keeps one table per colourway: 200 of them at this colour count.
    state.counters["MB_at_200"] = double(colours) * 4.0 * double(int(CW_EDITOR_MAX)) / 1e6;
}
// Wall time, because the main thread's processor time would leave out the work done by the pool.
BENCHMARK(BM_ColourwayTable)
    ->ArgNames({"colours", "threads"})
    ->Args({65536, 0})
    ->Args({65536, 4})
    ->Args({1048576, 0})
    ->Args({1048576, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ColourNameSearch(benchmark::State &state)
{
    environment();
    const std::string folder = home + "/search";
    static bool written;
    if (!written) {
        sys_mkdir(folder.c_str());
        const int n = 10000;
        // Header and entries share one zeroed block, with room for one entry more than the count.
        std::vector<uint8_t> block(sizeof(ColorLibrary) + size_t(n + 1) * sizeof(ColorEntry));
        auto *lib = reinterpret_cast<ColorLibrary *>(block.data());
        lib->count = uint16_t(n);
        lib->columns = 100, lib->rows = 100;
        // The block is reused for all 100 files, with only the names changing: entry 99 of
        // lib007.cfd is Colour 7-99.
        for (int f = 0; f < 100; f++) {
            for (int i = 0; i < n; i++) {
                ColorEntry &e = clib_entries(lib)[i];
                snprintf(e.name, sizeof e.name, "Colour %d-%d", f, i);
                e.flags = CE_PRESENT;
            }
            char path[300];
            snprintf(path, sizeof path, "%s/lib%03d.cfd", folder.c_str(), f);
            cfd_write(path, lib);
        }
        written = true;
    }
    size_t hits = 0;
    // Only the last pass's number of hits is kept, for the counter.
    for (auto _ : state)
        hits = cw_cfd_search(folder.c_str(), "Colour 7-99", "lib050").size();
    state.counters["hits"] = double(hits);
}
BENCHMARK(BM_ColourNameSearch)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
