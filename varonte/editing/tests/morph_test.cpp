// Thinning, matte and trapping on designs made by the tests: a table of small
// bitmaps, spreads computed here from the matrix, marks and undo.
#include "varonte/document/tests/layer_fixture.h"
#include "libs/base/sys.h"
#include "varonte/document/undo.h"
#include "varonte/editing/brush.h"
#include "varonte/editing/morph.h"
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace {

std::vector<uint32_t> pixels()
{
    const Document &d = cur_doc;
    std::vector<uint32_t> v(size_t(d.width) * size_t(d.height));
    for (int r = 0; r < d.height; r++)
        line_get(v.data() + size_t(r) * size_t(d.width), r, 0, d.width);
    return v;
}

void put_all(const std::vector<uint32_t> &v)
{
    const Document &d = cur_doc;
    for (int r = 0; r < d.height; r++)
        line_put(v.data() + size_t(r) * size_t(d.width), r, 0, d.width);
    undo_reset();
}

std::vector<uint8_t> stored()
{
    line_set_mode(LINE_FLUSH);
    const Document &d = cur_doc;
    std::vector<uint8_t> s;
    for (int r = 0; r < d.height; r++)
        for (int c = 0; c < d.segs_per_row; c++) {
            RowSegment seg = seg_at(r, c);
            size_t n = *seg.size_word & SEG_SIZE_MASK;
            s.insert(s.end(), *seg.data, *seg.data + n);
        }
    return s;
}

// A bitmap-like design from rows of '#' (index 1) and '.' (index 0).
void make_picture(const std::vector<std::string> &rows, int pad = 2)
{
    int h = int(rows.size()) + 2 * pad, w = int(rows[0].size()) + 2 * pad;
    make_doc(w, h, 2);
    std::vector<uint32_t> v(size_t(w) * size_t(h), 0);
    for (size_t y = 0; y < rows.size(); y++)
        for (size_t x = 0; x < rows[y].size(); x++)
            v[(y + size_t(pad)) * size_t(w) + x + size_t(pad)] = rows[y][x] == '#';
    put_all(v);
}

int components(const std::vector<uint32_t> &v, int w, int h, uint32_t c)
{
    std::vector<int> seen(v.size(), 0);
    int n = 0;
    for (int i = 0; i < w * h; i++) {
        if (v[size_t(i)] != c || seen[size_t(i)])
            continue;
        n++;
        std::vector<int> stack{i};
        seen[size_t(i)] = 1;
        while (!stack.empty()) {
            int p = stack.back();
            stack.pop_back();
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    int x = p % w + dx, y = p / w + dy;
                    if (x < 0 || y < 0 || x >= w || y >= h)
                        continue;
                    size_t q = size_t(y) * size_t(w) + size_t(x);
                    if (v[q] == c && !seen[q]) {
                        seen[q] = 1;
                        stack.push_back(int(q));
                    }
                }
        }
    }
    return n;
}

TEST(Thin, TableFollowsTheConnectivityRule)
{
    uint8_t t[512];
    morph_thin_table_build(t);
    EXPECT_EQ(memcmp(t, morph_thin_table, 512), 0);
    // Neighbours named as mask bits.
    enum { TL = 256, T = 128, TR = 64, L = 32, P = 16, R = 8, BL = 4, B = 2, BR = 1 };
    struct {
        int mask, deletable;
    } cases[] = {{P, 0},          {P | T, 0},          {P | T | B, 0},      {P | T | TR, 1},  {P | T | L, 1},
                 {P | L | R, 0},  {P | T | TL | TR, 1}, {P | 0x1EF, 0},      {P | T | BR, 0},  {T | TR, 0},
                 {P | T | L | TL, 1}, {P | TL | BR, 0},   {P | R | TR | BR, 1}};
    for (auto c : cases)
        EXPECT_EQ(t[c.mask], c.deletable) << std::hex << c.mask;
    // Deletable means: removing P keeps one 8-connected group of neighbours that touches
    // P's 4-neighbourhood, and P has at least 2 neighbours.
    int ring[8] = {R, TR, T, TL, L, BL, B, BR};
    for (int m = 0; m < 512; m++) {
        int x[8], count = 0;
        for (int k = 0; k < 8; k++)
            count += x[k] = (m & ring[k]) != 0;
        int c8 = 0;
        for (int k = 0; k < 8; k += 2)
            c8 += !x[k] && (x[k + 1] || x[(k + 2) % 8]);
        EXPECT_EQ(t[m], (m & P) && c8 == 1 && count >= 2) << m;
    }
}

TEST(Thin, SmallBitmapsThinStablyAndKeepTheirComponents)
{
    const std::vector<std::vector<std::string>> pictures = {
        {"#####", "#####", "#####", "#####", "#####"},
        {"#"},
        {"#########"},
        {"#....", "#....", "#....", "#....", "#####"},
        {"###.....", "###.....", "###.....", "########", "########"},
        {"..##..", ".####.", "######", ".####.", "..##.."},
        {"###...###", "###...###", "#########", "###...###"},
    };
    for (size_t k = 0; k < pictures.size(); k++) {
        make_picture(pictures[k]);
        auto before = pixels();
        auto bytes = stored();
        int w = cur_doc.width, h = cur_doc.height;
        int64_t changed = morph_thin_run(1, 0);
        auto after = pixels();
        EXPECT_GT(std::count(after.begin(), after.end(), 1u), 0) << k;
        EXPECT_EQ(components(after, w, h, 1), components(before, w, h, 1)) << k;
        EXPECT_EQ(morph_thin_run(1, 0), 0) << k; // stable
        if (k == 1 || k == 2)
            EXPECT_EQ(changed, 0) << k; // a pixel and a line stay
        else
            EXPECT_GT(changed, 0) << k;
        // Two undo steps (the second changed nothing) restore the design byte for byte.
        undo_revert_step();
        undo_revert_step();
        EXPECT_EQ(stored(), bytes) << k;
    }
    // One pass of a thick square removes its outer layer only partly.
    make_picture({"#######", "#######", "#######", "#######", "#######", "#######", "#######"});
    EXPECT_GT(morph_thin_run(1, 1), 0);
    EXPECT_GT(morph_thin_run(1, 0), 0);
}

// With the repeat on the design wraps sideways: thinning it moved by whole columns gives
// the result moved the same way, also where the shape crosses the last column.
TEST(Thin, RepeatThinsEveryColumn)
{
    const std::vector<std::string> shape = {"#####..", "#####..", "#####..", "#######", "#######"};
    const int w = 10, h = 9;
    std::vector<uint32_t> first;
    for (int shift = 0; shift < w; shift++) {
        SCOPED_TRACE(shift);
        make_doc(w, h, 2);
        cur_doc.repeat_mode = 1;
        std::vector<uint32_t> v(size_t(w) * h, 0);
        for (size_t y = 0; y < shape.size(); y++)
            for (size_t x = 0; x < shape[y].size(); x++)
                v[(y + 2) * w + (x + size_t(shift)) % w] = shape[y][x] == '#';
        put_all(v);
        EXPECT_GT(morph_thin_run(1, 0), 0);
        auto got = pixels();
        std::vector<uint32_t> back(got.size());
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                back[size_t(y * w + x)] = got[size_t(y * w + (x + shift) % w)];
        if (shift == 0)
            first = back;
        EXPECT_EQ(back, first);
    }
    cur_doc.repeat_mode = 0;
}

// With the repeat on, whatever its brick or drop, a shape in the top rows thins as the same
// shape lower down: each row is thinned once a sub-pass, the top rows are not taken again
// through the repeat at the end.
TEST(Thin, RepeatThinsTheTopRowsOnce)
{
    const std::vector<std::string> shape = {"#######", "#######", "#####..", "#####..", "#######", "#######"};
    const int w = 12, h = 16;
    struct Repeat {
        const char *what;
        int mode, brick, drop;
    };
    for (const Repeat &r : {Repeat{"side by side", 1, 0, 0}, Repeat{"half drop", 1, 0, 8},
                            Repeat{"brick", 1, 6, 0}}) {
        std::vector<uint32_t> first;
        for (int top : {0, 5}) {
            SCOPED_TRACE(std::string(r.what) + " from row " + std::to_string(top));
            make_doc(w, h, 2);
            cur_doc.repeat_mode = uint8_t(r.mode);
            cur_doc.step_x = r.brick, cur_doc.step_y = r.drop;
            std::vector<uint32_t> v(size_t(w) * h, 0);
            for (size_t y = 0; y < shape.size(); y++)
                for (size_t x = 0; x < shape[y].size(); x++)
                    v[(y + size_t(top)) * w + x + 2] = shape[y][x] == '#';
            put_all(v);
            EXPECT_GT(morph_thin_run(1, 0), 0);
            auto got = pixels();
            std::vector<uint32_t> back(got.begin() + top * w, got.begin() + (top + 6) * w);
            if (top == 0)
                first = back;
            EXPECT_EQ(back, first);
            EXPECT_EQ(std::count(got.begin(), got.end(), 1u), std::count(back.begin(), back.end(), 1u));
        }
    }
    cur_doc.repeat_mode = 0;
    cur_doc.step_x = cur_doc.step_y = 0;
}

// ---- Matte ---------------------------------------------------------------------

TEST(Matte, MatchesReferenceAndUndoTakesItsColoursBack)
{
    std::mt19937 rng(5);
    for (int dist : {1, 2, 4}) {
        make_doc(30, 17, 4);
        for (int i = 0; i < 4; i++)
            cur_doc.palette[i] = PaletteEntry{0, uint8_t(60 * i), uint8_t(100 + 20 * i), uint8_t(200 - 40 * i)};
        std::vector<uint32_t> v(30 * 17);
        for (auto &x : v)
            x = rng() % 3 ? 0u : uint32_t(1 + rng() % 3);
        put_all(v);
        auto bytes = stored();
        std::vector<uint8_t> flags = {0, 1, 1, 0};
        ASSERT_EQ(morph_matte_run(0, flags, dist), 1);
        ASSERT_EQ(cur_doc.colours, 6); // matte colours of 1 and 2
        EXPECT_EQ(cur_doc.palette[4].r, (0 + 60) / 2);
        EXPECT_EQ(cur_doc.palette[5].g, (100 + 140) / 2);
        auto got = pixels();
        auto at = [&](int x, int y) {
            x = std::clamp(x, 0, 29);
            y = std::clamp(y, 0, 16);
            return v[size_t(y) * 30 + size_t(x)];
        };
        static const int dirs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
        for (int y = 0; y < 17; y++)
            for (int x = 0; x < 30; x++) {
                uint32_t expect = at(x, y);
                if (expect == 0)
                    for (auto &dv : dirs) {
                        bool ahead = false;
                        for (int k = 0; k <= dist + 1; k++)
                            ahead |= flags[at(x + k * dv[0], y + k * dv[1])] != 0;
                        if (!ahead)
                            continue;
                        int found = -1;
                        for (int k = 0; k <= dist + 1 && found < 0; k++) {
                            uint32_t c = at(x - k * dv[0], y - k * dv[1]);
                            if (flags[c])
                                found = c == 1 ? 4 : 5;
                        }
                        if (found >= 0) {
                            expect = uint32_t(found);
                            break;
                        }
                    }
                EXPECT_EQ(got[size_t(y) * 30 + size_t(x)], expect) << dist << ": " << x << "," << y;
            }
        undo_revert_step();
        EXPECT_EQ(stored(), bytes);
        EXPECT_EQ(cur_doc.colours, 4); // the matte colours go with the step
    }
    // Nothing flagged or no distance: nothing happens.
    EXPECT_EQ(morph_matte_run(0, {0, 0, 0, 0}, 2), 0);
    EXPECT_EQ(morph_matte_run(0, {0, 1, 0, 0}, 0), 0);
}

// ---- Trapping --------------------------------------------------------------------

TEST(Trap, DistanceAndHalfWidthTables)
{
    std::vector<uint16_t> t(256 * 256);
    trap_distance_table(1, t.data());
    EXPECT_EQ(t[2 * 256 + 2], 3);
    EXPECT_EQ(t[1 * 256 + 2], 2);
    EXPECT_EQ(t[3 * 256 + 4], 5);
    EXPECT_EQ(t[255 * 256 + 255], 361);
    trap_distance_table(0, t.data());
    EXPECT_EQ(t[2 * 256 + 2], 2);
    EXPECT_EQ(t[7 * 256 + 3], 7);
    for (int r : {1, 2, 38, 39, 125}) {
        std::vector<int> sq(size_t(2 * r + 1)), ci(size_t(2 * r + 1));
        trap_half_widths(0, r, sq.data());
        trap_half_widths(1, r, ci.data());
        for (int j = 0; j <= 2 * r; j++) {
            EXPECT_EQ(sq[size_t(j)], r);
            EXPECT_EQ(ci[size_t(j)], ci[size_t(2 * r - j)]) << r << " " << j; // symmetric
            EXPECT_LE(ci[size_t(j)], r + 1);
            // Widening towards the centre row.
            if (j > 0 && j <= r) {
                EXPECT_GE(ci[size_t(j)], ci[size_t(j - 1)]) << r << " " << j;
            }
        }
        if (r == 1) {
            EXPECT_EQ(ci, std::vector<int>({1, 1, 1}));
        } else {
            EXPECT_EQ(ci[size_t(r)], r);
        }
        if (r > 38) {
            EXPECT_EQ(ci[0], 1); // the first row gets its extra pixel
        }
    }
}

// Red (1) into blue (2) by width 2 from a red block in a blue field; the expected
// spread: blue pixels within the shape's distance of an original red pixel.
void check_block_spread(int circular, int variant)
{
    make_doc(24, 22, 4, 0, variant);
    std::vector<uint32_t> v(24 * 22, 2);
    for (int y = 6; y < 14; y++)
        for (int x = 7; x < 15; x++)
            v[size_t(y) * 24 + size_t(x)] = 1;
    for (int x = 0; x < 24; x++)
        v[20 * 24 + size_t(x)] = 3; // a third colour nothing spreads into
    std::mt19937 rng(3);
    uint32_t marker = variant ? seg_format_current->marker_bit : 0;
    std::vector<uint32_t> marked = v;
    for (auto &x : marked)
        if (marker && rng() % 4 == 0)
            x |= marker;
    put_all(marked);
    auto bytes = stored();
    trap_matrix_reset();
    trap_settings = TrapSettings{};
    trap_settings.circular = circular;
    trap_matrix.cell[1][2].width = 2;
    ASSERT_EQ(morph_trap_run(4), 0);
    auto got = pixels();
    for (int y = 0; y < 22; y++)
        for (int x = 0; x < 24; x++) {
            uint32_t c = v[size_t(y) * 24 + size_t(x)], expect = c;
            // Tinted marks protect their pixels outside paint mode 12.
            bool guarded = variant == 2 && (marked[size_t(y) * 24 + size_t(x)] & marker);
            if (c == 2 && !guarded) {
                int best = 1000;
                for (int yy = 6; yy < 14; yy++)
                    for (int xx = 7; xx < 15; xx++) {
                        int dx = std::abs(xx - x), dy = std::abs(yy - y);
                        int dd = circular ? int(std::sqrt(double(dx * dx + dy * dy)) + 0.5) : std::max(dx, dy);
                        best = std::min(best, dd);
                    }
                if (best <= 2)
                    expect = 1;
            }
            uint32_t g = got[size_t(y) * 24 + size_t(x)];
            EXPECT_EQ(g & ~marker, expect) << circular << " " << x << "," << y;
            EXPECT_EQ(g & marker, marked[size_t(y) * 24 + size_t(x)] & marker); // user marks survive
        }
    // Square reaches the corner's diagonal (2, 2); the circle does not.
    if (!(marked[size_t(4) * 24 + 5] & marker)) {
        EXPECT_EQ(got[size_t(4) * 24 + 5] & ~marker, circular ? 2u : 1u);
    }
    undo_revert_step();
    EXPECT_EQ(stored(), bytes);
}

TEST(Trap, BlockSpreadsByShapeWithoutSecondHandSpreading)
{
    for (int variant : {0, 2}) {
        check_block_spread(1, variant);
        check_block_spread(0, variant);
    }
}

TEST(Trap, KnockoutWhitensOnlyWhereTheReceiverSpreadsNothing)
{
    make_doc(16, 8, 3);
    cur_doc.palette[0] = PaletteEntry{0, 255, 0, 0};
    cur_doc.palette[1] = PaletteEntry{0, 0, 0, 255};
    cur_doc.palette[2] = PaletteEntry{0, 0, 255, 0};
    std::vector<uint32_t> v(16 * 8);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++)
            v[size_t(y) * 16 + size_t(x)] = x < 6 ? 0 : x < 11 ? 1 : 2;
    put_all(v);
    trap_matrix_reset();
    trap_settings = TrapSettings{};
    trap_settings.knockout = 1;
    trap_matrix.cell[0][1].width = 1; // red into blue
    trap_matrix.cell[1][2].width = 1; // blue into green: blue's row has a width
    trap_matrix.cell[0][2].width = 1;
    ASSERT_EQ(morph_trap_run(3), 0);
    ASSERT_EQ(cur_doc.colours, 4);
    auto got = pixels();
    for (int y = 0; y < 8; y++) {
        EXPECT_EQ(got[size_t(y) * 16 + 6], 1u);  // blue spreads itself: stays
        EXPECT_EQ(got[size_t(y) * 16 + 11], 3u); // green spreads nothing: white
        EXPECT_EQ(got[size_t(y) * 16 + 12], 2u);
    }
    // More colours than the matrix holds are refused.
    EXPECT_EQ(morph_trap_run(49), -1);
}

} // namespace

namespace {

// Layer 1 (6 tones) in a block, layer 2 everywhere else; layer 1 spreads into layer 2 by 3.
// With at_capacity the palette is filled up to the index width's capacity with combinations
// of a layer 3 that no pixel uses, so that the spread's first new combination widens the
// index. The tones of layer 2 per pixel go to *tone2.
std::vector<uint8_t> layered_spread(int amount, std::vector<uint32_t> *codes, int variant = 0,
                                    bool at_capacity = false, std::vector<uint8_t> *tone2 = nullptr)
{
    std::mt19937 rng(2);
    make_layered(rng, 4, 24, 20, 8, variant);
    layer_set_tone_count(1, 6);
    layer_set_tone_count(2, 4);
    layer_set_tone_count(3, 8);
    uint8_t block[LAYER_MAX] = {}, field[LAYER_MAX] = {};
    block[1] = 5;
    field[2] = 3;
    int b = layer_find_or_add_combo(block), f = layer_find_or_add_combo(field);
    for (int k = 0; at_capacity && uint32_t(cur_doc.colours) < seg_format_current->max_colors; k++) {
        uint8_t unused[LAYER_MAX] = {0, uint8_t(k % 6), uint8_t(k / 6 % 4), uint8_t(1 + k / 24)};
        if (layer_find_or_add_combo(unused) < 0) {
            ADD_FAILURE() << "the palette is full";
            break;
        }
    }
    const int bits = cur_doc.index_bits;
    std::vector<uint32_t> v(24 * 20, uint32_t(f));
    for (int y = 8; y < 12; y++)
        for (int x = 8; x < 16; x++)
            v[size_t(y) * 24 + size_t(x)] = uint32_t(b);
    put_all(v);
    memset(cur_doc.selection->selection, 0, size_t(cur_doc.colours));
    auto bytes = stored();
    const std::vector<uint32_t> before = pixels();
    trap_matrix_reset();
    trap_settings = TrapSettings{};
    trap_settings.amount = amount;
    trap_matrix.cell[1][2].width = 3;
    sys_srandom(9);
    EXPECT_EQ(morph_trap_run(3), 0);
    *codes = pixels();
    if (at_capacity) {
        EXPECT_EQ(cur_doc.index_bits, bits + 1);
    }
    std::vector<uint8_t> tone1;
    for (uint32_t c : *codes) {
        tone1.push_back(row_of(int(c & seg_format_current->index_mask))[1]);
        if (tone2)
            tone2->push_back(row_of(int(c & seg_format_current->index_mask))[2]);
    }
    undo_revert_step();
    // The rows of a widened index are stored wider: the same pixels in other bytes.
    if (at_capacity)
        EXPECT_EQ(pixels(), before);
    else
        EXPECT_EQ(stored(), bytes);
    return tone1;
}

int distance_to_block(int x, int y)
{
    int best = 1000;
    for (int yy = 8; yy < 12; yy++)
        for (int xx = 8; xx < 16; xx++)
            best = std::min(best, int(std::sqrt(double((xx - x) * (xx - x) + (yy - y) * (yy - y))) + 0.5));
    return best;
}

} // namespace

// A spread that widens the index reads the new combinations at their width, with the
// marker bit in use or not.
TEST(Trap, LayeredSpreadWideningTheIndexIsTheSameWithMarkers)
{
    for (int amount : {0, 2}) {
        SCOPED_TRACE(amount);
        std::vector<uint32_t> codes[2];
        std::vector<uint8_t> tone2[2];
        auto plain = layered_spread(amount, &codes[0], 0, true, &tone2[0]);
        auto marked = layered_spread(amount, &codes[1], 2, true, &tone2[1]);
        int spread = 0;
        for (size_t i = 0; i < plain.size(); i++)
            spread += plain[i] != 0 && tone2[0][i] != 0;
        EXPECT_GT(spread, 40);
        EXPECT_EQ(plain, marked);
        EXPECT_EQ(tone2[0], tone2[1]);
    }
}

TEST(Trap, LayeredSpreadFullToneAndFading)
{
    std::vector<uint32_t> codes;
    auto full = layered_spread(4, &codes);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 24; x++) {
            int d = distance_to_block(x, y);
            int t = full[size_t(y) * 24 + size_t(x)];
            EXPECT_EQ(t, d <= 3 ? 5 : 0) << x << "," << y;
            if (d > 0) {
                EXPECT_EQ(row_of(int(codes[size_t(y) * 24 + size_t(x)]))[2], 3); // layer 2 kept
            }
        }
    auto faded = layered_spread(0, &codes);
    for (int x = 16; x < 24; x++) {
        int t = faded[size_t(9) * 24 + size_t(x)], d = x - 15;
        if (d < 3) {
            EXPECT_LT(t, 5) << x; // fades with the distance
        } else if (d == 3) {
            EXPECT_LE(t, 1) << x; // about nothing at distance r
        } else {
            EXPECT_EQ(t, 0) << x;
        }
        if (d > 1 && d <= 3) {
            EXPECT_LE(t, faded[size_t(9) * 24 + size_t(x - 1)]);
        }
    }
}
