// Calls from the screen and output dialogs into the colour tools' curve editor and
// measuring instrument.
#pragma once
#include <cstdint>

#include "varonte/colourtools/curve.h"

// The measuring instrument: 1 opens and calibrates for 500 readings a calibration (0 when
// none answers), 0 closes.
int cw_instrument_session(int op);
// The L* of the last measured colour (event 1036).
double cw_last_lightness();

// The print dialog's calls into the profile manager, the grid picker and the colour atlas.
void prt_profiles_dialog(int event);
// 1 when chosen: *chosen_cols x *chosen_rows of a cols x rows grid of w x h cells.
int cw_grid_picker(int cols, int rows, int w, int h, int *chosen_cols, int *chosen_rows);
void atlas_page_grid(int *columns, int *rows);
