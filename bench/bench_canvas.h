// A headless main window for the benchmarks of canvas drawing: a canvas of w x h at zoom 1
// with its first store made and filled with a fixed pattern.
#pragma once
#include "libs/xw/xw.h"
#include "platform/display/display.h"
#include "varonte/shell/app.h"
#include "varonte/shell/view_render.h"
#include <cstdint>
#include <cstdlib>

inline void bench_headless_canvas(const char *name, int w, int h)
{
    setenv("VARONTE_DISPLAY", "headless", 1);
    dpy_headless_set_screen(w + 40, h + 80);
    XwInit(name, "", XW_INIT_NOREG);
    ui_state.zoom_in = ui_state.zoom_out = 1;
    ui_state.panes_across = ui_state.panes_down = 1;
    XwWin *main = XwCreateWindow(-7, 0, 0, w, h, nullptr);
    ui_state.main_window = main;
    ui_state.canvas = XwCreateWindow(main, 0, 0, w, h, nullptr);
    XwShowWindow(main, 1);
    XwShowWindow(ui_state.canvas, 1);
    view_canvas_w = w;
    view_canvas_h = h;
    uint32_t *s0 = view_store_make(0);
    for (int i = 0; i < w * h; i++)
        s0[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
}

// The canvas's index buffer, w x h, filled with i % period. The view owns that buffer (a
// resize or view_free_buffers frees it), so it is allocated as the view allocates it.
inline void bench_canvas_indices(int w, int h, int period)
{
    free(view_index_buffer);
    view_index_buffer = static_cast<int32_t *>(malloc(size_t(w) * size_t(h) * sizeof(int32_t)));
    if (!view_index_buffer)
        abort();
    for (size_t i = 0; i < size_t(w) * size_t(h); i++)
        view_index_buffer[i] = int32_t(i % size_t(period));
}
