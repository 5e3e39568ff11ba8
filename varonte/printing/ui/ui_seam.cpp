#include "varonte/printing/ui/ui_seam.h"
#include "varonte/document/seam.h"

// No profile manager yet: nothing to manage.
VT_SEAM void prt_profiles_dialog(int) {}
