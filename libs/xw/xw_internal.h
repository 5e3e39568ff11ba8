// State shared by the toolkit's files.
#pragma once
#include "libs/xw/xw.h"

#include <string>

extern std::string xw_app_name, xw_app_title;
extern int xw_app_flags;
extern XwWin *xw_root;
extern XwPlacement xw_placement;
extern bool xw_move_main_with_zorder;
extern intptr_t xw_tablet;
extern DpyCursor *xw_grab_cursor;

void xw_refresh_placement();
// The client origin a top-level window of this style asked at (*x, *y) gets: its frame is
// moved onto the screen.
void xw_onscreen_client(intptr_t style, int *x, int *y, int w, int h);
constexpr intptr_t XW_MESSAGE_BOX_STYLE = -250; // a captioned window with a system menu
int xw_box_line_height(XwFont *font); // the pitch of a message box's lines
// Draws a message box's text, as XwMessageBoxText gives it, beside its icon.
void xw_box_draw_text(DpyDC *dc, XwFont *font, const std::string &shown);
void xw_timers_forget(XwWin *win);   // a destroyed window's timers
void xw_stack_forget(XwWin *win);    // a destroyed window leaves the window stack
void xw_modal_forget(XwWin *win);    // a modal window hidden or destroyed: its loop is over
bool xw_try_push(XwWin *win);        // XwPush that says whether the stack took it
int xw_tablet_pressure();
void xw_link_window(XwWin *win);     // appends a record to the global window list
void xw_move_widget(XwWin *win, int x, int y, int w, int h);
void xw_destroy_natives(XwWin *win); // menus of a popup button or a menu bar
int xw_draw_item(const DpyDrawItem *di);
int xw_measure_item(DpyMeasureItem *mi);
int xw_control_background(DpyDC *dc, DpyWindow control);
uint32_t xw_label_color(uint32_t rgb); // text colour on a colour patch
const uint8_t *xw_arrow_icon_bits();   // the 6x16 right-pointing triangle
extern XwWin *xw_inline_field;       // the field of a running XwInputText: Escape cancels it
