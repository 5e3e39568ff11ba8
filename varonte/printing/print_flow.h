// The print of the main program without its dialog: the job record of a print, rendering its
// pages and handing the job to its host; and the texts of the print queue window.
#pragma once
#include "varonte/printing/page_render.h"
#include "varonte/printing/print_job.h"
#include "varonte/printing/printer_list.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

// A cleared job for printer and profile: raster host (this machine's address as the printer's
// host sees it, learned by the connection to it: no lookup), machine (".local" cut), user, paper
// (a roll's height is width x 297 / 210), one tile in colourway 1, images deleted after
// printing, copies; named "machine:what" within its 80 bytes ("print" for an empty what).
void prt_job_fill(PrintJobRecord *job, const PrinterRecord *printer, const char *profile, int copies,
                  const char *what);

enum PrintResult {
    PRINT_DONE = 1,        // rendered and handed over (or written, for 'F' printers)
    PRINT_CANCELLED = 0,       // given up: nothing reached the host, or it withdrew the job
    PRINT_FILE_ERROR = -1,
    PRINT_TOO_MANY_PAGES = -2, // above 255 page images
    PRINT_SUBMIT_FAILED = -3, // the host could not be reached
    PRINT_REFUSED = -4,       // the host did not take the job
    PRINT_UNCONFIRMED = -5,   // the job went out and the host did not confirm it: it may be queued
    PRINT_NOT_WITHDRAWN = -6, // given up, and the host did not withdraw the job before its printer
                              // began it: it may print, have printed or stay held (told by
                              // job_submit_notices)
    PRINT_NOT_RUN = -7,       // the sending could not start (no thread): nothing was sent, the
                              // pages rendered for it are removed, and the wait told why
};
// Renders params into image_path (a temporary name, or the 'F' printer's chosen file), sets the
// job's image and page count and, unless the printer writes a file, submits the job (waiting
// through prt_host_wait) and asks for a fresh job table. A wait the user gives up gives up the
// print, also once the host released it: the job is withdrawn and the withdrawal waited for in
// turn (PRINT_CANCELLED), or the host kept it (PRINT_NOT_WITHDRAWN). That second wait given
// up, or not run: PRINT_CANCELLED, the withdrawal goes on unwatched and a host that does not
// withdraw the job is told later; with no thread for it at all, PRINT_NOT_WITHDRAWN, told at
// once (job_submit_notices). A wait that could not run its work ends the print at once:
// PRINT_NOT_RUN.
int prt_print_run(const PrinterRecord *printer, PrintJobRecord *job, const ChartParams *params,
                  const char *image_path);
// How long a submitted print waits for its host's fresh job table (3000 ms; tests that hold the
// host's replies wait for good).
extern int prt_submit_poll_ms;
// The message of a print that did not reach its host's queue, or may have; null for other
// results (PRINT_NOT_WITHDRAWN is told by job_submit_notices). With the printer, a host that
// was not reached is named; with the file the job named on the host, a refusal names its folder.
const char *prt_print_failure_text(int result, const PrinterRecord *printer = nullptr,
                                   const char *output_file = nullptr);
// Message slot_msg (fallback) formatted with the host of the printer (an 'H' printer's
// device), or without one of the slot's host.
const char *prt_host_text(int slot_msg, const char *fallback, int slot, const PrinterRecord *printer);

// ---- Queue window texts ----

// Column 1: the document part of "machine:document" cut at its last '.', " #page",
// " (copy/copies)" and " [machine]" for a job rendered on another machine.
void prt_queue_line(const PrintJobRecord *job, const char *local_address, char *out, size_t size);
// Row colour of a state: 0xff0000 failed, 0xffff00 waiting, else white.
uint32_t prt_queue_colour(int state);
// Column 3: the status text, or the message slot to show in its place (*slot, text "").
void prt_queue_status(const PrintJobRecord *job, char *out, size_t size, int *slot);

// ---- Captions of printed designs ----

struct CaptionInfo {
    const char *design_path;   // $n: after the last '/' or '\' up to the first '.'
    const char *printer;       // $p
    const char *colourway;     // $v: parenthesised parts removed; null without colourways
    int colours;               // $c
    double ppmm;               // $r, and pixels to mm for $s and $e
    int width, height;         // $s, pixels
    int repeat_width, repeat_height; // $e, pixels
    time_t now;                // $d $m $y $t
};
// Expands a caption template into out (at most 511 characters and the NUL, size >= 512).
void prt_caption_expand(const char *tmpl, const CaptionInfo *info, char *out, size_t size);
