// Repeat definition: lattice arithmetic, steps and the two folds on known designs.
#include "doc_fixture.h"
#include "observe.h"
#include "varonte/document/repeat.h"
#include "varonte/document/undo.h"
#include "varonte/editing/stroke_point.h"

namespace {

struct Lattice {
    int a, b, m, n;
    int result, g, i, j, w, h, s;
};

TEST(RepeatLattice, SolvesTable)
{
    const Lattice cases[] = {
        {100, 50, 30, 100, REPEAT_OK, 50, 0, 1, 170, 50, 70},
        // A horizontal vector (b = 0): the gcd is the other side, the tile the plain brick.
        {300, 0, -100, 200, REPEAT_OK, 200, 1, 0, 300, 200, 100},
        // A horizontal second vector (n = 0).
        {100, 200, 300, 0, REPEAT_OK, 200, 0, 1, -300, 200, -100},
        // Negative components.
        {-100, 50, 30, -100, REPEAT_OK, 50, 0, 1, 170, 50, 100},
        // Zero area: collinear, equal and null vectors are refused, never divided by.
        {100, 50, 200, 100, REPEAT_DEGENERATE, 0, 0, 0, 0, 0, 0},
        {0, 0, 30, 100, REPEAT_DEGENERATE, 0, 0, 0, 0, 0, 0},
        {100, 0, 300, 0, REPEAT_DEGENERATE, 0, 0, 0, 0, 0, 0},
    };
    for (const Lattice &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "," << c.b << " " << c.m << "," << c.n);
        int w = -7, h = -7, s = -7, g = -7, i = -7, j = -7;
        ASSERT_EQ(repeat_lattice_solve(c.a, c.b, c.m, c.n, &w, &h, &s, &g, &i, &j), c.result);
        if (c.result != REPEAT_OK) {
            EXPECT_EQ(w, -7); // outputs untouched
            continue;
        }
        EXPECT_EQ(g, c.g);
        EXPECT_EQ(i, c.i);
        EXPECT_EQ(j, c.j);
        EXPECT_EQ(c.n * i + c.b * j, g);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(s, c.s);
    }
}

StrokePoint pt(int x, int y) { return StrokePoint{x, y, 0, 0}; }

TEST(RepeatPoints, RectanglesBricksAndDegenerateInput)
{
    struct Case {
        StrokePoint p[3];
        int result, w, h, s;
    };
    const Case cases[] = {
        // Axis-aligned rectangles in any picking order: no step.
        {{pt(0, 200), pt(0, 0), pt(300, 0)}, REPEAT_OK, 300, 200, 0},
        {{pt(300, 0), pt(300, 200), pt(0, 200)}, REPEAT_OK, 300, 200, 0},
        {{pt(50, 10), pt(250, 10), pt(250, 110)}, REPEAT_OK, 200, 100, 0},
        // A brick: the row below is shifted right by 100.
        {{pt(100, 200), pt(0, 0), pt(300, 0)}, REPEAT_OK, 300, 200, 100},
        // Collinear, two equal points, all equal: refused.
        {{pt(0, 0), pt(100, 50), pt(200, 100)}, REPEAT_DEGENERATE, 0, 0, 0},
        {{pt(10, 10), pt(10, 10), pt(200, 100)}, REPEAT_DEGENERATE, 0, 0, 0},
        {{pt(5, 5), pt(5, 5), pt(5, 5)}, REPEAT_DEGENERATE, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.p[0].x << "," << c.p[0].y << " " << c.p[1].x << "," << c.p[1].y << " "
                                        << c.p[2].x << "," << c.p[2].y);
        int w = 0, h = 0, s = 0;
        ASSERT_EQ(repeat_from_points(c.p, &w, &h, &s), c.result);
        if (c.result == REPEAT_OK) {
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
            EXPECT_EQ(s, c.s);
            EXPECT_GE(s, 0);
            EXPECT_LT(s, w);
        }
    }
    // A tile that stays wider than the limit at every offset ends with a refusal.
    int w = 0, h = 0, s = 0;
    EXPECT_EQ(repeat_best_rectangle(0, 10, 100000, 0, 0, 7, &w, &h, &s), REPEAT_TOO_WIDE);
    // A lattice whose exact tile is too wide takes nearby offsets with a narrower one.
    ASSERT_EQ(repeat_best_rectangle(0, 1000, 997, 13, 11, 991, &w, &h, &s), REPEAT_OK);
    EXPECT_LE(w, REPEAT_MAX_TILE);
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    EXPECT_LT(s, w);
    EXPECT_EQ(repeat_outline[0], repeat_outline[8]);
    EXPECT_EQ(repeat_outline[1], repeat_outline[9]);
}

TEST(RepeatSteps, ItemsFractionsAndAreas)
{
    EXPECT_EQ(repeat_step_item(1000, 1), 500); // "1/2"
    EXPECT_EQ(repeat_step_item(1000, 0), 0);   // "1/1"
    EXPECT_EQ(repeat_step_item(1000, 2), 333);
    EXPECT_EQ(repeat_step_item(0, 1), 0);
    struct Typed {
        const char *text;
        int size, result, step;
    };
    const Typed typed[] = {
        {"/3", 900, 0, 300}, {" /4 ", 900, 0, 225}, {"/-3", 900, 0, 600}, {"/1", 900, 0, 0},
        {"/0", 900, -1, 0},  {"/x", 900, -1, 0},    {"300", 900, -1, 0},  {"/3", 0, -1, 0},
    };
    for (const Typed &t : typed) {
        int step = 0;
        EXPECT_EQ(repeat_step_fraction(t.text, t.size, &step), t.result) << t.text;
        EXPECT_EQ(step, t.step) << t.text;
    }
    EXPECT_EQ(repeat_step_normalise(-100, 900), 800);
    EXPECT_EQ(repeat_step_normalise(1900, 900), 100);
    EXPECT_EQ(repeat_step_normalise(5, 0), 0);

    make_doc(1000, 400, 4);
    Document &d = cur_doc;
    repeat_set_step_x(-250);
    EXPECT_EQ(d.step_x, 750);
    EXPECT_EQ(d.step_y, 0);
    repeat_set_step_y(500);
    EXPECT_EQ(d.step_x, 0);
    EXPECT_EQ(d.step_y, 100);
    repeat_set_area(0, 0);
    EXPECT_EQ(d.repeat_width, 1000);
    EXPECT_EQ(d.repeat_height, 400);
    repeat_set_area(3000, 200); // never smaller than the image
    EXPECT_EQ(d.repeat_width, 3000);
    EXPECT_EQ(d.repeat_height, 400);
}

// Tile value of column c, row i: never 0 (the empty index).
uint32_t tile_value(int c, int i) { return uint32_t((c * 7 + i * 13) % 199 + 1); }

// A design that is the brick repeat of the tile (300 x 200, each band of rows shifted
// right by `step` against the one above).
void make_brick_design(int width, int height, int step)
{
    make_doc(width, height, 200);
    std::vector<uint32_t> row(static_cast<size_t>(width));
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            int c = int(((x - int64_t(step) * (y / 200)) % 300 + 300) % 300);
            row[size_t(x)] = tile_value(c, y % 200);
        }
        line_put(row.data(), y, 0, width);
    }
}

void expect_tile(int step_x)
{
    const Document &d = cur_doc;
    ASSERT_EQ(d.width, 300);
    ASSERT_EQ(d.height, 200);
    EXPECT_EQ(d.step_x, step_x);
    EXPECT_EQ(d.step_y, 0);
    EXPECT_EQ(d.repeat_mode, REPEAT_VIEW);
    int bad = 0;
    for (int i = 0; i < 200; i++)
        for (int c = 0; c < 300; c++)
            bad += seg_get_pixel(&d, i, c) != tile_value(c, i);
    EXPECT_EQ(bad, 0);
}

class RepeatFold : public ::testing::Test {
  protected:
    void SetUp() override
    {
        observe::reset();
        undo_clear_all();
    }
};

// Rows 200..399 of the image are the tile shifted by the step: folding with that step
// gives the tile back, and it is one document undo step.
TEST_F(RepeatFold, RectangleWithBrickStepGivesTheTileBack)
{
    make_brick_design(900, 600, 100);
    int before = undo_counts[UNDO_STACK];
    ASSERT_EQ(repeat_fold_image(300, 200, 100, 0, 900, 600), 0);
    expect_tile(100);
    EXPECT_EQ(cur_doc.repeat_width, 900);
    EXPECT_EQ(cur_doc.repeat_height, 600);
    EXPECT_TRUE(observe::boxes.empty());
    ASSERT_EQ(undo_counts[UNDO_STACK], before + 1);
    EXPECT_EQ(undo_stacks[UNDO_STACK][undo_counts[UNDO_STACK] - 1].kind, uint32_t(UNDO_DOCUMENT));
    undo_revert_step();
    EXPECT_EQ(cur_doc.width, 900);
    EXPECT_EQ(cur_doc.height, 600);
    EXPECT_EQ(seg_get_pixel(&cur_doc, 250, 30), tile_value(230, 50));
}

// Every placement writes over the ones before it, except empty pixels and over
// protected colours; a grey design keeps the darker of the two.
TEST_F(RepeatFold, CombiningRules)
{
    for (int protect = 0; protect < 2; protect++) {
        SCOPED_TRACE(protect);
        make_doc(600, 200, 8);
        Document &d = cur_doc;
        uint32_t a = 5, b = 6;
        line_put(&a, 10, 10, 1);  // first placement
        line_put(&b, 10, 310, 1); // later placement, same tile pixel
        if (protect) {
            ASSERT_NE(d.selection->selection, nullptr);
            d.selection->selection[5] = 1;
        }
        ASSERT_EQ(repeat_fold_image(300, 200, 0, 0, 600, 200), 0);
        EXPECT_EQ(seg_get_pixel(&d, 10, 10), protect ? 5u : 6u);
        EXPECT_EQ(seg_get_pixel(&d, 11, 10), 0u); // empty everywhere else
    }

    make_doc(600, 200, 256);
    Document &d = cur_doc;
    for (int i = 0; i < 256; i++)
        d.palette[i] = PaletteEntry{0, uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i)};
    d.image_mode = MODE_GREY;
    uint32_t dark = 50, light = 30;
    line_put(&dark, 10, 10, 1);
    line_put(&light, 10, 310, 1);
    ASSERT_EQ(repeat_fold_image(300, 200, 0, 0, 600, 200), 0);
    EXPECT_EQ(seg_get_pixel(&d, 10, 10), 50u);
}

// The three-point fold of a brick design picked along its lattice gives the tile back.
TEST_F(RepeatFold, ThreePointsGiveTheBrickTile)
{
    make_brick_design(700, 500, 100);
    StrokePoint p[3] = {pt(100, 200), pt(0, 0), pt(300, 0)};
    int w, h, s;
    ASSERT_EQ(repeat_from_points(p, &w, &h, &s), REPEAT_OK);
    ASSERT_EQ(repeat_build_drop_tile(h, w, s, 1000, 1000), 0);
    expect_tile(100);
    EXPECT_EQ(cur_doc.repeat_width, 1000);
}

TEST_F(RepeatFold, RefusesBadTilesAndKeepsTheDesign)
{
    make_brick_design(600, 400, 0);
    observe::have_window = true;
    EXPECT_NE(repeat_fold_image(0, 200, 0, 0, 0, 0), 0);
    EXPECT_NE(repeat_fold_image(300, -1, 0, 0, 0, 0), 0);
    EXPECT_NE(repeat_build_drop_tile(0, 300, 0, 0, 0), 0);
    EXPECT_EQ(observe::boxes.size(), 3u);
    EXPECT_EQ(cur_doc.width, 600);
    EXPECT_EQ(cur_doc.height, 400);
    // Out-of-range steps are brought into the tile.
    ASSERT_EQ(repeat_fold_image(300, 200, -200, 0, 0, 0), 0);
    EXPECT_EQ(cur_doc.step_x, 100);
}

} // namespace
