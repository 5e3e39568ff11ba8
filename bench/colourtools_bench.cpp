// Colour tools: searching a full 65,535-entry library by name, marking it against a gamut
// (the hull test of every Lab entry), the nearest entry of 40,000, atlas-number labels,
// the LCh chart and the picker's Lab plane.
#include "varonte/colourtools/clib.h"
#include "varonte/colourtools/color_code.h"
#include "libs/base/prru_records.h"
#include "varonte/colourtools/atlas.h"
#include "varonte/colourtools/cwtable.h"
#include "varonte/colourtools/picker.h"
#include "varonte/shell/app.h"
#include "libs/colour/gamut.h"
#include "libs/colour/profile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Times searches, gamut marking, labels and chart drawing on synthetic data. full_library makes a
// library of computed entries and installs it as the current one, which the library benchmarks
// then reach through clib.library. srgb() and srgb_gamut() each open their profile on first use
// and keep the handle; the gamut is derived from the sRGB profile, so it calls srgb() itself.
int srgb()
{
    static int h;
    if (h <= 0) {
        color_profile_init();
        h = color_profile_open("Generic sRGB");
        ui_state.srgb_profile = h;
    }
    return h;
}

// A gamut measured from sRGB: conversions through it run the hull test.
int srgb_gamut()
{
    static int h;
    if (h <= 0) {
        // 9 steps per channel make 9 x 9 x 9 = 729 samples. gamut_chart_samples supplies the
        // device values, and the loop adds the Lab reading of each before the gamut is built.
        std::vector<ChartSample> s(729);
        gamut_chart_samples(9, 0, s.data());
        for (ChartSample &c : s)
            color_profile_rgb_to_lab(srgb(), c.R, c.G, c.B, &c.L, &c.a, &c.b);
        h = gamut_from_samples(9, 0, s.data());
    }
    return h;
}

// 65,535 entries (257 pages of 51 x 5): names "e<i>", Lab colours over the whole range.
void full_library(int n, int columns, int rows)
{
    ColorLibrary *lib = clib_alloc(n);
    // A page holds columns x rows entries, and both must fit in a byte.
    lib->columns = uint8_t(columns);
    lib->rows = uint8_t(rows);
    ColorEntry *e = clib_entries(lib);
    for (int i = 0; i < n; i++) {
        e[i].flags = CE_PRESENT | COLOR_KIND_LAB;
        // Remainders keep L in 0 to 100 and a and b in -127 to 127: entry 1234 gets L 22, a 96, b
        // 105.
        e[i].values.f[0] = float(i % 101);
        e[i].values.f[1] = float(i * 7 % 255 - 127);
        e[i].values.f[2] = float(i * 13 % 255 - 127);
        e[i].r = uint8_t(i), e[i].g = uint8_t(i >> 8), e[i].b = uint8_t(i * 3);
        snprintf(e[i].name, sizeof e[i].name, "e%d", i);
    }
    clib_set_current(lib);
}

void BM_LibrarySearchByName(benchmark::State &state)
{
    // Must come first: it replaces the current library, whose entry 1234 is renamed next. The
    // other names are an e and a number, so none equals the new one.
    full_library(65535, 51, 5);
    snprintf(clib_entries(clib.library)[1234].name, 32, "target");
    snprintf(clib.search, sizeof clib.search, "target");
    for (auto _ : state) {
        clib.selection = 1234; // the only match: find next walks the whole library
        benchmark::DoNotOptimize(clib_search(586));
    }
    state.SetItemsProcessed(state.iterations() * 65535);
}
BENCHMARK(BM_LibrarySearchByName)->Unit(benchmark::kMillisecond);

void BM_LibraryMarkAgainstGamut(benchmark::State &state)
{
    full_library(65535, 51, 5);
    // cw_entry_to_rgb is handed only the entry, so the gamut to convert through is set here, in
    // the shared state.
    ui_state.display_profile = srgb_gamut();
    int outside = 0;
    for (auto _ : state) {
        // Marks left by the previous pass would be counted again, so they are cleared before the
        // entries are converted.
        clib_clear_gamut_marks();
        ColorEntry *e = clib_entries(clib.library);
        // Restarted each pass, so the counter reports one pass and not a sum over the iterations.
        outside = 0;
        for (int i = 0; i < clib.library->count; i++) {
            cw_entry_to_rgb(&e[i]);
            outside += (e[i].flags & CE_OUT_OF_GAMUT) != 0;
        }
    }
    state.counters["outside"] = outside;
    state.SetItemsProcessed(state.iterations() * 65535);
}
BENCHMARK(BM_LibraryMarkAgainstGamut)->Unit(benchmark::kMillisecond);

void BM_NearestEntryOf40000(benchmark::State &state)
{
    full_library(40000, 40, 25);
    ColorEntry *e = clib_entries(clib.library);
    // Replaces the Lab kind with RGB, so that the r, g, b bytes from full_library are the entries'
    // colours.
    for (int i = 0; i < 40000; i++)
        e[i].flags = CE_PRESENT | COLOR_KIND_RGB;
    int k = 0;
    for (auto _ : state) {
        ColorEntry probe = {};
        // A new probe each pass: k = 10 gives r 54, g 170, b 70. The steps are odd, so the
        // sequence repeats only after 256 probes.
        probe.r = uint8_t(k * 31), probe.g = uint8_t(k * 17), probe.b = uint8_t(k * 7);
        k++;
        clib_nearest_entry(&probe);
        benchmark::DoNotOptimize(probe.name[0]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NearestEntryOf40000)->Unit(benchmark::kMicrosecond);

void BM_AtlasNumberLabel(benchmark::State &state)
{
    int k = 0;
    for (auto _ : state) {
        // Varies two of the arguments over 256 pairs, so that successive calls differ: k = 100
        // passes 100 and 188.
        benchmark::DoNotOptimize(color_label(k & 255, (k * 7) & 255, 40, 1));
        k++;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AtlasNumberLabel);

void BM_LChChartGeneration(benchmark::State &state)
{
    srgb();
    for (auto _ : state)
        clib_builtin_lch_chart(1);
    state.SetItemsProcessed(state.iterations() * 41616);
}
BENCHMARK(BM_LChChartGeneration)->Unit(benchmark::kMillisecond);

void BM_PickerLabPlane(benchmark::State &state)
{
    // Opens the profile before the loop, to keep that out of the timing.
    srgb();
    std::vector<uint32_t> pixels(PICKER_WHEEL * PICKER_WHEEL);
    float L = 0;
    for (auto _ : state) {
        picker_plane_images(PICKER_LAB, L, pixels.data());
        // L runs through 0 to 99 and starts again, so no two passes in a row draw the same plane.
        L = L >= 99 ? 0 : L + 1;
    }
    state.SetItemsProcessed(state.iterations() * PICKER_WHEEL * PICKER_WHEEL);
}
BENCHMARK(BM_PickerLabPlane)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
