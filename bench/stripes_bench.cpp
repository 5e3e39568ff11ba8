// Stripes of 255 bands at 5 degrees (a repeat of about 23,000 x 2,000 pixels): the bands
// drawn as two filled quadrilaterals each into the repeat, beside a memset of the same
// buffer, and the whole new design (drawing and storing its rows).
#include "bench_home.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/editing/stripes.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double THETA = 5.0;

std::vector<StripeBand> bands()
{
    std::vector<StripeBand> b;
    for (int i = 0; i < 255; i++)
        b.push_back({uint32_t(i * 0x010307), uint16_t(4 + (i * 7) % 9), 0});
    b.push_back({0, 0, 0});
    return b;
}

void set_home() { bench_store_home(); }

void BM_StripesRenderPixels(benchmark::State &state)
{
    auto b = bands();
    StripeExtents e;
    stripes_extents(b.data(), 255, THETA, 1, &e);
    std::vector<uint8_t> px(size_t(e.W * e.H));
    for (auto _ : state) {
        stripes_render_pixels(b.data(), 256, THETA, px.data());
        benchmark::DoNotOptimize(px.data());
    }
    state.counters["W"] = double(e.W);
    state.counters["H"] = double(e.H);
    state.SetBytesProcessed(int64_t(state.iterations()) * e.W * e.H);
}
BENCHMARK(BM_StripesRenderPixels)->Unit(benchmark::kMillisecond);

void BM_MemsetSameBuffer(benchmark::State &state)
{
    auto b = bands();
    StripeExtents e;
    stripes_extents(b.data(), 255, THETA, 1, &e);
    std::vector<uint8_t> px(size_t(e.W * e.H));
    int v = 0;
    for (auto _ : state) {
        memset(px.data(), ++v, px.size());
        benchmark::DoNotOptimize(px.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * e.W * e.H);
}
BENCHMARK(BM_MemsetSameBuffer)->Unit(benchmark::kMillisecond);

void BM_StripesCreate(benchmark::State &state)
{
    set_home();
    auto b = bands();
    for (auto _ : state) {
        if (stripes_create(b.data(), 256, THETA, 10.0) != 0)
            state.SkipWithError("create failed");
        benchmark::DoNotOptimize(cur_doc.rows);
    }
    doc_free();
}
BENCHMARK(BM_StripesCreate)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
