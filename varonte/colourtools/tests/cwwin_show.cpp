// Runs the colourway editor on a design of four colours and three colourways and prints
// where its client area is: "colourways X Y W H".
#include "varonte/colourtools/cwwin.h"
#include "varonte/document/colorway.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/shell/app.h"
#include "libs/colour/profile.h"
#include "libs/xw/xw.h"

#include <cstdio>

// Builds a small indexed design in cur_doc, opens the colourway editor on it and prints the
// editor's client rectangle once. show_main fills the document and starts a timer on a helper
// window before it enters the editor's loop. The timer's events reach reporter, which reads the
// shared cw_editor.window while that loop runs.
static int reporter(int type)
{
    static bool told;
    // A tick that comes before the editor has its window leaves told false, so a later one can
    // still report.
    if (type == EV_TIMER && !told && cw_editor.window) {
        DpyRect r = dpy_get_screen_client(cw_editor.window->native);
        printf("colourways %d %d %d %d\n", r.x, r.y, r.w, r.h);
        // The editor keeps running, so a reader on a pipe would otherwise wait for the buffered
        // line.
        fflush(stdout);
        told = true;
    }
    return 0;
}

static int show_main(int, char **)
{
    XwInit("cwwinshow", "Colourways", XW_INIT_NOREG);
    color_profile_init();
    ui_state.srgb_profile = color_profile_open("Generic sRGB");
    ui_state.display_profile = ui_state.srgb_profile;
    mem_init();
    Document &d = cur_doc;
    d.width = 64, d.height = 8, d.colours = 4, d.image_mode = MODE_INDEXED;
    pal_alloc(nullptr);
    doc_new_raster(nullptr, 0);
    static const uint8_t rgb[3][4][3] = {
        {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}},
        {{0, 128, 128}, {128, 0, 128}, {200, 100, 50}, {20, 20, 20}},
        {{250, 250, 250}, {90, 60, 30}, {0, 0, 0}, {255, 128, 0}},
    };
    for (int j = 0; j < 3; j++) {
        int k = cw_add();
        snprintf(d.colourways[k].name, sizeof d.colourways[k].name, "Variant %c", 'A' + j);
        for (int i = 0; i < 4; i++) {
            ColorEntry &e = d.colourways[k].entries[i];
            e.r = rgb[j][i][0], e.g = rgb[j][i][1], e.b = rgb[j][i][2];
            e.flags = CE_PRESENT;
        }
    }
    XwWin *helper = XwCreateWindow(-256, 0, 0, 1, 1, reporter);
    XwSetTimer(helper, 1, 300);
    // Returns once the editor is closed, so the timer must be set before this call.
    cw_window_proc(3);
    return 0;
}

int main(int argc, char **argv) { XwAppRun(argc, argv, show_main); }
