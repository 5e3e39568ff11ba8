// The popup menu of the configured printers' gamut files, for the dialogs that check
// colours against a printer's gamut.
#pragma once

struct XwMenuItem;

enum { PRT_GAMUT_MENU_NONE = 10000, PRT_GAMUT_MENU_MAX = 49 }; // ids 10000 (no profile) to 10049

// (Re)builds the menu: "no profile" (slot 280), then per printer whose folder holds
// "*.gamut" files (oldest first) a submenu of their names. Valid until the next call.
XwMenuItem *prt_gamut_menu_build();
// The name ("%s - %s", printer and gamut; 80 bytes) and path (PATH_MAX bytes) of a menu id:
// 1, or 0 with both empty for an id that names no gamut file.
int prt_gamut_menu_item(int id, char *name, char *path);
