// The colour atlas: generated pages of HLS hue triangles, LCh planes and RGB tint tables,
// the atlas window (pages, zoom, go-to, sub-pages and gammas), locating a colour and the
// printing of one page.
#pragma once
#include <cstddef>
#include <cstdint>

#include "libs/base/prru_records.h"

struct LabelCanvas;
struct PrinterRecord;

enum {
    ATLAS_HLS = 0, ATLAS_LCH = 1, ATLAS_RGB = 2,
    ATLAS_PAGES = 72,        // hue pages 1-72 after the grey page 0
    ATLAS_SUB_MAX = 135,     // HLS sub-pages 1-135
    ATLAS_BASE_SLOT = 135,   // HLS: the base colour
    ATLAS_PAGE_SLOT = 136,   // HLS: the page colour (sub-pages) or the background grey
    ATLAS_BLINK_TIMER = 587,
    ATLAS_PAGE_FIELD = 488, ATLAS_GOTO_FIELD = 515,
};

// The window's state; page, sub-index, gamma and zoom start at 1, 0, 100 and 1 each run.
struct AtlasState {
    int model;         // 0-2
    int label_kind;    // 0-4 (LABEL_*)
    int page;          // 0-72
    int sub_index;     // 0-135, HLS only
    int gamma_percent; // 20-500 in steps of 5, HLS only
    int zoom;          // 1-10
    int offset_x, offset_y;
    int selection;     // slot, -1 none
    int blink;
    char go_to[120];
    // The generated page and what it was made for.
    ColorEntry *entries;
    int columns, rows;
    int made_for[5]; // model, label kind, page, sub-index, gamma percent
};
extern AtlasState atlas;

// A position in the atlas.
struct AtlasPosition {
    int model, page, sub_index, slot;
    int gamma_percent; // HLS pages: 100, or the "/g" of an atlas number
};

// Columns and rows of a page of a model (page 0 is 16 x 16 in every model).
void atlas_model_grid(int model, int page, int *columns, int *rows);
// The same for the window's model and page.
void atlas_page_grid(int *columns, int *rows);

// A new block (free with free()) of columns x rows entries of one page, or null for a page
// outside 0-72 or a model outside 0-2. Profile 0 is the display profile. Gamma 0.2-5.0.
ColorEntry *atlas_page_generate(int *columns, int *rows, int model, int label_kind, int page, int sub_index,
                                double gamma, int profile);
// The page text: p, ".k" when k > 0, "/g" (gamma x 100) when not 100.
void atlas_page_text(char *out, size_t size, int page, int sub_index, int gamma_percent);

// Page field text "p.k/g" over the values in place: 1 when something was taken.
int atlas_parse_page_field(const char *text, int *page, int *sub_index, int *gamma_percent);
// Go-to text (any case): 1 with the position found, 0 when nothing matches.
// "*L C h" (L, C 0-99 by 3, h 0-355 by 5), "p*RRCC", "h-n[.k][/g]", else a colour.
// `model` is the model kept for the grey page.
int atlas_goto_parse(const char *text, int model, AtlasPosition *out);
// The first patch with exactly this RGB: HLS pages (gamma 1), RGB pages, then HLS
// sub-pages k = 134 down to 1; greys give page 0. 1 found.
int atlas_find_rgb(int r, int g, int b, AtlasPosition *out);
// The atlas position nearest to a colour: Lab entries on the LCh pages (column and row
// clamped to the page), greys on page 0, other colours over the HLS then RGB pages.
void atlas_locate_position(const ColorEntry *entry, AtlasPosition *out);
// Shows that position in the window.
void atlas_locate(const ColorEntry *entry);
void atlas_compute_offsets();

// Requests: 3 open/close, 4 close, 5 draw, 6 page field, 7 toggle, 12 display profile
// changed; the window's events.
int atlas_window_proc(int request);
// The preference byte: model x 8 + label kind (checked when read).
int atlas_pref_byte();

// One atlas patch on the current window: out-of-gamut entries leave a background cell
// with a blocking hot spot.
void clib_draw_patch(int x, int y, int w, int h, const ColorEntry *entry, int labels, int selected, int contrast);

// One page onto a label canvas, with the window's model and label kind; nothing for a page
// of 73 or more.
void atlas_print_page(const PrinterRecord *printer, LabelCanvas *canvas, int profile, int x, int y, int w, int h,
                      double pixels_per_mm, int page, int sub_index, double gamma, int rotated);
