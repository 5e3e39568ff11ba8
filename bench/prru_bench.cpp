// Line codec throughput (bytes of 32-bit pixel values per second) on textile
// content (few colours, long runs) and on noise, with memcpy of the same
// pixel bytes as the reference; and a whole 20,000 x 10,000 design written
// and read back through a file.
#include "libs/base/prru.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int kWidth = 20000;
const int kLines = 64;

// Textile: a handful of colours in stripes and blocks of hundreds of pixels.
// Noise: an independent colour of 256 for every pixel.
std::vector<uint32_t> make_lines(bool noisy, int lines, int width = kWidth)
{
    std::mt19937 rng(7);
    std::vector<uint32_t> v(size_t(lines) * size_t(width));
    for (int y = 0; y < lines; y++) {
        uint32_t *l = &v[size_t(y) * size_t(width)];
        if (noisy) {
            for (int x = 0; x < width; x++)
                l[x] = rng() % 256;
            continue;
        }
        for (int x = 0; x < width;) {
            uint32_t c = rng() % 8;
            int run = 50 + int(rng() % 1500);
            for (int k = 0; k < run && x < width; k++)
                l[x++] = c;
        }
    }
    return v;
}

struct Codec {
    PrruHeader header = {};
    PrruFile file = {};
    explicit Codec(int bits, int marker = 0)
    {
        header.width = kWidth;
        header.index_bits = uint8_t(bits);
        header.marker = uint8_t(marker);
        file.header = &header;
        file.masked = 1;
    }
};

int encode_line(Codec &c, const uint32_t *values, uint8_t *out)
{
    int at = 0;
    for (int x = 0; x < kWidth; x += PRRU_BLOCK_PIXELS) {
        int n = std::min(PRRU_BLOCK_PIXELS, kWidth - x);
        at += prru_encode_block(out + at, values + x, &c.file, n);
    }
    return at;
}

// Arguments: content (0 textile, 1 noise), index bits.
void BM_Encode(benchmark::State &state)
{
    std::vector<uint32_t> px = make_lines(state.range(0), kLines);
    Codec c(int(state.range(1)));
    std::vector<uint8_t> out(size_t(kWidth) * 3 + 600);
    for (auto _ : state)
        for (int y = 0; y < kLines; y++)
            benchmark::DoNotOptimize(encode_line(c, &px[size_t(y) * kWidth], out.data()));
    state.SetBytesProcessed(int64_t(state.iterations()) * kLines * kWidth * 4);
}

void BM_Decode(benchmark::State &state)
{
    std::vector<uint32_t> px = make_lines(state.range(0), kLines);
    Codec c(int(state.range(1)));
    std::vector<std::vector<uint8_t>> packed(kLines);
    for (int y = 0; y < kLines; y++) {
        packed[size_t(y)].resize(size_t(kWidth) * 3 + 600);
        packed[size_t(y)].resize(size_t(encode_line(c, &px[size_t(y) * kWidth], packed[size_t(y)].data())));
    }
    std::vector<uint32_t> out(kWidth);
    for (auto _ : state)
        for (int y = 0; y < kLines; y++)
            benchmark::DoNotOptimize(
                prru_decode_line(out.data(), packed[size_t(y)].data(), &c.file, int(packed[size_t(y)].size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * kLines * kWidth * 4);
}

void BM_Memcpy(benchmark::State &state)
{
    std::vector<uint32_t> px = make_lines(false, kLines);
    std::vector<uint32_t> out(px.size());
    for (auto _ : state) {
        std::memcpy(out.data(), px.data(), px.size() * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kLines * kWidth * 4);
}


// A whole textile design of 20,000 x 10,000 written to a file and read back.
void BM_DesignFile(benchmark::State &state)
{
    const int height = 10000;
    std::vector<uint32_t> px = make_lines(false, kLines);
    const char *tmp = getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/prru_bench_" + std::to_string(getpid()) + ".dzn";
    PrruInfo info = {};
    info.width = kWidth;
    info.height = height;
    info.colours = 8;
    info.x_resolution = 10;
    std::vector<uint32_t> line(kWidth);
    for (auto _ : state) {
        PrruFile *w = prru_open(path.c_str(), "w");
        int bad = !w || prru_write_tag(w, PRRU_TAG_INFO, &info, 1) != 0;
        for (int y = 0; y < height && !bad; y++)
            bad = prru_write_line(w, &px[size_t(y % kLines) * kWidth]) != 0;
        bad |= prru_close(w) != 0;
        PrruFile *r = bad ? nullptr : prru_open(path.c_str(), "r");
        bad |= !r;
        for (int y = 0; y < height && !bad; y++)
            bad = prru_read_line(r, y, line.data()) != 0;
        prru_close(r);
        if (bad) {
            state.SkipWithError("writing or reading the design failed");
            break;
        }
    }
    unlink(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * height * kWidth * 4 * 2);
}

} // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Encode)->ArgsProduct({{0}, {6, 9}})->ArgsProduct({{1}, {9, 16, 24}});
BENCHMARK(BM_Decode)->ArgsProduct({{0}, {6, 9}})->ArgsProduct({{1}, {9, 16, 24}});
BENCHMARK(BM_DesignFile)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
