// The output daemon on a large design: separation alone, and separation + spread + screening,
// in megapixels of design per second.
#include "bench_home.h"
#include "vt-outputd/outd.h"

#include "libs/base/sys.h"
#include "libs/colour/screen_file.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A job covers 20,000 x 10,000 = 200 megapixels, so one that takes 4 seconds shows as 50 Mpixel/s.
const int kWidth = 20000, kHeight = 10000;
std::string home, design, docs;

// Builds the folders, the screen file and the design on the first call; a filled home string marks
// them as done, so the second benchmark reuses the same files.
void setup()
{
    if (!home.empty())
        return;
    home = bench_home();
    sys_mkdir((std::string(sys_special_folder(SYS_FOLDER_COMMON_DATA)) + "/Varonte").c_str());
    sys_mkdir(outjob_spool_folder().c_str());
    docs = sys_special_folder(SYS_FOLDER_DOCUMENTS);
    sys_mkdir((docs + "/(Varonte)").c_str());
    sys_mkdir((docs + "/(Varonte)/Rasters").c_str());
    ScreenRecord *s = screen_make_default();
    screen_write((docs + "/(Varonte)/Rasters/Bench.efx").c_str(), s);
    screen_free(s);

    // Three inks in bands and blocks of a textile-like layout.
    design = home + "/Bench.dzn";
    UfxHandle o = UFX_Open(design.c_str(), "w,dzn");
    UfxImageInfo *in = o->info;
    in->width = kWidth;
    in->height = kHeight;
    in->x_res = in->y_res = 11.811;
    in->colors = 6;
    // Four bytes for each of the 6 colours.
    in->palette = static_cast<uint8_t *>(UFX_Alloc(24));
    in->layer_count = 4;
    in->layers = static_cast<UfxLayer *>(UFX_Alloc(4 * sizeof(UfxLayer)));
    for (int j = 0; j < 4; j++) {
        in->layers[j].tones = 4;
        for (int t = 0; t < 4; t++)
            in->layers[j].levels[t] = uint8_t(t * 85);
    }
    // One byte per layer for each colour: 6 x 4 = 24, row by row. The fifth row, 0 1 2 0, gives
    // colour 4 tone 1 of layer 1 and tone 2 of layer 2. Layer 0 stays at tone 0 throughout.
    in->combos = static_cast<uint8_t *>(UFX_Alloc(24));
    const uint8_t combos[24] = {0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 1, 2, 0, 0, 3, 0, 1};
    memcpy(in->combos, combos, 24);
    UFX_WriteInfo(o);
    std::vector<uint16_t> row(kWidth);
    for (int y = 0; y < kHeight; y++) {
        // Blocks of 400 x 300 pixels step through the six colours, each band shifted by one: x =
        // 850, y = 700 gives (2 + 2) % 6 = 4.
        for (int x = 0; x < kWidth; x++)
            row[size_t(x)] = uint16_t(((x / 400) + (y / 300)) % 6);
        UFX_WriteIndexLine(o, row.data());
    }
    UFX_Close(o);
}

void run_job(benchmark::State &state, bool spread_and_screen)
{
    setup();
    for (auto _ : state) {
        // A fresh zeroed record for each job leaves spread and screening off unless they are set
        // below.
        OutputJobRecord r{};
        strcpy(r.base_name, "Bench.dzn");
        strcpy(r.image_path, design.c_str());
        snprintf(r.output_folder, sizeof r.output_folder, "%s", docs.c_str());
        strcpy(r.output_ext, "dzn");
        r.spread_kernel = 1;
        r.spread_end_percent = 50;
        // Only entry 1 is enabled; in the combinations, colours 1, 4 and 5 carry a tone of layer
        // 1.
        r.entries[1].enabled = 1;
        if (spread_and_screen) {
            r.entries[1].spread_on = 1;
            r.entries[1].spread[2] = 5;
            r.entries[1].spread[3] = 3;
            r.entries[1].raster_on = 1;
            strcpy(r.entries[1].raster_name, "Bench.efx");
        }
        // Submission and processing are both timed; building the design is not, since setup runs
        // before the loop.
        outjob_submit_to(outjob_spool_folder().c_str(), &r, false);
        outd_run();
    }
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_Separation(benchmark::State &state) { run_job(state, false); }
void BM_SeparationSpreadScreen(benchmark::State &state) { run_job(state, true); }

} // namespace

// One iteration is one whole job; real time makes the rate one of wall time.
BENCHMARK(BM_Separation)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SeparationSpreadScreen)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_MAIN();
