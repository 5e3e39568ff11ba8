// Calls from the store into the application shell and its views.
#pragma once
#include <cstdint>

struct XwWin;

// Ends the program after asking about unsaved work; 1 when the user cancelled.
int app_quit();
// Wraps (x, y) into the repeat tile of the open design; the tile row before the wrap.
int view_repeat_wrap(int *x, int *y);
void view_render_rect(int row, int x0, int x1);
int view_refresh(int flags);
void view_redraw_all();
// Progress of long operations, nested: ui_progress (text, total) pushes a level (a
// negative total shows no cancel box), ui_progress_step (i) steps it and is 1 when the
// user cancelled, ui_progress_end pops it.
int ui_progress(const char *text, int number);
inline int ui_progress_step(int i) { return ui_progress(reinterpret_cast<const char *>(intptr_t(2)), i); }
void ui_progress_end();
// Navigator, canvas and panels after the design was replaced.
void doc_refresh_ui();

// Menu bar and toolbar lock (10 lock, 11 release; they nest).
void ui_lock(int request);
// The main window, or null when the program has none (headless, daemons).
XwWin *ui_main_window();
void status_bar_proc(int request); // 5, 12 redraw; 10 pause, 11 resume clicks
void toolbar_update(int what);
// The colour list panel's requests (5 refresh); the event type it produced.
int palwin_proc(int request);
// The question and alert box: kind ('e', 'i', '?', '!'), text, button texts, null.
// Returns the number of buttons minus the 1-based number of the button pressed.
int alert_box(int kind, const char *text, ...);
int alert_confirm_discard();
// The colour picker for one colour: 1 and *rgb set when a colour was chosen.
int palwin_pick_one_color(uint32_t *rgb);

// Preferences and recent documents.
void recent_files_add(const char *path);
void app_remember_folder(const char *path); // the folder of path becomes the start folder
const char *app_start_folder();
int prefs_document_snapshots(); // whole-design undo snapshots are on
const uint8_t *prefs_grey_curve(); // 256 bytes: black generation of new CMYK designs
int prefs_length_unit();           // 1 pixels, 2 millimetres, 3 inches
int prefs_resolution_dpi();        // resolutions shown in dots per inch
int app_drop_watcher_mode();

// Colourways and palette conversions.
// 1 when no colourway is left; with ask the user may refuse (0).
int cw_delete_all(int ask = 1);
void doc_to_grey();
// Colourways gain n entries with the colours of n appended palette entries.
void cw_add_colors_to_all(int n, const struct PaletteEntry *entries);
// After an undo or redo changed an entry of colourway: its table and the view.
void cw_entry_changed(int colourway);
// Other image formats go through import and export.
void doc_import(const char *path, int command);
int doc_export(const char *path, int format, int option);

// Display preferences and the current colour (display palettes, layers).
int prefs_fade_percent();                 // 0..100: faded colours of the isolate views
uint32_t prefs_marker_colour(int paint12); // highlight of marked pixels; paint12: paint mode 12
int ui_current_colour();
void ui_set_current_colour(int index);
// Loads a curve file into a 256-byte table; non-zero when it was loaded.
int crv_load_table(const char *path, uint8_t *table);
// R, G, B of a colour entry given in Lab, through the display profile.
void cw_entry_to_rgb(struct ColorEntry *entry);
// The Files Manager's move: 0 done, else -1 (errno set).
int fman_move_file(const char *source, const char *target);

// Worker pool.
typedef void (*WorkerFn)(int a, int b, int c, int d, int e);
void worker_submit(int worker, WorkerFn fn, int a, int b, int c, int d, int e);
void worker_barrier(int worker);
int  worker_count();   // N; 1 means jobs run inline on the caller
