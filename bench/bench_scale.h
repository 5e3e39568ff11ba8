// The benchmarks' sizes. VARONTE_BENCH_SCALE=k divides the sides of their images, their
// counts and their fixed times by k (./dev.sh check-bench runs them so, to show that every
// benchmark's code runs); each size keeps a floor, the least that still takes the path it
// measures (more than one segment a row, tiles, strips, the pool). Unset: the full sizes,
// those of the figures.
#pragma once
#include <algorithm>
#include <cstdlib>

// The divisor: 1 unless VARONTE_BENCH_SCALE names a larger one.
inline int bench_scale()
{
    static const int k = [] {
        const char *s = getenv("VARONTE_BENCH_SCALE");
        const int n = s ? atoi(s) : 1;
        return n > 1 ? n : 1;
    }();
    return k;
}

// n divided by the scale, but not below floor (nor above n).
inline int bench_size(int n, int floor = 1) { return std::max(std::min(n, floor), n / bench_scale()); }

// A benchmark's fixed minimum time, divided by the scale.
inline double bench_time(double seconds) { return seconds / bench_scale(); }
