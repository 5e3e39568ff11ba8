// Converting a 10,000 x 10,000 RGB TIFF photograph of about a million distinct colours into
// a floating object's layered design file (two passes through the import hash), beside
// ImageMagick's "identify -format %k" (its count of distinct colours) on the same file in
// the same run.
#include "bench_home.h"
#include "bench_image.h"
#include "bench_magick.h"
#include "bench_scale.h"
#include "libs/base/prru.h"
#include "libs/base/sys.h"
#include "platform/ufx/ufx.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/editing/object_place.h"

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

// Scaled down, still more colours (1.05 million) than the import hash holds before it grows.
const int SIDE = bench_size(10000, 5500);
const char *IDENTIFY = "/usr/bin/identify";

// Red and green ramps across the image, blue a slow wave, each with its own grain.
void photo_row(int y, uint8_t *row)
{
    uint32_t n = uint32_t(y) * 2654435761u + 1;
    for (int x = 0; x < SIDE; x++) {
        n = n * 1664525u + 1013904223u;
        double wave = std::sin(x * 0.01) * std::cos(y * 0.013);
        int c[3] = {20 + 200 * x / SIDE + int(n >> 30), 20 + 200 * y / SIDE + int((n >> 28) & 3),
                    100 + int(12 * wave) + int((n >> 20) & 15) - 6};
        for (int k = 0; k < 3; k++)
            row[size_t(x) * 3 + size_t(k)] = uint8_t(std::clamp(c[k], 0, 255));
    }
}

struct Files {
    std::string dir, tif;
    bool ok = false;
    Files()
    {
        setenv("VARONTE_DISPLAY", "headless", 1);
        dir = bench_store_home();
        doc_free();
        tif = dir + "/photo.tif";
        ok = bench_write_rgb_tiff(tif, SIDE, SIDE, 10.0, photo_row);
    }
    ~Files() { doc_free(); }
};

Files &files()
{
    static Files f;
    return f;
}

void BM_ObjectImportPhoto(benchmark::State &state)
{
    Files &f = files();
    if (!f.ok) {
        state.SkipWithError("the test image could not be written");
        for (auto _ : state) {
        }
        return;
    }
    char path[512] = "";
    for (auto _ : state) {
        snprintf(path, sizeof path, "%s", f.tif.c_str());
        if (!obj_import_image(path, sizeof path)) {
            state.SkipWithError("conversion failed");
            return;
        }
    }
    int colours = 0;
    if (PrruFile *o = prru_open(path, "r")) {
        PrruInfo *info = nullptr;
        if (prru_read_tag(o, PRRU_TAG_INFO, &info) == 1)
            colours = info->colours;
        free(info);
        prru_close(o);
    }
    unlink(path);
    state.counters["colours"] = colours;
    state.counters["MP/s"] =
        benchmark::Counter(double(state.iterations()) * SIDE * SIDE / 1e6, benchmark::Counter::kIsRate);
    state.counters["colours/s"] =
        benchmark::Counter(double(state.iterations()) * colours, benchmark::Counter::kIsRate);
}

// ImageMagick's identify as a separate program: its run time, reading the file included.
void BM_ImageMagickIdentifyColours(benchmark::State &state)
{
    Files &f = files();
    if (access(IDENTIFY, X_OK) != 0 || !f.ok) {
        state.SkipWithError("ImageMagick is not installed (Debian package imagemagick)");
        for (auto _ : state) {
        }
        return;
    }
    bench_magick_policy(f.dir, "8GiB");
    std::string command = std::string(IDENTIFY) + " -format %k '" + f.tif + "'";
    long colours = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        FILE *p = popen(command.c_str(), "r");
        if (!p || fscanf(p, "%ld", &colours) != 1) {
            if (p)
                pclose(p);
            state.SkipWithError("identify failed");
            return;
        }
        int rc = pclose(p);
        auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        if (rc != 0) {
            state.SkipWithError("identify failed");
            return;
        }
    }
    state.counters["colours"] = double(colours);
    state.counters["MP/s"] =
        benchmark::Counter(double(state.iterations()) * SIDE * SIDE / 1e6, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_ObjectImportPhoto)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageMagickIdentifyColours)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
