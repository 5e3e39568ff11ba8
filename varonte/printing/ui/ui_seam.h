// Calls from the screen and output dialogs into the colour tools' curve editor and
// measuring instrument.
#pragma once
#include <cstdint>

#include "varonte/colourtools/atlas.h"
#include "varonte/colourtools/curve.h"
#include "varonte/colourtools/cwwin.h"

// The measuring instrument: 1 opens and calibrates for 500 readings a calibration (0 when
// none answers), 0 closes.
int cw_instrument_session(int op);
