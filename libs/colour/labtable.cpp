// Hull test and the builders of Lab-to-RGB and Lab-to-channels tables.
#include "libs/colour/labtable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>

namespace {

// Turns a gamut's device-to-Lab mapping into regular Lab grids that answer the opposite question,
// one giving RGB bytes and the other a mix of channels. Both builders walk their grid in L, a, b
// order, ask gamut_outside about each point, and treat outside points differently from inside
// ones. NearestIndex searches sampled device colours: the RGB builder needs it only as a fallback,
// the channel builder for every entry. It must be built before find is called. The builders write
// to a separate GamutLabTable, and gamut_install_lab_table swaps a finished one into the gamut.
double node_coord(const GamutNode &nd, int axis) { return axis == 0 ? nd.L : axis == 1 ? nd.a : nd.b; }

// Nodes within 6 of the colour on `first` must lie on both sides of it on `second`;
// a slab whose nodes all equal the colour there passes.
bool slab_passes(const Gamut *g, const double lab[3], int first, int second)
{
    bool any = false, below = false, above = false;
    for (int p = 0; p < g->node_count; p++) {
        const GamutNode &nd = g->nodes[p];
        // The negated test also skips a node whose distance is NaN, so such a node never counts as
        // part of the slab.
        if (!(fabs(node_coord(nd, first) - lab[first]) <= 6.0))
            continue;
        any = true;
        double s = node_coord(nd, second);
        if (s < lab[second])
            below = true;
        else if (s > lab[second])
            above = true;
        if (below && above)
            return true;
    }
    // Reached only when the nodes seen lie on one side at most. An empty slab fails, and so does
    // one with nodes on a single side.
    return any && !below && !above;
}

double dist2(const double p[3], const double q[3])
{
    double d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// Points in Lab bucketed in cubes, answering what a linear scan in point order answers:
// the first point with squared distance below `early`, else the strictly nearest point
// below `bound` (the first of equals). Only point numbers are kept; `Source` gives a
// point's Lab on demand, so the index costs four bytes a point.
template <class Source>
struct NearestIndex {
    static constexpr double CELL = 2.0;
    Source lab_of;
    long count = 0;
    double origin[3] = {0, 0, 0};
    int dim[3] = {1, 1, 1};
    std::vector<int32_t> start;  // per cell, into order
    std::vector<int32_t> order;  // point numbers, ascending within a cell

    explicit NearestIndex(Source source) : lab_of(source) {}

    // `tick`(points done of 2n, over both passes) is called every 16384 points; false cancels.
    template <class Tick>
    int build(long n, Tick tick)
    {
        count = n;
        double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
        // Lab is fetched once here for the bounds and again in the second pass for the cells,
        // because the grid must be fixed before a point can be assigned and no Lab is stored.
        for (long i = 0; i < n; i++) {
            if (i % 16384 == 16383 && !tick(i + 1))
                return -1;
            double p[3];
            lab_of(i, p);
            for (int c = 0; c < 3; c++) {
                lo[c] = std::min(lo[c], p[c]);
                hi[c] = std::max(hi[c], p[c]);
            }
        }
        long cells = 1;
        for (int c = 0; c < 3; c++) {
            // With no points the bounds are still inverted, and a spread of 1e4 or more (or NaN)
            // would give a useless cell count; such an axis shrinks to a single cell at origin 0.
            // Otherwise an extent of 100 gives 100 / 2 + 1 = 51 cells, so the highest point still
            // has a cell.
            if (n == 0 || !(hi[c] - lo[c] < 1e4))
                lo[c] = hi[c] = 0;
            origin[c] = lo[c];
            dim[c] = int((hi[c] - lo[c]) / CELL) + 1;
            cells *= dim[c];
        }
        std::vector<int32_t> cell_of_point;
        try {
            // One slot more than there are cells, so that cell c always spans start[c] up to
            // start[c + 1], the last cell included.
            start.assign(size_t(cells) + 1, 0);
            order.resize(size_t(n));
            cell_of_point.resize(size_t(n));
        } catch (const std::bad_alloc &) {
            return 0;
        }
        for (long i = 0; i < n; i++) {
            if (i % 16384 == 16383 && !tick(n + i + 1))
                return -1;
            double p[3];
            lab_of(i, p);
            cell_of_point[size_t(i)] = int32_t(cell_of(p));
            // Counts go one slot ahead of their cell; the running sum below then turns them into
            // start positions. Counts 2, 0, 3 become starts 0, 2, 2, 5.
            start[size_t(cell_of_point[size_t(i)]) + 1]++;
        }
        for (long c = 0; c < cells; c++)
            start[size_t(c) + 1] += start[size_t(c)];
        // A second copy serves as write cursors, leaving start intact. Points are placed in
        // ascending number, which gives the ascending order within each cell.
        std::vector<int32_t> fill(start.begin(), start.end() - 1);
        for (long i = 0; i < n; i++)
            order[size_t(fill[size_t(cell_of_point[size_t(i)])]++)] = int32_t(i);
        return 1;
    }
    int coord(const double *p, int c) const
    {
        // The result is not clamped to the grid, so a query outside it keeps its true cell
        // distance. Values beyond a million cells saturate and NaN becomes -1000000, since
        // converting them to int would be undefined.
        double v = (p[c] - origin[c]) / CELL;
        if (!(v > -1e6))
            return -1000000;
        return v < 1e6 ? int(floor(v)) : 1000000;
    }
    long cell_of(const double *p) const
    {
        int k[3];
        for (int c = 0; c < 3; c++)
            k[c] = std::clamp(coord(p, c), 0, dim[c] - 1);
        return (long(k[0]) * dim[1] + k[1]) * dim[2] + k[2];
    }
    // Visits the points of the cells with coordinates in [lo, hi] (clamped to the grid).
    template <class F>
    void visit_box(const int lo[3], const int hi[3], F f) const
    {
        int a[3], b[3];
        for (int c = 0; c < 3; c++) {
            a[c] = std::max(lo[c], 0);
            b[c] = std::min(hi[c], dim[c] - 1);
            if (a[c] > b[c])
                return;
        }
        for (int x = a[0]; x <= b[0]; x++)
            for (int y = a[1]; y <= b[1]; y++)
                for (int z = a[2]; z <= b[2]; z++) {
                    long cell = (long(x) * dim[1] + y) * dim[2] + z;
                    for (int32_t i = start[size_t(cell)]; i < start[size_t(cell) + 1]; i++)
                        f(order[size_t(i)]);
                }
    }
    double distance2(int32_t i, const double q[3]) const
    {
        double p[3];
        lab_of(i, p);
        return dist2(p, q);
    }
    long find(const double q[3], double bound, double early) const
    {
        int k[3];
        for (int c = 0; c < 3; c++)
            k[c] = coord(q, c);
        // The box encloses the sphere of radius sqrt(early). Cells are not visited in point order,
        // so every hit is compared by number to find the lowest; testing the number first saves
        // fetching Lab for points that cannot win. A hit here is returned without looking at
        // bound.
        if (early > 0) {
            long first = -1;
            int lo[3], hi[3];
            double r = sqrt(early);
            for (int c = 0; c < 3; c++) {
                double p[3] = {q[0], q[1], q[2]};
                p[c] = q[c] - r;
                lo[c] = coord(p, c);
                p[c] = q[c] + r;
                hi[c] = coord(p, c);
            }
            visit_box(lo, hi, [&](int32_t i) {
                if ((first < 0 || i < first) && distance2(i, q) < early)
                    first = i;
            });
            if (first >= 0)
                return first;
        }
        double best = bound;
        long found = -1;
        // The farthest ring that can still touch the grid. For k = -3 on an axis of 10 cells it is
        // max(3, 12) = 12.
        int reach = 0;
        for (int c = 0; c < 3; c++)
            reach = std::max(reach, std::max(std::abs(k[c]), std::abs(dim[c] - 1 - k[c])));
        // No ring past the bound can hold a result: a bound of 10000 is distance 100, so 52 rings
        // suffice. A huge bound such as 1e300 leaves the grid limit in force.
        if (sqrt(bound) / CELL + 2 < reach)
            reach = int(sqrt(bound) / CELL) + 2;
        auto take = [&](int32_t i) {
            double d = distance2(i, q);
            // best starts at bound, so the tie branch requires an earlier find; without that, a
            // point exactly at the bound would be accepted. Among equals the lowest number wins,
            // whatever order the cells are visited in.
            if (d < best || (d == best && found >= 0 && i < found)) {
                best = d;
                found = i;
            }
        };
        for (int ring = 0; ring <= reach; ring++) {
            if (ring >= 2 && found >= 0) {
                // The query may sit at the edge of its own cell, so ring 3 is only sure to be 2
                // cells, or 4 units, away. The search stops once 16 exceeds best; on equality it
                // goes on, as a lower-numbered tie may still turn up.
                double gap = (ring - 1) * CELL;
                if (gap * gap > best)
                    break;
            }
            int lo[3] = {k[0] - ring, k[1] - ring, k[2] - ring}, hi[3] = {k[0] + ring, k[1] + ring, k[2] + ring};
            if (ring == 0) {
                visit_box(lo, hi, take);
                continue;
            }
            // The shell of cells at Chebyshev distance `ring`, as six faces without overlap.
            for (int c = 0; c < 3; c++) {
                for (int side = 0; side < 2; side++) {
                    int a[3], b[3];
                    for (int d = 0; d < 3; d++) {
                        a[d] = lo[d];
                        b[d] = hi[d];
                    }
                    // Flattens the box to one face on axis c. For ring 1 the three axes give 18, 6
                    // and 2 cells, together the 26 neighbours, each visited once.
                    a[c] = b[c] = side ? hi[c] : lo[c];
                    for (int d = 0; d < c; d++) { // earlier axes' faces already hold these cells
                        a[d] = lo[d] + 1;
                        b[d] = hi[d] - 1;
                    }
                    visit_box(a, b, take);
                }
            }
        }
        return found;
    }
};

int device_byte(double v)
{
    // Adding 0.5 before truncation rounds to nearest: 0.5 becomes 128. NaN fails the next test and
    // yields 0, and both ends are clamped before the int conversion.
    double x = v * 255.0 + 0.5;
    if (!(x >= 0.0))
        return 0;
    return x >= 255.0 ? 255 : int(x);
}

} // namespace

int gamut_outside(const Gamut *g, const double lab[3])
{
    // Written as a negated range test so that a NaN coordinate counts as outside.
    for (int i = 0; i < 3; i++)
        if (!(lab[i] >= g->lab_min[i] && lab[i] <= g->lab_max[i]))
            return 1;
    if (!slab_passes(g, lab, 1, 2) || !slab_passes(g, lab, 0, 1) || !slab_passes(g, lab, 2, 0))
        return 1;
    return 0;
}

int gamut_make_lab_to_rgb(const Gamut *g, const GamutProgress &progress, GamutLabTable *out)
{
    auto go_on = [&](int percent) { return !progress || progress(percent) != 0; };
    if (!go_on(0))
        return -1;
    const long N = 256L * 256 * 256;
    std::vector<float> samples;
    try {
        out->entries.assign(21 * 25 * 25, GamutNode{});
        // Three floats for each of 16777216 colours, about 192 MiB, held until the function
        // returns.
        samples.resize(size_t(N) * 3);
    } catch (const std::bad_alloc &) {
        out->entries.clear();
        return 0;
    }
    // These sizes must match the loops below, which step e once per point: L 0 to 100 by 5, a and
    // b -120 to 120 by 10.
    out->nL = 21, out->nA = 25, out->nB = 25;
    for (int R = 0; R < 256; R++) {
        float *s = samples.data() + long(R) * 65536 * 3;
        for (int G = 0; G < 256; G++)
            for (int B = 0; B < 256; B++, s += 3) {
                const double rgb[3] = {R / 255.0, G / 255.0, B / 255.0};
                double lab[3];
                gamut_rgb_to_lab(g, rgb, lab);
                s[0] = float(lab[0]), s[1] = float(lab[1]), s[2] = float(lab[2]);
            }
        if (!go_on(50 * R / 256))
            return -1;
    }
    // Every fifth sample, for inside colours whose Newton iteration fails; indexed on first need.
    auto fifth_lab = [&samples](long j, double p[3]) {
        const float *f = &samples[size_t(15 * j)];
        p[0] = f[0], p[1] = f[1], p[2] = f[2];
    };
    NearestIndex<decltype(fifth_lab)> index(fifth_lab);
    bool indexed = false;
    const double target_L = (g->lab_min[0] + g->lab_max[0]) / 2.0;
    GamutNode *e = out->entries.data();
    for (int L = 0; L <= 100; L += 5) {
        for (int a = -120; a <= 120; a += 10)
            for (int b = -120; b <= 120; b += 10, e++) {
                double lab[3] = {double(L), double(a), double(b)};
                e->L = lab[0], e->a = lab[1], e->b = lab[2];
                double rgb[3], pt[3], dist;
                if (gamut_outside(g, lab)) {
                    // Outside colours are traced towards the neutral axis at the middle of the
                    // gamut's L range; if the trace returns 0, gamut_min_dist supplies the RGB
                    // instead.
                    const double target[3] = {target_L, 0.0, 0.0};
                    if (!gamut_trace(g, lab, target, 0.015, pt, rgb, &dist))
                        gamut_min_dist(g, lab, pt, rgb, &dist);
                } else if (gamut_invert(0.015, lab, g, rgb) != 1) {
                    if (!indexed) {
                        // Rounding up gives 3355444 samples, so the last one, 5 * 3355443 =
                        // 16777215, is R = G = B = 255.
                        if (index.build((N + 4) / 5, [](long) { return true; }) != 1)
                            return 0;
                        indexed = true;
                    }
                    // Nearest within distance 100; failing that, the nearest at any distance.
                    long j = index.find(lab, 10000.0, 0.0);
                    if (j < 0)
                        j = index.find(lab, 1e300, 0.0);
                    long s = j < 0 ? 0 : 5 * j;
                    // The sample number is R * 65536 + G * 256 + B, so 66050 splits into 1, 2, 2.
                    // These are already bytes, hence the continue past device_byte.
                    e->R = int32_t(s / 65536), e->G = int32_t((s / 256) % 256), e->B = int32_t(s % 256);
                    continue;
                }
                e->R = device_byte(rgb[0]), e->G = device_byte(rgb[1]), e->B = device_byte(rgb[2]);
            }
        if (!go_on(L / 2 + 50))
            return -1;
    }
    return 1;
}

int gamut_make_lab_to_channels(const Gamut *g, const GamutProgress &progress, GamutLabTable *out)
{
    auto go_on = [&](int percent) { return !progress || progress(percent) != 0; };
    if (g->version < 3 || g->channels < 2)
        return 0;
    if (!go_on(0))
        return -1;
    const int blocks = g->channels - 1;
    constexpr long per_block = 128L * 128 * 128;
    const long all = per_block * blocks;
    try {
        out->entries.assign(21 * 25 * 25, GamutNode{});
    } catch (const std::bad_alloc &) {
        return 0;
    }
    out->nL = 21, out->nA = 25, out->nB = 25;
    // Sample s of block m is (channel 0, m, next) = levels of its three base-128 digits;
    // its Lab is interpolated again whenever the search needs it instead of being kept.
    auto sample = [g](long s, GamutNode *q) {
        // The partner channel wraps back to 1, never to 0: with four channels the blocks pair (1,
        // 2), (2, 3) and (3, 1), each together with channel 0.
        const int m = int(s / per_block) + 1, next = m + 1 == g->channels ? 1 : m + 1;
        const long k = s % per_block;
        *q = GamutNode{};
        q->channel[0] = 0, q->channel[1] = uint8_t(m), q->channel[2] = uint8_t(next);
        // Stretches levels 0 to 127 over 0 to 255 in integers, so 64 becomes 128 and 127 becomes
        // 255.
        q->value[0] = uint8_t(k / 16384 * 255 / 127);
        q->value[m] = uint8_t(k / 128 % 128 * 255 / 127);
        q->value[next] = uint8_t(k % 128 * 255 / 127);
    };
    auto sample_lab = [g, &sample](long s, double p[3]) {
        GamutNode q;
        sample(s, &q);
        gamut_rgb_to_lab_idx(g, &q, p);
    };
    NearestIndex<decltype(sample_lab)> index(sample_lab);
    // Indexing fills the first 10 percent of the progress, the grid loop the rest. Cancellation
    // (-1) and lack of memory (0) are passed on as they are.
    int built = index.build(all, [&](long done) { return go_on(int(10 * done / (2 * all))); });
    if (built != 1)
        return built;
    const double centre[3] = {50.0, 0.0, 0.0};
    const long entries = 21 * 25 * 25;
    long made = 0;
    GamutNode *e = out->entries.data();
    for (int L = 0; L <= 100; L += 5) {
        for (int a = -96; a <= 96; a += 8)
            for (int b = -96; b <= 96; b += 8, e++, made++) {
                double p[3] = {double(L), double(a), double(b)};
                e->L = p[0], e->a = p[1], e->b = p[2];
                if (gamut_outside(g, p)) {
                    double step[3];
                    // Walks an outside point towards the centre in 36ths, stopping at the first
                    // position inside or after 35 steps, just short of the centre. Only p moves;
                    // the entry keeps the grid position stored above.
                    for (int c = 0; c < 3; c++)
                        step[c] = (p[c] - centre[c]) / 36.0;
                    for (int t = 0; t < 35; t++) {
                        for (int c = 0; c < 3; c++)
                            p[c] -= step[c];
                        if (!gamut_outside(g, p))
                            break;
                    }
                }
                // The first sample closer than distance 1 is taken, otherwise the nearest within
                // 100. If there is none, the entry keeps its Lab with zero channels and values.
                long s = index.find(p, 10000.0, 1.0);
                if (s < 0)
                    continue;
                GamutNode q;
                sample(s, &q);
                memcpy(e->channel, q.channel, sizeof e->channel);
                e->spare = 0;
                // Every channel is kept, so gamuts of more than eight channels keep their last ones.
                memcpy(e->value, q.value, sizeof e->value);
            }
        if (!go_on(int(10 + 90 * (made) / entries)))
            return -1;
    }
    return 1;
}

int gamut_install_lab_table(Gamut *g, GamutLabTable *t)
{
    const int32_t version = g->version, nL = g->nL, nA = g->nA, nB = g->nB;
    // Swapping leaves the old table in t, so a failed derive can be undone without a copy.
    g->lab_table.swap(t->entries);
    g->nL = t->nL, g->nA = t->nA, g->nB = t->nB;
    if (g->version < 2)
        g->version = 2;
    if (gamut_derive(g)) {
        g->created = int64_t(time(nullptr));
        t->entries.clear();
        return 1;
    }
    g->lab_table.swap(t->entries);
    g->version = version, g->nL = nL, g->nA = nA, g->nB = nB;
    // The failed attempt ran on the new table, so deriving again brings the derived data back in
    // line with the restored one.
    gamut_derive(g);
    return 0;
}
