#include "varonte/document/shell_seam.h"
#include "varonte/document/doc.h"
#include "varonte/document/seam.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include <cstdarg>
#include <cstdlib>

// Floor division keeps tiles left of and above the origin in step.
static int floor_div(int a, int b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

VT_SEAM int view_repeat_wrap(int *x, int *y)
{
    const Document &d = cur_doc;
    if (!d.repeat_mode || d.width <= 0 || d.height <= 0)
        return 0;
    int64_t w = d.width, h = d.height;
    int64_t xx = *x, yy = *y;
    if (d.step_y)
        yy += (h - d.step_y) * floor_div(*x, d.width);
    else if (d.step_x)
        xx += (w - d.step_x) * floor_div(*y, d.height);
    int tile_row = int(yy >= 0 ? yy / h : -((-yy + h - 1) / h));
    xx %= w;
    if (xx < 0)
        xx += w;
    yy %= h;
    if (yy < 0)
        yy += h;
    *x = int(xx);
    *y = int(yy);
    return tile_row;
}

VT_SEAM void view_render_rect(int, int, int) {}
VT_SEAM int view_refresh(int) { return 0; }
VT_SEAM void view_redraw_all() {}
VT_SEAM int ui_progress(const char *, int) { return 0; }
VT_SEAM void ui_progress_end() {}
VT_SEAM void doc_refresh_ui() {}

VT_SEAM void ui_lock(int) {}
VT_SEAM void status_bar_proc(int) {}
VT_SEAM void toolbar_update(int) {}
// The toolkit's message box over the main window; without one every question
// takes its last button (cancel, no).
VT_SEAM int alert_box(int kind, const char *text, ...)
{
    if (!ui_main_window())
        return 0;
    const char *b[4] = {};
    int n = 0;
    va_list ap;
    va_start(ap, text);
    while (n < 4 && (b[n] = va_arg(ap, const char *)) != nullptr)
        n++;
    va_end(ap);
    if (n == 0) {
        b[0] = msg_text(52);
        b[1] = msg_text(41);
        n = 2;
    }
    int pressed = XwMessageBox(kind, "Varonte", text ? text : "", b[0], b[1], b[2], b[3], nullptr);
    return pressed >= 1 && pressed <= n ? n - pressed : 0;
}


VT_SEAM void doc_import(const char *, int) {}
VT_SEAM int doc_export(const char *, int, int) { return -1; }

#include "varonte/document/mem.h"
#include <algorithm>
#include <cstring>

VT_SEAM int prefs_fade_percent() { return 0; }
VT_SEAM uint32_t prefs_marker_colour(int paint12) { return paint12 ? 0xFF00FF : 0; }
static int current_colour;
VT_SEAM int ui_current_colour() { return current_colour; }
VT_SEAM void ui_set_current_colour(int index) { current_colour = index; }
VT_SEAM int crv_load_table(const char *, uint8_t *) { return 0; }
