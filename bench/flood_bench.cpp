// The fill tool on a 20,000 x 10,000 run-length design (a large area, and one with many
// small holes), beside a scanline fill on expanded pixels and ImageMagick's
// "-draw color x,y floodfill"; tracing the outline of a noisy 10,000 x 10,000 region
// beside a Moore-neighbour walk on a plain bitmap.
#include "bench_magick.h"
#include "bench_home.h"
#include "bench_scale.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/editing/flood.h"
#include "varonte/editing/trace.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Scaled down, rows of several segments, and fills whose seeds outgrow the stack's first
// blocks (some 4,000 seeds a megapixel at the peak of the large area).
const int W = bench_size(20000, 3 * SEG_PIXELS), H = bench_size(10000, 3 * SEG_PIXELS); // the fill designs
const int IM_W = W / 4, IM_H = H / 4; // ImageMagick's picture: a quarter of each side
const int TW = bench_size(10000, 3 * SEG_PIXELS), TH = TW; // the traced design
const char *const IMAGEMAGICK = bench_magick();


// Colour 1 at (x, y) of the pattern, else 0. Large area: short barriers scattered
// over a connected background. Holes: a 2 x 2 hole every 6 pixels each way.
bool barrier(int kind, int x, int y)
{
    if (kind == 0)
        return (x + 37 * (y % 13)) % 97 < 3 && y % 5 != 0;
    return x % 6 < 2 && y % 6 < 2;
}

int built = -1;
void build(int kind)
{
    if (built == kind)
        return;
    bench_store_home();
    doc_free();
    Document &d = cur_doc;
    d.width = W;
    d.height = H;
    d.colours = 100;
    d.index_bits = 8;
    d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    doc_init_rows(0, 0);
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS, 0);
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++)
            row[size_t(x)] = barrier(kind, x, y) ? 1 : 0;
        for (int c = 0; c < d.segs_per_row; c++)
            free_i(d.rows[y][c]);
        seg_store_row(y, -1, row.data());
    }
    built = kind;
}

// Fills 0 -> 2 and 2 -> 0 by turns from (2, 2).
void BM_FloodFill(benchmark::State &state)
{
    build(int(state.range(0)));
    flood_mask_alloc();
    int64_t pops = 0, peak = 0;
    uint32_t from = 0, to = 2;
    for (auto _ : state) {
        flood_mask_clear();
        flood_mask_mark(from);
        flood_set_fixed(1, to);
        flood_fill(2, 2);
        pops += flood_stats.pops;
        peak = std::max(peak, flood_stats.peak);
        std::swap(from, to);
    }
    flood_mask_free();
    state.counters["pops/s"] = benchmark::Counter(double(pops), benchmark::Counter::kIsRate);
    state.counters["peak_stack"] = double(peak);
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * W * H / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FloodFill)->Arg(0)->Arg(1)->ArgNames({"holes"})->Unit(benchmark::kMillisecond);

// A 4-connected scanline fill (span stack) on one byte a pixel.
int64_t scanline_fill(std::vector<uint8_t> &px, int w, int h, int sx, int sy, uint8_t from, uint8_t to, int64_t *peak)
{
    struct Span {
        int x, y;
    };
    std::vector<Span> st = {{sx, sy}};
    int64_t pops = 0;
    while (!st.empty()) {
        Span s = st.back();
        st.pop_back();
        pops++;
        uint8_t *r = px.data() + size_t(s.y) * size_t(w);
        if (r[s.x] != from)
            continue;
        int a = s.x, b = s.x;
        while (a > 0 && r[a - 1] == from)
            a--;
        while (b + 1 < w && r[b + 1] == from)
            b++;
        std::fill(r + a, r + b + 1, to);
        for (int ny : {s.y - 1, s.y + 1}) {
            if (ny < 0 || ny >= h)
                continue;
            const uint8_t *q = px.data() + size_t(ny) * size_t(w);
            bool prev = false;
            for (int x = a; x <= b; x++) {
                bool f = q[x] == from;
                if (f && !prev)
                    st.push_back({x, ny});
                prev = f;
            }
        }
        *peak = std::max(*peak, int64_t(st.size()));
    }
    return pops;
}

void BM_ScanlineExpanded(benchmark::State &state)
{
    const int kind = int(state.range(0));
    std::vector<uint8_t> px(size_t(W) * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            px[size_t(y) * W + size_t(x)] = barrier(kind, x, y) ? 1 : 0;
    int64_t pops = 0, peak = 0;
    uint8_t from = 0, to = 2;
    for (auto _ : state) {
        pops += scanline_fill(px, W, H, 2, 2, from, to, &peak);
        std::swap(from, to);
    }
    state.counters["pops/s"] = benchmark::Counter(double(pops), benchmark::Counter::kIsRate);
    state.counters["peak_stack"] = double(peak);
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * W * H / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanlineExpanded)->Arg(0)->Arg(1)->ArgNames({"holes"})->Unit(benchmark::kMillisecond);

// ImageMagick's flood fill as a separate program on a quarter-side picture of the same
// pattern: its run time, file input and output included.
void BM_ImageMagickFloodfill(benchmark::State &state)
{
    if (!IMAGEMAGICK) {
        state.SkipWithError("ImageMagick is not installed (Debian package imagemagick)");
        for (auto _ : state) {
        }
        return;
    }
    const int kind = int(state.range(0));
    BenchDir dir("vt-flood-im");
    std::string in = dir.file("in.pgm"), out = dir.file("out.pgm");
    if (FILE *f = fopen(in.c_str(), "wb")) {
        fprintf(f, "P5 %d %d 255\n", IM_W, IM_H);
        std::vector<uint8_t> row(IM_W);
        for (int y = 0; y < IM_H; y++) {
            for (int x = 0; x < IM_W; x++)
                row[size_t(x)] = barrier(kind, x, y) ? 0 : 255;
            fwrite(row.data(), 1, row.size(), f);
        }
        fclose(f);
    }
    for (auto _ : state) {
        const char *argv[] = {in.c_str(), "-fill", "gray50", "-draw", "color 2,2 floodfill", out.c_str(), nullptr};
        if (!bench_run_timed(state, IMAGEMAGICK, argv))
            break;
    }
    state.counters["MP/s"] =
        benchmark::Counter(double(state.iterations()) * IM_W * IM_H / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImageMagickFloodfill)->Arg(0)->Arg(1)->ArgNames({"holes"})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench_size(2));

// The traced region: a disc of radius 4,500 (9/20 of the side) whose every row edge is moved
// by up to +-40 pixels, so the outline is long and ragged.
bool in_region(const std::vector<int> &jl, const std::vector<int> &jr, int x, int y)
{
    const int cx = TW / 2, cy = TH / 2, r = TW * 9 / 20;
    int dy = y - cy;
    if (dy <= -r || dy >= r)
        return false;
    int half = int(std::sqrt(double(r) * r - double(dy) * dy));
    return x >= cx - half + jl[size_t(y)] && x <= cx + half + jr[size_t(y)];
}

void jitter(std::vector<int> &jl, std::vector<int> &jr)
{
    std::mt19937 rng(17);
    jl.resize(TH);
    jr.resize(TH);
    for (int y = 0; y < TH; y++) {
        jl[size_t(y)] = int(rng() % 81) - 40;
        jr[size_t(y)] = int(rng() % 81) - 40;
    }
}

void BM_TraceNoisyRegion(benchmark::State &state)
{
    built = -1;
    doc_free();
    Document &d = cur_doc;
    d.width = TW;
    d.height = TH;
    d.colours = 4;
    d.index_bits = 8;
    d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    doc_init_rows(0, 0);
    std::vector<int> jl, jr;
    jitter(jl, jr);
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS, 0);
    for (int y = 0; y < TH; y++) {
        for (int x = 0; x < TW; x++)
            row[size_t(x)] = in_region(jl, jr, x, y) ? 1 : 0;
        for (int c = 0; c < d.segs_per_row; c++)
            free_i(d.rows[y][c]);
        seg_store_row(y, -1, row.data());
    }
    int points = 0;
    for (auto _ : state) {
        trace_set_start(TW / 2, TH / 2, 1);
        // 1 is an outline; 0 and TRACE_THROUGH_REPEAT are none.
        if (trace_outline() != 1) {
            state.SkipWithError("trace failed");
            break;
        }
        std::unique_ptr<StrokePoint[]> p(trace_to_polygon(&points));
    }
    state.counters["corners"] = points;
    doc_free();
}
BENCHMARK(BM_TraceNoisyRegion)->Unit(benchmark::kMillisecond);

// Moore-neighbour tracing of the same region on one byte a pixel, with the same
// candidate order.
void BM_MooreWalkBitmap(benchmark::State &state)
{
    std::vector<int> jl, jr;
    jitter(jl, jr);
    std::vector<uint8_t> px(size_t(TW) * TH);
    for (int y = 0; y < TH; y++)
        for (int x = 0; x < TW; x++)
            px[size_t(y) * TW + size_t(x)] = in_region(jl, jr, x, y);
    auto at = [&](int x, int y) { return x >= 0 && y >= 0 && x < TW && y < TH && px[size_t(y) * TW + size_t(x)]; };
    const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    int64_t steps = 0;
    for (auto _ : state) {
        int sx = TW / 2, sy = TH / 2;
        while (at(sx - 1, sy))
            sx--;
        int x = sx, y = sy, dir = 1;
        std::vector<uint8_t> chain;
        do {
            int k = (dir + dir % 2 + 1) % 8, i = 0;
            for (; i < 8 && !at(x + dx[(k - i + 8) % 8], y + dy[(k - i + 8) % 8]); i++) {
            }
            if (i == 8)
                break;
            dir = (k - i + 8) % 8;
            x += dx[dir];
            y += dy[dir];
            chain.push_back(uint8_t(dir));
        } while (x != sx || y != sy);
        steps += int64_t(chain.size());
        benchmark::DoNotOptimize(chain.data());
    }
    state.counters["steps/s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MooreWalkBitmap)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
