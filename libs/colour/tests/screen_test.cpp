// Making screens from records, tone tables and screening of image lines.
#include "libs/base/sys.h"
#include "libs/colour/screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// A plain request without supercell. The default ruling 30 and resolution 20 are also what
// screen_make uses when it gets no record.
ScreenRecord base(int type, double angle = 0, double ruling = 30, double resolution = 20)
{
    ScreenRecord r{};
    r.type = uint8_t(type);
    r.size = 100;
    r.levels = 256;
    r.angle = angle;
    r.ruling = ruling;
    r.resolution_x = r.resolution_y = resolution;
    r.supercell_factor = 1;
    return r;
}

// A stored-matrix screen from given cells.
ScreenRecord *stored(int w, int h, const std::vector<uint8_t> &cells)
{
    // cells must hold exactly w * h bytes, as its own size sets the length of the copy. The matrix
    // comes from screen_alloc and not from screen_make, so the values stay raw until a test
    // processes them. The caller frees the screen.
    ScreenRecord r = base(SCREEN_EMPTY);
    ScreenRecord *s = screen_alloc(&r, w, h);
    std::memcpy(screen_matrix(s), cells.data(), cells.size());
    return s;
}

// Offsets and lengths start at zero. The tests pair 24 bits with one uint32_t per pixel, and 6
// bits with 16-bit words that hold runs. Build a new geometry before each screen_open, which
// rewrites it in device pixels.
ScreenGeometry geometry(double res, uint32_t w, uint32_t h, int bits)
{
    ScreenGeometry g{};
    g.resolution_x = g.resolution_y = res;
    g.width = w;
    g.height = h;
    g.bits = bits;
    return g;
}

} // namespace

// Limits are applied to the caller's record as well as to the screen that is returned, so a caller
// can read back what was really used.
TEST(ScreenMake, ClampsTheRecord)
{
    ScreenRecord *d = screen_make(nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->type, SCREEN_AM);
    EXPECT_EQ(d->angle, 45);
    EXPECT_EQ(d->ruling, 30);
    EXPECT_EQ(d->resolution_x, 20);
    EXPECT_EQ(d->resolution_y, 20);
    EXPECT_EQ(d->levels, 256);
    screen_free(d);

    struct Case {
        const char *name;
        double ruling, resolution, angle;
        int size, levels;
        double want_ruling, want_resolution, want_angle;
        int want_size, want_levels;
    };
    // The ruling is limited first, to 1..100, because the resolution is then held between 0.1 and
    // 20 times the ruling: ruling 0 becomes 1, and 0.05 is raised to 0.1. Angles lose whole turns
    // but keep their sign, so -400 becomes -40. Level counts of 0 or above 256 become 256.
    // Not-a-number falls to the lower limit, and to 0 for the angle.
    const Case cases[] = {
        {"ruling 0", 0, 0.05, 0, 100, 256, 1, 0.1, 0, 100, 256},
        {"ruling 500", 500, 20, 0, 100, 256, 100, 20, 0, 100, 256},
        {"resolution 500 at ruling 10", 10, 500, 0, 100, 256, 10, 200, 0, 100, 256},
        {"resolution 0.5 at ruling 10", 10, 0.5, 0, 100, 256, 10, 1, 0, 100, 256},
        {"size 5", 30, 20, 0, 5, 256, 30, 20, 0, 10, 256},
        {"angle 400", 30, 20, 400, 100, 256, 30, 20, 40, 100, 256},
        {"angle -30", 30, 20, -30, 100, 256, 30, 20, -30, 100, 256},
        {"angle -400", 30, 20, -400, 100, 256, 30, 20, -40, 100, 256},
        {"levels 0", 30, 20, 0, 100, 0, 30, 20, 0, 100, 256},
        {"levels 300", 30, 20, 0, 100, 300, 30, 20, 0, 100, 256},
        {"levels 4", 30, 20, 0, 100, 4, 30, 20, 0, 100, 4},
        {"not a number", NAN, NAN, NAN, 100, 256, 1, 0.1, 0, 100, 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScreenRecord r = base(SCREEN_LINE, c.angle, c.ruling, c.resolution);
        r.size = uint8_t(c.size);
        r.levels = uint16_t(c.levels);
        ScreenRecord *s = screen_make(&r, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_DOUBLE_EQ(r.ruling, c.want_ruling);
        EXPECT_DOUBLE_EQ(r.resolution_x, c.want_resolution);
        EXPECT_DOUBLE_EQ(r.angle, c.want_angle);
        EXPECT_EQ(r.size, c.want_size);
        EXPECT_EQ(s->levels, c.want_levels);
        EXPECT_EQ(s->resolution_y, s->resolution_x);
        EXPECT_GE(s->width, 1);
        screen_free(s);
    }

    ScreenRecord bad = base(10);
    // An unknown type is refused with null; it is not moved to a valid one as the other fields
    // are.
    EXPECT_EQ(screen_make(&bad, nullptr), nullptr);
    // A stored-matrix record of no cells still gives a matrix to tile with.
    ScreenRecord empty = base(SCREEN_EMPTY);
    ScreenRecord *e = screen_make(&empty, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->width, 1);
    screen_free(e);
}

TEST(ScreenMake, EqualisesAndNumbersLevels)
{
    // Values 5, 5, 9, 200: three levels at 2/4, 3/4 and 4/4 of 255.
    ScreenRecord *s = stored(2, 2, {5, 9, 200, 5});
    // The levels asked for (4) and the levels found in the matrix (3) are separate numbers: this
    // one shapes the level tables, and used_levels counts the distinct cell values.
    s->levels = 4;
    screen_equalize(s);
    const uint8_t *m = screen_matrix(s);
    // A cell becomes the count of cells at or below its value, times 255, over the number of
    // cells. The two 5s give 2 * 255 / 4 = 127, and the 9 gives 3 * 255 / 4 = 191.
    EXPECT_EQ(m[0], 127);
    EXPECT_EQ(m[1], 191);
    EXPECT_EQ(m[2], 255);
    EXPECT_EQ(m[3], 127);
    EXPECT_EQ(s->used_levels, 3);
    // Four levels lie 255 / 3 = 85 apart, with both ends included.
    const uint8_t ramp[4] = {0, 85, 170, 255};
    EXPECT_EQ(std::memcmp(s->level_table, ramp, 4), 0);
    EXPECT_EQ(std::memcmp(s->level_values, ramp, 4), 0);
    screen_free(s);

    // Distinct values spread evenly over 0..255.
    std::vector<uint8_t> cells(256);
    for (int i = 0; i < 256; i++)
        cells[size_t(i)] = uint8_t((i * 37) & 255);
    s = stored(16, 16, cells);
    screen_equalize(s);
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(screen_matrix(s)[i], ((cells[size_t(i)] + 1) * 255) / 256);
    EXPECT_EQ(s->used_levels, 256);
    screen_free(s);

    // A random screen keeps its raw values.
    s = stored(2, 2, {1, 1, 1, 3});
    // The type is changed after the matrix is filled, so the same cells now take the path for
    // random screens. used_levels is then 256, although the matrix has just two distinct values.
    s->type = SCREEN_RANDOM;
    screen_equalize(s);
    EXPECT_EQ(screen_matrix(s)[3], 3);
    EXPECT_EQ(s->used_levels, 256);
    screen_free(s);
}

TEST(ScreenMake, ScalesTheWidth)
{
    ScreenRecord *s = stored(10, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    // At 50 percent, column x lands in column x / 2, so columns 0 and 1 both write column 0 and
    // the value of column 1 stays. The rows are also packed to the new width: the second row
    // starts at byte 5.
    s->size = 50;
    screen_scale_width(s);
    ASSERT_EQ(s->width, 5);
    const uint8_t want[10] = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19}; // a later column wins
    EXPECT_EQ(std::memcmp(screen_matrix(s), want, 10), 0);
    screen_free(s);

    // Narrow line tiles at size 10 keep one column.
    ScreenRecord r = base(SCREEN_LINE, 0, 100, 10);
    // The line period is 10 * 10 / 100 = 1 column, and 10 percent of that would leave none. The
    // line screened below shows that a one-column tile can be used.
    r.size = 10;
    s = screen_make(&r, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, 1);
    ScreenGeometry g = geometry(10, 50, 4, 8);
    uint8_t table[256];
    for (int i = 0; i < 256; i++)
        table[i] = uint8_t(i);
    ScreenContext *c = screen_open(s, &g, table, 0);
    uint32_t in[50] = {};
    uint16_t out[50];
    EXPECT_EQ(screen_index_line(c, 1, in, out, 50), 50);
    screen_close(c);
    screen_free(s);
}

TEST(ScreenMake, JitterMovesCellsWithinReach)
{
    std::vector<uint8_t> cells(64 * 64);
    // The value is four times the column (at most 252), so value / 4 tells which column a cell
    // came from after the jitter. Rows are identical, so moves up or down don't show.
    for (size_t i = 0; i < cells.size(); i++)
        cells[i] = uint8_t(i % 64 * 4);
    ScreenRecord *s = stored(64, 64, cells);
    // A fixed seed makes the number of moved cells the same on each run, so the bounds below can't
    // fail by chance.
    sys_srandom(9);
    screen_jitter(s, 2); // reach e = 4
    int moved = 0;
    for (size_t i = 0; i < cells.size(); i++) {
        int col = int(i % 64), from = screen_matrix(s)[i] / 4;
        // Distance the shorter way round the row, since cells may cross the edge: from column 63
        // to column 1 is 2, not 62.
        int d = std::min((col - from + 64) % 64, (from - col + 64) % 64);
        EXPECT_LE(d, 4);
        moved += d != 0;
    }
    // About 32/256 of the cells draw a move, most of them to another column.
    EXPECT_GT(moved, 200);
    EXPECT_LT(moved, 700);
    screen_free(s);
}

TEST(ScreenMake, ToneTables)
{
    uint8_t tone[256], step[256];
    // Without a screen both tables are the identity.
    screen_tone_tables(nullptr, tone, step);
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(tone[i], i);
        EXPECT_EQ(step[i], i);
    }
    ScreenRecord r = base(SCREEN_LINE);
    // With two levels a tone falls to the level below it and isn't rounded to the nearer one: 254
    // still gives 0, and 255 alone gives 255.
    r.levels = 2;
    ScreenRecord *s = screen_make(&r, nullptr);
    screen_tone_tables(s, tone, step);
    for (int i = 0; i < 255; i++) {
        EXPECT_EQ(tone[i], 0);
        EXPECT_EQ(step[i], 0);
    }
    EXPECT_EQ(tone[255], 255);
    EXPECT_EQ(step[255], 255);
    // Levels beyond the table (from an old file) read within it.
    s->levels = 1000;
    screen_tone_tables(s, tone, step);
    EXPECT_EQ(tone[255], s->level_table[255]);
    screen_free(s);
}

// An image at resolution 10 on a screen of 20 becomes twice as large each way. screen_open writes
// the doubled sizes, offsets and lengths into the geometry. The screen serves several contexts in
// turn, so it is freed after the last one is closed.
TEST(Screening, RowMapping)
{
    ScreenRecord r = base(SCREEN_LINE, 0, 10, 20);
    ScreenRecord *s = screen_make(&r, nullptr);
    ScreenGeometry g = geometry(10, 7, 5, 8);
    g.offset_x = 3;
    g.length_y = 4;
    ScreenContext *c = screen_open(s, &g, nullptr, SCREEN_OPEN_FIT);
    EXPECT_EQ(g.width, 14u);
    EXPECT_EQ(g.height, 10u);
    EXPECT_EQ(g.offset_x, 6);
    EXPECT_EQ(g.length_y, 8);
    EXPECT_EQ(g.resolution_x, 20);
    for (int y = 0; y < 6; y++) {
        int row = -1;
        // Device rows 0 and 1 both show image row 0. The result is 1 on the first of them, when a
        // new image row is needed, and 0 on the repeat; row is set in both cases.
        EXPECT_EQ(screen_row(c, y, &row), y % 2 == 0) << y;
        EXPECT_EQ(row, y / 2);
    }
    screen_close(c);

    // Without the fit flag the offsets and lengths are dropped.
    g = geometry(10, 7, 5, 8);
    g.offset_x = 3;
    g.length_x = 9;
    c = screen_open(s, &g, nullptr, 0);
    EXPECT_EQ(g.offset_x, 0);
    EXPECT_EQ(g.length_x, 0);
    screen_close(c);

    // No geometry: rows map one to one and lines are refused.
    c = screen_open(s, nullptr, nullptr, 0);
    int row;
    EXPECT_EQ(screen_row(c, 0, &row), 1);
    EXPECT_EQ(screen_row(c, 3, &row), 1);
    EXPECT_EQ(row, 3);
    uint16_t in[1] = {0}, out[4];
    EXPECT_EQ(screen_index_line(c, 0, in, out, 1), 0);
    screen_close(c);
    screen_free(s);
}

// The line function dots exactly where the pixel function's threshold is reached.
TEST(Screening, LineAgreesWithPixel)
{
    // Screens each line twice, once with screen_index_line and once pixel by pixel, and compares
    // the dots. fit selects the variant that stretches the tile over the repeat.
    struct Case { const char *name; int type; double angle; int supercell; bool fit; };
    const Case cases[] = {
        {"tile", SCREEN_HEX, 0, 0, false},
        {"tile, exchanged axes", SCREEN_AM, 30.5, 0, false},
        {"tile supercell", SCREEN_HEX, 0, 1, false},
        {"rotated", SCREEN_LINE, 30, 0, false},
        {"rotated supercell", SCREEN_AM, 15.5, 1, false},
        {"random", SCREEN_RANDOM, 0, 0, false},
        {"tile fit", SCREEN_LINE, 0, 0, true},
    };
    uint8_t table[256];
    // The table tops out at 254 because 255 means no ink, which gives no dot whatever the
    // threshold is, and the comparison below doesn't allow for that.
    for (int i = 0; i < 256; i++)
        table[i] = uint8_t(i * 254 / 255); // no 255: every pixel draws
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScreenRecord r = base(c.type, c.angle, 20, 20);
        r.supercell = uint8_t(c.supercell);
        if (c.type == SCREEN_AM && !c.supercell)
            r.angle = 30; // rational tangent: tiled, angle used 0
        ScreenRecord *s = screen_make(&r, nullptr);
        ASSERT_NE(s, nullptr);
        const int W = 90;
        std::vector<uint32_t> in(W);
        for (int i = 0; i < W; i++)
            in[size_t(i)] = uint32_t((i * 7) % 256);
        ScreenGeometry g = geometry(20, W, 8, 24);
        ScreenContext *ctx = screen_open(s, &g, table, c.fit ? SCREEN_OPEN_FIT : 0);
        // Image and screen have the same resolution, so device pixel i shows image pixel i and
        // in[i] can be used directly below.
        ASSERT_EQ(g.width, uint32_t(W));
        for (int row : {0, 3, 7}) {
            std::vector<uint16_t> line(W);
            sys_srandom(100 + row);
            ASSERT_EQ(screen_index_line(ctx, row, in.data(), line.data(), W), W);
            // The same seed as before the line call, so that a random screen takes the same
            // numbers again. The loop must therefore run from left to right, as the line does.
            sys_srandom(100 + row);
            for (int i = 0; i < W; i++) {
                int t = table[in[size_t(i)]];
                int value;
                if (c.fit) {
                    const uint8_t *m = screen_matrix(s);
                    // Recomputes the cell from the context's scale factors: device position times
                    // the factor, cut to a whole cell, then wrapped round the tile.
                    value = m[size_t(int(ctx->fit_y * row) % s->height) * s->width + int(ctx->fit_x * i) % s->width];
                } else if (c.type == SCREEN_AM && !c.supercell) {
                    // This case has to be tested before the next one, because its angle_used is 0
                    // too, but its coordinates go in the order x, y.
                    value = 255 - screen_threshold(ctx, i, row);
                } else if (s->angle_used == 0 && c.type != SCREEN_RANDOM) {
                    // Other unrotated tiles take the coordinates as y, x. screen_threshold gives
                    // 255 minus the cell, so subtracting it from 255 gets the cell back.
                    value = 255 - screen_threshold(ctx, row, i);
                } else {
                    value = 255 - screen_threshold(ctx, i, row);
                }
                // A dot is set where the cell is at least the tone's table value. Random screens
                // compare the threshold itself, so the inversion made above is undone for them.
                ASSERT_EQ(line[size_t(i)], (c.type == SCREEN_RANDOM ? 255 - value : value) >= t)
                    << "row " << row << " pixel " << i;
            }
        }
        screen_close(ctx);
        screen_free(s);
    }
}

// Feeds the same pixels once as 16-bit run words and once as one 32-bit value per pixel, and
// expects identical device lines. The screen has twice the image's resolution, so each pixel fills
// two device pixels.
TEST(Screening, RunWordsEqualValues)
{
    ScreenRecord r = base(SCREEN_HEX, 0, 20, 40);
    ScreenRecord *s = screen_make(&r, nullptr);
    uint8_t table[256];
    for (int i = 0; i < 256; i++)
        table[i] = uint8_t(std::min(i * 8, 254));
    table[3] = 255; // no ink
    // Runs of 6-bit values: tone in bits 0-4 (the index mask), run - 1 from bit 6.
    const int bits = 6;
    // A word holds the run length less one: 10 | (4 << 6) is five pixels of tone 10. The five runs
    // make 5 + 10 + 1 + 15 + 2 = 33 pixels, or 66 device pixels.
    const uint16_t runs[] = {uint16_t(10 | (4 << bits)), uint16_t(3 | (9 << bits)), uint16_t(31 | (0 << bits)),
                             uint16_t(0 | (14 << bits)), uint16_t(7 | (1 << bits))};
    std::vector<uint32_t> values;
    for (uint16_t w : runs)
        for (int k = 0; k <= (w >> bits); k++)
            values.push_back(w & 31);
    const uint32_t width = uint32_t(values.size());

    ScreenGeometry g16 = geometry(20, width, 4, bits), g32 = geometry(20, width, 4, 24);
    ScreenContext *c16 = screen_open(s, &g16, table, 0), *c32 = screen_open(s, &g32, table, 0);
    ASSERT_EQ(g16.width, 2 * width);
    // Eight extra entries, all preset to 7, show up writes past the end of the line.
    std::vector<uint16_t> a(2 * width + 8, 7), b(2 * width + 8, 7);
    // The last argument counts input items: 5 run words here, 33 pixels in the next call. Both
    // return the number of device pixels.
    EXPECT_EQ(screen_index_line(c16, 2, runs, a.data(), 5), int(2 * width));
    EXPECT_EQ(screen_index_line(c32, 2, values.data(), b.data(), int(width)), int(2 * width));
    EXPECT_EQ(a, b);
    // The no-ink run (pixels 5-14, device 10-29) has no dots.
    for (int i = 10; i < 30; i++)
        EXPECT_EQ(a[size_t(i)], 0);
    int dots = 0;
    for (uint32_t i = 0; i < 2 * width; i++)
        dots += a[i];
    EXPECT_GT(dots, 0);

    // Runs reaching past the image stop at the device line.
    const uint16_t overlong[] = {uint16_t(1 | (1000 << bits)), uint16_t(1 | (1000 << bits))};
    EXPECT_EQ(screen_index_line(c16, 2, overlong, a.data(), 2), int(2 * width));
    EXPECT_EQ(a[2 * width], 7);
    screen_close(c16);
    screen_close(c32);
    screen_free(s);
}

TEST(Screening, TonesReachTheirCoverage)
{
    // A flat tone screened over whole tiles covers its share of the device pixels.
    ScreenRecord r = base(SCREEN_AM, 45, 20, 20);
    ScreenRecord *s = screen_make(&r, nullptr);
    // Ten whole tiles each way, so no part of a tile shifts the average.
    const uint32_t W = uint32_t(s->width) * 10, H = uint32_t(s->height) * 10;
    uint8_t table[256];
    for (int i = 0; i < 256; i++)
        table[i] = uint8_t(i);
    for (uint32_t tone : {0u, 64u, 128u, 200u, 255u}) {
        ScreenGeometry g = geometry(20, W, H, 24);
        ScreenContext *c = screen_open(s, &g, table, 0);
        std::vector<uint32_t> in(W, tone);
        std::vector<uint16_t> out(W);
        long dots = 0;
        for (uint32_t y = 0; y < H; y++) {
            screen_index_line(c, int(y), in.data(), out.data(), int(W));
            for (uint16_t v : out)
                dots += v;
        }
        double share = double(dots) / (double(W) * H);
        // Lower tones give more dots: tone 0 covers everything and 128 covers 127 / 255 = 0.498.
        // Tone 255 is no ink and must give no dots, though the formula yields 0 for it as well.
        double want = tone == 255 ? 0.0 : (255.0 - tone) / 255.0;
        EXPECT_NEAR(share, want, 0.03) << tone;
        screen_close(c);
    }
    screen_free(s);
}

TEST(Screening, UnrotatedRunsRepeat)
{
    ScreenRecord r = base(SCREEN_RANDOM);
    ScreenRecord *s = screen_make(&r, nullptr);
    ASSERT_EQ(s->angle_used, 0);
    std::vector<uint32_t> in(64, 100);
    std::vector<uint16_t> first(64), second(64);
    for (std::vector<uint16_t> *out : {&first, &second}) {
        ScreenGeometry g = geometry(20, 64, 1, 24);
        ScreenContext *c = screen_open(s, &g, nullptr, 0);
        // Moves the shared random generator on between opening and screening. The two lines must
        // still match, so the outcome can't hang on the state in which earlier code left the
        // generator.
        sys_random(); // whatever ran in between
        screen_index_line(c, 0, in.data(), out->data(), 64);
        screen_close(c);
    }
    EXPECT_EQ(first, second);
    screen_free(s);
}

TEST(Screening, FittedTilesMeetAcrossABrickRepeat)
{
    std::vector<uint8_t> cells(100);
    // The cells are all different: columns lie 25 apart and rows add 0 to 9, up to 234. At tone
    // 120, row 0 has dots in columns 5 to 9 of the tile.
    for (int i = 0; i < 100; i++)
        cells[size_t(i)] = uint8_t(i % 10 * 25 + i / 10);
    ScreenRecord *s = stored(10, 10, cells);
    // Set to the resolution of the geometry below, so one cell is one device pixel and the 10 x 10
    // tile fits the 60 x 20 repeat exactly 6 by 2 times.
    s->resolution_x = s->resolution_y = 4;
    uint8_t table[256];
    for (int i = 0; i < 256; i++)
        table[i] = uint8_t(i);
    // A 60 x 20 repeat whose next row of repeats is stepped 3 pixels across.
    ScreenGeometry g = geometry(4, 60, 20, 24);
    g.offset_x = 3;
    ScreenContext *c = screen_open(s, &g, table, SCREEN_OPEN_FIT);
    ASSERT_EQ(c->function, SCREEN_FN_TILE_FIT);
    std::vector<uint32_t> in(60, 120);
    std::vector<uint16_t> top(60), below(60);
    screen_index_line(c, 0, in.data(), top.data(), 60);
    screen_index_line(c, 20, in.data(), below.data(), 60);
    // Without this check, two lines of uniform dots would pass the shifted comparison below and
    // prove nothing.
    EXPECT_NE(top, below);
    for (int i = 3; i < 60; i++)
        EXPECT_EQ(below[size_t(i)], top[size_t(i - 3)]) << i;
    screen_close(c);
    screen_free(s);
}

TEST(Screening, ARepeatUnderHalfATileStillAveragesItsLevel)
{
    // A 64 x 64 matrix of evenly spread thresholds; repeats far smaller than the tile.
    std::vector<uint8_t> cells(64 * 64);
    for (size_t i = 0; i < cells.size(); i++)
        cells[i] = uint8_t((i * 97 + i / 64 * 31) % 256);
    ScreenRecord *s = stored(64, 64, cells);
    s->resolution_x = s->resolution_y = 4;
    uint8_t table[256];
    for (int i = 0; i < 256; i++)
        table[i] = uint8_t(i);
    // Sides 20 and 31 are less than half the 64-cell tile, so the nearest whole number of tiles
    // would be none; 40 is just over half, 64 fits exactly and 150 spans more than two tiles.
    for (uint32_t side : {20u, 31u, 40u, 64u, 150u}) {
        SCOPED_TRACE(side);
        ScreenGeometry g = geometry(4, side, side, 24);
        ScreenContext *c = screen_open(s, &g, table, SCREEN_OPEN_FIT);
        ASSERT_EQ(c->function, SCREEN_FN_TILE_FIT);
        std::vector<uint32_t> in(side, 128);
        std::vector<uint16_t> out(side);
        long dots = 0;
        for (uint32_t y = 0; y < side; y++) {
            screen_index_line(c, int(y), in.data(), out.data(), int(side));
            for (uint16_t v : out)
                dots += v;
        }
        // The tolerance is wider than for whole tiles, because a 20 x 20 repeat has 400 pixels to
        // stand for 4096 cells.
        EXPECT_NEAR(double(dots) / (double(side) * side), 127.0 / 255.0, 0.1);
        screen_close(c);
    }
    screen_free(s);
}
