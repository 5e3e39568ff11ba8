// The stripes command (33) with its band list dialog, option row and canvas preview, and
// the mirror tile window (command 34).
#pragma once
#include "varonte/editing/stripes.h"
#include <cstdint>

struct XwWin;

enum { STRIPES_VISIBLE_ROWS = 15, STRIPES_ROW_H = 24 };

// The dialog's state; angle, units and resolution last for the program's run.
struct StripesState {
    StripeBand bands[STRIPES_MAX_BANDS];
    int count;     // bands, the trailing band of width 0 included
    int current;
    int first_row; // first visible row
    int unit;      // length unit of the widths
    int res_unit;  // UNIT_PPM or UNIT_DPI
    double resolution; // pixels per mm
    double theta;
    int64_t W, H;  // the repeat
    uint32_t letters[STRIPES_LETTER_COLOURS];
    XwWin *window;
};
extern StripesState stripes_state;

// 3 runs the command; 5 redraws the band list and its grid, 6 the list.
void stripes_command(int kind);
// Computes the repeat of angle theta into the state and draws the canvas preview.
void stripes_repeat_size(double theta, int64_t *W, int64_t *H);
// Redraws the canvas preview and shows the repeat's size in the status bar.
void stripes_status();

// 3 opens the window and runs it until it is closed; 6 redraws it.
void mirror_tile_proc(int kind);
// Captures the tile at the pointer, mirrors it and redraws.
void mirror_tile_capture();
// Asks for a name and saves the mirrored tile at canvas (x, y), w x h canvas pixels.
void mirror_tile_save(int x, int y, int w, int h);
