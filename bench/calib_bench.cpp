// The calibration reader's finishing step: a gamut from a measured chart and its
// Lab-to-RGB table, for the monitor cube sizes 9 and 13 (and the printer chart's 9).
#include "libs/colour/profile.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Readings of an sRGB-like device.
std::vector<ChartSample> chart(int n)
{
    std::vector<ChartSample> s(size_t(n) * n * n);
    gamut_chart_samples(n, 0, s.data());
    for (ChartSample &c : s) {
        auto lin = [](int v) { return std::pow(v / 255.0, 2.2); };
        double r = lin(c.R), g = lin(c.G), b = lin(c.B);
        double Y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        c.L = float(116 * std::cbrt(Y) - 16 + 0.01);
        c.a = float(90 * (r - g));
        c.b = float(80 * (g - b) * 0.8);
    }
    return s;
}

void BM_GamutFromSamples(benchmark::State &state)
{
    int n = int(state.range(0));
    std::vector<ChartSample> s = chart(n);
    for (auto _ : state) {
        ColorProfileHandle h = gamut_from_samples(n, 0, s.data());
        benchmark::DoNotOptimize(h);
        color_profile_close(h);
    }
}
BENCHMARK(BM_GamutFromSamples)->Arg(9)->Arg(13)->Unit(benchmark::kMicrosecond);

void BM_BuildLabToRgb(benchmark::State &state)
{
    int n = int(state.range(0));
    std::vector<ChartSample> s = chart(n);
    for (auto _ : state) {
        ColorProfileHandle h = gamut_from_samples(n, 0, s.data());
        int r = gamut_build_lab_to_rgb(h, [](int) { return 1; });
        benchmark::DoNotOptimize(r);
        color_profile_close(h);
    }
}
BENCHMARK(BM_BuildLabToRgb)->Arg(9)->Arg(13)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
