// Threshold-matrix generation: growth orders, dots and every screen type.
#include "libs/base/sys.h"
#include "libs/colour/screen.h"

#include <cmath>
#include <gtest/gtest.h>
#include <set>
#include <utility>

namespace {

// Fills the request a test hands to screen_make: full size (100) and 256 levels. The derived
// fields start at zero, apart from a supercell factor of 1, so other values found in them later
// were put there by the library.
ScreenRecord record(int type, double angle, double ruling, double resolution, int supercell = 0)
{
    ScreenRecord r{};
    r.type = uint8_t(type);
    r.size = 100;
    r.supercell = uint8_t(supercell);
    r.levels = 256;
    r.angle = angle;
    r.ruling = ruling;
    r.resolution_x = r.resolution_y = resolution;
    r.supercell_factor = 1;
    return r;
}

// Owns one record and frees it when the scope ends, also when an ASSERT leaves the test early.
// Keep one Screen per pointer: a copy would free the same record twice.
struct Screen {
    ScreenRecord *s;
    explicit Screen(ScreenRecord *p) : s(p) {}
    ~Screen() { screen_free(s); }
    ScreenRecord *operator->() const { return s; }
    const uint8_t *m() const { return screen_matrix(s); }
    size_t cells() const { return size_t(s->width) * s->height; }
};

// 32-bit FNV-1a: xor the byte in, then multiply, wrapping modulo 2^32. The result depends on the
// order of the cells as well as on their values.
uint32_t fnv(const uint8_t *p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

} // namespace

TEST(ScreenGen, GrowthOrders)
{
    ScreenGrowth g;
    screen_order_square(&g, 11);
    // The spiral moves one cell at a time. Entries 1 to 8 close the first ring at (1, 1), and
    // entry 9 steps to the neighbouring (2, 1) to begin the second ring.
    const std::pair<int, int> square[] = {{0, 0}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0},
                                          {-1, 1}, {0, 1}, {1, 1}, {2, 1}, {2, 0}};
    for (int k = 0; k < 11; k++)
        EXPECT_EQ(std::make_pair(int(g.dx[k]), int(g.dy[k])), square[k]) << k;

    screen_order_diamond(&g, 8);
    // The centre, then the four cells of ring 1, then the start of ring 2 at (1, 1).
    const std::pair<int, int> diamond[] = {{0, 0}, {1, 0}, {0, -1}, {-1, 0}, {0, 1}, {1, 1}, {2, 0}, {1, -1}};
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(std::make_pair(int(g.dx[k]), int(g.dy[k])), diamond[k]) << k;

    // Every order lists distinct cells; a diamond ring r lies at |x| + |y| = r.
    for (int kind = 0; kind < 3; kind++) {
        SCOPED_TRACE(kind);
        // A count large enough for many rings. The round order returns how many cells it really
        // listed, and that count replaces n for the checks below.
        int n = 5000;
        if (kind == 0)
            screen_order_square(&g, n);
        else if (kind == 1)
            screen_order_diamond(&g, n);
        else
            n = screen_order_round(&g, n);
        std::set<std::pair<int, int>> seen;
        for (int k = 0; k < n; k++)
            seen.insert({g.dx[k], g.dy[k]});
        EXPECT_EQ(int(seen.size()), n);
        if (kind == 1) {
            // Ring r has 4r cells, so rings 0 to 49 hold 1 + 4900 = 4901 cells and ring 50 runs up
            // to 5101. Entry 4999 therefore lies in ring 50.
            EXPECT_EQ(std::abs(g.dx[4999]) + std::abs(g.dy[4999]), 50);
        }
        if (kind == 2) {
            EXPECT_EQ(g.dx[0], 0);
            EXPECT_EQ(g.dy[0], 0);
            // Near cells come before far ones.
            EXPECT_LT(std::hypot(g.dx[100], g.dy[100]), 8.0);
        }
    }
    // The spiral outlasts the largest dot the clamped parameters ask for:
    // 45-degree round dots with a supercell, trunc(2.2 * 266^2) cells.
    EXPECT_GE(screen_round_spiral_length(), 155663);
    EXPECT_LE(screen_round_spiral_length(), 262144);
    // Asking for more cells than the spiral has gives the spiral's length, so callers must use the
    // returned count and not the one they asked for.
    EXPECT_EQ(screen_order_round(&g, 10000000), screen_round_spiral_length());
}

// Grows a nine-cell dot in a 5 x 5 matrix. Cell k of the order gets 255 - 255 * k / 8 in whole
// numbers: 255 at the centre, 224 for k = 1, 192 for k = 2 and 0 for k = 8. Coordinates wrap round
// the matrix edges.
TEST(ScreenGen, GrowDot)
{
    ScreenRecord r = record(SCREEN_EMPTY, 0, 10, 10);
    Screen s(screen_alloc(&r, 5, 5));
    ScreenGrowth g;
    g.screen = s.s;
    screen_order_square(&g, 9);
    screen_grow_dot(&g, 9, 0, 0);
    const uint8_t *m = s.m();
    EXPECT_EQ(m[0], 255);                  // centre
    EXPECT_EQ(m[0 * 5 + 1], 255 - 255 / 8); // first ring cell (1, 0)
    EXPECT_EQ(m[4 * 5 + 1], 255 - 255 * 2 / 8); // (1, -1) wraps to row 4
    EXPECT_EQ(m[1 * 5 + 1], 0);            // last cell (1, 1)
    // An overlapping dot keeps the larger value of each cell.
    screen_grow_dot(&g, 9, 1, 1);
    // The first dot left 0 here, and the second dot's centre raises it to 255. Cell (0, 0) is
    // entry 4 of the second dot, worth 255 - 127 = 128, so the 255 already there stays.
    EXPECT_EQ(m[1 * 5 + 1], 255);
    EXPECT_EQ(m[0], 255);
    EXPECT_EQ(m[2 * 5 + 2], 0);

    // The sign is dropped, and a zero operand gives 1, not the other number as the usual
    // definition would.
    EXPECT_EQ(screen_gcd(12, -18), 6);
    EXPECT_EQ(screen_gcd(0, 5), 1);
    EXPECT_EQ(screen_gcd(-7, 0), 1);
    EXPECT_EQ(screen_gcd(98, 7), 7);
}

TEST(ScreenGen, AmplitudeDots)
{
    struct Case {
        const char *name;
        double angle;
        int supercell;
        double ruling, resolution;
        int side;
        double effective_angle, angle_used, effective_ruling;
        int factor, flag;
    };
    // At 45 degrees the period of 10 * 20 / 20 = 10 cells measures 7.07 along each axis. Whole
    // cells make that 7, so the real period is sqrt(98) = 9.9 cells and the ruling becomes 20.2
    // instead of 20.
    const double r98 = 10 * 20 / std::sqrt(98.0);
    const Case cases[] = {
        {"0 degrees", 0, 0, 20, 20, 10, 0, 0, 20, 1, 0},
        {"45 degrees", 45, 0, 20, 20, 14, 45, 0, r98, 1, 0},
        {"-45 degrees", -45, 0, 20, 20, 14, -45, 0, r98, 1, 0},
        {"180 degrees", 180, 0, 20, 20, 10, 180, 0, 20, 1, 0},
        {"270 degrees", 270, 0, 20, 20, 10, -90, 0, 20, 1, 0},
        {"-90 degrees", -90, 0, 20, 20, 10, -90, 0, 20, 1, 0},
        {"fractional", 30.5, 0, 20, 20, 10, 30.5, 30.5, 20, 1, 0},
        {"supercell", 30.5, 1, 20, 20, 200, 30.5, 30.5, 20, 20, 1},
        // l = 193, m = 52: a repeat of 39953 cells is made as a supercell, flag kept clear.
        {"repeat beyond 2048", 15, 0, 1, 20, 200, 15, 15, 1, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScreenRecord r = record(SCREEN_AM, c.angle, c.ruling, c.resolution, c.supercell);
        Screen s(screen_make(&r, nullptr));
        ASSERT_NE(s.s, nullptr);
        EXPECT_EQ(s->width, c.side);
        EXPECT_EQ(s->height, c.side);
        EXPECT_NEAR(s->effective_angle, c.effective_angle, 1e-6);
        EXPECT_NEAR(s->angle_used, c.angle_used, 1e-6);
        EXPECT_NEAR(s->effective_ruling, c.effective_ruling, 1e-6);
        EXPECT_EQ(s->supercell_factor, c.factor);
        EXPECT_EQ(s->supercell, c.flag);
        // The request itself is left as it was, even where the screen's own flag is derived.
        EXPECT_EQ(r.supercell, c.supercell);
        // The caller's record gets the derived values too.
        EXPECT_EQ(r.supercell_factor, c.factor);
        EXPECT_NEAR(r.effective_ruling, c.effective_ruling, 1e-6);
    }
}

TEST(ScreenGen, DerivedValuesAndFallback)
{
    // 45-degree dots: the tile carries the angle and never takes a supercell.
    ScreenRecord r = record(SCREEN_DOT45_SQUARE, 45, 30, 20, 1);
    Screen s4(screen_make(&r, nullptr));
    // The unrounded side is 4.71 cells. Cut to 4 it gives a tile of 8 and a ruling of 35.4 in
    // place of the 30 asked for.
    double q = 20 * std::sqrt(2.0) * 5 / 30;
    int side = int(q);
    EXPECT_EQ(s4->angle_used, 0);
    EXPECT_EQ(s4->supercell_factor, 1);
    EXPECT_EQ(s4->width, 2 * side);
    EXPECT_NEAR(s4->effective_ruling, 10 * 20 / (side * std::sqrt(2.0)), 1e-9);
    r = record(SCREEN_DOT45_SQUARE, 30, 30, 20, 1);
    Screen s4b(screen_make(&r, nullptr));
    // The tile already holds 45 degrees, so the rest is 30 - 45 = -15, brought into 0..360 as 345.
    // Below, -350 is the same as 10, and 10 - 45 gives 325.
    EXPECT_EQ(s4b->angle_used, 345);
    // The factor is the rounded number of sides in 200 cells: 200 / 4.71 = 42.4, so 42.
    EXPECT_EQ(s4b->supercell_factor, int(200 / q + 0.5));
    r = record(SCREEN_DOT45_SQUARE, -350, 30, 20);
    Screen s4c(screen_make(&r, nullptr));
    EXPECT_EQ(s4c->angle_used, 325);

    // The diamond tile side is always even.
    for (double res : {13.0, 14.0, 15.0, 17.0, 23.0}) {
        ScreenRecord d = record(SCREEN_DOT45_DIAMOND, 45, 10, res);
        Screen s5(screen_make(&d, nullptr));
        EXPECT_EQ(s5->width % 2, 0) << res;
        EXPECT_EQ(s5->width, s5->height);
    }

    ScreenRecord h = record(SCREEN_HEX, 10, 20, 20);
    Screen s6(screen_make(&h, nullptr));
    EXPECT_EQ(s6->width, 20);
    // The height is the width times half the square root of 3, the row spacing of a hexagonal
    // lattice: 17.3, cut to 17.
    EXPECT_EQ(s6->height, int(20 * 0.8660254037844));
    EXPECT_EQ(s6->angle_used, 10);
    ScreenRecord l = record(SCREEN_LINE, 20, 20, 20);
    Screen s8(screen_make(&l, nullptr));
    EXPECT_EQ(s8->width, 10);
    EXPECT_NEAR(s8->effective_ruling, 20, 1e-9);

    // A period too small for a dot makes the dotted types random screens; diamond
    // dots have at least a 2 x 2 tile.
    for (int type = SCREEN_FM; type <= SCREEN_DOT45_ROUND; type++) {
        SCOPED_TRACE(type);
        if (type == SCREEN_DOT45_DIAMOND)
            continue;
        // Ruling 50 at resolution 5 leaves a period of 10 * 5 / 50 = 1 cell. The 256 x 256 size
        // checked below is the sign that a random screen was made instead.
        ScreenRecord t = record(type, 45, 50, 5);
        Screen s(screen_make(&t, nullptr));
        ASSERT_NE(s.s, nullptr);
        EXPECT_EQ(s->width, 256);
        EXPECT_EQ(s->height, 256);
        EXPECT_EQ(s->effective_angle, 0);
    }
}

TEST(ScreenGen, LargeSupercellsStayInTheirWorkArea)
{
    // Resolution 18.5 x ruling with a supercell: 45-degree dots of side 261 > 255.
    for (int type : {SCREEN_DOT45_SQUARE, SCREEN_DOT45_ROUND}) {
        SCOPED_TRACE(type);
        ScreenRecord r = record(type, 30, 10, 185, 1);
        Screen s(screen_make(&r, nullptr));
        ASSERT_NE(s.s, nullptr);
        // One side is 130.8 cells and 200 / 130.8 rounds to 2. The side is doubled before it is
        // cut, giving 261 and not 2 * 130 = 260. The angle of 30 matters, since at 45 degrees no
        // supercell would be taken.
        EXPECT_EQ(s->supercell_factor, 2);
        EXPECT_EQ(s->width, 2 * 261);
    }
}

TEST(ScreenGen, HilbertLevelsBeyondAByte)
{
    // p = 20 gives 401 levels: scaled onto 0..255 in order, not wrapped.
    ScreenRecord r = record(SCREEN_HILBERT, 0, 10, 20);
    Screen s(screen_make_hilbert(&r));
    std::set<int> values(s.m(), s.m() + s.cells());
    EXPECT_EQ(*values.rbegin(), 255);
    EXPECT_GT(values.size(), 250u);
}

// A flat tone reaching threshold t covers the share of cells at or above t.
TEST(ScreenGen, EveryTypeReproducesFlatTones)
{
    for (int type = SCREEN_RANDOM; type < SCREEN_TYPES; type++) {
        for (int angle : {0, 45, 15}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " at " << angle);
            sys_srandom(3);
            ScreenRecord r = record(type, angle, 30, 20);
            Screen s(screen_make(&r, nullptr));
            ASSERT_NE(s.s, nullptr);
            size_t hist[256] = {};
            for (size_t i = 0; i < s.cells(); i++)
                hist[s.m()[i]]++;
            double largest = 0;
            for (size_t h : hist)
                largest = std::max(largest, double(h) / s.cells());
            if (type != SCREEN_LINE && type != SCREEN_RANDOM) {
                // Caps the largest level, because it is also the tolerance below: a matrix of a
                // few big steps would otherwise pass almost unchecked.
                EXPECT_LT(largest, 0.2);
            }
            for (int t : {32, 64, 128, 192, 250}) {
                size_t covered = 0;
                for (int v = t; v < 256; v++)
                    covered += hist[v];
                double share = double(covered) / s.cells();
                // Coverage moves in steps of one whole level, so it may miss the ideal by the
                // share of the most frequent value; 2 / 255 more allows for rounding. Tone 128
                // should cover 127 / 255 = 0.498.
                EXPECT_NEAR(share, (255.0 - t) / 255.0, largest + 2.0 / 255) << "tone " << t;
            }
        }
    }
}

TEST(ScreenGen, GoldenMatrices)
{
    struct Case { int type; double angle, ruling, resolution; int supercell; uint32_t sum; };
    const Case cases[] = {
        {SCREEN_RANDOM, 0, 30, 20, 0, 0xf2d7c6f1},      {SCREEN_FM, 0, 30, 20, 0, 0x6e9d4c4e},
        {SCREEN_AM, 45, 30, 20, 0, 0x5934714f},         {SCREEN_AM, 15.5, 30, 20, 1, 0x91c63a73},
        {SCREEN_DOT45_SQUARE, 45, 30, 20, 0, 0xd3d48425}, {SCREEN_DOT45_DIAMOND, 45, 30, 20, 0, 0xb06e92e9},
        {SCREEN_HEX, 0, 30, 20, 1, 0x5eb77295},         {SCREEN_DOT45_ROUND, 30, 30, 20, 1, 0x659bf56d},
        {SCREEN_LINE, 0, 30, 20, 0, 0x646b0f3d},        {SCREEN_HILBERT, 0, 30, 20, 0, 0x3d5674d4},
    };
    // Stored designs and previews depend on these matrices staying the same.
    for (const Case &c : cases) {
        // Seeding inside the loop keeps each checksum independent of the order of the cases and of
        // random numbers drawn earlier.
        sys_srandom(1);
        ScreenRecord r = record(c.type, c.angle, c.ruling, c.resolution, c.supercell);
        Screen s(screen_make(&r, nullptr));
        uint32_t sum = fnv(s.m(), s.cells());
        EXPECT_EQ(sum, c.sum) << "type " << c.type << std::hex << " 0x" << sum;
    }
}
