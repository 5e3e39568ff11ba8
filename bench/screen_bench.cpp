// Screening of image lines: device megapixels per second for each line function and
// input form, and the making of screens by type.
#include "libs/base/sys.h"
#include "libs/colour/screen.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

namespace {

// Fields not set here are zero. The resolution of 20 is twice the 10 that screen_lines gives its
// image, which doubles the pixels in each device line.
ScreenRecord record(int type, double angle, int supercell = 0)
{
    ScreenRecord r{};
    r.type = uint8_t(type);
    r.size = 100;
    r.levels = 256;
    r.angle = angle;
    r.ruling = 30;
    r.resolution_x = r.resolution_y = 20;
    r.supercell = uint8_t(supercell);
    r.supercell_factor = 1;
    return r;
}

// How the image line is passed: one 32-bit value for each pixel, or 16-bit words that each stand
// for a run.
enum Form { VALUES32, RUNS16 };

// One device line of 8192 pixels from an image line at half the screen's resolution.
void screen_lines(benchmark::State &state, int type, double angle, int flags, Form form)
{
    ScreenRecord r = record(type, angle);
    ScreenRecord *s = screen_make(&r, nullptr);
    const uint32_t width = 4096;
    uint8_t table[256];
    // Each value maps to itself except 0, which maps to 255. The gradient below starts at 1, so
    // that entry is not met here.
    for (int i = 0; i < 256; i++)
        table[i] = uint8_t(i == 0 ? 255 : i);
    ScreenGeometry g{};
    g.resolution_x = g.resolution_y = 10;
    g.width = width;
    g.height = 4096;
    // The line is handed over without its element type, so this depth must agree with the buffer
    // chosen in the loop: 24 for the 32-bit values, 8 for the run words.
    g.bits = form == VALUES32 ? 24 : 8;
    ScreenContext *c = screen_open(s, &g, table, flags);
    // A gradient with runs of 16 pixels.
    std::vector<uint32_t> values(width);
    std::vector<uint16_t> runs;
    for (uint32_t i = 0; i < width; i++)
        values[i] = 1 + (i / 16) % 127;
    // A run word holds the value in its low byte and the length less one in its high byte. Sixteen
    // pixels of value 1 become 0x0F01, and 256 words describe the whole line of 4096 pixels.
    for (uint32_t i = 0; i < width; i += 16)
        runs.push_back(uint16_t(values[i] | (15u << 8)));
    // Sized after screen_open, which receives g by pointer: from here on g.width is the length of
    // the device line, not the 4096 image pixels set above.
    std::vector<uint16_t> out(g.width);
    int row = 0;
    for (auto _ : state) {
        if (form == VALUES32)
            screen_index_line(c, row, values.data(), out.data(), int(width));
        else
            screen_index_line(c, row, runs.data(), out.data(), int(runs.size()));
        benchmark::DoNotOptimize(out.data());
        // Steps through rows 0 to 4095 and back to 0, so that all rows of the screen pattern take
        // part. The mask works because 4096 is a power of two.
        row = (row + 1) & 4095;
    }
    state.counters["MP/s"] =
        benchmark::Counter(double(state.iterations()) * g.width / 1e6, benchmark::Counter::kIsRate);
    // The context was opened on the screen, so it is closed before the screen is freed.
    screen_close(c);
    screen_free(s);
}

void BM_LineTile(benchmark::State &state) { screen_lines(state, SCREEN_HEX, 0, 0, VALUES32); }
void BM_LineTileRuns(benchmark::State &state) { screen_lines(state, SCREEN_HEX, 0, 0, RUNS16); }
void BM_LineTileFit(benchmark::State &state) { screen_lines(state, SCREEN_HEX, 0, SCREEN_OPEN_FIT, VALUES32); }
void BM_LineRotated(benchmark::State &state) { screen_lines(state, SCREEN_AM, 15.5, 0, VALUES32); }
void BM_LineRotatedRuns(benchmark::State &state) { screen_lines(state, SCREEN_AM, 15.5, 0, RUNS16); }
void BM_LineRandom(benchmark::State &state) { screen_lines(state, SCREEN_RANDOM, 0, 0, VALUES32); }

// The copy of a device line, for reference.
void BM_LineMemcpy(benchmark::State &state)
{
    std::vector<uint16_t> a(8192, 1), b(8192);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * 2);
        benchmark::DoNotOptimize(b.data());
    }
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * 8192 / 1e6, benchmark::Counter::kIsRate);
}

void BM_MakeScreen(benchmark::State &state)
{
    int type = int(state.range(0));
    bool extreme = state.range(1) != 0;
    for (auto _ : state) {
        // Seeded again in every pass, so screens that draw random numbers do the same work each
        // time.
        sys_srandom(1);
        ScreenRecord r = record(type, type == SCREEN_AM ? 45 : 30, extreme);
        if (extreme) { // the largest tiles the clamps allow
            r.ruling = 10;
            r.resolution_x = type == SCREEN_DOT45_ROUND || type == SCREEN_DOT45_SQUARE ? 185 : 200;
            // For this type the supercell set through record() is switched off again, and the
            // angle moves from 45 to 15 with a slightly higher ruling.
            if (type == SCREEN_AM) {
                r.supercell = 0;
                r.angle = 15;
                r.ruling = 11;
            }
        }
        ScreenRecord *s = screen_make(&r, nullptr);
        benchmark::DoNotOptimize(s);
        screen_free(s);
    }
}

} // namespace

BENCHMARK(BM_LineTile);
BENCHMARK(BM_LineTileRuns);
BENCHMARK(BM_LineTileFit);
BENCHMARK(BM_LineRotated);
BENCHMARK(BM_LineRotatedRuns);
BENCHMARK(BM_LineRandom);
BENCHMARK(BM_LineMemcpy);
// Nine types, each with normal and extreme settings, make 18 runs.
BENCHMARK(BM_MakeScreen)
    ->ArgsProduct({{SCREEN_RANDOM, SCREEN_FM, SCREEN_AM, SCREEN_DOT45_SQUARE, SCREEN_DOT45_DIAMOND, SCREEN_HEX,
                    SCREEN_DOT45_ROUND, SCREEN_LINE, SCREEN_HILBERT},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
