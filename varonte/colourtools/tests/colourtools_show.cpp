// Shows the library window (the test page) and the colour picker on the display and
// prints where their client areas are: "library X Y W H" and "picker X Y W H".
#include "varonte/colourtools/clib.h"
#include "varonte/colourtools/palwin.h"
#include "varonte/colourtools/picker.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/shell/app.h"
#include "varonte/shell/prefs.h"
#include "libs/base/msg.h"
#include "libs/colour/profile.h"
#include "libs/xw/xw.h"
#include "platform/display/display_internal.h" // the pointer's place, as no pointer event has come yet

#include <cstdio>
#include <cstdlib>

static int show_main(int, char **)
{
    XwInit("colourshow", "Colour tools", XW_INIT_NOREG);
    if (const char *bin = getenv("VARONTE_BIN"))
        msg_load_from(bin);
    color_profile_init();
    ui_state.srgb_profile = color_profile_open("Generic sRGB");
    ui_state.display_profile = ui_state.srgb_profile;
    const char *folder = getenv("COLOURSHOW_FOLDER");
    clib_set_colour_folder(folder ? folder : "/nonexistent");
    clib_set_copy_folder("");
    uint8_t *panel = main_prefs + int(MP_PANELS) + 6 * int(PANEL_SIZE);
    panel[0] = 20, panel[2] = 40; // the library window's stored place
    clib_load_by_name("TN RGB Test Page", 0);
    clib_window_proc(3);
    dpy_set_pointer(875, 440); // where the picker opens: right of the library
    static ColorEntry record = {};
    record.r = 200, record.g = 100, record.b = 50;
    record.flags = CE_PRESENT;
    picker_proc(3, nullptr, &record);
    XwWin *picker_win = XwFindWindow(dpy_get_foreground());
    // A design of twelve colours in the colour list panel.
    mem_init();
    Document &d = cur_doc;
    d.width = 64, d.height = 8, d.colours = 12, d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    for (int i = 0; i < 12; i++)
        d.palette[i] = {0, uint8_t(255 - 20 * i), uint8_t(i * 20), uint8_t(i & 1 ? 200 : 40)};
    d.selection->selection[0] = 1; // the first colour marked
    uint8_t *pp = main_prefs + int(MP_PANELS) + 10 * int(PANEL_SIZE);
    pp[0] = 20, pp[1] = 0, pp[2] = 500 & 255, pp[3] = 500 >> 8; // the panel's stored place, below the library
    pp[6] = 185, pp[7] = 0;                                  // seven rows
    palwin_proc(3);
    XwFlushEvents(0, 1);
    palwin_proc(5);
    DpyRect l = dpy_get_screen_client(ui_state.library_window->native);
    DpyRect p = dpy_get_screen_client(picker_win->native);
    DpyRect c = dpy_get_screen_client(palwin.win->native);
    printf("library %d %d %d %d\npicker %d %d %d %d\npanel %d %d %d %d\n", l.x, l.y, l.w, l.h, p.x, p.y, p.w,
           p.h, c.x, c.y, c.w, c.h);
    fflush(stdout);
    for (;;)
        XwNextEvent(0);
}

int main(int argc, char **argv) { XwAppRun(argc, argv, show_main); }
