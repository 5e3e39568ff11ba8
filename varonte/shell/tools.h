// Small tools around the canvas: the navigator, the grid and its dialog, the unit
// selectors, the marker-bit operations, the live display-colour picker, the resolution
// dialog, the measure panel and its points dialog. The arithmetic of each is a pure
// function below, so that it can be checked without windows.
#pragma once
#include <cstdint>

struct XwWin;

// ---- navigator ---------------------------------------------------------------

// 3 open, 4 close, 6 refresh, 7 toggle; also the window's events.
int navigator_proc(int request);

// Integer scale and size of a navigator for a w0 x h0 design (repeat factor applied)
// in a pw x ph panel (0 x 0: 400 x 400). 0 when the design or the panel is empty.
struct NavGeometry {
    int scale;
    int w, h;
};
int navigator_geometry(int w0, int h0, int pw, int ph, NavGeometry *out);
// Real scale for a navigator resized to w x h; 0 when either side is 0.
double navigator_rescale(int w0, int h0, int w, int h);
// The view rectangle in navigator pixels for scale s (> 0).
struct NavRect {
    int x, y, w, h;
};
NavRect navigator_view_rect(int origin_x, int origin_y, int zin, int zout, int canvas_w, int canvas_h, double s);
// The origin after the rectangle at rx, ry was dragged by dx, dy: scaled back, negative
// values 0, wrapped into the repeat tile, rounded down to a multiple of zout.
void navigator_drag_origin(int rx, int ry, int dx, int dy, double s, int zout, int *origin_x, int *origin_y);

// ---- grid ----------------------------------------------------------------------

// Grid points over canvas rectangle (x, y, w, h) into backing store 0.
void grid_draw(int x, int y, int w, int h);
// The same into any store of sw x sh pixels (row stride sw).
void grid_draw_into(uint32_t *store, int sw, int sh, int x, int y, int w, int h);
// The colour of canvas pixel (x, y) as the view shows it without the grid.
typedef uint32_t (*GridBaseFn)(const void *ctx, int x, int y);
// Every cross that reaches into canvas rectangle (x, y, w, h), drawn whole in the colour
// of base under its point XORed: the grid redrawn over a part of a store that holds it
// elsewhere (crosses already there are drawn again unchanged).
void grid_draw_reaching(uint32_t *store, int sw, int sh, int x, int y, int w, int h, GridBaseFn base, const void *ctx);
// Whether the grid shows at the current zoom (its points at least 10 cells apart).
bool grid_visible();
// The grid dialog (menu command 53).
void grid_settings_dialog();
// A grid from a design file or typed: steps and origins brought into range (a step
// below 0 counts as 0; a grid with a step of 0 is not shown and does not snap).
void grid_validate(struct SelectionRecord *sel);

// ---- unit selectors -----------------------------------------------------------

// Label (slot 208, id 527), length combo 306 and resolution combo 401 ("ppm", "dpi") at
// x, y; a width of 0 leaves that widget out. The last widget made.
XwWin *units_combo(XwWin *parent, int x, int y, int label_w, int length_w, int resolution_w, int length_unit,
                   int resolution_unit);
// Item of the resolution combo for a resolution unit: 0 ppm, 1 dpi (signed codes too).
int units_resolution_item(int resolution_unit);

// ---- marker bits ----------------------------------------------------------------

// 0 invert, 1 clear the marker bits of every pixel, 2 replace the marked pixels by the
// current colour; asks first and shows progress (menu commands 46-48).
void bitplane_op(int op);
// The same without question or progress, with the given colour for op 2: 1 done, 0 when
// the design has no rows or cannot hold marker bits. `paint12`: paint mode 12 is on.
int bitplane_apply(int op, uint32_t colour, int paint12);

// ---- live colour --------------------------------------------------------------

void pick_color_live(uint32_t *colour_word);
void pick_color_live_cb(uint32_t rgb);
// The colour picker the grid colour button runs (the colour tools' picker).
extern int (*tools_pick_colour)(uint32_t *rgb);

// ---- resolution -----------------------------------------------------------------

void resolution_dialog();
// New size for a resolution change (resolutions in pixels per mm): with resample,
// width x new / old truncated (0 when old <= 0), else unchanged.
void resolution_new_size(int width, int height, double old_res, double new_res, int resample, int *new_w,
                         int *new_h);
// OK may be pressed: new >= 1, new differs from old, and with resample a non-empty size.
int resolution_ok_enabled(double old_res, double new_res, int new_w, int new_h, int resample);

// ---- measure ----------------------------------------------------------------------

// 2 mode (value 0 points, 1 rectangle), 3 open, 4 close, 5 refresh, 6 pointer moved,
// 7 toggle; also the panel's events.
int measure_proc(int request, int value);
// Sets the panel's two points and refreshes it when open.
void measure_set_points(int x0, int y0, int x1, int y1);
struct MeasureValues {
    int w, h;      // |dx| + 1, |dy| + 1
    double length; // sqrt(w^2 + h^2)
    double angle;  // degrees, -180..180, y up
};
MeasureValues measure_values(int x0, int y0, int x1, int y1);
// "%.2f" and the degree sign (Windows-1252 176) into buf (at least 32 bytes).
char *measure_angle_text(char *buf, double angle);
// A typed coordinate: absolute, or relative to start with a leading '+' or '-' (the
// length l counts the start pixel: start + l - 1, start + l + 1 when negative).
int measure_parse_point(const char *text, int unit, int start);
// 1 accepted, 0 cancelled; the point stays in ui_state.last_x/y.
int measure_points_dialog();

// The navigator's window and image while it is open (null otherwise).
XwWin *navigator_window();
const uint32_t *navigator_image();

// Menu helpers: 139 flips the grid's snap bit, or opens the grid dialog when the grid has
// no step; 49 edits the marker colour of MainPrefs (the painting one in paint mode 12).
void grid_toggle();
void pick_marker_colour();
