#include "varonte/printing/ui/ui_seam.h"
#include "varonte/document/seam.h"

// Without the curve editor the screen's curve is changed by importing curve files only.
VT_SEAM void crv_attach(CurvePoint *, int, uint8_t *) {}
VT_SEAM void crv_set_flags(int) {}
VT_SEAM int crv_get_ntrp() { return 0; }
VT_SEAM int crv_proc(int) { return 0; }
VT_SEAM void crv_reset() {}
VT_SEAM void crv_refresh() {}
VT_SEAM void crv_set_reference(int, const uint8_t *) {}
// No instrument session yet: the L values are typed.
VT_SEAM int cw_instrument_session(int) { return 0; }
VT_SEAM double cw_last_lightness() { return -1.0; }
