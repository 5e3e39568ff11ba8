// The circle tool through three points on a 20,000 x 5,000 design: a circle of radius 600
// inside the design and the view (the reference), and the circle through three nearly
// collinear points across the design (radius about 12.5 million pixels), each drawn into
// the design with a hard brush and as the rubber band over a 2560 x 1440 canvas.
#include "bench_canvas.h"
#include "bench_home.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/document/undo.h"
#include "varonte/editing/brush.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/editing/stroke_point.h"
#include "varonte/shell/app.h"
#include "varonte/shell/overlay.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int W = 20000, H = 5000;

void setup()
{
    static bool done;
    if (done)
        return;
    done = true;
    bench_store_home();
    bench_headless_canvas("shapebench", 2560, 1440);
    Document &d = cur_doc;
    d.width = W;
    d.height = H;
    d.colours = 100;
    d.image_mode = MODE_INDEXED;
    d.x_res = d.y_res = 10;
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    doc_init_rows(0, 0);
    d.state = DOC_SAVED;
    ui_state.view_w = W;
    ui_state.view_h = H;
    brush_settings_defaults(&brush_settings);
    brush_settings.size = 3;
    paint_command = SHAPE_CIRCLE_CMD;
    ui_set_current_colour(7);
    paint_mode_apply(0);
}

// Three clicks: arg 0 a circle of radius 600 in the middle of the design, arg 1 a
// circle through points across the whole design that bow by 4 pixels.
void clicks(int far, StrokePoint p[3])
{
    if (far) {
        p[0] = {0, 2500, 3, 0};
        p[1] = {W / 2, 2504, 3, 0};
        p[2] = {W - 1, 2500, 3, 0};
    } else {
        p[0] = {W / 2 - 600, 2500, 3, 0};
        p[1] = {W / 2, 1900, 3, 0};
        p[2] = {W / 2 + 600, 2500, 3, 0};
    }
}

void BM_CircleDrawn(benchmark::State &state)
{
    setup();
    for (auto _ : state) {
        StrokePoint p[3];
        clicks(int(state.range(0)), p);
        undo_reset();
        shape_circle3(p, 3, 0);
    }
    state.SetLabel(state.range(0) ? "far circle" : "circle inside the design");
}
BENCHMARK(BM_CircleDrawn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The rubber band of the third point, the view showing the middle of the design.
void BM_CircleRubberBand(benchmark::State &state)
{
    setup();
    ui_state.origin_x = W / 2 - 1280;
    ui_state.origin_y = 2500 - 720;
    overlay_stack(OVERLAY_PUSH);
    for (auto _ : state) {
        StrokePoint p[3];
        clicks(int(state.range(0)), p);
        overlay_stack(OVERLAY_MARK_SWAP);
        shape_circle3(p, 3, SHAPE_OVERLAY);
        overlay_stack(OVERLAY_FLUSH);
    }
    overlay_stack(OVERLAY_POP);
    state.SetLabel(state.range(0) ? "far circle" : "circle inside the design");
}
BENCHMARK(BM_CircleRubberBand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
