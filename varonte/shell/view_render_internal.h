// Shared inside the redraw pipeline: the cell geometry of the current view, colouring of
// cells through a display table, and the calls it makes into the rest of the program.
#pragma once
#include "libs/base/intmath.h"
#include "varonte/printing/ui/sep.h"
#include "varonte/printing/ui/sep_tool.h"
#include "varonte/shell/compare.h"
#include "varonte/shell/overlay.h"
#include "varonte/shell/tools.h"
#include "varonte/shell/view.h"
#include <cstdint>

// Cells of the view as the last alignment left them. Positions are image (view)
// coordinates; cells are canvas cells of the first pane.
struct ViewGeom {
    int W, H, zin, zout;
    int ox, oy;           // origin, aligned down to a multiple of zout
    int pane_w, pane_h;   // pixels
    int panes_x, panes_y;
    int img_x0, img_y0;   // first sampled image pixel (column, row)
    int cell_x0, cell_y0; // first canvas cell that shows the image
    int cols, rows;       // cells that show the image (0 when none)
};
// With align the origin of ui_state is aligned down to a multiple of zoom out first.
ViewGeom view_geom(bool align);

// Asks the processor for the design data view_sample_row_tiled will read for these
// arguments, so that it arrives while earlier rows are sampled.
void view_sample_prefetch(int row, int x, int n, int step);

// A display table with its length and the mask applied to a stored value.
struct ViewTable {
    const uint32_t *t; // null: grey
    uint32_t len, mask;
};
ViewTable view_doc_table();
inline uint32_t view_colour(const ViewTable &p, uint32_t v)
{
    if (!p.t || !p.len)
        return 0x808080;
    v &= p.mask;
    return p.t[v < p.len ? v : p.len - 1];
}
// Colours n cells of index row (stride W, from cell col) into store at pixel offset
// (px, py) of cell (0, 0), replicated zin x zin, clipped to W x H.
void view_colour_cells(uint32_t *store, const ViewGeom &g, int px, int py, int cell_row, int cell_col, int n,
                       const ViewTable &table);
void view_fill_grey(uint32_t *store, int W, int H, int x, int y, int w, int h);

// Halftone preview of the view (the normal path's geometry); 1 when interrupted.
int view_refresh_halftone(int flags);
