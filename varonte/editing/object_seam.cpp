#include "varonte/editing/object.h"
#include "varonte/document/doc.h"
#include "varonte/document/seam.h"

// Floating objects are not built yet: no object is ever current.
VT_SEAM Document *obj_current_header() { return &cur_doc; }
VT_SEAM int obj_resize(int, int) { return 1; }
VT_SEAM int obj_mirror(int) { return 1; }
VT_SEAM int obj_rotate(double) { return 1; }
VT_SEAM int obj_rewrite_tiled(int, int, int, int, int) { return 1; }
