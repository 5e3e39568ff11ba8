// The overlay per pointer move on a 2560 x 1440 canvas (headless display): mark-and-swap,
// draw, flush to the window. A brush outline of radius 200 cells, a full-canvas rubber
// band, and the brush outline with spans only over unselected colours.
#include "bench_canvas.h"
#include "libs/base/prru_records.h"
#include "libs/xw/xw.h"
#include "varonte/document/doc.h"
#include "varonte/editing/brush.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/editing/stroke_point.h"
#include "varonte/shell/app.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/prefs.h"
#include "varonte/shell/view_render.h"

#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

constexpr int W = 2560, H = 1440;

void setup()
{
    static bool done;
    if (done)
        return;
    done = true;
    bench_headless_canvas("overlaybench", W, H);
    // Every other colour selected, for the spans over unselected colours.
    static SelectionRecord selection;
    static uint8_t marks[64];
    for (int i = 0; i < 64; i++)
        marks[i] = (uint8_t)(i & 1);
    selection.selection = marks;
    cur_doc.selection = &selection;
    cur_doc.palette_room = 64;
    bench_canvas_indices(W, H, 61);
    overlay_layout();
    XwFlushEvents(0, 0);
}

// One pointer move: the cursor follows the pointer along a diagonal.
void move(int i)
{
    XwCurrentEvent.window = XwCurrentEvent.pointer_window = ui_state.canvas;
    XwCurrentEvent.x = 400 + (i * 7) % (W - 800);
    XwCurrentEvent.y = 400 + (i * 3) % (H - 800);
}

void BM_BrushOutlineMove(benchmark::State &state)
{
    setup();
    main_prefs[MP_VIEW] = CURSOR_OPT_SIZE_LABEL;
    brush_settings.size = 400;
    brush_settings.aspect = 1.0;
    paint_brush_build(0, 400, 1.0, 0.0, -1, &brush_footprint);
    overlay_stack(OVERLAY_PUSH);
    overlay_brush_cursor(6 | BC_DRAWN, 0, 0, 0);
    int i = 0;
    for (auto _ : state) {
        move(i++);
        overlay_update_cursor(nullptr, 0, 0, nullptr);
    }
    overlay_stack(OVERLAY_POP);
    overlay_brush_cursor(2, 0, 0, 0);
}
BENCHMARK(BM_BrushOutlineMove)->Unit(benchmark::kMicrosecond);

void brush_line(StrokePoint *pts, int n, int flags) { overlay_polyline(pts, n, flags & ~0x100); }

// A rubber-band line across the canvas drawn with a brush of 20 along it; with the
// option of spans only over unselected colours every pixel looks up its index.
void BM_BrushLineMove(benchmark::State &state)
{
    setup();
    main_prefs[MP_OVERLAY] = (uint8_t)state.range(0);
    brush_settings.size = 20;
    overlay_stack(OVERLAY_PUSH);
    overlay_brush_cursor(2, 0, 0, 0);
    StrokePoint pts[2] = {{0, 100, 20, 0}, {W - 1, H - 100, 20, 0}};
    int i = 0;
    for (auto _ : state) {
        move(i++);
        pts[1].y = H - 100 - (i & 7);
        overlay_update_cursor(pts, 1, 0, brush_line);
    }
    overlay_stack(OVERLAY_POP);
    main_prefs[MP_OVERLAY] = 0;
}
BENCHMARK(BM_BrushLineMove)->Arg(OVERLAY_OPT_BRUSH_LINES)->Arg(OVERLAY_OPT_BRUSH_LINES | OVERLAY_OPT_UNSELECTED)->Unit(benchmark::kMicrosecond);

void rubber_band(StrokePoint *pts, int, int flags) { shape_rect_stroke(pts, 2, flags); }

void BM_RubberBandMove(benchmark::State &state)
{
    setup();
    overlay_stack(OVERLAY_PUSH);
    overlay_brush_cursor(1461, 0, 0, 0);
    StrokePoint pts[2] = {{0, 0, 1, 0}, {W - 1, H - 1, 1, 0}};
    int i = 0;
    for (auto _ : state) {
        move(i++);
        pts[1].x = W - 1 - (i & 7); // the band's corner follows the pointer
        overlay_update_cursor(pts, 1, 0x100, rubber_band);
    }
    overlay_brush_cursor(BC_RESTORE, 0, 0, 0);
    overlay_stack(OVERLAY_POP);
}
BENCHMARK(BM_RubberBandMove)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
