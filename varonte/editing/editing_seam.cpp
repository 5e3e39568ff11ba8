#include "varonte/editing/editing_seam.h"
#include "varonte/document/seam.h"

// The kernels, gradients and the brush panel are not built yet.
VT_SEAM void grad_span_fill(int, int, int) {}
VT_SEAM void kern_spray_reset() {}
VT_SEAM void kern_stroke_window(int, int, int, int, int) {}
VT_SEAM void kern_line_step(int, int, int) {}
VT_SEAM int kern_near_or_add_colour(int, int, int, int) { return 0; }
VT_SEAM int brush_size_key(int) { return 0; }
VT_SEAM const uint8_t *brush_dash_mask(int *length)
{
    *length = 0;
    return nullptr;
}
VT_SEAM void brush_panel(int) {}
VT_SEAM void brush_preset_click(int) {}

#include "varonte/editing/tool_seam.h"
VT_SEAM int paint_tool_submode() { return 141; }

#include "varonte/editing/stroke_point.h"
#include "varonte/document/doc.h"
VT_SEAM void grad_tool(StrokePoint *, int, int) {}
VT_SEAM int kern_rgb_dist2(uint32_t i, uint32_t j)
{
    const Document &d = cur_doc;
    if (!d.palette || int64_t(i) >= d.palette_room || int64_t(j) >= d.palette_room)
        return 0;
    const PaletteEntry &a = d.palette[i], &b = d.palette[j];
    int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}
