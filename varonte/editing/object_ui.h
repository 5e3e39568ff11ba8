// The object tool's menus, for its windows and tests.
#pragma once

struct XwMenuItem;
XwMenuItem *obj_popup_menu();
// Modes the installed object toolbar's combo lists; 0 while it is not installed.
int obj_toolbar_choices();
// The colour panel's and the tray's windows while open.
struct XwWin;
XwWin *obj_colour_panel_window();
XwWin *obj_tray_handle();
XwWin *obj_mapping_window(); // the mapping dialog while it runs
XwWin *obj_ramp_window();    // the grey ramp dialog while it runs
// The zoom-in factor of the canvas (1 at or below 1:1).
int view_zoom_in_factor();
