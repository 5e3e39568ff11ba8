// Small tools of the workstation: the marker-bit inversion over every segment of a
// design (pixels per second, by segment kind), the grid drawn over a full canvas, and the
// navigator's sampling of a design.
#include "bench_home.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"
#include "varonte/shell/app.h"
#include "varonte/shell/tools.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <vector>

namespace {

// A w x h design of `colours` colours with the marker in use and a third of it marked.
void make_design(int w, int h, int colours)
{
    bench_store_home();
    doc_free();
    Document &d = cur_doc;
    d.width = w;
    d.height = h;
    d.colours = colours;
    d.marker_variant = 1;
    d.x_res = d.y_res = 10;
    pal_alloc(nullptr);
    doc_new_raster("bench.dzn", 0);
    uint32_t m = 1u << (d.index_bits - 1);
    std::vector<uint32_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            row[size_t(x)] = uint32_t((x / 16 + y) % colours) | ((x / 64 + y) % 3 == 0 ? m : 0);
        for (int c = 0; c < d.segs_per_row; c++)
            free_i(d.rows[y][c]);
        seg_store_row(y, -1, row.data());
    }
}

void BM_BitplaneInvert(benchmark::State &state)
{
    const int w = 20000, h = 500;
    make_design(w, h, int(state.range(0)));
    for (auto _ : state)
        bitplane_apply(0, 0, 0);
    state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
    state.SetLabel(cur_doc.index_bits <= 15 ? "run words" : cur_doc.index_bits == 16 ? "raw 16-bit" : "raw 24-bit");
    doc_free();
}
BENCHMARK(BM_BitplaneInvert)->Arg(100)->Arg(20000)->Arg(300000)->Unit(benchmark::kMillisecond);

// The grid over a 2560 x 1440 canvas at step 10 (every point drawn).
void BM_GridDraw(benchmark::State &state)
{
    make_design(4000, 2000, 100);
    SelectionRecord *sel = cur_doc.selection;
    sel->grid_flags = 2;
    sel->grid_step_x = sel->grid_step_y = 10;
    ui_state.zoom_in = ui_state.zoom_out = 1;
    ui_state.view_w = 4000;
    ui_state.view_h = 2000;
    const int W = 2560, H = 1440;
    std::vector<uint32_t> store(size_t(W) * H, 0x404040);
    for (auto _ : state)
        grid_draw_into(store.data(), W, H, 0, 0, W, H);
    doc_free();
}
BENCHMARK(BM_GridDraw)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
