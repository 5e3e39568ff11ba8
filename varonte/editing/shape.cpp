#include "varonte/editing/shape.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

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

std::vector<StrokePoint> shape_circle_samples(int cx, int cy, int r, int bit, uint16_t sz)
{
    std::vector<StrokePoint> out;
    int k = r <= 2000 ? r / 100 + 1 : 20;
    int s = 1 + int(r / std::sqrt(2.0));
    std::vector<int> xs, ys;
    int64_t x = 0, y = r, e = 2 - 2 * int64_t(r);
    for (int i = 0;; i++) {
        if (i % k == 0) {
            xs.push_back(int(x));
            ys.push_back(int(y));
        }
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
    int m = int(xs.size());
    out.reserve(size_t(m) * 8);
    auto put = [&](int64_t px, int64_t py) {
        out.push_back({int(std::clamp<int64_t>(px, INT_MIN, INT_MAX)), int(std::clamp<int64_t>(py, INT_MIN, INT_MAX)), sz, 0});
    };
    const int64_t X = cx, Y = cy;
    for (int j = 0; j < m; j++) put(X + xs[j] + bit, Y + ys[j] + bit);
    for (int j = m - 1; j >= 0; j--) put(X + ys[j] + bit, Y + xs[j] + bit);
    for (int j = 0; j < m; j++) put(X + ys[j] + bit, Y - xs[j]);
    for (int j = m - 1; j >= 0; j--) put(X + xs[j] + bit, Y - ys[j]);
    for (int j = 0; j < m; j++) put(X - xs[j], Y - ys[j]);
    for (int j = m - 1; j >= 0; j--) put(X - ys[j], Y - xs[j]);
    for (int j = 0; j < m; j++) put(X - ys[j], Y + xs[j] + bit);
    for (int j = m - 1; j >= 0; j--) put(X - xs[j], Y + ys[j] + bit);
    return out;
}

std::vector<StrokePoint> shape_circle_outline(const StrokePoint *p)
{
    int64_t x0 = p[0].x, y0 = p[0].y, x1 = p[1].x, y1 = p[1].y;
    int cx = int((x0 + x1) / 2), cy = int((y0 + y1) / 2);
    double radius = std::hypot(double(x0 - cx), double(y0 - cy));
    // A circle wider than any design is not walked (its points would pass the int range).
    if (radius < 1 || radius > double(1 << 24))
        return {};
    int r = int(radius);
    int64_t dx = x0 - x1, dy = y0 - y1;
    dx += dx > 0 ? 1 : dx < 0 ? -1 : 0;
    dy += dy > 0 ? 1 : dy < 0 ? -1 : 0;
    int diam = int(std::sqrt(double(dx * dx + dy * dy)));
    return shape_circle_samples(cx, cy, r, diam % 2 == 0, p[1].size);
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
    if (n >= 2)
        stroke(shape_circle_outline(p), flags);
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
