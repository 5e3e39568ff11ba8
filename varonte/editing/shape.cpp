#include "varonte/editing/shape.h"
#include "varonte/editing/engine.h"
#include "varonte/editing/shape_tools.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>

int shape_sides = 5;

std::vector<StrokePoint> shape_polygon_points(const StrokePoint *p, int n)
{
    std::vector<StrokePoint> out;
    if (n < 1)
        return out;
    double x0 = p[0].x, y0 = p[0].y, x1 = p[1].x, y1 = p[1].y;
    double r = std::hypot(x0 - x1, y0 - y1), phi = std::atan2(y1 - y0, x1 - x0), step = 2 * M_PI / n;
    for (int i = 0; i < n; i++) {
        double a = i * step + phi;
        out.push_back({int(r * std::cos(a) + x0 + 0.5), int(r * std::sin(a) + y0 + 0.5), p[1].size, 0});
    }
    out.push_back(out[0]);
    return out;
}

std::vector<StrokePoint> shape_star_points(const StrokePoint *p, int n)
{
    std::vector<StrokePoint> out;
    if (n < 1)
        return out;
    double x0 = p[0].x, y0 = p[0].y, x1 = p[1].x, y1 = p[1].y;
    double r = std::hypot(x0 - x1, y0 - y1), ri = r / 2.5, phi = std::atan2(y1 - y0, x1 - x0), step = 2 * M_PI / n;
    for (int d = 0; d < n; d++) {
        double a = d * step + phi, b = a + step / 2;
        out.push_back({int(r * std::cos(a) + x0), int(r * std::sin(a) + y0), p[1].size, 0});
        out.push_back({int(ri * std::cos(b) + x0), int(ri * std::sin(b) + y0), p[0].size, 0});
    }
    out.push_back(out[0]);
    return out;
}

namespace {
// Largest q with q * q <= v (v >= 0, below 2^62).
int64_t isqrt(int64_t v)
{
    int64_t q = int64_t(std::sqrt(double(v)));
    while (q > 0 && q * q > v)
        q--;
    while ((q + 1) * (q + 1) <= v)
        q++;
    return q;
}
} // namespace

// The octant walk from (0, r) steps x by one each time while y > x + 1 (its error keeps
// (x, y) within y - 1 of the circle, so it never steps y alone), and it keeps y at x the
// largest y with x^2 + y^2 - y + 1 < r^2: sample x is found at once, without the walk.
int shape_circle_octant_y(int r, int x)
{
    if (x == 0)
        return r;
    const int64_t t = 4 * (int64_t(r) * r - int64_t(x) * x) - 3; // (2y - 1)^2 < t
    if (t <= 1)
        return 0;
    int64_t q = isqrt(t - 1);
    if (q % 2 == 0)
        q--;
    return int((q + 1) / 2);
}

namespace {
// The kept samples of a circle's octant walk and the eight runs they make around it, from
// the bottom through the right, top and left; point g of the outline found at once.
struct CircleWalk {
    int64_t X, Y;
    int r, k, m, bit;
    uint16_t size;
    std::vector<int> ys; // y of sample j, when made at once for the whole outline

    CircleWalk(int cx, int cy, int radius, int shift, uint16_t sz) : X(cx), Y(cy), r(radius), bit(shift), size(sz)
    {
        k = r <= 2000 ? r / 100 + 1 : 20;
        const int s = 1 + int(r / std::sqrt(2.0));
        // The walk ends at the first x with x >= s or y <= s, keeping every k-th step.
        int lo = 0, hi = s;
        while (lo < hi) {
            int mid = lo + (hi - lo) / 2;
            if (shape_circle_octant_y(r, mid) <= s)
                hi = mid;
            else
                lo = mid + 1;
        }
        m = lo / k + 1;
    }
    int y(int j) const { return ys.empty() ? shape_circle_octant_y(r, j * k) : ys[size_t(j)]; }
    int64_t count() const { return 8 * int64_t(m); }
    StrokePoint at(int64_t g) const
    {
        const int run = int(g / m), t = int(g % m), j = run % 2 ? m - 1 - t : t;
        const int64_t x = int64_t(j) * k, yy = y(j);
        int64_t px = 0, py = 0;
        switch (run) {
        case 0: px = X + x + bit, py = Y + yy + bit; break;
        case 1: px = X + yy + bit, py = Y + x + bit; break;
        case 2: px = X + yy + bit, py = Y - x; break;
        case 3: px = X + x + bit, py = Y - yy; break;
        case 4: px = X - x, py = Y - yy; break;
        case 5: px = X - yy, py = Y - x; break;
        case 6: px = X - yy, py = Y + x + bit; break;
        default: px = X - x, py = Y + yy + bit; break;
        }
        return {int(std::clamp<int64_t>(px, INT_MIN, INT_MAX)), int(std::clamp<int64_t>(py, INT_MIN, INT_MAX)), size, 0};
    }
    // The dab line's stamps along segment g (to g + 1, the last one back to 0): inside a run
    // the samples lie k apart along one axis and at most k along the other.
    int64_t steps(int64_t g) const
    {
        if (g % m != m - 1) // within a run
            return k + 1;
        const StrokePoint a = at(g), b = at(g + 1 < count() ? g + 1 : 0);
        return std::max(std::llabs(int64_t(b.x) - a.x), std::llabs(int64_t(b.y) - a.y)) + 1;
    }
    // Of segments g0 .. g1 - 1.
    int64_t steps(int64_t g0, int64_t g1) const
    {
        int64_t sum = (g1 - g0) * (k + 1);
        for (int64_t g = g0 / m * m + m - 1; g < g1; g += m) // the runs' last segments
            if (g >= g0)
                sum += steps(g) - (k + 1);
        return sum;
    }
};

// [first, end) of t in [0, m) where ok(t) holds, ok holding on a prefix or a suffix.
template <class Ok> std::pair<int, int> monotone_span(int m, Ok ok)
{
    const bool a = ok(0), b = ok(m - 1);
    if (a == b)
        return a ? std::pair{0, m} : std::pair{0, 0};
    int lo = 0, hi = m - 1; // ok(lo) == a, ok(hi) != a
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        (ok(mid) == a ? lo : hi) = mid;
    }
    return a ? std::pair{0, hi} : std::pair{hi, m};
}
} // namespace

std::vector<StrokePoint> shape_circle_samples(int cx, int cy, int r, int bit, uint16_t sz)
{
    CircleWalk c(cx, cy, r, bit, sz);
    c.ys.resize(size_t(c.m));
    for (int j = 0; j < c.m; j++)
        c.ys[size_t(j)] = shape_circle_octant_y(r, j * c.k);
    std::vector<StrokePoint> out(size_t(c.count()));
    for (int64_t g = 0; g < c.count(); g++)
        out[size_t(g)] = c.at(g);
    return out;
}

namespace {
// The circle with p[0]..p[1] as a diameter: its centre, radius and the shift of its lower
// and right halves; false when it is too small or wider than any design.
bool circle_of(const StrokePoint *p, int *cx, int *cy, int *r, int *bit)
{
    int64_t x0 = p[0].x, y0 = p[0].y, x1 = p[1].x, y1 = p[1].y;
    *cx = int((x0 + x1) / 2), *cy = int((y0 + y1) / 2);
    double radius = std::hypot(double(x0 - *cx), double(y0 - *cy));
    // A circle wider than any design is not walked (its points would pass the int range).
    if (radius < 1 || radius > double(1 << 24))
        return false;
    *r = int(radius);
    int64_t dx = x0 - x1, dy = y0 - y1;
    dx += dx > 0 ? 1 : dx < 0 ? -1 : 0;
    dy += dy > 0 ? 1 : dy < 0 ? -1 : 0;
    *bit = int(std::sqrt(double(dx * dx + dy * dy))) % 2 == 0;
    return true;
}

// The points of the circle's outline near the box, in order from its point 0 (where the
// dashes start), and the gaps where the rest is left out. Every segment that can reach
// the box lies within one segment's length of it; the points of a run near the box are
// consecutive (both coordinates move one way along a run).
void circle_pieces(const CircleWalk &c, const GeomBox &box, bool closed, std::vector<StrokePoint> *pts,
                   std::vector<ShapeGap> *gaps)
{
    const int m = c.m;
    const int64_t xl = int64_t(m - 1) * c.k, yl = c.y(m - 1);
    const int64_t d = std::max<int64_t>({c.k, std::llabs(yl - xl), 1}) + 1;
    const GeomBox near{box.x0 - d, box.y0 - d, box.x1 + d, box.y1 + d};
    std::vector<std::pair<int64_t, int64_t>> spans; // [first, end) of the outline's points
    for (int run = 0; run < 8; run++) {
        const int64_t base = int64_t(run) * m;
        std::pair<int, int> span{0, m};
        for (int side = 0; side < 4 && span.first < span.second; side++) {
            const auto part = monotone_span(m, [&](int t) {
                const StrokePoint q = c.at(base + t);
                return side == 0 ? q.x >= near.x0 : side == 1 ? q.x <= near.x1 : side == 2 ? q.y >= near.y0 : q.y <= near.y1;
            });
            span = {std::max(span.first, part.first), std::min(span.second, part.second)};
        }
        if (span.first >= span.second)
            continue;
        if (!spans.empty() && spans.back().second == base + span.first)
            spans.back().second = base + span.second;
        else
            spans.push_back({base + span.first, base + span.second});
    }
    if (spans.empty())
        return;
    int64_t last = -1;
    auto emit = [&](int64_t g) {
        if (last >= 0 && g != last + 1)
            gaps->push_back({int(pts->size()), uint16_t(c.steps(last, g) & 0xFFFF)});
        pts->push_back(c.at(g));
        last = g;
    };
    if (spans.front().first != 0)
        emit(0);
    for (auto [a, b] : spans)
        for (int64_t g = a; g < b; g++)
            emit(g);
    const int64_t n = c.count();
    if (closed && last != n - 1)
        gaps->insert(gaps->begin(), ShapeGap{0, uint16_t((c.steps(last, n - 1) + c.steps(n - 1)) & 0xFFFF)});
}
} // namespace

std::vector<StrokePoint> shape_circle_outline(const StrokePoint *p)
{
    int cx, cy, r, bit;
    if (!circle_of(p, &cx, &cy, &r, &bit))
        return {};
    return shape_circle_samples(cx, cy, r, bit, p[1].size);
}

std::vector<StrokePoint> shape_ellipse_points(const StrokePoint *p)
{
    std::vector<StrokePoint> q1, out;
    int64_t x0 = p[0].x, y0 = p[0].y, x1 = p[1].x, y1 = p[1].y;
    int64_t ai = std::llabs(x1 - x0) / 2, bi = std::llabs(y1 - y0) / 2;
    if (ai == 0 || bi == 0)
        return out;
    int cx = int((x0 + x1) / 2), cy = int((y0 + y1) / 2);
    double a = double(ai), b = double(bi), a2 = a * a, b2 = b * b;
    double x = 0, y = b, d = b2 - a2 * b + a2 / 4;
    q1.push_back({cx, cy + int(bi), 0, 0});
    while (b2 * (x + 1) < a2 * (y - 0.5)) {
        if (d >= 0) {
            d += b2 * (2 * x + 3) + a2 * (2 - 2 * y);
            y -= 1;
        } else {
            d += b2 * (2 * x + 3);
        }
        x += 1;
        q1.push_back({cx + int(x), cy + int(y), 0, 0});
    }
    d = b2 * (x * x + x + 0.25) + a2 * (y - 1) * (y - 1) - a2 * b2;
    while (y > 0) {
        if (d >= 0) {
            d += a2 * (2 - 2 * y);
        } else {
            d += b2 * (2 * x + 2) + a2 * (3 - 2 * y);
            x += 1;
        }
        y -= 1;
        q1.push_back({cx + int(x), cy + int(y), 0, 0});
    }
    size_t k = q1.size();
    out.reserve(4 * k);
    for (size_t i = 0; i < k; i++) out.push_back(q1[i]);
    for (size_t i = k; i-- > 0;) out.push_back({q1[i].x, 2 * cy - q1[i].y, 0, 0});
    for (size_t i = 0; i < k; i++) out.push_back({2 * cx - q1[i].x, 2 * cy - q1[i].y, 0, 0});
    for (size_t i = k; i-- > 0;) out.push_back({2 * cx - q1[i].x, q1[i].y, 0, 0});
    return out;
}

#include <algorithm>

int shape_spline_mode = 0;

void shape_knot_lerp(const float *A, int dim, float x, float lo, float hi, const float *B, float *out)
{
    float e = hi != lo ? float((hi - x) / (hi - lo)) : 1.0f; // coincident knots: take A
    for (int k = 0; k < dim; k++)
        out[k] = e * A[k] + (1 - e) * B[k];
}

void shape_spline_eval(float x, const float *t, const float *P, int dim, int n, float *W, int p, int flag,
                       float *out)
{
    p = std::max(0, std::min(p, n - 1));
    int g = 0;
    while (g < n && t[g] < x)
        g++;
    int f = g;
    while (f < n && t[f] == x)
        f++;
    if (f > n)
        f = n;
    if (g > n)
        g = n;
    int m = f - 1;
    int cnt = g + 1 + p - f, lo = m - p, hi = f + p;
    auto copy = [&](int a, int b) {
        for (int i = std::max(a, 0); i <= b && i <= n + 1; i++)
            std::copy(P + size_t(i) * dim, P + size_t(i + 1) * dim, W + size_t(i) * dim);
    };
    if (!flag) {
        if (lo < 0) {
            cnt += lo;
            lo = 0;
        }
        cnt = std::max(cnt, 0);
        copy(lo, lo + cnt);
    } else {
        int pad = 0;
        if (lo < 0) {
            lo = 0;
            pad = p - m;
            if (hi < p) {
                pad += p - hi;
                hi = p;
            }
        }
        if (hi > n) {
            pad += 1 + (m - n) + p;
            hi = n;
            if (n - lo < p) {
                pad += lo - n + p;
                lo = n - p;
            }
        }
        lo = std::max(lo, 0);
        copy(lo, hi);
        for (int k = 1; k <= p; k++)
            for (int i = lo; i <= hi - k; i++)
                shape_knot_lerp(W + size_t(i) * dim, dim, x, t[i], t[i + k], W + size_t(i + 1) * dim,
                                W + size_t(i) * dim);
        cnt = std::max(p - pad + 1, 0);
    }
    // Reads stay within the n + 1 knots and points (the sentinel included).
    cnt = std::min(cnt, n - lo);
    for (int r = 0; r < cnt; r++) {
        int q = p + 1 - r;
        for (int j = lo + cnt; j >= lo + r + 1; j--) {
            int hi_k = std::min(j - 1 + q, n);
            shape_knot_lerp(W + size_t(j - 1) * dim, dim, x, t[j - 1], t[hi_k], W + size_t(j) * dim,
                            W + size_t(j) * dim);
        }
    }
    std::copy(W + size_t(lo + std::max(cnt, 0)) * dim, W + size_t(lo + std::max(cnt, 0) + 1) * dim, out);
}

std::vector<StrokePoint> shape_spline_polyline(const StrokePoint *pts, int count, int mode)
{
    std::vector<StrokePoint> out;
    if (count < 2)
        return out;
    if (count == 2)
        return {pts[0], pts[1]};
    int p = mode == 1 ? 2 : 1, flag = mode != 2;
    int n = count + (mode == 2);
    std::vector<float> P(size_t(n + p + 4) * 3, 0.0f), W(size_t(n + p + 4) * 3, 0.0f), t(size_t(n + p + 4), 1e12f);
    bool vary = false;
    for (int i = 0; i < n; i++) {
        const StrokePoint &s = pts[std::min(i, count - 1)];
        P[size_t(i) * 3] = float(s.x);
        P[size_t(i) * 3 + 1] = float(s.y);
        P[size_t(i) * 3 + 2] = float(s.size);
        if (i > 0 && i < count && s.size != pts[i - 1].size)
            vary = true;
        t[size_t(i)] = float(i) / float(n - 1);
    }
    double L = 0;
    for (int i = 1; i < count; i++)
        L += std::hypot(double(pts[i].x) - pts[i - 1].x, double(pts[i].y) - pts[i - 1].y);
    double dt = std::clamp(8 / (L + 0.1), 0.001, 0.1);
    size_t room = size_t(2 / dt);
    float out3[3];
    for (float x = 0; x < 1 && out.size() < room; x += float(dt)) {
        shape_spline_eval(x, t.data(), P.data(), 3, n, W.data(), p, flag, out3);
        int sz = vary ? int(out3[2]) : pts[0].size;
        out.push_back({int(out3[0]), int(out3[1]), uint16_t(std::max(sz, 1)), 0});
    }
    if (flag)
        out.push_back(pts[count - 1]);
    return out;
}

std::vector<StrokePoint> shape_bspline_quadratic_polyline(const StrokePoint *pts, int count, int flags)
{
    std::vector<StrokePoint> out;
    if (count < 2)
        return out;
    std::vector<StrokePoint> c(pts, pts + count);
    bool closed = flags & SHAPE_FILLED;
    if (closed) {
        c.push_back(pts[0]);
        c.push_back(pts[1]);
    }
    int segs = closed ? count : count - 2;
    if (segs < 1)
        return {pts[0], pts[count - 1]};
    // Room for every sample: the clicked list is not bounded by a fixed array.
    out.reserve(size_t(segs) * 100 + 2);
    int lx = -100000, ly = -100000;
    auto sample = [&](int i, double t) {
        double b0 = (1 - t) * (1 - t) / 2, b1 = 0.5 + t * (1 - t), b2 = t * t / 2;
        const StrokePoint &a = c[size_t(i)], &b = c[size_t(i + 1)], &d = c[size_t(i + 2)];
        return StrokePoint{int(0.5 + b0 * a.x + b1 * b.x + b2 * d.x), int(0.5 + b0 * a.y + b1 * b.y + b2 * d.y),
                           uint16_t(0.5 + b0 * a.size + b1 * b.size + b2 * d.size), 0};
    };
    double last_t = 0;
    for (int i = 0; i < segs; i++) {
        int k = 0;
        for (double t = 0; t <= 1 && k < 100; t += 0.01, k++) {
            StrokePoint s = i == 0 && k == 0 ? pts[0] : sample(i, t);
            last_t = t;
            if (s.x != lx && s.y != ly) {
                out.push_back(s);
                lx = s.x;
                ly = s.y;
            }
        }
    }
    StrokePoint last = sample(segs - 1, last_t);
    if (last.x == lx || last.y == ly)
        out.push_back(last);
    if (closed && out.size() >= 2) {
        out.erase(out.begin());
        out.pop_back();
    }
    return out;
}

std::vector<StrokePoint> shape_ellipse_rotated(const StrokePoint *p, int count)
{
    std::vector<StrokePoint> e = shape_ellipse_points(p);
    for (auto &q : e)
        q.size = p[1].size;
    if (count < 3 || e.empty())
        return e;
    double cx = std::min(p[0].x, p[1].x) + std::abs(p[1].x - p[0].x) / 2.0;
    double cy = std::min(p[0].y, p[1].y) + std::abs(p[1].y - p[0].y) / 2.0;
    double rho = std::atan2(cy - p[2].y, cx - p[2].x) - std::atan2(cy - p[1].y, cx - p[1].x);
    if (std::fabs(std::fmod(rho, M_PI)) < 0.0872664625997164739)
        return e;
    std::vector<StrokePoint> out;
    double c = std::cos(rho), s = std::sin(rho);
    int lx = -1000, ly = -1000;
    for (auto &q : e) {
        if ((int64_t(q.x) - lx) * (q.x - lx) + (int64_t(q.y) - ly) * (q.y - ly) <= 10)
            continue;
        lx = q.x;
        ly = q.y;
        double dx = q.x - cx, dy = q.y - cy;
        out.push_back({int(cx + dx * c - dy * s), int(cy + dx * s + dy * c), p[1].size, 0});
    }
    return out;
}

static void stroke(std::vector<StrokePoint> v, int flags)
{
    if (!v.empty())
        shape_stroke_polyline(v.data(), int(v.size()), flags);
}

void shape_star_draw(StrokePoint *p, int n, int flags)
{
    if (n >= 2)
        stroke(shape_star_points(p, shape_sides), flags);
}
void shape_polygon_draw(StrokePoint *p, int n, int flags)
{
    if (n >= 2)
        stroke(shape_polygon_points(p, shape_sides), flags);
}
void shape_circle_points(StrokePoint *p, int n, int flags)
{
    int cx, cy, r, bit;
    if (n < 2 || !circle_of(p, &cx, &cy, &r, &bit))
        return;
    // A circle is a closed outline, whichever tool or rubber band draws it.
    flags |= SHAPE_CLOSED;
    // Fills and gradients take the whole outline; a stroke or a rubber band that reaches
    // past where it can show, only its parts near there.
    const bool whole = !(flags & SHAPE_OVERLAY) && ((flags & SHAPE_FILLED) ||
                                                    (brush_settings.paint_mode == 5 && !(flags & SHAPE_NO_GRADIENT)));
    const GeomBox box = shape_reach_box(flags, shape_dab_reach(p[1].size) + 1);
    if (whole || (int64_t(cx) - r - 1 >= box.x0 && int64_t(cx) + r + 2 <= box.x1 && int64_t(cy) - r - 1 >= box.y0 &&
                  int64_t(cy) + r + 2 <= box.y1)) {
        stroke(shape_circle_samples(cx, cy, r, bit, p[1].size), flags);
        return;
    }
    std::vector<StrokePoint> pts;
    std::vector<ShapeGap> gaps;
    circle_pieces(CircleWalk(cx, cy, r, bit, p[1].size), box, flags & SHAPE_CLOSED, &pts, &gaps);
    if (pts.size() >= 2)
        shape_stroke_pieces(pts.data(), int(pts.size()), gaps, flags);
}
void shape_ellipse_draw(StrokePoint *p, int n, int flags)
{
    if (n >= 2)
        stroke(shape_ellipse_rotated(p, n), flags | SHAPE_CLOSED);
}
void shape_spline_points(StrokePoint *p, int n, int flags)
{
    if (n >= 2)
        stroke(shape_spline_polyline(p, n, shape_spline_mode), flags);
}
void shape_spline_swapped(StrokePoint *p, int n, int flags)
{
    if (n < 2)
        return;
    if (n > 2)
        std::swap(p[1], p[2]);
    shape_spline_mode = 1;
    stroke(shape_spline_polyline(p, n, 1), flags);
    if (n > 2)
        std::swap(p[1], p[2]);
}
void shape_bspline_quadratic(StrokePoint *p, int n, int flags)
{
    if (n >= 2)
        stroke(shape_bspline_quadratic_polyline(p, n, flags), flags);
}
void shape_two_segments(StrokePoint *p, int n, int flags)
{
    if (n < 2)
        return;
    stroke({p[0], p[1]}, flags);
    if (n > 2)
        stroke({p[0], p[2]}, flags);
}
