// Colour conversions per call, and a 256 x 256 HSV plane as the colour picker draws it.
#include "libs/colour/convert.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <vector>

// Times single colour conversions, with one input changing on each pass, and fills whole 256 x 256
// float planes through the HSV and HSL conversions. Each result goes to DoNotOptimize, so the
// compiler cannot drop the work. The rate reported is per call, or per pixel for the planes. The
// benchmarks share no state, so each can run alone.
static void BM_RgbToCmyk(benchmark::State &state)
{
    int i = 0, C, M, Y, K;
    for (auto _ : state) {
        color_rgb_to_cmyk(i & 255, (i >> 8) & 255, (i >> 4) & 255, C, M, Y, K);
        benchmark::DoNotOptimize(C + M + Y + K);
        i++;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RgbToCmyk);

static void BM_XyzToLab(benchmark::State &state)
{
    float x = 1, L, a, b;
    for (auto _ : state) {
        color_xyz_to_lab(x, 50.0f, 30.0f, L, a, b);
        benchmark::DoNotOptimize(L + a + b);
        // Steps from 1.0 to 90.0 by 0.5 and restarts, so 179 different inputs are converted in
        // turn.
        x = x < 90.0f ? x + 0.5f : 1.0f;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XyzToLab);

// LittleCMS's own XYZ to Lab, for reference.
static void BM_LcmsXyzToLab(benchmark::State &state)
{
    const cmsCIEXYZ white = {0.9481, 1.0, 1.0733};
    // The same colours as in BM_XyzToLab, divided by 100 because this white point has Y = 1: 50
    // becomes 0.5 and the step 0.5 becomes 0.005.
    cmsCIEXYZ xyz = {0.01, 0.5, 0.3};
    cmsCIELab lab;
    for (auto _ : state) {
        cmsXYZ2Lab(&white, &lab, &xyz);
        benchmark::DoNotOptimize(lab.L + lab.a + lab.b);
        xyz.X = xyz.X < 0.9 ? xyz.X + 0.005 : 0.01;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LcmsXyzToLab);

static void BM_HsvPlane(benchmark::State &state)
{
    std::vector<float> plane(256 * 256 * 3);
    for (auto _ : state) {
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++) {
                // Three floats a pixel, row by row: x = 2, y = 1 starts at 258 * 3 = 774.
                float *p = &plane[size_t(y * 256 + x) * 3];
                color_hsv_to_rgb(x / 255.0f, 1.0f - y / 255.0f, 0.8f, p[0], p[1], p[2]);
            }
        benchmark::DoNotOptimize(plane.data());
    }
    state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_HsvPlane);

static void BM_HlsPlane(benchmark::State &state)
{
    std::vector<float> plane(256 * 256 * 3);
    for (auto _ : state) {
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++) {
                float *p = &plane[size_t(y * 256 + x) * 3];
                color_hsl_to_rgb(x / 255.0f, 0.5f, 1.0f - y / 255.0f, p[0], p[1], p[2]);
            }
        benchmark::DoNotOptimize(plane.data());
    }
    state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_HlsPlane);

BENCHMARK_MAIN();
