#include "varonte/printing/ui/ui_seam.h"
#include "varonte/document/seam.h"

// No instrument session yet: the L values are typed.
VT_SEAM int cw_instrument_session(int) { return 0; }
VT_SEAM double cw_last_lightness() { return -1.0; }
