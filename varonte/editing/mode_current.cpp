/*
 * Returns the paint mode id held in the brush settings.
 */
#include "varonte/editing/engine.h"
#include "varonte/editing/modes.h"

int paint_mode_current() { return brush_settings.paint_mode; }
