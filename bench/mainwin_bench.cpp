// Main window and compare pane: the layout of a 5120 x 2880 client after a resize (the
// stores sized again) beside one grey fill of that canvas, the compare pane's render of
// 1280 x 1440 from a 4000 x 3000 reference at zoom 1 and zoom out 3 beside a memcpy of the
// same frame, and the load of a 2000 x 1000 reference image into its mapping, with the
// layout it brings (rows per second).
#include "libs/base/sys.h"
#include "libs/xw/xw.h"
#include "platform/ufx/ufx.h"
#include "varonte/shell/app.h"
#include "varonte/shell/compare.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/prefs.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string home;

void setup()
{
    static bool done;
    if (done)
        return;
    done = true;
    char tmpl[] = "/tmp/vt-mainwin-bench-XXXXXX";
    home = mkdtemp(tmpl);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    });
    setenv("VARONTE_HOME", home.c_str(), 1);
    setenv("VARONTE_DISPLAY", "headless", 1);
    sys_folder_cache_clear();
    dpy_headless_set_screen(5200, 3000);
    XwInit("mainwinbench", "", XW_INIT_NOREG);
    app_init_globals();
    app_make_folders();
    prefs_defaults(main_prefs, 5200, 3000);
    main_prefs[MP_VIEW] = VIEW_TOOLBAR | VIEW_SCROLLBARS | VIEW_RULERS;
    mainwin_create();
}

// A resize: the client alternates between 5120 x 2880 and 16 pixels less each way, so
// every layout sizes its stores again (the first two, untimed, make them). Goal: the
// stores are reused, so a resize costs a few grey fills of the canvas (BM_CanvasGreyFill).
void BM_MainLayout5120x2880(benchmark::State &state)
{
    setup();
    XwWin *m = ui_state.main_window;
    XwMoveWindow(m, 0, 0, 5120, 2880);
    XwMoveWindow(m, 0, 0, 5120 - 16, 2880 - 16);
    int flip = 1;
    for (auto _ : state) {
        flip ^= 1;
        XwMoveWindow(m, 0, 0, 5120 - 16 * flip, 2880 - 16 * flip); // lays out through EV_CONFIG
    }
    state.counters["canvas_px"] = double(mainwin_last_layout.W) * mainwin_last_layout.H;
}
BENCHMARK(BM_MainLayout5120x2880)->Unit(benchmark::kMillisecond);

// The reference for a resize: one grey fill of a 5120 x 2880 store already in memory.
void BM_CanvasGreyFill(benchmark::State &state)
{
    std::vector<uint32_t> store(size_t(5120) * 2880, 0);
    for (auto _ : state) {
        std::fill(store.begin(), store.end(), 0x808080u);
        benchmark::DoNotOptimize(store.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(store.size()) * 4);
}
BENCHMARK(BM_CanvasGreyFill)->Unit(benchmark::kMillisecond);

constexpr int ref_w = 4000, ref_h = 3000, pane_w = 1280, pane_h = 1440;

void BM_CompareRender(benchmark::State &state)
{
    setup();
    std::vector<uint32_t> pixels(size_t(ref_w) * ref_h);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
    ui_state.compare_mode = COMPARE_FILE;
    compare.width = compare.view_w = ref_w;
    compare.height = compare.view_h = ref_h;
    compare.pixels = pixels.data();
    compare_set_size(pane_w, pane_h);
    compare.zin = 1;
    compare.zout = int(state.range(0));
    compare.origin_x = compare.origin_y = 30;
    for (auto _ : state)
        compare_render();
    compare.pixels = nullptr;
    ui_state.compare_mode = COMPARE_CLOSED;
    state.SetBytesProcessed(state.iterations() * int64_t(pane_w) * pane_h * 4);
}
BENCHMARK(BM_CompareRender)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// The same frame copied whole: the floor for a render.
void BM_FrameMemcpy(benchmark::State &state)
{
    std::vector<uint32_t> a(size_t(pane_w) * pane_h, 1), b(a.size());
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(a.size()) * 4);
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMillisecond);

void BM_CompareLoad(benchmark::State &state)
{
    setup();
    XwMoveWindow(ui_state.main_window, 0, 0, 1600, 1000);
    const int w = 2000, h = 1000;
    std::string path = home + "/ref.tif";
    if (UfxHandle o = UFX_Open(path.c_str(), "w")) {
        o->info->width = w;
        o->info->height = h;
        o->info->format_id = 5;
        UFX_WriteInfo(o);
        std::vector<uint8_t> rgb(size_t(w) * 3);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < 3 * w; x++)
                rgb[size_t(x)] = uint8_t(x * 7 + y);
            UFX_WriteRGBLine(o, rgb.data());
        }
        UFX_Close(o);
    }
    for (auto _ : state) {
        if (!compare_open_file(path.c_str())) {
            state.SkipWithError("the reference did not open");
            break;
        }
        compare_open(COMPARE_CLOSED);
    }
    state.SetItemsProcessed(state.iterations() * h);
    std::error_code ec;
    std::filesystem::remove(path, ec);
}
BENCHMARK(BM_CompareLoad)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
