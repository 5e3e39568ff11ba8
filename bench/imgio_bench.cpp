// Importing a 10,000 x 10,000 RGB TIFF photograph quantised to 256 colours (two passes
// through the file and the octree quantiser, rows stored as segments), beside
// ImageMagick's "convert in.tif +dither -colors 256 out.png" on the same file in the
// same run; each with its mean colour error against the photograph. And the export of
// the imported design to PNG.
#include "bench_home.h"
#include "bench_image.h"
#include "bench_magick.h"
#include "bench_scale.h"
#include "libs/base/sys.h"
#include "platform/ufx/ufx.h"
#include "varonte/document/doc.h"
#include "varonte/document/imgio.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Scaled down, rows of several segments, the file in many strips.
const int SIDE = bench_size(10000, 2 * SEG_PIXELS + 64);
// Looked up once at program start; when it is null, the convert benchmark is skipped.
const char *const IMAGEMAGICK = bench_magick();

// The pixels depend on y and SIDE alone, so mean_error can make any row again and compare it
// without holding the whole picture, which is 300 MB at 10,000 x 10,000.
void photo_row(int y, uint8_t *row)
{
    // Seeded from the row number, not carried over from the row before, so rows come out the same
    // in whatever order they are asked for. The unsigned arithmetic wraps by design.
    uint32_t n = uint32_t(y) * 2654435761u;
    for (int x = 0; x < SIDE; x++) {
        double dx = x - SIDE * 0.6, dy = y - SIDE * 0.4, ex = x - SIDE * 0.2, ey = y - SIDE * 0.7;
        double disc = std::exp(-(dx * dx + dy * dy) / (0.05 * SIDE * SIDE));
        double leaf = std::exp(-(ex * ex + ey * ey) / (0.02 * SIDE * SIDE));
        double wave = std::sin(x * 0.0016) * std::cos(y * 0.0012);
        n = n * 1664525u + 1013904223u;
        // The top three bits give 0 to 7, so the grain runs from -4 to 3; all three channels of a
        // pixel get the same value.
        int grain = int(n >> 29) - 4;
        int c[3] = {int(40 + 170 * x / double(SIDE) + 30 * disc + 20 * wave),
                    int(30 + 110 * y / double(SIDE) + 90 * disc + 80 * leaf),
                    int(200 - 150 * disc - 40 * x / double(SIDE) + 30 * wave)};
        for (int k = 0; k < 3; k++)
            row[size_t(x) * 3 + size_t(k)] = uint8_t(std::clamp(c[k] + grain, 0, 255));
    }
}

// The benchmarks share one folder and one input file. ok stays false when the TIFF could not be
// written, and is never tried again.
struct Files {
    std::string dir, tif;
    bool ok = false;
    Files()
    {
        setenv("VARONTE_DISPLAY", "headless", 1);
        dir = bench_store_home();
        doc_free();
        tif = dir + "/in.tif";
        ok = bench_write_rgb_tiff(tif, SIDE, SIDE, 10.0, photo_row);
    }
    ~Files() { doc_free(); }
};

Files &files()
{
    // Built on the first call, so the picture is written once, outside any timed loop, and
    // destroyed at program exit.
    static Files f;
    return f;
}

// Mean distance in RGB between the photograph and an image read back row by row.
template <class RowFn>
double mean_error(RowFn row_of)
{
    std::vector<uint8_t> want(size_t(SIDE) * 3), got(size_t(SIDE) * 3);
    double sum = 0;
    // Every seventh row is enough for a mean and keeps the check short.
    for (int y = 0; y < SIDE; y += 7) {
        photo_row(y, want.data());
        // A row that cannot be read makes the whole result -1, which no real mean can be.
        if (!row_of(y, got.data()))
            return -1;
        for (int x = 0; x < SIDE; x++) {
            double d = 0;
            for (int k = 0; k < 3; k++) {
                double e = double(want[size_t(x) * 3 + size_t(k)]) - got[size_t(x) * 3 + size_t(k)];
                d += e * e;
            }
            // Euclidean distance: a pixel off by 3, 4 and 0 counts as 5.
            sum += std::sqrt(d);
        }
    }
    // The division rounds up to the number of rows visited: for 10,000 rows, 0 to 9996 in steps of
    // seven, that is 1429.
    return sum / (double((SIDE + 6) / 7) * SIDE);
}

void BM_ImportTiffQuantised256(benchmark::State &state)
{
    Files &f = files();
    if (!f.ok) {
        state.SkipWithError("the test image could not be written");
        // After SkipWithError the loop ends without running its body.
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state) {
        doc_free();
        doc_import(f.tif.c_str(), 20);
    }
    const Document &d = cur_doc;
    // The import counts as done when the design has the photograph's width.
    if (d.width != SIDE) {
        state.SkipWithError("import failed");
        return;
    }
    std::vector<uint32_t> idx(static_cast<size_t>(SIDE));
    state.counters["colours"] = d.colours;
    // Measured after the loop, so the comparison is not in the import time.
    state.counters["mean_error"] = mean_error([&](int y, uint8_t *rgb) {
        line_get(idx.data(), y, 0, SIDE);
        for (int x = 0; x < SIDE; x++) {
            // The mask keeps the index bits of the stored pixel, so that the palette is not read
            // with other bits set.
            const PaletteEntry &p = d.palette[idx[size_t(x)] & seg_format_current->index_mask];
            rgb[size_t(x) * 3] = p.r, rgb[size_t(x) * 3 + 1] = p.g, rgb[size_t(x) * 3 + 2] = p.b;
        }
        return true;
    });
    state.counters["MP/s"] =
        benchmark::Counter(double(state.iterations()) * SIDE * SIDE / 1e6, benchmark::Counter::kIsRate);
}

void BM_ExportPng(benchmark::State &state)
{
    Files &f = files();
    // Normally the design left by the import benchmark is used; when that one was filtered out,
    // the import is done here, before the timing starts.
    if (cur_doc.width != SIDE) {
        doc_free();
        doc_import(f.tif.c_str(), 20);
    }
    std::string out = f.dir + "/out.png";
    for (auto _ : state)
        benchmark::DoNotOptimize(doc_export(out.c_str(), 0, 0));
    state.counters["MP/s"] =
        benchmark::Counter(double(state.iterations()) * SIDE * SIDE / 1e6, benchmark::Counter::kIsRate);
    unlink(out.c_str());
    // Nothing after this needs the design, so its memory is not held while ImageMagick runs.
    doc_free();
}

// ImageMagick's convert as a separate program: its run time, file input and output included.
void BM_ImageMagickConvert256(benchmark::State &state)
{
    Files &f = files();
    if (!IMAGEMAGICK || !f.ok) {
        state.SkipWithError("ImageMagick is not installed (Debian package imagemagick)");
        for (auto _ : state) {
        }
        return;
    }
    bench_magick_policy(f.dir, "8GiB");
    std::string out = f.dir + "/magick.png";
    for (auto _ : state) {
        // +dither turns dithering off. The pointers borrow from f.tif and out, which outlive the
        // run, and the null ends the list.
        const char *argv[] = {f.tif.c_str(), "+dither", "-colors", "256", out.c_str(), nullptr};
        if (!bench_run_timed(state, IMAGEMAGICK, argv))
            return;
    }
    // The result is read back after the timed runs; if it cannot be opened, only the mean_error
    // counter is left out.
    UfxHandle h = UFX_Open(out.c_str(), "r");
    if (h) {
        state.counters["mean_error"] =
            mean_error([&](int y, uint8_t *rgb) { return UFX_ReadRGBLine(h, y, rgb) == 0; });
        UFX_Close(h);
    }
    state.counters["MP/s"] =
        benchmark::Counter(double(state.iterations()) * SIDE * SIDE / 1e6, benchmark::Counter::kIsRate);
    unlink(out.c_str());
}

} // namespace

// Benchmarks run in the order registered here, which is how the export finds the imported design.
BENCHMARK(BM_ImportTiffQuantised256)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportPng)->Iterations(1)->Unit(benchmark::kMillisecond);
// Manual time: the loop's own clock is not used, and the time comes from bench_run_timed.
BENCHMARK(BM_ImageMagickConvert256)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
