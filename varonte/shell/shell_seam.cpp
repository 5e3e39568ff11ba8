#include "varonte/shell/shell_seam.h"
#include "varonte/document/seam.h"
#include "varonte/document/doc.h"
#include "varonte/shell/command.h"
#include "libs/xw/xw.h"

#include "varonte/shell/app.h"
#include "varonte/shell/overlay.h"

#include "libs/base/prru_records.h"
#include "varonte/document/doc.h"
#include "varonte/document/line.h"
#include "varonte/document/shell_seam.h"
#include "varonte/shell/app.h"
#include "varonte/shell/compare.h"
#include "varonte/shell/mainwin.h"
#include "varonte/shell/view.h"
#include "varonte/shell/view_render.h"
#include "libs/colour/screen.h"
#include "varonte/shell/view_render_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "varonte/document/doc.h"
#include "varonte/document/seg.h"
#include "varonte/document/shell_seam.h"
#include "varonte/shell/app.h"

// Canvas view geometry, overlay, grid, navigator, compare pane, colourway window and
// separations, as the redraw pipeline calls them.
#include "libs/colour/screen.h"
#include "varonte/document/doc.h"
#include "varonte/shell/app.h"
#include "varonte/shell/view_render_internal.h"
// Menus, panels and the instrument, as the main window calls them.
VT_SEAM int cw_changed_pane() { return -1; }

// Editing tools.
VT_SEAM PaintColorState paint_colour;

