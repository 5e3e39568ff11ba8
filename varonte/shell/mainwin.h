// The main window: its children (canvas, compare pane, rulers, scroll bars, status bar,
// docked panels), their layout and the window's events.
#pragma once
#include <cstdint>

struct XwMenuItem;
struct XwFont;

enum { MAINWIN_HSCROLL = 191, MAINWIN_VSCROLL = 192, MAINWIN_TIMER_REMINDER = 492, MAINWIN_TIMER_INSTRUMENT = 493 };
enum { MAINWIN_TOOLBAR_H = 34, MAINWIN_STATUS_H = 25, MAINWIN_SCROLL = 16, MAINWIN_RULER = 24 };
// The main window's frame: caption with all boxes, sizing border, menu bar.
constexpr intptr_t MAINWIN_STYLE = -7;
// The open-document request: event value points to a path (at most MAINWIN_OPEN_MAX bytes read).
enum { EV_APP_OPEN_DOCUMENT = 798, MAINWIN_OPEN_MAX = 4096 };

struct LayoutRect {
    int x, y, w, h;
};

// What the layout depends on. A panel size of 0 x 0 with present 0 means not docked.
struct MainLayoutIn {
    int mw, mh;         // client size
    uint8_t view_bits;  // MainPrefs view bits: toolbar, scroll bars, rulers
    int panes_across, panes_down;
    int compare_open;
    int left_w;         // separation list width, 0 without one
    int right_w;        // docked colour list width, 0 when not docked
    int p11, p11_w, p11_h; // paint options
    int p4, p4_w, p4_h;    // measuring panel
    int p7, p7_w, p7_h;    // colour info
    int library;           // colour library docked
};

struct MainLayout {
    int T, S, U, K, G; // toolbar, scroll bar, ruler, bottom band, compare gap
    int W, H, CW, CH;  // canvas and compare pane
    LayoutRect canvas, compare, hscroll, vscroll, hruler, vruler;
    LayoutRect right, left, p11, p4, p7, library, status;
};

// The rectangles of every child; W and H at least 1.
void mainwin_compute_layout(const MainLayoutIn &in, MainLayout *out);
// The input from the preferences, the options and the windows that exist now.
MainLayoutIn mainwin_layout_input();
extern MainLayout mainwin_last_layout;

void mainwin_create();
void mainwin_show();
void mainwin_layout();
// Writes the view's zoom and origin to the test trace.
void mainwin_trace_view();
void mainwin_restore();
int mainwin_proc(int type);
// The instrument reading of timer 493: skipped while one runs or after a failed
// calibration (the instrument is then not ready until the marks are reset).
void mainwin_instrument_tick();
void mainwin_instrument_reset();
int mainwin_instrument_ready();
// The ruler font and the toolkit's narrow font for labels.
XwFont *mainwin_ruler_font();
XwFont *mainwin_narrow_font();

// The bar's entries shown for the open document and mode; sets the bar again.
void menu_update_bar();
// Sets the bar again when the document, its image mode or the mode changed since.
void menu_refresh();
// The recent-documents submenu changed.
void menu_recent_changed();
// The menu bar (14 entries) and the submenus the commands check.
extern XwMenuItem main_menu_bar[];
XwMenuItem *menu_find_submenu(int id); // the submenu holding command id
// Navigator, canvas and panels after the design was replaced.
void doc_refresh_ui();
