/*
 * Supplies the replaceable default highlight for marked pixels: magenta in paint mode 12,
 * otherwise black.
 */
#include "varonte/document/shell_seam.h"
#include "varonte/document/doc.h"
#include "varonte/document/seam.h"
#include "libs/base/msg.h"
#include "libs/xw/xw.h"
#include <cstdarg>
#include <cstdlib>





#include "varonte/document/mem.h"
#include <algorithm>
#include <cstring>

VT_SEAM uint32_t prefs_marker_colour(int paint12) { return paint12 ? 0xFF00FF : 0; }
