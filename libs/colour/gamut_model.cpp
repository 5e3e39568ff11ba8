// Interpolation, Newton inversion, ray tracing and the nearest-hull search of a gamut.
#include "libs/colour/gamut.h"

#include <cmath>
#include <cstring>

std::atomic<int> gamut_log_level{0};

namespace {

const double BIG = 1.7e300;
// Smallest segment length, normal length and projected denominator that still counts as usable;
// below it the distance checks report no hit.
const double MIN_LENGTH = 9.5e-7;

double dist2(const double p[3], const double q[3])
{
    double d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// Sending NaN to 0 matters because cell_of turns the result into an array index.
double clamp01(double v)
{
    if (!(v >= 0.0)) // also NaN
        return 0.0;
    return v > 1.0 ? 1.0 : v;
}

// Cell of a device value v in 0..1 and the fraction within it.
inline void cell_of(const Gamut *g, double v, int *cell, double *frac)
{
    // v must lie in 0..1 so that the index stays in 0..255. With n = 3 the axis is 0, 0.5, 1; v =
    // 1.0 gives index 255, cell 1 and fraction 1, so k + 1 never passes the last axis position.
    int k = g->cell_index[int(v * 255.0)];
    double lo = g->axis[k], hi = g->axis[k + 1];
    *cell = k;
    *frac = (v - lo) / (hi - lo);
}

// Trilinear interpolation of L, a, b over the cube with corner c0 and strides s0, s1, s2.
void interpolate(const GamutNode *base, int c0, int s0, int s1, int s2, double f0, double f1, double f2,
                 double lab[3])
{
    for (int ch = 0; ch < 3; ch++) {
        auto v = [&](int d0, int d1, int d2) {
            const GamutNode &nd = base[c0 + d0 * s0 + d1 * s1 + d2 * s2];
            return ch == 0 ? nd.L : ch == 1 ? nd.a : nd.b;
        };
        // Collapses the innermost axis first, then the middle one, then the outer one. The digits
        // in the x names are the outer and middle corner, so x10 lies at outer 1, middle 0.
        double x00 = v(0, 0, 0) + f2 * (v(0, 0, 1) - v(0, 0, 0));
        double x01 = v(0, 1, 0) + f2 * (v(0, 1, 1) - v(0, 1, 0));
        double x10 = v(1, 0, 0) + f2 * (v(1, 0, 1) - v(1, 0, 0));
        double x11 = v(1, 1, 0) + f2 * (v(1, 1, 1) - v(1, 1, 0));
        double y0 = x00 + f1 * (x01 - x00);
        double y1 = x10 + f1 * (x11 - x10);
        lab[ch] = y0 + f0 * (y1 - y0);
    }
}

void node_lab(const GamutNode &nd, double lab[3])
{
    lab[0] = nd.L;
    lab[1] = nd.a;
    lab[2] = nd.b;
}

// Whole-number index table of one Lab-table axis.
void lab_axis_index(const std::vector<double> &axis, int size, int low, int high, int32_t index[256])
{
    // Entry t stands for the whole number low + t. The comparison is strict, so a value on an axis
    // position belongs to the cell above it: with positions 0, 50, 100, t = 49 gives cell 0 and t
    // = 50 cell 1. The top value keeps the preset last cell.
    for (int t = 0; t <= high - low && t < 256; t++) {
        int cell = size - 2;
        for (int k = 1; k < size; k++)
            if (t + low < axis[k]) {
                cell = k - 1;
                break;
            }
        index[t] = cell;
    }
}

bool whole_range(double v) { return v > -1e6 && v < 1e6; }

} // namespace

// Must succeed before any lookup, because the lookups index the axes, cell tables and nodes on the
// strength of these checks. Everything is recomputed from the nodes and the Lab table, so it can
// run again after they change. On failure some fields may already be overwritten.
int gamut_derive(Gamut *g)
{
    if (g->n < 2 || g->n > GAMUT_MAX_SIDE)
        return 0;
    long n3 = long(g->n) * g->n * g->n;
    if (g->channels < 1 || g->channels > GAMUT_MAX_CHANNELS)
        return 0;
    // Version 3 has one cube for each middle channel from 1 to channels - 1. A single channel
    // gives 0 cubes, which the count < n3 test below rejects.
    long count = g->version > 2 ? n3 * (g->channels - 1) : n3;
    if (count < n3 || g->node_count != count || long(g->nodes.size()) != count)
        return 0;
    g->n2 = g->n * g->n;
    g->n3 = int32_t(n3);
    for (int i = 0; i < 3; i++) {
        g->lab_min[i] = BIG;
        g->lab_max[i] = -BIG;
    }
    for (const GamutNode &nd : g->nodes) {
        double lab[3];
        node_lab(nd, lab);
        for (int i = 0; i < 3; i++) {
            if (!std::isfinite(lab[i]))
                return 0;
            if (lab[i] < g->lab_min[i])
                g->lab_min[i] = lab[i];
            if (lab[i] > g->lab_max[i])
                g->lab_max[i] = lab[i];
        }
    }
    g->axis.assign(g->n, 0.0);
    for (int i = 0; i < g->n; i++)
        g->axis[i] = double(i) / double(g->n - 1);
    // Finds the first axis position not below v / 255. With n = 3, v = 127 (0.498) gives cell 0
    // and v = 128 (0.502) gives cell 1. Cells end at n - 2 so that the upper neighbour exists.
    for (int v = 0; v < 256; v++) {
        int cell = g->n - 2;
        for (int j = 1; j < g->n; j++)
            if (v / 255.0 <= g->axis[j]) {
                cell = j - 1;
                break;
            }
        g->cell_index[v] = cell;
    }
    if (g->version < 2)
        return 1;

    if (g->nL < 2 || g->nA < 2 || g->nB < 2 || g->nL > GAMUT_MAX_LAB_SIDE || g->nA > GAMUT_MAX_LAB_SIDE ||
        g->nB > GAMUT_MAX_LAB_SIDE)
        return 0;
    if (long(g->lab_table.size()) != long(g->nL) * g->nA * g->nB)
        return 0;
    int low[3] = {200, 200, 200}, high[3] = {-200, -200, -200};
    for (const GamutNode &e : g->lab_table) {
        double lab[3];
        node_lab(e, lab);
        for (int i = 0; i < 3; i++) {
            if (!whole_range(lab[i]))
                return 0;
            if (low[i] > lab[i])
                low[i] = int(lab[i]);
            if (high[i] < lab[i])
                high[i] = int(lab[i]);
        }
    }
    // The index tables have 256 entries, one per whole number from low to high, so a span of 255
    // is the widest that fits. Equal low and high pass, and gamut_lab_to_rgb_table then meets a
    // zero span.
    for (int i = 0; i < 3; i++)
        if (high[i] < low[i] || high[i] - low[i] > 255)
            return 0;
    g->L_low = low[0], g->L_high = high[0];
    g->a_low = low[1], g->a_high = high[1];
    g->b_low = low[2], g->b_high = high[2];
    const int sizes[3] = {g->nL, g->nA, g->nB};
    std::vector<double> *axes[3] = {&g->L_axis, &g->a_axis, &g->b_axis};
    int32_t *indexes[3] = {g->L_index, g->a_index, g->b_index};
    for (int i = 0; i < 3; i++) {
        axes[i]->assign(sizes[i], 0.0);
        // Positions are spaced evenly between the bounds, whatever the table entries in between
        // say: -100 to 100 with 5 samples gives -100, -50, 0, 50, 100.
        for (int j = 0; j < sizes[i]; j++)
            (*axes[i])[j] = double(high[i] - low[i]) * j / (sizes[i] - 1) + low[i];
        memset(indexes[i], 0, sizeof g->L_index);
        lab_axis_index(*axes[i], sizes[i], low[i], high[i], indexes[i]);
    }
    return 1;
}

// Deleting null does nothing, so the result of a failed load may be passed too.
void gamut_free(Gamut *gamut) { delete gamut; }

void gamut_rgb_to_lab(const Gamut *g, const double rgb[3], double lab[3])
{
    int c[3];
    double f[3];
    for (int i = 0; i < 3; i++)
        cell_of(g, clamp01(rgb[i]), &c[i], &f[i]);
    // R is the outermost axis and B the innermost. For n = 3, cell (1, 0, 1) starts at node 9 + 0
    // + 1 = 10.
    int c0 = c[0] * g->n2 + c[1] * g->n + c[2];
    interpolate(g->nodes.data(), c0, g->n2, g->n, 1, f[0], f[1], f[2], lab);
}

int gamut_rgb_to_lab_idx(const Gamut *g, const GamutNode *q, double lab[3])
{
    lab[0] = lab[1] = lab[2] = 0.0;
    int m = q->channel[1];
    if (g->version < 3 || m < 1 || m >= g->channels)
        return 0;
    for (int i = 0; i < 3; i++)
        if (q->channel[i] >= GAMUT_MAX_CHANNELS)
            return 0;
    int c[3];
    double f[3];
    for (int i = 0; i < 3; i++)
        cell_of(g, q->value[q->channel[i]] / 255.0, &c[i], &f[i]);
    // The middle channel alone picks the cube: for n = 3, channel 2 starts at node 27. The values
    // are bytes divided by 255, so they need no clamping before cell_of.
    long block = long(m - 1) * g->n3;
    int c0 = c[0] * g->n2 + c[1] * g->n + c[2];
    interpolate(g->nodes.data() + block, c0, g->n2, g->n, 1, f[0], f[1], f[2], lab);
    return 1;
}

int gamut_lab_to_rgb_table(const Gamut *g, double lab[3], double rgb[3])
{
    rgb[0] = rgb[1] = rgb[2] = 0.0;
    if (g->lab_table.empty() || g->L_axis.empty())
        return 0;
    const int low[3] = {g->L_low, g->a_low, g->b_low}, high[3] = {g->L_high, g->a_high, g->b_high};
    const std::vector<double> *axes[3] = {&g->L_axis, &g->a_axis, &g->b_axis};
    const int32_t *indexes[3] = {g->L_index, g->a_index, g->b_index};
    int c[3];
    double f[3];
    for (int i = 0; i < 3; i++) {
        // Clamping comes before the index lookup, so int(v - low) stays within 0 to high - low.
        // The clamped value goes back in lab and is the colour the result belongs to.
        double v = lab[i];
        if (!(v >= low[i])) // NaN clamps low
            v = low[i];
        if (v > high[i])
            v = high[i];
        lab[i] = v;
        c[i] = indexes[i][int(v - low[i])];
        double span = (*axes[i])[c[i] + 1] - (*axes[i])[c[i]];
        // A zero span arises when low and high are the same whole number on this axis; fraction 0
        // then avoids dividing by it.
        f[i] = span != 0.0 ? (v - (*axes[i])[c[i]]) / span : 0.0;
    }
    int c0 = (c[0] * g->nA + c[1]) * g->nB + c[2];
    const GamutNode *t = g->lab_table.data();
    for (int ch = 0; ch < 3; ch++) {
        auto v = [&](int dL, int da, int db) {
            const GamutNode &e = t[c0 + dL * g->nA * g->nB + da * g->nB + db];
            return double(ch == 0 ? e.R : ch == 1 ? e.G : e.B);
        };
        double x00 = v(0, 0, 0) + f[2] * (v(0, 0, 1) - v(0, 0, 0));
        double x01 = v(0, 1, 0) + f[2] * (v(0, 1, 1) - v(0, 1, 0));
        double x10 = v(1, 0, 0) + f[2] * (v(1, 0, 1) - v(1, 0, 0));
        double x11 = v(1, 1, 0) + f[2] * (v(1, 1, 1) - v(1, 1, 0));
        double y0 = x00 + f[1] * (x01 - x00);
        double y1 = x10 + f[1] * (x11 - x10);
        rgb[ch] = y0 + f[0] * (y1 - y0);
    }
    return 1;
}

// Takes finite differences, one model evaluation per device axis. lab must be the colour of rgb
// itself, or an offset divided by h enters each entry. J[r][c] is the change of Lab component r
// per unit of device axis c.
void gamut_jacobian(const double lab[3], const double rgb[3], const Gamut *g, double J[3][3])
{
    for (int c = 0; c < 3; c++) {
        // The step points into the cube. At rgb[c] = 1 it goes to 0.9999; a step upwards would be
        // clamped back to 1 by gamut_rgb_to_lab and leave a zero column, hence a singular matrix.
        double h = rgb[c] < 0.5 ? 0.0001 : -0.0001;
        double moved[3] = {rgb[0], rgb[1], rgb[2]};
        moved[c] += h;
        double m[3];
        gamut_rgb_to_lab(g, moved, m);
        for (int r = 0; r < 3; r++)
            J[r][c] = (m[r] - lab[r]) / h;
    }
}

// Starts at the given node and solves J * delta = target - cur in each round. Returns 1 once the
// colour lies within tolerance, else 0 with rgb at the last estimate, which is not a solution.
int gamut_newton(const Gamut *g, int iR, int iG, int iB, const double target[3], double tolerance,
                 double rgb[3])
{
    const int level = gamut_log_level.load(std::memory_order_relaxed);
    if (level >= 2)
        printf("--> NEWTON iteration\n");
    rgb[0] = g->axis[iR];
    rgb[1] = g->axis[iG];
    rgb[2] = g->axis[iB];
    double cur[3];
    node_lab(g->nodes[long(iR) * g->n2 + iG * g->n + iB], cur);
    double prev = BIG;
    for (int iter = 1;; iter++) {
        double d = sqrt(dist2(cur, target));
        if (level >= 3)
            printf("    step %d: RGB %.6f %.6f %.6f  Lab %.4f %.4f %.4f  d %.6f\n", iter, rgb[0], rgb[1], rgb[2],
                   cur[0], cur[1], cur[2], d);
        if (d <= tolerance)
            return 1;
        // Gives up when the distance hardly changes, as happens when clamping holds the estimate
        // on the cube's surface. The huge starting value of prev keeps this from firing in the
        // first round.
        if (fabs(prev - d) < 0.001) {
            if (level >= 1)
                printf("Newton interation aborted, MINIMAL_DELTA reached\n");
            return 0;
        }
        double J[3][3];
        gamut_jacobian(cur, rgb, g, J);
        double det = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) -
                     J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
                     J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
        // Written as a negation so that a NaN determinant is refused as well.
        if (!(fabs(det) >= 1e-7)) {
            if (level >= 1)
                printf("Newton interation aborted, matrix not invertible\n");
            return 0;
        }
        double inv[3][3] = {
            {J[1][1] * J[2][2] - J[1][2] * J[2][1], J[0][2] * J[2][1] - J[0][1] * J[2][2],
             J[0][1] * J[1][2] - J[0][2] * J[1][1]},
            {J[1][2] * J[2][0] - J[1][0] * J[2][2], J[0][0] * J[2][2] - J[0][2] * J[2][0],
             J[0][2] * J[1][0] - J[0][0] * J[1][2]},
            {J[1][0] * J[2][1] - J[1][1] * J[2][0], J[0][1] * J[2][0] - J[0][0] * J[2][1],
             J[0][0] * J[1][1] - J[0][1] * J[1][0]},
        };
        double diff[3] = {target[0] - cur[0], target[1] - cur[1], target[2] - cur[2]};
        for (int r = 0; r < 3; r++) {
            double delta = (inv[r][0] * diff[0] + inv[r][1] * diff[1] + inv[r][2] * diff[2]) / det;
            rgb[r] = clamp01(rgb[r] + delta);
        }
        gamut_rgb_to_lab(g, rgb, cur);
        if (iter > 25) {
            if (level >= 1)
                printf("Newton interation aborted, MAX_ITERATIONS reached\n");
            return 0;
        }
        prev = d;
    }
}

// Searches the first n3 nodes; of equally near ones the lowest index wins. With a NaN in lab
// nothing compares smaller and node 0 comes back. For n = 3, node 14 decodes to R 1, G 1, B 2.
int gamut_nearest_node(const Gamut *g, const double lab[3], int *iR, int *iG, int *iB, double *d2)
{
    double best = BIG;
    int found = 0;
    for (int p = 0; p < g->n3; p++) {
        double q[3];
        node_lab(g->nodes[p], q);
        double d = dist2(q, lab);
        if (d < best) {
            best = d;
            found = p;
        }
    }
    *iR = found / g->n2;
    *iG = (found % g->n2) / g->n;
    *iB = found % g->n;
    if (d2)
        *d2 = best;
    return found;
}

int gamut_invert(double tolerance, const double lab[3], const Gamut *g, double rgb[3])
{
    // The negated form also turns NaN away. A colour inside the box may still lie outside the
    // gamut; then it is Newton that fails. gamut_trace treats 0 and -1 alike.
    for (int i = 0; i < 3; i++)
        if (!(lab[i] >= g->lab_min[i] && lab[i] <= g->lab_max[i]))
            return 0;
    int iR, iG, iB;
    gamut_nearest_node(g, lab, &iR, &iG, &iB, nullptr);
    return gamut_newton(g, iR, iG, iB, lab, tolerance, rgb) ? 1 : -1;
}

int gamut_trace(const Gamut *g, const double colour[3], const double target[3], double tolerance,
                double lab_out[3], double rgb_out[3], double *distance)
{
    const int level = gamut_log_level.load(std::memory_order_relaxed);
    if (level >= 2)
        printf("--> TRACE\n");
    tolerance = fabs(tolerance);
    double rgb[3];
    if (gamut_invert(tolerance, target, g, rgb) != 1) {
        if (level >= 1)
            printf("TRACE error, target out of GAMUT_DATA\n");
        return 0;
    }
    for (int i = 0; i < 3; i++) {
        lab_out[i] = target[i];
        rgb_out[i] = rgb[i];
    }
    double D = sqrt(dist2(colour, target));
    *distance = D;
    // Returning here also keeps the division by D from meeting zero when colour and target
    // coincide.
    if (D <= tolerance)
        return 1;
    double dir[3];
    for (int i = 0; i < 3; i++)
        dir[i] = (target[i] - colour[i]) / D;
    // Distances from colour towards target. hi always marks a point that inverted, and lab_out and
    // rgb_out belong to it; lo marks one that did not, or colour itself, which is not tried. Each
    // round halves the gap: D = 40 and tolerance 0.1 take 9 rounds.
    double lo = 0.0, hi = D;
    // A zero tolerance would bisect forever once lo and hi meet.
    for (int guard = 0; hi - lo >= tolerance && hi > lo && guard < 200; guard++) {
        double mid = (lo + hi) / 2.0;
        double p[3] = {colour[0] + mid * dir[0], colour[1] + mid * dir[1], colour[2] + mid * dir[2]};
        if (level >= 3)
            printf("    trace lo %.4f hi %.4f\n", lo, hi);
        if (gamut_invert(tolerance, p, g, rgb) == 1) {
            hi = mid;
            for (int i = 0; i < 3; i++) {
                lab_out[i] = p[i];
                rgb_out[i] = rgb[i];
            }
        } else {
            lo = mid;
        }
    }
    *distance = hi;
    return 1;
}

// A zero vector is left unchanged; check_line_dist relies on this when both ends have the same
// RGB.
void gamut_vec_normalize(double v[3])
{
    double len = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len == 0.0)
        return;
    for (int i = 0; i < 3; i++)
        v[i] /= len;
}

// Presets a miss. The distance of -10 would win any comparison for the smallest, so callers have
// to look at hit first.
static void hit_clear(GamutHit *out)
{
    memset(out, 0, sizeof *out);
    out->distance = -10.0;
}

// Drops a perpendicular from q onto the segment; a foot beyond either end is a miss. With p0
// (0,0,0), p1 (10,0,0) and q (4,3,0), t is 4, the foot (4,0,0), the distance 3, and the RGB lies
// four tenths of the way to rgb1.
void check_line_dist(const double p0[3], const double rgb0[3], const double p1[3], const double rgb1[3],
                     const double q[3], GamutHit *out)
{
    const int level = gamut_log_level.load(std::memory_order_relaxed);
    hit_clear(out);
    double v[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    double Lv = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(Lv >= MIN_LENGTH)) {
        if (level >= 2)
            printf("check_line_dist: failed, it's not a line\n");
        return;
    }
    double u[3] = {v[0] / Lv, v[1] / Lv, v[2] / Lv};
    double t = u[0] * (q[0] - p0[0]) + u[1] * (q[1] - p0[1]) + u[2] * (q[2] - p0[2]);
    if (!(t >= 0.0 && t <= Lv)) {
        if (level >= 2)
            printf("check_line_dist: failed, no actual intersection, t=%8.3f\n", t);
        return;
    }
    double dr[3] = {rgb1[0] - rgb0[0], rgb1[1] - rgb0[1], rgb1[2] - rgb0[2]};
    double rlen = sqrt(dr[0] * dr[0] + dr[1] * dr[1] + dr[2] * dr[2]);
    gamut_vec_normalize(dr);
    for (int i = 0; i < 3; i++) {
        out->foot[i] = p0[i] + t * u[i];
        out->rgb[i] = rgb0[i] + dr[i] * rlen * t / Lv;
    }
    out->distance = sqrt(dist2(out->foot, q));
    out->hit = 1;
}

void check_plane_dist(const double p1[3], const double rgb1[3], const double p2[3], const double rgb2[3],
                      const double p3[3], const double rgb3[3], const double q[3], GamutHit *out)
{
    const int level = gamut_log_level.load(std::memory_order_relaxed);
    hit_clear(out);
    const double *P[3] = {p1, p2, p3};
    double nrm[3] = {0, 0, 0};
    // Sums the edge terms of Newell's formula. The length of the resulting normal is twice the
    // triangle's area, so the length test below is a test of area: legs 3 and 4 at a right angle
    // give 12.
    for (int i = 0; i < 3; i++) {
        const double *a = P[i], *b = P[(i + 1) % 3];
        nrm[0] += (a[1] - b[1]) * (a[2] + b[2]);
        nrm[1] += (a[2] - b[2]) * (a[0] + b[0]);
        nrm[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    // A degenerate triangle has no normal; the plane constant says only where the plane
    // passes, so it is no test of the triangle.
    double nlen = sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
    if (!(nlen >= MIN_LENGTH)) {
        if (level >= 2)
            printf("check_plane_dist: failed, it's not a tringle\n");
        return;
    }
    for (int i = 0; i < 3; i++)
        nrm[i] /= nlen;
    double d = -(nrm[0] * p1[0] + nrm[1] * p1[1] + nrm[2] * p1[2]);
    // Project onto the two axes other than the normal's dominant one.
    int ku, kv;
    // Dropping the dominant axis keeps the projection from collapsing to a line: for a normal of
    // (0, 0, 1), u and v are the first two coordinates.
    if (fabs(nrm[0]) >= fabs(nrm[1]) && fabs(nrm[0]) >= fabs(nrm[2]))
        ku = 1, kv = 2;
    else if (fabs(nrm[2]) > fabs(nrm[1]))
        ku = 0, kv = 1;
    else
        ku = 0, kv = 2;
    double u1 = p1[ku], v1 = p1[kv], u2 = p2[ku], v2 = p2[kv], u3 = p3[ku], v3 = p3[kv];
    double D = (v1 - v2) * u3 + (v2 - v3) * u1 + (v3 - v1) * u2;
    if (!(fabs(D) >= MIN_LENGTH)) {
        if (level >= 2)
            printf("check_plane_dist: failed, no denominator\n");
        return;
    }
    double s = -(nrm[0] * q[0] + nrm[1] * q[1] + nrm[2] * q[2] + d) /
               (nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
    double F[3] = {q[0] + s * nrm[0], q[1] + s * nrm[1], q[2] + s * nrm[2]};
    double fu = F[ku], fv = F[kv];
    // Barycentric weights of the foot: l1 is 1 at p1 and 0 on the opposite side, and the three sum
    // to 1. The same weights then mix the corner RGBs.
    double l1 = ((v2 - v3) * fu + (u3 - u2) * fv + v3 * u2 - v2 * u3) / D;
    double l2 = ((v3 - v1) * fu + (u1 - u3) * fv + v1 * u3 - v3 * u1) / D;
    double l3 = ((v1 - v2) * fu + (u2 - u1) * fv + v2 * u1 - v1 * u2) / D;
    // Lets a foot slightly outside the triangle count, so the mixed RGB can leave 0..1 a little:
    // weights 1.01 and -0.01 on channel values 1 and 0 give 1.01. gamut_min_dist clamps it.
    auto ok = [](double l) { return l >= -0.01 && l <= 1.01; };
    if (!(ok(l1) && ok(l2) && ok(l3)))
        return;
    out->hit = 1;
    for (int i = 0; i < 3; i++) {
        out->foot[i] = F[i];
        out->rgb[i] = l1 * rgb1[i] + l2 * rgb2[i] + l3 * rgb3[i];
    }
    out->distance = sqrt(dist2(q, F));
}

void gamut_grid_min(const Gamut *g, const double lab[3], int *iR, int *iG, int *iB)
{
    double best = BIG;
    int found = 0;
    const int last = g->n - 1;
    for (int p = 0; p < g->n3; p++) {
        int r = p / g->n2, gg = (p % g->n2) / g->n, b = p % g->n;
        // Skips nodes inside the cube; a node stays if at least one coordinate is at an end. For n
        // = 3 only node 13, the centre, is skipped, and for n = 2 none.
        if (r != 0 && r != last && gg != 0 && gg != last && b != 0 && b != last)
            continue;
        double q[3];
        node_lab(g->nodes[p], q);
        double d = dist2(q, lab);
        if (d < best) {
            best = d;
            found = p;
        }
    }
    *iR = found / g->n2;
    *iG = (found % g->n2) / g->n;
    *iB = found % g->n;
}

namespace {

struct Step {
    int8_t r, g, b;
};

// Neighbours of a surface node in the order MIN_DIST walks around them, indexed by
// 9 * code(B) + 3 * code(G) + code(R) with code 0 at step 0, 1 at n - 1, 2 between.
const struct {
    int count;
    // Only the first count entries are steps. Their order matters, because gamut_min_dist forms
    // triangles from entries next to each other, the last being next to the first. No row steps
    // down at code 0 or up at code 1, so a neighbour stays inside the grid.
    Step step[6];
} neighbours[27] = {
    {3, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    {3, {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    {4, {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}}},
    {3, {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}},
    {3, {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}},
    {4, {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {1, 0, 0}}},
    {4, {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 1, 0}}},
    {4, {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 1, 0}}},
    {4, {{-1, 0, 0}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}}},
    {3, {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}},
    {3, {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}},
    {4, {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {1, 0, 0}}},
    {3, {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}},
    {3, {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}},
    {4, {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {1, 0, 0}}},
    {4, {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {0, 1, 0}}},
    {4, {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {0, 1, 0}}},
    {4, {{-1, 0, 0}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}}},
    {4, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}, {0, 0, 1}}},
    {4, {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}, {0, 0, 1}}},
    {4, {{-1, 0, 0}, {0, 0, -1}, {1, 0, 0}, {0, 0, 1}}},
    {4, {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}, {0, 0, 1}}},
    {4, {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}, {0, 0, 1}}},
    {4, {{-1, 0, 0}, {0, 0, -1}, {1, 0, 0}, {0, 0, 1}}},
    {4, {{0, 0, 1}, {0, -1, 0}, {0, 0, -1}, {0, 1, 0}}},
    {4, {{0, 0, 1}, {0, -1, 0}, {0, 0, -1}, {0, 1, 0}}},
    {6, {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}}},
};

int position_code(int step, int n) { return step == 0 ? 0 : step == n - 1 ? 1 : 2; }

} // namespace

// Works in three stages: the nearest surface node, the segments to its neighbours, then the
// triangles beside segments that brought an improvement. lab_out, rgb_out and best change
// together, so they describe one point. When no segment improves, no triangle is tried and the
// node itself is the answer.
void gamut_min_dist(const Gamut *g, const double lab[3], double lab_out[3], double rgb_out[3], double *distance)
{
    const int level = gamut_log_level.load(std::memory_order_relaxed);
    if (level >= 2)
        printf("--> MIN_DIST function\n");
    int s[3];
    gamut_grid_min(g, lab, &s[0], &s[1], &s[2]);
    auto node_at = [&](const int st[3]) -> const GamutNode & {
        return g->nodes[long(st[0]) * g->n2 + st[1] * g->n + st[2]];
    };
    double nlab[3], nrgb[3] = {g->axis[s[0]], g->axis[s[1]], g->axis[s[2]]};
    node_lab(node_at(s), nlab);
    double best = sqrt(dist2(nlab, lab));
    for (int i = 0; i < 3; i++) {
        lab_out[i] = nlab[i];
        rgb_out[i] = nrgb[i];
    }
    // For n = 3 and the node R 0, G 1, B 2 the codes are 0, 2 and 1, so row = 9 + 6 + 0 = 15.
    int row = 9 * position_code(s[2], g->n) + 3 * position_code(s[1], g->n) + position_code(s[0], g->n);
    const int k = neighbours[row].count;
    double nbl[6][3], nbr[6][3];
    for (int i = 0; i < k; i++) {
        const Step &d = neighbours[row].step[i];
        int st[3] = {s[0] + d.r, s[1] + d.g, s[2] + d.b};
        node_lab(node_at(st), nbl[i]);
        for (int c = 0; c < 3; c++)
            nbr[i][c] = g->axis[st[c]];
    }
    int tri[12][2];
    int ntri = 0;
    auto record = [&](int a, int b) {
        // Two segments can name the same triangle in opposite order; comparing both orders makes
        // sure it is tested once.
        for (int t = 0; t < ntri; t++)
            if ((tri[t][0] == a && tri[t][1] == b) || (tri[t][0] == b && tri[t][1] == a))
                return;
        tri[ntri][0] = a;
        tri[ntri][1] = b;
        ntri++;
    };
    for (int i = 0; i < k; i++) {
        GamutHit h;
        check_line_dist(nlab, nrgb, nbl[i], nbr[i], lab, &h);
        if (level >= 3)
            printf("    segment %d: hit %d distance %.4f\n", i, h.hit, h.distance);
        if (h.hit && h.distance < best) {
            best = h.distance;
            for (int c = 0; c < 3; c++) {
                lab_out[c] = h.foot[c];
                rgb_out[c] = h.rgb[c];
            }
            // Pairs neighbour i with the entries before and after it, wrapping at the ends; adding
            // k keeps the remainder from going negative at i = 0. With k = 4, segment 0 records
            // the pairs 0-3 and 0-1.
            record(i, (i + k - 1) % k);
            record(i, (i + 1) % k);
        }
    }
    for (int t = 0; t < ntri; t++) {
        GamutHit h;
        int a = tri[t][0], b = tri[t][1];
        check_plane_dist(nlab, nrgb, nbl[a], nbr[a], nbl[b], nbr[b], lab, &h);
        if (level >= 3)
            printf("    triangle %d: hit %d distance %.4f\n", t, h.hit, h.distance);
        if (h.hit && h.distance < best) {
            best = h.distance;
            for (int c = 0; c < 3; c++) {
                lab_out[c] = h.foot[c];
                rgb_out[c] = clamp01(h.rgb[c]);
            }
        }
    }
    *distance = best;
}
