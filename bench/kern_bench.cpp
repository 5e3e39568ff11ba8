// The neighbourhood engine and the whole-design commands beside ImageMagick on the
// same image in the same run: radius-7 blur and median of 10,000-wide grey rows,
// one thinning pass of a 10,000 x 10,000 bitmap, trapping at width 10 on a 5,000 x 5,000
// and at width 125 on a 400 x 400 indexed design. The ImageMagick figures are the wall time of one
// `convert` run per iteration on one thread (its start-up and file input/output included).
#include "bench_home.h"
#include "bench_magick.h"
#include "bench_scale.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/editing/kern.h"
#include "varonte/editing/morph.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string home;

void env()
{
    if (!home.empty())
        return;
    home = bench_store_home();
    // Debian's policy is too small for the 10,000 x 10,000 bitmap.
    bench_magick_policy(home, "8GiB");
}

// A design of w x h and the given colours; rows from fill(y, row).
template <class Fill> void make(int w, int h, int colours, int mode, Fill fill)
{
    env();
    doc_free();
    Document &d = cur_doc;
    d.width = w;
    d.height = h;
    d.colours = colours;
    d.image_mode = uint8_t(mode);
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    doc_init_rows(0, 0);
    for (int i = 0; i < colours && mode == MODE_GREY; i++)
        d.palette[i] = PaletteEntry{0, uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i)};
    std::vector<uint32_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h; y++) {
        fill(y, row);
        line_put(row.data(), y, 0, w);
    }
}

// The design as a PGM of palette red values (grey) or 0/255 (index 1 black).
std::string write_pgm(const char *name, bool grey)
{
    const Document &d = cur_doc;
    std::string path = home + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return path;
    fprintf(f, "P5\n%d %d\n255\n", d.width, d.height);
    std::vector<uint32_t> row(size_t(d.width));
    std::vector<uint8_t> out(size_t(d.width));
    for (int y = 0; y < d.height; y++) {
        line_get(row.data(), y, 0, d.width);
        for (int x = 0; x < d.width; x++)
            out[size_t(x)] = grey ? d.palette[row[size_t(x)]].r : row[size_t(x)] ? 255 : 0;
        fwrite(out.data(), 1, out.size(), f);
    }
    fclose(f);
    return path;
}

void run_convert(benchmark::State &state, const std::string &args)
{
    const char *c = bench_magick_or_skip(state);
    if (!c)
        return;
    // One thread, like the filters it stands beside.
    std::string cmd = "MAGICK_THREAD_LIMIT=1 " + std::string(c) + " " + args + " " + home + "/out.pgm";
    for (auto _ : state)
        if (system(cmd.c_str()) != 0)
            state.SkipWithError("convert failed");
}

// Scaled down, rows still span whole segments and a part of one, and the window slides
// past its radius.
const int ROW_W = bench_size(10000, 2 * SEG_PIXELS + 64), ROWS = bench_size(64, 4 * KERN_MAX_RADIUS);

void grey_rows()
{
    static bool made;
    if (made && cur_doc.width == ROW_W)
        return;
    sys_srandom(1);
    make(ROW_W, ROWS, 256, MODE_GREY, [](int, std::vector<uint32_t> &r) {
        for (auto &v : r)
            v = uint32_t(sys_random() & 255);
    });
    made = true;
}

void kernel_rows(benchmark::State &state, KernelRowFn k)
{
    grey_rows();
    std::vector<uint32_t> out(ROW_W);
    for (auto _ : state) {
        kern_win_open(7, ROW_W, 0, 0, KERN_TYPE_1);
        kern_win.soft_r2 = 0;
        for (int y = 0; y < ROWS; y++) {
            k(out.data(), 0, ROW_W - 1);
            kern_win_next_row();
        }
        kern_win_close();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * ROWS);
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations()) * ROWS, benchmark::Counter::kIsRate);
}

void BM_BlurRadius7(benchmark::State &state) { kernel_rows(state, kern_blur_grey); }
BENCHMARK(BM_BlurRadius7)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_MedianRadius7(benchmark::State &state) { kernel_rows(state, kern_median_grey); }
BENCHMARK(BM_MedianRadius7)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImageMagickMean15(benchmark::State &state)
{
    grey_rows();
    run_convert(state, write_pgm("rows.pgm", true) + " -statistic Mean 15x15");
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations()) * ROWS, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImageMagickMean15)->Unit(benchmark::kMillisecond)->Iterations(bench_size(3))->UseRealTime();
void BM_ImageMagickMedian15(benchmark::State &state)
{
    grey_rows();
    run_convert(state, write_pgm("rows.pgm", true) + " -statistic Median 15x15");
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations()) * ROWS, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImageMagickMedian15)->Unit(benchmark::kMillisecond)->Iterations(bench_size(3))->UseRealTime();

// A 10,000 x 10,000 bitmap of thick discs (scaled down, rows of several segments).
const int THIN = bench_size(10000, 2 * SEG_PIXELS + 64);
void thick_bitmap()
{
    if (cur_doc.width == THIN && cur_doc.colours == 2)
        return;
    make(THIN, THIN, 2, MODE_BITMAP, [](int y, std::vector<uint32_t> &r) {
        for (int x = 0; x < THIN; x++) {
            int dx = x % 500 - 250, dy = y % 500 - 250;
            r[size_t(x)] = dx * dx + dy * dy < 200 * 200;
        }
    });
}

void BM_ThinOnePass(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        thick_bitmap();
        state.ResumeTiming();
        benchmark::DoNotOptimize(morph_thin_run(1, 1));
        state.PauseTiming();
        cur_doc.width = 0; // rebuilt for the next pass
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ThinOnePass)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ImageMagickThinningOnePass(benchmark::State &state)
{
    thick_bitmap();
    run_convert(state, write_pgm("thin.pgm", false) + " -morphology Thinning:1 Skeleton");
}
BENCHMARK(BM_ImageMagickThinningOnePass)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// An indexed design of side x side in 4 colours, 50 x 50 squares.
void squares(int side)
{
    make(side, side, 4, MODE_INDEXED, [side](int y, std::vector<uint32_t> &r) {
        for (int x = 0; x < side; x++)
            r[size_t(x)] = uint32_t((x / 50 + 2 * (y / 50)) % 4);
    });
}

// Pixels of the design a second, so that runs on designs of other sizes compare.
void per_pixel(benchmark::State &state, int side)
{
    state.counters["pixels/s"] = benchmark::Counter(double(state.iterations()) * side * side, benchmark::Counter::kIsRate);
}

// Trapping and its reference take the width and the design's side. A disk of radius 125 costs
// ImageMagick some 50,000 reads a pixel, hours on 5,000 x 5,000 on one thread; the wide trap
// and its reference run on a design of 400 x 400 instead, which still holds the whole disk
// away from the edges (scaled down, just), and both report pixels a second.
void trap_args(benchmark::internal::Benchmark *b)
{
    b->Args({10, bench_size(5000, 2 * SEG_PIXELS + 64)})->Args({125, bench_size(400, 2 * TRAP_MAX_WIDTH + 8)});
}

void BM_Trap(benchmark::State &state)
{
    int width = int(state.range(0)), side = int(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        squares(side);
        trap_matrix_reset();
        trap_settings = TrapSettings{};
        trap_matrix.cell[1][0].width = width;
        trap_matrix.cell[2][3].width = width;
        state.ResumeTiming();
        benchmark::DoNotOptimize(morph_trap_run(4));
    }
    per_pixel(state, side);
}
BENCHMARK(BM_Trap)->Apply(trap_args)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ImageMagickDilateDisk(benchmark::State &state)
{
    int side = int(state.range(1));
    squares(side);
    std::string in = write_pgm("trap.pgm", false);
    run_convert(state, in + " -morphology Dilate Disk:" + std::to_string(state.range(0)));
    per_pixel(state, side);
}
BENCHMARK(BM_ImageMagickDilateDisk)->Apply(trap_args)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
