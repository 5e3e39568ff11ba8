// The interactive sides of the separations: the Screens tool and the separation tool's
// records, list panel and methods, over the state of sep.h.
#pragma once
#include <cstdint>

// Toolbar ids of the Screens tool.
enum { SEP_SCR_ALL = 2801, SEP_SCR_CLEAR, SEP_SCR_DENSITY, SEP_SCR_GREY, SEP_SCR_CURVE, SEP_SCR_EXPORT, SEP_SCR_LEAVE };

struct SepScreensState {
    int running;
    int selected_any;
    int grey_preview; // the view's halftone preview of the selection
    int density_mode; // the curve editor shapes the densities
};
extern SepScreensState sep_screens;

// Command 28: the output dialog on layered designs other than CMY (0), else the tool (1).
int sep_screens_command();
void sep_screens_tool();
void sep_screens_recount();
// Selects every colour that occurs in the image.
void sep_screens_select_all();
// The list of the selected colours with value 255 - L, sorted, and densities equal to it.
void sep_screens_density_items();
// 255 for every colour, 255 - density for the listed selected ones.
void sep_screens_tone_table();
// 0 when the current screen's tone curve is linear, else 2 (applied).
void sep_screens_curve_state();

// Span callback of the polygon scan: marks each palette index met (repeat-wrapped).
void sep_mark_span_colours(int row, int x0, int x1);
void sep_mark_pixel(int x, int y);

// The view's halftone preview of the Screens tool.
int sep_display_mode();
const uint8_t *sep_grey_table();
