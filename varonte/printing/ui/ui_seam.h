// Calls from the screen and output dialogs into the colour tools' curve editor and
// measuring instrument.
#pragma once
#include <cstdint>

struct CurvePoint {
    int32_t x, y, flags;
};
static_assert(sizeof(CurvePoint) == 12);


// The curve editor: attaches n points and the 256-entry table it writes; proc 3 opens it
// (0 when it cannot), 4 closes it; it posts 1028 on every change and 1038 when closed.
void crv_attach(CurvePoint *points, int n, uint8_t *table);
void crv_set_flags(int flags);
int crv_get_ntrp();
int crv_proc(int op);
void crv_reset();
void crv_refresh();
void crv_set_reference(int which, const uint8_t *table); // reference curves 0 and 1
// The measuring instrument: 1 opens and calibrates (0 when none answers), 0 closes.
int cw_instrument_session(int op);
// The L* of the last measured colour (event 1036).
double cw_last_lightness();
