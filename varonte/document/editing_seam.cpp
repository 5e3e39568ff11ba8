#include "varonte/document/editing_seam.h"
#include "varonte/document/seam.h"

// No filter window, paint state or floating object exists yet.
VT_SEAM void kern_win_reformat() {}
VT_SEAM void obj_delete_all() {}
VT_SEAM void obj_redraw_all(int) {}
VT_SEAM void kern_win_remap_codes(const uint8_t *, const uint32_t *, uint32_t *) {}
