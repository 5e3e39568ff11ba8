// Region outline tracing on small designs: single pixels, corner points, the grey
// and CMY tolerance, the candidate order, and the walk through the repeat edges.
#include "varonte/document/tests/doc_fixture.h"
#include "varonte/editing/trace.h"
#include <gtest/gtest.h>
#include <memory>

namespace {

// A w x h design of colour 0 with the rectangles of colour c given as x0, y0, x1, y1.
void design(int w, int h, std::initializer_list<std::array<int, 5>> rects, int mode = MODE_INDEXED)
{
    make_doc(w, h, 256);
    cur_doc.image_mode = uint8_t(mode);
    std::vector<uint32_t> row(size_t(w), 0);
    for (int y = 0; y < h; y++) {
        std::fill(row.begin(), row.end(), 0u);
        for (auto &r : rects)
            if (y >= r[1] && y <= r[3])
                for (int x = r[0]; x <= r[2]; x++)
                    row[size_t(x)] = uint32_t(r[4]);
        line_put(row.data(), y, 0, w);
    }
}

std::vector<std::pair<int, int>> trace_from(int x, int y, uint32_t target)
{
    trace_set_start(x, y, target);
    std::vector<std::pair<int, int>> out;
    if (!trace_outline())
        return out;
    int n = 0;
    std::unique_ptr<StrokePoint[]> p(trace_to_polygon(&n));
    for (int i = 0; i < n; i++)
        out.push_back({p[i].x, p[i].y});
    return out;
}

using Points = std::vector<std::pair<int, int>>;

TEST(Trace, IsolatedPixelAndRectangleCorners)
{
    design(10, 8, {{4, 4, 4, 4, 3}});
    EXPECT_EQ(trace_from(4, 4, 3), (Points{{4, 4}}));

    design(10, 8, {{2, 2, 6, 4, 3}});
    // The walk starts at the leftmost pixel of the clicked run and runs down the left
    // side first; every corner gives its point and the step after it.
    EXPECT_EQ(trace_from(4, 3, 3), (Points{{2, 4}, {3, 4}, {6, 4}, {6, 3}, {6, 2}, {5, 2}, {2, 2}, {2, 3}, {2, 3}}));
    EXPECT_EQ(trace_closed(), 1);
    int x, y;
    trace_start(&x, &y);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 3);
}

TEST(Trace, CandidateOrder)
{
    // With every neighbour matching, the first candidate is p + (p mod 2) + 1.
    design(5, 5, {{0, 0, 4, 4, 1}});
    trace_set_start(2, 2, 1);
    const int first[8] = {1, 3, 3, 5, 5, 7, 7, 1}; // 7 + 1 + 1 - 8
    for (int p = 0; p < 8; p++) {
        int nx, ny;
        EXPECT_EQ(trace_next_dir(2, 2, p, &nx, &ny), first[p]) << p;
    }
    // Only the left neighbour: found last from p = 0 (candidates 1, 0, 7, ..., 4 is the sixth).
    design(5, 5, {{1, 2, 2, 2, 1}});
    trace_set_start(2, 2, 1);
    int nx, ny;
    EXPECT_EQ(trace_next_dir(2, 2, 0, &nx, &ny), 4);
    EXPECT_EQ(nx, 1);
    EXPECT_EQ(ny, 2);
    EXPECT_EQ(trace_next_dir(1, 0, 0, &nx, &ny), 8);
}

TEST(Trace, GreyAndColourTolerance)
{
    design(8, 1, {{0, 0, 0, 0, 20}, {1, 0, 1, 0, 21}, {2, 0, 2, 0, 79}, {3, 0, 3, 0, 80}}, MODE_GREY);
    trace_set_start(0, 0, 40);
    const int want[4] = {0, 1, 1, 0}; // strictly between half and twice
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(trace_pixel_match(x, 0), want[x]) << x;
    trace_set_start(4, 0, 0);
    EXPECT_EQ(trace_pixel_match(4, 0), 1); // grey 0 matches itself
    EXPECT_EQ(trace_pixel_match(-1, 0), 0);

    design(4, 1, {{1, 0, 1, 0, 1}, {2, 0, 2, 0, 2}}, MODE_CMY);
    cur_doc.palette[0] = {0, 100, 100, 100};
    cur_doc.palette[1] = {0, 163, 103, 101}; // 63^2 + 3^2 + 1^2 = 3979
    cur_doc.palette[2] = {0, 163, 105, 103}; // 3969 + 25 + 9 = 4003
    trace_set_start(0, 0, 0);
    EXPECT_EQ(trace_pixel_match(1, 0), 1);
    EXPECT_EQ(trace_pixel_match(2, 0), 0);
}

TEST(Trace, RepeatWrapAndFullWidthBand)
{
    // A band touching both side edges is one region through the repeat.
    design(20, 10, {{0, 3, 4, 5, 2}, {17, 3, 19, 5, 2}});
    cur_doc.repeat_mode = 1;
    auto p = trace_from(1, 4, 2);
    ASSERT_FALSE(p.empty());
    int lo = INT32_MAX, hi = INT32_MIN;
    for (auto [x, y] : p) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    EXPECT_EQ(lo, -3);
    EXPECT_EQ(hi, 4);

    // A band over the whole width has no leftmost pixel: its lower edge is walked, once
    // through the repeat, as an open line.
    design(20, 10, {{0, 3, 19, 5, 2}});
    cur_doc.repeat_mode = 1;
    p = trace_from(7, 4, 2);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].second, 5);
    EXPECT_EQ(p[1], (std::pair{p[0].first + 20, 5}));
    EXPECT_EQ(trace_closed(), 0);
    // A band over the whole height closes modulo the repeat: its polygon ends where the
    // walk ended, a repeat below the start, without a chord back to the start.
    design(20, 10, {{5, 0, 7, 9, 2}, {4, 3, 4, 5, 2}});
    cur_doc.repeat_mode = 1;
    p = trace_from(6, 1, 2);
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p.front(), (std::pair{5, 1}));
    EXPECT_EQ(p.back(), (std::pair{5, 11}));
    EXPECT_EQ(p[2], (std::pair{4, 3})); // round the bump on the left edge
    EXPECT_EQ(trace_closed(), 0);
    // A region through the repeat both ways has no outline to walk.
    design(20, 10, {{0, 0, 19, 9, 2}});
    cur_doc.repeat_mode = 1;
    trace_set_start(7, 4, 2);
    EXPECT_EQ(trace_outline(), TRACE_THROUGH_REPEAT);
    // A checkerboard: every pixel touches the next at a corner only.
    make_doc(16, 16, 4);
    std::vector<uint32_t> row(16);
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++)
            row[size_t(x)] = uint32_t((x + y) & 1);
        line_put(row.data(), y, 0, 16);
    }
    cur_doc.repeat_mode = 1;
    trace_set_start(3, 4, 1);
    trace_outline(); // ends
    cur_doc.repeat_mode = 0;
}

// The answer for a region does not hang on the pixel clicked: every pixel of each region
// is clicked, in the design and one repeat to the left and above.
TEST(Trace, EveryPixelOfARegionGivesItsAnswer)
{
    struct Case {
        const char *what;
        int w, h, brick, drop;
        std::initializer_list<std::array<int, 5>> rects; // over colour 0
        uint32_t colour;                                  // the region clicked
        int answer;                                       // of trace_outline
        int closed;                                       // of trace_closed, with answer 1
    };
    const Case cases[] = {
        {"ground round a square", 40, 30, 0, 0, {{18, 12, 22, 16, 1}}, 0, TRACE_THROUGH_REPEAT, 0},
        {"ground round a square, brick", 40, 30, 13, 0, {{18, 12, 22, 16, 1}}, 0, TRACE_THROUGH_REPEAT, 0},
        {"ground round a square, drop", 40, 30, 0, 7, {{18, 12, 22, 16, 1}}, 0, TRACE_THROUGH_REPEAT, 0},
        {"ground round a square at the corner", 40, 30, 0, 0, {{0, 0, 4, 4, 1}}, 0, TRACE_THROUGH_REPEAT, 0},
        {"grid of lines", 40, 30, 0, 0, {{0, 0, 39, 29, 1}, {10, 0, 11, 29, 0}, {0, 8, 39, 8, 0}}, 0,
         TRACE_THROUGH_REPEAT, 0},
        {"cells of a grid", 40, 30, 0, 0, {{0, 0, 39, 29, 1}, {10, 0, 11, 29, 0}, {0, 8, 39, 8, 0}}, 1, 1, 1},
        {"square", 40, 30, 0, 0, {{18, 12, 22, 16, 1}}, 1, 1, 1},
        {"square over the corner", 40, 30, 0, 0, {{0, 0, 4, 4, 1}, {36, 0, 39, 4, 1}, {0, 27, 4, 29, 1}, {36, 27, 39, 29, 1}},
         1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        design(c.w, c.h, c.rects);
        cur_doc.repeat_mode = 1;
        cur_doc.step_x = c.brick;
        cur_doc.step_y = c.drop;
        int wrong = 0;
        for (int y = -c.h; y < c.h; y++)
            for (int x = -c.w; x < c.w; x++) {
                trace_set_start(x, y, c.colour);
                if (!trace_pixel_match(x, y))
                    continue;
                const int answer = trace_outline();
                if (answer != c.answer || (answer == 1 && trace_closed() != c.closed)) {
                    if (wrong++ == 0)
                        ADD_FAILURE() << "clicked at (" << x << ", " << y << "): " << answer;
                }
            }
        EXPECT_EQ(wrong, 0);
    }

    // A band through the repeat side to side with a hole: a row of it clicked above or
    // below the hole gives the band's lower edge, whatever column it is clicked in.
    design(40, 30, {{0, 0, 39, 9, 1}, {0, 20, 39, 29, 1}, {18, 12, 22, 16, 1}});
    cur_doc.repeat_mode = 1;
    for (int y : {10, 11, 17, 19})
        for (int x = 0; x < 40; x++) {
            SCOPED_TRACE(testing::Message() << "band clicked at " << x << ", " << y);
            const Points p = trace_from(x, y, 0);
            ASSERT_EQ(p.size(), 2u);
            EXPECT_EQ(p[0].second, 19);
            EXPECT_EQ(p[1], (std::pair{p[0].first + 40, 19}));
            EXPECT_EQ(trace_closed(), 0);
        }
    cur_doc.repeat_mode = 0;
    cur_doc.step_x = cur_doc.step_y = 0;
}

} // namespace
