// Gradient apply on a 5,000 x 5,000 grey design filled by one shape of 1,000 points,
// per kind with 10 stops (the paths kind: one path of 1,000 points among them), beside
// ImageMagick's gradient:, radial-gradient: and -sparse-color Shepards of the same size
// run as a program; and the preview of a full-canvas shape (points kind, 10 stops)
// beside one copy of the canvas.
#include "bench_magick.h"
#include "bench_canvas.h"
#include "bench_home.h"
#include "bench_scale.h"
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include "varonte/editing/grad.h"
#include "varonte/shell/app.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/view_render.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Scaled down, the design's rows still span whole segments and a part of one.
const int N = bench_size(5000, 2 * SEG_PIXELS + 64);
constexpr int CW = 1600, CH = 1000;

void make_design(int w, int h)
{
    bench_store_home();
    doc_free();
    Document &d = cur_doc;
    d.width = w;
    d.height = h;
    d.colours = 256;
    d.image_mode = MODE_GREY;
    pal_alloc(nullptr);
    for (int i = 0; i < 256; i++)
        d.palette[i] = PaletteEntry{uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i), 0};
    doc_new_raster(nullptr, 0);
    doc_init_rows(0, 0);
    undo_reset();
}

// The square 0..n-1 as a closed outline of 1,000 points.
std::vector<StrokePoint> square(int n)
{
    std::vector<StrokePoint> p;
    const int side = 250;
    for (int i = 0; i < side; i++)
        p.push_back({int(int64_t(n - 1) * i / side), 0, 1, 0});
    for (int i = 0; i < side; i++)
        p.push_back({n - 1, int(int64_t(n - 1) * i / side), 1, 0});
    for (int i = 0; i < side; i++)
        p.push_back({n - 1 - int(int64_t(n - 1) * i / side), n - 1, 1, 0});
    for (int i = 0; i < side; i++)
        p.push_back({0, n - 1 - int(int64_t(n - 1) * i / side), 1, 0});
    return p;
}

// Ten stops across a square of side n; for the paths kind the first is a zigzag of 1,000 points.
void ten_stops(int kind, int n)
{
    grad_free_stops();
    grad_settings.kind = kind;
    for (int k = 0; k < 10; k++) {
        const int x = n / 10 + (k % 4) * n / 5, y = n / 8 + (k / 4) * n / 3;
        const float v = float(k * 25);
        if (kind == GRAD_PATHS && k == 0) {
            std::vector<StrokePoint> path;
            for (int i = 0; i < 1000; i++)
                path.push_back({n / 20 + int(int64_t(n) * 9 / 10 * i / 1000), n / 2 + (i % 2 ? n / 40 : -n / 40), 1, 0});
            grad_add_stop(path.data(), int(path.size()), v);
        } else if (kind == GRAD_PATHS) {
            StrokePoint seg[2] = {{x, y, 1, 0}, {x + n / 20, y + n / 30, 1, 0}};
            grad_add_stop(seg, 2, v);
        } else {
            StrokePoint p{x, y, 1, 0};
            grad_add_stop(&p, 1, v);
        }
    }
}

void BM_GradientApply(benchmark::State &state)
{
    const int kind = int(state.range(0));
    make_design(N, N);
    grad_settings = GradSettings{};
    grad.poly = square(N);
    grad.flags = 0x30;
    poly_simplify(grad.poly.data(), int(grad.poly.size()));
    grad_noise_table(256);
    ten_stops(kind, N);
    for (auto _ : state) {
        if (!grad_apply())
            state.SkipWithError("refused");
        state.PauseTiming();
        undo_reset();
        state.ResumeTiming();
    }
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * N * N / 1e6, benchmark::Counter::kIsRate);
    grad_free_stops();
    doc_free();
}
BENCHMARK(BM_GradientApply)->DenseRange(0, 4)->ArgNames({"kind"})->Unit(benchmark::kMillisecond)->Iterations(1);

// ImageMagick as a separate program, its start and the picture made, written nowhere.
void BM_ImageMagick(benchmark::State &state)
{
    const char *im = bench_magick_or_skip(state);
    if (!im)
        return;
    const std::string size = std::to_string(N) + "x" + std::to_string(N);
    std::string points;
    for (int k = 0; k < 10; k++)
        points += std::to_string(N / 10 + (k % 4) * N / 5) + "," + std::to_string(N / 8 + (k / 4) * N / 3) + " gray" +
                  std::to_string(k * 10) + " ";
    std::vector<const char *> args;
    switch (state.range(0)) {
    case 0: args = {"-size", size.c_str(), "gradient:", "null:"}; break;
    case 1: args = {"-size", size.c_str(), "radial-gradient:", "null:"}; break;
    default: args = {"-size", size.c_str(), "xc:", "-sparse-color", "Shepards", points.c_str(), "null:"}; break;
    }
    args.push_back(nullptr);
    for (auto _ : state) {
        if (!bench_run_timed(state, im, args.data()))
            break;
    }
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * N * N / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImageMagick)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgNames({"gradient_radial_shepards"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A headless canvas of CW x CH showing a design of the same size at zoom 1.
void canvas_setup()
{
    static bool done;
    if (done)
        return;
    done = true;
    bench_headless_canvas("gradbench", CW, CH);
    bench_canvas_indices(CW, CH, 200);
    overlay_layout();
    XwFlushEvents(0, 0);
}

void BM_GradientPreview(benchmark::State &state)
{
    canvas_setup();
    make_design(CW, CH);
    grad_settings = GradSettings{};
    grad.poly = {{0, 0, 1, 0}, {CW - 1, 0, 1, 0}, {CW - 1, CH - 1, 1, 0}, {0, CH - 1, 1, 0}};
    poly_simplify(grad.poly.data(), int(grad.poly.size()));
    grad_noise_table(256);
    ten_stops(GRAD_POINTS, CH);
    overlay_stack(OVERLAY_PUSH);
    for (auto _ : state)
        grad_preview();
    overlay_stack(OVERLAY_POP);
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * CW * CH / 1e6, benchmark::Counter::kIsRate);
    grad_free_stops();
}
BENCHMARK(BM_GradientPreview)->Unit(benchmark::kMillisecond)->MinTime(bench_time(2.0));

// The floor of any full-canvas redraw: one copy of the canvas store.
void BM_CanvasCopy(benchmark::State &state)
{
    std::vector<uint32_t> a(size_t(CW) * CH, 0x123456), b(a.size());
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * CW * CH / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CanvasCopy)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
