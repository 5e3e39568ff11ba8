// The workstation's global state, start-up and quit.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PrintJobRecord;

struct XwWin;

enum { APP_MAIN = 0, APP_FMAN = 1, APP_DW = 2, APP_CORV = 3 };

// The main program's user-interface state, zeroed as a whole at start-up.
struct UiState {
    XwWin *main_window;
    XwWin *canvas;
    XwWin *compare_pane;
    XwWin *status_bar;
    XwWin *measure_panel;
    XwWin *atlas_window;
    XwWin *library_window;
    XwWin *colour_info_panel;
    XwWin *screens_window;
    XwWin *colour_list_panel;
    XwWin *paint_options_panel;
    XwWin *toolbar;
    XwWin *object_colour_panel;
    XwWin *separation_panel;
    XwWin *hruler, *vruler;
    XwWin *hscroll, *vscroll;
    uint8_t overlay_level;
    uint8_t pivot_marker_on;
    uint8_t repeat_frame_on;
    uint8_t halftone_preview_on;
    uint8_t compare_mode;
    uint8_t drop_watcher;
    // View zoom (view.h): int, so that fit and zoom out hold for any design size.
    int32_t zoom_in;
    int32_t zoom_out;
    int32_t fit_zoom_out;
    int32_t origin_x, origin_y;
    int32_t view_w, view_h;
    int32_t current_colour;
    uint8_t *colour_marks;
    int32_t last_x, last_y;
    int32_t measure[4];
    void *screening;
    uint8_t undo_count, redo_count;
    uint16_t panes_across, panes_down;
    int16_t main_x, main_y, main_w, main_h;
    char last_folder[PATH_MAX];
    // The open document's path; longer paths are refused with a message.
    char document_path[PATH_MAX];
    char screen_name[80];
    uint8_t fade_table[256];
    uint8_t display_mode;
    uint8_t order_station;
    int32_t display_profile;
    int32_t srgb_profile;
    char display_profile_name[40];
    int32_t check_profile;
    char check_printer_name[80];
    char check_profile_path[PATH_MAX];
};

extern UiState ui_state;
struct ScreenRecord;
extern ScreenRecord *current_screen; // the halftone screen of the view and the separations
extern int app_mode;

// The choice made from the program's name and its arguments.
struct AppArgs {
    int mode;
    int document; // index in argv of the document to open, -1 for none
    int sep;      // index in argv of the argument after "-sep", -1 when not given
};
AppArgs app_parse_args(const char *program_name, int argc, char **argv);
const char *app_mode_name(int mode);
// The name the program was started under (the toolkit's argv[0] is always "xwapp").
void app_set_program_name(const char *name);

void app_init_globals();
void app_make_folders();
// The folders of app_make_folders: 0 work, 1 colours, 2 rasters, 3 spool, 4 gamut.
const char *app_folder(int which);
// Gives this process a temporary folder of its own, held by a lock while it runs.
void app_claim_temp_folder();
// 0 when the temporary folder cannot hold a file (fatal: what and why); a settings folder
// that cannot gives a warning and 1. The texts name the folders as text.
int app_check_folders(std::string *fatal, std::string *warning);
// Removes the temporary files of this process (unless own is false: at start-up they are
// in use), and the folders of ended processes.
void app_cleanup_temp_files(bool own = true);
// The same in one folder: the temporary kinds and "CFCRV00"-"CFCRV31"; the number removed.
int app_cleanup_temp_folder(const char *folder);
// In the folders of processes ended when it is called (held so until it returns): their
// leftovers, and the page images whose jobs no host has (prt_page_sweep); a folder left empty
// goes. Waits on the hosts, each request bounded: the start runs it on a thread of its own.
void app_sweep_page_images();
// Loads the colour library the preferences name, as at start.
void app_restore_library();
// Opens the document named on the command line; 1 when it opened.
int app_open_document(const char *path);
// 1 when the user cancelled; else the program ends.
int app_quit();
int varonte_main(int argc, char **argv);

// "VARONTE_TRACE": one line on the standard output per step the tests follow.
void app_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Traces where the first button of the message box about to open for text will be
// (the toolkit centres it on the pointer), so that tests can answer it.
void app_trace_box(const char *text, const char *const *buttons, int n);
// Traces where the widgets of win's toolbar are on the screen: "toolbar" then, per
// widget, its id, x, y, width and height.
void app_trace_toolbar(XwWin *win);

// The logo file "Varonte.logo": decodes into pixels (0xRRGGBB, width x height); 0 when
// the file is not a logo.
int app_logo_decode(const uint8_t *data, size_t size, int *width, int *height, uint32_t **pixels);
int app_splash_proc(int request);
// The main window, or null when the program has none (headless, daemons).
XwWin *ui_main_window();
// The current colour (a palette index) and its colour entry.
int ui_current_colour();
void ui_set_current_colour(int index);
struct ColorEntry;
ColorEntry *ui_current_color_entry();
void app_remember_folder(const char *path); // the folder of path becomes the start folder
const char *app_start_folder();
int app_drop_watcher_mode();
