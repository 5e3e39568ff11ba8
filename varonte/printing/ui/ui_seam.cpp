#include "varonte/printing/ui/ui_seam.h"
#include "varonte/document/seam.h"

VT_SEAM double cw_last_lightness() { return -1.0; }

// No profile manager, grid picker or atlas yet: nothing to manage, the grid is typed, and
// the atlas page is the 16 x 16 of page 0.
VT_SEAM void prt_profiles_dialog(int) {}
VT_SEAM int cw_grid_picker(int, int, int, int, int *, int *) { return 0; }
VT_SEAM void atlas_page_grid(int *columns, int *rows)
{
    *columns = 16;
    *rows = 16;
}
