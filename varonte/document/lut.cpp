#include "varonte/document/lut.h"
#include "varonte/document/seam.h"

// The display table is rebuilt by the view; the store only asks for it.
VT_SEAM void lut_update(uint32_t) {}
VT_SEAM void lut_build_marker_half() {}
