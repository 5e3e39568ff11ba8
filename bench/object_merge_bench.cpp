// Merging a 4,000 x 4,000 floating object into a 4,000 x 4,000 grey run-length design
// of short runs: the fast road (straight into the segments) and the general road
// (expanded rows, opacity below full), for copy, add and multiply; beside ImageMagick's
// "-composite" (Over, Plus, Multiply) of two pictures of the same size, run as a
// separate program (its file input and output included).
#include "bench_magick.h"
#include "bench_home.h"
#include "bench_scale.h"
#include "libs/base/prru.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"
#include "varonte/editing/object.h"
#include "varonte/editing/xf_frame.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Scaled down, rows of several segments.
const int N = bench_size(4000, 3 * SEG_PIXELS);
std::string home;
std::vector<uint8_t> transparent(1u << 8, 0);
std::vector<PaletteEntry> object_palette(100);

// Grey value of the design (with seed 1) or of the object (seed 2): runs of 1-12 pixels.
std::vector<uint32_t> noisy_row(std::mt19937 &rng, uint32_t colours)
{
    std::vector<uint32_t> row(static_cast<size_t>(N));
    for (int x = 0; x < N;) {
        uint32_t v = rng() % colours;
        int run = 1 + int(rng() % 12);
        for (int i = 0; i < run && x < N; i++)
            row[size_t(x++)] = v;
    }
    return row;
}

void setup_home()
{
    if (!home.empty())
        return;
    home = bench_store_home();
}

// The design: grey, 9 bits, run words.
void build_design()
{
    doc_free();
    Document &d = cur_doc;
    d.width = N;
    d.height = N;
    d.colours = 256;
    d.index_bits = 9;
    d.image_mode = MODE_GREY;
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    doc_init_rows(0, 0);
    std::mt19937 rng(1);
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS);
    for (int y = 0; y < N; y++) {
        auto v = noisy_row(rng, 256);
        std::copy(v.begin(), v.end(), row.begin());
        for (int c = 0; c < d.segs_per_row; c++)
            free_i(d.rows[y][c]);
        seg_store_row(y, -1, row.data());
    }
    undo_clear_all();
}

// The object: 100 grey inks, 8-bit run words, in its own file.
void build_object()
{
    static bool done = false;
    Document &o = obj_table[0];
    if (done)
        return;
    done = true;
    o = Document{};
    o.width = N;
    o.height = N;
    o.colours = 100;
    o.index_bits = 8;
    o.image_mode = MODE_GREY;
    o.x_res = o.y_res = 10;
    snprintf(o.path, sizeof o.path, "%s/object.dzn", home.c_str());
    XfOut out;
    xf_out_open(&out, o, o.path, nullptr, 0);
    std::mt19937 rng(2);
    for (int y = 0; y < N; y++)
        xf_out_row(&out, noisy_row(rng, 100).data());
    xf_out_close(&out, 0);
    for (int k = 0; k < 100; k++)
        object_palette[size_t(k)].flag = uint8_t(k * 255 / 99);
    o.palette = object_palette.data();
    o.obj.transparent = transparent.data();
    o.obj.density = o.obj.threshold = 255;
    o.obj.index_offset = 0;
    obj_count = 1;
}

// Args: road (0 fast, 1 general), blend mode (0 copy, 1 add, 5 multiply).
void BM_ObjectMerge(benchmark::State &state)
{
    setup_home();
    build_object();
    Document &o = obj_table[0];
    o.obj.opacity = state.range(0) ? 254 : 255;
    o.obj.blend_mode = uint8_t(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        build_design();
        state.ResumeTiming();
        // The undo journal's writes are part of the merge.
        int rc = obj_merge(0);
        if (rc != 0) {
            state.SkipWithError("merge failed");
            break;
        }
    }
    undo_clear_all();
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * N * N / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ObjectMerge)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({0, 5})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 5})
    ->ArgNames({"general", "mode"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_size(2));

void write_pgm(const std::string &path, unsigned seed, uint32_t colours)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    fprintf(f, "P5 %d %d 255\n", N, N);
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(static_cast<size_t>(N));
    for (int y = 0; y < N; y++) {
        auto row = noisy_row(rng, colours);
        for (int x = 0; x < N; x++)
            bytes[size_t(x)] = uint8_t(row[size_t(x)] * 255 / (colours - 1));
        fwrite(bytes.data(), 1, bytes.size(), f);
    }
    fclose(f);
}

// Arg: 0 Over, 1 Plus, 2 Multiply.
void BM_ImageMagickComposite(benchmark::State &state)
{
    const char *im = bench_magick();
    if (!im) {
        state.SkipWithError("ImageMagick is not installed (Debian package imagemagick)");
        for (auto _ : state) {
        }
        return;
    }
    setup_home();
    static const char *ops[] = {"Over", "Plus", "Multiply"};
    std::string dir = home + "/im";
    mkdir(dir.c_str(), 0700);
    std::string design = dir + "/design.pgm", object = dir + "/object.pgm", out = dir + "/out.pgm";
    if (access(design.c_str(), R_OK) != 0) {
        write_pgm(design, 1, 256);
        write_pgm(object, 2, 100);
    }
    for (auto _ : state) {
        const char *argv[] = {design.c_str(), object.c_str(), "-compose", ops[state.range(0)], "-composite",
                              out.c_str(), nullptr};
        if (!bench_run_timed(state, im, argv))
            break;
    }
    unlink(out.c_str());
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * N * N / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImageMagickComposite)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgNames({"op"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_size(2));

} // namespace

BENCHMARK_MAIN();
