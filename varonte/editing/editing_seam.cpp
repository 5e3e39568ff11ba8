#include "varonte/editing/editing_seam.h"
#include "varonte/document/seam.h"

// The gradients are not built yet.
VT_SEAM void grad_span_fill(int, int, int) {}
VT_SEAM void grad_tool(StrokePoint *, int, int) {}
VT_SEAM int paint_tone_curve_dialog() { return 0; }
VT_SEAM int paint_pressure_curve_dialog() { return 0; }
// The panel's window and the preferences live in the shell.
VT_SEAM int brush_panel(int) { return 0; }
VT_SEAM uint8_t *prefs_brush_presets()
{
    static uint8_t presets[BRUSH_PRESETS * BRUSH_PRESET_SIZE];
    return presets;
}

#include "varonte/editing/tool_seam.h"
VT_SEAM int paint_tool_submode() { return 141; }
