/*
 * Defines the object merging and pixel operator calls so that they do nothing, with both merges
 * returning -1 just as when a merge cannot start.
 */
#include "varonte/editing/object.h"
#include "varonte/document/doc.h"
#include "varonte/document/seam.h"

// Pixel operators and merging: nothing is merged.
VT_SEAM ObjPixelOps obj_ops;
VT_SEAM void obj_select_pixel_ops(const Document *) {}
VT_SEAM void obj_build_colour_map(Document *) {}
VT_SEAM void obj_compute_layer_rgb(Document *) {}
VT_SEAM int obj_merge(int) { return -1; }
VT_SEAM int obj_merge_tiled(int) { return -1; }
VT_SEAM void obj_radial_repeat(int, int, int, int, int, int) {}
VT_SEAM void obj_radial_repeat_dialog() {}
