/*
 * Checks the integer and floating-point geometry helpers against values worked out by hand or by a
 * slower reference inside the test. Points go in as StrokePoint arrays; results come back through
 * output arguments beside a status, or as return values and vectors. Many inputs are large or sit
 * at the edges of int, because products and squares of design coordinates need 64 bits. No test
 * shares state with another, so they can run in any order.
 */
#include "varonte/editing/geom.h"
#include "varonte/editing/poly.h"
#include "varonte/editing/shape.h"
#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

TEST(Geom, GcdAndDiophantine)
{
    // A zero argument gives 1 here and not the mathematical 7, which keeps the result usable as a
    // divisor.
    EXPECT_EQ(geom_gcd(0, 7), 1);
    EXPECT_EQ(geom_gcd(-12, 18), 6);
    EXPECT_EQ(geom_gcd(INT_MIN, INT_MIN), int64_t(1) << 31);
    EXPECT_EQ(geom_gcd(INT_MIN, 6), 2);
    // Large coefficients are solved at once, the least i first.
    struct Case {
        int a, b, k;
    };
    // Each k is a multiple of the gcd of a and b, so a solution exists: 2^30 and 2^30 + 6 share 2,
    // which divides 4.
    for (const Case &c : {Case{3, 5, 7}, Case{-4, 6, 10}, Case{7, -9, -5}, Case{INT_MAX, INT_MAX - 1, 12345},
                          Case{INT_MIN, 3, INT_MIN}, Case{1 << 30, (1 << 30) + 6, 4}}) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.k);
        int i = -1, j = 0;
        ASSERT_EQ(geom_solve_diophantine(c.a, c.b, c.k, &i, &j), 1);
        ASSERT_GE(i, 0);
        EXPECT_EQ(int64_t(c.a) * i + int64_t(c.b) * j, c.k);
        // Solutions in i repeat every |b| / gcd, so a non-negative i below that is the least one.
        // For 3, 5, 7 the period is 5 and i is 4, since 3 * 4 + 5 * -1 = 7.
        EXPECT_LT(i, std::llabs(int64_t(c.b)) / geom_gcd(c.a, c.b));
    }
    int i = -9, j = -9;
    EXPECT_EQ(geom_solve_diophantine(4, 6, 5, &i, &j), 0);
    ASSERT_EQ(geom_solve_diophantine(3, 5, 7, &i, &j), 1);
    EXPECT_EQ(i, 4);
    EXPECT_EQ(j, -1);
    // b = 0 and a = 0 neither divide by zero nor claim a wrong solution.
    EXPECT_EQ(geom_solve_diophantine(3, 0, 7, &i, &j), 0);
    EXPECT_EQ(geom_solve_diophantine(0, 5, 7, &i, &j), 0);
    ASSERT_EQ(geom_solve_diophantine(0, 5, 10, &i, &j), 1);
    EXPECT_EQ(j, 2);
}

TEST(Geom, DistancesStayExactOnLargeDesigns)
{
    EXPECT_EQ(geom_dist_round(0, 0, 1, 1), 1);
    EXPECT_EQ(geom_dist_round(0, 0, 3, 4), 5);
    EXPECT_EQ(geom_dist2(0, 0, 60000, 60000), int64_t(2) * 60000 * 60000);
    EXPECT_EQ(geom_seg_dist2(0, 0, 100000, 0, 50000, 60000), int64_t(60000) * 60000);
    // The doubled first point makes a segment of length zero. It is passed over, and the distance
    // comes from the foot at (5, 0): 3 squared is 9.
    StrokePoint line[3] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {10, 0, 0, 0}};
    EXPECT_EQ(geom_polyline_dist2(line, 3, 5, 3), 9);
    EXPECT_EQ(geom_polyline_dist2(line, 2, 5, 3), GEOM_DIST_NONE); // only an empty segment
    EXPECT_EQ(geom_polyline_dist2(line, 0, 5, 3), GEOM_DIST_NONE);
}

TEST(Geom, SnapKeepsLengthAndRounds)
{
    struct Case {
        double deg;
        int want;
    } cases[] = {{22, 15}, {23.3, 30}, {7, 0}, {8.4, 15}, {90, 90}};
    for (auto c : cases) {
        // 22 lies just under the midpoint 22.5 and goes down to 15, while 23.3 goes up to 30. A
        // radius of 1000 keeps the error from whole coordinates well below the 0.2 degrees
        // allowed.
        double r = 1000, a = c.deg * M_PI / 180;
        // The angle runs from the +y axis towards -x (θ = atan2(-dx, dy)).
        int x1 = int(std::lround(-r * std::sin(a))), y1 = int(std::lround(r * std::cos(a)));
        int x, y;
        shape_snap_angle15(x1, y1, 0, 0, &x, &y);
        double got = std::atan2(-double(x), double(y)) * 180 / M_PI;
        EXPECT_NEAR(got, c.want, 0.2) << c.deg;
        EXPECT_NEAR(std::hypot(x, y), r, 1.0) << c.deg;
    }
}

TEST(Geom, ClipStatuses)
{
    int a, b, c, d;
    // The status tells which ends were moved: 0 none, 1 the first, 2 the second, 3 both, and -1
    // when the segment misses the area. A height of 50 makes 49 the last row, so y = 80 comes back
    // as 49.
    EXPECT_EQ(shape_clip_segment(100, 50, 1, 1, 10, 10, &a, &b, &c, &d), 0);
    EXPECT_EQ(shape_clip_segment(100, 50, -5, -1, -3, 40, &a, &b, &c, &d), -1);
    EXPECT_EQ(shape_clip_segment(100, 50, 10, 10, 10, 80, &a, &b, &c, &d), 2);
    EXPECT_EQ(c, 10);
    EXPECT_EQ(d, 49);
    EXPECT_EQ(shape_clip_segment(100, 50, 10, 80, 10, 10, &a, &b, &c, &d), 1);
    EXPECT_EQ(b, 49);
    ASSERT_EQ(shape_clip_segment(100, 100, -10, -10, 110, 110, &a, &b, &c, &d), 3);
    for (int v : {a, b, c, d})
        EXPECT_TRUE(v == 0 || v == 99);
}

TEST(Geom, WrapGauss)
{
    // The values lie on a ring of length 1: from 0.05 to 0.95 is 0.1 across the seam, not 0.9, so
    // the result is exp(-(0.1 / 0.1)^2).
    EXPECT_NEAR(geom_wrap_gauss(0.05, 0.95, 0.1), std::exp(-1.0), 1e-9);
    EXPECT_TRUE(std::isfinite(geom_wrap_gauss(0.05, 0.95, 0)));
}

TEST(Geom, GaussSolveAndBilinear)
{
    Matrix *m = geom_matrix_new(3, 3);
    double a[3][3] = {{2, 1, -1}, {-3, -1, 2}, {-2, 1, 2}}, b[3] = {8, -11, -3};
    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 3; k++)
            m->rows[r][k] = a[r][k];
    double *x = geom_gauss_solve(m, b);
    ASSERT_NE(x, nullptr);
    EXPECT_NEAR(x[0], 2, 1e-9);
    EXPECT_NEAR(x[1], 3, 1e-9);
    EXPECT_NEAR(x[2], -1, 1e-9);
    delete[] x;
    // Singular, and singular only in the last pivot: no result.
    double s1[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, s2[3][3] = {{1, 2, 3}, {2, 4, 7}, {3, 6, 10}};
    for (auto *s : {s1, s2}) {
        for (int r = 0; r < 3; r++)
            for (int k = 0; k < 3; k++)
                m->rows[r][k] = s[r][k];
        // The capture has to start before the solve, as the message on stderr is part of what is
        // checked; reading it ends the capture, so the next turn can start its own.
        testing::internal::CaptureStderr();
        EXPECT_EQ(geom_gauss_solve(m, b), nullptr);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Sistema irrisolvibile"), std::string::npos);
    }
    geom_matrix_free(m);
    double X[4] = {10, 30, 35, 5}, Y[4] = {0, 2, 22, 20}, U[4] = {0, 1, 1, 0}, V[4] = {0, 0, 1, 1}, c[8];
    geom_bilinear_coeffs(X, Y, U, V, c);
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(c[0] * U[i] + c[1] * V[i] + c[2] * U[i] * V[i] + c[3], X[i], 1e-9);
        EXPECT_NEAR(c[4] * U[i] + c[5] * V[i] + c[6] * U[i] * V[i] + c[7], Y[i], 1e-9);
    }
}

TEST(Poly, MeasuresAndBlendOperators)
{
    StrokePoint sq[4] = {{0, 0, 0, 0}, {60000, 0, 0, 0}, {60000, 60000, 0, 0}, {0, 60000, 0, 0}};
    int cx, cy;
    ASSERT_EQ(poly_centroid(sq, 4, &cx, &cy), 0);
    EXPECT_EQ(cx, 30000);
    EXPECT_EQ(cy, 30000);
    EXPECT_EQ(poly_area(sq, 4), int64_t(60000) * 60000);
    StrokePoint line[3] = {{0, 0, 0, 0}, {5, 5, 0, 0}, {10, 10, 0, 0}};
    EXPECT_EQ(poly_centroid(line, 3, &cx, &cy), 2);
    EXPECT_EQ(poly_centroid(line, 2, &cx, &cy), 1);
    EXPECT_EQ(poly_length(sq, 3), 120000);
    // Operator 4 adds and operator 5 takes a from b, both held to 0..255: 100 + 200 gives 255, and
    // 60 - 100 gives 0. Operator 7 adds and takes away the scaled product: 128 + 128 - 64 = 192.
    struct {
        int op, a, b, want;
    } cases[] = {{0, 10, 200, 10},   {2, 10, 200, 10},  {3, 10, 200, 200}, {4, 100, 200, 255},
                 {5, 100, 60, 0},    {5, 60, 100, 40},  {6, 255, 128, 128}, {6, 128, 128, 64},
                 {7, 0, 0, 0},       {7, 255, 10, 255}, {7, 128, 128, 192}, {1, 7, 9, 7}};
    for (auto c : cases)
        EXPECT_EQ(fill_op_table[c.op](c.a, c.b), c.want) << c.op << " " << c.a << " " << c.b;
}

TEST(Shape, PolygonStarCircleEllipse)
{
    StrokePoint p[2] = {{100, 100, 1, 0}, {150, 100, 7, 0}};
    auto poly = shape_polygon_points(p, 5);
    ASSERT_EQ(poly.size(), 6u);
    EXPECT_EQ(poly[0].x, 150);
    EXPECT_EQ(poly[0].y, 100);
    EXPECT_EQ(poly[5].x, poly[0].x);
    auto star = shape_star_points(p, 5);
    ASSERT_EQ(star.size(), 11u);
    EXPECT_NEAR(std::hypot(star[1].x - 100, star[1].y - 100), 20, 1.5); // inner corners at 0.4 R
    StrokePoint d[2] = {{10, 10, 1, 0}, {20, 10, 3, 0}};
    auto circle = shape_circle_outline(d);
    ASSERT_FALSE(circle.empty());
    EXPECT_EQ(circle.size() % 8, 0u);
    for (auto &q : circle)
        EXPECT_NEAR(std::hypot(q.x - 15.5, q.y - 10.5), 5, 1.3);
    StrokePoint tiny[2] = {{10, 10, 1, 0}, {10, 10, 1, 0}};
    EXPECT_TRUE(shape_circle_outline(tiny).empty());
    // End points at the int limits: a circle wider than any design is not walked.
    StrokePoint huge[2] = {{INT_MIN, INT_MIN, 1, 0}, {INT_MAX, INT_MAX, 1, 0}};
    EXPECT_TRUE(shape_circle_outline(huge).empty());
    // The leftmost point of this circle lies about 48 below INT_MAX; a centre computed in int
    // would wrap and land far below the bound.
    StrokePoint edge[2] = {{INT_MAX - 40, INT_MAX - 40, 1, 0}, {INT_MAX, INT_MAX, 1, 0}};
    for (auto &q : shape_circle_outline(edge))
        EXPECT_GE(q.x, INT_MAX - 50);
    StrokePoint box[2] = {{0, 0, 0, 0}, {40, 20, 0, 0}};
    auto e = shape_ellipse_points(box);
    ASSERT_EQ(e.size() % 4, 0u);
    size_t k = e.size() / 4;
    for (size_t i = 0; i < k; i++) {
        EXPECT_EQ(e[i].x + e[2 * k + i].x, 40);
        EXPECT_EQ(e[i].y + e[2 * k + i].y, 20);
    }
    StrokePoint flat[2] = {{0, 0, 0, 0}, {40, 1, 0, 0}};
    EXPECT_TRUE(shape_ellipse_points(flat).empty());
}

// The circle's samples taken at once equal the octant walk's, for every small radius and
// for radii up to the largest circle drawn.
TEST(Shape, CircleSamplesFollowTheOctantWalk)
{
    // Reference walk from (0, r) over an eighth of the circle, keeping each k-th position. For r =
    // 5, k is 1 and s is 4: it keeps (0, 5), (1, 5) and (2, 4), and stops there because y has come
    // down to s.
    auto walk = [](int r) {
        std::vector<std::pair<int, int>> kept;
        const int k = r <= 2000 ? r / 100 + 1 : 20, s = 1 + int(r / std::sqrt(2.0));
        int64_t x = 0, y = r, e = 2 - 2 * int64_t(r);
        for (int i = 0;; i++) {
            if (i % k == 0)
                kept.push_back({int(x), int(y)});
            if (x >= s || s >= y)
                break;
            if (e < 0 && e + y < 0) {
                x += 1;
                e += 2 * x + 1;
            } else if (e <= x) {
                x += 1;
                y -= 1;
                e += 2 * (x - y) + 2;
            } else {
                y -= 1;
                e -= 2 * y + 1;
            }
        }
        return kept;
    };
    std::vector<int> radii;
    for (int r = 1; r <= 2500; r++)
        radii.push_back(r);
    for (int r : {4999, 65537, 1234567, 12500000, (1 << 24) - 1})
        radii.push_back(r);
    for (int r : radii) {
        const auto want = walk(r);
        const auto got = shape_circle_samples(0, 0, r, 0, 1);
        // The samples number eight times the walk's; only the first eighth is compared point by
        // point, in the walk's order.
        ASSERT_EQ(got.size(), 8 * want.size()) << r;
        for (size_t j = 0; j < want.size(); j++)
            ASSERT_EQ((std::pair{got[j].x, got[j].y}), want[j]) << r << " sample " << j;
    }
}
