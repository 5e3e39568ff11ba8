// Floating objects' geometry: distortion of a 5,000 x 5,000 object by its corners beside
// ImageMagick's "-distort BilinearForward" of the same picture to the same corners (a
// separate program, file input and output included), and the tiled rewrite.
#include "bench_magick.h"
#include "bench_home.h"
#include "bench_scale.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/editing/object_view.h"
#include "varonte/editing/xf_frame.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Null makes the ImageMagick benchmark skip itself; the other two run regardless.
const char *const IMAGEMAGICK = bench_magick();
// Scaled down, the object's rows still span whole segments and a part of one.
const int N = bench_size(5000, 2 * SEG_PIXELS + 64);
std::string home, object_path;
// Filled by build() and passed by address to the distortion and tiling calls, so build() must have
// succeeded before either.
Document object{};

// Blocks of 37 x 23 pixels with values 1 to 90: (37, 23) gives 7 + 3 + 1 = 11. The range stays
// below the object's 100 colours and fits one byte, so the same values serve as indices and as
// grey levels.
uint32_t value_at(int x, int y) { return uint32_t(((x / 37) * 7 + (y / 23) * 3) % 90 + 1); }

// The object file (8-bit run words) and its record, once.
bool build()
{
    // A non-empty path marks a finished build. It is set last, so after a failure the next
    // benchmark tries again.
    if (!object_path.empty())
        return true;
    home = bench_store_home();
    object.width = object.height = N;
    object.repeat_width = object.repeat_height = N;
    object.colours = 100, object.index_bits = 8, object.x_res = object.y_res = 1;
    object.image_mode = MODE_INDEXED;
    // Zero initialisation would leave 0 here, which is a valid descriptor; -1 says that no file is
    // mapped.
    object.map_fd = -1;
    std::string path = home + "/object.dzn";
    XfOut out;
    if (xf_out_open(&out, object, path.c_str(), nullptr, 0) != 0)
        return false;
    std::vector<uint32_t> row(static_cast<size_t>(N));
    for (int y = 0; y < N; y++) {
        for (int x = 0; x < N; x++)
            row[size_t(x)] = value_at(x, y);
        xf_out_row(&out, row.data());
    }
    if (xf_out_close(&out, 0) != 0)
        return false;
    // The record gets its path after the file has been closed successfully, so it never names a
    // partly written object.
    snprintf(object.path, sizeof object.path, "%s", path.c_str());
    object_path = path;
    return true;
}

// Corners: top-right pulled out by a tenth, bottom-left pulled in.
void corners(int32_t c[8])
{
    const int d = N / 10;
    // Four x, y pairs clockwise from the top left. With N = 5000 and d = 500 they are (0, 0),
    // (5499, 0), (4999, 4999) and (500, 4999).
    const int32_t v[8] = {0, 0, N - 1 + d, 0, N - 1, N - 1, d, N - 1};
    std::copy_n(v, 8, c);
}

void BM_ObjectDistort(benchmark::State &state)
{
    if (!build()) {
        state.SkipWithError("object file not written");
        return;
    }
    int32_t c[8];
    corners(c);
    std::string out = home + "/distorted.dzn";
    for (auto _ : state)
        if (obj_distort_write(&object, c, out.c_str()) != 0) {
            state.SkipWithError("distortion failed");
            break;
        }
    unlink(out.c_str());
    // The area is the box around the target corners, 5500 x 5000 or 27.5 megapixels at full size.
    // The ImageMagick benchmark uses the same formula, so the two rates compare directly.
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * (N + N / 10) * N / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ObjectDistort)->Unit(benchmark::kMillisecond)->Iterations(bench_size(2));

void BM_ImageMagickBilinearForward(benchmark::State &state)
{
    if (!IMAGEMAGICK) {
        state.SkipWithError("ImageMagick is not installed (Debian package imagemagick)");
        for (auto _ : state) {
        }
        return;
    }
    if (!build()) {
        state.SkipWithError("object file not written");
        return;
    }
    // The picture is written as a binary PGM whose grey levels equal the object's indices, before
    // the timed loop starts.
    std::string in = home + "/in.pgm", out = home + "/out.pgm";
    if (FILE *f = fopen(in.c_str(), "wb")) {
        fprintf(f, "P5 %d %d 255\n", N, N);
        std::vector<uint8_t> row(static_cast<size_t>(N));
        for (int y = 0; y < N; y++) {
            for (int x = 0; x < N; x++)
                row[size_t(x)] = uint8_t(value_at(x, y));
            fwrite(row.data(), 1, row.size(), f);
        }
        fclose(f);
    }
    int32_t c[8];
    corners(c);
    char pairs[256];
    // Each group is a source corner followed by its target, in the order of corners(). At N =
    // 5000: 0,0 0,0, then 4999,0 5499,0, then 4999,4999 4999,4999, then 0,4999 500,4999.
    snprintf(pairs, sizeof pairs, "0,0 %d,%d  %d,0 %d,%d  %d,%d %d,%d  0,%d %d,%d", c[0], c[1], N - 1, c[2], c[3],
             N - 1, N - 1, c[4], c[5], N - 1, c[6], c[7]);
    for (auto _ : state) {
        // The point filter picks existing pixels instead of blending neighbours, so no new grey
        // levels arise from interpolation.
        const char *argv[] = {in.c_str(), "-virtual-pixel", "transparent", "-filter", "point", "-distort",
                              "BilinearForward", pairs, out.c_str(), nullptr};
        // Leaves the loop rather than the function, so the input and output files are still
        // removed below.
        if (!bench_run_timed(state, IMAGEMAGICK, argv))
            break;
    }
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * (N + N / 10) * N / 1e6,
                                                benchmark::Counter::kIsRate);
    unlink(in.c_str());
    unlink(out.c_str());
}
BENCHMARK(BM_ImageMagickBilinearForward)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench_size(2));

// The object tiled to twice its size with a half brick and a quarter drop.
void BM_ObjectTiledRewrite(benchmark::State &state)
{
    if (!build()) {
        state.SkipWithError("object file not written");
        return;
    }
    std::string out = home + "/tiled.dzn";
    for (auto _ : state)
        if (obj_tile_write(&object, 2 * N, 2 * N, N / 4, N / 2, out.c_str()) != 0) {
            state.SkipWithError("tiling failed");
            break;
        }
    unlink(out.c_str());
    // Counts output rows, 2 * N per iteration, not rows of the source object.
    state.counters["rows/s"] = benchmark::Counter(double(state.iterations()) * 2 * N, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ObjectTiledRewrite)->Unit(benchmark::kMillisecond)->Iterations(bench_size(2));

} // namespace

BENCHMARK_MAIN();
