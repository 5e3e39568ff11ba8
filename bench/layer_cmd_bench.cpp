// Layer commands on large combination tables: a reorder (every row permuted, the
// hash emptied and refilled, every colour mixed again on the caller) and the
// merge of three equal layers (every row rewritten at the new width, then the
// palette compacted), at 1M and 4M combinations of 8 layers.
#include "bench_home.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/layer_cmd.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int LAYERS = 8;

// A layered design of `colours` distinct combinations of 8 layers of 64 tones, one
// image row of 1024 pixels using the first colours.
void build(int colours)
{
    bench_store_home();
    doc_free();
    Document &d = cur_doc;
    d.width = 1024;
    d.height = 1;
    d.colours = 1;
    pal_alloc(nullptr);
    layer_init(LAYERS);
    std::mt19937 rng(7);
    for (int i = 1; i < LAYERS; i++) {
        layer_set_rgb(i, i <= 3 ? 0xC02020 : uint32_t(rng()) & 0xFFFFFF);
        layer_set_tone_count(i, 64);
    }
    d.image_mode = MODE_LAYERS;
    d.combo_table = static_cast<uint8_t *>(calloc_m(64, LAYERS));
    doc_new_raster(nullptr, 0);
    d.colours = colours;
    pal_set_index_bits(seg_bits_for_colors(uint32_t(colours)), 0);
    for (int k = 0; k < colours; k++) {
        uint8_t *row = d.combo_table + size_t(k) * LAYERS;
        row[0] = 1;
        for (int i = 1; i <= 4; i++)
            row[i] = uint8_t((k >> (6 * (i - 1))) & 63);
        for (int i = 5; i < LAYERS; i++)
            row[i] = uint8_t(rng() % 64);
    }
    memset(layer_hash.slots, 0, size_t(layer_hash.size) * 4);
    for (int k = 0; k < colours; k++)
        layer_hash_insert(k);
    std::vector<uint32_t> px(1024);
    for (int x = 0; x < 1024; x++)
        px[size_t(x)] = uint32_t(x % colours);
    seg_store_row(0, -1, px.data());
}

void BM_Reorder(benchmark::State &state)
{
    build(int(state.range(0)));
    const int forward[] = {3, 1}, back[] = {2, 3};
    bool flip = false;
    for (auto _ : state) {
        layer_reorder_to(flip ? back : forward, 2);
        flip = !flip;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Reorder)->ArgName("combinations")->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond);

void BM_MergeEqualLayers(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        build(int(state.range(0)));
        state.ResumeTiming();
        layer_merge_identical(1);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MergeEqualLayers)->ArgName("combinations")->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
