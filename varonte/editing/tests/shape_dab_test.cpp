// The hard-brush dab line of the shape sink with the stamps recorded: the error walk,
// the size interpolation, and the dash phase across the corners of one shape.
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/document/undo.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/modes.h"
#include "varonte/editing/shape.h"
#include "varonte/editing/shape_tools.h"
#include <array>
#include <gtest/gtest.h>

using Stamp = std::array<int, 3>;
static std::vector<Stamp> stamps;
void shape_dab_stamp(int x, int y, int size) { stamps.push_back({x, y, size}); }

static const uint8_t dash_bytes[3] = {1, 1, 0};
const uint8_t *brush_dash_mask(int *length)
{
    *length = 3;
    return dash_bytes;
}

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
    std::vector<Stamp> want;
    for (size_t k = 0; k < all.size(); k++)
        if (dash_bytes[k % 3])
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

} // namespace
