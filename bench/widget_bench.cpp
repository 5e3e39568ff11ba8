// Widgets on the headless display: repainting a list box of 5000 items scrolled to the
// middle, and opening a swatch popup of 1000 colours (built, measured, drawn, dismissed).
#include "libs/xw/xw.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Creates the one top-level window on first use and returns the same one afterwards. The display
// is set up before XwInit, and the flush at the end keeps the window's first events out of the
// timings.
XwWin *window()
{
    static XwWin *w = nullptr;
    if (!w) {
        setenv("VARONTE_DISPLAY", "headless", 1);
        dpy_init("headless");
        dpy_headless_set_screen(1920, 1080);
        XwInit("widgetbench", "Bench", XW_INIT_NOREG);
        w = XwCreateWindow(-256, 0, 0, 1920, 1080, nullptr);
        XwShowWindow(w, 1);
        XwFlushEvents(-1, 0);
    }
    return w;
}

// A dismissing key is queued each time the popup loop waits.
void press_escape()
{
    dpy_headless_key(DPY_VK_ESCAPE, 1);
    dpy_headless_key(DPY_VK_ESCAPE, 0);
}

void BM_ListRepaint5000(benchmark::State &state)
{
    XwWin *w = window();
    static std::vector<std::string> names;
    static std::vector<const char *> items;
    if (items.empty()) {
        // All names are added before any pointer is taken: a growing vector moves its strings,
        // which can leave earlier c_str() pointers dangling. Both vectors are static, so the
        // pointers outlast the list.
        for (int i = 0; i < 5000; i++)
            names.push_back("Colour library entry " + std::to_string(i));
        for (auto &n : names)
            items.push_back(n.c_str());
        items.push_back(nullptr);
    }
    XwWin *list = XwCreateListBox(w, items.data(), 1, 10, 10, 300, 800, WF_ENABLED | WF_VISIBLE);
    XwSetValue(list, 2500);
    XwFlushEvents(-1, 0);
    for (auto _ : state) {
        // Marks the whole list as needing a repaint; the flush then carries it out within the
        // timing.
        dpy_invalidate(list->native, nullptr);
        XwFlushEvents(-1, 0);
    }
    XwDestroyWindow(list);
    XwFlushEvents(-1, 0);
}
BENCHMARK(BM_ListRepaint5000);

void BM_SwatchPopup1000(benchmark::State &state)
{
    window();
    static std::vector<std::string> names;
    static std::vector<XwMenuItem> menu;
    if (menu.empty()) {
        for (int i = 0; i < 1000; i++)
            names.push_back("Swatch " + std::to_string(i));
        // A separate loop for the same reason as the list's names; strings this short usually sit
        // inside the moved object itself. The colours are all different, since 999 * 16,411 still
        // fits in 24 bits.
        for (int i = 0; i < 1000; i++)
            menu.push_back({names[i].c_str(), MI_SWATCH, (intptr_t)(i * 16411 & 0xFFFFFF), 0, 0});
        menu.push_back({nullptr, 0, 0, 0, 0});
    }
    // Without this hook nothing would dismiss the popup, and XwPopupMenu would go on waiting for
    // input.
    dpy_headless_set_idle(press_escape);
    for (auto _ : state) {
        // Drops what the previous popup built, so that each iteration pays for building and
        // measuring again.
        XwDestroyMenu(menu.data());
        benchmark::DoNotOptimize(XwPopupMenu(menu.data()));
        XwFlushEvents();
    }
    // Removed so that later waits receive no stray Escape keys.
    dpy_headless_set_idle(nullptr);
}
BENCHMARK(BM_SwatchPopup1000);

} // namespace
BENCHMARK_MAIN();
