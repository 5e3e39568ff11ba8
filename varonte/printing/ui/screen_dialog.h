// The halftone screen of the workstation: the current screen and its name, screen files
// in the Rasters folder, the screen dialog (F7), the grey test chart and the L-value
// linearisation.
#pragma once
#include <cstdint>
#include <string>

struct ScreenRecord;


// The Rasters folder: "%s/(Varonte)/Rasters" under the documents folder.
std::string efx_folder();
// The path of a screen file named by a plain file name; "" for any other name.
std::string efx_path(const char *name);

// Replaces the current screen (the old one is freed) and reopens the view's screening.
void efx_set_current(ScreenRecord *screen);
// Screen files are named by their names on disk (the current screen's name too); a list
// shows them as text (sys_text_from_utf8).
// 0 when "<Rasters>/<name>" was read and became current; 1 otherwise (nothing changes).
int efx_load(const char *name);
// Writes the current screen as the file `name` (".efx" appended when the name does not end
// with it); 0 written and the name made current, -1 refused or failed (the old name stays).
int efx_save_name(const char *name);
// Asks for a name and writes the current screen; 0 when cancelled or not written.
int efx_save_as();
// buf (XW_TEXT_SIZE bytes): in, a proposed name on disk; out, the chosen one: a listed
// entry's or the proposed name's own bytes while the field shows it unchanged, else the
// typed text, ".efx" appended unless it ends with it, as the Rasters folder's entry it names
// (sys_disk_name). 1 accepted, 0 cancelled.
int efx_name_dialog(const char *title, char *buf, int editable);

// NULL-terminated lists of texts: kind 1 a blank entry first, kind 2 the tone specs
// "#2 .." to "#256 .." first, then the files of the Rasters folder by name, as text. At
// most 10 lists are alive; null when all are.
const char **efx_file_list(int kind);
void efx_file_list_free(const char **list);
// Entry i of a list as a name: a file's name on disk, the other entries as they stand;
// null past the end.
const char *efx_file_list_name(const char **list, int i);
// The entry of a list that a typed text names, as efx_file_list_name gives it: a file by
// its UTF-8 form, else the one that shows as the text whole; null when none.
const char *efx_file_list_typed(const char **list, const char *text);

// Type list rows: index of the first (type, flag) row that matches, or of the end row.
int efx_type_index(int type, int flag);
void efx_type_at(int index, int *type, int *flag);
int efx_type_rows(); // rows before the end row
// Dot-size list: resolution used of entry i, and the entry shown for a resolution used.
double efx_dot_resolution(int index);
int efx_dot_index(double resolution_used);
int efx_dpi_from_ppm(double ppm);

// A typed decimal number (a comma counts as the decimal point); false when the text is
// none or not finite.
bool efx_parse_number(const char *text, double *out);

// The dialog's working record.
extern ScreenRecord efx_work;
// A typed value for one of the text fields (0 angle, 1 ruling, 2 resolution, 3 size);
// 1 when it changed the working record (then the screen was rebuilt).
int efx_enter_value(int field, const char *text, int dpi);
void efx_regenerate();
void efx_progress(int percent);
int efx_cell_from_image();
int efx_cell_to_image();
void efx_dialog(int op);
struct XwWin;
XwWin *efx_dialog_handle(); // the open dialog, or null

// Grey test chart: replaces the open design (after the discard question) with n x n patches.
void efx_grey_test_create(int levels);
// Without the discard question and redraw; 0 made, -1 failed.
int efx_grey_test_make(int levels);
void efx_smooth_values(int count, const double *source, int passes, double *result);
// The L-value measurements and what they give the curve editor.
struct EfxLvalues {
    int steps;             // 100 or 256
    double value[256];     // L* per step, -1 = not measured
    uint32_t row_colour[256];
    int base_y[256];       // curve editor base points
    uint8_t reference[256];
    uint8_t inverse[256];
    int complete;
};
void efx_lvalue_recompute(EfxLvalues *lv, int passes);
// Stores a value for the current step; the next current step (the last one stays).
int efx_lvalue_store_step(EfxLvalues *lv, int current, double value);
// The index of the nearest value in table for every v, first on ties.
void efx_invert_table(const uint8_t table[256], uint8_t out[256]);
void efx_lvalue_dialog(int op, int steps);
int efx_curve_import(uint8_t table[256]);
// Sets the current screen's tone curve of every level from an inverted 256-entry table.
void efx_apply_curve(const uint8_t table[256]);
