// Dithering: coverage of flat tones, mean conservation, bit packing and shared noise.
#include "vt-printd/dither.h"
#include "libs/base/sys.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Freer {
    void operator()(DitherState *s) const { dither_free(s); }
};
using State = std::unique_ptr<DitherState, Freer>;

// Dots made by a state over rows 0..h-1 of a flat sample.
long dots(DitherState *s, int v, int w, int h)
{
    std::vector<uint8_t> src(static_cast<size_t>(w), static_cast<uint8_t>(v));
    std::vector<uint8_t> out(size_t(w + 7) / 8);
    long n = 0;
    for (int y = 0; y < h; y++) {
        dither_row(s, y, src.data(), w, 1, out.data());
        for (uint8_t b : out)
            n += std::popcount(unsigned(b));
    }
    return n;
}

// A variable diffusion's level table.
const uint8_t variable_levels[] = {6, 3, 31, 1, 42, 2, 45, 3, 47, 2, 79, 4, 95, 3, 115, 2, 135, 5, 176, 2, 255, 1};

// Four-byte pixels of w x h: every `every`-th sample random, the rest a ramp down the rows
// (`step` every `row` samples) with noise below `spread`.
std::vector<uint8_t> noisy_pixels(int w, int h, unsigned seed, int every, int row, int step, int spread)
{
    std::vector<uint8_t> px(size_t(w) * h * 4);
    srand(seed);
    for (size_t i = 0; i < px.size(); i++)
        px[i] = uint8_t(i % size_t(every) == 0 ? rand() : (int(i / size_t(row)) * step + rand() % spread));
    return px;
}

std::string built_matrix()
{
    const char *bin = getenv("VARONTE_BIN");
    return std::string(bin ? bin : ".") + "/vt-printd.mtx";
}

} // namespace

TEST(Dither, OrderedMatrixCoversTheCellsBelowTheSample)
{
    // The table holds 127 twice and no 255: from 128 up one more cell is covered, and 255
    // covers all.
    State s(dither_new_matrix());
    struct Case {
        int v, dots;
    };
    for (Case c : {Case{0, 0}, {1, 1}, {64, 64}, {127, 127}, {128, 129}, {200, 201}, {255, 256}})
        EXPECT_EQ(dots(s.get(), c.v, 16, 16), c.dots) << c.v;
    EXPECT_EQ(dots(s.get(), 0, 16, 16), 0);
}

TEST(Dither, FineMatrixFromTheBuiltFile)
{
    dither_fine_path = built_matrix();
    State s(dither_new_fine());
    dither_fine_path.clear();
    ASSERT_TRUE(s) << built_matrix();
    for (int v : {0, 1, 100, 254})
        EXPECT_EQ(dots(s.get(), v, 256, 256), 257L * v) << v;
    EXPECT_EQ(dots(s.get(), 255, 256, 256), 65536);
    // Dispersed: level 64 puts at least one dot into every 8 x 8 block.
    std::vector<uint8_t> src(256, 64), out(32);
    int blocks_hit = 0;
    std::vector<int> block(32 * 32);
    for (int y = 0; y < 256; y++) {
        dither_row(s.get(), y, src.data(), 256, 1, out.data());
        for (int x = 0; x < 256; x++)
            if (out[size_t(x / 8)] & (0x80 >> (x & 7)))
                block[size_t(y / 8 * 32 + x / 8)]++;
    }
    for (int n : block)
        blocks_hit += n > 0;
    EXPECT_EQ(blocks_hit, 32 * 32);
}

TEST(Dither, FineMatrixLevelsAndBadFiles)
{
    // Cells listed in index order: cell i switches on at level i / 257 + 1.
    std::vector<uint8_t> mtx(DITHER_MTX_SIZE);
    for (int i = 0; i < 65536; i++) {
        mtx[size_t(i)] = uint8_t(i >> 8);
        mtx[size_t(65536 + i)] = uint8_t(i);
    }
    std::vector<uint8_t> cells(65536);
    dither_build_fine(mtx.data(), cells.data());
    EXPECT_EQ(cells[0], 0);
    EXPECT_EQ(cells[256], 0);
    EXPECT_EQ(cells[257], 1);
    EXPECT_EQ(cells[257 * 254 - 1], 253);
    EXPECT_EQ(cells[257 * 254], 254) << "level 255 starts";
    EXPECT_EQ(cells[65535], 254) << "level 255 takes 258 cells";

    char dir[] = "/tmp/vt-mtx-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string path = std::string(dir) + "/short.mtx";
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(mtx.data(), 1, 1000, f);
    fclose(f);
    EXPECT_EQ(dither_new_fine_from(path.c_str()), nullptr) << "a short file is no matrix";
    EXPECT_EQ(dither_new_fine_from((std::string(dir) + "/missing.mtx").c_str()), nullptr);
    unlink(path.c_str());
    rmdir(dir);
}

TEST(Dither, DiffusionKeepsTheMeanOfFlatTones)
{
    sys_srandom(7);
    const int w = 200, h = 200;
    for (bool variable : {false, true}) {
        for (int v : {0, 10, 64, 128, 191, 250, 255}) {
            SCOPED_TRACE(testing::Message() << (variable ? "variable " : "Floyd-Steinberg ") << v);
            State s(dither_new_diffusion(w, variable ? variable_levels : nullptr));
            ASSERT_TRUE(s);
            double coverage = double(dots(s.get(), v, w, h)) / (w * h);
            EXPECT_NEAR(coverage, v / 255.0, 0.01);
        }
    }
}

// Worked by hand from the rules: the value x 4 plus the carried error, a dot above 512 that
// takes 1020 away, 7/16 ahead, 3/16 behind below, 5/16 below and 1/16 ahead below, products
// divided towards zero; odd rows run right to left.
TEST(Dither, FloydSteinbergByHand)
{
    struct Case {
        const char *what;
        std::vector<std::vector<uint8_t>> rows;
        std::vector<uint8_t> bits; // one byte a row
    };
    const Case cases[] = {
        // Row 0: 400, 575 (dot, -445), 400 - 194, 400 + 90. Row 1 from the right with
        // errors 42, -76, 128, 165 below: 565 (dot, -455), 329, 467, 646 (dot).
        {"flat 100, two rows", {{100, 100, 100, 100}, {100, 100, 100, 100}}, {0x40, 0x90}},
        // The same second row run left to right would give 0x50.
        // Row 0: 0, 1020 (dot, error 0), 0, 0: nothing spreads. Row 1: 512 is no dot.
        {"edges of the threshold", {{0, 255, 0, 0}, {128, 0, 0, 0}}, {0x40, 0x00}},
        // 129 x 4 = 516 makes a dot and leaves -504: 7/16 is -220 (not -221), 516 - 220 = 296.
        {"carry rounds towards zero", {{129, 129, 200, 0}}, {0xA0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        State s(dither_new_diffusion(4, nullptr));
        for (size_t y = 0; y < c.rows.size(); y++) {
            uint8_t out = 0xEE;
            dither_row(s.get(), int(y), c.rows[y].data(), 4, 1, &out);
            EXPECT_EQ(out, c.bits[y]) << "row " << y;
        }
    }
}

// Variable diffusion on one noise bit (threshold 128 or 129) and the level's weights: at 100
// those are 7, 3, 5 and 1 sixteenths, and a dot takes 255 away.
TEST(Dither, VariableDiffusionByHand)
{
    static const uint8_t one_bit[] = {255, 0};
    {
        // Row 0: 100, 143 (dot, -112), 100 - 49, 100 + 22. Row 1 from the right over the
        // errors 10, -20, 30, 41: 141 (dot, -114), 130 - 49 = 81, 80 + 35 = 115, 110 + 49 (dot).
        State s(dither_new_diffusion(4, one_bit));
        std::vector<uint8_t> row(4, 100);
        uint8_t out;
        dither_row(s.get(), 0, row.data(), 4, 1, &out);
        EXPECT_EQ(out, 0x40);
        dither_row(s.get(), 1, row.data(), 4, 1, &out);
        EXPECT_EQ(out, 0x90);
    }
    {
        // Errors are 8-bit cells: two pixels of 100 both giving all their error to the cell
        // below pixel 0 make 200, which wraps to -56. Row 1 (from the right): 100 + 100 = 200
        // is a dot, 100 - 56 = 44 is none; unwrapped 300 would be a dot too.
        State s(dither_new_diffusion(2, one_bit));
        for (int v = 0; v < 256; v++)
            dither_set_weights(v, 0, 16, 16, 0);
        std::vector<uint8_t> row(2, 100);
        uint8_t out;
        dither_row(s.get(), 0, row.data(), 2, 1, &out);
        EXPECT_EQ(out, 0x00);
        dither_row(s.get(), 1, row.data(), 2, 1, &out);
        EXPECT_EQ(out, 0x40);
    }
    {
        // The weights follow the sample's level: at 30 (8, 3, 4, 1) the carry of 30 is 15,
        // at 100 (7, 3, 5, 1) 13; 115 + 15 = 130 is a dot, 115 + 13 = 128 is not.
        State s(dither_new_diffusion(2, one_bit));
        uint8_t a[2] = {30, 115}, b[2] = {30, 115}, out;
        dither_row(s.get(), 0, a, 2, 1, &out);
        EXPECT_EQ(out, 0x40);
        dither_set_weights(30, 7, 3, 5, 1);
        State t(dither_new_diffusion(2, one_bit)); // a new state restores the table
        dither_row(t.get(), 0, b, 2, 1, &out);
        EXPECT_EQ(out, 0x40);
        State u(dither_new_diffusion(2, one_bit));
        dither_set_weights(30, 7, 3, 5, 1);
        dither_row(u.get(), 0, b, 2, 1, &out);
        EXPECT_EQ(out, 0x00);
    }
}

TEST(Dither, PackingIsTheSameOnEvenAndOddRows)
{
    sys_srandom(1);
    State fs(dither_new_diffusion(13, nullptr));
    static const uint8_t one_band[] = {255, 2};
    State var(dither_new_diffusion(13, one_band));
    State mat(dither_new_matrix());
    for (DitherState *s : {fs.get(), var.get(), mat.get()}) {
        SCOPED_TRACE(s->kind);
        std::vector<uint8_t> full(13, 255), first(13, 0), out(2);
        for (int y = 0; y < 4; y++) {
            EXPECT_EQ(dither_row(s, y, full.data(), 13, 1, out.data()), 0xFF);
            EXPECT_EQ(out[0], 0xFF);
            EXPECT_EQ(out[1], 0xF8) << "pixels 8-12 high, bits 2-0 zero, row " << y;
        }
        EXPECT_EQ(dither_row(s, 4, first.data(), 13, 1, out.data()), 0) << "a blank row";
    }
    // A lone dark pixel 0 lands in bit 7 of byte 0 whichever way the row ran.
    for (int y : {0, 1}) {
        State f(dither_new_diffusion(13, nullptr));
        std::vector<uint8_t> src(13, 0), out(2);
        src[0] = 255;
        dither_row(f.get(), y, src.data(), 13, 1, out.data());
        EXPECT_EQ(out[0], 0x80) << y;
        EXPECT_EQ(out[1], 0);
    }
}

TEST(Dither, StrideTakesOneInkOfDevicePixels)
{
    State s(dither_new_matrix());
    // Pixels of (ink 0 = 255, ink 1 = 0): ink 0 is all dots, ink 1 none.
    std::vector<uint8_t> px(8 * 4, 0), out(1);
    for (int x = 0; x < 8; x++)
        px[size_t(x) * 4] = 255;
    EXPECT_EQ(dither_row(s.get(), 1, px.data(), 8, 4, out.data()), 0xFF);
    EXPECT_EQ(dither_row(s.get(), 1, px.data() + 1, 8, 4, out.data()), 0);
}

TEST(Dither, VariableDiffusionPlanesShareTheRowsNoise)
{
    static const uint8_t noisy[] = {255, 5};
    std::vector<uint8_t> src(256, 130);
    auto run = [&](int y) {
        State s(dither_new_diffusion(256, noisy));
        std::vector<uint8_t> out(32);
        dither_row(s.get(), y, src.data(), 256, 1, out.data());
        return out;
    };
    sys_srandom(3);
    State a(dither_new_diffusion(256, noisy)), b(dither_new_diffusion(256, noisy));
    std::vector<uint8_t> oa(32), ob(32);
    for (int y = 0; y < 3; y++) {
        dither_row(a.get(), y, src.data(), 256, 1, oa.data());
        dither_row(b.get(), y, src.data(), 256, 1, ob.data());
        EXPECT_EQ(oa, ob) << "two planes of row " << y;
    }
    // A fresh state on a new row number draws new noise.
    EXPECT_NE(run(10), run(12));
}

// The drivers' faster forms give what one plane and one row at a time gives.
TEST(Dither, PlanesTogetherAndBandsOverThreadsMatchRowByRow)
{
    const int w = 61, h = 37, bytes = (w + 7) / 8;
    const std::vector<uint8_t> px = noisy_pixels(w, h, 11, 7, 97, 13, 30);
    for (int kind : {DITHER_FLOYD, DITHER_VARIABLE, DITHER_ORDERED}) {
        for (int planes : {3, 4}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", " << planes << " planes");
            auto make = [&] {
                std::vector<State> v;
                for (int p = 0; p < planes; p++)
                    v.emplace_back(kind == DITHER_ORDERED ? dither_new_matrix()
                                                          : dither_new_diffusion(w, kind == DITHER_VARIABLE ? variable_levels : nullptr));
                return v;
            };
            std::vector<State> one = make(), rows = make(), band = make();
            std::vector<uint8_t> want(size_t(h) * planes * bytes), got_rows(want.size()), got_band(want.size());
            std::vector<uint8_t> want_any(size_t(h) * planes), rows_any(want_any.size()), band_any(want_any.size());
            sys_srandom(5);
            for (int y = 0; y < h; y++)
                for (int p = 0; p < planes; p++)
                    want_any[size_t(y * planes + p)] =
                        dither_row(one[size_t(p)].get(), y, &px[size_t(y) * w * 4 + size_t(p)], w, 4,
                                   &want[size_t(y * planes + p) * bytes]);
            sys_srandom(5);
            DitherState *rs[4], *bs[4];
            for (int p = 0; p < planes; p++)
                rs[p] = rows[size_t(p)].get(), bs[p] = band[size_t(p)].get();
            for (int y = 0; y < h; y++) {
                const uint8_t *src[4];
                uint8_t *out[4];
                for (int p = 0; p < planes; p++) {
                    src[p] = &px[size_t(y) * w * 4 + size_t(p)];
                    out[p] = &got_rows[size_t(y * planes + p) * bytes];
                }
                dither_planes(rs, planes, y, src, w, 4, out, &rows_any[size_t(y * planes)]);
            }
            sys_srandom(5);
            dither_threads = 3;
            // Bands of 16 rows and the rest, as the drivers cut a page.
            for (int y0 = 0; y0 < h; y0 += 16)
                dither_band(bs, planes, y0, std::min(16, h - y0), &px[size_t(y0) * w * 4], size_t(w) * 4, w,
                            &got_band[size_t(y0 * planes) * bytes], size_t(bytes), &band_any[size_t(y0 * planes)]);
            dither_threads = 0;
            EXPECT_EQ(got_rows, want);
            EXPECT_EQ(rows_any, want_any);
            EXPECT_EQ(got_band, want);
            EXPECT_EQ(band_any, want_any);
        }
    }
}

// States worked side by side keep their errors apart from their own rows: switching between
// the four planes together, one plane at a time and bands over threads loses none of them.
TEST(Dither, SwitchingBetweenPlanesTogetherAndAloneKeepsTheErrors)
{
    const int w = 61, h = 48, bytes = (w + 7) / 8;
    const std::vector<uint8_t> px = noisy_pixels(w, h, 7, 5, 61, 7, 40);
    enum { TOGETHER, ALONE, BAND_ONE_THREAD, BAND_TWO_THREADS };
    struct Stretch {
        int y0, rows, how;
    };
    static const Stretch stretches[] = {{0, 10, TOGETHER}, {10, 4, ALONE}, {14, 16, BAND_ONE_THREAD},
                                        {30, 9, BAND_TWO_THREADS}, {39, 3, TOGETHER}, {42, 6, BAND_ONE_THREAD}};
    for (int kind : {DITHER_FLOYD, DITHER_VARIABLE}) {
        SCOPED_TRACE(testing::Message() << "kind " << kind);
        std::vector<State> one, mixed;
        DitherState *ms[4];
        for (int p = 0; p < 4; p++) {
            one.emplace_back(dither_new_diffusion(w, kind == DITHER_VARIABLE ? variable_levels : nullptr));
            mixed.emplace_back(dither_new_diffusion(w, kind == DITHER_VARIABLE ? variable_levels : nullptr));
            ms[p] = mixed[size_t(p)].get();
        }
        std::vector<uint8_t> want(size_t(h) * 4 * bytes), got(want.size()), any(size_t(h) * 4);
        sys_srandom(9);
        for (int y = 0; y < h; y++)
            for (int p = 0; p < 4; p++)
                dither_row(one[size_t(p)].get(), y, &px[size_t(y) * w * 4 + size_t(p)], w, 4, &want[size_t(y * 4 + p) * bytes]);
        sys_srandom(9);
        for (const Stretch &st : stretches) {
            if (st.how == BAND_ONE_THREAD || st.how == BAND_TWO_THREADS) {
                dither_threads = st.how == BAND_ONE_THREAD ? 1 : 2;
                dither_band(ms, 4, st.y0, st.rows, &px[size_t(st.y0) * w * 4], size_t(w) * 4, w,
                            &got[size_t(st.y0 * 4) * bytes], size_t(bytes), &any[size_t(st.y0 * 4)]);
                dither_threads = 0;
                continue;
            }
            for (int y = st.y0; y < st.y0 + st.rows; y++) {
                const uint8_t *src[4];
                uint8_t *out[4];
                for (int p = 0; p < 4; p++) {
                    src[p] = &px[size_t(y) * w * 4 + size_t(p)];
                    out[p] = &got[size_t(y * 4 + p) * bytes];
                }
                if (st.how == TOGETHER)
                    dither_planes(ms, 4, y, src, w, 4, out, &any[size_t(y * 4)]);
                else
                    for (int p = 0; p < 4; p++)
                        dither_row(ms[p], y, src[p], w, 4, out[p]);
            }
        }
        EXPECT_EQ(got, want);
    }
}

TEST(Dither, BadWidths)
{
    EXPECT_EQ(dither_new_diffusion(0, nullptr), nullptr);
    State s(dither_new_diffusion(4, nullptr));
    uint8_t out[2] = {0xAA, 0xAA};
    std::vector<uint8_t> src(16, 255);
    dither_row(s.get(), 0, src.data(), 16, 1, out);
    EXPECT_EQ(out[0], 0xF0) << "samples beyond the state's width are not dithered";
    EXPECT_EQ(out[1], 0);
}
