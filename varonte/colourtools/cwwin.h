// The colourway editor (command 90): rows of colourways with their entries, its own
// toolbar and loop; the grid picker of the canvas panes, the import windows and the
// measuring instrument's connection.
#pragma once
#include <cstdint>

#include "libs/base/prru_records.h"

struct XwWin;

enum { CW_ROW_H = 30, CW_HEADER_H = 18, CW_SWATCH_X = 125, CW_IMPORT_MAX = 30 };

struct CwEditorState {
    XwWin *window;
    int visible_rows;
    int top_row;
    uint8_t shown[200];
    uint8_t reorder[256];
    int reordering;
    int hidden;
    int delete_all;
    int picker_bound;
    int panels[3]; // measure, colour list, paint options open when the editor started
};
extern CwEditorState cw_editor;

// Requests: 3 run, 2 keep the current colourway in view, 5/769 draw all, 6 draw the rows,
// 768 size changed, 792 scroll bar moved.
int cw_window_proc(int request);
// Hot spot id (1-based) of the editor's rows: row and cell (0 mark, 1 name, 2 + e entry).
void cw_spot_cell(int id, int entries, int top_row, int *row, int *cell);
// Editor width for entries N on a screen width.
int cw_window_width(int entries, int screen_width);
// Next entry by Tab: past the last entry the next colourway (wrapping) at entry 0, or 1
// in a layered design without groups.
void cw_tab_next(int *colourway, int *entry);
// The pane values after colourway `deleted` was deleted (count colourways left).
void cw_panes_after_delete(uint32_t *panes, int pane_count, int deleted, int count);
// Sorts the colourways by name (byte-wise); map[new] = old.
void cw_sort_by_name(uint32_t *map);
// Renames colourway k to "%s%d" with text and k + 1.
void cw_number_names(const char *text);
// A free name "%s-%d" for name among the colourways, cut to fit.
void cw_unique_name(const char *name, char *out, size_t size);
// The order after colourway start was dragged to row target (map[new] = old).
void cw_drag_map(int start, int target, int count, uint8_t *map);
// Reorders the colourways (and their tables) by map (map[new] = old).
void cw_reorder(const uint8_t *map, int count);

int cw_grid_picker(int cols, int rows, int w, int h, int *chosen_cols, int *chosen_rows);
// Colourways of a design file for import; null and the error number when none can be read.
struct CwImport {
    Colorway *colourways;
    int count;
    int entries;
    int layered;
};
int cw_import_read(const char *path, CwImport *out);
void cw_import_free(CwImport *imp);
// Adds colourway k of an import as a new colourway (asking on an equal name): its index, -1.
int cw_import_add(const CwImport *imp, int k);
// Copies entries of an import's colourway k from entry e on into the current colourway
// from its current entry on.
void cw_import_copy(const CwImport *imp, int k, int e);
int cw_import_dialog(int request);
// 1 when win is one of the open import windows.
int cw_import_owns(XwWin *win);
// One event of the editor's loop (the current event); 1 when the editor ends.
int cw_editor_event(int type);
// The first colourway's colours into the palette or the layer colours.
void cw_copy_first_into_design();
void cw_picker_changed_cb(ColorEntry *record);

// The measuring instrument: 1 open (counted), 0 close, 2 calibrate; 1 ready, 0 not.
int cw_instrument_link(int op);
int cw_instrument_session(int op);
// The L* of the last measured colour (event 1036), -1 when the current colour holds none.
double cw_last_lightness();

// The instrument calls cw_instrument_link makes, replaceable by tests.
struct CwInstrumentOps {
    int (*get_config)(char *name, int *port);
    int (*open)(const char *name, int port, int mode);
    int (*close)();
    int (*needs_zero)();
    int (*zero_calibrate)();
    int (*needs_calibration)();
    int (*calibrate)();
    int (*measure)(float *spectrum);
    int (*ask)(const char *question, const char *button); // 1 when answered
};
extern CwInstrumentOps cw_instrument_ops;
extern int cw_instrument_count; // open connections
