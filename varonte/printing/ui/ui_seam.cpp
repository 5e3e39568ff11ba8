#include "varonte/printing/ui/ui_seam.h"
#include "varonte/document/seam.h"

VT_SEAM double cw_last_lightness() { return -1.0; }

// No profile manager yet: nothing to manage.
VT_SEAM void prt_profiles_dialog(int) {}
