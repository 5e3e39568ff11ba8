// The menu bar and the toolbars: their tables, the rules that show, grey, check and
// press their entries by the open design, the locks that freeze them while a tool or
// dialog runs, the panels' context menu, and the run-time entries of the programs
// menu (languages from "locales", the user's Utility entries).
#pragma once
#include <cstdint>

struct XwMenuItem;
struct XwToolbarItem;

// What the rules read of the design, the tools and the windows.
struct MenuState {
    int doc;            // a design is open
    int drop_watcher;   // drop-watcher mode
    int image_mode;     // MODE_*
    int colours, layers, colourways;
    int marker_variant;
    int repeat_mode;
    int mix_mode;       // overprint mixing mode 0-5 of a layered design
    int object_current; // a floating object is current
    int objects;        // floating objects exist
    int cw_window;      // the colourway window runs
    int layers_selected;
    int other_layer_selected; // a layer other than the first is selected
    uint32_t tools_allowed;   // bit t - 127 for the tools 127-135
    int fill_mode;            // shapes: 1 outline, 2 filled
    int grid_snap;
    int undo_count, redo_count;
    int pending;              // the pending command
    uint16_t panels_open;     // bit p: panel p open
    int repeat_frame, pivot_marker;
    uint8_t view_bits;        // VIEW_* of the preferences
};
MenuState menu_state_now();

// Label slots ("#n") of the tables become the loaded texts, once.
void menus_resolve_texts();

// NULL: builds the run-time entries once, shows the bar's entries for the design and
// sets the bar. A menu (opening): greys, checks and names its entries.
void menu_update(XwMenuItem *menu);
// The bar's entries shown for state s (MI_HIDDEN), and the names that depend on it.
void menu_visibility(const MenuState &s);
// Greys, checks and names the entries of one menu of the bar for state s; native: also
// in the menu the toolkit built.
void menu_rules(XwMenuItem *menu, const MenuState &s, bool native);
// 10 raises, 11 lowers the menu bar's lock; every entry but the last three is greyed
// while it is locked. 12 and 13 do the same for a modal box or panel, which greys all.
void menu_bar_enable(int request);
int menu_bar_locked();
// 3 builds the toolbar, 6 sets its buttons' states, 10 and 11 raise and lower its lock.
void toolbar_update(int request);
int toolbar_locked();
// A button's state for s (an XwToolbarState: 0 disabled, 1 enabled, 2 pressed); -1 for an id without a rule.
int toolbar_button_state(int id, const MenuState &s);
// The main toolbar's records (joined at start-up) and the drop-watcher toolbar's.
const XwToolbarItem *toolbar_main_table();
const XwToolbarItem *toolbar_dw_table();
// The icon button of a command: the main toolbar's, else one of the buttons only the
// object toolbar has (79, 179, 361, 73); null for any other id.
const XwToolbarItem *toolbar_record(int id);
// 1 marks the menus built; 10 and 11 lock and release the bar and the toolbar once they are,
// 12 and 13 the same with the whole bar (a modal box or panel).
void ui_lock(int request);
// A toolbar click: dropped while the toolbar is locked, else given to the installed callback.
void menu_forward(int id);
// A tool's own toolbar and callback; null restores the main toolbar and menu_command.
void menu_set(const XwToolbarItem *table, void (*callback)(int id));
// Appends the records of more to table at its end marker; the records table can hold.
int toolbar_table_append(XwToolbarItem *table, int capacity, const XwToolbarItem *more);
// The floating panels' context menu: the caller's entries, then dock, float and close.
int menu_popup(int docked, const XwMenuItem *entries);

// Run-time entries of the programs menu.
enum { LANG_MAX = 19, LANG_LABEL = 20, LANG_EXT = 10, UTIL_MAX = 20, UTIL_LABEL = 40, UTIL_COMMAND = 100,
       MENU_RUNTIME_SLOTS = 13 };
struct LanguageEntry {
    char label[LANG_LABEL];
    char ext[LANG_EXT];
};
struct UtilityEntry {
    char label[UTIL_LABEL];
    char command[UTIL_COMMAND];
};
extern LanguageEntry language_table[LANG_MAX];
extern int language_count;
extern UtilityEntry utility_table[UTIL_MAX];
extern int utility_count;
// Reads the languages of a "locales" folder into the table; their number.
int language_scan(const char *folder);
// Copies "<locales>/vt-msgs<ext>" (at most 65,536 bytes, a file the messages loader
// takes) to the user's file; 0, or -1 with nothing written.
int language_install(const char *locales, const char *ext, const char *user_file);
void language_select(int entry); // then the box: it takes effect at the next start
void utility_run_command(int entry);
// Reads the Utility entries of a "UtilityMenu.txt"; their number, -1 when it cannot be opened.
int utility_scan(const char *path);
// Parses one line: 1 with the entry filled, 0 for a line without a label, '|' or command.
int utility_parse_line(const char *line, UtilityEntry *out);
// The user's own files: "<profile>/.varonte/UtilityMenu.txt" and "<profile>/.varonte/vt-msgs".
const char *utility_menu_path();
const char *language_user_file();
// Splits a Utility command into its arguments (blanks separate; single quotes keep
// everything, double quotes keep all but \" and \\, a backslash outside quotes keeps the
// next character); false for an unclosed quote or an empty command.
bool utility_split(const char *command, char out[][UTIL_COMMAND], int max, int *count);
// Starts a Utility command in folder cwd without a shell; the process, or -1 (errno
// ENOENT: the program is not there, EINVAL: not a command).
intptr_t utility_spawn(const char *command, const char *cwd);
// Fills the run-time entries of the programs menu from its slot `first` (room for
// MENU_RUNTIME_SLOTS and an end marker): the language submenu (into `languages`, LANG_MAX
// + 1 records) from a "locales" folder and the Utility entries from a "UtilityMenu.txt".
void menu_build_runtime(XwMenuItem *menu, int first, XwMenuItem *languages, const char *locales,
                        const char *utility_file);
// The built-in Utility commands.
int utility_export_palette();
int utility_export_logo(); // "Varonte.logo" of the program folder
// The design as a logo file at path; -1 for a design the logo cannot show (over 512 x 350
// pixels or 65,535 colours) or a failed write.
int utility_export_logo_to(const char *path);
// Starts the calibrator and other programs of the suite from the program folder; a
// program that cannot be started is reported with its path and the reason.
void launch_calibrator(const char *a, const char *b, const char *c);
void launch_program(const char *name, const char *a, const char *b, const char *c);
// The box telling that the program at path cannot be started, and why (an error number).
void program_cannot_start(const char *path, int err);
