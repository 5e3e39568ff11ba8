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
void xw_timers_forget(XwWin *win);   // a destroyed window's timers
void xw_stack_forget(XwWin *win);    // a destroyed window leaves the window stack
bool xw_try_push(XwWin *win);        // XwPush that says whether the stack took it
int xw_tablet_pressure();
