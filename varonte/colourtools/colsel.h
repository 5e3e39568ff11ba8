// The colour selection list: palette indices collected by clicks, image rows
// and typed colours while a command asks for colours, with the strip of
// swatches the selection bar shows them in.
#pragma once
#include <cstdint>
#include <vector>

struct XwWin;

enum : uint32_t { COLSEL_SEPARATOR = 0xFFFFFFFF }; // between two groups of items

enum {
    COLSEL_NO_DUPLICATES = 4, // refuse indices already in the list
    COLSEL_BEEP = 8,          // beep when refusing
};

struct ColselList {
    std::vector<uint32_t> items;
    uint32_t capacity = 0;  // 0: as many as room allows
    uint32_t room = 0;      // the caller's array size
    std::vector<uint8_t> marks; // one per palette index: already listed
    int options = 0;
};

extern ColselList colsel;

// Starts an empty list for a caller whose array holds room items.
void colsel_begin(uint32_t capacity, uint32_t room, int options);
// Appends a palette index (masked to the design's index width); the index, or -1 refused.
int colsel_add(uint32_t index);
int colsel_add_separator();
void colsel_remove_last();
// Adds the indices of pixels x0..x1 of an image row.
void colsel_row_cb(int row, int x0, int x1);

// Layout of the swatch strip between x0 and x1 of a bar h high.
struct ColselRect {
    int x, y, w, h;
    uint32_t item; // the item shown, COLSEL_SEPARATOR for a separator mark
};
struct ColselStrip {
    bool bands;                    // items as colour bands in a black frame
    std::vector<ColselRect> rects; // swatches, separator marks or bands
    ColselRect frame;              // bands: the frame around them
};
ColselStrip colsel_strip_layout(int x0, int x1, int h, const std::vector<uint32_t> &items);
// The colour a swatch shows: the palette colour, or a layered design's combination colour.
uint32_t colsel_item_rgb(uint32_t index);

// The selection bar: a 33-pixel strip over the main toolbar naming the task,
// showing the list and offering OK (option 1) and Cancel; option 2 opens the
// colour list panel while the bar is open.
enum { COLSEL_BAR_OK = 1, COLSEL_BAR_PANEL = 2 };
enum { COLSEL_BAR_H = 33, COLSEL_CAPTION_ID = 324, COLSEL_OK_ID = 185, COLSEL_CANCEL_ID = 186 };
// 3 open (the list emptied), 4 close, 5 and EV_EXPOSE lay out again when the main
// window's width changed and redraw, 6 redraw; EV_NOTIFY of OK gives
// EV_APP_SELECTION_DONE, of Cancel clears the command.
int colsel_bar_proc(int request, const char *caption = nullptr, int options = 0);
XwWin *colsel_bar_window(); // null when closed

// One-line dialog for a typed colour code: 1 with r, g, b set, 0 cancelled.
enum { COLOR_CODE_FIELD_ID = 17732 };
int color_code_dialog(int *r, int *g, int *b);
