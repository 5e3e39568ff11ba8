// Quantising a 4000 x 4000 photo-like image to 256 colours with the octree quantiser,
// against ImageMagick's "convert -colors 256" on the same image (when installed), each
// with its mean colour error; and exact-colour octree lookups.
#include "bench_home.h"
#include "bench_magick.h"
#include "bench_scale.h"
#include "libs/base/sys.h"
#include "libs/colour/octree.h"
#include "libs/colour/quantise.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Scaled down, still more distinct colours than the largest palette asked for.
const int SIDE = bench_size(4000, 2000);
// Null when no ImageMagick was found; imagemagick() then reports an error instead of a time.
const char *const IMAGEMAGICK = bench_magick();

// Makes the picture on the first call and returns the same pixels ever after, so both quantisers
// and the error measure work on one image.
const std::vector<uint8_t> &photo()
{
    static std::vector<uint8_t> img = [] {
        std::vector<uint8_t> p(size_t(SIDE) * SIDE * 3);
        std::mt19937 rng(5);
        std::uniform_int_distribution<int> noise(-5, 5);
        for (int y = 0; y < SIDE; y++)
            for (int x = 0; x < SIDE; x++) {
                // Offsets from two centres, one at 60% across and 40% down, the other at 20%
                // across and 70% down.
                double dx = x - SIDE * 0.6, dy = y - SIDE * 0.4, ex = x - SIDE * 0.2, ey = y - SIDE * 0.7;
                // A soft spot that is 1 at its centre and fades outwards. With a side of 4000 it
                // falls to about 0.37 at 894 pixels away. The second spot has a smaller divisor
                // and fades sooner.
                double disc = std::exp(-(dx * dx + dy * dy) / (0.05 * SIDE * SIDE));
                double leaf = std::exp(-(ex * ex + ey * ey) / (0.02 * SIDE * SIDE));
                double wave = std::sin(x * 0.004) * std::cos(y * 0.003);
                // Each channel is a slope across the picture plus the spots and the wave. At the
                // top left corner the spots and the wave are almost nothing, which gives 40, 30
                // and 199 before the noise, since the conversion to int cuts the fraction off.
                int c[3] = {int(40 + 170 * x / double(SIDE) + 30 * disc + 20 * wave),
                            int(30 + 110 * y / double(SIDE) + 90 * disc + 80 * leaf),
                            int(200 - 150 * disc - 40 * x / double(SIDE) + 30 * wave)};
                uint8_t *q = &p[(size_t(y) * SIDE + x) * 3];
                // Each channel gets its own noise of up to 5 either way. The clamp is needed
                // because the red terms alone can add up to 260, which would wrap round in a byte.
                for (int k = 0; k < 3; k++)
                    q[k] = uint8_t(std::clamp(c[k] + noise(rng), 0, 255));
            }
        return p;
    }();
    return img;
}

// The average straight-line distance between matching pixels in RGB: differences of 2, 3 and 6
// count as 7. Lower is closer. The second image must hold at least as many bytes as the first, and
// the first must not be empty.
double mean_error(const std::vector<uint8_t> &a, const uint8_t *b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); i += 3) {
        double d = 0;
        for (int k = 0; k < 3; k++)
            d += double(a[i + k] - b[i + k]) * (a[i + k] - b[i + k]);
        sum += std::sqrt(d);
    }
    return sum / double(a.size() / 3);
}

void BM_Quantise256(benchmark::State &state)
{
    const std::vector<uint8_t> &img = photo();
    std::vector<uint8_t> out(img.size());
    int colours = 0;
    for (auto _ : state) {
        // The quantiser keeps its state between calls rather than in an object passed along, so
        // begin and end enclose each pass and two passes cannot overlap.
        quantize_begin(int(state.range(0)), int(state.range(1)));
        // The image is walked twice: all pixels are added before the palette is made, and only
        // then is each one matched to a palette entry.
        for (size_t i = 0; i < img.size(); i += 3)
            quantize_add(&img[i]);
        std::vector<uint8_t> palette(size_t(state.range(0)) * 3);
        // The number of colours returned is reported as a counter; the palette has room for as
        // many as were asked for.
        colours = quantize_palette(palette.data());
        for (size_t i = 0; i < img.size(); i += 3) {
            int k = quantize_index(&img[i]);
            // The index is turned back into a colour so that mean_error can compare the result
            // with the original, and this small cost is part of the time.
            out[i] = palette[size_t(k) * 3];
            out[i + 1] = palette[size_t(k) * 3 + 1];
            out[i + 2] = palette[size_t(k) * 3 + 2];
        }
        quantize_end();
    }
    // The library divides this by the elapsed time. A side of 4000 counts as 16 megapixels per
    // pass.
    state.counters["MP/s"] =
        benchmark::Counter(double(state.iterations()) * SIDE * SIDE / 1e6, benchmark::Counter::kIsRate);
    state.counters["colours"] = colours;
    state.counters["mean_error"] = mean_error(img, out.data());
}

bool write_ppm(const std::string &path, const std::vector<uint8_t> &img)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    fprintf(f, "P6\n%d %d\n255\n", SIDE, SIDE);
    bool ok = fwrite(img.data(), 1, img.size(), f) == img.size();
    // The file is closed even after a short write, and the close is checked because buffered bytes
    // may fail only then.
    return fclose(f) == 0 && ok;
}

bool read_ppm(const std::string &path, std::vector<uint8_t> &img)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    int w = 0, h = 0, max = 0;
    // fscanf stops right after 255, and fgetc takes the one separating byte that follows. Without
    // it, every channel would be read one byte out of place. A picture of another size or depth is
    // refused.
    bool ok = fscanf(f, "P6 %d %d %d", &w, &h, &max) == 3 && w == SIDE && h == SIDE && max == 255 &&
              fgetc(f) != EOF;
    img.resize(size_t(SIDE) * SIDE * 3);
    ok = ok && fread(img.data(), 1, img.size(), f) == img.size();
    fclose(f);
    return ok;
}

// ImageMagick's convert as a separate program: its run time, file input and output included.
void imagemagick(benchmark::State &state, bool dither)
{
    if (!IMAGEMAGICK) {
        state.SkipWithError("ImageMagick is not installed (Debian package imagemagick)");
        for (auto _ : state) {
        }
        return;
    }
    BenchDir dir("vt-quantise");
    std::string in = dir.file("in.ppm"), out = dir.file("out.ppm");
    const std::vector<uint8_t> &img = photo();
    write_ppm(in, img);
    std::vector<uint8_t> result;
    for (auto _ : state) {
        std::vector<const char *> argv = {in.c_str()};
        if (dither)
            argv.insert(argv.end(), {"-dither", "Riemersma"});
        else
            argv.push_back("+dither");
        argv.insert(argv.end(), {"-colors", "256", out.c_str(), nullptr});
        if (!bench_run_timed(state, IMAGEMAGICK, argv.data()))
            break;
    }
    // Both counters depend on a readable result, so a failed run shows neither speed nor error
    // figures.
    if (read_ppm(out, result)) {
        state.counters["mean_error"] = mean_error(img, result.data());
        state.counters["MP/s"] =
            benchmark::Counter(double(state.iterations()) * SIDE * SIDE / 1e6, benchmark::Counter::kIsRate);
    }
}

void BM_ImageMagick256(benchmark::State &state) { imagemagick(state, false); }
void BM_ImageMagick256Dithered(benchmark::State &state) { imagemagick(state, true); }

void BM_OctreeLookup(benchmark::State &state)
{
    octree_new();
    std::mt19937 rng(3);
    for (int i = 0; i < state.range(0); i++) {
        // One random number supplies all three channels from its low 24 bits, and the loop counter
        // is the index stored with the colour.
        uint32_t c = rng();
        octree_insert(i, c & 255, (c >> 8) & 255, (c >> 16) & 255);
    }
    uint32_t c = 12345;
    for (auto _ : state) {
        // A cheap generator keeps the cost of making colours small beside the lookup. The unsigned
        // product wraps by rule. The channels come from the top 24 bits because the lowest bits of
        // such a generator repeat after very few steps.
        c = c * 1664525u + 1013904223u;
        benchmark::DoNotOptimize(octree_lookup(c >> 24, (c >> 16) & 255, (c >> 8) & 255));
    }
    state.SetItemsProcessed(state.iterations());
    octree_free();
}

} // namespace

// The arguments are the palette size and the second value passed to quantize_begin.
BENCHMARK(BM_Quantise256)->Args({256, 1})->Args({256, 0})->Args({32767, 1})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageMagick256)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageMagick256Dithered)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OctreeLookup)->Arg(256)->Arg(65534);

BENCHMARK_MAIN();
