// The font catalogue's first build over the machine's fonts beside `fc-list` of the same
// files in the same run: every scalable TrueType/OpenType file opened with FreeType,
// grouped and merged, against fontconfig listing their family and style names from its cache.
#include "varonte/editing/font_catalog.h"
#include "varonte/printing/label_canvas.h"

#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

void BM_CatalogBuild(benchmark::State &state)
{
    font_init();
    std::vector<std::string> files = font_system_files();
    for (auto _ : state) {
        FontCatalog cat;
        for (const std::string &f : files)
            font_scan_file(&cat, f.c_str(), font_face_open_freetype, font_library());
        font_catalog_finish(&cat);
        benchmark::DoNotOptimize(cat.families.data());
    }
    state.counters["files"] = double(files.size());
}
BENCHMARK(BM_CatalogBuild)->Unit(benchmark::kMillisecond);

void BM_FcList(benchmark::State &state)
{
    for (auto _ : state) {
        int rc = system("fc-list ':scalable=true' family style file > /dev/null");
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_FcList)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
