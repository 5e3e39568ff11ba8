// Calls of the colour tools into parts of the program that are not built yet.
#pragma once
#include <cstdint>

#include "libs/base/prru_records.h"

// Colour-list files (".atl", ".aco"): a new library (free with free()) or null.
ColorLibrary *atl_read(const char *path);
ColorLibrary *aco_read(const char *path);
void clib_import_text();
void clib_export_text();
// Colour atlas: a new block (free with free()) of columns x rows entries of one page;
// model 0 HLS, 1 LCh, 2 RGB; profile 0 is the display profile.
ColorEntry *atlas_page_generate(int *columns, int *rows, int model, int label_kind, int page, int sub_index,
                                double gamma, int profile);
// Colourways: the RGB of an entry from its values through the display profile.
void cw_entry_to_rgb(ColorEntry *entry);
// Colour information panel, library editor, overlay, panels.
int colinfo_proc(int request, int mode);
void colinfo_set_second(const ColorEntry *entry); // null: none
int clib_editor_proc(int request);
void overlay_set_color();
struct XwWin;
struct XwMenuItem;
// 0 when the panel could not be hidden.
int input_panel_autohide(XwWin *panel);
// The floating panels' context menu: the entries, then dock, float and close (126).
int menu_popup(int docked, const XwMenuItem *entries);
// Layer dialog: 2 new layer, 3 properties of the selected layers.
void layer_properties_dialog(int kind);
// Printing.
struct LabelCanvas;
void prt_print_dialog(int kind, int page, int sub_index, int gamma_percent, int label_kind);
void canvas_fill_rect(LabelCanvas *canvas, int x, int y, int w, int h, uint32_t rgb);
void canvas_draw_text(LabelCanvas *canvas, int size, const char *text, int x, int y, uint32_t rgb, int unused,
                      int angle);
void prt_draw_patch(LabelCanvas *canvas, int x, int y, int w, int h, uint32_t rgb, int angle);
