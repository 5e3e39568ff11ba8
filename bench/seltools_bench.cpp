// Colour selection: the indices of a dragged 10,000-pixel row of runs added to the
// list (a few distinct colours and all distinct), and the level and hue-range
// selections over a palette of 1,048,576 colours.
#include "bench_home.h"
#include "varonte/colourtools/colsel.h"
#include "varonte/colourtools/seltools.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/document/palette.h"
#include "varonte/document/seg.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Times three colour selection calls on a design built directly in the global cur_doc, with no
// window opened here. The list benchmark builds a fresh one-row design for each run. The level and
// hue benchmarks share a large palette that stays in cur_doc and is rebuilt only when the colour
// count differs, so whatever one run does to its selection carries into the next.
void home() { bench_store_home(); }

// One row of 10,000 pixels in runs of 8-64 of `distinct` colours.
void row_design(int colours, int distinct)
{
    home();
    doc_free();
    Document &d = cur_doc;
    d.width = 10000;
    d.height = 1;
    d.colours = colours;
    d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    std::mt19937 rng(3);
    // The buffer covers whole segments, so it can be longer than the row; entries past the width
    // stay 0.
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS);
    for (int x = 0; x < d.width;) {
        int run = 8 + int(rng() % 57);
        // Runs are at least 8 pixels, so even 65,536 possible colours give at most 10,000 / 8 =
        // 1,250 different ones in the row.
        uint32_t v = rng() % uint32_t(distinct);
        for (int i = 0; i < run && x < d.width; i++, x++)
            row[size_t(x)] = v;
    }
    for (int c = 0; c < d.segs_per_row; c++)
        free_i(d.rows[0][c]);
    seg_store_row(0, -1, row.data());
}

void BM_RowIndicesIntoList(benchmark::State &state)
{
    const int distinct = int(state.range(0));
    row_design(65536, distinct);
    for (auto _ : state) {
        colsel_begin(0, 0, COLSEL_NO_DUPLICATES);
        colsel_row_cb(0, 0, 9999);
        benchmark::DoNotOptimize(colsel.items.data());
    }
    // Items are the pixels scanned, not the colours listed; the listed counter gives the latter.
    state.SetItemsProcessed(state.iterations() * 10000);
    state.counters["listed"] = double(colsel.items.size());
}
BENCHMARK(BM_RowIndicesIntoList)->Arg(16)->Arg(65536)->Unit(benchmark::kMicrosecond);

constexpr int MILLION = 1 << 20;

void big_palette()
{
    home();
    Document &d = cur_doc;
    if (d.colours == MILLION)
        return;
    doc_free();
    d.width = 16;
    d.height = 1;
    d.colours = MILLION;
    d.image_mode = MODE_CMY; // palette colours with their selection highlighted
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    for (int i = 0; i < MILLION; i++) {
        // The index is spread over three bytes, which makes each colour different: 0x12345 gives
        // 0x45, 0x23, 0x01.
        d.palette[i] = {0, uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
        d.selection->selection[i] = uint8_t(i % 3 == 0);
    }
}

void BM_LevelColours(benchmark::State &state)
{
    big_palette();
    for (auto _ : state)
        palwin_level_colors(-1);
    state.SetItemsProcessed(state.iterations() * MILLION);
}
BENCHMARK(BM_LevelColours)->Unit(benchmark::kMillisecond);

void BM_HueRangeSelection(benchmark::State &state)
{
    big_palette();
    for (auto _ : state)
        palwin_hue_select(40, 25);
    state.SetItemsProcessed(state.iterations() * MILLION);
}
BENCHMARK(BM_HueRangeSelection)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
