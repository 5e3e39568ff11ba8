// Layer mounting of 10 bitmap separations of 10,000 x 10,000 (the bit-pattern table path),
// beside ImageMagick multiplying the same TIFFs ("convert 1.tif ... 10.tif
// -evaluate-sequence Multiply out.tif") in the same run; and the 64-bit histogram of a
// 20,000 x 10,000 design beside a memcpy of its rows.
#include "bench_home.h"
#include "bench_magick.h"
#include "bench_scale.h"
#include "libs/base/sys.h"
#include "platform/ufx/ufx.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/document/mount.h"
#include "varonte/document/palette_stats.h"
#include "varonte/document/seg.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int LAYERS = 10;
const char *const IMAGEMAGICK = bench_magick();

// Scaled down, rows of several segments.
int side() { return bench_size(10000, 2 * SEG_PIXELS + 64); }

// The constructor writes the ten input files and returns at the first failed call, so ok stays
// false unless all of them were written and closed. The benchmarks that read the files test ok
// first.
struct Files {
    std::string dir;
    std::vector<std::string> tifs;
    bool ok = false;
    Files()
    {
        setenv("VARONTE_DISPLAY", "headless", 1);
        dir = bench_store_home();
        doc_free();
        const int n = side();
        std::vector<uint16_t> row(static_cast<size_t>(n));
        for (int k = 0; k < LAYERS; k++) {
            tifs.push_back(dir + "/sep" + std::to_string(k) + ".tif");
            UfxHandle f = UFX_Open(tifs.back().c_str(), "w");
            if (!f)
                return;
            f->info->width = f->info->height = n;
            f->info->x_res = 10.0;
            f->info->colors = 2;
            // Two palette entries of four bytes: bytes 1 to 3 make entry 0, the one without ink,
            // white.
            f->info->palette = static_cast<uint8_t *>(UFX_Alloc(8));
            f->info->palette[1] = f->info->palette[2] = f->info->palette[3] = 255;
            if (UFX_WriteInfo(f) != 0)
                return;
            // Stripes and discs of every layer at its own period: ink on about a third.
            for (int y = 0; y < n; y++) {
                // Index 1 is ink, set where the column and row cell numbers add up to a multiple
                // of 3. Layer 0 has cells of 7 x 11 pixels: (21, 0) gives 3 + 0 and is ink, (7,
                // 11) gives 1 + 1 and is not. Layer 9 has cells of 16 x 29.
                for (int x = 0; x < n; x++)
                    row[size_t(x)] = uint16_t(((x / (7 + k)) + (y / (11 + 2 * k))) % 3 == 0);
                if (UFX_WriteIndexLine(f, row.data()) != 0)
                    return;
            }
            if (UFX_Close(f) != 0)
                return;
        }
        ok = true;
    }
    ~Files() { doc_free(); }
};

Files &files()
{
    // A local static, so the files are written at the first call, whichever benchmark a filter
    // selects, and the document is freed at program exit.
    static Files f;
    return f;
}

void BM_MountTenBitmapLayers(benchmark::State &state)
{
    Files &f = files();
    if (!f.ok) {
        state.SkipWithError("the separations could not be written");
        // After SkipWithError this loop runs zero times; it just completes the benchmark's
        // protocol before the return.
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state) {
        // Starting again at 1 drops the layers added by an earlier iteration and leaves entry 0
        // alone; the colour loop below also starts at 1.
        mount_count = 1;
        for (const std::string &t : f.tifs)
            mount_read_layer_info(mount_add_file(t.c_str()));
        // Gives the layers distinct colours that stay within 24 bits: layer 1 gets 0x102030, layer
        // 10 gets 0xA141E0.
        for (int i = 1; i < mount_count; i++)
            mount_layers[i].colour = 0x102030u * uint32_t(i);
        if (mount_compose() != 0) {
            state.SkipWithError("composition failed");
            return;
        }
    }
    // Read from the composed design, so it must come before doc_free below.
    state.counters["colours"] = cur_doc.colours;
    // Counts the area of one composed image per iteration, not of the ten inputs: 100 megapixels
    // at a side of 10,000.
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * side() * side() / 1e6,
                                                benchmark::Counter::kIsRate);
    doc_free();
}

// ImageMagick's convert as a separate program: its run time, file input and output included.
void BM_ImageMagickMultiply(benchmark::State &state)
{
    Files &f = files();
    if (!IMAGEMAGICK || !f.ok) {
        state.SkipWithError("ImageMagick is not installed (Debian package imagemagick)");
        for (auto _ : state) {
        }
        return;
    }
    bench_magick_policy(f.dir, "16GiB");
    std::string out = f.dir + "/magick.tif";
    // Holds bare pointers into f.tifs and out, so neither may change before the last run. The
    // inputs come first, then the operator, the output path and the closing null; the program
    // itself is passed separately.
    std::vector<const char *> argv;
    for (const std::string &t : f.tifs)
        argv.push_back(t.c_str());
    for (const char *a : {"-evaluate-sequence", "Multiply", out.c_str()})
        argv.push_back(a);
    argv.push_back(nullptr);
    for (auto _ : state) {
        if (!bench_run_timed(state, IMAGEMAGICK, argv.data()))
            return;
    }
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * side() * side() / 1e6,
                                                benchmark::Counter::kIsRate);
    unlink(out.c_str());
}

// A 20,000 x 10,000 indexed design of 1,000 colours in runs.
void make_design()
{
    const int w = 2 * side(), h = side();
    // Drops the previous document before cur_doc is given a new shape. Size, colour count and mode
    // are then set ahead of pal_alloc and doc_new_raster, which get none of them as arguments.
    doc_free();
    Document &d = cur_doc;
    d.width = d.repeat_width = w;
    d.height = d.repeat_height = h;
    d.colours = 1000;
    d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    // Rounded up to whole segments, as seg_store_row gets no length here. Pixels past w keep index
    // 0.
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS, 0);
    for (int y = 0; y < h; y++) {
        // Runs of 13 pixels whose index moves on by one every 17 rows: (13, 17) gives 1 + 1 = 2.
        // The remainder keeps indices within 0 to 999, below d.colours.
        for (int x = 0; x < w; x++)
            row[size_t(x)] = uint32_t((x / 13 + y / 17) % 1000);
        seg_store_row(y, -1, row.data());
    }
}

void BM_Histogram(benchmark::State &state)
{
    // Called for its setup of the display variable and the store home; the TIFFs are not read
    // here.
    files();
    make_design();
    std::vector<uint64_t> counts(1001);
    for (auto _ : state)
        benchmark::DoNotOptimize(doc_index_histogram64(counts.data()));
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * 2.0 * side() * side() / 1e6,
                                                benchmark::Counter::kIsRate);
}

// Every decoded row of the design copied with memcpy out of one image-sized buffer: the
// floor of any pass that reads every pixel once.
void BM_MemcpyRows(benchmark::State &state)
{
    const size_t w = size_t(2 * side()), h = size_t(side());
    // The source takes four bytes per pixel, 800 MB at full size, while dst is a single row reused
    // for all copies.
    std::vector<uint32_t> src(w * h, 1), dst(w);
    for (auto _ : state)
        for (size_t y = 0; y < h; y++) {
            memcpy(dst.data(), src.data() + y * w, w * sizeof(uint32_t));
            benchmark::DoNotOptimize(dst.data());
            benchmark::ClobberMemory();
        }
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * double(w * h) / 1e6,
                                                benchmark::Counter::kIsRate);
    // Releases the design that BM_Histogram leaves in cur_doc; the copies above do not use it.
    doc_free();
}

} // namespace

BENCHMARK(BM_MountTenBitmapLayers)->Iterations(1)->Unit(benchmark::kMillisecond);
// With manual time the library reports what SetIterationTime was given. The loop makes no such
// call itself, so bench_run_timed has to do it through the state it receives.
BENCHMARK(BM_ImageMagickMultiply)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Histogram)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyRows)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
