#include "platform/wintab/wintab.h"

#include <cstdlib>

intptr_t wt_open(const char *, uint32_t, int, int)
{
    return 0;
}

void wt_close(intptr_t) {}

int wt_read_axes(intptr_t ctx, uint32_t, WtAxes *out)
{
    *out = WtAxes{255, 0, 0, 0, 0};
    return ctx != 0;
}

int wt_read_packet(intptr_t, WtPacket *)
{
    return 0;
}

void wt_overlap_top(intptr_t) {}

int wt_mul_div(int a, int b, int c)
{
    if (c == 0)
        return 0;
    int64_t p = (int64_t)a * b;
    int64_t q = (std::llabs(p) + std::llabs((int64_t)c) / 2) / std::llabs((int64_t)c);
    return (int)(((p < 0) != (c < 0)) ? -q : q);
}

static int clamp255(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

int wt_scale_pressure(const WtAxes *a, int p, int button_down)
{
    if (button_down) {
        if (a->press_range <= 0)
            return p >= a->press_mark ? 255 : 0;
        return clamp255(wt_mul_div(p - a->press_mark, 255, a->press_range));
    }
    if (a->axis_range <= 0)
        return 0;
    return clamp255(wt_mul_div(p - a->axis_min, 255, a->axis_range));
}
