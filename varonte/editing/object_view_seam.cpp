#include "varonte/editing/object.h"
#include "varonte/document/doc.h"
#include "varonte/document/seam.h"

// The object tool and the geometric tools: nothing happens.
VT_SEAM void piece_rotate_tool() {}
VT_SEAM void piece_move_tool(int) {}
VT_SEAM void piece_distort_tool() {}
VT_SEAM double piece_safe_angle(const Document *, double angle) { return angle; }
