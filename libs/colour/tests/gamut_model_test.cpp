// Interpolation, inversion, tracing and hull search on synthetic gamuts.
#include "libs/colour/gamut.h"
#include "libs/colour/tests/gamut_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace {

struct GamutDeleter {
    void operator()(Gamut *g) const { gamut_free(g); }
};
using GamutPtr = std::unique_ptr<Gamut, GamutDeleter>;

TEST(GamutModel, InterpolationReproducesTheModel)
{
    GamutPtr lin(make_gamut(9, linear_model)), srgb(make_gamut(9, srgb_model));
    ASSERT_TRUE(lin && srgb);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    double worst_lin = 0, worst_srgb = 0;
    for (int t = 0; t < 2000; t++) {
        const double rgb[3] = {u(rng), u(rng), u(rng)};
        double want[3], got[3];
        linear_model(rgb, want);
        gamut_rgb_to_lab(lin.get(), rgb, got);
        worst_lin = std::max(worst_lin, lab_distance(want, got));
        srgb_model(rgb, want);
        gamut_rgb_to_lab(srgb.get(), rgb, got);
        worst_srgb = std::max(worst_srgb, lab_distance(want, got));
    }
    EXPECT_LT(worst_lin, 1e-9);
    EXPECT_LT(worst_srgb, 3.0); // curved model between nodes 1/8 apart
    // At the nodes the curved model is reproduced exactly, including the cube's far corner.
    for (int p : {0, 40, 364, 728}) {
        const GamutNode &nd = srgb->nodes[size_t(p)];
        const double rgb[3] = {srgb->axis[size_t(p / 81)], srgb->axis[size_t(p / 9 % 9)], srgb->axis[size_t(p % 9)]};
        double got[3];
        gamut_rgb_to_lab(srgb.get(), rgb, got);
        EXPECT_NEAR(got[0], nd.L, 1e-9);
        EXPECT_NEAR(got[1], nd.a, 1e-9);
        EXPECT_NEAR(got[2], nd.b, 1e-9);
    }
    // Device values outside 0..1 are taken as the nearest end, not read past the cell index.
    const double beyond[3] = {1.7, -0.4, 2.0}, ends[3] = {1.0, 0.0, 1.0};
    double a[3], b[3];
    gamut_rgb_to_lab(lin.get(), beyond, a);
    gamut_rgb_to_lab(lin.get(), ends, b);
    EXPECT_LT(lab_distance(a, b), 1e-12);
}

TEST(GamutModel, InversionReturnsToTheDeviceValues)
{
    for (LabModel model : {LabModel(linear_model), LabModel(srgb_model)}) {
        GamutPtr g(make_gamut(9, model));
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(0.05, 0.95);
        int failures = 0;
        for (int t = 0; t < 300; t++) {
            const double rgb[3] = {u(rng), u(rng), u(rng)};
            double lab[3], back[3], again[3];
            gamut_rgb_to_lab(g.get(), rgb, lab);
            int r = gamut_invert(0.01, lab, g.get(), back);
            if (r != 1) {
                failures++;
                continue;
            }
            gamut_rgb_to_lab(g.get(), back, again);
            EXPECT_LE(lab_distance(lab, again), 0.01);
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(back[i], rgb[i], 2e-3);
        }
        EXPECT_LE(failures, 3);
    }
}

TEST(GamutModel, NewtonFromANodeWithinToleranceTakesNoStep)
{
    GamutPtr g(make_gamut(5, srgb_model));
    const GamutNode &nd = g->nodes[size_t(2 * 25 + 3 * 5 + 1)];
    const double target[3] = {nd.L + 0.05, nd.a, nd.b};
    double rgb[3];
    ASSERT_EQ(gamut_newton(g.get(), 2, 3, 1, target, 0.1, rgb), 1);
    EXPECT_EQ(rgb[0], 0.5);
    EXPECT_EQ(rgb[1], 0.75);
    EXPECT_EQ(rgb[2], 0.25);
}

TEST(GamutModel, NewtonStopsOnUnreachableAndSingularTargets)
{
    GamutPtr g(make_gamut(9, linear_model));
    // Inside the bounding box but outside the parallelepiped: the clamped iteration stalls.
    const double unreachable[3] = {g->lab_max[0] - 1.0, g->lab_min[1] + 1.0, g->lab_min[2] + 1.0};
    double rgb[3];
    int iR, iG, iB;
    gamut_nearest_node(g.get(), unreachable, &iR, &iG, &iB, nullptr);
    EXPECT_EQ(gamut_newton(g.get(), iR, iG, iB, unreachable, 0.01, rgb), 0);
    for (double v : rgb) {
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 1.0);
    }
    EXPECT_EQ(gamut_invert(0.01, unreachable, g.get(), rgb), -1);

    // Lab that does not depend on B: the Jacobian has no inverse.
    GamutPtr flat(make_gamut(5, [](const double c[3], double lab[3]) {
        lab[0] = 20 + 60 * c[0];
        lab[1] = 40 * c[1] - 20;
        lab[2] = 10 * c[0] - 10 * c[1];
    }));
    const double target[3] = {47.0, 3.0, -1.0};
    EXPECT_EQ(gamut_newton(flat.get(), 2, 2, 2, target, 0.01, rgb), 0);
}

TEST(GamutModel, InvertBoundingBox)
{
    GamutPtr g(make_gamut(5, linear_model));
    // A corner of the box that is a node is on a bound and inverts.
    const double black[3] = {g->nodes[0].L, g->nodes[0].a, g->nodes[0].b};
    double rgb[3];
    EXPECT_EQ(gamut_invert(0.01, black, g.get(), rgb), 1);
    struct Case {
        int axis;
        bool high;
        double delta;
        bool outside;
    };
    const Case cases[] = {{0, false, 0.0, false}, {0, false, -1e-6, true}, {0, true, 0.0, false},
                          {0, true, 1e-6, true},  {1, false, -1e-6, true}, {2, true, 1e-6, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.axis * 10 + c.high);
        double lab[3] = {50, 0, 0};
        lab[c.axis] = (c.high ? g->lab_max[c.axis] : g->lab_min[c.axis]) + c.delta;
        int r = gamut_invert(0.01, lab, g.get(), rgb);
        if (c.outside)
            EXPECT_EQ(r, 0);
        else
            EXPECT_NE(r, 0);
    }
}

TEST(GamutModel, SegmentAndTriangleTests)
{
    const double o[3] = {0, 0, 0}, x[3] = {10, 0, 0};
    const double r0[3] = {0, 0, 0}, r1[3] = {1, 0, 0}, r2[3] = {0, 1, 0};
    GamutHit h;
    const double q[3] = {4, 3, 0};
    check_line_dist(o, r0, x, r1, q, &h);
    EXPECT_EQ(h.hit, 1);
    EXPECT_NEAR(h.distance, 3.0, 1e-12);
    EXPECT_NEAR(h.foot[0], 4.0, 1e-12);
    EXPECT_NEAR(h.rgb[0], 0.4, 1e-12);
    const double behind[3] = {-1, 3, 0};
    check_line_dist(o, r0, x, r1, behind, &h);
    EXPECT_EQ(h.hit, 0);
    EXPECT_EQ(h.distance, -10.0);
    const double tiny[3] = {5e-7, 0, 0};
    check_line_dist(o, r0, tiny, r1, q, &h);
    EXPECT_EQ(h.hit, 0);

    // Triangle in the plane L = 5 (normal along L) over a right angle of side 10.
    const double p1[3] = {5, 0, 0}, p2[3] = {5, 10, 0}, p3[3] = {5, 0, 10};
    struct Case {
        double a, b;
        int hit;
    };
    // Weights: p2 gets a / 10, p3 gets b / 10, p1 the rest.
    const Case cases[] = {
        {2, 3, 1},        // inside
        {-0.099, 5, 1},   // weight -0.0099 is still a hit
        {5, 5.09, 1},     // weight of p1 -0.009
        {-0.11, 5, 0},    // weight -0.011 is not
        {10.099, 0, 1},   // weight 1.0099
        {10.11, 0, 0},
        {20, 20, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a * 100 + c.b);
        const double point[3] = {9, c.a, c.b};
        check_plane_dist(p1, r0, p2, r1, p3, r2, point, &h);
        EXPECT_EQ(h.hit, c.hit);
        if (c.hit) {
            EXPECT_NEAR(h.distance, 4.0, 1e-9);
            EXPECT_NEAR(h.foot[0], 5.0, 1e-9);
            EXPECT_NEAR(h.rgb[0], c.a / 10, 1e-9);
        } else {
            EXPECT_EQ(h.distance, -10.0);
        }
    }
    // A triangle whose plane passes through Lab 0 is a triangle all the same.
    const double z1[3] = {0, 0, 0}, z2[3] = {0, 10, 0}, z3[3] = {0, 0, 10}, zq[3] = {2, 2, 2};
    check_plane_dist(z1, r0, z2, r1, z3, r2, zq, &h);
    EXPECT_EQ(h.hit, 1);
    EXPECT_NEAR(h.distance, 2.0, 1e-9);
    // Three points on a line make no triangle.
    const double l2[3] = {0, 5, 5}, l3[3] = {0, 10, 10};
    check_plane_dist(z1, r0, l2, r1, l3, r2, zq, &h);
    EXPECT_EQ(h.hit, 0);
}

TEST(GamutModel, NearestHullPoint)
{
    GamutPtr g(make_gamut(5, linear_model));
    // Beyond the corner at RGB (1, 1, 1), outward along every edge: the corner itself.
    double white[3], rgb1[3] = {1, 1, 1};
    linear_model(rgb1, white);
    const double beyond[3] = {white[0] + 20, white[1] + 2, white[2] - 1};
    double lab[3], rgb[3], dist;
    gamut_min_dist(g.get(), beyond, lab, rgb, &dist);
    double corner_dist = lab_distance(beyond, white);
    EXPECT_LE(dist, corner_dist + 1e-9);

    // Just off the middle of the face R = 1: the foot is the orthogonal projection on the face.
    double on_face[3];
    const double face_rgb[3] = {1.0, 0.55, 0.45};
    linear_model(face_rgb, on_face);
    // Normal of the face R = 1 in Lab: cross product of the G and B directions.
    const double dg[3] = {35, -50, 40}, db[3] = {10, 5, -70};
    double nrm[3] = {dg[1] * db[2] - dg[2] * db[1], dg[2] * db[0] - dg[0] * db[2], dg[0] * db[1] - dg[1] * db[0]};
    gamut_vec_normalize(nrm);
    // Pick the outward direction (away from the R = 0 side).
    const double dr[3] = {40, 60, 20};
    if (nrm[0] * dr[0] + nrm[1] * dr[1] + nrm[2] * dr[2] < 0)
        for (double &v : nrm)
            v = -v;
    const double q[3] = {on_face[0] + 2 * nrm[0], on_face[1] + 2 * nrm[1], on_face[2] + 2 * nrm[2]};
    gamut_min_dist(g.get(), q, lab, rgb, &dist);
    EXPECT_NEAR(dist, 2.0, 1e-6);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(lab[i], on_face[i], 1e-6);
        EXPECT_NEAR(rgb[i], face_rgb[i], 1e-6);
    }
    // Never farther than the nearest surface node.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-140.0, 140.0);
    for (int t = 0; t < 200; t++) {
        const double p[3] = {(u(rng) + 140) / 2.8, u(rng), u(rng)};
        int iR, iG, iB;
        gamut_grid_min(g.get(), p, &iR, &iG, &iB);
        const GamutNode &nd = g->nodes[size_t((iR * 5 + iG) * 5 + iB)];
        const double node[3] = {nd.L, nd.a, nd.b};
        gamut_min_dist(g.get(), p, lab, rgb, &dist);
        EXPECT_LE(dist, lab_distance(p, node) + 1e-9);
        for (double v : rgb) {
            EXPECT_GE(v, 0.0);
            EXPECT_LE(v, 1.0);
        }
    }
}

TEST(GamutModel, TraceWalksToTheHull)
{
    GamutPtr g(make_gamut(9, srgb_model));
    const double grey[3] = {50, 0, 0};
    double lab[3], rgb[3], dist;
    // Within the tolerance of the target: the target itself.
    const double near_grey[3] = {50.005, 0, 0};
    ASSERT_EQ(gamut_trace(g.get(), near_grey, grey, 0.015, lab, rgb, &dist), 1);
    EXPECT_EQ(lab[0], 50.0);
    EXPECT_NEAR(dist, 0.005, 1e-12);

    const double vivid[3] = {50, 100, 90};
    ASSERT_EQ(gamut_trace(g.get(), vivid, grey, 0.015, lab, rgb, &dist), 1);
    double back[3];
    EXPECT_EQ(gamut_invert(0.015, lab, g.get(), back), 1);
    EXPECT_NEAR(lab_distance(vivid, lab), dist, 1e-9);
    // On the segment from the colour to the target.
    double to_target = lab_distance(lab, grey);
    EXPECT_NEAR(dist + to_target, lab_distance(vivid, grey), 1e-9);
    // A little closer to the colour no longer inverts: the point is on the hull.
    double dir[3], outer[3];
    for (int i = 0; i < 3; i++)
        dir[i] = (grey[i] - vivid[i]) / lab_distance(vivid, grey);
    for (int i = 0; i < 3; i++)
        outer[i] = lab[i] - 0.5 * dir[i];
    EXPECT_NE(gamut_invert(0.015, outer, g.get(), back), 1);

    // A target outside the gamut fails the trace.
    const double far[3] = {50, 200, 0};
    EXPECT_EQ(gamut_trace(g.get(), vivid, far, 0.015, lab, rgb, &dist), 0);
}

} // namespace
