// Uploading a full-screen window buffer to a real display through the SDL2 driver (run it
// with DISPLAY set, for example under Xvfb); without a display server it reports an error.
#include "platform/display/display.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>

namespace {

void BM_PresentFullScreen(benchmark::State &state)
{
    const char *x = getenv("DISPLAY");
    if (!x || !*x || !dpy_init("sdl") || std::string(dpy_driver_name()) != "sdl") {
        state.SkipWithError("no display server");
        return;
    }
    DpyCreate c;
    c.kind = DPY_FRAME_POPUP;
    c.w = 1920;
    c.h = 1080;
    DpyWindow w = dpy_create_window(&c);
    dpy_show_window(w, DPY_SW_SHOW);
    DpyMsg m;
    while (dpy_peek_message(&m))
        dpy_dispatch(&m);
    DpyDC *dc = dpy_get_dc(w);
    uint32_t colour = 0;
    for (auto _ : state) {
        // Two corner pixels make the whole window the changed area.
        dpy_fill_rect(dc, 0, 0, 1, 1, ++colour);
        dpy_fill_rect(dc, 1919, 1079, 1, 1, colour);
        dpy_flush();
    }
    dpy_destroy_window(w);
    state.SetBytesProcessed(state.iterations() * 1920LL * 1080 * 4);
}
BENCHMARK(BM_PresentFullScreen)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
