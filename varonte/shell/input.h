// Application-wide key and pointer handling of every modal loop, and the interactive
// input loops of the tools: points with a rubber band, polylines, rectangles with
// handles; a modal slider, tool-panel auto-hide, the save reminder and the colour pick.
#pragma once
#include <cstdint>

#include "varonte/editing/stroke_point.h"

struct XwWin;

// The palette index shown under the pointer (-1 none) and where the pointer is.
extern int32_t pointer_index;
extern int32_t pointer_image_x, pointer_image_y;
extern int32_t pointer_canvas_x, pointer_canvas_y;

// The rectangle being edited, kept normalised (x0 <= x1, y0 <= y1).
struct SelRect {
    StrokePoint p0, p1;
};
extern SelRect selrect;

// The current painting colour as the pointer picked it: palette index, the current tone
// and paint flag of every layer, how many layers paint and which one is current.
struct PaintColorState {
    int32_t colour;
    uint8_t tones[48];
    uint8_t flags[48];
    int32_t layers_selected;
    int32_t layer;
};
extern PaintColorState paint_colour;

// Handle codes in keypad layout.
enum {
    HANDLE_NONE = 0,
    HANDLE_BOTTOM_LEFT = 1, HANDLE_BOTTOM = 2, HANDLE_BOTTOM_RIGHT = 3,
    HANDLE_LEFT = 4, HANDLE_INSIDE = 5, HANDLE_RIGHT = 6,
    HANDLE_TOP_LEFT = 7, HANDLE_TOP = 8, HANDLE_TOP_RIGHT = 9,
};
// Cursor slot of each handle code.
int handle_cursor_slot(int handle);

enum { AUTOHIDE_ENTRIES = 32, TIMER_AUTOHIDE = 17239, TIMER_SAVE_REMINDER = 492 };
enum { SLIDER_ID = 21324, SLIDER_FIELD_ID = 17732, SLIDER_EXTRA_ID = 16980 };
enum { POLYLINE_CLICKS = 20000 };
// input_points results beside the application events.
enum { INPUT_SELECT = 771, INPUT_CANCEL = 772, INPUT_DONE = 773, INPUT_MODIFIER = 777 };
// input_points flags; with INPUT_RETURN_KEY the Return key comes back to the caller
// (KEY_RETURN) instead of opening the typed point.
enum { INPUT_MIDDLE_ENDS = 0x10000, INPUT_RELEASE_ENDS = 0x20000, INPUT_DRAG = 0x40000, INPUT_RETURN_KEY = 0x80000 };

int input_next_event();
int input_global_keys();
// 1 when the current event belongs to the canvas: only its presses and keys act on the design.
int input_on_canvas();
void input_track_pointer();
// The view sampled the design again: the index under the pointer is read again, and the
// panels that show it are drawn again when it changed.
void input_pointer_resampled();
void input_pick_color(int index);
void input_wait_release();
// 0 when the panel could not be hidden (every entry is taken).
int input_panel_autohide(XwWin *panel);
typedef void (*SliderLiveFn)(int value, int changing);
int input_slider_dialog(const char *title, int min, int max, int *value, SliderLiveFn live, const char *extra);
XwWin *input_slider_window(); // the open slider dialog, or null

void selrect_set(const SelRect *rect);
int selrect_hit_test();
void selrect_cursor();
void selrect_show(int report);
typedef void (*SelRectFn)(SelRect *rect);
int selrect_drag(int report, SelRectFn callback);
// The handle under image point (px, py) at the given zoom, for rect r.
int selrect_handle_at(const SelRect *r, int px, int py, int zin, int zout);
// Moves rect r by the drag (dx, dy image pixels) of handle h, normalised, with the
// minimum size of the zoom.
void selrect_apply_drag(SelRect *r, int handle, int dx, int dy, int zin, int zout);

void app_save_reminder_tick();
// The reminder's clock (seconds); tests inject their own.
extern int64_t (*app_clock_seconds)();

typedef void (*InputDrawFn)(StrokePoint *points, int n, int flags);
int input_points(StrokePoint *points, int n, int flags, InputDrawFn draw);
// Up to capacity points; the count, also in *count.
int input_polyline(StrokePoint *points, int capacity, int flags, int *count);
int input_rect(SelRect *rect);
