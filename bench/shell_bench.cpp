// Worker pool: dispatch cost per job, and a row job over a 20,000 x 10,000 design on
// 1 .. 16 workers against one thread. Progress steps with an empty event queue.
#include "bench_home.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include "varonte/shell/app.h"
#include "varonte/shell/status.h"
#include "varonte/shell/worker.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void nothing(int, int, int, int, int) {}

// One submit and one barrier: the round trip of a single job.
void BM_SubmitBarrier(benchmark::State &state)
{
    worker_start_count(int(state.range(0)));
    for (auto _ : state) {
        worker_submit(0, nothing, 0, 0, 0, 0, 0);
        worker_barrier(0);
    }
    worker_stop_all();
}
BENCHMARK(BM_SubmitBarrier)->Arg(2)->Arg(4)->UseRealTime();

// Empty jobs in batches of 256 (the colour list's 65,536-entry chunks of a full table).
void BM_DispatchPerJob(benchmark::State &state)
{
    worker_start_count(int(state.range(0)));
    for (auto _ : state) {
        for (int j = 0; j < 256; j++)
            worker_submit(0, nothing, j, 0, 0, 0, 0);
        worker_barrier(0);
    }
    state.SetItemsProcessed(state.iterations() * 256);
    worker_stop_all();
}
BENCHMARK(BM_DispatchPerJob)->Arg(2)->Arg(4)->UseRealTime();

constexpr int design_w = 20000, design_h = 10000;
std::vector<uint8_t> design;
std::vector<uint32_t> row_sums;
uint32_t lut[256];

// Rows [start, end): each index through the display table, summed per row.
void row_job(int start, int end, int, int, int)
{
    for (int y = start; y < end; y++) {
        const uint8_t *row = design.data() + size_t(y) * design_w;
        uint32_t s = 0;
        for (int x = 0; x < design_w; x++)
            s += lut[row[x]];
        row_sums[y] = s;
    }
}

// The same rows through a computed tone curve: work that is bound by the processors
// rather than by memory.
void row_job_curve(int start, int end, int, int, int)
{
    for (int y = start; y < end; y++) {
        const uint8_t *row = design.data() + size_t(y) * design_w;
        float s = 0;
        for (int x = 0; x < design_w; x++) {
            float v = row[x] * (1.0f / 255);
            s += v * v * (3 - 2 * v) * (1 + 0.1f * v * v);
        }
        row_sums[y] = uint32_t(s);
    }
}

void make_design()
{
    if (design.empty()) {
        design.resize(size_t(design_w) * design_h);
        for (size_t i = 0; i < design.size(); i++)
            design[i] = uint8_t(i * 7 + i / design_w);
        for (int i = 0; i < 256; i++)
            lut[i] = uint32_t(i * 0x010101);
        row_sums.assign(design_h, 0);
    }
}

// Arg: workers (1 = one thread, no pool).
void run_rows(benchmark::State &state, WorkerFn job)
{
    make_design();
    int workers = int(state.range(0));
    worker_start_count(workers);
    const int rows_per_job = 250000 / design_w + 1; // about 250,000 pixels a job
    for (auto _ : state) {
        if (workers <= 1) {
            job(0, design_h, 0, 0, 0);
        } else {
            for (int y = 0; y < design_h; y += rows_per_job)
                worker_submit(0, job, y, std::min(design_h, y + rows_per_job), 0, 0, 0);
            worker_barrier(0);
        }
        benchmark::DoNotOptimize(row_sums.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(design.size()));
    worker_stop_all();
}

void BM_RowJob(benchmark::State &state) { run_rows(state, row_job); }
void BM_RowJobCurve(benchmark::State &state) { run_rows(state, row_job_curve); }
BENCHMARK(BM_RowJob)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowJobCurve)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// The main window with its status bar on the headless display.
bool status_bar_ready()
{
    static bool ready = [] {
        setenv("VARONTE_DISPLAY", "headless", 1);
        bench_home();
        dpy_headless_set_screen(1280, 1024);
        XwInit("shellbench", "", XW_INIT_NOREG);
        app_init_globals();
        app_make_folders();
        ui_state.main_window = XwCreateWindow(-7, 10, 10, 1000, 400, nullptr);
        XwShowWindow(ui_state.main_window, 1);
        status_bar_proc(3);
        XwFlushEvents(intptr_t(0), 1);
        return ui_state.status_bar != nullptr;
    }();
    return ready;
}

// One step and the poll of the empty queue; the argument is the level's total: 2^30 moves
// the bar every few million steps, 300 at every step.
void BM_ProgressStep(benchmark::State &state)
{
    if (!status_bar_ready()) {
        state.SkipWithError("no status bar");
        return;
    }
    const int total = int(state.range(0));
    ui_progress("Bench", total);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ui_progress_step(i));
        i = i == total ? 0 : i + 1;
    }
    ui_progress_end();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProgressStep)->Arg(1 << 30)->Arg(300);

} // namespace

BENCHMARK_MAIN();
