// Layered designs: recomputing the display colours of all 16,777,216
// combinations serially and on a thread pool (the jobs of 250,000 combinations
// the program hands its worker pool), combination lookups through the hash
// at 1M and 16M combinations, and adding combinations of 8 and of 48 layers.
#include "bench_home.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/lut.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/shell/worker.h"

#include <benchmark/benchmark.h>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

// A plain queue of jobs drained by n threads; no threads: jobs run on the caller.
namespace pool {
struct Job {
    WorkerFn fn;
    int a, b, c, d, e;
};
std::mutex m;
std::condition_variable wake, idle;
std::deque<Job> queue;
std::vector<std::thread> threads;
int running;
bool stop;

void body()
{
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
        wake.wait(lock, [] { return stop || !queue.empty(); });
        if (queue.empty())
            return;
        Job j = queue.front();
        queue.pop_front();
        running++;
        lock.unlock();
        j.fn(j.a, j.b, j.c, j.d, j.e);
        lock.lock();
        running--;
        idle.notify_all();
    }
}

void resize(int n)
{
    if (int(threads.size()) == n)
        return;
    {
        std::lock_guard<std::mutex> lock(m);
        stop = true;
    }
    wake.notify_all();
    for (std::thread &t : threads)
        t.join();
    threads.clear();
    stop = false;
    for (int i = 0; i < n; i++)
        threads.emplace_back(body);
}
} // namespace pool

void worker_submit(int, WorkerFn fn, int a, int b, int c, int d, int e)
{
    if (pool::threads.empty())
        return fn(a, b, c, d, e);
    std::lock_guard<std::mutex> lock(pool::m);
    pool::queue.push_back({fn, a, b, c, d, e});
    pool::wake.notify_one();
}

void worker_barrier(int)
{
    std::unique_lock<std::mutex> lock(pool::m);
    pool::idle.wait(lock, [] { return pool::queue.empty() && pool::running == 0; });
}

int worker_count() { return pool::threads.empty() ? 1 : int(pool::threads.size()); }

namespace {

constexpr int LAYERS = 8;
int built_colours;
std::vector<std::vector<uint8_t>> probes;

// A layered design of `colours` distinct random combinations of 8 layers of 64 tones.
void build(int colours, bool hash)
{
    if (built_colours == colours && (!hash || layer_hash.slots))
        return;
    bench_store_home();
    doc_free();
    Document &d = cur_doc;
    d.width = 64;
    d.height = 1;
    d.colours = 1;
    pal_alloc(nullptr);
    layer_init(LAYERS);
    std::mt19937 rng(7);
    for (int i = 1; i < LAYERS; i++) {
        layer_set_rgb(i, uint32_t(rng()) & 0xFFFFFF);
        d.layers[i].opacity = int8_t(int(rng() % 201) - 100);
        layer_set_tone_count(i, 64);
    }
    d.image_mode = MODE_LAYERS;
    d.combo_table = static_cast<uint8_t *>(calloc_m(64, LAYERS));
    doc_new_raster(nullptr, 0);
    d.colours = colours;
    pal_set_index_bits(seg_bits_for_colors(uint32_t(colours)), 0);
    // Distinct rows: the index spelled in base 64 over layers 1-4, the rest random.
    for (int k = 0; k < colours; k++) {
        uint8_t *row = d.combo_table + size_t(k) * LAYERS;
        row[0] = 1;
        for (int i = 1; i <= 4; i++)
            row[i] = uint8_t((k >> (6 * (i - 1))) & 63);
        for (int i = 5; i < LAYERS; i++)
            row[i] = uint8_t(rng() % 64);
    }
    if (hash) {
        memset(layer_hash.slots, 0, size_t(layer_hash.size) * 4);
        for (int k = 0; k < colours; k++)
            layer_hash_insert(k);
        probes.clear();
        for (int i = 0; i < 4096; i++) {
            const uint8_t *row = d.combo_table + size_t(rng() % uint32_t(colours)) * LAYERS;
            probes.emplace_back(row, row + LAYERS);
        }
    }
    built_colours = colours;
}

// Mixes every combination's colour on the pool (flag 0x80: jobs of 250,000);
// 0 threads runs the jobs serially on the caller.
void BM_ComboColours(benchmark::State &state)
{
    build(PAL_CAPACITY, false);
    pool::resize(int(state.range(0)));
    for (auto _ : state)
        lut_update(0x80);
    pool::resize(0);
    state.SetItemsProcessed(state.iterations() * int64_t(PAL_CAPACITY));
}
BENCHMARK(BM_ComboColours)->ArgName("threads")->Arg(0)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// One serial job over the first 1,048,576 combinations in each mix mode.
void BM_MixMode(benchmark::State &state)
{
    build(PAL_CAPACITY, false);
    cur_doc.mix_mode = uint8_t(state.range(0));
    for (auto _ : state)
        layer_combo_rgb_job(0, 1 << 20, 0, 0, 0);
    cur_doc.mix_mode = 0;
    state.SetItemsProcessed(state.iterations() * (int64_t(1) << 20));
}
BENCHMARK(BM_MixMode)->ArgName("mode")->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// Rebuilds the display table of the plain view (flag 0x20), on the caller.
void BM_DisplayTableBuild(benchmark::State &state)
{
    build(PAL_CAPACITY, false);
    for (auto _ : state)
        lut_update(0x20);
    state.SetItemsProcessed(state.iterations() * int64_t(cur_doc.colours));
    state.counters["table"] = cur_doc.display_table ? 1 : 0;
}
BENCHMARK(BM_DisplayTableBuild)->Unit(benchmark::kMillisecond);

void BM_ComboLookup(benchmark::State &state)
{
    build(int(state.range(0)), true);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(layer_find_combo(probes[i].data()));
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ComboLookup)->ArgName("combinations")->Arg(1 << 20)->Arg(PAL_CAPACITY);

// Adding 100,000 random combinations of 8 and of 48 layers through the hash (each batch into
// a fresh design); the goal: 48 layers within twice the time of 8.
void BM_ComboAdd(benchmark::State &state)
{
    const int layers = int(state.range(0)), adds = 100000;
    build(1, false); // the environment
    std::mt19937 rng(3);
    std::vector<uint8_t> rows(size_t(adds) * size_t(layers));
    for (uint8_t &t : rows)
        t = uint8_t(rng() % 16);
    for (auto _ : state) {
        state.PauseTiming();
        doc_free();
        Document &d = cur_doc;
        d.width = 64;
        d.height = 1;
        d.colours = 1;
        pal_alloc(nullptr);
        layer_init(layers);
        for (int i = 1; i < layers; i++)
            layer_set_tone_count(i, 16);
        d.image_mode = MODE_LAYERS;
        d.combo_table = static_cast<uint8_t *>(calloc_m(64, size_t(layers)));
        doc_new_raster(nullptr, 0);
        built_colours = 0;
        state.ResumeTiming();
        for (int k = 0; k < adds; k++)
            benchmark::DoNotOptimize(layer_find_or_add_combo(&rows[size_t(k) * size_t(layers)]));
    }
    state.SetItemsProcessed(state.iterations() * adds);
}
BENCHMARK(BM_ComboAdd)->ArgName("layers")->Arg(8)->Arg(48)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
