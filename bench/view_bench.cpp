// Canvas view geometry: a redraw of both rulers with a 2560-pixel horizontal ruler (the
// headless display), the marks of that ruler alone, and the canvas-to-image mapping of
// one pointer position with and without the grid snap.
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/shell/app.h"
#include "varonte/shell/view.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>

namespace {

// The document keeps a pointer to this record, so it has static life; BM_ViewToImage changes the
// grid through it.
SelectionRecord sel;

void setup_view()
{
    // Windows and view state are made once and shared, so a benchmark that changes a zoom or the
    // grid must put it back.
    static bool done = false;
    if (done)
        return;
    done = true;
    // The display is chosen and sized before XwInit, and the screen is larger than the 2600 x 1500
    // main window.
    setenv("VARONTE_DISPLAY", "headless", 1);
    dpy_headless_set_screen(2700, 1600);
    XwInit("viewbench", "", XW_INIT_NOREG);
    cur_doc.width = 20000;
    cur_doc.height = 10000;
    // Pixels per millimetre: 11.811 * 25.4 is 300 to the inch.
    cur_doc.x_res = cur_doc.y_res = 11.811; // 300 dpi
    memset(static_cast<void *>(&sel), 0, sizeof sel);
    cur_doc.selection = &sel;
    ui_state.zoom_in = ui_state.zoom_out = 1;
    ui_state.panes_across = ui_state.panes_down = 1;
    ui_state.origin_x = 1234;
    ui_state.origin_y = 567;
    // The canvas size must be in place before the limits are worked out from it. It matches the
    // lengths of the two rulers created below.
    view_canvas_w = 2560;
    view_canvas_h = 1400;
    view_update_limits();
    XwWin *main = XwCreateWindow(-7, 0, 0, 2600, 1500, nullptr);
    ui_state.hruler = XwCreateWindow(main, 24, 0, 2560, 24, view_rulers_proc);
    ui_state.vruler = XwCreateWindow(main, 0, 24, 24, 1400, view_rulers_proc);
    XwShowWindow(main, 1);
    XwShowWindow(ui_state.hruler, 1);
    XwShowWindow(ui_state.vruler, 1);
}

void BM_RulersRedraw(benchmark::State &state)
{
    setup_view();
    ui_state.zoom_in = int(state.range(0));
    for (auto _ : state) {
        view_rulers_proc(5);
        benchmark::ClobberMemory();
    }
    ui_state.zoom_in = 1;
}
BENCHMARK(BM_RulersRedraw)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_RulerTicks2560(benchmark::State &state)
{
    // Static, so the buffer is not set up inside the timing; its size is passed along as the limit
    // on marks.
    static ViewRulerTick ticks[4096];
    for (auto _ : state) {
        // The origin and resolution repeat those of setup_view as plain numbers, so this benchmark
        // needs no window.
        int n = view_ruler_ticks(2560, 1234, 11.811, 0, 1, 1, 25, ticks, 4096);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_RulerTicks2560)->Unit(benchmark::kMicrosecond);

void BM_ViewToImage(benchmark::State &state)
{
    setup_view();
    sel.grid_flags = state.range(0) ? 1 : 0;
    sel.grid_origin_x = sel.grid_origin_y = -7;
    sel.grid_step_x = sel.grid_step_y = 25;
    ui_state.zoom_out = 3;
    int k = 0;
    for (auto _ : state) {
        // Computed afresh each time because the call overwrites both. x sweeps 0 to 2,047 and y
        // moves on every 8 steps, both inside the canvas: k = 2,050 gives x = 2, y = 256.
        int x = k & 2047, y = (k >> 3) & 1023;
        view_to_image(&x, &y);
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
        k++;
    }
    ui_state.zoom_out = 1;
    sel.grid_flags = 0;
}
BENCHMARK(BM_ViewToImage)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
