#include "varonte/document/editing_seam.h"
#include "varonte/document/seam.h"

// No floating object exists yet.
VT_SEAM void obj_delete_all() {}
