// Shows the curve editor over a 256-entry identity curve at the size factor given and
// prints where its client area is ("curve X Y W H"), then one line a change:
// "changed COUNT BRIGHTNESS LOW HIGH".
#include "varonte/colourtools/curve.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"

#include <cstdio>
#include <cstdlib>

static int show_main(int argc, char **argv)
{
    XwInit("curveshow", "Curve", XW_INIT_NOREG);
    if (const char *bin = getenv("VARONTE_BIN"))
        msg_load_from(bin);
    static CurveBase base[256];
    static uint8_t table[256];
    for (int i = 0; i < 256; i++)
        base[i] = {0, i};
    crv_attach(base, 256, table);
    crv_set_flags(1 << 28);
    crv_set_geometry(20, 20, argc > 1 ? atoi(argv[1]) : 3);
    if (!crv_proc(3))
        return 1;
    XwFlushEvents(0, 1);
    DpyRect r = dpy_get_screen_client(crv.window->native);
    printf("curve %d %d %d %d\n", r.x, r.y, r.w, r.h);
    fflush(stdout);
    for (;;)
        if (XwNextEvent(0) == 1028) {
            printf("changed %d %d %d %d\n", crv.count, crv.brightness, crv.range_low, crv.range_high);
            fflush(stdout);
        }
}

int main(int argc, char **argv) { XwAppRun(argc, argv, show_main); }
