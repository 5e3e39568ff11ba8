#include "varonte/document/layer.h"
#include "varonte/document/seam.h"

// The combination hash does not exist yet: there is nothing to free, resize or rebuild.
int layer_bits_widened;
VT_SEAM void layer_hash_free() {}
VT_SEAM void layer_hash_resize(int) {}
VT_SEAM void layer_refresh_all() {}
VT_SEAM void layer_count_selected() {}
