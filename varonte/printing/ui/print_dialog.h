// The workstation's print: the print dialog with its preview, the design print page (tiles in
// colourways, colour chips, caption), the output file of 'F' printers and the print queue window.
#pragma once
#include "varonte/printing/page_render.h"
#include "varonte/printing/print_job.h"
#include "varonte/printing/printer_list.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct XwWin;

// ---- Print layout preferences (kept in MainPrefs) ----

enum {
    CHIP_ON = 0x01,
    CHIP_INSIDE = 0x02,     // chips overlap the tile's edge
    CHIP_TEMPLATE_SIZE = 259,
    PRT_MAX_CHIPS = 64,
};
struct PrintLayout {
    uint8_t chip_flags;     // bit 0 on, bit 1 inside, bits 2-3 position, bits 4-6 label mode
    uint8_t caption_on;
    uint8_t caption_size;   // mm, 3-8
    uint8_t caption_position; // 0 above, 1 below
    char caption_template[CHIP_TEMPLATE_SIZE + 1];
    double chip_width, chip_height; // mm
    double spacing_x, spacing_y;    // mm between tiles
};
void prt_layout_load(PrintLayout *out);
void prt_layout_store(const PrintLayout *in);
inline int chip_position(uint8_t flags) { return (flags >> 2) & 3; }
inline int chip_label_mode(uint8_t flags) { return (flags >> 4) & 7; }

// ---- Design print page ----

// The layout of a design page in pixels, as phases 0 and 2 compute it.
struct DesignPageGeometry {
    double step;            // design pixels per printed pixel
    int tile_w, tile_h;
    int border;             // chip border b
    int gap_x, gap_y;
    int caption_h, caption_margin; // ch; 0.5 mm + ch when the caption is on
    int chip_w, chip_h, label_band; // chips: 0 x 0 when not drawn
    int left, right, top, bottom;   // margins around a tile inside its cell
    int pitch_x, pitch_y;
    int width, height;      // content
};
// n of the chips: layers, else colours, at most 64 (chips are drawn only below 64).
int prt_chip_count();
// Geometry of params with layout for a design of design_w pixels (0 when it cannot be laid out).
int prt_page_geometry(const ChartParams *params, const PrintLayout *layout, int design_w, int chips,
                      DesignPageGeometry *g);
// Text on a chip: white on dark colours (0.59 G + 0.3 R + 0.11 B below 129), else black.
uint32_t prt_chip_text_colour(uint32_t rgb);
// The page callback of kind 0 (installed by prt_print_dialog). Uses the open design, the
// layout preferences and the current printer's name.
int prt_page_image(int phase, ChartParams *params, int *width, int *height);
extern int prt_cell_pitch_x, prt_cell_pitch_y;
// The out-of-gamut marker (56 x 44 dots) scaled into w x h at x, y: the picture in foreground
// on background, turned with the canvas.
void prt_draw_patch(LabelCanvas *canvas, int x, int y, int w, int h, uint32_t foreground, uint32_t background);

// ---- Print dialog ----

extern ChartParams prt_chart; // the dialog's settings
extern int prt_dialog_timer_ms; // the status line's period (1500; 0 none, for tests)
// Modal. kind 0 the open design, 1 colour chart of library pages, 2 atlas pages.
void prt_print_dialog(int kind, int page, int atlas_sub, int atlas_step, int label_kind);
XwWin *prt_print_dialog_handle();
// 3 create, 4 destroy, 0/1 hide/show, 2 re-render, 5 copy to the window.
void prt_preview_window(int event);

// Fit of size mode 1 for params (page size, cols, rows, spacing in layout). Kind 0: the
// design's size in mm (design_w x design_h) scaled to its cell; kinds 1-2: patch sizes for
// items of across x down patches, each item with a 4 mm label line.
void prt_fit(ChartParams *params, const PrintLayout *layout, double design_w, double design_h, int across,
             int down);
// Tile j gets colourway j + 1 while j is below colourways, else 0; every tile 1 when there are
// no colourways.
void prt_tile_colourways(ChartParams *params, int colourways);
// Pages of a colour library of entries with cols x rows patches a page (at least 1).
int prt_library_pages(int entries, int cols, int rows);
// Typed atlas page "page[.sub][/step]": sub below 136, step 20..500 down to a multiple of 5.
void prt_atlas_parse(const char *text, int *page, int *sub, int *step);

// Where a print goes: for an 'F' printer the file the user chooses in the save dialog
// ("Printer output" *.prn, or the writable RGB image formats for "Image File", that of the
// model first), else a new temporary "prntemp" file. The save dialog proposes the name of
// `document` (what prints: a design's file name or path as the disk has it, or a name of the
// suite's) without its extension. False when cancelled or failed (a failure told in a box:
// the record cannot hold the path, or no file can be made).
bool prt_output_file_name(const PrinterRecord *printer, const char *document, char *out, size_t size);
// Has the windows wait for print hosts with their loop turning (prt_host_wait): a box that
// tells what is waited for, with Cancel, once a request takes more than a moment.
void prt_host_wait_install();
// Tells the user of the prints given up that their hosts may still print (job_submit_notices).
void prt_print_notices_show();
// After prt_print_run of job: tells what went wrong (a page file not written by its path) and
// what a host may keep, and opens the print queue window for a job that may be in a host's queue.
void prt_print_ended(const PrinterRecord *printer, int result, const PrintJobRecord *job);
// The file types the 'F' save dialog offers for printer; *first is the one preselected.
int prt_output_file_types(const PrinterRecord *printer, const char **names, const char **patterns, int room,
                          int *first);

// ---- Print queue window ----

// 3 opens, 6 redraws; other values are the window's toolkit events.
void prt_queue_window(int event);
XwWin *prt_queue_handle();
int prt_queue_selected(); // job index, -1 none
int prt_queue_requests(); // job actions on their way to their hosts, window open or not
// At quit: waits for the job actions under way, at most ms (a box with Cancel shows when it
// takes more than a moment), then tells the user of each that failed and of those not done.
// True when none was left undone.
bool prt_queue_quit(int ms);
extern int prt_queue_timer_ms; // its redraw period (2500; 0 none, for tests)
// Which job buttons a selection enables: bit 0 delete, 1 release, 2 hold.
int prt_queue_buttons(const PrintJobRecord *job);
