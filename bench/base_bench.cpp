// Random draws (single and contended) and folder listings.
#include "bench_home.h"
#include "libs/base/sys.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>

// Times sys_random and the C library's random on 1 to 16 threads, then sys_list_dir on a scratch
// folder. Draws are reported as items per second of wall time, so that contention between threads
// shows.
static void BM_SysRandom(benchmark::State &state)
{
    // Each thread seeds before the loop, where the threads wait for one another, so no timed draw
    // precedes a seeding.
    sys_srandom(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(sys_random());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SysRandom)->ThreadRange(1, 16)->UseRealTime();

// The C library's generator, for reference.
static void BM_LibcRandom(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(random());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibcRandom)->ThreadRange(1, 16)->UseRealTime();

static void BM_ListDir(benchmark::State &state)
{
    BenchDir scratch;
    const std::string &dir = scratch.path;
    for (int i = 0; i < state.range(0); i++) {
        // Odd numbers get .cfd and even ones .atl, so both halves of the pattern find files.
        std::string p = dir + "/file" + std::to_string(i) + (i % 2 ? ".cfd" : ".atl");
        if (FILE *f = fopen(p.c_str(), "w"))
            fclose(f);
    }
    for (auto _ : state) {
        std::vector<DirItem> l = sys_list_dir(dir.c_str(), "*.cfd|*.atl", 0x8000, 2);
        benchmark::DoNotOptimize(l.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListDir)->Arg(100)->Arg(5000);

BENCHMARK_MAIN();
