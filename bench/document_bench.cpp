// Row reads and writes of a 20,000 x 10,000 design, directly and through an
// editing session, against memcpy of the same pixels from a plain array.
#include "bench_home.h"
#include "bench_scale.h"
#include "libs/base/sys.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/mem.h"
#include "varonte/document/seg.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// Scaled down, rows of several segments.
const int W = bench_size(20000, 3 * SEG_PIXELS), H = bench_size(10000, 2 * SEG_PIXELS);
// Pixels per random span. Start columns are drawn below W - SPAN, so W must stay larger than this.
constexpr int SPAN = 256;

// The state shared by the benchmarks, beside cur_doc itself: bits is the index width cur_doc was
// last built with, 0 before the first build.
struct Design {
    int bits = 0;
    std::vector<uint32_t> plain; // the same pixels as a flat array
};
Design design;

// Builds the design once per index width: runs of 8-64 pixels of random colours.
void build(int bits)
{
    // Only the width is compared. A benchmark asking for the same width gets the document as the
    // previous one left it, including pixels painted by BM_Stroke, while the flat array keeps the
    // first values.
    if (design.bits == bits)
        return;
    bench_store_home();
    doc_free();
    Document &d = cur_doc;
    d.width = W;
    d.height = H;
    // Half of the index range, capped at 200,000: 256 colours for 9 bits, 32,768 for 16 and
    // 131,072 for 18.
    d.colours = int(std::min<uint32_t>(1u << (bits - 1), 200000));
    d.index_bits = uint8_t(bits);
    d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    design.plain.assign(size_t(W) * H, 0);
    // A fixed seed gives the same runs on each start of the program, so results can be compared.
    std::mt19937 rng(1);
    // Sized in whole segments, since the row is stored segment by segment. Pixels past W stay 0
    // and are not copied to the flat array.
    std::vector<uint32_t> row(size_t(d.segs_per_row) * SEG_PIXELS);
    for (int r = 0; r < H; r++) {
        for (int x = 0; x < W;) {
            // 8 plus 0 to 56. The inner loop also stops at W, so the last run of a row may be
            // shorter.
            int run = 8 + int(rng() % 57);
            uint32_t v = rng() % uint32_t(d.colours);
            for (int i = 0; i < run && x < W; i++, x++)
                row[size_t(x)] = v;
        }
        seg_store_row(r, -1, row.data());
        memcpy(&design.plain[size_t(r) * W], row.data(), size_t(W) * 4);
    }
    // Set last, once the document and the flat array both hold the new pixels.
    design.bits = bits;
}

// Each benchmark that calls this ends with session(false), so no session stays open when a later
// build frees the document.
void session(bool on) { line_set_mode(on ? LINE_START : LINE_END); }

// Arguments: index bits (9: run words, 16: raw 16-bit, 18: raw 24-bit), session off/on.
void formats(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"bits", "session"});
    for (int bits : {9, 16, 18})
        for (int s : {0, 1})
            b->Args({bits, s});
}

void BM_RowReadSequential(benchmark::State &state)
{
    build(int(state.range(0)));
    session(state.range(1));
    std::vector<uint32_t> buf(W);
    int r = 0;
    for (auto _ : state) {
        line_get(buf.data(), r, 0, W);
        benchmark::DoNotOptimize(buf.data());
        // Wraps to the first row after the last, so the loop may run longer than the design is
        // high.
        r = (r + 1) % H;
    }
    session(false);
    state.SetBytesProcessed(int64_t(state.iterations()) * W * 4);
}

void BM_RowWriteSequential(benchmark::State &state)
{
    build(int(state.range(0)));
    session(state.range(1));
    int r = 0;
    for (auto _ : state) {
        // Writes back the pixels the row was built with, so the contents of an unpainted design do
        // not change and later benchmarks can reuse it.
        line_put(&design.plain[size_t(r) * W], r, 0, W);
        r = (r + 1) % H;
    }
    session(false);
    state.SetBytesProcessed(int64_t(state.iterations()) * W * 4);
}

void BM_SpanReadRandom(benchmark::State &state)
{
    build(int(state.range(0)));
    session(state.range(1));
    std::vector<uint32_t> buf(SPAN);
    std::mt19937 rng(7);
    for (auto _ : state) {
        // The seed 7 and the order of draws, row then column, are the same in the span read, span
        // write and memcpy benchmarks, so all three visit the same positions.
        int r = int(rng() % H), x = int(rng() % (W - SPAN));
        line_get(buf.data(), r, x, SPAN);
        benchmark::DoNotOptimize(buf.data());
    }
    session(false);
    state.SetBytesProcessed(int64_t(state.iterations()) * SPAN * 4);
}

void BM_SpanWriteRandom(benchmark::State &state)
{
    build(int(state.range(0)));
    session(state.range(1));
    std::mt19937 rng(7);
    for (auto _ : state) {
        int r = int(rng() % H), x = int(rng() % (W - SPAN));
        line_put(&design.plain[size_t(r) * W + size_t(x)], r, x, SPAN);
    }
    session(false);
    state.SetBytesProcessed(int64_t(state.iterations()) * SPAN * 4);
}

// A stroke of 1000 dabs of 64 x 64 pixels moving across the design from (W / 10, 3H / 10):
// each dab reads and writes its 64 rows, as a brush does.
void BM_Stroke(benchmark::State &state)
{
    build(int(state.range(0)));
    session(state.range(1));
    std::vector<uint32_t> buf(64 * 64);
    const int dabs = bench_size(1000);
    uint32_t colour = 3;
    for (auto _ : state) {
        for (int dab = 0; dab < dabs; dab++) {
            // Each dab moves 8 pixels right, so it overlaps 56 columns of the one before. The row
            // goes down by one each dab and jumps back after 200. At full size the last dab starts
            // at x = 2000 + 7992 = 9992, well inside the width.
            int x = W / 10 + dab * 8, y = 3 * H / 10 + (dab % 200);
            line_get_rows(buf.data(), y, x, 64, 64);
            // Recolours every third pixel, 1,366 of the 4,096, so the written rows mix old and new
            // values instead of becoming one long run.
            for (size_t i = 0; i < buf.size(); i += 3)
                buf[i] = colour;
            line_put_rows(buf.data(), y, x, 64, 64);
        }
        // Alternates between 3 and 2, so a repeated stroke does not write the colour it has just
        // written.
        colour ^= 1;
    }
    session(false);
    state.SetItemsProcessed(int64_t(state.iterations()) * dabs);
}

// References: the same pixels copied from the flat array.
void BM_MemcpyRowSequential(benchmark::State &state)
{
    // Only the flat array is read here; the index width does not affect the copy.
    build(9);
    std::vector<uint32_t> buf(W);
    int r = 0;
    for (auto _ : state) {
        memcpy(buf.data(), &design.plain[size_t(r) * W], size_t(W) * 4);
        benchmark::DoNotOptimize(buf.data());
        r = (r + 1) % H;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * W * 4);
}

void BM_MemcpySpanRandom(benchmark::State &state)
{
    build(9);
    std::vector<uint32_t> buf(SPAN);
    std::mt19937 rng(7);
    for (auto _ : state) {
        int r = int(rng() % H), x = int(rng() % (W - SPAN));
        memcpy(buf.data(), &design.plain[size_t(r) * W + size_t(x)], SPAN * 4);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * SPAN * 4);
}

// The private heap: a segment-sized block taken and given back, and the release
// of a design's worth of blocks in one call.
void BM_HeapAllocFree(benchmark::State &state)
{
    build(9);
    std::vector<void *> live(1024);
    size_t i = 0;
    for (auto _ : state) {
        size_t k = i++ % live.size();
        // The slots are reused in a ring, so once it is full each pass frees the block allocated
        // 1,024 passes earlier. Sizes depend on the slot and run from 16 to 2,015 bytes: slot 100
        // gets 16 + 3700 % 2000 = 1,716.
        free_i(live[k]);
        live[k] = malloc_i(16 + (k * 37) % 2000);
    }
    for (void *p : live)
        free_i(p);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_HeapAllocFree);

void BM_HeapDestroy(benchmark::State &state)
{
    build(9);
    MemCounters saved = mem_counters; // the design's heap stays aside
    mem_counters = MemCounters{};
    for (auto _ : state) {
        // Creating the heap and filling it with blocks of 16 to 115 bytes is left out of the time;
        // only mem_heap_destroy is measured.
        state.PauseTiming();
        mem_heap_create();
        for (int64_t i = 0; i < state.range(0); i++)
            malloc_i(size_t(16 + (i * 37) % 100));
        state.ResumeTiming();
        mem_heap_destroy();
    }
    // Must come back before anything touches the design again, because its blocks belong to the
    // heap set aside above.
    mem_counters = saved;
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
// The iteration count is fixed because each pass first allocates up to ten million blocks outside
// the measured time.
BENCHMARK(BM_HeapDestroy)->Arg(bench_size(10000000))->Iterations(bench_size(2))->Unit(benchmark::kMillisecond);

// Segment codec throughput in pixels, per storage, and random pixel reads.
void BM_SegmentEncodeDecode(benchmark::State &state)
{
    const SegmentFormat *f = seg_format(int(state.range(0)), 0);
    std::mt19937 rng(3);
    std::vector<uint32_t> vals(SEG_PIXELS), out(SEG_PIXELS);
    for (int x = 0; x < SEG_PIXELS;) {
        int run = 8 + int(rng() % 57);
        // Values stay below 200, so the same pixels fit all three index widths.
        uint32_t v = rng() % 200;
        for (int i = 0; i < run && x < SEG_PIXELS; i++, x++)
            vals[size_t(x)] = v;
    }
    // Three bytes a pixel, the size of the raw 24-bit storage.
    std::vector<uint8_t> bytes(3 * SEG_PIXELS);
    for (auto _ : state) {
        // The encoded length varies with the data, so the returned n must be handed to the
        // decoder.
        size_t n = seg_encode_fmt(f, bytes.data(), vals.data(), SEG_PIXELS);
        seg_decode_any(bytes.data(), n, SEG_PIXELS, f->bits, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SEG_PIXELS);
}
BENCHMARK(BM_SegmentEncodeDecode)->ArgName("bits")->Arg(9)->Arg(16)->Arg(18);

void BM_GetPixelRandom(benchmark::State &state)
{
    build(int(state.range(0)));
    std::mt19937 rng(5);
    for (auto _ : state)
        benchmark::DoNotOptimize(seg_get_pixel(&cur_doc, int(rng() % H), int(rng() % W)));
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_GetPixelRandom)->ArgName("bits")->Arg(9)->Arg(16)->Arg(18);

BENCHMARK(BM_RowReadSequential)->Apply(formats);
BENCHMARK(BM_RowWriteSequential)->Apply(formats);
BENCHMARK(BM_SpanReadRandom)->Apply(formats);
BENCHMARK(BM_SpanWriteRandom)->Apply(formats);
BENCHMARK(BM_Stroke)->Apply(formats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyRowSequential);
BENCHMARK(BM_MemcpySpanRandom);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The last design built is still in cur_doc and is released here.
    doc_free();
}
