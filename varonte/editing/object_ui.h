// The object tool's menus, for its windows and tests.
#pragma once

struct XwMenuItem;
XwMenuItem *obj_popup_menu();
// Modes the installed object toolbar's combo lists; 0 while it is not installed.
int obj_toolbar_choices();
