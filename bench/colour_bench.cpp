// Lab to device values through gamut and ICC handles, with a plain LittleCMS transform of the
// same colours as the reference (also on 4 threads, one colour and rows); grid
// interpolation; building a Lab-to-RGB table.
#include "libs/colour/profile.h"
#include "libs/colour/tests/gamut_fixture.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <random>
#include <vector>

namespace {

// Lab colours of random device values through the sRGB model: all inside an sRGB-like gamut.
std::vector<float> inside_colours()
{
    std::vector<float> lab;
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(0.02, 0.98);
    for (int i = 0; i < 1024; i++) {
        const double rgb[3] = {u(rng), u(rng), u(rng)};
        double c[3];
        srgb_model(rgb, c);
        lab.insert(lab.end(), {float(c[0]), float(c[1]), float(c[2])});
    }
    return lab;
}

std::vector<float> outside_colours()
{
    std::vector<float> lab;
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> L(20, 90), ab(-127, 127);
    while (lab.size() < 3 * 256) {
        double c[3] = {L(rng), ab(rng), ab(rng)};
        if (c[1] * c[1] + c[2] * c[2] > 100 * 100)
            lab.insert(lab.end(), {float(c[0]), float(c[1]), float(c[2])});
    }
    return lab;
}

struct Profiles {
    ScratchDir dir;
    ColorProfileHandle gamut = 0, table = 0, icc = 0;
    Profiles()
    {
        Gamut *g = make_gamut(9, srgb_model);
        gamut_save(g, dir.at("bench.gamut").c_str(), 1);
        gamut_free(g);
        gamut = color_profile_open(dir.at("bench.gamut").c_str());
        table = color_profile_open(dir.at("bench.gamut").c_str());
        gamut_build_lab_to_rgb(table, nullptr);
        icc = color_profile_open("Generic sRGB");
    }
};

Profiles &profiles()
{
    static Profiles p;
    return p;
}

void lab_to_device(benchmark::State &state, ColorProfileHandle h, const std::vector<float> &lab)
{
    size_t i = 0;
    for (auto _ : state) {
        int R, G, B;
        benchmark::DoNotOptimize(color_profile_lab_to_device(h, lab[i], lab[i + 1], lab[i + 2], &R, &G, &B));
        i = (i + 3) % lab.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GamutHandleInside(benchmark::State &state) { lab_to_device(state, profiles().gamut, inside_colours()); }
BENCHMARK(BM_GamutHandleInside);
void BM_GamutHandleOutside(benchmark::State &state) { lab_to_device(state, profiles().gamut, outside_colours()); }
BENCHMARK(BM_GamutHandleOutside);
void BM_GamutTableHandle(benchmark::State &state) { lab_to_device(state, profiles().table, inside_colours()); }
BENCHMARK(BM_GamutTableHandle);
void BM_IccHandle(benchmark::State &state) { lab_to_device(state, profiles().icc, inside_colours()); }
BENCHMARK(BM_IccHandle);

// The reference: LittleCMS alone, the same colours one call each, with and without its
// optimisation, from the same Lab profile to sRGB.
void lcms_reference(benchmark::State &state, cmsUInt32Number flags)
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6500.0);
    cmsHPROFILE lab = cmsCreateLab4Profile(&white), srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_8, INTENT_ABSOLUTE_COLORIMETRIC, flags);
    std::vector<float> colours = inside_colours();
    std::vector<double> labd(colours.begin(), colours.end());
    size_t i = 0;
    for (auto _ : state) {
        uint8_t rgb[3];
        cmsDoTransform(t, &labd[i], rgb, 1);
        benchmark::DoNotOptimize(rgb);
        i = (i + 3) % labd.size();
    }
    state.SetItemsProcessed(state.iterations());
    cmsDeleteTransform(t);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
}
void BM_Lcms2NoOptimise(benchmark::State &state) { lcms_reference(state, cmsFLAGS_NOOPTIMIZE); }
BENCHMARK(BM_Lcms2NoOptimise);
void BM_Lcms2Optimised(benchmark::State &state) { lcms_reference(state, 0); }
BENCHMARK(BM_Lcms2Optimised);

// Through an ICC handle and through LittleCMS directly on 1 and 4 threads at once, one
// colour a call and rows of 256 colours: the handle should cost next to nothing over the
// transform and scale with the threads as the transform does.
const int ROW = 256;

cmsHTRANSFORM direct_from_lab()
{
    static cmsHTRANSFORM t = [] {
        cmsCIExyY white;
        cmsWhitePointFromTemp(&white, 6500.0);
        cmsHPROFILE lab = cmsCreateLab4Profile(&white), srgb = cmsCreate_sRGBProfile();
        // The flags of the handle's own transforms.
        return cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_8, INTENT_ABSOLUTE_COLORIMETRIC,
                                  cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    }();
    return t;
}

void BM_IccHandleThreads(benchmark::State &state)
{
    ColorProfileHandle h = profiles().icc;
    std::vector<float> lab = inside_colours();
    size_t i = 0;
    for (auto _ : state) {
        int R, G, B;
        benchmark::DoNotOptimize(color_profile_lab_to_device(h, lab[i], lab[i + 1], lab[i + 2], &R, &G, &B));
        i = (i + 3) % lab.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IccHandleThreads)->Threads(1)->Threads(4)->UseRealTime();

void BM_Lcms2DirectThreads(benchmark::State &state)
{
    cmsHTRANSFORM t = direct_from_lab();
    std::vector<float> colours = inside_colours();
    std::vector<double> lab(colours.begin(), colours.end());
    size_t i = 0;
    for (auto _ : state) {
        uint8_t rgb[3];
        cmsDoTransform(t, &lab[i], rgb, 1);
        benchmark::DoNotOptimize(rgb);
        i = (i + 3) % lab.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Lcms2DirectThreads)->Threads(1)->Threads(4)->UseRealTime();

void BM_IccHandleRowThreads(benchmark::State &state)
{
    ColorProfileHandle h = profiles().icc;
    std::vector<float> lab = inside_colours();
    std::vector<uint8_t> dev(3 * ROW);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(color_profile_lab_to_device_row(h, &lab[i], dev.data(), nullptr, ROW));
        i = (i + 3 * ROW) % lab.size();
    }
    state.SetItemsProcessed(state.iterations() * ROW);
}
BENCHMARK(BM_IccHandleRowThreads)->Threads(1)->Threads(4)->UseRealTime();

void BM_Lcms2DirectRowThreads(benchmark::State &state)
{
    cmsHTRANSFORM t = direct_from_lab();
    std::vector<float> colours = inside_colours();
    std::vector<double> lab(colours.begin(), colours.end());
    std::vector<uint8_t> dev(3 * ROW);
    size_t i = 0;
    for (auto _ : state) {
        cmsDoTransform(t, &lab[i], dev.data(), ROW);
        benchmark::DoNotOptimize(dev.data());
        i = (i + 3 * ROW) % lab.size();
    }
    state.SetItemsProcessed(state.iterations() * ROW);
}
BENCHMARK(BM_Lcms2DirectRowThreads)->Threads(1)->Threads(4)->UseRealTime();

void BM_GridRgbToLab(benchmark::State &state)
{
    Gamut *g = make_gamut(int(state.range(0)), srgb_model);
    double rgb[3] = {0.1, 0.5, 0.9}, lab[3];
    for (auto _ : state) {
        gamut_rgb_to_lab(g, rgb, lab);
        benchmark::DoNotOptimize(lab);
        rgb[0] = rgb[0] > 0.99 ? 0.0 : rgb[0] + 0.0037;
    }
    state.SetItemsProcessed(state.iterations());
    gamut_free(g);
}
BENCHMARK(BM_GridRgbToLab)->Arg(9)->Arg(17);

// Seconds to build the whole Lab-to-RGB table of an n = 9 gamut.
void BM_BuildLabToRgbTable(benchmark::State &state)
{
    Gamut *g = make_gamut(9, srgb_model);
    for (auto _ : state) {
        GamutLabTable table;
        benchmark::DoNotOptimize(gamut_make_lab_to_rgb(g, nullptr, &table));
    }
    gamut_free(g);
}
BENCHMARK(BM_BuildLabToRgbTable)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Seconds to build the Lab-to-channels table of a four-channel n = 9 gamut (three blocks).
void BM_BuildLabToChannelsTable(benchmark::State &state)
{
    Gamut *g = make_channel_gamut(9, 4, srgb_model);
    for (auto _ : state) {
        GamutLabTable table;
        benchmark::DoNotOptimize(gamut_make_lab_to_channels(g, nullptr, &table));
    }
    gamut_free(g);
}
BENCHMARK(BM_BuildLabToChannelsTable)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
