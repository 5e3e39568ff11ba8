// Threshold-matrix generators of the ten screen types, with their dot-growth orders.
#include "libs/base/sys.h"
#include "libs/colour/screen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Builds halftone threshold matrices from the settings in a ScreenRecord. A generator turns
// resolution and ruling into a cell size, chooses a tile, has screen_alloc copy the record with a
// zeroed matrix behind it, and fills that matrix. Most screens are drawn as dots: a screen_order_
// function lists offsets from the centre outwards, and screen_grow_dot lays thresholds along them,
// so the order has to be filled before any dot is grown. Derived values written to the record
// before screen_alloc reach both caller and result; those written to the new screen afterwards
// stay in the result. Cells too small for a dot fall back to random noise.
const double SQRT2 = 1.4142135623730951;
const double DEG = 3.14159265358979323846 / 180.0;
// Half the square root of 3: the distance between dot rows of a hexagonal lattice whose dots are 1
// apart.
const double HEX_RATIO = 0.8660254037844;

// Filled once under spiral_once and only read afterwards, so generators share one table. The first
// n entries are the dot of n cells.
std::vector<int16_t> spiral_x, spiral_y;
std::once_flag spiral_once;

// The C++ remainder takes the sign of v: -1 % 512 is -1, which becomes 511 here. This lets a dot
// run over one edge of the tile and come back in at the opposite one.
int wrap(long long v, int n)
{
    long long r = v % n;
    return int(r < 0 ? r + n : r);
}

int round_half_away(double v)
{
    return v < 0.0 ? -int(-v + 0.5) : int(v + 0.5);
}

// Distance between dot centres in matrix cells, left fractional so that callers can multiply by a
// supercell factor before truncating. Resolution 100 and ruling 50 give 20.0.
double period(const ScreenRecord *r)
{
    return r->resolution_x * 10.0 / r->ruling;
}

void report(ScreenProgress progress, int percent)
{
    if (progress)
        progress(percent);
}

// A dot of n cells of the round spiral in each corner of an e x e tile: one dot
// centred on the tile corner.
ScreenRecord *corner_dots(ScreenRecord *record, int e, int n)
{
    // The four starting cells are neighbours once the tile repeats, so their spirals merge into
    // one dot around the corner.
    ScreenRecord *s = screen_alloc(record, e, e);
    if (!s)
        return nullptr;
    ScreenGrowth g;
    g.screen = s;
    // The spiral may be shorter than the size asked for; the returned n must be used from here on,
    // as it sets the slope of the thresholds.
    n = screen_order_round(&g, n);
    screen_grow_dot(&g, n, 0, 0);
    screen_grow_dot(&g, n, e - 1, 0);
    screen_grow_dot(&g, n, 0, e - 1);
    screen_grow_dot(&g, n, e - 1, e - 1);
    return s;
}

ScreenRecord *am_supercell(ScreenRecord *record, ScreenProgress progress)
{
    double p = period(record);
    // As many whole periods as fit in 200 cells, at least one. A period of 12.7 gives f = 15 and f
    // * p = 190.5, so the tile is 190 cells wide and the effective ruling is recomputed from that
    // truncated width.
    int f = std::max(1, int(200.0 / p));
    int e = int(f * p);
    int n = int(1.1 * (f * p) * (f * p));
    if (n < 2 || e < 1)
        return screen_make_random(record, progress);
    // Set before corner_dots, because the allocation there copies the record.
    record->supercell_factor = uint8_t(f);
    record->angle_used = record->angle;
    record->effective_angle = record->angle;
    record->effective_ruling = 10.0 * f * record->resolution_x / e;
    return corner_dots(record, e, n);
}

// The 45-degree angle is carried by the tile itself; any other angle is the rest.
double dot45_angle_used(double angle)
{
    if (angle == 45.0)
        return 0.0;
    // 60 degrees leave 15, and 15 degrees leave 330. The remainder keeps the sign of its dividend,
    // so -400 first gives -85 and is then lifted to 275.
    double a = std::fmod(angle - 45.0 + 360.0, 360.0);
    return a < 0.0 ? a + 360.0 : a;
}

// A supercell is used only when an angle is left over beside the tile's own 45 degrees; otherwise
// the factor is 1 even if one was asked for. With q = 30 the factor is int(7.17) = 7.
int dot45_factor(const ScreenRecord *record, double used, double q)
{
    if (used != 0.0 && record->supercell)
        return std::max(1, int(200.0 / q + 0.5));
    return 1;
}

ScreenRecord *dot45(ScreenRecord *record, ScreenProgress progress, bool round)
{
    // Side of a quarter tile, the period divided by the square root of 2. A period of 20 gives
    // 14.14, hence s = 14 and a 28 x 28 tile whose like quarters lie 14 * 1.414 = 19.8 apart on
    // the diagonal.
    double q = record->resolution_x * SQRT2 * 5.0 / record->ruling;
    double used = dot45_angle_used(record->angle);
    int f = dot45_factor(record, used, q);
    int s = int(q * f);
    // More positions than the s * s cells of a quarter, since the spiral also runs out past its
    // sides; positions outside are dropped below.
    int n = round ? int(2.2 * s * s) : int(1.1 * SQRT2 * s * s);
    if (n < 2 || s < 1)
        return screen_make_random(record, progress);
    record->supercell_factor = uint8_t(f);
    record->effective_angle = record->angle;
    record->angle_used = used;
    ScreenRecord *screen = screen_alloc(record, 2 * s, 2 * s);
    if (!screen)
        return nullptr;
    // Computed from the truncated s, and set on the result, not on the caller's record.
    screen->effective_ruling = 10.0 * f * record->resolution_x / (s * SQRT2);

    ScreenGrowth g;
    if (round)
        n = screen_order_round(&g, n);
    else
        screen_order_square(&g, n);
    // The quarter tile is sized per screen: s reaches 266 with a supercell.
    int side = s + 1;
    std::vector<uint8_t> quarter(size_t(side) * side, 0);
    // A cell's value is its rank in the growth order scaled to 0..127, lowest at the centre. The
    // inverse 255 - v then covers 128..255, so the two kinds of quarter do not overlap in value.
    for (int k = 0; k < n; k++) {
        int a = g.dx[k] + s / 2, b = g.dy[k] + s / 2;
        if (a >= 0 && a <= s && b >= 0 && b <= s)
            quarter[size_t(a) * side + b] = uint8_t(128LL * k / n);
    }
    uint8_t *m = screen_matrix(screen);
    int w = 2 * s;
    // Two diagonal quarters carry the dot and the other two its inverse, a checkerboard that gives
    // the tile its 45 degrees.
    for (int a = 0; a < s; a++)
        for (int b = 0; b < s; b++) {
            uint8_t v = quarter[size_t(a) * side + b];
            m[size_t(a) * w + b] = v;
            m[size_t(a) * w + b + s] = uint8_t(255 - v);
            m[size_t(a + s) * w + b] = uint8_t(255 - v);
            m[size_t(a + s) * w + b + s] = v;
        }
    return screen;
}

// Supercell factor of the hexagonal and line screens.
int cell_factor(const ScreenRecord *record, double p)
{
    return record->supercell ? std::max(1, int(200.0 / p + 0.5)) : 1;
}

// Walks a Hilbert curve over a 512 x 512 matrix and writes a repeating threshold ramp along it.
// The members m and levels have no default and must be set before curve is called.
struct HilbertWalk {
    uint8_t *m;
    int x = 0, y = 0, dir = 0, levels;
    long long s = 0;

    // Adding 4 before the second remainder keeps dir in 0..3 for left turns too: from 0, a turn of
    // -1 gives 3.
    void turn(int a) { dir = ((dir + a) % 4 + 4) % 4; }
    void step()
    {
        // The ramp restarts whenever it reaches levels. With levels = 145, step 100 gives 25500 /
        // 145 = 175, and 175 % 145 = 30.
        long long v = (s * 255 / levels) % levels;
        // More levels than a byte holds are scaled onto 0..255, keeping their order.
        if (levels > 256)
            v = v * 255 / (levels - 1);
        m[size_t(wrap(y, 512)) * 512 + wrap(x, 512)] = uint8_t(v);
        s++;
        switch (dir) {
        case 0: x++; break;
        case 1: y++; break;
        case 2: x--; break;
        default: y--; break;
        }
    }
    // Four curves of the next lower order joined by three steps, with the first and last mirrored
    // by -a. The turns cancel out, so dir is the same on return as on entry, which the joining
    // steps rely on. Order 1 makes 3 steps and order 9 makes 4^9 - 1 = 262143.
    void curve(int a, int order)
    {
        if (order <= 0)
            return;
        turn(a);
        curve(-a, order - 1);
        step();
        turn(-a);
        curve(a, order - 1);
        step();
        curve(a, order - 1);
        turn(-a);
        step();
        curve(-a, order - 1);
        turn(a);
    }
};

} // namespace

ScreenRecord *screen_alloc(const ScreenRecord *record, int width, int height)
{
    // Width and height are stored in 16 bits, so larger sides are refused rather than cut.
    if (width < 1 || height < 1 || width > 65535 || height > 65535)
        return nullptr;
    size_t cells = size_t(width) * size_t(height);
    // Header and matrix share one malloc block, which the caller owns and releases as a whole with
    // free.
    auto *s = static_cast<ScreenRecord *>(std::malloc(sizeof(ScreenRecord) + cells));
    if (!s)
        return nullptr;
    std::memcpy(s, record, sizeof(ScreenRecord));
    s->width = uint16_t(width);
    s->height = uint16_t(height);
    // screen_grow_dot only ever raises a cell, so it needs a matrix that starts at 0.
    std::memset(screen_matrix(s), 0, cells);
    return s;
}

// Square spiral with legs of 1, 1, 2, 2, 3, 3 and so on: (0,0), (1,0), (1,-1), (0,-1), (-1,-1),
// (-1,0), (-1,1), (0,1), (1,1) fill the first 3 x 3 block. Entry 0 is the centre left by assign,
// and a negative n gives empty lists.
void screen_order_square(ScreenGrowth *g, int n)
{
    g->dx.assign(size_t(std::max(n, 0)), 0);
    g->dy.assign(size_t(std::max(n, 0)), 0);
    static const int dirs[4][2] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}};
    int x = 0, y = 0, k = 1, d = 0;
    for (int leg = 1; k < n; leg++)
        for (int twice = 0; twice < 2 && k < n; twice++, d = (d + 1) % 4)
            for (int i = 0; i < leg && k < n; i++, k++) {
                x += dirs[d][0];
                y += dirs[d][1];
                g->dx[k] = int16_t(x);
                g->dy[k] = int16_t(y);
            }
}

void screen_order_diamond(ScreenGrowth *g, int n)
{
    g->dx.assign(size_t(std::max(n, 0)), 0);
    g->dy.assign(size_t(std::max(n, 0)), 0);
    // Ring r adds 4r cells, all with |x| + |y| = r, so full diamonds have 5, 13, 25 cells.
    int k = 1;
    // Ring r: from (1, r - 1) down to (r, 0), (0, -r), (-r, 0) and back up to (0, r).
    for (int r = 1; k < n; r++)
        for (int side = 0; side < 4; side++)
            for (int i = 0; i < r && k < n; i++, k++) {
                int x, y;
                switch (side) {
                case 0: x = 1 + i; y = r - 1 - i; break;
                case 1: x = r - 1 - i; y = -1 - i; break;
                case 2: x = -1 - i; y = -r + 1 + i; break;
                default: x = -r + 1 + i; y = 1 + i; break;
                }
                g->dx[k] = int16_t(x);
                g->dy[k] = int16_t(y);
            }
}

void screen_round_spiral_init()
{
    std::call_once(spiral_once, [] {
        std::vector<uint8_t> seen(512 * 512, 0);
        double rho = 0.25, theta = 0.0;
        // The loop ends at 380, beyond the 362 cells from the centre to a corner of the 512 x 512
        // field.
        while (rho < 380.0 && spiral_x.size() < 262144) {
            rho += 0.0005;
            // The angle step shrinks with the radius so that each move stays under about one cell.
            // At radius 100 successive turns are 0.36 cells apart, so cells are met repeatedly and
            // seen keeps just the first visit.
            theta += 1.0 / (rho + 16.0);
            int x = int(std::cos(theta) * rho), y = int(std::sin(theta) * rho);
            if (x < -256 || x > 255 || y < -256 || y > 255)
                continue;
            uint8_t &mark = seen[size_t(y + 256) * 512 + size_t(x + 256)];
            if (mark)
                continue;
            mark = 1;
            spiral_x.push_back(int16_t(x));
            spiral_y.push_back(int16_t(y));
        }
    });
}

int screen_round_spiral_length()
{
    screen_round_spiral_init();
    return int(spiral_x.size());
}

// Returns the number of offsets really given, at most the spiral's length. Callers continue with
// that number.
int screen_order_round(ScreenGrowth *g, int n)
{
    screen_round_spiral_init();
    n = std::clamp(n, 0, int(spiral_x.size()));
    g->dx.assign(spiral_x.begin(), spiral_x.begin() + n);
    g->dy.assign(spiral_y.begin(), spiral_y.begin() + n);
    return n;
}

// Lays thresholds falling from 255 at the centre to 0 at the last cell: n = 5 gives 255, 192, 128,
// 64, 0. Where dots overlap the higher value stays, so the order in which dots are grown does not
// matter. Fewer than two cells have no slope and would divide by n - 1 = 0.
void screen_grow_dot(ScreenGrowth *g, int n, int x, int y)
{
    ScreenRecord *s = g->screen;
    n = std::min(n, int(g->dx.size()));
    if (!s || n < 2)
        return;
    int w = s->width, h = s->height;
    uint8_t *m = screen_matrix(s);
    for (int k = 0; k < n; k++) {
        uint8_t &cell = m[size_t(wrap(y + g->dy[k], h)) * w + wrap(x + g->dx[k], w)];
        int v = 255 - int(255LL * k / (n - 1));
        if (v > cell)
            cell = uint8_t(v);
    }
}

int screen_gcd(int a, int b)
{
    a = std::abs(a);
    b = std::abs(b);
    // A zero term gives 1, so the result can be used as a divisor.
    if (a == 0 || b == 0)
        return 1;
    while (b) {
        int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

ScreenRecord *screen_make_empty(ScreenRecord *record)
{
    // A stored matrix of no cells would leave nothing to tile with.
    return screen_alloc(record, std::max<int>(record->width, 1), std::max<int>(record->height, 1));
}

// Also the fallback of the dot generators, which call it before writing their own derived fields,
// so those keep the values the record came with.
ScreenRecord *screen_make_random(ScreenRecord *record, ScreenProgress progress)
{
    record->effective_angle = 0.0;
    ScreenRecord *s = screen_alloc(record, 256, 256);
    if (!s)
        return nullptr;
    uint8_t *m = screen_matrix(s);
    for (int row = 0; row < 256; row++) {
        report(progress, 100 * row / 255);
        for (int col = 0; col < 256; col++)
            m[row * 256 + col] = uint8_t(sys_random() & 255);
    }
    return s;
}

ScreenRecord *screen_make_fm(ScreenRecord *record, ScreenProgress progress)
{
    int s = int(period(record));
    int n = int(1.1 * s * s);
    if (n < 2)
        return screen_make_random(record, progress);
    record->supercell_factor = 1;
    record->effective_angle = 0.0;
    ScreenRecord *screen = screen_alloc(record, 512, 512);
    if (!screen)
        return nullptr;
    ScreenGrowth g;
    g.screen = screen;
    n = screen_order_round(&g, n);
    const uint8_t *m = screen_matrix(screen);
    // Twice as many dots as would cover the matrix without overlap. A period of 20 gives n = 440
    // and 595 * 2 = 1190 dots.
    int dots = (512 * 512 / n) * 2;
    int limit = 8, failures = 0;
    for (int d = 0; d < dots; d++) {
        report(progress, dots > 1 ? 100 * d / (dots - 1) : 100);
        // Place the dot where the matrix is still low; the bar rises as the matrix fills.
        for (;;) {
            // The misses are counted across dots. After 65 of them the limit rises by one, so the
            // search ends: at a limit of 255 no cell is too high.
            if (failures > 64) {
                failures = 0;
                limit++;
            }
            int x = sys_random() % 512;
            int y = sys_random() % 512;
            if (m[y * 512 + x] > limit) {
                failures++;
                continue;
            }
            screen_grow_dot(&g, n, x, y);
            break;
        }
    }
    return screen;
}

// Takes one of three ways: a supercell when asked for, a tile with the rotated lattice drawn into
// it for whole-degree angles, or an upright one-dot tile with the angle left in angle_used.
ScreenRecord *screen_make_am(ScreenRecord *record, ScreenProgress progress)
{
    double p = period(record);
    double frac = std::fabs(record->angle - std::trunc(record->angle));
    if (record->supercell)
        return am_supercell(record, progress);
    if (frac <= 0.01) {
        // Rational tangent: a lattice of dots whose repeat is a whole tile.
        double th = record->angle * DEG;
        // Rounded to the nearest whole number on both sides of zero, so that -45 degrees
        // is the mirror of 45; angles such as 180 or 270 give a tile of the terms' size.
        int l = round_half_away(std::cos(th) * p), m = round_half_away(std::sin(th) * p);
        // The lattice vectors (l, m) and (m, -l) repeat after (l * l + m * m) / gcd cells in both
        // directions. A period of 20 at 45 degrees gives l = m = 14 and 392 / 14 = 28; at 30
        // degrees, 17 and 10 give 389. With one term zero the other is the repeat.
        long long r = (l * m != 0) ? (1LL * l * l + 1LL * m * m) / screen_gcd(l, m)
                                   : std::max(std::abs(l), std::abs(m));
        if (r > 2048) {
            uint8_t flag = record->supercell;
            record->supercell = 1;
            ScreenRecord *s = am_supercell(record, progress);
            // The allocation copied the raised flag, so the caller's setting is put back in both
            // the record and the screen.
            record->supercell = flag;
            if (s)
                s->supercell = flag;
            return s;
        }
        int n = int(1.1 * p * p);
        if (n < 2 || r < 1)
            return screen_make_random(record, progress);
        record->supercell_factor = 1;
        // The lattice itself carries the rotation, so no angle is left over. The effective values
        // come from the rounded l and m: 17 and 10 give 30.47 degrees instead of 30.
        record->angle_used = 0.0;
        record->effective_angle = std::atan2(double(m), double(l)) / DEG;
        record->effective_ruling = 10.0 * record->resolution_x / std::sqrt(double(l) * l + double(m) * m);
        ScreenRecord *s = screen_alloc(record, int(r), int(r));
        if (!s)
            return nullptr;
        ScreenGrowth g;
        g.screen = s;
        n = screen_order_round(&g, n);
        // Enough lattice steps to run past the tile. Points that wrap onto a dot already grown
        // change nothing, because the higher value stays.
        int t = int((double(r) / p + 1.0) * 2.0);
        for (int j = 0; j <= t; j++) {
            report(progress, t > 0 ? 100 * j / t : 100);
            for (int i = 0; i <= t; i++)
                screen_grow_dot(&g, n, i * l + j * m, j * l - i * m);
        }
        return s;
    }
    int e = int(p);
    int n = int(1.1 * p * p);
    if (n < 2 || e < 1)
        return screen_make_random(record, progress);
    record->supercell_factor = 1;
    record->angle_used = record->angle;
    record->effective_angle = record->angle;
    record->effective_ruling = 10.0 * record->resolution_x / e;
    return corner_dots(record, e, n);
}

ScreenRecord *screen_make_dot45_square(ScreenRecord *record, ScreenProgress progress)
{
    return dot45(record, progress, false);
}

ScreenRecord *screen_make_dot45_round(ScreenRecord *record, ScreenProgress progress)
{
    return dot45(record, progress, true);
}

ScreenRecord *screen_make_dot45_diamond(ScreenRecord *record, ScreenProgress progress)
{
    double q = period(record) * SQRT2;
    double used = dot45_angle_used(record->angle);
    int f = dot45_factor(record, used, q);
    int d = int(q * f);
    // The second dot sits at exactly half the tile, so d has to be even.
    if (d % 2)
        d++;
    int n = int(1.1 * SQRT2 * d * d);
    if (n / 2 < 2 || d < 2)
        return screen_make_random(record, progress);
    record->supercell_factor = uint8_t(f);
    record->effective_angle = record->angle;
    record->angle_used = used;
    ScreenRecord *s = screen_alloc(record, d, d);
    if (!s)
        return nullptr;
    s->effective_ruling = 20.0 * f * record->resolution_x / (d * SQRT2);
    ScreenGrowth g;
    g.screen = s;
    screen_order_diamond(&g, n);
    // Two dots half a tile apart along both axes, each with the first half of the order; their
    // centres are d / 1.414 apart, which the effective ruling is based on.
    screen_grow_dot(&g, n / 2, 0, d / 2);
    screen_grow_dot(&g, n / 2, d / 2, 0);
    return s;
}

ScreenRecord *screen_make_hex(ScreenRecord *record, ScreenProgress progress)
{
    double p = period(record);
    int f = cell_factor(record, p);
    int s = int(p * f);
    int n = int(1.1 * s * s);
    // Two dot rows high. With s = 20 the tile is 40 x 34 and the dots sit at (10,10), (30,10),
    // (0,27) and (20,27), the second row shifted by half a cell.
    int h = int(2 * s * HEX_RATIO);
    if (n < 2 || s < 1 || h < 1)
        return screen_make_random(record, progress);
    record->supercell_factor = uint8_t(f);
    record->effective_angle = record->angle;
    record->angle_used = record->angle;
    ScreenRecord *screen = screen_alloc(record, 2 * s, h);
    if (!screen)
        return nullptr;
    int half = s / 2;
    int y = int(half + HEX_RATIO * s);
    int y2 = int(half + HEX_RATIO * s + 0.5);
    double res = record->resolution_x;
    // Mean of two rulings, one along the slanted neighbour and one along the row, since truncation
    // to whole cells makes these distances differ: 19.72 and 20 for s = 20.
    screen->effective_ruling =
        5.0 * f * (res / std::sqrt(double(half - y2) * (half - y2) + double(half) * half) + res / s);
    ScreenGrowth g;
    g.screen = screen;
    n = screen_order_round(&g, n);
    screen_grow_dot(&g, n, half, half);
    screen_grow_dot(&g, n, half + s, half);
    screen_grow_dot(&g, n, 0, y);
    screen_grow_dot(&g, n, s, y);
    return screen;
}

ScreenRecord *screen_make_line(ScreenRecord *record)
{
    double p = period(record);
    int f = cell_factor(record, p);
    int s = std::max(2, int(p * f));
    // Rows rising from 0 to 255, then v steps back down. With s = 10, u = 5 and v = 4 the rows
    // read 0, 63, 127, 191, 255, 255, 191, 127, 63, 0. The minimums keep u - 1 and v from being
    // zero divisors.
    int u = std::max(2, s / 2);
    int v = std::max(1, s - u - 1);
    record->supercell_factor = uint8_t(f);
    record->effective_angle = record->angle;
    record->angle_used = record->angle;
    ScreenRecord *screen = screen_alloc(record, s, s);
    if (!screen)
        return nullptr;
    screen->effective_ruling = 10.0 * f * record->resolution_x / s;
    uint8_t *m = screen_matrix(screen);
    for (int row = 0; row < s; row++) {
        int value = row < u ? row * 255 / (u - 1) : (s - 1 - row) * 255 / v;
        std::memset(m + size_t(row) * s, std::clamp(value, 0, 255), size_t(s));
    }
    return screen;
}

ScreenRecord *screen_make_hilbert(ScreenRecord *record)
{
    double p = period(record);
    ScreenRecord *s = screen_alloc(record, 512, 512);
    if (!s)
        return nullptr;
    HilbertWalk walk;
    walk.m = screen_matrix(s);
    // One level per cell of the period's area plus one, at least 8: a period of 12 gives 145.
    walk.levels = std::max(8, int(p * p + 1.0));
    // Order 9 matches the 512-cell side, as 2^9 = 512.
    walk.curve(1, 9);
    return s;
}
