// The canvas redraw of a 20,000 x 10,000 design with 9-bit indices on a 1920 x 1080
// canvas: a full redraw at 1:1 and at the fit zoom, and one pan step, each on one
// thread and on the worker pool, beside a memcpy of the same frame (the pan step also
// shows its goal, 3 memcpys, measured in the same run).
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/shell/app.h"
#include "varonte/shell/view_render.h"
#include "varonte/shell/view_render_internal.h"
#include "varonte/shell/worker.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int DW = 20000, DH = 10000, CW = 1920, CH = 1080;
bool built;

// Runs of 8-64 pixels of random colours, 256 colours in 9-bit run words.
void build()
{
    if (built)
        return;
    char tmpl[] = "/tmp/vt-bench-view-XXXXXX";
    setenv("VARONTE_HOME", mkdtemp(tmpl), 1);
    mem_init();
    doc_free();
    Document &d = cur_doc;
    d.width = DW;
    d.height = DH;
    d.colours = 256;
    d.index_bits = 9;
    d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    std::mt19937 rng(1);
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS);
    for (int r = 0; r < DH; r++) {
        for (int x = 0; x < DW;) {
            int run = 8 + int(rng() % 57);
            uint32_t v = rng() % 256;
            for (int i = 0; i < run && x < DW; i++, x++)
                row[size_t(x)] = v;
        }
        seg_store_row(r, -1, row.data());
    }
    for (uint32_t i = 0; i < (1u << 9) + 20; i++)
        d.display_table[i] = i * 0x010101u & 0xFFFFFF;
    ui_state.panes_across = ui_state.panes_down = 1;
    view_resize(CW, CH);
    built = true;
}

// Argument: 1 = one thread, else the worker pool of that many workers.
void pool(int workers)
{
    worker_stop_all();
    if (workers > 1)
        worker_start_count(workers);
}

void set_view(int zin, int zout, int ox, int oy)
{
    ui_state.zoom_in = uint8_t(zin);
    ui_state.zoom_out = uint8_t(zout);
    ui_state.origin_x = ox;
    ui_state.origin_y = oy;
}

void BM_RedrawZoom1(benchmark::State &state)
{
    build();
    pool(int(state.range(0)));
    set_view(1, 1, 6000, 3000);
    for (auto _ : state)
        view_refresh(0);
    state.SetBytesProcessed(state.iterations() * int64_t(CW) * CH * 4);
    pool(1);
}

void BM_RedrawFit(benchmark::State &state)
{
    build();
    pool(int(state.range(0)));
    set_view(1, 1, 0, 0);
    int fit = view_update_limits();
    // Centred as the fit key leaves it.
    set_view(1, fit, fit * ((DW / fit - CW) / 2), fit * ((DH / fit - CH) / 2));
    for (auto _ : state)
        view_refresh(0);
    state.counters["zout"] = fit;
    state.SetBytesProcessed(state.iterations() * int64_t(CW) * CH * 4);
    pool(1);
}

// The best of 20 memcpys of one 1920 x 1080 frame, in milliseconds.
double frame_memcpy_ms()
{
    std::vector<uint32_t> a(size_t(CW) * CH, 1), b(a.size());
    double best = 1e9;
    for (int k = 0; k < 20; k++) {
        auto t0 = std::chrono::steady_clock::now();
        memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// One pan step of 1/16 of the canvas both ways (an arrow key with Scroll Lock on moves
// twice that along one axis), back and forth. Goals: within 3 memcpys of the frame
// (goal_ms, measured in the same run), and the pool never slower than one thread.
void BM_PanStep(benchmark::State &state)
{
    build();
    pool(int(state.range(0)));
    set_view(1, 1, 6000, 3000);
    view_refresh(0);
    int sign = 1;
    for (auto _ : state) {
        int dx = sign * CW / 16, dy = sign * CH / 16;
        ui_state.origin_x += dx;
        ui_state.origin_y += dy;
        view_scroll_by(-dx, -dy);
        sign = -sign;
    }
    state.SetBytesProcessed(state.iterations() * int64_t(CW) * CH * 4);
    double memcpy_ms = frame_memcpy_ms();
    state.counters["memcpy_ms"] = memcpy_ms;
    state.counters["goal_ms"] = 3 * memcpy_ms;
    pool(1);
}

// The floor: one memcpy of the same 1920 x 1080 frame.
void BM_FrameMemcpy(benchmark::State &state)
{
    std::vector<uint32_t> a(size_t(CW) * CH, 1), b(size_t(CW) * CH);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(CW) * CH * 4);
}

void workers(benchmark::internal::Benchmark *b)
{
    b->ArgName("workers");
    b->Arg(1);
    b->Arg(int(std::clamp<unsigned>(std::thread::hardware_concurrency(), 2, 8)));
}

BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedrawZoom1)->Apply(workers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RedrawFit)->Apply(workers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PanStep)->Apply(workers)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
BENCHMARK_MAIN();
