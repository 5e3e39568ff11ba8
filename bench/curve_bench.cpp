// The curve editor's recomputation (8 smoothing passes) beside LittleCMS's tone-curve
// smoothing and evaluation over the same table length.
#include "varonte/colourtools/curve.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <vector>

namespace {

// Times a curve recomputation and the reading of a patch library, each beside a reference. The
// curve benchmark attaches its own buffers to the shared crv state, then sets the mode and
// offsets, and only crv_compute is timed. The buffers are passed as plain pointers, so they must
// outlive the loop. The two library benchmarks share one image in memory, built by whichever runs
// first.
void BM_CurveRecomputeSmooth8(benchmark::State &state)
{
    int n = int(state.range(0));
    std::vector<CurveBase> base(static_cast<size_t>(n));
    std::vector<uint8_t> table(static_cast<size_t>(n));
    // A straight ramp that ends exactly on 255; with n = 256 entry i is simply i.
    for (int i = 0; i < n; i++)
        base[size_t(i)] = {0, i * 255 / (n - 1)};
    crv_attach(base.data(), n, table.data());
    crv_set_mode(11);
    // Offsets scattered over -20 to 20, giving the smoothing something to flatten: the first three
    // are -20, 17 and 13.
    for (int i = 0; i < n; i++)
        crv.base_off[size_t(i)] = (i * 37) % 41 - 20;
    for (auto _ : state) {
        crv_compute();
        benchmark::DoNotOptimize(table.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CurveRecomputeSmooth8)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

void BM_LcmsToneCurveSmoothAndEval(benchmark::State &state)
{
    int n = int(state.range(0));
    std::vector<cmsUInt16Number> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        v[size_t(i)] = cmsUInt16Number(((i * 65535) / (n - 1) + (i * 37) % 41 * 64) & 0xFFFF);
    std::vector<uint8_t> out(static_cast<size_t>(n));
    for (auto _ : state) {
        // Built anew on each pass because cmsSmoothToneCurve changes the curve in place; a kept
        // curve would be smoothed again and again. Building and freeing therefore count in the
        // time.
        cmsToneCurve *c = cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(n), v.data());
        cmsSmoothToneCurve(c, 8.0);
        // Inputs cover the full 16-bit range, in steps of 257 for n = 256, and the shift keeps the
        // high byte: 65535 gives 255.
        for (int i = 0; i < n; i++)
            out[size_t(i)] = uint8_t(cmsEvalToneCurve16(c, cmsUInt16Number(i * 65535 / (n - 1))) >> 8);
        cmsFreeToneCurve(c);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LcmsToneCurveSmoothAndEval)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

} // namespace

#include "varonte/colourtools/colour_list.h"

#include <cstdlib>
#include <cstring>

namespace {

// A 255-page ".atl" with every patch named, read into a library, beside copying its bytes.
std::vector<uint8_t> &atl_255()
{
    static std::vector<uint8_t> b;
    if (b.empty()) {
        size_t page = ATL_PAGE_HEAD + size_t(ATL_PATCHES) * ATL_PATCH;
        b.assign(ATL_HEAD + page * 255, 0);
        b[100] = 255, b[102] = 20, b[104] = 20;
        for (size_t p = 0; p < 255; p++)
            for (size_t k = 0; k < 160; k++) { // 40,800 named patches: within the 16-bit count
                uint8_t *r = b.data() + ATL_HEAD + page * p + ATL_PAGE_HEAD + k * ATL_PATCH;
                r[14] = 'P';
                for (int band = 0; band < 16; band++) {
                    // Bands run from 0.1 to 0.85, shifted by one step per patch, so neighbouring
                    // patches differ and the pattern repeats after 16.
                    float v = 0.1f + 0.05f * float((band + k) % 16);
                    memcpy(r + 24 + 4 * band, &v, 4);
                }
            }
    }
    return b;
}

void BM_AtlRead255Pages(benchmark::State &state)
{
    auto &b = atl_255();
    for (auto _ : state) {
        // Each read returns a new library, released with free inside the timed loop.
        ColorLibrary *lib = atl_read_bytes(b.data(), b.size());
        benchmark::DoNotOptimize(lib);
        free(lib);
    }
    state.SetItemsProcessed(state.iterations() * 255 * 160);
}
BENCHMARK(BM_AtlRead255Pages)->Unit(benchmark::kMillisecond);

void BM_AtlCopyBytes255Pages(benchmark::State &state)
{
    auto &b = atl_255();
    std::vector<uint8_t> copy(b.size());
    for (auto _ : state) {
        memcpy(copy.data(), b.data(), b.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_AtlCopyBytes255Pages)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
