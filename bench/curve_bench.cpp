// The curve editor's recomputation (8 smoothing passes) beside LittleCMS's tone-curve
// smoothing and evaluation over the same table length.
#include "varonte/colourtools/curve.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <vector>

namespace {

void BM_CurveRecomputeSmooth8(benchmark::State &state)
{
    int n = int(state.range(0));
    std::vector<CurveBase> base(size_t(n));
    std::vector<uint8_t> table(size_t(n));
    for (int i = 0; i < n; i++)
        base[size_t(i)] = {0, i * 255 / (n - 1)};
    crv_attach(base.data(), n, table.data());
    crv_set_mode(11);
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
    std::vector<cmsUInt16Number> v(size_t(n));
    for (int i = 0; i < n; i++)
        v[size_t(i)] = cmsUInt16Number(((i * 65535) / (n - 1) + (i * 37) % 41 * 64) & 0xFFFF);
    std::vector<uint8_t> out(size_t(n));
    for (auto _ : state) {
        cmsToneCurve *c = cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(n), v.data());
        cmsSmoothToneCurve(c, 8.0);
        for (int i = 0; i < n; i++)
            out[size_t(i)] = uint8_t(cmsEvalToneCurve16(c, cmsUInt16Number(i * 65535 / (n - 1))) >> 8);
        cmsFreeToneCurve(c);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LcmsToneCurveSmoothAndEval)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

} // namespace
