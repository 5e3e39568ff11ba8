#include "varonte/document/shell_seam.h"
#include "varonte/document/doc.h"
#include "varonte/document/seam.h"
#include <cstdlib>

VT_SEAM void app_quit() { std::exit(0); }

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
VT_SEAM int ui_progress(const char *, int) { return 0; }
VT_SEAM void doc_refresh_ui() {}
