// The colour and layer list panel: the palette of an indexed design, or the
// layers of a layered design, as rows of 24 pixels with a swatch, marks and a
// name; current colour or layers, selection marks and exclusion flags are set
// here, and a row's colour is edited through the picker.
#pragma once
#include <cstdint>
#include <vector>

#include "varonte/shell/command.h" // the application event types

#include "libs/base/prru_records.h"

struct XwWin;

enum {
    PALWIN_HEADER = 18,     // header widgets above the rows
    PALWIN_ROW_H = 24,
    PALWIN_COLOURS_MAX = 65000, // no panel for more colours
    PALWIN_MIX_JOB = 65536, // combinations per worker job of a layer colour edit
};

enum { PALWIN_NORMAL = 0, PALWIN_PALETTE_VIEW = 1, PALWIN_EDITING = 3, PALWIN_SELECTING = 4 };

// Header widgets and the commands of their menus.
enum {
    PALWIN_ID_SCROLL = 191,
    PALWIN_ID_LAYERS = 221,      // menu: 410, 386
    PALWIN_ID_MARKS = 393,       // menu: 271, 270
    PALWIN_ID_EXCLUSIONS = 394,  // menu: 408, 409
    PALWIN_ID_LABEL_KIND = 395,  // label kind (kind + 1) mod 3
    PALWIN_INVERT_LAYERS = 410,
    PALWIN_ALL_BUT_FIRST = 386,
    PALWIN_INVERT_MARKS = 271,
    PALWIN_CLEAR_MARKS = 270,
    PALWIN_INVERT_EXCLUSIONS = 408,
    PALWIN_EXCLUDE_ALL = 409,
    PALWIN_OTHER_CURVE = 504,    // column 4, curve labels: choose another curve file
};

// Floating panel limits; heights are 17 + 24 k.
enum { PALWIN_MIN_W = 165, PALWIN_MIN_H = 89, PALWIN_MAX_W = 310, PALWIN_MAX_H = 1217 };


struct PalwinState {
    XwWin *win;
    int open_count;
    uint8_t frozen;
    uint8_t redraw_allowed;
    int mode;
    int top_row;
    int visible_rows;
    int edited;
    uint8_t busy;
    std::vector<uint32_t> row_colours; // 0xRRGGBB of each visible row, sized to the visible rows
    uint8_t saved_tones[256];
    int event;
    int width, height;   // the panel's client size
    int docked;
    int label_kind;      // 0 layer name, 1 tone-set name, 2 curve name
    int current_layer;
    int refreshes;       // rows drawn by full refreshes (observed by tests)
    int layouts;         // main-window layouts asked for
    int light_refreshes; // level swatches drawn by light refreshes
};
extern PalwinState palwin;

// Left edges and widths of the columns.
extern const int PALWIN_COL_X[5];
extern const int PALWIN_COL_W[5];

int palwin_proc(int code);
void palwin_set_mode(int mode);
int palwin_get_mode();
int palwin_wanted_width();
void palwin_set_current(int index);
int palwin_first_selected_layer();
void palwin_follow_current();
void palwin_sel_flag(int index, int op); // op 0 clear, 1 set, 7 toggle
void palwin_draw_swatch(int x, int y, int w, int h, uint32_t rgb);
void palwin_apply_color(const ColorEntry *colour);
void palwin_mix_job(int first, int end, int layer, int, int);
void palwin_toggle_isolate();
// Menu 121: the isolate fade percentage on a slider 0-100.
void palwin_isolate_intensity();
void palwin_isolate_live_cb(int value, int changing);
// The picker loop over a palette index or a layer; ignored while one runs.
void palwin_edit_color(int index);
// A header button or menu command (EV_NOTIFY id): the event type it produces.
int palwin_header_command(int id);
// A click at panel (x, y): the event type it produces (1024, 1026 or 0).
int palwin_click(int x, int y);

// Pieces of the panel's drawing and hit test.
int palwin_row_count();
// Row number text: "S" for layer 0, "..." from 100 on.
void palwin_row_text(int row, char out[8]);
int palwin_visible_rows(int height);
// Height of a floating panel: clamped to the limits (0 gives 401), rounded down to 17 + 24 k.
int palwin_floating_height(int height);
// The level of a layer as the light refresh writes it into the swatch ("" for 0).
void palwin_level_text(int level, char out[16]);
// Names a layer from typed text, cut to the layer record's name field.
void palwin_rename_layer(int layer, const char *text);
// Row under panel y while dragging, clamped to the rows (-1 when there are none).
int palwin_drag_row(int y);
void palwin_clamp_top();
int palwin_column_at(int x); // -1 outside
int palwin_row_at(int y);    // -1 outside the rows
// The value a drag in a flag column copies over rows a..b (either order).
void palwin_drag(int column, int a, int b, int value);
// Whether a docked panel of the given width makes the main window lay out again.
int palwin_dock_needs_layout(int width);
// The panel is shown for the open design.
int palwin_allowed();
