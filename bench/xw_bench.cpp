// The toolkit's hot paths on the headless display: full-screen image transfers (against
// memcpy of the same bytes), swatch fills, list text, and pointer moves through the loop
// with a thousand hot spots.
#include "libs/xw/xw.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Times drawing, copying and event handling with Google Benchmark on a 1920 x 1080 headless
// window. The benchmarks that draw or take events share one window, which the first of them to run
// creates and which then stays for the rest of the process. Set-up and the byte or item totals
// stay outside the timed loops.
XwWin *screen_window()
{
    static XwWin *w = nullptr;
    if (!w) {
        setenv("VARONTE_DISPLAY", "headless", 1);
        dpy_init("headless");
        dpy_headless_set_screen(1920, 1080);
        XwInit("xwbench", "Bench", XW_INIT_NOREG);
        w = XwCreateWindow(-256, 0, 0, 1920, 1080, nullptr);
        XwShowWindow(w, 1);
        XwFlushEvents(-1, 0);
    }
    return w;
}

void BM_PutImageFullScreen(benchmark::State &state)
{
    XwWin *w = screen_window();
    uint32_t *img = XwCreateImage(1920, 1080);
    XwPush(w);
    for (auto _ : state)
        XwPutImage(0, 0, 0, 0, 1920, 1080, img);
    XwPop();
    XwDestroyImage(img);
    // One pass moves 1920 * 1080 * 4 = 8,294,400 bytes; the memcpy benchmark counts the same, so
    // the two rates compare directly.
    state.SetBytesProcessed(state.iterations() * 1920LL * 1080 * 4);
}
BENCHMARK(BM_PutImageFullScreen)->Unit(benchmark::kMillisecond);

void BM_MemcpyFullScreen(benchmark::State &state)
{
    std::vector<uint32_t> a(1920 * 1080, 1), b(1920 * 1080);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size() * 4);
        // Makes the compiler assume the copied bytes are read, so the memcpy cannot be dropped as
        // dead work.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 1920LL * 1080 * 4);
}
BENCHMARK(BM_MemcpyFullScreen)->Unit(benchmark::kMillisecond);

void BM_FillRectSwatches(benchmark::State &state)
{
    XwWin *w = screen_window();
    XwPush(w);
    // i = 999 lands in column 39, row 24, at (936, 384); 22 x 14 swatches on a 24 x 16 pitch leave
    // two pixels between them.
    for (auto _ : state)
        for (int i = 0; i < 1000; i++)
            XwFillRect((i % 40) * 24, (i / 40) * 16, 22, 14, 0x102030u * (uint32_t)i);
    XwPop();
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FillRectSwatches);

void BM_DrawTextRows(benchmark::State &state)
{
    XwWin *w = screen_window();
    XwPush(w);
    for (auto _ : state)
        for (int i = 0; i < 50; i++)
            XwDrawText(nullptr, WF_LEFT, 0, i * 16, 300, 16, "Pantone 19-4052 Classic Blue", 0, 0xFFFFFF);
    XwPop();
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_DrawTextRows);

void BM_PointerMovesWithHotspots(benchmark::State &state)
{
    XwWin *w = screen_window();
    XwSetWindow(w);
    XwHotspot(3, 0, 0, 0, 0);
    for (int i = 0; i < 1000; i++)
        XwHotspot(1, (i % 40) * 24, (i / 40) * 16, 22, 14);
    int i = 0;
    for (auto _ : state) {
        // The path stays within the 960 x 400 pixels of the grid: in steps of 7, i = 966 gives (6,
        // 1).
        dpy_headless_mouse_move(i % 960, (i / 960) % 400);
        benchmark::DoNotOptimize(XwNextEvent(-1));
        i += 7;
    }
    XwSetWindow(nullptr);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointerMovesWithHotspots);

} // namespace
BENCHMARK_MAIN();
