// Printed pages: filling a page-wide band of the label canvas, label text at the four angles,
// and rendering a page into TIFF tiles (canvas rows to RGB, written once per tile).
#include "bench_home.h"
#include "varonte/printing/label_canvas.h"
#include "varonte/printing/page_render.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void BM_CanvasFillBand(benchmark::State &state)
{
    LabelCanvas *c = canvas_new(45000, 256);
    for (auto _ : state) {
        canvas_fill(c, 0xffffff);
        canvas_fill_rect(c, 100, 10, 44000, 200, 0x123456);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 45000 * 256 * 4 * 2);
    canvas_free(c);
}
BENCHMARK(BM_CanvasFillBand);

void BM_CanvasText(benchmark::State &state)
{
    canvas_font_override("/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf");
    const int size = int(state.range(0)), angle = int(state.range(1));
    LabelCanvas *c = canvas_new(2000, 2000);
    canvas_fill(c, 0xffffff);
    const char *text = "Colourway 12 (Spring)";
    for (auto _ : state)
        canvas_draw_text(c, size, text, 1000, 1000, 0, angle);
    state.SetItemsProcessed(int64_t(state.iterations()) * 21);
    canvas_free(c);
}
BENCHMARK(BM_CanvasText)->ArgsProduct({{12, 60, 200}, {0, 90, 180, 270}});

int page_w, page_h;
int stripes(int phase, ChartParams *p, int *w, int *h)
{
    if (phase == PAGE_SIZE)
        *w = page_w, *h = page_h;
    if (phase == PAGE_DRAW)
        for (int x = 0; x < page_w; x += 200)
            canvas_fill_rect(p->canvas, x, 0, 100, page_h, 0x3366cc);
    return 0;
}

// An A4 page at 300 dpi (2480 x 3508), with and without tiling onto A5 sheets.
void BM_RenderPage(benchmark::State &state)
{
    page_w = 2480, page_h = 3508;
    prt_page_callbacks[0] = stripes;
    PrinterRecord pr{};
    pr.kind = 'H';
    pr.papers[0].width = 148;
    pr.papers[0].height = 210;
    ChartParams p{};
    p.ppmm = 300 / 25.4;
    p.page_width = 210;
    p.tiling = uint8_t(state.range(0));
    BenchDir dir("vt-page-bench");
    std::string path = dir.file("page.prntemp");
    for (auto _ : state) {
        int n = prt_render_pages(&pr, path.c_str(), &p);
        if (n < 1)
            state.SkipWithError("render failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * page_h);
}
BENCHMARK(BM_RenderPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
