// Brush dabs along a long stroke on a 20,000 x 10,000 design in each storage
// format, beside the same footprints written into a plain pixel array; polygon
// fill and polyline distances.
#include "bench_home.h"
#include "bench_scale.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include "varonte/editing/brush.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/geom.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/poly.h"
#include "varonte/shell/app.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Scaled down, the stroke still crosses several segments of its rows.
const int W = bench_size(20000, 3 * SEG_PIXELS), H = bench_size(10000, 2 * SEG_PIXELS), ROW = H / 2;
// The brush size, and also the number of rows held by the plain array that stands in for the
// design.
constexpr int SIZE = 64;

// Index depth of the design now in memory, 0 before the first build.
int built_bits = 0;

// Rebuilds the design only when the depth changes. On an early return the brush settings stay as
// the last benchmark left them, so callers set their own hardness and restore what else they
// alter.
void build(int bits)
{
    if (built_bits == bits)
        return;
    bench_store_home();
    doc_free();
    Document &d = cur_doc;
    d.width = W;
    d.height = H;
    // Depths under 8 bits get fewer colours: 7 bits give 64, while 8 bits and more give 100.
    d.colours = std::min(100, 1 << (bits - 1));
    d.index_bits = uint8_t(bits);
    d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    doc_init_rows(0, 0);
    built_bits = bits;
    brush_settings_defaults(&brush_settings);
    brush_settings.size = SIZE;
    brush_settings.spacing = 20;
    paint_command = PAINT_CMD;
    paint_submode = PAINT_FREEHAND;
}

std::vector<std::pair<int, int>> dab_points;
// Takes the place of the dab callback: notes each position so that the stroke's real dab count is
// known, then paints the dab.
void count_dab(int x, int y)
{
    dab_points.push_back({x, y});
    paint_dab_spans(x, y);
}

// One stroke across the design: one undo step.
void BM_StrokeDabs(benchmark::State &state)
{
    build(int(state.range(0)));
    brush_settings.hardness = uint8_t(state.range(1));
    int64_t dabs = 0;
    for (auto _ : state) {
        undo_reset();
        paint_mode_apply(0);
        // Set after paint_mode_apply so that the counting callback is the one in place when the
        // stroke runs.
        paint_cb.dab = count_dab;
        dab_points.clear();
        line_set_mode(LINE_START);
        paint_work_alloc();
        PaintSample path[2] = {{100, ROW, 0}, {W - 100, ROW, 0}};
        // The running total picks the ink, from 1 to 100: the first stroke uses 1, and after 1,650
        // dabs the next uses 51.
        ui_set_current_colour(int(dabs % 100) + 1);
        paint_stroke_run(path, 2);
        paint_work_free();
        line_set_mode(LINE_END);
        dabs += int64_t(dab_points.size());
    }
    state.counters["dabs/s"] = benchmark::Counter(double(dabs), benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) <= 15 ? "run-length" : state.range(0) <= 17 ? "raw 16-bit" : "raw 24-bit");
}
// Args: index bits, then brush hardness. Depths 8, 16 and 24 fall into the three storage formats
// named by the label.
BENCHMARK(BM_StrokeDabs)->Args({8, 0})->Args({16, 0})->Args({24, 0})->Args({8, 128})->Args({24, 128})
    ->Unit(benchmark::kMillisecond);

// A hard opaque stroke through the span accumulator and the run-length span painter.
void BM_StrokeSolidSpans(benchmark::State &state)
{
    build(int(state.range(0)));
    brush_settings.hardness = 0;
    // With equal ends to the pressure range, the size cannot vary along the stroke, whatever
    // pressure the samples carry.
    brush_settings.pressure_target = PARAM_SIZE;
    brush_settings.pressure_min = brush_settings.pressure_max = 50;
    int64_t dabs = 0;
    for (auto _ : state) {
        undo_reset();
        paint_mode_apply(0);
        line_set_mode(LINE_START);
        // The span accumulator is opened and closed inside the line, so its end call comes before
        // LINE_END.
        paint_spans_begin(0);
        PaintSample path[2] = {{100, ROW, 0}, {W - 100, ROW, 0}};
        ui_set_current_colour(int(dabs % 50) + 1);
        paint_stroke_run(path, 2);
        paint_spans_end();
        line_set_mode(LINE_END);
        // This count is worked out, not measured: 19,800 at the full width of 20,000. Its dabs lie
        // far closer than those of BM_StrokeDabs, so the two rates differ in meaning.
        dabs += W - 200; // one dab a pixel of the walk
    }
    // Put back by hand, because build leaves the settings alone when the next benchmark has the
    // same depth.
    brush_settings.pressure_target = PARAM_NONE;
    brush_settings.size = SIZE;
    state.counters["dabs/s"] = benchmark::Counter(double(dabs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StrokeSolidSpans)->Arg(8)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);

// The same footprints written into a plain array of the stroke's rows.
void BM_StrokeDabsPlainArray(benchmark::State &state)
{
    build(8);
    brush_settings.hardness = uint8_t(state.range(0));
    paint_brush_build(0, SIZE, 1.0, 0, brush_settings.hardness, &brush_footprint);
    const BrushFootprint &f = brush_footprint;
    // Only SIZE rows are held, with the stroke's centre on row SIZE / 2 = 32. The footprint must
    // fit in these rows, as the loop below does no clipping.
    std::vector<uint32_t> plain(size_t(W) * SIZE, 3);
    std::vector<uint16_t> cov(plain.size());
    std::vector<std::pair<int, int>> pts;
    // At 12 pixels apart, footprints 64 wide overlap about five deep; the full width takes 1,650
    // dabs.
    for (int x = 100; x < W - 100; x += 12)
        pts.push_back({x, ROW});
    int64_t dabs = 0;
    for (auto _ : state) {
        // Coverage starts from zero for each stroke; otherwise later passes would find it already
        // saturated.
        std::fill(cov.begin(), cov.end(), 0);
        for (auto [x, y] : pts) {
            for (int i = 0; i < f.height; i++) {
                // Moves footprint row i so that its centre row cy lands on row 32 of the array.
                int r = i + SIZE / 2 - f.cy;
                const uint16_t *s = f.strengths + size_t(i) * f.width;
                for (int j = f.rows[i].left; j <= f.rows[i].right; j++) {
                    size_t k = size_t(r) * W + size_t(x + j - f.cx);
                    // The weight looked up by the present coverage scales what this dab adds. The
                    // cap at 8191 keeps both the stored value and the next table index in range.
                    int c = std::min(int(cov[k] + s[j] * f.weights[cov[k]]), 8191);
                    cov[k] = uint16_t(c);
                    // Brings 0-8191 down to 0-255: 8191 >> 5 is 255.
                    plain[k] = uint32_t(c >> 5);
                }
            }
        }
        dabs += int64_t(pts.size());
        benchmark::DoNotOptimize(plain.data());
    }
    state.counters["dabs/s"] = benchmark::Counter(double(dabs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StrokeDabsPlainArray)->Arg(0)->Arg(128)->Unit(benchmark::kMillisecond);

int64_t filled;
// Both ends are inclusive, so 10 to 12 adds 3; a span whose end lies before its start adds
// nothing.
void count_span(int, int x0, int x1)
{
    if (x1 >= x0)
        filled += x1 - x0 + 1;
}

// Fills a star around (5000, 5000) whose corners alternate between radius 3000 and 5000. Ten
// points make a five-pointed star; 20,000 make a dense ring of spikes with many edges to a row.
// The callback only counts, so no pixel writes are timed.
void BM_PolyFillPixels(benchmark::State &state)
{
    int n = int(state.range(0));
    std::vector<StrokePoint> p;
    for (int i = 0; i < n; i++) {
        double a = 2 * M_PI * i / n, r = i % 2 ? 5000 : 3000;
        p.push_back({int(5000 + r * std::cos(a)), int(5000 + r * std::sin(a)), 0, 0});
    }
    int64_t total = 0;
    for (auto _ : state) {
        filled = 0;
        poly_fill("", p.data(), n, SHAPE_OVERLAY, count_span);
        total += filled;
    }
    state.counters["pixels/s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PolyFillPixels)->Arg(10)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The line is a sine wave with points 7 apart, spanning x = 0 to 6993. The query point moves one
// pixel a call along y = 100, so near and far segments take turns.
void BM_PolylineDist2(benchmark::State &state)
{
    std::vector<StrokePoint> p;
    for (int i = 0; i < 1000; i++)
        p.push_back({i * 7, int(300 * std::sin(i * 0.05)), 0, 0});
    int64_t calls = 0, sum = 0;
    for (auto _ : state) {
        sum += geom_polyline_dist2(p.data(), 1000, int(calls % 7000), 100);
        calls++;
    }
    // Using the sum keeps the compiler from dropping the distance calls.
    benchmark::DoNotOptimize(sum);
    state.counters["calls/s"] = benchmark::Counter(double(calls), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PolylineDist2);

} // namespace

BENCHMARK_MAIN();
