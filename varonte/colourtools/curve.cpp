// The curve editor's state and maths, and curve files. The window is curve_window.cpp.
#include "varonte/colourtools/curve.h"
#include "libs/base/fileio.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include "platform/ufx/ufx_dialog.h"
#include "varonte/document/file.h"
#include "varonte/shell/app.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <utility>

// Keeps the single curve editor's state and turns it into the caller's output table. An entry is
// the base curve's output plus separate offsets for range, shape, contrast and gamma, plus
// brightness, clamped to a byte. Control points are interpolated into the shape offsets, whereas
// free-hand lines and sampled files write those offsets directly. A table has to be attached
// first; after that the setters, mouse handlers and file loaders change the state and call
// crv_compute to rebuild the table. Redrawing is a separate step that several of these functions
// leave to their caller.
CurveEditor crv;

// Drawing of the open window (curve_window.cpp).
void crv_window_changed();

namespace {

int clamp255(long v) { return int(std::clamp(v, 0L, 255L)); }

// Without a base curve the identity stands in: input i gives output i.
int base_out(int i) { return crv.base ? crv.base[i].output : i; }

// Neville's scheme over the value pairs of a window of knots at parameter x.
double neville(const double *t, const double *v, int count, double x)
{
    double p[16];
    for (int i = 0; i < count; i++)
        p[i] = v[i];
    // Works in place: going up through i, p[i + 1] still holds the previous level's value when
    // p[i] is replaced. For knots 0 and 1 with values 0 and 255, x = 0.25 gives e = 0.75 and the
    // result 63.75.
    for (int l = 1; l < count; l++)
        for (int i = 0; i + l < count; i++) {
            double ta = t[i], tb = t[i + l];
            if (tb == ta)
                continue; // equal knots: keep the left value
            double e = (tb - x) / (tb - ta);
            p[i] = e * p[i] + (1 - e) * p[i + 1];
        }
    return p[0];
}

// Evaluates knots (parameters t, values v, sorted) with m knots either side of x's gap.
double knots_at(const double *t, const double *v, int count, int m, double x)
{
    m = std::min(m, count - 1);
    int p = -1;
    // p ends on the last knot at or before x, or at -1 when x lies before the first one.
    while (p + 1 < count && t[p + 1] <= x)
        p++;
    // The window is up to 2m + 2 knots, cut off at the ends of the list. With m = 0 it is the two
    // knots around x, a straight line between them, or the single end knot outside them, which
    // holds its value. A larger m extrapolates there.
    int lo = std::max(0, p - m), hi = std::min(count - 1, p + 1 + m);
    return neville(t + lo, v + lo, hi - lo + 1, x);
}

void refresh_screen_positions()
{
    for (int k = 0; k < crv.count; k++)
        crv_curve_to_screen(crv.points[k].input, crv.points[k].output, &crv.points[k].sx, &crv.points[k].sy);
}

} // namespace

// ---- state -------------------------------------------------------------------

void crv_set_geometry(int x, int y, int size)
{
    // The position is stored in 16 bits, so larger values are limited here instead of wrapping.
    crv.x = int16_t(std::clamp(x, -32768, 32767));
    crv.y = int16_t(std::clamp(y, -32768, 32767));
    crv.size = std::clamp(size, 2, 8);
}

int crv_get_geometry(int *x, int *y, int *size)
{
    if (!crv.window)
        return 0;
    *x = crv.x, *y = crv.y, *size = crv.size;
    return 1;
}

void crv_set_flags(int flags) { crv.flags = flags; }
void crv_set_title(const char *text) { crv.title = text; }

void crv_lut_identity()
{
    for (int i = 0; i < 256; i++)
        crv.lut[i] = uint8_t(i);
}

void crv_set_lut(const uint8_t lut[256])
{
    if (lut)
        memcpy(crv.lut, lut, 256);
}

int crv_get_ntrp() { return crv.mode; }

void crv_set_reference(int which, const uint8_t *table)
{
    if (which < 0 || which > 2)
        return;
    // The pointer is kept, not the contents: the reference table must stay valid until it is
    // replaced or removed.
    crv.refs[which] = table;
    if (crv.window) {
        crv_compute();
        crv_window_changed();
    }
}

// Keeps the caller's pointers without copying, so both arrays must outlive the attachment.
void crv_attach(const CurveBase *base, int n, uint8_t *table)
{
    if (n < 2 || !base || !table) {
        crv.base = nullptr, crv.table = nullptr, crv.n = 0, crv.count = 0;
        return;
    }
    bool resized = n != crv.n;
    crv.base = base, crv.n = n, crv.table = table;
    crv.first = 0, crv.last = n - 1;
    crv.range_low = 0, crv.range_high = n;
    // Offsets are indexed by input, so a new length discards them. With the same length only the
    // range is reset, and the shape, contrast and gamma offsets carry over to the new table.
    if (resized || int(crv.base_off.size()) != n + 128) {
        for (auto *v : {&crv.range_off, &crv.base_off, &crv.contrast_off, &crv.gamma_off})
            v->assign(size_t(n) + 128, 0);
    } else {
        std::fill(crv.range_off.begin(), crv.range_off.end(), 0);
    }
    // Old points may lie beyond a new length, and an open window starts from fresh points.
    // Otherwise the points and sliders are kept.
    if (resized || crv.window) {
        crv_reset_points();
        crv_reset_sliders();
    }
    // Without a window the caller's table is left as it is until something calls crv_compute.
    if (crv.window) {
        crv_compute();
        crv_window_changed();
        if (XwWin *main = ui_main_window())
            XwPostEvent(main, 1028, 0, 0, 0);
    }
}

void crv_reset_points()
{
    crv.count = 0;
    if (!crv.n)
        return;
    // Two end points on the base curve are the starting shape; crv_press refuses to delete the
    // first and last point.
    crv_add_point(crv.first, base_out(crv.first));
    crv_add_point(crv.last, base_out(crv.last));
}

void crv_reset_sliders()
{
    // 50 is the neutral gamma, since (50 / 50)^4 is 1. The offsets must go together with the
    // slider values, because crv_compute adds the offsets and does not look at the gamma or
    // contrast setting.
    crv.gamma = 50, crv.contrast = 0, crv.brightness = 0;
    std::fill(crv.gamma_off.begin(), crv.gamma_off.end(), 0);
    std::fill(crv.contrast_off.begin(), crv.contrast_off.end(), 0);
}

void crv_reset()
{
    if (!crv.n)
        return;
    crv_reset_sliders();
    crv_reset_points();
    // In these modes the shape offsets hold a drawn line that has to be erased here. In modes 1 to
    // 3 crv_compute rebuilds them from the points.
    if (crv.mode == 0 || crv.mode >= 4)
        std::fill(crv.base_off.begin(), crv.base_off.end(), 0);
    crv_compute();
    crv_window_changed();
}

void crv_refresh()
{
    if (!crv.n)
        return;
    crv_compute();
    crv_window_changed();
}

// Leaves the sliders and their offsets in force, so the table is a straight line only when they
// are neutral. The caller redraws.
void crv_straight_line()
{
    if (!crv.n)
        return;
    crv.mode = 1;
    crv.count = 0;
    crv_add_point(0, crv.inverted ? 255 : 0);
    crv_add_point(crv.last, crv.inverted ? 0 : 255);
    crv_compute();
}

// Mode 0 is free-hand, 1 to 3 interpolate points with mode - 1 extra knots on either side, and 4
// to 11 are free-hand followed by mode - 3 smoothing passes. The table keeps its contents until
// the next crv_compute.
void crv_set_mode(int mode) { crv.mode = std::clamp(mode, 0, 11); }

// ---- mapping and points ------------------------------------------------------

void crv_screen_to_curve(int x, int y, int *input, int *output)
{
    int d = 100 * crv.size;
    // With size 3 and 256 inputs, x = 150 gives 150 * 256 / 300 = 128. The right edge, x = 300,
    // gives 256 and is clamped to 255.
    long in = crv.first + long(x) * (crv.last - crv.first + 1) / d;
    *input = int(std::clamp(in, 0L, long(std::max(crv.last, 0))));
    // Screen y grows downwards, so the top edge is output 255. Positions above or below the graph
    // take the nearest extreme.
    long v = long(y) * 255 / d;
    *output = v >= 256 ? 0 : v < 0 ? 255 : int(255 - v);
}

void crv_curve_to_screen(int input, int output, int *x, int *y)
{
    // Divisions round down, so a trip through both mappings can lose a little: with size 3 and 256
    // inputs, x = 151 is input 128, which maps back to 150.
    int d = 100 * crv.size, span = std::max(crv.last - crv.first + 1, 1);
    *x = int(long(d) * (input - crv.first) / span);
    *y = d * (255 - output) / 255;
}

int crv_add_point(int input, int output)
{
    if (crv.count >= CRV_MAX_POINTS || !crv.n)
        return -1;
    CurvePoint p;
    p.input = std::clamp(input, 0, crv.n - 1);
    p.output = std::clamp(output, 0, 255);
    crv_curve_to_screen(p.input, p.output, &p.sx, &p.sy);
    int k = 0;
    // A point at the same screen x goes after those already there. Insertion shifts the indices of
    // all later points, so an index held from before may now mean another point.
    while (k < crv.count && crv.points[k].sx <= p.sx)
        k++;
    memmove(crv.points + k + 1, crv.points + k, sizeof(CurvePoint) * size_t(crv.count - k));
    crv.points[k] = p;
    crv.count++;
    return k;
}

// ---- maths -------------------------------------------------------------------

void crv_base_curve()
{
    int n = crv.n;
    if (n < 2)
        return;
    if (crv.count == 0) {
        // No points means no deviation: the result follows the base curve.
        std::fill(crv.base_off.begin(), crv.base_off.begin() + n, 0);
        return;
    }
    double t[CRV_MAX_POINTS], v[CRV_MAX_POINTS];
    for (int k = 0; k < crv.count; k++)
        t[k] = double(crv.points[k].input) / n, v[k] = crv.points[k].output;
    // Long tables are evaluated in blocks sharing one offset, which keeps the count at 512
    // evaluations or fewer. 256 entries give a stride of 1, and 1024 entries a stride of 3.
    int m = std::max(crv.mode - 1, 0), stride = n / 512 + 1;
    for (int j = 0; j < n; j += stride) {
        double out = knots_at(t, v, crv.count, m, double(j) / (n - 1));
        // Stored as a difference from the base output because crv_compute adds that output back.
        double off = out - base_out(j);
        // A result that is not finite becomes no offset, and the limit keeps the conversion to int
        // within range.
        int o = std::isfinite(off) ? int(std::clamp(off, -1e6, 1e6)) : 0;
        for (int i = j; i < std::min(j + stride, n); i++)
            crv.base_off[size_t(i)] = o;
    }
}

// Works on the finished table, not on the offsets, so repeated calls blur further until
// crv_compute rebuilds the table.
void crv_smooth(int passes)
{
    int n = crv.n;
    if (n < 2)
        return;
    std::vector<uint8_t> copy(static_cast<size_t>(n));
    for (int pass = 0; pass < passes; pass++) {
        // Averages read this copy, so entries already smoothed in the current pass do not feed
        // into their neighbours.
        memcpy(copy.data(), crv.table, size_t(n));
        for (int j = 0; j < n; j++) {
            // The first two entries and the last one change in the first pass alone, which stops
            // further passes from pulling the ends of the curve inwards.
            if (pass > 0 && (j == 0 || j == 1 || j == n - 1))
                continue;
            int sum = copy[size_t(j)], div = 1;
            for (int k = 1; k <= 2; k++) {
                // The edges differ: a missing left neighbour is left out of the average, while a
                // missing right one is replaced by the centre value. Entry 0 is therefore a mean
                // of three values and the last entry a mean of five.
                if (j - k >= 0)
                    sum += copy[size_t(j - k)], div++;
                sum += j + k < n ? copy[size_t(j + k)] : copy[size_t(j)];
                div++;
            }
            crv.table[j] = uint8_t(sum / div);
        }
    }
}

void crv_compute()
{
    if (crv.n < 2 || !crv.table)
        return;
    // Shape offsets are overwritten from the points here, so values written straight into base_off
    // last only in the other modes.
    if (crv.mode >= 1 && crv.mode <= 3)
        crv_base_curve();
    for (int i = crv.first; i <= crv.last; i++) {
        size_t s = size_t(i);
        // Base 100 with a shape offset of 20 and brightness -10 gives 110. An input outside the
        // range carries CRV_OUTSIDE, which drags the sum far below 0 and so clamps to 0.
        long v = long(base_out(i)) + crv.range_off[s] + crv.base_off[s] + crv.contrast_off[s] + crv.gamma_off[s] +
                 crv.brightness;
        crv.table[i] = uint8_t(clamp255(v));
    }
    if (crv.mode >= 4)
        crv_smooth(crv.mode - 3);
}

double crv_gamma_table(int v, int g[256])
{
    // Settings below 50 brighten and those above darken: 25 gives the exponent 0.0625, which lifts
    // 64 to 233. At 0 the exponent is 0 and the whole table becomes 255, since pow(0, 0) is 1.
    double gamma = std::pow(v / 50.0, 4);
    for (int i = 0; i < 256; i++)
        g[i] = int(255 * std::pow(i / 255.0, gamma));
    return gamma;
}

int crv_contrast_table(int v, int c[256])
{
    // k inputs are cut off at either end and the rest stretched: 40 gives k = 51, so 51 maps to 0,
    // 100 to 81 and 204 to 255. At the top setting of 100, k is 127 and the divisor is still 1.
    int k = v * 255 / 200;
    for (int i = 0; i < 256; i++)
        c[i] = i < k ? 0 : i > 255 - k ? 255 : 255 * (i - k) / (255 - 2 * k);
    return k;
}

namespace {

// New offsets from a 256-entry mapping applied to the table without its old offsets.
void apply_mapping(std::vector<int> &off, const int map[256])
{
    for (int b = crv.first; b <= crv.last; b++) {
        size_t s = size_t(b);
        // Taking this control's old offset out of the current table stops repeated slider moves
        // from piling up. For a table value of 140 and an old offset of 40, u is 100; if the map
        // sends 100 to 81 the new offset is -19. The table must be up to date on entry, and the
        // other control's effect is part of u, so the order in which gamma and contrast are set
        // matters.
        int u = clamp255(long(crv.table[b]) - off[s]);
        off[s] = map[u] - u;
    }
}

} // namespace

void crv_set_gamma(int v)
{
    if (crv.n < 2)
        return;
    crv.gamma = std::clamp(v, 0, 100);
    int g[256];
    crv_gamma_table(crv.gamma, g);
    apply_mapping(crv.gamma_off, g);
    crv_compute();
}

void crv_set_contrast(int v)
{
    if (crv.n < 2)
        return;
    crv.contrast = std::clamp(v, 0, 100);
    int c[256];
    crv_contrast_table(crv.contrast, c);
    apply_mapping(crv.contrast_off, c);
    crv_compute();
}

void crv_set_brightness(int v)
{
    crv.brightness = std::clamp(v, -120, 120);
    crv_compute();
}

void crv_set_range(int low, int high)
{
    if (crv.n < 2)
        return;
    low = std::clamp(low, 0, crv.n), high = std::clamp(high, 0, crv.n);
    // The limits may come in either order, and high itself is excluded: (200, 50) makes inputs 50
    // to 199 active.
    if (low > high)
        std::swap(low, high);
    crv.range_low = low, crv.range_high = high;
    for (int i = 0; i < crv.n; i++)
        crv.range_off[size_t(i)] = i < low || i >= high ? CRV_OUTSIDE : 0;
    crv_compute();
}

void crv_invert()
{
    if (crv.n < 2)
        return;
    crv.inverted = !crv.inverted;
    if (crv.mode >= 1 && crv.mode <= 3) {
        for (int k = 0; k < crv.count; k++)
            crv.points[k].output = 255 - crv.points[k].output;
        // The outputs changed, so the stored screen positions used for picking and dragging must
        // follow.
        refresh_screen_positions();
    } else {
        crv_reset_sliders();
        // Base 100 gets the offset 55 and yields 155, which is 255 - 100. Inverting again sets the
        // offsets to 0, so a free-hand line is replaced by the base curve rather than mirrored.
        for (int i = crv.first; i <= crv.last; i++)
            crv.base_off[size_t(i)] = crv.inverted ? 255 - 2 * base_out(i) : 0;
    }
    crv_compute();
}

void crv_spline_resample(const CurveKnot *points, int count, int n, int *out, int min, int max)
{
    if (!points || !out || n < 1)
        return;
    count = std::clamp(count, 0, int(CRV_MAX_POINTS));
    if (count == 0) {
        // With no knots the output is 0, or the nearest value within min and max.
        std::fill(out, out + n, std::clamp(0, min, std::max(min, max)));
        return;
    }
    CurveKnot k[CRV_MAX_POINTS];
    std::copy(points, points + count, k);
    // Sorts a private copy, as knots_at needs ascending parameters; the caller's array keeps its
    // order, and knots with equal x keep theirs.
    std::stable_sort(k, k + count, [](const CurveKnot &a, const CurveKnot &b) { return a.x < b.x; });
    double t[CRV_MAX_POINTS], v[CRV_MAX_POINTS];
    for (int i = 0; i < count; i++)
        t[i] = double(k[i].x) / n, v[i] = k[i].y;
    for (int j = 0; j < n; j++) {
        double x = n > 1 ? double(j) / (n - 1) : 0;
        // One extra knot on either side of the gap makes this a curve through up to four knots.
        double r = knots_at(t, v, count, 1, x);
        if (!std::isfinite(r))
            r = min;
        // std::clamp needs its bounds in order, so a max below min is raised to min.
        out[j] = int(std::clamp(r, double(min), double(std::max(min, max))));
    }
}

// ---- clicks ------------------------------------------------------------------

namespace {

// An index into crv.points that lasts from a press through its drags; -1 makes drags in the point
// modes do nothing.
int grabbed = -1;      // the point a press took
int line_input = -1;   // free-hand: the previous input and output
int line_output = 0;

void freehand_set(int input, int output)
{
    size_t s = size_t(input);
    // Solves crv_compute's sum for the shape offset, so that the total comes out at the wanted
    // output: base 100 with brightness 10 and output 180 stores 70.
    crv.base_off[s] = output - (base_out(input) + crv.range_off[s] + crv.contrast_off[s] + crv.gamma_off[s] +
                                crv.brightness);
}

} // namespace

int crv_press(int x, int y, bool ctrl)
{
    if (crv.n < 2 || (crv.flags & CRV_READ_ONLY))
        return 0;
    int d = 100 * crv.size;
    x = std::clamp(x, 0, d), y = std::clamp(y, 0, d);
    int input, output;
    crv_screen_to_curve(x, y, &input, &output);
    grabbed = -1;
    if (crv.mode >= 1 && crv.mode <= 3) {
        // The first point within 20 pixels on both axes wins, even if a later one is nearer.
        for (int k = 0; k < crv.count; k++)
            if (std::abs(crv.points[k].sx - x) <= 20 && std::abs(crv.points[k].sy - y) <= 20) {
                grabbed = k;
                break;
            }
        if (grabbed >= 0 && ctrl) {
            // The end points cannot be deleted; the click is refused and no drag follows.
            if (grabbed == 0 || grabbed == crv.count - 1) {
                grabbed = -1;
                return 0;
            }
            memmove(crv.points + grabbed, crv.points + grabbed + 1,
                    sizeof(CurvePoint) * size_t(crv.count - grabbed - 1));
            crv.count--;
            grabbed = -1;
            crv_compute();
            return 1;
        }
        if (grabbed < 0) {
            if (ctrl)
                return 0;
            grabbed = crv_add_point(input, output); // -1 when full: the click is refused
            if (grabbed < 0)
                return 0;
            // Puts the point exactly under the pointer, because crv_add_point derived its position
            // from the rounded input and output.
            crv.points[grabbed].sx = x, crv.points[grabbed].sy = y;
        }
        crv_compute();
        return 1;
    }
    // Sets a single input; the drags that follow draw lines onward from it.
    freehand_set(input, output);
    line_input = input, line_output = output;
    crv_compute();
    return 1;
}

int crv_drag_to(int x, int y)
{
    if (crv.n < 2 || (crv.flags & CRV_READ_ONLY))
        return 0;
    int d = 100 * crv.size;
    y = std::clamp(y, 0, d);
    x = std::clamp(x, 0, d);
    if (crv.mode >= 1 && crv.mode <= 3) {
        if (grabbed < 0 || grabbed >= crv.count)
            return 0;
        CurvePoint &p = crv.points[grabbed];
        // End points keep their screen x and move up and down. Others stay at least a pixel inside
        // their neighbours, for example 101 to 159 between 100 and 160, which keeps the list
        // sorted and the grabbed index valid. The inner max keeps the clamp bounds in order when
        // the neighbours nearly touch.
        if (grabbed == 0 || grabbed == crv.count - 1)
            x = p.sx;
        else
            x = std::clamp(x, crv.points[grabbed - 1].sx + 1, std::max(crv.points[grabbed + 1].sx - 1,
                                                                       crv.points[grabbed - 1].sx + 1));
        p.sx = x, p.sy = y;
        crv_screen_to_curve(x, y, &p.input, &p.output);
        crv_compute();
        return 1;
    }
    if (line_input < 0)
        return 0;
    int input, output;
    crv_screen_to_curve(x, y, &input, &output);
    // The small term avoids a division by zero when the pointer has stayed on the same input.
    double slope = (output - line_output) / (input - line_input + 0.0001);
    int step = input >= line_input ? 1 : -1;
    // Fills the inputs between two pointer events, in either direction, since a quick move skips
    // some. Inputs outside the active range are passed over, as freehand_set would cancel their
    // CRV_OUTSIDE offset and bring them back.
    for (int i = line_input; i != input + step; i += step)
        if (crv.range_off[size_t(i)] >= 0)
            freehand_set(i, int(line_output + slope * (i - line_input)));
    line_input = input, line_output = output;
    crv_compute();
    return 1;
}

// ---- files -------------------------------------------------------------------

namespace {

// Reads " %d" from p (whitespace skipped); false when no number follows.
bool read_int(const char *&p, const char *end, long *v)
{
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f'))
        p++;
    // The file bytes have no terminating null, so the digits are copied out for strtol. A number
    // too long for the buffer is still consumed to its end and becomes INT_MIN or INT_MAX by its
    // sign.
    char buf[24];
    size_t n = 0;
    if (p < end && (*p == '-' || *p == '+'))
        buf[n++] = *p++;
    size_t digits = 0;
    bool big = false;
    while (p < end && *p >= '0' && *p <= '9') {
        if (n < sizeof buf - 1)
            buf[n++] = *p;
        else
            big = true;
        p++, digits++;
    }
    if (!digits)
        return false;
    buf[n] = 0;
    *v = big ? (buf[0] == '-' ? INT_MIN : INT_MAX) : std::clamp(strtol(buf, nullptr, 10), long(INT_MIN), long(INT_MAX));
    return true;
}

// Point pairs into the editor (mode from the file): false, nothing changed, when short.
bool read_points(const char *p, const char *end, long count, int mode)
{
    if (count < 0 || count >= CRV_MAX_POINTS)
        return false;
    long xy[2 * CRV_MAX_POINTS];
    // All pairs are read before the editor is touched, so a file that breaks off leaves the
    // current curve intact.
    for (long k = 0; k < 2 * count; k++)
        if (!read_int(p, end, &xy[k]))
            return false;
    crv.mode = mode;
    crv.count = 0;
    for (long k = 0; k < count; k++) {
        long x = std::clamp(xy[2 * k], 0L, 1000L), y = std::clamp(xy[2 * k + 1], 0L, 255L);
        // x is stored in thousandths of the input range. With 256 entries, input 128 is saved as
        // 502, and (255 * 502 + 500) / 1000 gives 128 again.
        crv_add_point(int(((crv.n - 1) * x + 500) / 1000), int(y)); // rounded, as written
    }
    crv_reset_sliders();
    crv_base_curve();
    for (int i = 0; i < crv.n; i++)
        crv.table[i] = uint8_t(clamp255(long(crv.base_off[size_t(i)]) + base_out(i)));
    return true;
}

void read_table(const uint8_t *bytes, bool plus_one)
{
    crv_reset_sliders();
    // Mode 0 has to be set, because a point mode would make crv_compute replace the loaded offsets
    // with interpolated ones.
    crv.mode = 0;
    crv_reset_points();
    long n1 = crv.n - 1;
    for (long i = 0; i < crv.n; i++) {
        // Finds the first sample that crv_save took from entry i. With 256 entries, entry 1 is
        // first written at sample 5, and (1023 + 254) / 255 gives 5; the plain form rounds down to
        // 4.
        long idx = plus_one ? (i * 1023 + n1 - 1) / n1 : i * 1023 / n1; // the written index, rounded up
        crv.base_off[size_t(i)] = bytes[std::min(idx, 1023L)] - base_out(int(i));
    }
}

} // namespace

int crv_load_bytes(const uint8_t *data, size_t size)
{
    // With no table attached there is nothing to load into, and the call reports success.
    if (crv.n < 2)
        return crv.n == 0;
    const char *s = reinterpret_cast<const char *>(data), *end = s + size;
    size_t line = 0;
    while (line < size && line < 63 && s[line] != '\n')
        line++;
    if (line < size && line < 63)
        line++; // the line feed belongs to the first line
    char head[64];
    if (line)
        memcpy(head, s, line);
    head[line] = 0;
    // Headers are tested before the bare size. A sampled file has its header line followed by 1024
    // bytes, exactly 1024 bytes is a table without a header, and anything else is read as text: a
    // count followed by that many pairs.
    if (line >= 4 && memcmp(head, "FLAT", 4) == 0) {
        if (size - line < 1024)
            return 0;
        read_table(data + line, true);
    } else if (line >= 4 && memcmp(head, "NTRP", 4) == 0) {
        int mode, count;
        // The file counts interpolation modes from 0 to 2, the editor from 1 to 3.
        if (sscanf(head, "NTRP %d %d", &mode, &count) != 2 || mode < 0 || mode > 2)
            return 0;
        if (!read_points(s + line, end, count, mode + 1))
            return 0;
    } else if (size == 1024) {
        read_table(data, false);
    } else {
        const char *p = s;
        long count;
        if (!read_int(p, end, &count) || !read_points(p, end, count, 1))
            return 0;
    }
    crv_compute();
    return 1;
}

const UfxFileType *crv_file_types()
{
    static UfxFileType types[2];
    types[0] = {msg_text(661), "*.crv"};
    types[1] = {nullptr, nullptr};
    return types;
}

namespace {

// The editor's dialogs belong to its window, which comes back to the front after them
// (without an owner the main window would, over the editor).
struct EditorOwnsDialogs {
    EditorOwnsDialogs()
    {
        if (crv.window)
            ufx_set_owner(crv.window);
    }
    // Runs on each way out of the block, cancelling included, so that later dialogs do not keep
    // the editor as their owner.
    ~EditorOwnsDialogs() { UFX_SetOwnerWindow(nullptr); }
};

} // namespace

int crv_load(const char *path)
{
    if (crv.n < 2)
        return crv.n == 0;
    char chosen[PATH_MAX] = "";
    if (!path) {
        EditorOwnsDialogs owner;
        if (!file_open_dialog(msg_text(634), chosen, sizeof chosen, app_start_folder(), 0, crv_file_types()) ||
            !chosen[0])
            return 0;
        // The buffer is declared outside this block because path points into it until the file has
        // been read.
        path = chosen;
    }
    std::vector<uint8_t> bytes;
    if (!file_read_all(path, 1 << 20, &bytes))
        return 0;
    if (!crv_load_bytes(bytes.data(), bytes.size()))
        return 0;
    crv_window_changed();
    return 1;
}

int crv_save(const char *path)
{
    if (crv.n < 2)
        return crv.n == 0;
    char chosen[PATH_MAX] = "default.crv";
    if (!path) {
        EditorOwnsDialogs owner;
        int format = 0, option = 0;
        if (!file_save_dialog(msg_text(633), chosen, sizeof chosen, &format, &option, app_start_folder(), msg_text(661),
                              crv_file_types()) ||
            !chosen[0])
            return 0;
        path = chosen;
    }
    std::string out;
    char buf[64];
    // Points can describe the curve only in a point mode with neutral sliders. Otherwise the
    // finished table is sampled, which loads back as free-hand offsets without points.
    bool points = crv.gamma == 50 && crv.contrast == 0 && crv.brightness == 0 && crv.count > 0 && crv.mode >= 1 &&
                  crv.mode <= 3;
    if (points) {
        snprintf(buf, sizeof buf, "NTRP %d %d\n", crv.mode - 1, crv.count);
        out += buf;
        for (int k = 0; k < crv.count; k++) {
            // Rounded both ways, so that a saved curve loads back as it was.
            long n1 = crv.n - 1;
            snprintf(buf, sizeof buf, "%d %d ", int((long(crv.points[k].input) * 1000 + n1 / 2) / n1), crv.points[k].output);
            out += buf;
        }
    } else {
        out = "FLAT 0 0\n";
        long n1 = crv.n - 1;
        // Spreads the table over 1024 samples whatever its length: sample 0 is the first entry and
        // sample 1023 the last. Shorter tables repeat entries, so with 256 entries samples 0 to 4
        // are all entry 0.
        for (long i = 0; i < 1024; i++)
            out += char(crv.table[i * n1 / 1023]);
    }
    int ok = file_write_atomic(path, out.data(), out.size()) == 0;
    crv_compute();
    return ok;
}

int crv_load_table(const char *path, uint8_t *table)
{
    if (!table)
        return 0;
    static CurveBase identity[256];
    for (int i = 0; i < 256; i++)
        identity[i] = {0, i};
    // The live editor is set aside and a fresh one without a window takes its place, so the usual
    // attach and load code can run without posting events to the main window.
    CurveEditor saved = std::move(crv);
    crv = CurveEditor();
    crv_lut_identity();
    crv.size = std::clamp(saved.size, 2, 8);
    crv_attach(identity, 256, table);
    crv.mode = 0;
    int r = crv_load(path);
    // Reached after success and failure alike, so the user's curve comes back either way. A failed
    // load has not written to the caller's table.
    crv = std::move(saved);
    return r;
}
