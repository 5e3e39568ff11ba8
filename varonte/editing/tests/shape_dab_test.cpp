// The hard-brush dab line of the shape sink with the stamps recorded: the error walk,
// the size interpolation, and the dash phase across the corners of one shape.
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/document/undo.h"
#include "varonte/editing/brush_panel.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/shape.h"
#include "varonte/editing/shape_tools.h"
#include "varonte/shell/app.h"
#include <array>
#include <gtest/gtest.h>

using Stamp = std::array<int, 3>;
static std::vector<Stamp> stamps;
void shape_dab_stamp(int x, int y, int size) { stamps.push_back({x, y, size}); }


namespace {

std::vector<Stamp> line(int x0, int y0, int s0, int x1, int y1, int s1)
{
    stamps.clear();
    shape_dab_line(x0, y0, s0, x1, y1, s1);
    return stamps;
}

TEST(ShapeDab, ErrorWalkAndSizes)
{
    brush_settings_defaults(&brush_settings);
    // Nine columns: the first point and eight moves, the size growing from 2 to 10.
    auto s = line(0, 0, 2, 8, 0, 10);
    ASSERT_EQ(s.size(), 9u);
    const int sizes[9] = {2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (int k = 0; k < 9; k++) {
        EXPECT_EQ(s[size_t(k)][0], k);
        EXPECT_EQ(s[size_t(k)][1], 0);
        EXPECT_EQ(s[size_t(k)][2], sizes[k]) << k;
    }
    // A steep line ends on its end point after one stamp per row.
    s = line(10, 10, 5, 7, 17, 5);
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(s.back(), (Stamp{7, 17, 5}));
    for (size_t k = 1; k < s.size(); k++)
        EXPECT_EQ(s[k][1], s[k - 1][1] + 1);
    EXPECT_EQ(line(3, 3, 4, 3, 3, 4).size(), 1u);
}

TEST(ShapeDab, DashPhaseRunsAcrossCornersAndRestartsPerShape)
{
    make_doc(100, 100, 16);
    undo_reset();
    brush_settings_defaults(&brush_settings);
    brush_settings.hardness = 0;
    paint_command = SHAPE_POLYGON_CMD;
    paint_mode_apply(0);
    StrokePoint tri[3] = {{10, 10, 3, 0}, {40, 10, 3, 0}, {20, 30, 3, 0}};
    // The stamp opportunities of the three edges, without dashes.
    std::vector<Stamp> all;
    for (int i = 0; i < 3; i++) {
        auto e = line(tri[i].x, tri[i].y, 3, tri[(i + 1) % 3].x, tri[(i + 1) % 3].y, 3);
        all.insert(all.end(), e.begin(), e.end());
    }
    // Dashes of two steps on, one off.
    const uint16_t pattern[2] = {2, 1};
    ASSERT_EQ(brush_dash_build(pattern, 2), 3);
    int len = 0;
    const uint8_t *dash = brush_dash_mask(&len);
    std::vector<Stamp> want;
    for (size_t k = 0; k < all.size(); k++)
        if (dash[k % 3])
            want.push_back(all[k]);
    brush_settings.dash_on = 1;
    for (int shape = 0; shape < 2; shape++) {
        stamps.clear();
        shape_stroke_polyline(tri, 3, SHAPE_CLOSED);
        EXPECT_EQ(stamps, want) << shape;
    }
    // Exactly two points with the closed flag: one edge, no closing one.
    brush_settings.dash_on = 0;
    stamps.clear();
    shape_stroke_polyline(tri, 2, SHAPE_CLOSED);
    EXPECT_EQ(stamps.size(), 31u);
}


void hard_brush_design(int w, int h)
{
    make_doc(w, h, 16);
    undo_reset();
    brush_settings_defaults(&brush_settings);
    brush_settings.hardness = 0;
    paint_command = SHAPE_LINE_CMD;
    paint_mode_apply(0);
    stamps.clear();
}

TEST(ShapeRoutines, LineUntilColourChange)
{
    hard_brush_design(30, 10);
    std::vector<uint32_t> row(30, 1);
    row[20] = 2;
    line_put(row.data(), 5, 0, 30);
    std::fill(row.begin(), row.end(), 1u);
    line_put(row.data(), 7, 0, 30);
    ui_set_current_colour(3);
    // To the pixel before the other colour; both ways from the next pixel back.
    shape_line_until_change(5, 5, 1, 0, 0);
    ASSERT_FALSE(stamps.empty());
    EXPECT_EQ(stamps.front(), (Stamp{5, 5, 1}));
    EXPECT_EQ(stamps.back(), (Stamp{19, 5, 1}));
    stamps.clear();
    shape_line_until_change(5, 5, 1, 0, 1);
    EXPECT_EQ(stamps.back(), (Stamp{0, 5, 1}));
    // A pixel already in the drawing colour draws nothing.
    ui_set_current_colour(1);
    stamps.clear();
    shape_line_until_change(5, 5, 1, 0, 1);
    EXPECT_TRUE(stamps.empty());

    // With the repeat the walk wraps once and stops, though the stroke (recorded only,
    // like one of a protected colour) leaves the pixels as they were.
    ui_set_current_colour(3);
    cur_doc.repeat_mode = 1;
    stamps.clear();
    shape_line_until_change(10, 7, 1, 0, 0);
    ASSERT_FALSE(stamps.empty());
    EXPECT_EQ(stamps.front(), (Stamp{10, 7, 1}));
    EXPECT_EQ(stamps.back(), (Stamp{9, 7, 1}));
    EXPECT_EQ(stamps.size(), 30u);
    // A diagonal through a brick repeat over a design of one colour ends as well.
    for (int r = 0; r < 10; r++)
        line_put(row.data(), r, 0, 30);
    cur_doc.step_x = 7;
    stamps.clear();
    shape_line_until_change(3, 3, 1, 1, 1);
    EXPECT_FALSE(stamps.empty());
    EXPECT_LE(stamps.size(), size_t(2 * 30 * 10 + 4));
    cur_doc.repeat_mode = 0;
    cur_doc.step_x = 0;
}

TEST(ShapeRoutines, CircleThroughThreePointsAndArcBounds)
{
    struct Case {
        int x1, y1, x2, y2, x3, y3;
        int result, cx, cy;
    };
    const Case cases[] = {
        {0, 0, 5, 5, 10, 10, 1, 0, 0},       // collinear
        {0, 4, 5, 4, 10, 4, 1, 0, 0},        // one row
        {3, 0, 3, 9, 3, 20, 1, 0, 0},        // one column
        {0, 0, 10, 1, 20, 0, 0, 10, -49},    // a flat arc
        {60, 40, 50, 50, 40, 40, 0, 50, 40}, // around (50, 40)
        {60, 40, 50, 30, 50, 50, 0, 50, 40}, // a zero difference becomes 1e-6
    };
    for (const Case &c : cases) {
        int x = c.x2, y = c.y2;
        EXPECT_EQ(geom_circle_centre3(c.x1, c.y1, &x, &y, c.x3, c.y3), c.result) << c.x1 << "," << c.y1;
        if (c.result == 0) {
            EXPECT_EQ(x, c.cx) << c.x1 << "," << c.y1;
            EXPECT_EQ(y, c.cy) << c.x1 << "," << c.y1;
        }
    }
    hard_brush_design(200, 200);
    for (int r : {0, 50001}) {
        StrokePoint p[3] = {{100, 100, 3, 0}, {100 + r, 100, 3, 0}, {100, 100 + r, 3, 0}};
        shape_arc_centre(p, 3, 0);
        EXPECT_TRUE(stamps.empty()) << r;
    }
    // A quarter arc: from the sample nearest the third point to the one nearest the second.
    shape_arc_submode = 158;
    StrokePoint p[3] = {{100, 100, 3, 0}, {140, 100, 3, 0}, {100, 140, 3, 0}};
    shape_arc_centre(p, 3, 0);
    ASSERT_FALSE(stamps.empty());
    EXPECT_NEAR(stamps.front()[0], 100, 2);
    EXPECT_NEAR(stamps.front()[1], 140, 2);
    EXPECT_NEAR(stamps.back()[0], 140, 2);
    EXPECT_NEAR(stamps.back()[1], 100, 2);
    for (auto &s : stamps)
        EXPECT_GE(s[1], 98); // the lower quarter only
}

} // namespace
