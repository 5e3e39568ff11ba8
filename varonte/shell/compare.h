// The compare pane left of the canvas: a snapshot of the open design shown with the colours
// its palette had when the view opened, or a reference image read from a file. The pane has
// its own zoom and origin, or follows the canvas while automatic zoom is on.
#pragma once
#include <cstdint>

enum { COMPARE_CLOSED = 0, COMPARE_SNAPSHOT = 1, COMPARE_FILE = 2 };
enum { COMPARE_MENU_AUTO_ZOOM = 10000, COMPARE_MENU_CLOSE = 126 };

struct CompareState {
    // pane: size (set by the main window's layout) and its store of cw x ch 0xRRGGBB
    int32_t cw, ch;
    uint32_t *store;
    int32_t zin, zout, fit;
    int32_t origin_x, origin_y;
    int32_t view_w, view_h; // the compared image's size, or its repeat size in repeat mode 2+
    uint8_t auto_zoom;
    // the compared image
    int32_t width, height, repeat_width, repeat_height, step_x, step_y;
    uint8_t repeat_mode;
    double x_res, y_res; // pixels per millimetre
    // snapshot: one 0x00RRGGBB per palette index at opening, and what the rows looked like
    uint32_t *palette;
    int32_t palette_count;
    uint8_t index_bits;
    uint16_t segs_per_row;
    const void *rows;
    // reference file: width x height 0x00RRGGBB, mapped from a deleted temporary file
    uint32_t *pixels;
    uint64_t map_size;
    int fd;
};
extern CompareState compare;

// 1 snapshot, 2 reference file chosen by the user, 0 close. 1 when the view is open
// in the asked mode afterwards (0 closes always).
int compare_open(int mode);
// The reference file at path without the dialog (mode 2 after the choice).
int compare_open_file(const char *path);
// View size and fit zoom out of the pane; lowers the zoom out to the fit.
int compare_fit_zoom();
// n pixels of the reference image from (x, row), every step-th, across repeat tiles.
void compare_sample_row(int row, int x, int n, int step, uint32_t *out);
void compare_render();
void compare_blit(int x, int y, int w, int h);
// 1 when the pane's zoom or origin changed.
int compare_set_view(int key);
void compare_refresh();
// The pane's right-click menu; the event is consumed (0).
int compare_popup_menu();
// The layout gave the pane cw x ch (0 x 0 closed): the store is sized again and filled grey.
void compare_set_size(int cw, int ch);
// The open design was replaced or changed its size or storage: a snapshot closes, a
// reference file is fitted again. Also checked before every render.
void compare_document_changed();
