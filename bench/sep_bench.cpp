// Separations and the drop-watcher's uploads: the preview layer build of 1,000,000 palette
// colours over 47 records, and the packing of a 10,000-column image into column packets,
// each beside a memcpy of the bytes it produces; the selection methods' recompute on one
// handle drag over palettes of 10,000 to 1,000,000 colours; the mask, grey and screened
// exports of a 2048 x 1024 design, in pixels written a second.
#include "bench_home.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/layer.h"
#include "libs/colour/screen.h"
#include "platform/ufx/ufx.h"
#include "varonte/document/mem.h"
#include "varonte/document/palette.h"
#include "varonte/document/seg.h"
#include "varonte/printing/ui/hcc.h"
#include "varonte/printing/ui/sep.h"
#include "varonte/shell/app.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds synthetic designs in the global document and separation state, then times the preview
// build, column packing, method recomputes and file exports on them. A design is costly to make,
// so its kind and colour count are remembered and the build is skipped while they match. Each
// builder therefore has to go through palette_design, which drops the earlier records, table and
// document first. The method benchmarks keep the palette but start from a new single record each
// time, and the exports share one design.
constexpr int COLOURS = 1000000, RECORDS = SEP_MAX_RECORDS, COLUMNS = 10000;

// The design the running benchmark needs, rebuilt only when it changes.
enum { NO_DESIGN, RECORDS_DESIGN, METHODS_DESIGN, EXPORT_DESIGN };
// The colour count matters only to the method designs, which come in several sizes; the other
// kinds have a fixed size and compare the kind alone.
int design_kind = NO_DESIGN, design_colours;

void home() { bench_store_home(); }

// An indexed design of width x height with `colours` random palette colours, pixels 0.
void palette_design(int kind, int colours, int width, int height)
{
    home();
    sep_records_free();
    pal_hsv_table_free();
    doc_free();
    Document &d = cur_doc;
    d.width = width;
    d.height = height;
    // The raster is made while the design has a single colour; the real count and its index width
    // are set afterwards, and only then is the palette filled.
    d.colours = 1;
    d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    d.colours = colours;
    pal_set_index_bits(seg_bits_for_colors(uint32_t(colours)), 0);
    // A fixed seed gives the same palette in each run, so timings can be compared.
    std::mt19937 rng(3);
    for (int i = 0; i < colours; i++)
        d.palette[i] = {0, uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    // The separation state is sized to the colour count here, before callers index sep_selected by
    // colour.
    sep_state_alloc(colours);
    design_kind = kind;
    design_colours = colours;
}

void separation_design()
{
    if (design_kind == RECORDS_DESIGN)
        return;
    palette_design(RECORDS_DESIGN, COLOURS, 64, 1);
    std::mt19937 rng(5);
    // Each record selects about a 47th of the colours, half of them with 16 tones.
    for (int r = 0; r < RECORDS; r++) {
        // Even records get 2 tones and odd ones 16.
        sep_record_new(r % 2 ? 16 : 2);
        sep_records[r].color = uint32_t(rng()) & 0xFFFFFF;
        // The selection is shared working state, so the previous record's colours are cleared
        // before this record's are set.
        std::fill(sep_selected.begin(), sep_selected.end(), 0);
        // Record r takes colours r, r + 47, r + 94 and so on, so each colour belongs to exactly
        // one record, about 21,277 to a record.
        for (int i = r; i < COLOURS; i += RECORDS)
            sep_selected[size_t(i)] = 1;
        // The order matters: the items are made from the selection, and the save then stores the
        // working state in record r.
        sep_items_from_selection();
        sep_current = r;
        sep_record_save(r);
    }
}

void BM_SepPreviewBuild(benchmark::State &state)
{
    separation_design();
    for (auto _ : state)
        benchmark::DoNotOptimize(sep_build_layers(0));
    state.counters["colours/s"] = benchmark::Counter(double(COLOURS) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SepPreviewBuild)->Unit(benchmark::kMillisecond);

// The combination table the build writes, copied.
void BM_SepPreviewBuildMemcpy(benchmark::State &state)
{
    // One byte for each colour in each record plus one more column: 1,000,000 x 48 = 48,000,000
    // bytes. Both vectors are filled before timing, so first-touch page faults stay out of the
    // loop.
    std::vector<uint8_t> a(size_t(COLOURS) * (RECORDS + 1), 1), b(a.size());
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size());
        // Makes the compiler assume the copied bytes are read, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SepPreviewBuildMemcpy)->Unit(benchmark::kMillisecond);

void BM_HccPackColumns(benchmark::State &state)
{
    // Stored row by row, COLUMNS bytes to a row, so packing one column steps through memory with
    // that stride.
    std::vector<uint8_t> tones(size_t(HCC_ROWS) * COLUMNS);
    std::mt19937 rng(9);
    // Tones are limited to 0 to 3.
    for (uint8_t &t : tones)
        t = uint8_t(rng() & 3);
    std::vector<uint8_t> out(size_t(COLUMNS) * HCC_PACKET_BYTES);
    for (auto _ : state) {
        // Column x writes its packet at x * HCC_PACKET_BYTES, so the packets lie end to end
        // without overlap.
        for (int x = 0; x < COLUMNS; x++)
            hcc_pack_column(tones.data(), COLUMNS, x, out.data() + size_t(x) * HCC_PACKET_BYTES);
        benchmark::ClobberMemory();
    }
    state.counters["packets/s"] = benchmark::Counter(double(COLUMNS) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HccPackColumns)->Unit(benchmark::kMillisecond);

void BM_HccPackColumnsMemcpy(benchmark::State &state)
{
    std::vector<uint8_t> a(size_t(COLUMNS) * HCC_PACKET_BYTES, 1), b(a.size());
    for (auto _ : state) {
        memcpy(b.data(), a.data(), a.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HccPackColumnsMemcpy)->Unit(benchmark::kMillisecond);

// One record over a palette of state.range(0) colours, its method's window open.
SeparationRecord &method_design(int colours)
{
    if (design_kind != METHODS_DESIGN || design_colours != colours)
        palette_design(METHODS_DESIGN, colours, 64, 1);
    // Runs even when the palette is kept, so no settings from an earlier method remain. The
    // returned reference is to the new record and must not be used after the records are freed
    // again.
    sep_records_free();
    sep_record_new(16);
    sep_current = 0;
    sep_full_preview = 0;
    // Has to follow palette_design, which frees this table and changes the colours it is built
    // from.
    pal_hsv_table_build();
    return sep_records[0];
}

// One handle drag: the method's recompute over every colour, then the preview's refresh.
void drag_counters(benchmark::State &state)
{
    state.counters["colours/s"] = benchmark::Counter(double(state.range(0)) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SepWheelDrag(benchmark::State &state)
{
    SeparationRecord &r = method_design(int(state.range(0)));
    r.wheel = {0, 40, 0};
    int hue = 0;
    for (auto _ : state) {
        // 7 and 360 share no factor, so the hue passes through all 360 values before repeating: 0,
        // 7, ... 357, 4. No two successive passes use the same hue.
        r.wheel.hue = hue = (hue + 7) % 360;
        sep_wheel_compute(&r);
        sep_refresh(0x7000000);
    }
    drag_counters(state);
}
BENCHMARK(BM_SepWheelDrag)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_SepSectorsDrag(benchmark::State &state)
{
    SeparationRecord &r = method_design(int(state.range(0)));
    static std::vector<uint8_t> ch[14];
    // The channels depend on the palette and not on the weights, so they are prepared once,
    // outside the timed loop, and reused by each drag step.
    sep_sector_channels(cur_doc.palette, cur_doc.colours, ch);
    r.sectors = {{0, 0.2f, 0, 0, -0.3f, 0, 0.1f, 0}, 0};
    int step = 0;
    for (auto _ : state) {
        r.sectors.weight[1] = float(step = (step + 3) % 201 - 100) / 100;
        sep_sectors_compute(&r, ch);
        sep_refresh(0x7000000);
    }
    drag_counters(state);
}
BENCHMARK(BM_SepSectorsDrag)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_SepDiagramDrag(benchmark::State &state)
{
    SeparationRecord &r = method_design(int(state.range(0)));
    // The defaults come first because the lines below set only some of the saturation and value
    // handles; the others keep what is set here.
    sep_diagram_defaults(&r.diagram, 0);
    r.diagram.hue[0] = -40, r.diagram.hue[1] = -20, r.diagram.hue[2] = 20, r.diagram.hue[3] = 40;
    r.diagram.sat[0] = r.diagram.sat[1] = -255;
    r.diagram.val[0] = r.diagram.val[1] = -255;
    int hue = 0;
    for (auto _ : state) {
        r.diagram.h0 = hue = (hue + 7) % 360;
        sep_diagram_compute(&r, 4);
        sep_refresh(0x7000000);
    }
    drag_counters(state);
}
BENCHMARK(BM_SepDiagramDrag)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A polygon closed over about a tenth of the colours.
void BM_SepPolygonPick(benchmark::State &state)
{
    // Called for the state it sets up; the polygon works on sep_marks, so the record itself is not
    // needed here.
    method_design(int(state.range(0)));
    int phase = 0;
    for (auto _ : state) {
        phase = (phase + 1) % 10;
        // Each pass marks another tenth of the colours: phase 1 marks 1, 11, 21 and so on. The
        // marking is inside the timed loop and counts in the result.
        for (size_t i = size_t(phase); i < sep_marks.size(); i += 10)
            sep_marks[i] = 1;
        sep_polygon_apply(0);
        sep_refresh(0x6000000);
    }
    drag_counters(state);
}
BENCHMARK(BM_SepPolygonPick)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

constexpr int EXPORT_W = 2048, EXPORT_H = 1024, EXPORT_COLOURS = 256;

// A 256-colour design in runs of 1 to 16 pixels, half its colours selected at densities.
void export_design()
{
    if (design_kind == EXPORT_DESIGN)
        return;
    palette_design(EXPORT_DESIGN, EXPORT_COLOURS, EXPORT_W, EXPORT_H);
    Document &d = cur_doc;
    d.x_res = d.y_res = 4.0;
    doc_init_rows(0, 0);
    std::mt19937 rng(7);
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS);
    for (int y = 0; y < EXPORT_H; y++) {
        for (int x = 0; x < EXPORT_W;) {
            uint32_t v = rng() % EXPORT_COLOURS;
            // The run length is 1 to 16, and the second condition cuts the last run at the right
            // edge.
            for (int n = int(rng() % 16) + 1; n-- && x < EXPORT_W;)
                row[size_t(x++)] = v;
        }
        // The row's existing segments are released before seg_store_row stores the new pixels.
        for (int c = 0; c < d.segs_per_row; c++)
            free_i(d.rows[y][c]);
        seg_store_row(y, -1, row.data());
    }
    sep_items.clear();
    sep_density.clear();
    sep_screen_tone.assign(EXPORT_COLOURS, 255);
    // Only odd colours are selected. Colour 3 gets item {3, 3}, density 252 and screen tone 3;
    // colour 2 gets no item and keeps tone 255. Items and densities are pushed together, so equal
    // positions belong to the same colour.
    for (int i = 0; i < EXPORT_COLOURS; i++) {
        sep_selected[size_t(i)] = i % 2;
        if (i % 2) {
            sep_items.push_back({i, i});
            sep_density.push_back(uint8_t(255 - i));
            sep_screen_tone[size_t(i)] = uint8_t(i);
        }
    }
    sep_curve_state = 0;
    // A screen that is already set is kept, so repeated calls do not make another.
    if (!current_screen)
        current_screen = screen_make_default();
}

using Export = int (*)(const char *, int, int);

void run_export(benchmark::State &state, Export fn)
{
    export_design();
    // VARONTE_HOME has to be set by now, since a std::string cannot be made from a null pointer.
    // Each pass writes to this same path.
    const std::string path = std::string(getenv("VARONTE_HOME")) + "/export.tif";
    for (auto _ : state)
        if (fn(path.c_str(), 0, 0) != 0)
            state.SkipWithError("export failed");
    // Pixels written: the screened form is at the screen's resolution.
    double px = 0;
    // The size is read back from the last file written, outside the timing. If it cannot be
    // opened, px stays 0 and so does the rate.
    if (UfxHandle in = UFX_Open(path.c_str(), "r")) {
        px = double(in->info->width) * in->info->height;
        UFX_Close(in);
    }
    state.counters["px/s"] = benchmark::Counter(px * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SepExportMask(benchmark::State &state) { run_export(state, sep_export_mask); }
BENCHMARK(BM_SepExportMask)->Unit(benchmark::kMillisecond);
void BM_SepExportGrey(benchmark::State &state) { run_export(state, sep_export_grey); }
BENCHMARK(BM_SepExportGrey)->Unit(benchmark::kMillisecond);
void BM_SepExportScreened(benchmark::State &state) { run_export(state, sep_export_screened); }
BENCHMARK(BM_SepExportScreened)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
