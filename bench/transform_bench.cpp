// The design rewrites on one 20,000 x 10,000 design per stored form (run words, raw
// 16-bit, raw 24-bit), each beside ImageMagick's operation on the same image (a 16-bit
// grey PGM of the values) in the same run: time and peak memory of both (the 2 x 2 tiling
// from half the height, so that its result can be stored in every form). The circular
// transform of a 10,000 x 10,000 run-word design beside a full read of its rows.
#include "bench_magick.h"
#include "bench_home.h"
#include "bench_scale.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include "varonte/editing/transform.h"
#include "varonte/editing/xf_frame.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

const char *const IMAGEMAGICK = bench_magick();
// Scaled down, every row still spans whole segments and a part of one, turned or not, and
// so do the half-height tiles' rows; the design stays twice as wide as high.
const int W = bench_size(20000, 4 * SEG_PIXELS + 128), H = bench_size(10000, 2 * SEG_PIXELS + 64),
          RING = bench_size(10000, 2 * SEG_PIXELS + 64);
int built_bits = 0, built_w = 0, built_h = 0;
std::string home;

// Textile-like rows: runs of a few dozen pixels over a small palette.
uint32_t value_at(int x, int y) { return uint32_t(((x / 37) * 7 + (y / 23) * 3) % 90 + 1); }

void build_sized(int bits, int w, int h)
{
    if (built_bits == bits && built_w == w && built_h == h)
        return;
    home = bench_store_home();
    doc_free();
    Document &d = cur_doc;
    d.width = w;
    d.height = h;
    d.colours = 100;
    d.index_bits = uint8_t(bits);
    d.marker_variant = bits == 17 ? 1 : 0;
    d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    doc_init_rows(0, 0);
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            row[size_t(x)] = value_at(x, y);
        for (int c = 0; c < d.segs_per_row; c++)
            free_i(d.rows[y][c]);
        seg_store_row(y, -1, row.data());
    }
    built_bits = bits;
    built_w = w;
    built_h = h;
}

void build(int bits) { build_sized(bits, W, H); }

// Peak resident memory of this process since the last reset, in MB.
void peak_reset()
{
    if (FILE *f = fopen("/proc/self/clear_refs", "w")) {
        fputs("5", f);
        fclose(f);
    }
}
double peak_mb()
{
    double kb = 0;
    if (FILE *f = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, f))
            if (strncmp(line, "VmHWM:", 6) == 0)
                kb = atof(line + 6);
        fclose(f);
    }
    return kb / 1024;
}

int bits_of(int form) { return form == 0 ? 8 : form == 1 ? 16 : 17; }

template <class Op> void run(benchmark::State &state, Op op)
{
    build(bits_of(int(state.range(0))));
    peak_reset();
    for (auto _ : state) {
        int rc = op();
        if (rc != 0) {
            state.SkipWithError("transform failed");
            return;
        }
        unlink(xf_temp_design_path());
    }
    state.counters["Mpx/s"] = benchmark::Counter(double(state.iterations()) * W * H / 1e6, benchmark::Counter::kIsRate);
    state.counters["peak_MB"] = peak_mb();
}

void BM_Turn90(benchmark::State &s) { run(s, [] { return xf_rotate90(&cur_doc, 90); }); }
void BM_Turn180(benchmark::State &s) { run(s, [] { return xf_rotate90(&cur_doc, 180); }); }
void BM_Flip(benchmark::State &s) { run(s, [] { return xf_mirror_repeat(&cur_doc, 2); }); }
void BM_Flop(benchmark::State &s) { run(s, [] { return xf_mirror_repeat(&cur_doc, 4); }); }
void BM_Resize150(benchmark::State &s) { run(s, [] { return xf_resize(&cur_doc, H * 3 / 2, W * 3 / 2); }); }
void BM_Rotate30(benchmark::State &s) { run(s, [] { return imgop_rotate(&cur_doc, 30 / 57.2957795132); }); }
void BM_Crop(benchmark::State &s)
{
    run(s, [] { return xf_crop(xf_temp_design_path(), H / 4, W / 4, H / 2, W / 2); });
}
// Tiling, bands and the ring reload the design: each run starts from a fresh one, of
// W x H / rows_divisor.
template <class Op> void run_reloading(benchmark::State &state, Op op, int rows_divisor = 1)
{
    for (auto _ : state) {
        state.PauseTiming();
        built_bits = 0;
        build_sized(bits_of(int(state.range(0))), W, H / rows_divisor);
        undo_clear_all();
        peak_reset();
        state.ResumeTiming();
        if (op() != 0) {
            state.SkipWithError("transform failed");
            return;
        }
    }
    state.counters["peak_MB"] = peak_mb();
    built_bits = 0;
}
// Two by two of a design of half the height: the result, 2W x H, fits a design file's 2 GiB
// in every form (2W x 2H of raw 24-bit values does not, and is refused).
void BM_Tile2x2(benchmark::State &s)
{
    run_reloading(s, [] { return xf_tile_canvas(H / 2 * 2, 2 * W, 0, 0, 0); }, 2);
}
void BM_BandInsert(benchmark::State &s)
{
    run_reloading(s, [] {
        std::vector<int> cut(size_t(H), W / 2);
        return xf_band_along_path("band", XF_BAND_COLUMNS, cut.data(), 100);
    });
}
void BM_Circular(benchmark::State &s) { run_reloading(s, [] { return xf_circular_apply(H, 4, 360); }); }

// A square run-word design: four copies around a quarter circle of its own height give a
// result of the same size, beside the reference of reading every row of the design once.
void BM_CircularRunWords(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        build_sized(8, RING, RING);
        undo_clear_all();
        state.ResumeTiming();
        if (xf_circular_apply(RING, 4, 90) != 0) {
            state.SkipWithError("transform failed");
            return;
        }
        built_bits = 0;
    }
    state.counters["Mpx/s"] = benchmark::Counter(double(state.iterations()) * RING * RING / 1e6, benchmark::Counter::kIsRate);
}
void BM_ReadRowsRunWords(benchmark::State &state)
{
    build_sized(8, RING, RING);
    std::vector<uint32_t> row(size_t(cur_doc.segs_per_row) * SEG_PIXELS);
    uint64_t sum = 0;
    for (auto _ : state)
        for (int y = 0; y < RING; y++) {
            xf_row_values(&cur_doc, y, row.data());
            sum += row[size_t(y % RING)];
        }
    benchmark::DoNotOptimize(sum);
    state.counters["Mpx/s"] = benchmark::Counter(double(state.iterations()) * RING * RING / 1e6, benchmark::Counter::kIsRate);
}

// ImageMagick on the same image, as a separate program with a policy admitting its size.
std::string magick_input()
{
    static std::string path;
    if (!path.empty())
        return path;
    build(8);
    path = home + "/design.pgm";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return path = "";
    fprintf(f, "P5\n%d %d\n65535\n", W, H);
    std::vector<uint8_t> line(size_t(W) * 2);
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            uint32_t v = value_at(x, y);
            line[2 * size_t(x)] = uint8_t(v >> 8);
            line[2 * size_t(x) + 1] = uint8_t(v);
        }
        fwrite(line.data(), 1, line.size(), f);
    }
    fclose(f);
    bench_magick_policy(home, "16GiB");
    return path;
}

void magick(benchmark::State &state, std::vector<std::string> op)
{
    std::string in = magick_input();
    if (!IMAGEMAGICK || in.empty()) {
        state.SkipWithError("ImageMagick is not installed (Debian package imagemagick)");
        for (auto _ : state) {
        }
        return;
    }
    std::string out = home + "/magick.pgm";
    std::vector<std::string> args = {"convert", in};
    args.insert(args.end(), op.begin(), op.end());
    args.push_back(out);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    double peak = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid;
        if (posix_spawn(&pid, IMAGEMAGICK, nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("convert did not start");
            return;
        }
        int status = 0;
        struct rusage ru {};
        wait4(pid, &status, 0, &ru);
        auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("convert failed");
            return;
        }
        peak = std::max(peak, ru.ru_maxrss / 1024.0);
    }
    unlink(out.c_str());
    state.counters["Mpx/s"] = benchmark::Counter(double(state.iterations()) * W * H / 1e6, benchmark::Counter::kIsRate);
    state.counters["peak_MB"] = peak;
}

void BM_MagickRotate90(benchmark::State &s) { magick(s, {"-rotate", "90"}); }
void BM_MagickRotate180(benchmark::State &s) { magick(s, {"-rotate", "180"}); }
void BM_MagickFlip(benchmark::State &s) { magick(s, {"-flip"}); }
void BM_MagickFlop(benchmark::State &s) { magick(s, {"-flop"}); }
void BM_MagickSample150(benchmark::State &s) { magick(s, {"-sample", "150%"}); }
void BM_MagickSRT30(benchmark::State &s) { magick(s, {"-interpolate", "Nearest", "+distort", "SRT", "30"}); }
void BM_MagickCrop(benchmark::State &s)
{
    magick(s, {"-crop", std::to_string(W / 2) + "x" + std::to_string(H / 2) + "+" + std::to_string(W / 4) + "+" +
                            std::to_string(H / 4),
               "+repage"});
}
void BM_MagickSplice(benchmark::State &s)
{
    magick(s, {"-splice", "100x0+" + std::to_string(W / 2) + "+0"});
}
void BM_MagickArc(benchmark::State &s) { magick(s, {"-interpolate", "Nearest", "-distort", "Arc", "360"}); }

} // namespace

#define FORMS ->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1)
BENCHMARK(BM_Turn90) FORMS;
BENCHMARK(BM_Turn180) FORMS;
BENCHMARK(BM_Flip) FORMS;
BENCHMARK(BM_Flop) FORMS;
BENCHMARK(BM_Resize150) FORMS;
BENCHMARK(BM_Rotate30) FORMS;
BENCHMARK(BM_Crop) FORMS;
BENCHMARK(BM_Tile2x2) FORMS;
BENCHMARK(BM_BandInsert) FORMS;
BENCHMARK(BM_Circular) FORMS;
BENCHMARK(BM_CircularRunWords)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadRowsRunWords)->Unit(benchmark::kMillisecond)->Iterations(1);
#define MAGICK ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)
BENCHMARK(BM_MagickRotate90) MAGICK;
BENCHMARK(BM_MagickRotate180) MAGICK;
BENCHMARK(BM_MagickFlip) MAGICK;
BENCHMARK(BM_MagickFlop) MAGICK;
BENCHMARK(BM_MagickSample150) MAGICK;
BENCHMARK(BM_MagickSRT30) MAGICK;
BENCHMARK(BM_MagickCrop) MAGICK;
BENCHMARK(BM_MagickSplice) MAGICK;
BENCHMARK(BM_MagickArc) MAGICK;

BENCHMARK_MAIN();
