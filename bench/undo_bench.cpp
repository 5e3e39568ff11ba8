// Undo steps and design documents on a 20,000 x 10,000 design: a brush-sized
// step journaled, undone and redone; the whole design saved, opened and reloaded,
// against a plain copy of the same file.
#include "bench_home.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/dzn.h"
#include "varonte/document/file.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/document/undo.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int W = 20000, H = 10000;
std::string home;

// Runs of 8-64 pixels of random colours in 9-bit run words.
void build()
{
    // A non-empty home doubles as the mark that the design exists. All benchmarks share that one
    // design, and each finds it as the one before left it.
    if (!home.empty())
        return;
    home = bench_store_home();
    undo_reset();
    doc_free();
    Document &d = cur_doc;
    d.width = W;
    d.height = H;
    d.colours = 200;
    d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    // The fixed seed gives the same design on every run, so timings can be compared between runs.
    std::mt19937 rng(1);
    // Rounded up to whole segments, since rows are stored by the segment. The pixels past W stay
    // 0.
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS);
    for (int r = 0; r < H; r++) {
        for (int x = 0; x < W;) {
            // 57 possible values from 8 give 8 to 64; the loop below cuts the last run at W.
            int run = 8 + int(rng() % 57);
            uint32_t v = rng() % 200;
            for (int i = 0; i < run && x < W; i++, x++)
                row[size_t(x)] = v;
        }
        seg_store_row(r, -1, row.data());
    }
    // Registered once main is running, so it is called before the globals built ahead of main are
    // destroyed. The undo steps go first, then the document they belong to.
    atexit([] {
        undo_clear_all();
        doc_free();
    });
}

// One step of a 256 x 256 dab, its undo and its redo.
void BM_UndoStepCycle(benchmark::State &state)
{
    build();
    bool session = state.range(0) != 0;
    // With the argument set, one line session spans all iterations; otherwise each step stands
    // outside one. It must be ended before the steps are cleared.
    if (session)
        line_set_mode(LINE_START);
    std::vector<uint32_t> dab(256 * 256);
    uint32_t colour = 1;
    int y = 0;
    for (auto _ : state) {
        // Only the even pixels take the colour and the odd ones stay 0. As 256 is even, every row
        // of the dab has the same pattern, with no run longer than one pixel.
        for (size_t i = 0; i < dab.size(); i += 2)
            dab[i] = colour;
        // The step has to be closed before it can be reverted. The redo puts the dab back, so each
        // iteration leaves its paint on the design and its step in the journal until the final
        // clear.
        undo_begin_step(UNDO_SEGMENTS);
        line_put_rows(dab.data(), y, 5000, 256, 256);
        undo_close_step();
        undo_revert_step();
        undo_redo_step();
        // Runs through 1 to 199 and back to 1, never reaching 0.
        colour = colour % 199 + 1;
        // Keeps the dab inside the design: y is at most 9,743, so its last row is at most 9,998.
        // After 9,728 comes 240, not 0, so later passes fall on shifted rows.
        y = (y + 256) % (H - 256);
    }
    if (session)
        line_set_mode(LINE_END);
    undo_clear_all();
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_UndoStepCycle)->ArgName("session")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The journaling alone: a step of one dab, recorded and closed.
void BM_JournalStep(benchmark::State &state)
{
    build();
    std::vector<uint32_t> dab(256 * 256, 3);
    int y = 0;
    for (auto _ : state) {
        undo_begin_step(UNDO_SEGMENTS);
        // Column 9,000 keeps clear of the dabs that BM_UndoStepCycle leaves at columns 5,000 to
        // 5,255.
        line_put_rows(dab.data(), y, 9000, 256, 256);
        undo_close_step();
        y = (y + 256) % (H - 256);
    }
    undo_clear_all();
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_JournalStep)->Unit(benchmark::kMicrosecond);

// Valid only after build() has set home.
std::string design_file() { return home + "/design.dzn"; }

// A whole-design snapshot is a full save.
void BM_SaveDesign(benchmark::State &state)
{
    build();
    for (auto _ : state)
        if (dzn_save(design_file().c_str(), DZN_SAVE_SNAPSHOT) != 0)
            state.SkipWithError("save failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(design_file())));
}
BENCHMARK(BM_SaveDesign)->Unit(benchmark::kMillisecond);

// Opening the same design as a user does, against its save above.
void BM_OpenDesign(benchmark::State &state)
{
    build();
    // The file left by BM_SaveDesign is reused; when that benchmark was filtered out, it is
    // written here, untimed.
    if (!std::filesystem::exists(design_file()))
        dzn_save(design_file().c_str(), DZN_SAVE_SNAPSHOT);
    for (auto _ : state) {
        dzn_open(design_file().c_str(), DZN_OPEN_PATH, 0);
        if (cur_doc.height != H)
            state.SkipWithError("open failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(design_file())));
}
BENCHMARK(BM_OpenDesign)->Unit(benchmark::kMillisecond);

// The yardstick for save, open and reload: all four report bytes of the same design file, so their
// throughputs compare directly.
void BM_CopyDesignFile(benchmark::State &state)
{
    build();
    if (!std::filesystem::exists(design_file()))
        dzn_save(design_file().c_str(), DZN_SAVE_SNAPSHOT);
    std::string copy = home + "/copy.dzn";
    for (auto _ : state)
        file_copy_progress(nullptr, design_file().c_str(), copy.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(design_file())));
}
BENCHMARK(BM_CopyDesignFile)->Unit(benchmark::kMillisecond);

void BM_ReloadDesign(benchmark::State &state)
{
    build();
    if (!std::filesystem::exists(design_file()))
        dzn_save(design_file().c_str(), DZN_SAVE_SNAPSHOT);
    for (auto _ : state)
        dzn_open(design_file().c_str(), DZN_OPEN_RELOAD, 0);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(design_file())));
}
BENCHMARK(BM_ReloadDesign)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
