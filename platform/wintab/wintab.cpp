/*
 * Answers for a tablet that is never there, and turns raw pressure into 0-255. For a packet, the
 * button test chooses between the range past the press mark and the whole axis, and one shared
 * routine scales and clamps either.
 */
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
    // Half the divisor is added to magnitudes and the sign put back afterwards: -1 * 1 / 2 gives
    // (1 + 1) / 2 = 1, then -1.
    int64_t q = (std::llabs(p) + std::llabs((int64_t)c) / 2) / std::llabs((int64_t)c);
    return (int)(((p < 0) != (c < 0)) ? -q : q);
}

// Rounded (p - from) * 255 / range within 0-255; in 64 bits, as a packet's values may lie
// anywhere in the int range.
static int scale255(int p, int from, int range)
{
    int64_t n = (int64_t(p) - from) * 255;
    if (n <= 0)
        return 0;
    int64_t q = (n + range / 2) / range;
    return q > 255 ? 255 : int(q);
}

int wt_scale_pressure(const WtAxes *a, int p, int button_down)
{
    if (button_down) {
        if (a->press_range <= 0)
            return p >= a->press_mark ? 255 : 0;
        return scale255(p, a->press_mark, a->press_range);
    }
    if (a->axis_range <= 0)
        return 0;
    return scale255(p, a->axis_min, a->axis_range);
}

int wt_packet_pressure(const WtAxes *a, const WtPacket *p)
{
    // The range test must come before the shift, which is undefined for negative counts or counts
    // of 32 and more.
    bool down = a->press_button >= 0 && a->press_button < 32 && (p->buttons & (1u << a->press_button));
    return wt_scale_pressure(a, p->pressure, down);
}
