// Renumbering and compaction of a 20,000 x 10,000 design of 65,536 colours,
// beside a plain table-lookup pass over the same pixels held in a flat array.
#include "bench_home.h"
#include "bench_scale.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/document/palette.h"
#include "varonte/document/seg.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Scaled down, rows of several segments, and a few runs of each colour.
const int W = bench_size(20000, 3 * SEG_PIXELS), H = bench_size(10000, 3 * SEG_PIXELS);
constexpr int COLOURS = 65536;
std::vector<uint32_t> plain;

// Runs of 8-64 pixels of random colours; colour i and i ^ 1 are equal, so
// compaction merges half the palette.
void build()
{
    bench_store_home();
    doc_free();
    Document &d = cur_doc;
    d.width = W;
    d.height = H;
    d.colours = COLOURS;
    d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    for (int i = 0; i < COLOURS; i++)
        d.palette[i] = {0, uint8_t(i >> 9), uint8_t(i >> 1), uint8_t(i * 37)};
    for (int i = 0; i < COLOURS; i += 2)
        d.palette[i + 1] = d.palette[i];
    plain.assign(size_t(W) * H, 0);
    std::mt19937 rng(1);
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS);
    for (int r = 0; r < H; r++) {
        for (int x = 0; x < W;) {
            int run = 8 + int(rng() % 57);
            uint32_t v = rng() % COLOURS;
            for (int i = 0; i < run && x < W; i++, x++)
                row[size_t(x)] = v;
        }
        for (int c = 0; c < d.segs_per_row; c++)
            free_i(d.rows[r][c]);
        seg_store_row(r, -1, row.data());
        memcpy(&plain[size_t(r) * W], row.data(), size_t(W) * 4);
    }
}

void BM_PlainLookup(benchmark::State &state)
{
    if (plain.empty())
        build();
    std::vector<uint32_t> map(COLOURS), out(W);
    for (uint32_t i = 0; i < COLOURS; i++)
        map[i] = COLOURS - 1 - i;
    for (auto _ : state) {
        for (int r = 0; r < H; r++) {
            const uint32_t *p = &plain[size_t(r) * W];
            for (int x = 0; x < W; x++)
                out[size_t(x)] = map[p[x]];
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * W * H);
}

void BM_RemapPermutation(benchmark::State &state)
{
    if (cur_doc.colours != COLOURS)
        build();
    std::vector<uint32_t> map(COLOURS);
    std::vector<uint8_t> used(COLOURS);
    for (uint32_t i = 0; i < COLOURS; i++)
        map[i] = COLOURS - 1 - i;
    for (auto _ : state)
        pal_remap_indices("", map.data(), used.data());
    state.SetItemsProcessed(int64_t(state.iterations()) * W * H);
}

void BM_UsedMask(benchmark::State &state)
{
    if (cur_doc.colours != COLOURS)
        build();
    std::vector<uint8_t> used(COLOURS);
    for (auto _ : state)
        pal_used_mask(used.data());
    state.SetItemsProcessed(int64_t(state.iterations()) * W * H);
}

// One compaction a fresh design: merges 32,768 duplicates and renumbers every pixel.
void BM_Compact(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        build();
        state.ResumeTiming();
        pal_compact(1);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * W * H);
}

} // namespace

BENCHMARK(BM_PlainLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemapPermutation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UsedMask)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compact)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
