// Rows per second through the image-file library: 20,000-pixel rows written as run words,
// as 16-bit indices and as RGB, and read back as indices and as RGB, in TIFF and in the
// suite's designs; libtiff writing the same rows directly is the reference.
#include "bench_home.h"
#include "platform/ufx/ufx.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace {

// Every benchmark here prepares one row outside the timed loop and passes that same row, or row
// buffer, for all H rows, so building the data costs nothing in the result. An iteration covers
// open, all rows and close, and its items are rows, so the rates of the benchmarks compare
// directly.
constexpr int W = 20000;
constexpr int H = 128;      // rows of one image; an iteration writes or reads them all
// Width of the colour field in a run word. make_row packs with it and the run-word writers pass it
// on, so both must use this one constant. The 9 bits left above it hold run lengths up to 512.
constexpr int BITS = 7;     // 64 colours

// A row of runs 1 to 40 pixels long, as run words and as indices.
void make_row(std::vector<uint16_t> *words, std::vector<uint16_t> *indices)
{
    // 13 and 40 share no factor, so 40 successive runs take each length from 1 to 40 once, 820
    // pixels in all: 1, 14, 27, 40, 13 and so on. A row comes to 975 words for 20,000 pixels.
    int x = 0, k = 0;
    while (x < W) {
        // The last run is cut to end exactly at W: here from 23 pixels to 3.
        int run = std::min(1 + (k * 13) % 40, W - x);
        uint16_t v = uint16_t(k % 64);
        // The length is stored less one, above the colour. The fourth run, 40 pixels of colour 3,
        // becomes 39 * 128 + 3 = 4995.
        words->push_back(uint16_t(((run - 1) << BITS) | v));
        indices->insert(indices->end(), size_t(run), v);
        x += run;
        k++;
    }
}

// Opens a file for writing with its header already out, ready for row calls. The size, palette and
// option go into info first, because UFX_WriteInfo is what takes them up. The caller writes H rows
// and closes the handle.
UfxHandle open_indexed(const std::string &path, int option, const char *mode = "w,tif")
{
    UfxHandle o = UFX_Open(path.c_str(), mode);
    o->info->width = W;
    o->info->height = H;
    o->info->colors = 64;
    // Four bytes an entry, from the library's own allocator; nothing here frees it. The loop below
    // sets byte 1 of each entry, from 0 to 252 in steps of 4.
    o->info->palette = static_cast<uint8_t *>(UFX_Alloc(64 * 4));
    o->info->format_option = option;
    for (int i = 0; i < 64; i++)
        o->info->palette[i * 4 + 1] = uint8_t(i * 4);
    UFX_WriteInfo(o);
    return o;
}

// state.range(0): TIFF compression option (1 none, 2 LZW).
void BM_TiffWriteRle(benchmark::State &state)
{
    BenchDir s("vt-ufx-bench");
    std::vector<uint16_t> words, indices;
    make_row(&words, &indices);
    std::string path = s.path + "/rle.tif";
    // Each iteration rewrites the same path, so the directory holds one file however many
    // iterations run.
    for (auto _ : state) {
        UfxHandle o = open_indexed(path, int(state.range(0)));
        for (int y = 0; y < H; y++)
            UFX_WriteRLELine(o, words.data(), BITS);
        UFX_Close(o);
    }
    // Rows, not bytes: 128 items an iteration, whatever size the file ends up.
    state.SetItemsProcessed(state.iterations() * H);
}
// Rates are taken from wall-clock time, so time spent waiting on the file counts too.
BENCHMARK(BM_TiffWriteRle)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TiffWriteIndex(benchmark::State &state)
{
    BenchDir s("vt-ufx-bench");
    std::vector<uint16_t> words, indices;
    make_row(&words, &indices);
    std::string path = s.path + "/raw.tif";
    for (auto _ : state) {
        // The header is the same as for the run-word benchmark, and so are the pixels; only the
        // form in which the rows are handed over differs.
        UfxHandle o = open_indexed(path, int(state.range(0)));
        for (int y = 0; y < H; y++)
            UFX_WriteIndexLine(o, indices.data());
        UFX_Close(o);
    }
    state.SetItemsProcessed(state.iterations() * H);
}
BENCHMARK(BM_TiffWriteIndex)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TiffWriteRgb(benchmark::State &state)
{
    BenchDir s("vt-ufx-bench");
    std::vector<uint8_t> rgb(size_t(W) * 3);
    // The value changes every 30 bytes, which is 10 whole pixels, so each pixel is a grey with
    // three equal channels. It wraps to 0 after 2,560 pixels.
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = uint8_t(i / 30);
    std::string path = s.path + "/rgb.tif";
    for (auto _ : state) {
        // open_indexed does not fit here: RGB rows go out with neither a colour count nor a
        // palette in the header.
        UfxHandle o = UFX_Open(path.c_str(), "w,tif");
        o->info->width = W;
        o->info->height = H;
        o->info->format_option = int(state.range(0));
        UFX_WriteInfo(o);
        for (int y = 0; y < H; y++)
            UFX_WriteRGBLine(o, rgb.data());
        UFX_Close(o);
    }
    state.SetItemsProcessed(state.iterations() * H);
}
BENCHMARK(BM_TiffWriteRgb)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: libtiff writing the same 8-bit palette rows itself.
void BM_LibtiffWriteIndex(benchmark::State &state)
{
    BenchDir s("vt-ufx-bench");
    std::vector<uint16_t> words, indices;
    make_row(&words, &indices);
    // Narrowing to 8 bits loses nothing, as the colours stop at 63.
    std::vector<uint8_t> line(indices.begin(), indices.end());
    // Three channels of 256 entries, one for each possible 8-bit index, laid end to end and passed
    // below as offsets 0, 256 and 512. The colours are all black, which does not alter the pixel
    // data written.
    std::vector<uint16_t> map(256 * 3, 0);
    std::string path = s.path + "/ref.tif";
    // This handler is global to libtiff, so warnings stay off for whatever runs after this
    // benchmark too.
    TIFFSetWarningHandler(nullptr);
    for (auto _ : state) {
        TIFF *t = TIFFOpen(path.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, state.range(0) == 1 ? COMPRESSION_NONE : COMPRESSION_LZW);
        // A request of 0 lets libtiff choose the strip height from the size of a scanline, so the
        // width, samples and bits must be set before this call.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
        for (int y = 0; y < H; y++)
            TIFFWriteScanline(t, line.data(), uint32_t(y), 0);
        TIFFClose(t);
    }
    state.SetItemsProcessed(state.iterations() * H);
}
BENCHMARK(BM_LibtiffWriteIndex)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading: state.range(0) compression option, rows as indices (0) or RGB (1).
void BM_TiffRead(benchmark::State &state)
{
    BenchDir s("vt-ufx-bench");
    std::vector<uint16_t> words, indices;
    make_row(&words, &indices);
    std::string path = s.path + "/in.tif";
    // The input file is written once, before timing starts, always from run words; only its
    // compression varies.
    UfxHandle o = open_indexed(path, int(state.range(0)));
    for (int y = 0; y < H; y++)
        UFX_WriteRLELine(o, words.data(), BITS);
    UFX_Close(o);
    // Indices are read into 32-bit values, although the writers take 16-bit ones.
    std::vector<uint32_t> row(W);
    std::vector<uint8_t> rgb(size_t(W) * 3);
    for (auto _ : state) {
        UfxHandle in = UFX_Open(path.c_str(), "r");
        for (int y = 0; y < H; y++) {
            if (state.range(1))
                UFX_ReadRGBLine(in, y, rgb.data());
            else
                UFX_ReadIndexLine(in, y, row.data());
        }
        UFX_Close(in);
    }
    state.SetItemsProcessed(state.iterations() * H);
}
// Pairs of compression and row form: uncompressed then LZW as indices, then the same two as RGB.
BENCHMARK(BM_TiffRead)->Args({1, 0})->Args({2, 0})->Args({1, 1})->Args({2, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

// Designs: run rows pass into the file as they are; 16-bit rows are encoded.
void BM_DznWrite(benchmark::State &state)
{
    BenchDir s("vt-ufx-bench");
    std::vector<uint16_t> words, indices;
    make_row(&words, &indices);
    std::string path = s.path + "/w.dzn";
    for (auto _ : state) {
        UfxHandle o = open_indexed(path, 0, "w,dzn");
        for (int y = 0; y < H; y++) {
            // Argument 1 selects the index rows here, whereas in BM_DznRead index rows are
            // argument 0.
            if (state.range(0))
                UFX_WriteIndexLine(o, indices.data());
            else
                UFX_WriteRLELine(o, words.data(), BITS);
        }
        UFX_Close(o);
    }
    state.SetItemsProcessed(state.iterations() * H);
}
BENCHMARK(BM_DznWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DznRead(benchmark::State &state)
{
    BenchDir s("vt-ufx-bench");
    std::vector<uint16_t> words, indices;
    make_row(&words, &indices);
    std::string path = s.path + "/r.dzn";
    // Written from run words, so both read forms start from the same stored rows.
    UfxHandle o = open_indexed(path, 0, "w,dzn");
    for (int y = 0; y < H; y++)
        UFX_WriteRLELine(o, words.data(), BITS);
    UFX_Close(o);
    std::vector<uint32_t> row(W);
    std::vector<uint8_t> rgb(size_t(W) * 3);
    for (auto _ : state) {
        UfxHandle in = UFX_Open(path.c_str(), "r");
        for (int y = 0; y < H; y++) {
            if (state.range(0))
                UFX_ReadRGBLine(in, y, rgb.data());
            else
                UFX_ReadIndexLine(in, y, row.data());
        }
        UFX_Close(in);
    }
    state.SetItemsProcessed(state.iterations() * H);
}
BENCHMARK(BM_DznRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
