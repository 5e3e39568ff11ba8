// Calls of the colour tools into parts of the program that are not built yet.
#pragma once
#include <cstdint>

#include "libs/base/prru_records.h"
#include "varonte/document/layer_cmd.h"
#include "varonte/colourtools/atlas.h"
#include "varonte/colourtools/clib_editor.h"
#include "varonte/colourtools/colinfo.h"

// Colour-list files (".atl", ".aco"): a new library (free with free()) or null.
ColorLibrary *atl_read(const char *path);
ColorLibrary *aco_read(const char *path);
void clib_import_text();
void clib_export_text();
// Colourways: the RGB of an entry from its values through the display profile.
void cw_entry_to_rgb(ColorEntry *entry);
// The colourway window: request 2 keeps the current colourway in view, 6 draws the rows.
int cw_window_proc(int request);
// Overlay, panels.
void overlay_set_color();
struct XwWin;
struct XwMenuItem;
// 0 when the panel could not be hidden.
int input_panel_autohide(XwWin *panel);
// The floating panels' context menu: the entries, then dock, float and close (126).
int menu_popup(int docked, const XwMenuItem *entries);
// The colour entry dialog (mode 3; a name searches at once): 1 with the accepted colour
// in the current colour, 0 cancelled.
int cw_color_entry_dialog(int mode, const char *name, int flags);
// The popup menu of the printers' gamut files (ids 10000-10049; 10000 no profile), valid
// until the next call; the name ("printer - gamut", 80 bytes) and path (1024) of an id.
XwMenuItem *prt_gamut_menu_build();
int prt_gamut_menu_item(int id, char *name, char *path);
// Printing.
struct LabelCanvas;
void prt_print_dialog(int kind, int page, int sub_index, int gamma_percent, int label_kind);
void canvas_fill_rect(LabelCanvas *canvas, int x, int y, int w, int h, uint32_t rgb);
void canvas_draw_text(LabelCanvas *canvas, int size, const char *text, int x, int y, uint32_t rgb, int unused,
                      int angle);
void prt_draw_patch(LabelCanvas *canvas, int x, int y, int w, int h, uint32_t foreground, uint32_t background);
