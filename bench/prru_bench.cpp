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

// encode_line and Codec take this width as given, so any line passed to them must hold 20,000
// pixels.
const int kWidth = 20000;
// The whole-design benchmarks repeat these 64 lines down the height with y % kLines, so they need
// about 5 MB of pixels in memory instead of 800 MB.
const int kLines = 64;

// Textile: a handful of colours in stripes and blocks of hundreds of pixels.
// Noise: an independent colour of 256 for every pixel.
std::vector<uint32_t> make_lines(bool noisy, int lines, int width = kWidth)
{
    // The fixed seed gives the same pixels on each call, so encoding, decoding and copying work on
    // equal content.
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
            // A run is 50 to 1549 pixels long and is cut at the end of the line. Neighbouring runs
            // may draw the same colour and so join into a longer one.
            int run = 50 + int(rng() % 1500);
            for (int k = 0; k < run && x < width; k++)
                l[x++] = c;
        }
    }
    return v;
}

// The least state the block functions need, set up without opening a file. The file part points at
// the header inside the same object, so a copied Codec would still point into the original; pass
// it by reference.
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

// Packs one line block by block, each block straight after the one before, and returns the total
// number of bytes. The last block takes the pixels left over when the width is not a multiple of
// the block size.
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
    // The encoder is not told the size of the buffer, so it must be large enough for the worst
    // line: three bytes for each pixel plus 600 spare, 60,600 in all.
    std::vector<uint8_t> out(size_t(kWidth) * 3 + 600);
    for (auto _ : state)
        for (int y = 0; y < kLines; y++)
            benchmark::DoNotOptimize(encode_line(c, &px[size_t(y) * kWidth], out.data()));
    // Speed is counted in unpacked pixel bytes, 64 x 20,000 x 4 = 5,120,000 per pass, so it
    // compares directly with BM_Memcpy however small the packed line is.
    state.SetBytesProcessed(int64_t(state.iterations()) * kLines * kWidth * 4);
}

void BM_Decode(benchmark::State &state)
{
    std::vector<uint32_t> px = make_lines(state.range(0), kLines);
    Codec c(int(state.range(1)));
    std::vector<std::vector<uint8_t>> packed(kLines);
    for (int y = 0; y < kLines; y++) {
        packed[size_t(y)].resize(size_t(kWidth) * 3 + 600);
        // The inner call packs into the full-size buffer before the outer resize cuts it to the
        // length used. The decoder takes that length from the vector's size.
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
    // The process number keeps runs at the same time from sharing a file. An unset or empty TMPDIR
    // falls back to /tmp.
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/prru_bench_" + std::to_string(getpid()) + ".dzn";
    PrruInfo info = {};
    info.width = kWidth;
    info.height = height;
    // Matches make_lines, whose textile content uses the values 0 to 7.
    info.colours = 8;
    info.x_resolution = 10;
    std::vector<uint32_t> line(kWidth);
    for (auto _ : state) {
        PrruFile *w = prru_open(path.c_str(), "w");
        // Once bad is set, the loops stop and the file is not opened for reading, so the first
        // failure decides the pass.
        int bad = !w || prru_write_tag(w, PRRU_TAG_INFO, &info, 1) != 0;
        for (int y = 0; y < height && !bad; y++)
            bad = prru_write_line(w, &px[size_t(y % kLines) * kWidth]) != 0;
        // The result of closing counts too, and |= keeps an earlier failure from being overwritten
        // by a successful close.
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
    // Doubled because each pass moves every pixel twice, once out and once back.
    state.SetBytesProcessed(int64_t(state.iterations()) * height * kWidth * 4 * 2);
}

// The name is appended directly to the process number, so callers begin it with an underscore:
// "_to.dzn" gives a path such as /tmp/prru_bench_123_to.dzn.
std::string scratch(const char *name)
{
    const char *tmp = getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/prru_bench_" + std::to_string(getpid()) + name;
}

// Copying a whole textile design of 20,000 x 10,000 (blocks are moved unchanged).
void BM_Copy(benchmark::State &state)
{
    const int height = 10000;
    std::string from = scratch("_from.dzn"), to = scratch("_to.dzn");
    std::vector<uint32_t> px = make_lines(false, kLines);
    PrruInfo info = {};
    info.width = kWidth;
    info.height = height;
    info.colours = 8;
    info.x_resolution = 10;
    // The source is written once before the loop, so only the copying is timed.
    PrruFile *w = prru_open(from.c_str(), "w");
    prru_write_tag(w, PRRU_TAG_INFO, &info, 1);
    for (int y = 0; y < height; y++)
        prru_write_line(w, &px[size_t(y % kLines) * kWidth]);
    if (prru_close(w) != 0)
        state.SkipWithError("writing the design failed");
    for (auto _ : state)
        if (prru_copy(from.c_str(), to.c_str(), nullptr) != 0) {
            state.SkipWithError("copy failed");
            break;
        }
    unlink(from.c_str());
    unlink(to.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * height * kWidth * 4);
}

// Version 1 keeps no line table: the first read of the last line walks every line before it.
void BM_Version1LastLine(benchmark::State &state)
{
    const int height = 10000, width = 20000;
    std::string path = scratch("_v1.dzn");
    std::vector<uint32_t> px = make_lines(false, kLines, width);
    std::vector<uint8_t> f = {'P', 'R', 'R', 'U', 1, 0, 0, 0};
    std::vector<uint8_t> head(512, 0);
    // Height and width are stored low byte first: 10,000 is 0x2710, stored as 0x10 0x27, and
    // 20,000 is 0x4E20, stored as 0x20 0x4E.
    head[48] = uint8_t(height);
    head[49] = uint8_t(height >> 8);
    head[50] = uint8_t(width);
    head[51] = uint8_t(width >> 8);
    head[58] = 8;
    f.insert(f.end(), head.begin(), head.end());
    // Another 384 zero bytes follow the head, so the first line starts at offset 8 + 512 + 384 =
    // 904.
    f.insert(f.end(), 8 * 48, 0);
    for (int y = 0; y < height; y++) {
        const uint32_t *l = &px[size_t(y % kLines) * size_t(width)];
        // A line of 20,000 pixels makes 19 blocks of 1024 and a last one of 544. Runs stop at the
        // end of a block, so each block can be read by itself.
        for (int x0 = 0; x0 < width; x0 += 1024) {
            std::vector<uint8_t> block;
            int end = std::min(width, x0 + 1024);
            for (int x = x0; x < end;) {
                int n = 1;
                // The count has to fit in one byte, so a run of 600 pixels is stored as 255, 255
                // and 90.
                while (x + n < end && n < 255 && l[x + n] == l[x])
                    n++;
                block.push_back(uint8_t(l[x]));
                block.push_back(uint8_t(n)); // older files store the count itself
                x += n;
            }
            // The packed length goes in front of the block, low byte first. Even 1024 runs of one
            // pixel make only 2048 bytes, so two bytes are enough. These lengths are what a reader
            // can use to step from block to block.
            f.push_back(uint8_t(block.size()));
            f.push_back(uint8_t(block.size() >> 8));
            f.insert(f.end(), block.begin(), block.end());
        }
    }
    FILE *out = fopen(path.c_str(), "wb");
    fwrite(f.data(), 1, f.size(), out);
    fclose(out);
    std::vector<uint32_t> line(static_cast<size_t>(width));
    for (auto _ : state) {
        // The file is opened afresh in each pass, since anything learnt about line positions
        // during an earlier read would shorten the walk.
        PrruFile *r = prru_open(path.c_str(), "r");
        if (!r || prru_read_line(r, height - 1, line.data()) != 0) {
            state.SkipWithError("reading the last line failed");
            prru_close(r);
            break;
        }
        prru_close(r);
    }
    unlink(path.c_str());
}

} // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Version1LastLine)->Unit(benchmark::kMillisecond);
// Noise values go up to 255 and need eight bits, so six index bits are paired only with the
// textile content, whose values stop at 7.
BENCHMARK(BM_Encode)->ArgsProduct({{0}, {6, 9}})->ArgsProduct({{1}, {9, 16, 24}});
BENCHMARK(BM_Decode)->ArgsProduct({{0}, {6, 9}})->ArgsProduct({{1}, {9, 16, 24}});
// One pass is enough, as it writes and reads 800 MB of pixel values each way.
BENCHMARK(BM_DesignFile)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
