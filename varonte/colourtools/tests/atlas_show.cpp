// Shows the colour atlas on the display at HLS page 12 and prints where its client area
// is and the colour of the first patch: "atlas X Y W H RRGGBB PX PY".
#include "varonte/colourtools/atlas.h"
#include "varonte/colourtools/color_code.h"
#include "varonte/shell/app.h"
#include "varonte/shell/prefs.h"
#include "libs/base/bytes.h"
#include "libs/colour/profile.h"
#include "libs/xw/xw.h"

#include <cstdio>
#include <cstdlib>

static int show_main(int, char **)
{
    XwInit("atlasshow", "Colour atlas", XW_INIT_NOREG);
    color_profile_init();
    ui_state.srgb_profile = color_profile_open("Generic sRGB");
    ui_state.display_profile = ui_state.srgb_profile;
    uint8_t *panel = main_prefs + int(MP_PANELS) + 5 * int(PANEL_SIZE);
    put_u16le(panel, 30);
    put_u16le(panel + 2, 40);
    put_u16le(panel + 4, 600);
    put_u16le(panel + 6, 420);
    panel[PANEL_FLAGS] = ATLAS_HLS * 8 + LABEL_ATLAS;
    atlas.page = 12;
    atlas_window_proc(3);
    XwWin *w = ui_state.atlas_window;
    if (!w)
        return 1;
    int columns, rows;
    ColorEntry *page = atlas_page_generate(&columns, &rows, ATLAS_HLS, LABEL_ATLAS, 12, 0, 1.0, 0);
    if (!page)
        return 1;
    XwFlushEvents(0, 1);
    atlas_window_proc(5);
    DpyRect r = dpy_get_screen_client(w->native);
    printf("atlas %d %d %d %d %02X%02X%02X %d %d\n", r.x, r.y, r.w, r.h, page[0].r, page[0].g, page[0].b, 4, 66 + 4);
    fflush(stdout);
    free(page);
    for (;;)
        XwNextEvent(0);
}

int main(int argc, char **argv) { XwAppRun(argc, argv, show_main); }
