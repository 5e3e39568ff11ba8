// The main window and its menu bar: a first form that holds the menus, passes their
// commands to menu_command and quits on its close request.
#pragma once

struct XwMenuItem;

void mainwin_create();
void mainwin_show();
void mainwin_layout();
void mainwin_restore();
// The bar's entries shown for the open document and mode; sets the bar again.
void menu_update_bar();
// Sets the bar again when the document, its image mode or the mode changed since.
void menu_refresh();
// The recent-documents submenu changed.
void menu_recent_changed();
// The menu bar (14 entries) and the submenus the commands check.
extern XwMenuItem main_menu_bar[];
XwMenuItem *menu_find_submenu(int id); // the submenu holding command id
