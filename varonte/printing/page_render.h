// Page rendering: a print (design, chart, atlas or calibration page) drawn band by band on a
// label canvas by the page callback of its kind, split into paper-sized tiles when asked, and
// written as RGB image files.
#pragma once
#include "varonte/printing/printer_list.h"

#include <cstdint>
#include <string>

struct LabelCanvas;

struct ChartParams {
    LabelCanvas *canvas;        // the current band; set by the renderer and the preview
    uint8_t tile_colourway[100]; // kind 0, per tile: 0 empty, k colourway k
    uint8_t tiling;
    uint8_t copies;
    uint8_t repeat_only;
    uint8_t kind;               // 0 design, 1 chart, 2 atlas, 3-5 calibration
    uint8_t size_mode;
    uint8_t rotate;
    uint8_t label_kind;
    uint8_t from, to;
    uint8_t calibration_layout;
    int32_t profile;            // printer profile handle, 0 = the display profile
    uint32_t atlas_values[2];
    int32_t cols, rows;
    double page_width, page_height; // mm; height 0 = width x 297 / 210
    double item_width, item_height;
    double gap_x, gap_y;
    double step_x, step_y;
    double repeat_width, repeat_height;
    double ppmm;                // 0 = 10 for kinds above 0, the design's own for kind 0
};

enum { PAGE_SIZE = 0, PAGE_PREPARE = 1, PAGE_DRAW = 2, PAGE_RELEASE = 3 };
// A page callback: phase 0 writes the content size in pixels; 2 draws into params->canvas.
// A negative result from phase 0 or 1 means the page cannot be drawn.
typedef int (*PageCallback)(int phase, ChartParams *params, int *width, int *height);
// The callbacks of kinds 0-5, installed by the parts that draw them; null: not available.
extern PageCallback prt_page_callbacks[6];

// The progress indicator of a rendering; members may be null. step returns false on cancel.
struct RenderProgress {
    void (*start)(int total_rows);
    bool (*step)(int rows_done);
    void (*end)();
};
extern RenderProgress prt_render_progress;
// Bytes of canvas a band may take (32 MiB; tests make it small).
extern int64_t prt_render_band_bytes;

// The layout of a rendering: sheets, tiles per sheet and the files written in all.
struct RenderPlan {
    int sheets;
    int files;
    int band_rows;
    double ppmm;
    double page_height;
};
// Plans the rendering of params on printer (its current paper gives the tile size). 0, or -1
// when the page cannot be laid out (no callback, empty content, a paper not above the overlap).
int prt_render_plan(const PrinterRecord *printer, const ChartParams *params, RenderPlan *plan);

// Renders params into files derived from path for printer ('F': the extension chooses the
// format; else TIFF). One file is named by path itself; several get "#%02d" before the
// extension. The number of files, 0 on cancel, -1 on an error; after 0 or -1 no file of the
// failing sheet remains.
int prt_render_pages(const PrinterRecord *printer, const char *path, const ChartParams *params);

// The page image of a printer other than 'F': a new temporary "prntemp" file. The 'F' printers'
// save dialog lives with the dialogs. "" on failure.
std::string prt_temp_output_name();
