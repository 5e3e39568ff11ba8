// The current colour library: paging, built-in libraries, loading, saving, undo,
// searches; the library window and the printing of a library page.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "libs/base/prru_records.h"

struct LabelCanvas;
struct PrinterRecord;

enum { CLIB_NAME_SIZE = 64, CLIB_UNDO_SLOTS = 30, CLIB_MAX_COUNT = 65535, CLIB_MAX_GRID = 64 };
enum { CLIB_FILE_SIZE = 256 }; // a file's name on disk, any the system takes, and its NUL

// Module state of the current library.
struct ClibState {
    ColorLibrary *library; // owned; null before the first load
    char name[CLIB_NAME_SIZE];
    int pages;
    int first;     // first entry of the shown page
    int selection; // -1 none
    int modified;
    int editing;
    // Window state.
    int zoom;             // 1-10
    int offset_x, offset_y;
    int lock;
    char search[120];
    int blink;
    int gamut_marks;
    int docked;
};
extern ClibState clib;

// Allocation and paging.
ColorLibrary *clib_alloc(int count); // zeroed head and count + 1 entries; null above 65,535
size_t clib_block_size(int count);
int clib_page_size(const ColorLibrary *lib); // columns x rows, at least 1
// Cell (column, row) on its page of entry index i.
void clib_cell_of(const ColorLibrary *lib, int i, int *column, int *row);
// Checks a head read from outside: columns and rows 1-64. 1 valid.
int clib_head_valid(const ColorLibrary *lib);
// Makes lib current (releasing the old one), cleared selection, first page.
void clib_set_current(ColorLibrary *lib);

// Built-in libraries; each replaces the current library.
void clib_builtin_rgb_palette();
void clib_builtin_rgb_extended();
void clib_builtin_test_page();
void clib_builtin_lch_chart(int n);
// 1 when name is one of the five built-in names.
int clib_is_builtin(const char *name);

// -1 cancelled (or refused), 1 done. A null name asks for a file first. A name here is
// text (typed, kept in the preferences): the file is the colour folder's entry that it
// names (sys_disk_name), with the extension clib_file_name gives it.
int clib_load_by_name(const char *name, int append);
// The same for a file of the colour folder named as on disk (a list's entry, a dialog's choice).
int clib_load_file(const char *file, int append);
// A library's file name: the name with ".cfd" unless it ends in ".atl", ".aco" or ".cfd".
std::string clib_file_name(const std::string &name);
// The colour folder's file that a kept name names by its own bytes (as clib_file_name gives
// it, else as it stands); "" when there is none.
std::string clib_own_file(const char *name);
void clib_save_cfd();
// Writes the current library as name (a plain file name, text) into the colour folder and
// its second copy; 0 or -1 with errno.
int clib_save_as(const char *name);
// Folder of the second copy (default: "<profile>/.cfd"); null or "" turns it off.
void clib_set_copy_folder(const char *folder);
const char *clib_copy_folder();
// The colour folder ("Colors"), overridable for tests.
const char *clib_colour_folder();
void clib_set_colour_folder(const char *folder);
// 1 for a name that may be joined to the colour folder.
int clib_plain_name(const char *name);
void clib_resize(int n);
ColorLibrary *clib_copy();
void clib_undo(int op);
// The library's name from a file name or path as text, without folder and extension.
void clib_set_name(const char *path);
// The same from a path as the disk has it (a file loaded or imported).
void clib_set_disk_name(const char *path);
// The library's name as the disk has it, for the files named after the library: the own
// name (without extension) of the file it was loaded or imported from, however it was
// named, else the UTF-8 form of its name; a name shown with '?' for lost characters never
// stands for it.
const char *clib_disk_name();
// 1 chosen, 0 cancelled. name (CLIB_FILE_SIZE bytes) gets the chosen file's name on disk: a
// listed file's own name, else the typed name's entry (sys_disk_name), with ".cfd" in save
// mode unless the name holds it, and the extension clib_file_name gives in open mode.
int clib_file_dialog(const char *title, char *name, int save);
void clib_nearest_entry(ColorEntry *probe);
int clib_find_entry(const ColorEntry *entry);

// Library window.
int clib_window_proc(int request);
// The floating window resized to what the current library asks for, never narrower than its toolbar.
void clib_window_fit();
void clib_draw_page();
void clib_compute_offsets();
int clib_pick_at_cursor();
void clib_select_entry(int index, int jump);
void clib_apply_current();
void clib_clear_gamut_marks();
void clib_apply_gamut();
void clib_apply_gamut_file(const char *path); // the same with the profile file given
void clib_from_palette_dialog(int is_new);
int clib_confirm_discard();
// Search from the search text: command 515 first match, 585 previous, 586 next.
// The index selected, or -1 (after a 700 ms beep).
int clib_search(int command);

// Geometry of the patch area for a window of w x h (floating or docked).
struct ClibGeometry {
    int area_x, area_y, area_w, area_h;
    double pw, ph;
};
ClibGeometry clib_geometry(const ColorLibrary *lib, int w, int h, int docked, int zoom);
// Cell rectangle of page position (column, row).
void clib_cell_rect(const ClibGeometry &g, int column, int row, int *x, int *y, int *w, int *h);

// One library page onto a label canvas (millimetres for patches and gaps, pixels for
// the rest); nothing for a page beyond the library's.
void clib_print_page(const PrinterRecord *printer, LabelCanvas *canvas, double patch_w, double patch_h,
                     double gap_x, double gap_y, int x, int y, int w, int h, double pixels_per_mm, int page,
                     int rotate, const ColorLibrary *library);
