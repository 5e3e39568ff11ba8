// The output dialog (separations for the output daemon) and the output queue window.
#pragma once
#include "varonte/printing/output_job.h"

#include <string>

struct XwWin;

// The record the dialog edits, its current radius (1..125 px) and display unit.
extern OutputJobRecord outjob_record;
extern int outjob_radius;
extern int outjob_unit;

void outjob_load_settings();
void outjob_save_settings();
// A radius typed in the display unit: values of at least 2 limited to 125, else 1. Every
// cell that held the old radius takes the new one.
void outjob_enter_radius(const char *text, int layers);
// A cell of entry e (1..layers-1) and layer j: a click sets 0 when non-zero, else the
// radius; the value it set.
int outjob_cell_click(int entry, int layer);
// Fills the rectangle of cells between two corners with value, skipping each row's own layer.
void outjob_fill_cells(int e0, int j0, int e1, int j1, int value, int layers);
// Marks of one column (0 output, 1 raster) from entry e0 to e1.
void outjob_fill_marks(int column, int e0, int e1, int value);
// The job's paths and extension at OK: image_path with ".dzn" in place of the extension of
// the design's file name; output_ext from a pattern "*.tif|*.tiff".
void outjob_image_path(const char *design_path, char *out, size_t size);
void outjob_ext_from_pattern(const char *pattern, char *out, size_t size);
// Steps of OK before the design is saved: spread flags, repeat size, spread end.
void outjob_prepare(int layers, int end_index);

void outjob_dialog(int op);

// The queue window: "*.vto" of the spool folder by name, at most 256, whole records only.
struct OutjobQueueEntry {
    std::string path;
    OutputJobRecord record;
};
int outjob_queue_read_from(const char *folder, OutjobQueueEntry *table, int capacity);
// A job's line in the queue window: the design's name, as text, and the job's state.
std::string outjob_queue_line(const OutputJobRecord &r);
int outjob_queue_read();
void outjob_queue_window(int op);
XwWin *outjob_queue_handle(); // the open queue window, or null
