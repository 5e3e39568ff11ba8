// The interactive sides of the separations: the Screens tool and the separation tool's
// records, list panel and methods, over the state of sep.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

struct XwWin;
struct SepWheelParams;
struct SepDiagramParams;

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

// The view's halftone preview of the Screens tool: the display mode, and the screen tone
// table (one byte a palette colour, count of them) while it previews, else null.
int sep_display_mode();
const uint8_t *sep_grey_table(size_t *count);

// Toolbar ids of the separation tool.
enum {
    SEP_ID_ADD = 2901, SEP_ID_DELETE, SEP_ID_PREVIEW, SEP_ID_CLEAR, SEP_ID_POLYGON, SEP_ID_WHEEL, SEP_ID_SECTORS,
    SEP_ID_DIAGRAM, SEP_ID_DENSITY, SEP_ID_TONE, SEP_ID_OK, SEP_ID_CANCEL, SEP_ID_COMPARE,
};
// The open method window and the record list panel of the separation tool (null when closed).
XwWin *sep_method_window();
XwWin *sep_list_window();
// Rows of the list panel and the columns of a row: number, swatch, tone count.
enum { SEP_LIST_ROW = 24, SEP_LIST_TOP = 18, SEP_LIST_SWATCH_X = 30, SEP_LIST_COUNT_X = 66 };

// The drawn method windows. The wheel: angle of a window point (clockwise from the right),
// the part a press takes (1 hue, 2 width, 0 none), a move of that part, and a press with
// its drag (1 when it dragged; recompute then).
int sep_wheel_angle(int x, int y);
void sep_wheel_draw(XwWin *win, const SepWheelParams &p);
int sep_wheel_hit(const SepWheelParams &p, int x, int y);
void sep_wheel_move(SepWheelParams *p, int part, int x, int y);
int sep_wheel_press(XwWin *win, SepWheelParams *p);
// The diagram: its bands with their handles; a press on a handle (1, band and offset k) or
// elsewhere in the hue band (2); moves; a press with its drag, calling changed on each move.
void sep_diagram_draw(XwWin *win, const SepDiagramParams &p);
int sep_diagram_hit(const XwWin *win, const SepDiagramParams &p, int x, int y, int *band, int *k);
void sep_diagram_move_handle(SepDiagramParams *p, int band, int k, int x, int w, int group_mode);
void sep_diagram_turn(SepDiagramParams *p, int start_hue, int start_x, int x, int w);
int sep_diagram_press(XwWin *win, SepDiagramParams *p, int group_mode, const std::function<void()> &changed);
void sep_method_win_free();
