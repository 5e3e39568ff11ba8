#include "varonte/editing/editing_seam.h"
#include "varonte/document/seam.h"

// The kernels, gradients, shape tools and the brush panel are not built yet.
VT_SEAM void grad_span_fill(int, int, int) {}
VT_SEAM void kern_spray_reset() {}
VT_SEAM void kern_stroke_window(int, int, int, int, int) {}
VT_SEAM void kern_line_step(int, int, int) {}
VT_SEAM int kern_near_or_add_colour(int, int, int, int) { return 0; }
VT_SEAM void shape_tool_status(int) {}
VT_SEAM void shape_next_mode() {}
VT_SEAM int brush_size_key(int) { return 0; }
VT_SEAM const uint8_t *brush_dash_mask(int *length)
{
    *length = 0;
    return nullptr;
}
VT_SEAM void brush_panel(int) {}
VT_SEAM void brush_preset_click(int) {}

// Input, overlay and view of the shell, where the branch lacks them.
#include "varonte/editing/tool_seam.h"
#include "libs/xw/xw.h"
VT_SEAM int input_next_event() { return XwNextEvent(0); }
VT_SEAM void overlay_stack(int) {}
VT_SEAM void overlay_brush_cursor(int, int, int, int) {}
VT_SEAM void view_to_image(int *, int *) {}
VT_SEAM int paint_tool_submode() { return 141; }
