// vt-outputd: the output daemon. One run takes the first waiting ".vto" job of the spool
// folder and writes, for every enabled colour layer of its design, one image made by a chain
// of operations: separation, step and repeat, spread, halftone raster.
#pragma once
#include "libs/base/prru.h"
#include "libs/colour/screen.h"
#include "platform/ufx/ufx.h"
#include "varonte/printing/output_job.h"

#include <cstdint>
#include <cstdio>
#include <string>

enum { OUTD_CHAIN_SLOTS = 5 };

// An operation of a layer's chain: 0 done, -1 its input image did not open, -2 the layer table
// did not read, -3 its output image did not open, else the errno of the failing call.
struct OutdRun;
typedef int (*OutdOp)(OutdRun &outd);
enum { OUTD_NO_INPUT = -1, OUTD_NO_LAYERS = -2, OUTD_NO_OUTPUT = -3 };

// How a run ended: with or without a successor instance.
enum { OUTD_END_EARLY = 0, OUTD_END_DONE = 1 };

struct OutdRun {
    OutputJobRecord job;
    std::string spool;    // spool folder
    std::string job_file; // path of the job file
    std::string work;     // private folder of this run's intermediate images
    std::string source;   // work/Source: input of the next operation
    std::string dest;     // work/Dest: output of an operation that is not the last
    std::string input;    // current input: the design, then Source
    std::string base;     // base name of the design's path, for output names
    OutdOp chain[OUTJOB_ENTRIES][OUTD_CHAIN_SLOTS];
    int p;         // current layer
    int slot;      // current chain slot
    int enabled;   // N: enabled entries
    int ordinal;   // n: of the current enabled entry
    int layers;    // r: layer count of the design
    int tones;     // T of the current layer, set by the separation
    char label[160];
    int last_percent;
    double coverage;
    FILE *report;
    std::string report_final, report_temp; // the coverage report and its temporary file
    int lock_fd;
    // The current input as outd_open_source read it.
    int width, height, bits, colours, repeat_mode, repeat_width, repeat_height, step_x, step_y;
    double resolution;
    bool raw; // one value per pixel rather than run words
    // Output layout from outd_set_index_palette.
    int out_bits;
    uint16_t out_mask, out_longest;
    // Screen values of the run, carried into every output header.
    uint16_t screen_option, dot_size;
};

// The whole run; the caller starts the successor on OUTD_END_DONE.
int outd_run();
int outd_main(int argc, char **argv);

int outd_find_job(OutdRun &outd);
int outd_set_state(OutdRun &outd, int state, const char *text);
int outd_report_progress(OutdRun &outd, const char *name, int row, int rows);
int outd_report_error(OutdRun &outd, int code);
const char *outd_error_text(int code);
void outd_write_coverage(OutdRun &outd, int p);
PrruFile *outd_open_source(OutdRun &outd, UfxHandle dest);
UfxHandle outd_open_dest(OutdRun &outd);
// The code of an operation whose images did not both open: OUTD_NO_OUTPUT without out.
int outd_open_failure(UfxHandle out);
int outd_set_index_palette(OutdRun &outd, int n, const uint8_t *tones, UfxHandle dest);
// The output file of layer p: "<folder>/<base>_<pp>.<ext>".
std::string outd_output_name(OutdRun &outd, int p);
// After an operation: removes Source, and Dest becomes Source when the chain goes on.
void outd_finish_op(OutdRun &outd, int error);
bool outd_chain_goes_on(OutdRun &outd);

// Separation and step and repeat.
int outd_op_separate(OutdRun &outd);
int outd_op_step_repeat(OutdRun &outd);
int outd_row_is_empty(int k, int r, const uint8_t *combo);
// Pixels a..b of a line of run words (index width bits) into out; the words written.
int outd_rle_slice(const uint16_t *line, int words, int bits, int a, int b, uint16_t *out);
// Joins equal neighbours of (value, length) runs into words of `bits`, splitting long runs.
int outd_put_run(uint16_t *out, int n, uint16_t value, int64_t length, int bits);

// Spread.
int outd_op_spread(OutdRun &outd);
void outd_spread_kernel_rows(int R, int *hw);
void outd_spread_square_rows(int R, int *hw);
int prru_read_line16(PrruFile *f, int y, uint16_t *out);
int prru_expand_runs16(const uint16_t *words, const PrruFile *f, uint16_t *out, int bytes);

// Halftone raster.
int outd_op_raster(OutdRun &outd);
int outd_op_raster_bilevel(OutdRun &outd);
// The screen of a name in the Rasters folders, or null; the caller frees it.
ScreenRecord *outd_load_raster(const char *name);
// Runs of input words (index width in_bits) rescaled by to_res / from_res into words of `bits`.
int outd_scale_runs(const uint16_t *in, int words, int in_bits, uint16_t *out, int bits, double from_res,
                    double to_res);
