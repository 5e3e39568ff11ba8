// Separations and the drop-watcher's uploads: the preview layer build of 1,000,000 palette
// colours over 47 records, and the packing of a 10,000-column image into column packets,
// each beside a memcpy of the bytes it produces.
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/printing/ui/hcc.h"
#include "varonte/printing/ui/sep.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int COLOURS = 1000000, RECORDS = SEP_MAX_RECORDS, COLUMNS = 10000;

void separation_design()
{
    static bool built = false;
    if (built)
        return;
    built = true;
    char tmpl[] = "/tmp/vt-bench-sep-XXXXXX";
    setenv("VARONTE_HOME", mkdtemp(tmpl), 1);
    sys_folder_cache_clear();
    mem_init();
    doc_free();
    Document &d = cur_doc;
    d.width = 64;
    d.height = 1;
    d.colours = 1;
    d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    d.colours = COLOURS;
    pal_set_index_bits(seg_bits_for_colors(uint32_t(COLOURS)), 0);
    std::mt19937 rng(3);
    for (int i = 0; i < COLOURS; i++)
        d.palette[i] = {0, uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    sep_state_alloc(COLOURS);
    // Each record selects about a 47th of the colours, half of them with 16 tones.
    for (int r = 0; r < RECORDS; r++) {
        sep_record_new(r % 2 ? 16 : 2);
        sep_records[r].color = uint32_t(rng()) & 0xFFFFFF;
        std::fill(sep_selected.begin(), sep_selected.end(), 0);
        for (int i = r; i < COLOURS; i += RECORDS)
            sep_selected[size_t(i)] = 1;
        sep_items_from_selection();
        sep_current = r;
        sep_record_save(r);
    }
}

void BM_SepPreviewBuild(benchmark::State &state)
{
    separation_design();
    for (auto _ : state)
        benchmark::DoNotOptimize(sep_build_layers(0));
    state.counters["colours/s"] = benchmark::Counter(double(COLOURS) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SepPreviewBuild)->Unit(benchmark::kMillisecond);

// The combination table the build writes, copied.
void BM_SepPreviewBuildMemcpy(benchmark::State &state)
{
    std::vector<uint8_t> a(size_t(COLOURS) * (RECORDS + 1), 1), b(a.size());
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SepPreviewBuildMemcpy)->Unit(benchmark::kMillisecond);

void BM_HccPackColumns(benchmark::State &state)
{
    std::vector<uint8_t> tones(size_t(HCC_ROWS) * COLUMNS);
    std::mt19937 rng(9);
    for (uint8_t &t : tones)
        t = uint8_t(rng() & 3);
    std::vector<uint8_t> out(size_t(COLUMNS) * HCC_PACKET_BYTES);
    for (auto _ : state) {
        for (int x = 0; x < COLUMNS; x++)
            hcc_pack_column(tones.data(), COLUMNS, x, out.data() + size_t(x) * HCC_PACKET_BYTES);
        benchmark::ClobberMemory();
    }
    state.counters["packets/s"] = benchmark::Counter(double(COLUMNS) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HccPackColumns)->Unit(benchmark::kMillisecond);

void BM_HccPackColumnsMemcpy(benchmark::State &state)
{
    std::vector<uint8_t> a(size_t(COLUMNS) * HCC_PACKET_BYTES, 1), b(a.size());
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HccPackColumnsMemcpy)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
